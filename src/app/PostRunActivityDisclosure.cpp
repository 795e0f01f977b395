#include "app/PostRunActivityDisclosure.h"

#include "model/PostRunActivityEntry.h"

namespace PostRunActivityDisclosure {
namespace {
QString symbolName(PostRunActivityEntry::Kind kind)
{
    using Kind = PostRunActivityEntry::Kind;
    switch (kind) {
    case Kind::reasoning:
        return QStringLiteral("sparkle");
    case Kind::command:
        return QStringLiteral("terminal");
    case Kind::files:
        return QStringLiteral("doc.text");
    case Kind::search:
        return QStringLiteral("magnifyingglass");
    case Kind::tool:
        return QStringLiteral("square.stack.3d.up");
    case Kind::other:
        break;
    }
    return QStringLiteral("circle.dotted");
}
} // namespace

QList<ActivityTimelineEvent> events(const TurnChanges& changes)
{
    if (changes.timelineEvents && !changes.timelineEvents->isEmpty()) return *changes.timelineEvents;
    QList<ActivityTimelineEvent> result;
    for (const PostRunActivityEntry& entry : PostRunActivityEntry::from(changes.activities)) {
        ActivityTimelineEvent event;
        event.id = QStringLiteral("legacy-%1-%2").arg(changes.messageID).arg(entry.id);
        event.kind = entry.kind == PostRunActivityEntry::Kind::reasoning ? ActivityTimelineEvent::Kind::reasoning
                                                                          : ActivityTimelineEvent::Kind::tool;
        event.title = entry.text;
        event.symbolName = symbolName(entry.kind);
        event.timestamp = changes.capturedAt;
        event.isComplete = true;
        result.append(event);
    }
    return result;
}
} // namespace PostRunActivityDisclosure
