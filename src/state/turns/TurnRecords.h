#pragma once

#include "model/GeneratedImageResult.h"
#include "model/Models.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// The records the turn engine builds from a turn's live state: timeline rows for sub-agents and
// partial replies, change records at the finish and after a restart. Pure functions.

// The turn's file changes count only when it ran a tool: a turn that only talked changed nothing,
// whatever else moved in the folder meanwhile.
TurnChanges attributedTurnChanges(const TurnChanges& changes, const QList<ActivityTimelineEvent>& timelineEvents);

// Applies one sub-agent report to the chat's list. Returns the record as it now stands, or none
// when the report is dropped (a finished sub-agent said to run again, or an unknown one that
// already ended).
std::optional<SubagentRecord> applySubagentUpdate(QList<SubagentRecord>& records, const SubagentUpdate& update,
                                                  Date now);
// One row per status change of a sub-agent.
ActivityTimelineEvent subagentTimelineEvent(const SubagentRecord& record, Date now);

// The row that keeps an interrupted turn's partial reply in the relaunched turn's timeline;
// none for a reply of blanks only.
std::optional<ActivityTimelineEvent> partialReplyEvent(const TurnCheckpoint& checkpoint);
QString partialReplyEventID(const QString& messageID);

// Sub-agents still running end with the turn's outcome.
QList<SubagentRecord> settledSubagents(QList<SubagentRecord> records, bool success);

// The computed record of a finished turn completed with what the live display saw.
struct TurnFinishFacts {
    QStringList activities;
    QList<ActivityTimelineEvent> timelineEvents;
    QList<SubagentRecord> subagents;
    Date startedAt;
    Date completedAt;
    std::optional<ImageGenerationRequest> imageRequest;
};
TurnChanges finishedTurnChanges(const TurnChanges& changes, const TurnFinishFacts& facts);

// The record of a turn whose changes could not be computed; an image turn shows no git error.
TurnChanges placeholderTurnChanges(const QString& messageID, const QString& threadID, Date capturedAt,
                                   bool imageTurn);
// The record of a turn whose agent refused to start: its error is the refusal.
TurnChanges startRefusedTurnChanges(const QString& messageID, const QString& threadID, Date capturedAt,
                                    const QString& refusal);
// Whether the record is one of those.
bool turnStartWasRefused(const TurnChanges& changes);
// The record of a turn found answered at start-up, from its checkpoint.
TurnChanges answeredTurnChanges(const TurnCheckpoint& checkpoint);
// The record of a turn that the provider finished before the application ended.
TurnChanges restoredFinishChanges(const TurnCheckpoint& checkpoint);

// "Image créée." followed by the image file's extension.
QString generatedImageAttachmentName(const QString& path);
