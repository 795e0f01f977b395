#pragma once

#include "code/workspace/ProjectFiles.h"
#include "model/ChatModels.h"
#include "platform/Clock.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <functional>
#include <optional>

class FilePreviewCache;

// What is uncommitted in a project folder: the changed files in git's status order with their
// line counts, their tree, the totals, or why nothing could be listed.
struct ChangeSnapshot {
    QList<ChangedFile> files;
    ProjectFileIndex index;
    std::optional<CodeChangeSummary> summary;
    std::optional<QString> error;
    double fetchedAt = 0; // monotonic seconds (Clock::monotonic) when it was assembled
};

// Reads the folder's status and change statistics. Blocking; failures go into `error`.
ChangeSnapshot loadChangeSnapshot(const Host& host, const QString& directory);

// Equal summary, error and files (every field of each file, in order); the index and the time
// are not compared.
bool sameChangeSnapshotContent(const ChangeSnapshot& a, const ChangeSnapshot& b);

// The one store of change snapshots that views observe, keyed by project ("hostID NUL folder").
// A project is read at most once a minute unless forced, one refresh at a time; observers hear of
// a project only when its content changed; snapshots a view shows are kept, the others forgotten
// after five idle minutes; after each refresh the first three changed files' previews are warmed.
// Main thread.
class ChangeSnapshotStore : public QObject {
    Q_OBJECT
public:
    using Loader = std::function<ChangeSnapshot(const Host& host, const QString& directory)>;

    static constexpr double freshness = 60;
    static constexpr double retention = 300;

    static ChangeSnapshotStore& shared();
    // `loader` replaces loadChangeSnapshot and `previews` the shared preview cache (tests).
    explicit ChangeSnapshotStore(QObject* parent = nullptr, Loader loader = {}, FilePreviewCache* previews = nullptr);

    static QString projectKey(const ChatThread& thread);

    // Starts a refresh of the chat's project when forced or stale; returns at once.
    void request(const ChatThread& thread, const Host& host, bool force);
    bool needsRefresh(const ChatThread& thread, double at) const;
    // Records a refreshed snapshot; observers hear of it only when its content differs.
    void store(const ChangeSnapshot& snapshot, const ChatThread& thread, double at);
    void beginViewing(const QString& key, double at);
    void endViewing(const QString& key, double at);
    // Forgets the snapshots no view shows that were not used for more than 300 s.
    void prune(double at);

    std::optional<ChangeSnapshot> snapshot(const QString& key) const;
    bool isRefreshing(const QString& key) const { return m_inFlight.contains(key); }

signals:
    // The snapshot of `key` was stored with new content, or forgotten.
    void snapshotChanged(const QString& key);

private:
    void finish(const ChatThread& thread, const Host& host, const ChangeSnapshot& snapshot);

    Loader m_loader;
    FilePreviewCache* m_previews;
    QHash<QString, ChangeSnapshot> m_snapshots;
    QSet<QString> m_inFlight;
    QSet<QString> m_refreshAfterFlight;
    QHash<QString, double> m_lastAccess;
    QHash<QString, double> m_lastChecked;
    QHash<QString, qint64> m_visibleKeys;
};
