#pragma once

#include "runtime/AgentTurnRuntime.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <memory>
#include <optional>

// One turn through the OpenRouter agent script shipped with the application: locally as
// "python3 -u openrouter-agent.py", remotely as "provider.py" in the turn's run folder. The script
// gets one JSON request on standard input and answers with typed JSON lines. There is no agent
// session to resume. Main thread only.
class OpenRouterRuntime final : public AgentTurnRuntime {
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

};
