#pragma once

#include "platform/Date.h"

#include <QList>
#include <QString>
#include <optional>

// The image-mode request of a message: which image model, and an optional aspect ratio.
struct ImageGenerationRequest {
    QString modelID;
    std::optional<QString> aspectRatio;

    bool operator==(const ImageGenerationRequest&) const = default;
};

// One chat.
struct ChatThread {
    QString id;
    QString title;
    QString accountID;
    QString hostID;
    QString workDirectory;
    Date createdAt;
    Date updatedAt;
    std::optional<Date> archivedAt;
    std::optional<QString> model;
    std::optional<QString> reasoningEffort;
    std::optional<QString> sourceDirectory;
    std::optional<QString> worktreeBranch;
    bool isPinned = false;
    bool isReady = false;

    bool operator==(const ChatThread&) const = default;
};
// Nothing in it points into itself: a list of ten thousand chats grows by moving its block in one
// piece instead of moving every chat into fresh memory.
Q_DECLARE_TYPEINFO(ChatThread, Q_RELOCATABLE_TYPE);

// One message; role is "user" or "assistant". A chat's messages are ordered by (createdAt, id).
struct ChatMessage {
    QString id;
    QString threadID;
    QString role;
    QString text;
    Date createdAt;

    bool operator==(const ChatMessage&) const = default;
};

// Who wrote a message, without its text: enough to tell whether a chat waits for an answer,
// and cheap whatever the answer's size.
struct MessageHead {
    QString id;
    QString role;

    bool operator==(const MessageHead&) const = default;
};

// A file sent with a message.
struct ChatAttachment {
    QString id;
    QString messageID;
    QString threadID;
    QString name;
    QString localPath;
    QString mimeType;
    qint64 byteCount = 0;

    bool operator==(const ChatAttachment&) const = default;
};

// A file attached to a draft or to a queued message, not sent yet.
struct DraftAttachment {
    QString id;
    QString name;
    QString localPath;
    QString mimeType;
    qint64 byteCount = 0;

    // A long pasted text that the composer kept as a file in the attachments folder.
    bool isPastedText() const;

    bool operator==(const DraftAttachment&) const = default;
};

// A message waiting for the chat's agent to be idle; queue order is (position, createdAt, id).
struct QueuedMessage {
    QString id;
    QString threadID;
    QString text;
    QList<DraftAttachment> attachments;
    std::optional<ImageGenerationRequest> imageRequest;
    Date createdAt;
    qint64 position = 0;

    bool operator==(const QueuedMessage&) const = default;
};

// A remark on one diff line, sent to the agent with the next prompt. side is "old" or "new".
struct ReviewComment {
    QString id;
    QString threadID;
    QString filePath;
    QString side;
    qint64 lineNumber = 0;
    QString code;
    QString text;
    Date createdAt;

    bool operator==(const ReviewComment&) const = default;
};

// A turn that one chat hands to another.
struct ConversationCall {
    QString id;
    QString sourceThreadID;
    QString sourceMessageID;
    QString targetThreadID;
    QString prompt;
    QString mode;
    QString status;
    std::optional<QString> result;
    Date createdAt;

    bool operator==(const ConversationCall&) const = default;
};

// The prompt followed by a "Revue des modifications" block listing the comments; the prompt
// unchanged when there are none.
QString reviewPrompt(const QList<ReviewComment>& comments, const QString& prompt);
