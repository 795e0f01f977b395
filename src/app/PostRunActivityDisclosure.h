#pragma once

#include "model/TurnModels.h"

#include <QList>

// The collapsible activity summary under a finished turn.
namespace PostRunActivityDisclosure {
// The steps to show when the turn is opened: its stored timeline when it has one, else events
// made from its stored activity lines (ids "legacy-<message id>-<position>").
QList<ActivityTimelineEvent> events(const TurnChanges& changes);
} // namespace PostRunActivityDisclosure
