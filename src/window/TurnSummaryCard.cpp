/*
 * Decides which transcript message carries each turn's change record, by walking the messages once
 * in order and remembering the latest user message still without an answer. A record lands on its
 * user message first and moves on when an assistant message follows.
 */
#include "window/TurnSummaryCard.h"

namespace TranscriptTurnSummaries {
bool isEmpty(const TurnChanges& changes)
{
    return changes.files.isEmpty() && (!changes.timelineEvents || changes.timelineEvents->isEmpty()) &&
           (!changes.activities || changes.activities->isEmpty()) && !changes.executionDurationSeconds;
}

QHash<QString, TurnChanges> placements(const QList<ChatMessage>& messages, const QHash<QString, TurnChanges>& changes)
{
    QHash<QString, TurnChanges> result;
    std::optional<QString> pendingUser;
    for (const ChatMessage& message : messages) {
        if (message.role == QLatin1String("user")) {
            pendingUser = message.id;
            const auto record = changes.constFind(message.id);
            if (record != changes.constEnd() && !isEmpty(*record)) result.insert(message.id, *record);
        } else if (message.role == QLatin1String("assistant")) {
            if (!pendingUser) continue;
            const auto record = changes.constFind(*pendingUser);
            if (record != changes.constEnd() && !isEmpty(*record)) {
                // With messages u1, a1, a2 only a1 ends up with the record: it leaves u1 here, and
                // the reset below makes a2 find no pending user.
                result.remove(*pendingUser);
                result.insert(message.id, *record);
            }
            pendingUser.reset();
        }
    }
    return result;
}
} // namespace TranscriptTurnSummaries
