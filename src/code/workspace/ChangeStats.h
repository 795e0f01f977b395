#pragma once

#include "code/workspace/GitRecords.h"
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

// The parts of loadChangeStats that read command output, apart for the fuzz target.
// Adds `more` into `counts`, path by path (staged and unstaged counts of one file).
void addLineCounts(LineCountMap& counts, const LineCountMap& more);
// Adds the untracked files of the count script's output (a path, a NUL, its line count or "-"
// and a line feed, each) to `counts`, one deletion-free count per path.
void addUntrackedCounts(const QString& output, LineCountMap& counts);
// The totals of `counts` for the status rows `files`.
CodeChangeSummary summarizeLineCounts(const LineCountMap& counts, const QList<ChangedFile>& files);
