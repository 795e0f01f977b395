#pragma once

#include "runtime/AgentTurnRuntime.h"

#include <QJsonObject>
#include <QObject>
#include <atomic>
#include <memory>
#include <optional>

// One turn of a chat through `ravev exec --json`, on this machine or on the chat's SSH host. Item
// events become timeline rows, activity lines and the reply; the session's rollout files tell
// which sub-agents run. Main thread only.
class RavevRuntime final : public AgentTurnRuntime {
public:
    RavevRuntime(ChatThread thread, Account account, Host host, RuntimeEmit emitEvent);
    ~RavevRuntime() override;

    void send(const QList<ChatMessage>& history, const QList<ChatAttachment>& attachments,
              const AttachmentPaths& paths, const std::optional<QString>& memoryContext) override;
    void resume(const QList<ChatMessage>& history, const QList<ChatAttachment>& attachments,
                const AttachmentPaths& paths, const std::optional<QString>& memoryContext,
                const QString& providerSessionID) override;
    void reattach(const QList<ChatMessage>& history, const QList<ChatAttachment>& attachments,
                  const AttachmentPaths& paths, const std::optional<QString>& memoryContext, qint64 offset,
                  const std::optional<QString>& finalCandidate,
                  const std::optional<QString>& providerSessionID) override;

    // The executable beside which Deskhand is looked for: our own unless set (tests).
    static inline std::optional<QString> applicationExecutable;

private:
    void start(const QList<ChatMessage>& history, const QList<ChatAttachment>& attachments,
               const AttachmentPaths& paths, const std::optional<QString>& memoryContext,
               const std::optional<QString>& providerSessionID, std::optional<qint64> remoteOffset,
               const std::optional<QString>& finalCandidate, const std::optional<QString>& knownProviderSessionID);
    void handle(const QString& line);
    // The same line, parsed by the local process's reader.
    void handle(const QJsonObject& object);
    void finishAfterRolloutScan(int code);
    void finish(int code, const std::optional<QString>& finalResult, const std::optional<QString>& errorText);
    void startRolloutMonitor(const QString& parentID);
    void stopRolloutMonitor();
    void end(bool cancelRemoteRun) override;

    std::optional<QString> m_providerThreadID;
    QString m_eventNamespace;
    // Set to true to end the local polling task.
    std::shared_ptr<std::atomic<bool>> m_rolloutMonitor;
    std::unique_ptr<LineProcess> m_remoteRolloutProcess;
};

// "Deskhand" beside our own executable (RavevRuntime::applicationExecutable), when it is an
// executable file.
std::optional<QString> computerServerExecutable();
// Where Deskhand keeps a chat's captures.
QString computerCaptureDirectory(const QString& threadID);
// "exec", "--json", … "-" for a chat's turn.
QStringList ravevExecutionArguments(const ChatThread& thread, const QList<ChatAttachment>& attachments,
                                    const AttachmentPaths& paths, const std::optional<QString>& computerExecutable);
