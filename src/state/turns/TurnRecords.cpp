/*
 * Builds and amends the records that describe a turn: its changes, its sub-agents and its timeline
 * rows. The functions share no state and take the time as an argument; only applySubagentUpdate
 * changes an argument in place, and the record it returns is of the type subagentTimelineEvent
 * turns into a row. finishedTurnChanges starts from attributedTurnChanges and adds the live facts,
 * while the other change records are built from a checkpoint or from bare ids.
 */
#include "state/turns/TurnRecords.h"

#include "model/ZudevError.h"
#include "platform/Graphemes.h"

#include <QFileInfo>
#include <algorithm>
#include <cmath>

namespace {
using Kind = ActivityTimelineEvent::Kind;

// Rounds down and never goes below zero: 12.9 seconds give 12, and an end before the start gives
// 0.
qint64 wholeSeconds(Date from, Date to)
{
    const double seconds = std::floor(to.secondsSince(from));
    return seconds > 0 ? qint64(seconds) : 0;
}

QString subagentStatusLabel(SubagentStatus status)
{
    switch (status) {
    case SubagentStatus::running:
        return QStringLiteral("exécution lancée");
    case SubagentStatus::completed:
        return QStringLiteral("tâche terminée");
    case SubagentStatus::failed:
        return QStringLiteral("échec");
    }
    return {};
}

// Also the mark by which applySubagentUpdate recognises a made-up name, so naming and test must
// use the same text.
const QString defaultSubagentPrefix = QStringLiteral("Sous-agent ");
} // namespace

TurnChanges attributedTurnChanges(const TurnChanges& changes, const QList<ActivityTimelineEvent>& timelineEvents)
{
    const bool ranTool = std::any_of(timelineEvents.begin(), timelineEvents.end(),
                                     [](const ActivityTimelineEvent& event) { return event.kind == Kind::tool; });
    if (ranTool) return changes;
    // Starting from an empty record drops the file changes. A new field that must survive a turn
    // without tools has to be copied here as well.
    TurnChanges bare;
    bare.messageID = changes.messageID;
    bare.threadID = changes.threadID;
    bare.capturedAt = changes.capturedAt;
    bare.error = changes.error;
    return bare;
}

std::optional<SubagentRecord> applySubagentUpdate(QList<SubagentRecord>& records, const SubagentUpdate& update,
                                                  Date now)
{
    const auto found = std::find_if(records.begin(), records.end(),
                                    [&](const SubagentRecord& record) { return record.id == update.id; });
    if (found != records.end()) {
        // An ended sub-agent can't go back to running, but a report that moves it from one ended
        // status to another is still applied. A dropped report leaves the name and updatedAt as
        // they were.
        if (found->status != SubagentStatus::running && update.status == SubagentStatus::running) return std::nullopt;
        found->status = update.status;
        found->updatedAt = now;
        // Only a name we made up gives way; the provider's own name stays.
        if (found->name.startsWith(defaultSubagentPrefix) && update.name) found->name = *update.name;
        return *found;
    }
    if (update.status != SubagentStatus::running) return std::nullopt;
    SubagentRecord record;
    record.id = update.id;
    // The number is the list's size before the append plus one, counting named sub-agents too:
    // after two records, an unnamed third becomes "Sous-agent 3".
    record.name = update.name.value_or(defaultSubagentPrefix + QString::number(records.size() + 1));
    record.status = SubagentStatus::running;
    record.provider = update.provider;
    record.updatedAt = now;
    records.append(record);
    return record;
}

ActivityTimelineEvent subagentTimelineEvent(const SubagentRecord& record, Date now)
{
    ActivityTimelineEvent event;
    // With the status in the id, the start and the end of a sub-agent are separate rows, while a
    // repeated report of the same status yields the same id.
    event.id = QStringLiteral("subagent:") + record.id + QLatin1Char(':') + rawText(record.status);
    // Because attributedTurnChanges looks for this kind, a turn whose only tool rows come from
    // sub-agents keeps its file changes.
    event.kind = Kind::tool;
    event.title = record.name + QStringLiteral(" : ") + subagentStatusLabel(record.status);
    event.symbolName = QStringLiteral("person.2");
    event.timestamp = now;
    event.isComplete = record.status != SubagentStatus::running;
    return event;
}

QString partialReplyEventID(const QString& messageID) { return QStringLiteral("checkpoint:partial:") + messageID; }

std::optional<ActivityTimelineEvent> partialReplyEvent(const TurnCheckpoint& checkpoint)
{
    const QString& text = checkpoint.text;
    const auto blank = [](QChar c) { return c.isSpace(); };
    // all_of is true for an empty range, so an empty reply gives no row either.
    if (std::all_of(text.begin(), text.end(), blank)) return std::nullopt;
    // Only up to the first line that holds something: the reply may be megabytes long.
    QStringView firstLine;
    for (const QStringView line : QStringView(text).tokenize(u'\n', Qt::SkipEmptyParts)) {
        firstLine = line;
        break;
    }
    ActivityTimelineEvent event;
    event.id = partialReplyEventID(checkpoint.messageID);
    event.kind = Kind::message;
    // The first cut, at 3840 UTF-16 units, bounds what is copied and searched for character
    // boundaries when a single line is huge; the second brings the title down to 240 characters.
    event.title = characterPrefix(firstLine.left(240 * 16).toString(), 240);
    // The row recalls the reply; the reply itself shows whole in the turn's body.
    event.detail = boundedTimelineDetail(text);
    event.symbolName = QStringLiteral("text.bubble");
    event.timestamp = checkpoint.updatedAt;
    event.isComplete = true;
    return event;
}

QList<SubagentRecord> settledSubagents(QList<SubagentRecord> records, bool success)
{
    // The list was taken by value, so the caller's own records keep their status and must be
    // replaced with the result.
    for (SubagentRecord& record : records) {
        if (record.status == SubagentStatus::running)
            record.status = success ? SubagentStatus::completed : SubagentStatus::failed;
    }
    return records;
}

TurnChanges finishedTurnChanges(const TurnChanges& changes, const TurnFinishFacts& facts)
{
    // This has to come first: it may return a nearly empty record, and the fields set below must
    // land on that one.
    TurnChanges record = attributedTurnChanges(changes, facts.timelineEvents);
    QStringList activities = facts.activities;
    // The match is on the exact text, so rewording either line where it is produced would let it
    // through into the finished record.
    activities.removeIf([](const QString& line) {
        return line == QStringLiteral("Analyse la demande") || line == QStringLiteral("Réfléchit");
    });
    record.activities = activities;
    record.timelineEvents = facts.timelineEvents;
    record.imageRequest = facts.imageRequest;
    record.executionDurationSeconds = wholeSeconds(facts.startedAt, facts.completedAt);
    // Counted from the same events the record stores, so totals and timeline agree: 3 messages and
    // 5 actions give 8 events.
    const TurnActivityCounts counts = TurnActivityCounts::from(facts.timelineEvents);
    record.intermediateMessageCount = counts.messages;
    record.intermediateActionCount = counts.actions;
    record.intermediateEventCount = counts.messages + counts.actions;
    record.subagents = facts.subagents;
    return record;
}

TurnChanges placeholderTurnChanges(const QString& messageID, const QString& threadID, Date capturedAt, bool imageTurn)
{
    TurnChanges record;
    record.messageID = messageID;
    record.threadID = threadID;
    record.capturedAt = capturedAt;
    if (!imageTurn) record.error = QStringLiteral("Résumé Git indisponible pour ce tour");
    return record;
}

TurnChanges startRefusedTurnChanges(const QString& messageID, const QString& threadID, Date capturedAt,
                                    const QString& refusal)
{
    TurnChanges record;
    record.messageID = messageID;
    record.threadID = threadID;
    record.capturedAt = capturedAt;
    record.error = refusal;
    return record;
}

// The record has no flag for a refusal, so the error's wording decides. A record without an error
// gives false before the text is looked at.
bool turnStartWasRefused(const TurnChanges& changes)
{
    // Only a missing agent refuses so; a record's error is otherwise a git summary's failure.
    return changes.error && ZudevError::describesMissingExecutable(*changes.error);
}

TurnChanges answeredTurnChanges(const TurnCheckpoint& checkpoint)
{
    TurnChanges record;
    record.messageID = checkpoint.messageID;
    record.threadID = checkpoint.threadID;
    record.capturedAt = checkpoint.updatedAt;
    record.activities = checkpoint.activities;
    record.timelineEvents = checkpoint.timelineEvents;
    record.subagents = checkpoint.subagents;
    // The checkpoint's last update stands in for the end of the turn, so the duration runs only up
    // to that point.
    record.executionDurationSeconds = wholeSeconds(checkpoint.startedAt, checkpoint.updatedAt);
    return record;
}

TurnChanges restoredFinishChanges(const TurnCheckpoint& checkpoint)
{
    TurnChanges record;
    record.messageID = checkpoint.messageID;
    record.threadID = checkpoint.threadID;
    // The provider's own completion time is preferred; the last update serves when none was
    // recorded.
    record.capturedAt = checkpoint.providerCompletedAt.value_or(checkpoint.updatedAt);
    record.error = QStringLiteral("Résumé Git indisponible après la reprise du tour");
    record.activities = checkpoint.activities;
    record.timelineEvents = checkpoint.timelineEvents;
    return record;
}

QString generatedImageAttachmentName(const QString& path)
{
    // suffix() takes what follows the last dot: "a.b.png" gives "Image créée.png".
    return QStringLiteral("Image créée.") + QFileInfo(path).suffix();
}
