#pragma once

#include "code/GitRecords.h"
#include "model/AccountModels.h"

#include <QList>
#include <optional>

struct ChangeStats {
    std::optional<CodeChangeSummary> summary; // absent when the diff counts failed
    LineCountMap byPath;

    bool operator==(const ChangeStats&) const = default;
};

// Line counts of the working tree's changed files: tracked files against the last commit (staged
// and unstaged together; index plus work tree when there is no commit yet), untracked files by
// their line count. `files` are the status rows; "??" marks an untracked one.
ChangeStats loadChangeStats(const Host& host, const QString& directory, const QList<ChangedFile>& files);
