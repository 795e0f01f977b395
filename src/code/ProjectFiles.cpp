/*
 * Lists a folder's files, builds their tree and caches the result per host and folder. A request
 * is answered from the cache, joins a listing already running, or starts one on the thread pool.
 * The worker runs the lister and builds the index, then posts both to the main thread, where
 * arrive stores the index and calls the waiting completions. Entries and running listings share
 * the same key, so invalidate can clear both.
 */
#include "code/ProjectFiles.h"

#include "code/ProjectCommands.h"
#include "platform/MainQueue.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

namespace {

constexpr double localTimeout = 12;
constexpr double remoteTimeout = 20;
constexpr double pruneInterval = 60;

QString folderKey(const Host& host, const QString& directory)
{
    // A NUL cannot occur in a path, so it separates the two parts unambiguously.
    return host.id + QChar(0) + directory;
}

qint64 indexCost(const ProjectFileIndex& index)
{
    qint64 cost = 0;
    // An estimate: a path of 40 bytes counts as 168, the flat 128 standing in for everything else
    // held per file.
    for (const ChangedFile& file : index.files) cost += utf8ByteCount(file.path) + 128;
    return cost;
}

} // namespace

ProjectFileIndex ProjectFileIndex::of(const QList<ChangedFile>& files)
{
    ProjectFileIndex index{files, FileTreeNode::roots(files), {}};
    // Each step feeds on the one before: the positions are only valid for exactly these rows.
    index.expandedRows = flattenedFileTree(index.roots);
    index.expandedRowByID = firstRowByID(index.expandedRows);
    return index;
}

ShortRunResult listProjectFiles(const Host& host, const QString& directory)
{
    QString script;
    // The root is never treated as a git work tree. The pipeline's status is that of head, so
    // folders find cannot read do not fail the listing.
    if (directory == u"/") {
        script = QStringLiteral("cd / && printf '__ZUDEV_OUTPUT__\\n' && find . -maxdepth 2 -type f -print0 2>/dev/null"
                                " | head -c 200000");
    } else {
        script = projectScript(directory, QStringLiteral(
            " && export LC_ALL=C && if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then"
            " git ls-files -z --cached --others --exclude-standard; else"
            " find . \\( -name .git -o -name node_modules -o -name .build -o -name .venv"
            " -o -name dist -o -name Pods \\) -prune -o -type f -print0 | head -c 200000; fi"));
    }
    ShortRunResult result = runProjectScript(host, script, localTimeout, remoteTimeout);
    // Both scripts print the marker, on the local machine too, so the cleaning applies to either
    // kind of host.
    result.output = cleanRemoteCodeOutput(result.output);
    return result;
}

QStringList parseProjectFilePaths(const QString& output)
{
    QStringList paths;
    for (QStringView piece : QStringView(output).split(QChar(0), Qt::SkipEmptyParts)) {
        // find prefixes its paths with "./" while git does not; removing it gives both the same
        // form.
        if (piece.startsWith(u"./")) piece = piece.sliced(2);
        if (!piece.isEmpty()) paths.append(piece.toString());
    }
    return paths;
}

ProjectFileListCache& ProjectFileListCache::shared()
{
    static ProjectFileListCache* instance = new ProjectFileListCache(QCoreApplication::instance());
    return *instance;
}

ProjectFileListCache::ProjectFileListCache(QObject* parent, Lister lister)
    : QObject(parent), m_lister(lister ? std::move(lister) : Lister(listProjectFiles))
{
    CacheRules::repeatEvery(pruneInterval, this, [this] { prune(); });
}

std::optional<ProjectFileIndex> ProjectFileListCache::index(const Host& host, const QString& directory, double at)
{
    const auto entry = m_entries.find(folderKey(host, directory));
    if (entry == m_entries.end()) return std::nullopt;
    // Last used at 100, an entry is gone at 400, whether or not the timer has pruned it yet. A
    // read at 399 keeps it until 699.
    if (at - entry->lastAccess >= retention) {
        m_entries.erase(entry);
        return std::nullopt;
    }
    entry->lastAccess = at;
    return entry->value;
}

bool ProjectFileListCache::needsRefresh(const Host& host, const QString& directory, double at) const
{
    const auto entry = m_entries.constFind(folderKey(host, directory));
    // Age counts from the fetch, not the last use, so a busy entry still goes stale.
    return entry == m_entries.constEnd() || at - entry->fetchedAt >= freshness;
}

void ProjectFileListCache::invalidate(const Host& host, const QString& directory)
{
    const QString key = folderKey(host, directory);
    // The worker is not stopped; its result is discarded on arrival.
    m_flights.advance(key);
    m_entries.remove(key);
    m_flights.remove(key);
}

// The completion may run twice: at once with a stale cached index, then again with the new
// listing. It does not run at all when the cached index is fresh and deliverCached is false.
void ProjectFileListCache::request(const Host& host, const QString& directory, bool deliverCached, Completion completion)
{
    const QString key = folderKey(host, directory);
    if (const std::optional<ProjectFileIndex> cached = index(host, directory, CacheRules::now())) {
        if (deliverCached && completion) completion(0, *cached, QString());
        if (!needsRefresh(host, directory, CacheRules::now())) return;
    }
    if (m_flights.join(key, completion)) return;
    const QUuid id = m_flights.start(key, key, std::move(completion));

    QPointer<ProjectFileListCache> guard(this);
    // The job works on copies and touches no member. The guard is only dereferenced back on the
    // main thread, in case the cache was destroyed meanwhile.
    QThreadPool::globalInstance()->start([guard, lister = m_lister, host, directory, key, id] {
        const ShortRunResult listing = lister(host, directory);
        QList<ChangedFile> files;
        if (listing.status == 0)
            for (const QString& path : parseProjectFilePaths(listing.output))
                files.append(ChangedFile{QString(), path, {}, {}, {}, {}});
        ProjectFileIndex index = ProjectFileIndex::of(files);
        postToMain([guard, key, id, status = listing.status, index = std::move(index), output = listing.output] {
            if (guard) guard->arrive(key, id, status, index, output);
        });
    });
}

void ProjectFileListCache::arrive(const QString& key, const QUuid& id, int status, const ProjectFileIndex& index,
                                  const QString& output)
{
    const std::optional<QList<Completion>> completions = m_flights.finish(key, key, id);
    if (!completions) return;
    // A failed listing leaves an earlier entry in place, and its completions still receive the
    // status and output.
    if (status == 0) {
        const double at = CacheRules::now();
        // An index larger than the whole budget is delivered but not stored.
        if (const qint64 cost = indexCost(index); cost <= maxCost) {
            m_entries.insert(key, {index, at, at, cost});
            prune();
        }
    }
    for (const Completion& completion : *completions) completion(status, index, output);
}

void ProjectFileListCache::prune()
{
    // Idle entries go first, so the size limit is applied only to what is left.
    CacheRules::dropIdle(m_entries, CacheRules::now(), retention);
    CacheRules::trim(m_entries, maxCost);
}
