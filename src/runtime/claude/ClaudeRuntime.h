#pragma once

#include "runtime/AgentTurnRuntime.h"

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QProcessEnvironment>
#include <QSet>
#include <memory>
#include <optional>

// One turn of a chat through the `claude` agent, on this machine or on the chat's SSH host. Its
// stream-json output lines become deltas, timeline rows, sub-agent updates and usage windows.
// Main thread only.
class ClaudeRuntime final : public AgentTurnRuntime {
public:
    ClaudeRuntime(ChatThread thread, Account account, Host host, RuntimeEmit emitEvent);
    ~ClaudeRuntime() override;

    void send(const QList<ChatMessage>& history, const QList<ChatAttachment>& attachments,
              const AttachmentPaths& paths, const std::optional<QString>& memoryContext) override;
    void resume(const QList<ChatMessage>& history, const QList<ChatAttachment>& attachments,
                const AttachmentPaths& paths, const std::optional<QString>& memoryContext,
                const QString& providerSessionID) override;
    // The given session id is not passed on: the remote run carries its own.
    void reattach(const QList<ChatMessage>& history, const QList<ChatAttachment>& attachments,
                  const AttachmentPaths& paths, const std::optional<QString>& memoryContext, qint64 offset,
                  const std::optional<QString>& finalCandidate,
                  const std::optional<QString>& providerSessionID) override;

    // One line of the agent's output (the process callbacks call it; public for the mapping's tests).
    void handle(const QString& line);
    // The same line, already parsed (off the main thread, by the local process's reader).
    void handle(const QJsonObject& root);

private:
    void start(const QList<ChatMessage>& history, const QList<ChatAttachment>& attachments,
               const AttachmentPaths& paths, const std::optional<QString>& memoryContext,
               const std::optional<QString>& providerSessionID, std::optional<qint64> remoteOffset,
               const std::optional<QString>& finalCandidate);
    void startRemote(const QList<ChatMessage>& history, const QList<ChatAttachment>& attachments,
                     const AttachmentPaths& paths, const std::optional<QString>& memoryContext,
                     const QStringList& arguments, bool resuming, std::optional<qint64> remoteOffset);
    void startLocal(const QList<ChatMessage>& history, const QList<ChatAttachment>& attachments,
                    const AttachmentPaths& paths, const std::optional<QString>& memoryContext,
                    const QStringList& arguments, bool resuming);
    void launchLocal(const QString& program, const QStringList& arguments, QProcessEnvironment environment,
                     const QString& prompt, const std::optional<QString>& messageID);
    void finish(int code);

    void handleStreamEvent(const QJsonObject& event);
    void handleAssistantMessage(const QJsonObject& message);
    void handleToolResults(const QJsonObject& message);
    void handleResult(const QJsonObject& object);
    void flushPendingMessages(const std::optional<QString>& excludingFinal);
    void emitClaudeMessage(const QString& text, const QString& id);
    void emitReasoningRow(int index, bool closed);
    void emitToolRow(const QString& toolUseID, const QString& title, const std::optional<QString>& detail,
                     bool complete, std::optional<bool> succeeded);

    struct PendingMessage {
        QString text;
        QString id;
    };

    std::optional<QString> m_stderrText;
    // Set between the background launch work and the start of the local process.
    bool m_launching = false;
    QHash<QString, QString> m_timelineToolNames;
    QHash<QString, QString> m_timelineToolInputs;
    QHash<int, QString> m_streamTextBlocks;
    QSet<int> m_thinkingBlocks;
    // The text blocks of the streamed message queued from the stream, by index.
    QHash<int, QString> m_emittedTextBlocks;
    QList<PendingMessage> m_pendingMessages;
    QString m_streamMessageID;
    // Whether m_streamMessageID came from a "message_start": a turn taken up from an offset may
    // begin inside a message whose start it never saw.
    bool m_streamMessageStarted = false;
    // Text blocks whose start this runtime never saw: their streamed text is only a tail, and the
    // block's "assistant" line brings it whole.
    QSet<int> m_textBlocksWithoutStart;
    // Content items seen so far per message id: the agent sends a message's blocks either in one
    // "assistant" line or one line per block, and an item's position in its message is its
    // stream index either way.
    QHash<QString, int> m_assistantItemCounts;
};

// "-p", "--output-format", "stream-json", … then "--model" and "--effort" when the chat has them.
QStringList claudeExecutionArguments(const ChatThread& thread);

QList<SubagentUpdate> claudeSubagentUpdates(const QJsonObject& object);
// "$ " + command, or the first path, pattern, query or url of a tool's input, bounded.
std::optional<QString> claudeToolInputDetail(const QJsonObject& input);
// The text content of a tool result, bounded.
std::optional<QString> claudeToolResultDetail(const QJsonObject& item);
