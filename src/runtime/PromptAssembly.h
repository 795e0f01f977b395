#pragma once

#include "runtime/Runtime.h"

#include <QString>
#include <optional>

// The text an agent receives for a turn: the earlier messages as compact JSON, an optional
// memory block, the new message and the files attached to it.
QString promptFromZudevHistory(const QList<ChatMessage>& history, const QList<ChatAttachment>& attachments,
                               const AttachmentPaths& paths, const std::optional<QString>& memoryContext);

// The conversation script ("zudev-conversations.py") among the installed resources.
std::optional<QString> conversationScriptURL();

// The block that teaches an agent to reach other chats through `scriptCommand <verb> …`.
QString conversationMethodsPrompt(const QString& scriptCommand);

// "export ZUDEV_SOURCE_THREAD_ID='…' ZUDEV_SOURCE_MESSAGE_ID='…'; ", ready for a command to follow.
QString conversationEnvironmentPrefix(const QString& threadID, const QString& messageID);

// Trimmed, and cut to `limit` user-perceived characters followed by "…" when longer.
QString boundedActivityText(const QString& text, int limit);
