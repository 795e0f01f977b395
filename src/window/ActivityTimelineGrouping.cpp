/*
 * Turns a flat list of timeline events into display items in the same order, folding neighbouring
 * tool events into one group.
 */
#include "window/ActivityTimelineGrouping.h"

QString ActivityTimelineActionGroup::id() const
{
    // Taken from the first event, so the id holds while more tools join the group.
    return QStringLiteral("activity-group:") + (events.isEmpty() ? QString() : events.first().id);
}

QString ActivityTimelineDisplayItem::id() const
{
    if (const auto* single = event()) return single->id;
    return group()->id();
}

QList<ActivityTimelineDisplayItem> ActivityTimelineDisplayItem::make(const QList<ActivityTimelineEvent>& events)
{
    QList<ActivityTimelineDisplayItem> items;
    QList<ActivityTimelineEvent> pending;
    const auto flushActions = [&] {
        // A lone tool stays a plain event: tool, tool, text, tool gives three items.
        if (pending.size() == 1) items.append({pending.first()});
        else if (pending.size() > 1) items.append({ActivityTimelineActionGroup{pending}});
        pending.clear();
    };
    for (const ActivityTimelineEvent& event : events) {
        if (event.kind == ActivityTimelineEvent::Kind::tool) {
            pending.append(event);
            continue;
        }
        flushActions();
        items.append({event});
    }
    // A run at the end has no later event to flush it.
    flushActions();
    return items;
}
