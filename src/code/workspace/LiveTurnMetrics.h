#pragma once

#include "model/AccountModels.h"

#include <QList>
#include <QString>
#include <optional>

struct LiveTurnFileMetric {
    QString path;
    std::optional<qint64> additions; // absent for binary files
    std::optional<qint64> deletions;

    bool operator==(const LiveTurnFileMetric&) const = default;
};

// What a running turn has changed so far: counts over every changed file, and at most
// `maximumFiles` of them listed, sorted by path.
struct LiveTurnMetrics {
    static constexpr qsizetype maximumFiles = 100;

    qint64 fileCount = 0;
    qint64 additions = 0;
    qint64 deletions = 0;
    QList<LiveTurnFileMetric> files;

    static const LiveTurnMetrics empty;

    bool operator==(const LiveTurnMetrics&) const = default;
};

// Compares the folder's working files (new files that are not ignored included) with the turn's
// before tree, through a private index built once per tree and kept for the turn's later samples.
// Nothing when the tree id is malformed or the scan fails.
std::optional<LiveTurnMetrics> scanLiveTurnMetrics(const Host& host, const QString& directory,
                                                   const QString& beforeTree);

// Reads `git diff --numstat -z` output.
LiveTurnMetrics parseLiveTurnMetrics(const QString& numstat);
