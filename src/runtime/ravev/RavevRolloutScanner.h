#pragma once

#include "model/TurnModels.h"
#include "platform/Date.h"

#include <QList>
#include <QString>
#include <QVariantMap>
#include <optional>

// The sub-agents of a Ravev session, read from the rollout files under the profile's
// "sessions/yyyy/MM/dd" folders: only the first 64 KiB (metadata, cached by size and date) and
// the last 64 KiB (end events) of each file. Safe on any thread.
namespace RavevRolloutScanner {
// The parent's sub-agents in the folders of the day before, the day and the day after `now`, by id.
QList<SubagentUpdate> scan(const QString& profileDirectory, const QString& parentThreadID, Date now);
} // namespace RavevRolloutScanner
