#pragma once

#include "model/AccountModels.h"
#include "model/ChatModels.h"
#include "runtime/remote/RemoteTurnLink.h"
#include "runtime/Runtime.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <memory>
#include <optional>

class LineProcess;

// One turn through the OpenRouter agent script shipped with the application: locally as
// "python3 -u openrouter-agent.py", remotely as "provider.py" in the turn's run folder. The script
// gets one JSON request on standard input and answers with typed JSON lines. There is no agent
// session to resume. Main thread only.
class OpenRouterRuntime final : public QObject, public ResumableChatRuntime, public RemoteReattachableRuntime {
public:
    OpenRouterRuntime(ChatThread thread, Account account, Host host, RuntimeEmit emitEvent);
    ~OpenRouterRuntime() override;

    void send(const QList<ChatMessage>& messages, const QList<ChatAttachment>& attachments,
              const AttachmentPaths& paths, const std::optional<QString>& memoryContext) override;
    void resume(const QList<ChatMessage>& messages, const QList<ChatAttachment>& attachments,
                const AttachmentPaths& paths, const std::optional<QString>& memoryContext,
                const QString& providerSessionID) override;
    void reattach(const QList<ChatMessage>& messages, const QList<ChatAttachment>& attachments,
                  const AttachmentPaths& paths, const std::optional<QString>& memoryContext, qint64 offset,
                  const std::optional<QString>& finalCandidate,
                  const std::optional<QString>& providerSessionID) override;
    void cancel() override;
    void stop() override;

    // The model a turn of `thread` uses: its own, else the first enabled one.
    static QString modelFor(const ChatThread& thread);

    // Where the agent script is read from; the installed resource unless replaced (tests).
    std::optional<QString> agentScriptPath;

private:
    void start(const QList<ChatMessage>& history, const QList<ChatAttachment>& attachments,
               const AttachmentPaths& paths, const std::optional<QString>& memoryContext,
               std::optional<qint64> remoteOffset, const std::optional<QString>& finalCandidate);
    void runRemotely(const QString& messageID, const QByteArray& request, std::optional<qint64> remoteOffset,
                     const QString& agentScript, const QString& conversationScript);
    void runLocally(const QString& messageID, const QByteArray& request, std::optional<qint64> remoteOffset,
                    const QString& agentScript);
    void handle(const QString& line);
    // The same line, parsed by the local process's reader.
    void handle(const QJsonObject& object);
    void finish(int code);
    // Marks the turn stopped and lets go of its process or remote turn; `cancelRemote` also asks
    // the remote side to end the agent.
    void release(bool cancelRemote);

    ChatThread m_thread;
    Account m_account;
    Host m_host;
    RuntimeEmit m_emit;
    std::unique_ptr<LineProcess> m_process;
    RemoteTurnLink m_remoteTurn;
    std::optional<QString> m_finalResult;
    std::optional<QString> m_errorText;
    bool m_stopped = false;
};
