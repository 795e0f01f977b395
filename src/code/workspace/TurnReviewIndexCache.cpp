/*
 * Prepares the file tree and line totals of a turn's changes and keeps them by chat and message.
 * index() does the work on the calling thread when the cache has nothing, while prefetch() does it
 * on the global thread pool and stores the result back on the main thread. Both apply the same
 * cost limit and prune around each insertion. A generation number, raised by clear(), tells late
 * background results that they no longer belong.
 */
#include "code/workspace/TurnReviewIndexCache.h"

#include "platform/MainQueue.h"
#include "runtime/Utilities.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

namespace {

using CacheRules::now;

constexpr double pruneInterval = 60;

QString turnKey(const TurnChanges& changes)
{
    return changes.threadID + QChar(0) + changes.messageID;
}

} // namespace

TurnReviewIndexCache& TurnReviewIndexCache::shared()
{
    static TurnReviewIndexCache* instance = new TurnReviewIndexCache(QCoreApplication::instance());
    return *instance;
}

TurnReviewIndexCache::TurnReviewIndexCache(QObject* parent) : QObject(parent)
{
    CacheRules::repeatEvery(pruneInterval, this, [this] { prune(now()); });
}

TurnReviewIndexCache::Prepared TurnReviewIndexCache::prepare(const TurnChanges& changes)
{
    QList<ChangedFile> files;
    files.reserve(changes.files.size());
    bool exact = true;
    for (const TurnFileChange& change : changes.files) {
        files.append(ChangedFile{change.status, change.path, change.additions, change.deletions, {}, {}});
        // One file lacking either count makes the whole summary inexact.
        exact = exact && change.additions && change.deletions;
    }
    return Prepared{ProjectFileIndex::of(files),
                    CodeChangeSummary{changes.files.size(), changes.additions(), changes.deletions(), exact}};
}

// Computed from the paths alone, so prefetch() can refuse a turn before building anything: a file
// with a 40-byte path counts 320 + 160 = 480.
qint64 TurnReviewIndexCache::estimatedCost(const TurnChanges& changes)
{
    qint64 cost = 0;
    for (const TurnFileChange& change : changes.files) cost += 320 + 4 * utf8ByteCount(change.path);
    return cost;
}

TurnReviewIndexCache::Prepared TurnReviewIndexCache::index(const TurnChanges& changes)
{
    const double at = now();
    // Pruning before the lookup keeps an entry idle for 300 s from being found and renewed.
    prune(at);
    const QString key = turnKey(changes);
    if (auto entry = m_entries.find(key); entry != m_entries.end()) {
        entry->lastAccess = at;
        return entry->value;
    }
    Prepared prepared = prepare(changes);
    const qint64 cost = estimatedCost(changes);
    // Too large to keep: the caller still gets it, and the next call prepares it again.
    if (cost > maximumCost) return prepared;
    m_entries.insert(key, {prepared, at, at, cost});
    prune(at);
    return prepared;
}

void TurnReviewIndexCache::prefetch(const TurnChanges& changes)
{
    const QString key = turnKey(changes);
    const qint64 cost = estimatedCost(changes);
    if (cost > maximumCost) return;
    prune(now());
    if (m_entries.contains(key) || m_inFlight.contains(key)) return;
    // Marked before the work starts, so a second prefetch of the turn returns above instead of
    // preparing it twice.
    m_inFlight.insert(key);
    QPointer<TurnReviewIndexCache> guard(this);
    QThreadPool::globalInstance()->start([guard, changes, key, cost, generation = m_generation] {
        Prepared prepared = prepare(changes);
        postToMain([guard, key, cost, generation, prepared = std::move(prepared)] {
            // Checked before the key is removed: after clear(), the same key may already belong to
            // a newer prefetch, whose mark must stay.
            if (!guard || guard->m_generation != generation) return;
            guard->m_inFlight.remove(key);
            // index() may have prepared it meanwhile.
            if (guard->m_entries.contains(key)) return;
            guard->m_entries.insert(key, {prepared, now(), now(), cost});
            guard->prune(now());
        });
    });
}

void TurnReviewIndexCache::clear()
{
    m_entries.clear();
    m_inFlight.clear();
    // Work under way cannot be called back, so the new number makes its result be dropped on
    // arrival.
    ++m_generation;
}

bool TurnReviewIndexCache::contains(const TurnChanges& changes) const
{
    return m_entries.contains(turnKey(changes));
}

void TurnReviewIndexCache::prune(double at)
{
    // Used 300 s ago or more is too old here (the other caches keep exactly 300 s).
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (at - it->lastAccess >= retention) it = m_entries.erase(it);
        else ++it;
    }
    CacheRules::trim(m_entries, maximumCost, maximumEntries);
}
