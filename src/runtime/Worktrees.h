#pragma once

#include "model/AccountModels.h"

#include <QString>
#include <optional>

// Where a new worktree went: its folder on the machine that holds it, and its branch.
struct WorktreeLocation {
    QString path;
    QString branch;

    bool operator==(const WorktreeLocation&) const = default;
};

// Creates a git worktree for a new chat on branch "zudev/<id in lower case>", from the
// repository's remote default branch (or HEAD), in ".zudev/worktrees/<id>" of a remote home or
// in `localWorktreeRoot` (default: "Worktrees" under Application Support) on this machine.
// Blocks for up to 90 seconds: background work only. Throws ZudevError.
WorktreeLocation createWorktree(const Host& host, const QString& sourceDirectory, const QString& id,
                                const std::optional<QString>& localWorktreeRoot = std::nullopt);
