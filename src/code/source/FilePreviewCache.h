#pragma once

#include "code/source/FilePreview.h"
#include "code/workspace/CacheRules.h"

#include <QHash>
#include <QObject>
#include <functional>
#include <optional>

// The process-wide store of rendered previews. A cached preview is handed over at once; a
// working-tree preview older than a minute is reloaded behind it, a revision's never. One load
// runs per key however many ask; an invalidation makes the loads already under way land
// nowhere. Memory is bounded by idle time and an estimated cost. Main thread only; the loads
// run on the global thread pool.
class FilePreviewCache : public QObject {
public:
    using Loader = std::function<FilePreview()>;
    // A loader that may hand a long diff's first stages over before it returns the whole.
    using StagedLoader = std::function<FilePreview(const PreviewStages&)>;
    using Completion = std::function<void(const FilePreview&)>;

    static constexpr double freshness = 60;
    static constexpr double retention = 300;
    static constexpr qint64 maxCost = 64 * 1024 * 1024;

    static FilePreviewCache& shared();
    explicit FilePreviewCache(QObject* parent = nullptr);

    // `revision` absent: the working tree. A turn's revision is its two tree ids joined by a NUL.
    // Without a loader, makeFilePreview. The completion may run twice: with the cached preview,
    // before this returns, and with a reloaded one.
    void request(const Host& host, const QString& directory, const ChangedFile& file,
                 const std::optional<QString>& revision, bool deliverCached, Loader loader = {},
                 Completion completion = {});
    // As request with the cached preview delivered, but a load started here also hands its
    // stages to the completion (partial previews, each continuing the one before), so a long
    // diff shows its first rows early. Without a loader, makeFilePreview. The reload behind a
    // cached preview, and every other completion of the load, get the whole only.
    void requestInStages(const Host& host, const QString& directory, const ChangedFile& file,
                         const std::optional<QString>& revision, StagedLoader loader, Completion completion);
    // Starts the loads of the first three files of a turn, ready before they are asked for.
    void prefetchTurn(const Host& host, const QString& directory, const QList<ChangedFile>& files,
                      const QString& before, const QString& after);
    // A working-tree preview younger than a minute is served without a read: this reads one byte
    // of the plain file in the background instead. When it no longer reads (deleted, replaced
    // by a folder), the file's preview is forgotten and the completion gets the failure.
    void checkReadable(const Host& host, const QString& directory, const ChangedFile& file, Completion completion);
    // Forgets every preview of the folder and every load running for it.
    void invalidate(const Host& host, const QString& directory);
    // Forgets the folder's working-tree previews and their loads only.
    void invalidateCurrent(const Host& host, const QString& directory);

    // What is cached now, without touching it (views and tests).
    std::optional<FilePreview> cached(const Host& host, const QString& directory, const ChangedFile& file,
                                      const std::optional<QString>& revision) const;
    qsizetype runningLoads() const { return m_flights.size(); }
    // Whether a load of the file runs now: a request for it joins that load.
    bool loading(const Host& host, const QString& directory, const ChangedFile& file,
                 const std::optional<QString>& revision) const;

private:
    void start(const Host& host, const QString& directory, const ChangedFile& file,
               const std::optional<QString>& revision, bool deliverCached, StagedLoader loader, Completion completion,
               bool staged);
    void deliverStage(const QString& key, const QString& folder, const QUuid& id, const FilePreview& preview);
    void finish(const QString& key, const QString& folder, const QUuid& id, const FilePreview& preview);
    void prune();

    QHash<QString, CacheRules::Entry<FilePreview>> m_entries;
    // Generations by folder prefix: invalidating a folder drops every load under way for it.
    CacheRules::Flights<Completion> m_flights;
};

// The revision text of a turn's diff: the before tree, a NUL, the after tree.
QString turnRevision(const QString& before, const QString& after);

// A file's diff between a turn's two trees, the preview that the turn warming and the
// continuous review share. Tree ids that are not object ids never reach git.
FilePreview turnFilePreview(const Host& host, const QString& directory, const ChangedFile& file,
                            const QString& before, const QString& after, const PreviewStages& stages = {});

// The previews turnFilePreview gives `files`, in their order, from one git run: each file's part
// of the whole diff; a file whose part is not found whole (a quoted path, a cut output, a failed
// run) is read alone.
QList<FilePreview> turnFilePreviews(const Host& host, const QString& directory, const QList<ChangedFile>& files,
                                    const QString& before, const QString& after);
