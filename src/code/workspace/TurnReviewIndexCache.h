#pragma once

#include "code/workspace/CacheRules.h"
#include "code/workspace/ProjectFiles.h"
#include "model/TurnModels.h"

#include <QHash>
#include <QObject>
#include <QSet>

// The prepared file tree and summary of a turn's changes, shared by the change rail (which
// prepares the latest turn in the background) and the code pane (which takes it, or prepares it
// on the spot). A turn's record never changes, so entries are only dropped: idle for 300 s,
// past 8 entries or past 16 MiB of estimated cost. Main thread.
class TurnReviewIndexCache : public QObject {
public:
    struct Prepared {
        ProjectFileIndex index;
        CodeChangeSummary summary;
    };

    static constexpr double retention = 300;
    static constexpr qsizetype maximumEntries = 8;
    static constexpr qint64 maximumCost = 16 * 1024 * 1024;

    static TurnReviewIndexCache& shared();
    explicit TurnReviewIndexCache(QObject* parent = nullptr);

    // From the cache, or prepared now on the calling thread.
    Prepared index(const TurnChanges& changes);
    // Prepares the turn in the background unless it is cached, being prepared, or too large.
    void prefetch(const TurnChanges& changes);

    bool contains(const TurnChanges& changes) const;
    // Forgets every turn, and drops the results of those still being prepared: a process that
    // reuses a chat's and a message's identifiers for another turn (tests) starts clean.
    void clear();
    qsizetype preparingCount() const { return m_inFlight.size(); }

    static Prepared prepare(const TurnChanges& changes);
    // 320 bytes per file plus 4 per byte of its path.
    static qint64 estimatedCost(const TurnChanges& changes);

private:
    void prune(double at);

    QHash<QString, CacheRules::Entry<Prepared>> m_entries; // fetchedAt unused: a turn never changes
    QSet<QString> m_inFlight;
    quint64 m_generation = 0;
};
