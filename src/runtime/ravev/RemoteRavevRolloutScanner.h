#pragma once

#include "model/TurnModels.h"

#include <QString>
#include <optional>

// The rollout scan run on a remote machine by a small Python program carried here as text. It
// prints one JSON line per sub-agent whose status or name changed; "watch" rescans until its
// standard input ends, "once" scans once.
namespace RemoteRavevRolloutScanner {
// "python3 -u -c '<program>' <profile> '<parent>' watch|once", ready for ssh.
QString command(const QString& profileDirectory, const QString& parentThreadID, bool watch);
// One output line of the program; none for anything that is not a well-formed update.
std::optional<SubagentUpdate> update(const QString& line);
} // namespace RemoteRavevRolloutScanner
