#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

// One entry of `git status --porcelain=v1 -z`.
struct GitStatusEntry {
    QString status; // the two status letters, index column first ("M ", "??")
    QString path;   // for a rename or copy, the new path

    bool operator==(const GitStatusEntry&) const = default;
};

// A row of a file list: a changed file, a listed file or a content-search hit.
struct ChangedFile {
    QString status;
    QString path;
    std::optional<qint64> additions; // absent when there is no count (binary files)
    std::optional<qint64> deletions;
    std::optional<qint64> line;      // search hits only
    std::optional<QString> snippet;  // search hits only

    // The row identity: the path, or "path:line" for a search hit.
    QString id() const;
};

// Totals of a set of changed files; `exact` when every file had counts.
struct CodeChangeSummary {
    qint64 files = 0;
    qint64 additions = 0;
    qint64 deletions = 0;
    bool exact = false;

    bool operator==(const CodeChangeSummary&) const = default;
};

struct LineCount {
    qint64 additions = 0;
    qint64 deletions = 0;

    bool operator==(const LineCount&) const = default;
};

// Folder-relative path → line counts.
using LineCountMap = QHash<QString, LineCount>;

QList<GitStatusEntry> parseGitStatusEntries(const QString& output);

// The numeric records of `git diff --numstat -z`; binary files ("-" counts) are left out, and a
// later record for a path replaces an earlier one.
LineCountMap parseGitNumstatZeroTerminated(const QString& output);

// Walks the records of `git diff --numstat -z` output, handing each one with a non-empty path
// (the new path of a rename or copy) and its two count fields as written. A rename cut off
// before its new path ends the walk.
void forEachNumstatRecord(const QString& output,
                          const std::function<void(const QString& path, QStringView added, QStringView deleted)>& record);
