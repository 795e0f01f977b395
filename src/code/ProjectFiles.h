#pragma once

#include "code/CacheRules.h"
#include "code/FileTree.h"
#include "code/GitRecords.h"
#include "model/AccountModels.h"
#include "runtime/Utilities.h"

#include <QHash>
#include <QObject>
#include <functional>
#include <optional>

// A set of files with its tree and its fully expanded rows, built the same way wherever used.
struct ProjectFileIndex {
    QList<ChangedFile> files;
    QList<FileTreeNode> roots;
    QList<FlatFileTreeRow> expandedRows;
    // The first of expandedRows with each id, made with them (off the main thread for a listing).
    QHash<QString, qsizetype> expandedRowByID;

    static ProjectFileIndex of(const QList<ChangedFile>& files);
};

// Every file of the folder: tracked and untracked-but-not-ignored files in a git work tree, else
// a find that skips heavy folders (cut after 200,000 bytes); "/" only two levels deep. Returns
// the status and what follows the output marker. Blocking.
ShortRunResult listProjectFiles(const Host& host, const QString& directory);

// The NUL-separated paths of a listing, "./" removed, in output order.
QStringList parseProjectFilePaths(const QString& output);

// The last listing of each folder, fresh for 60 s, kept 300 s after its last use, within an
// estimated 16 MiB. One listing runs per folder at a time; later requests join it. Main thread.
class ProjectFileListCache : public QObject {
public:
    using Completion = std::function<void(int status, const ProjectFileIndex& index, const QString& output)>;
    using Lister = std::function<ShortRunResult(const Host& host, const QString& directory)>;

    static constexpr double freshness = 60;
    static constexpr double retention = 300;
    static constexpr qint64 maxCost = 16 * 1024 * 1024;

    static ProjectFileListCache& shared();
    // `lister` replaces listProjectFiles (tests).
    explicit ProjectFileListCache(QObject* parent = nullptr, Lister lister = {});

    // The folder's cached index (its use stamped at `at`), or none.
    std::optional<ProjectFileIndex> index(const Host& host, const QString& directory, double at);
    bool needsRefresh(const Host& host, const QString& directory, double at) const;
    // Forgets the folder's listing and drops the result of a listing under way.
    void invalidate(const Host& host, const QString& directory);
    // With deliverCached, a cached index reaches the completion at once (status 0, no output);
    // a listing starts, or is joined, unless the cached one is fresh.
    void request(const Host& host, const QString& directory, bool deliverCached, Completion completion);

private:
    void arrive(const QString& key, const QUuid& id, int status, const ProjectFileIndex& index, const QString& output);
    void prune();

    Lister m_lister;
    QHash<QString, CacheRules::Entry<ProjectFileIndex>> m_entries;
    CacheRules::Flights<Completion> m_flights;
};
