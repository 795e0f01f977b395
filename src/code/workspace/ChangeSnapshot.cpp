/*
 * Loads the git changes of a project folder and keeps the latest result per host and folder. A
 * request that finds its snapshot stale starts one load for that key on the thread pool; the
 * result comes back through postToMain to finish(), which stores it and warms a few previews. The
 * maps and sets of the store carry no lock, so its methods belong on the main thread and the
 * worker uses only its own copies. snapshotChanged announces new content as well as a dropped
 * snapshot.
 */
#include "code/workspace/ChangeSnapshot.h"

#include "code/source/FilePreviewCache.h"
#include "code/workspace/CacheRules.h"
#include "code/workspace/ChangeStats.h"
#include "code/workspace/ProjectCommands.h"
#include "platform/MainQueue.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

namespace {

using CacheRules::now;

constexpr double statusTimeout = 6;
constexpr double pruneInterval = 60;
constexpr qsizetype warmedPreviews = 3;
// Above the pool's default priority of 0, so a queued refresh starts before ordinary queued work.
constexpr int userInitiatedPriority = 1;

bool sameFile(const ChangedFile& a, const ChangedFile& b)
{
    return a.status == b.status && a.path == b.path && a.additions == b.additions && a.deletions == b.deletions
        && a.line == b.line && a.snippet == b.snippet;
}

} // namespace

ChangeSnapshot loadChangeSnapshot(const Host& host, const QString& directory)
{
    // With -z git ends names with NUL and leaves them unquoted, and --untracked-files=all lists
    // the files inside a new folder instead of the folder alone.
    const ShortRunResult status = gitCommand(host, directory,
                                             {QStringLiteral("status"), QStringLiteral("--porcelain=v1"), QStringLiteral("-z"),
                                              QStringLiteral("--untracked-files=all")},
                                             statusTimeout, 0, OutputText::fileNames);
    ChangeSnapshot snapshot;
    if (status.status != 0) {
        // git speaks the C locale here, so its message is the same for every user.
        snapshot.index = ProjectFileIndex::of({});
        snapshot.error = status.output.contains(u"not a git repository") ? QStringLiteral("Ce dossier n’est pas un dépôt Git")
                                                                          : status.output;
        // A failure is stamped too, so it counts as a check and is not retried by unforced
        // requests until it goes stale.
        snapshot.fetchedAt = now();
        return snapshot;
    }
    for (const GitStatusEntry& entry : parseGitStatusEntries(status.output))
        snapshot.files.append(ChangedFile{entry.status, entry.path, {}, {}, {}, {}});
    const ChangeStats stats = loadChangeStats(host, directory, snapshot.files);
    for (ChangedFile& file : snapshot.files) {
        if (const auto counts = stats.byPath.constFind(file.path); counts != stats.byPath.cend()) {
            file.additions = counts->additions;
            file.deletions = counts->deletions;
        }
    }
    snapshot.index = ProjectFileIndex::of(snapshot.files);
    snapshot.summary = stats.summary;
    snapshot.fetchedAt = now();
    return snapshot;
}

bool sameChangeSnapshotContent(const ChangeSnapshot& a, const ChangeSnapshot& b)
{
    // fetchedAt is left out, so a reload that found the same changes compares equal. The sizes
    // must be compared first, because this form of std::equal reads as many elements of b as a
    // has.
    return a.summary == b.summary && a.error == b.error && a.files.size() == b.files.size()
        && std::equal(a.files.cbegin(), a.files.cend(), b.files.cbegin(), sameFile);
}

ChangeSnapshotStore& ChangeSnapshotStore::shared()
{
    static ChangeSnapshotStore* instance = new ChangeSnapshotStore(QCoreApplication::instance());
    return *instance;
}

ChangeSnapshotStore::ChangeSnapshotStore(QObject* parent, Loader loader, FilePreviewCache* previews)
    : QObject(parent), m_loader(loader ? std::move(loader) : Loader(loadChangeSnapshot)), m_previews(previews)
{
    CacheRules::repeatEvery(pruneInterval, this, [this] { prune(now()); });
}

QString ChangeSnapshotStore::projectKey(const ChatThread& thread)
{
    // The NUL keeps the two parts apart: without it, host "a" with folder "bc" and host "ab" with
    // folder "c" would share a key.
    return thread.hostID + QChar(0) + thread.workDirectory;
}

void ChangeSnapshotStore::request(const ChatThread& thread, const Host& host, bool force)
{
    const double at = now();
    const QString key = projectKey(thread);
    // Stamped before pruning, so the snapshot being asked for is not dropped as idle just before
    // its refresh.
    m_lastAccess.insert(key, at);
    prune(now());
    if (!force && !needsRefresh(thread, at)) return;
    if (m_inFlight.contains(key)) {
        // The running refresh may have read the folder before the change the caller knows of.
        if (force) m_refreshAfterFlight.insert(key);
        return;
    }
    m_inFlight.insert(key);
    QPointer<ChangeSnapshotStore> guard(this);
    QThreadPool::globalInstance()->start(
        [guard, loader = m_loader, thread, host] {
            // Runs on a pool thread, where the store may already be gone; the guard is tested only
            // back on the main thread.
            ChangeSnapshot snapshot = loader(host, thread.workDirectory);
            postToMain([guard, thread, host, snapshot = std::move(snapshot)] {
                if (guard) guard->finish(thread, host, snapshot);
            });
        },
        userInitiatedPriority);
}

void ChangeSnapshotStore::finish(const ChatThread& thread, const Host& host, const ChangeSnapshot& snapshot)
{
    const QString key = projectKey(thread);
    // Must precede the repeated request, which would otherwise find the key still in flight and
    // start nothing. However many forced requests arrived meanwhile, one further load follows, and
    // the outdated snapshot is not stored.
    m_inFlight.remove(key);
    if (m_refreshAfterFlight.remove(key)) {
        request(thread, host, true);
        return;
    }
    store(snapshot, thread, now());
    // Also after an unchanged refresh: the cache skips previews that are still fresh.
    FilePreviewCache& previews = m_previews ? *m_previews : FilePreviewCache::shared();
    // first() needs a count within the list: 5 files warm 3 previews, 2 files warm 2, a failed
    // load none.
    for (const ChangedFile& file : snapshot.files.first(std::min(snapshot.files.size(), warmedPreviews)))
        previews.request(host, thread.workDirectory, file, std::nullopt, true);
}

bool ChangeSnapshotStore::needsRefresh(const ChatThread& thread, double at) const
{
    const auto checked = m_lastChecked.constFind(projectKey(thread));
    return checked == m_lastChecked.constEnd() || at - *checked >= freshness;
}

void ChangeSnapshotStore::store(const ChangeSnapshot& snapshot, const ChatThread& thread, double at)
{
    const QString key = projectKey(thread);
    // Age counts from the end of the load. It is kept apart from the snapshot because unchanged
    // content returns below, leaving the stored snapshot with its older fetchedAt.
    m_lastChecked.insert(key, snapshot.fetchedAt);
    m_lastAccess.insert(key, at);
    if (const auto stored = m_snapshots.constFind(key);
        stored != m_snapshots.constEnd() && sameChangeSnapshotContent(*stored, snapshot))
        return;
    m_snapshots.insert(key, snapshot);
    emit snapshotChanged(key);
}

void ChangeSnapshotStore::beginViewing(const QString& key, double at)
{
    ++m_visibleKeys[key];
    m_lastAccess.insert(key, at);
}

void ChangeSnapshotStore::endViewing(const QString& key, double at)
{
    // Views of one key are counted: with two open, the first close leaves 1 and the second removes
    // the key, which lets prune() drop it once idle. A close without a matching begin changes no
    // count.
    if (const auto count = m_visibleKeys.find(key); count != m_visibleKeys.end() && *count > 1) --*count;
    else m_visibleKeys.remove(key);
    m_lastAccess.insert(key, at);
}

void ChangeSnapshotStore::prune(double at)
{
    // Keys are collected first because removing entries would disturb the iteration, and slots run
    // by the signal may call back into the store.
    QStringList forgotten;
    for (auto it = m_snapshots.cbegin(); it != m_snapshots.cend(); ++it) {
        if (m_visibleKeys.value(it.key()) != 0) continue;
        const auto access = m_lastAccess.constFind(it.key());
        if (access == m_lastAccess.cend() || at - *access > retention) forgotten << it.key();
    }
    for (const QString& key : forgotten) {
        m_snapshots.remove(key);
        m_lastAccess.remove(key);
        m_lastChecked.remove(key);
        emit snapshotChanged(key);
    }
}

std::optional<ChangeSnapshot> ChangeSnapshotStore::snapshot(const QString& key) const
{
    // Reading does not renew the access time; only requests, stores and viewing do.
    const auto found = m_snapshots.constFind(key);
    if (found == m_snapshots.constEnd()) return std::nullopt;
    return *found;
}
