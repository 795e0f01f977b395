#pragma once

#include "code/workspace/CacheRules.h"
#include "code/workspace/ProjectFiles.h"

#include <QHash>
#include <QObject>
#include <optional>

// The current branch against a base: the files changed since it left the base.
struct BranchComparison {
    QString branch;
    QString base;
    QStringList availableBases; // local and remote-tracking branches but the current one, sorted
    QString before;             // the merge base
    QString after;              // HEAD
    QList<ChangedFile> files;
    ProjectFileIndex index;
    CodeChangeSummary summary;
};

struct BranchComparisonResult {
    std::optional<BranchComparison> comparison;
    QString message; // why there is none; empty on success
};

// Runs git in the folder to find the branch, the candidate bases and the base (the selected one,
// else origin's default, "origin/main", "main", the upstream, else the first candidate), then
// diffs the merge base against HEAD. Blocking.
BranchComparisonResult loadBranchComparison(const Host& host, const QString& directory,
                                            const std::optional<QString>& selectedBase);

// Recent comparisons: fresh for 60 s, kept 300 s after their last use, within an estimated
// 16 MiB. A comparison is stored under the base that was asked for and the base it resolved to.
// No timer: pruned before each lookup and after each store. Main thread.
class BranchComparisonCache : public QObject {
public:
    static constexpr double freshness = 60;
    static constexpr double retention = 300;
    static constexpr qint64 maxCost = 16 * 1024 * 1024;

    struct Lookup {
        BranchComparison comparison;
        bool fresh = false;
    };

    static BranchComparisonCache& shared();
    explicit BranchComparisonCache(QObject* parent = nullptr);

    // Prunes, then the comparison cached for the selected base (its use stamped at `at`).
    std::optional<Lookup> lookup(const Host& host, const QString& directory, const std::optional<QString>& base, double at);
    // Keeps a loaded comparison under both of its keys (unless it is over the cap); prunes.
    void store(const Host& host, const QString& directory, const std::optional<QString>& selectedBase,
               const BranchComparison& comparison, double at);
    void invalidate(const Host& host, const QString& directory);
    void prune(double at);

    static qint64 cost(const BranchComparison& comparison);

private:
    QHash<QString, CacheRules::Entry<BranchComparison>> m_entries;
};
