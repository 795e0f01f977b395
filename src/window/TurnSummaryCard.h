#pragma once

#include "model/Models.h"

#include <QHash>
#include <QList>
#include <QString>

// Where each finished turn's record is shown in the transcript.
namespace TranscriptTurnSummaries {
// A record without files, steps, activity lines or duration shows nothing.
bool isEmpty(const TurnChanges& changes);
// Keyed by the message that shows the record: the first assistant message after the turn's
// user message, or the user message itself when no answer follows it.
QHash<QString, TurnChanges> placements(const QList<ChatMessage>& messages,
                                       const QHash<QString, TurnChanges>& changes);
} // namespace TranscriptTurnSummaries
