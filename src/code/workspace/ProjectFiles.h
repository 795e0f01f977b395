#pragma once

#include "code/workspace/CacheRules.h"
#include "code/workspace/FileTree.h"
#include "code/workspace/GitRecords.h"
#include "model/AccountModels.h"
#include "runtime/Utilities.h"

#include <QHash>
#include <QObject>
#include <functional>
#include <memory>
#include <optional>

// A set of files with its tree and its fully expanded rows, built the same way wherever used.
struct ProjectFileIndex {
    QList<ChangedFile> files;
    QList<FileTreeNode> roots;
    QList<FlatFileTreeRow> expandedRows;
    // expandedRows ready to be shown, and the first of files with each id: made with the index
    // (off the main thread for a listing), so that showing it does not go over every path on
    // the main thread.
    VisibleTreeRows expandedTree;
    QHash<QString, qsizetype> fileByID;
    // Only the first rows of a large listing (and those rows' files), sent ahead of its whole
    // index, which takes longer to build than to show them.
    bool partial = false;
    // What the listing that made it said beside its files (an unreadable folder, say), shown
    // as a notice.
    QString warnings = {};

    static ProjectFileIndex of(const QList<ChangedFile>& files);
    // The first `rows` rows of the index of a listing's output, made without the rest.
    static ProjectFileIndex firstRowsOf(const QString& output, qsizetype rows);
};

// The position of each id's first file.
QHash<QString, qsizetype> firstFileByID(const QList<ChangedFile>& files);

// Every file of the folder: tracked and untracked-but-not-ignored files in a git work tree, else
// a find that skips heavy folders (cut after 200,000 bytes); "/" only two levels deep. Returns
// the status and what follows the output marker, with what git or find wrote on standard error
// apart as warnings (or, on failure, as the text, in French where readableGitFailure puts it
// so). Blocking.
ShortRunResult listProjectFiles(const Host& host, const QString& directory);

// The NUL-separated paths of a listing, "./" removed, in output order.
QStringList parseProjectFilePaths(const QString& output);
// Those paths as listed files: no status, no counts.
QList<ChangedFile> listedFiles(const QString& output);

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
    // a listing starts, or is joined, unless the cached one is fresh. With `firstRows`, a large
    // listing started here hands its first rows to the completions that asked for them (a
    // partial index, status 0, no output) before its whole index.
    void request(const Host& host, const QString& directory, bool deliverCached, Completion completion,
                 bool firstRows = false);

    // A listing of at least this many paths sends its first rows (this many) ahead.
    static constexpr qsizetype firstRowsFrom = 5'000;
    static constexpr qsizetype firstRowCount = 200;

private:
    void arriveFirstRows(const QString& key, const QUuid& id, const ProjectFileIndex& index);
    void arrive(const QString& key, const QUuid& id, int status, const ProjectFileIndex& index, qint64 cost,
                const QString& output);
    void prune();

    Lister m_lister;
    // Held so that the last copy of a large listing is let go of off the main thread, however
    // its entry goes (replaced, invalidated, idle, over the cost cap).
    QHash<QString, CacheRules::Entry<std::shared_ptr<const ProjectFileIndex>>> m_entries;
    CacheRules::Flights<Completion> m_flights;
};
