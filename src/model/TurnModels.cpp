/*
 * Gives the turn enums their text form and back, bounds timeline details, and totals what a turn
 * did. Each fromRawText tries the enumerators through the matching rawText, so the spelling lives
 * in one place; a new enumerator must be added to the switch and to the loop's list. The totals
 * are computed from the lists at each call and nothing is stored.
 */
#include "model/TurnModels.h"

#include "model/PostRunActivityEntry.h"
#include "platform/Graphemes.h"
#include "platform/Numbers.h"

#include <QSet>

QString rawText(ActivityTimelineEvent::Kind kind)
{
    switch (kind) {
    case ActivityTimelineEvent::Kind::message: return QStringLiteral("message");
    case ActivityTimelineEvent::Kind::reasoning: return QStringLiteral("reasoning");
    case ActivityTimelineEvent::Kind::tool: return QStringLiteral("tool");
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return QStringLiteral("message");
}

QString boundedTimelineDetail(const QString& detail)
{
    return elidedText(detail, timelineDetailCharacters, timelineDetailLines);
}

std::optional<QString> boundedTimelineDetail(const std::optional<QString>& detail)
{
    if (!detail) return std::nullopt;
    return boundedTimelineDetail(*detail);
}

template <>
std::optional<ActivityTimelineEvent::Kind> fromRawText<ActivityTimelineEvent::Kind>(QStringView text)
{
    using Kind = ActivityTimelineEvent::Kind;
    // The match is exact and case-sensitive: "tool" is found, "Tool" gives nullopt.
    for (Kind kind : {Kind::message, Kind::reasoning, Kind::tool})
        if (text == rawText(kind)) return kind;
    return std::nullopt;
}

QString rawText(SubagentStatus status)
{
    switch (status) {
    case SubagentStatus::running: return QStringLiteral("running");
    case SubagentStatus::completed: return QStringLiteral("completed");
    case SubagentStatus::failed: return QStringLiteral("failed");
    }
    return QStringLiteral("running");
}

template <>
std::optional<SubagentStatus> fromRawText<SubagentStatus>(QStringView text)
{
    for (SubagentStatus status : {SubagentStatus::running, SubagentStatus::completed, SubagentStatus::failed})
        if (text == rawText(status)) return status;
    return std::nullopt;
}

qint64 TurnChanges::additions() const
{
    qint64 total = 0;
    // An absent count adds 0. saturatedSum stands in for a plain +, whose overflow on qint64 is
    // undefined.
    for (const TurnFileChange& file : files) total = saturatedSum(total, file.additions.value_or(0));
    return total;
}

qint64 TurnChanges::deletions() const
{
    qint64 total = 0;
    for (const TurnFileChange& file : files) total = saturatedSum(total, file.deletions.value_or(0));
    return total;
}

TurnActivityCounts TurnActivityCounts::from(const QList<ActivityTimelineEvent>& events)
{
    TurnActivityCounts counts;
    QSet<QString> seen;
    for (const ActivityTimelineEvent& event : events) {
        // The first state of a row also fixes its kind: events (a, tool), (a, tool), (b,
        // reasoning) give one action and one message.
        if (seen.contains(event.id)) continue;
        seen.insert(event.id);
        if (event.kind == ActivityTimelineEvent::Kind::tool)
            ++counts.actions;
        else
            ++counts.messages;
    }
    return counts;
}

TurnActivityCounts TurnActivityCounts::from(const std::optional<QStringList>& activities)
{
    TurnActivityCounts counts;
    // Counts the entries that PostRunActivityEntry makes of the lines, not the lines themselves;
    // with no ids here, nothing is skipped as a repeat.
    for (const PostRunActivityEntry& entry : PostRunActivityEntry::from(activities)) {
        if (entry.kind == PostRunActivityEntry::Kind::reasoning)
            ++counts.messages;
        else
            ++counts.actions;
    }
    return counts;
}
