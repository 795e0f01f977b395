/*
 * Serves rendered previews from memory and loads absent or stale ones on the thread pool. Both
 * request forms and the turn warming end in start, which answers from m_entries where it can, then
 * joins a running load of the same key or starts one. Results come back through the main-thread
 * queue: stages to deliverStage, the whole to finish, which stores it and calls those waiting.
 * Entries and loads share one key that begins with host and folder, so an invalidation drops both
 * by prefix. The functions that run git for a turn's diff block, so they belong on a worker
 * thread.
 */
#include "code/source/FilePreviewCache.h"

#include "code/diff/DiffParts.h"
#include "code/workspace/ProjectCommands.h"
#include "platform/MainQueue.h"
#include "runtime/Utilities.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

namespace {

using CacheRules::now;

constexpr double pruneInterval = 60;
constexpr double turnDiffTimeout = 20;
// Thread-pool priorities: a load someone waits for goes before a warming one.
constexpr int userInitiatedPriority = 1;
constexpr int utilityPriority = 0;

// The closing NUL ends the directory, so the prefix of /p does not also match the keys of /p2.
QString folderPrefix(const Host& host, const QString& directory)
{
    return host.id + QChar(0) + directory + QChar(0);
}

// Fields are joined by NULs: host h, folder /p, status M and path a.txt give h, /p, nothing, M,
// a.txt for the working tree. The empty revision field is what invalidateCurrent matches on. The
// status is part of the key, so a file whose status changes is loaded anew.
QString previewKey(const Host& host, const QString& directory, const ChangedFile& file, const std::optional<QString>& revision)
{
    return folderPrefix(host, directory) + revision.value_or(QString()) + QChar(0) + file.status + QChar(0) + file.path;
}

} // namespace

FilePreviewCache& FilePreviewCache::shared()
{
    // Built on the first call and owned by the application object, so that object must exist by
    // then, and the reference must not be used once it is gone.
    static FilePreviewCache* instance = new FilePreviewCache(QCoreApplication::instance());
    return *instance;
}

FilePreviewCache::FilePreviewCache(QObject* parent) : QObject(parent)
{
    CacheRules::repeatEvery(pruneInterval, this, [this] { prune(); });
}

void FilePreviewCache::request(const Host& host, const QString& directory, const ChangedFile& file,
                               const std::optional<QString>& revision, bool deliverCached, Loader loader,
                               Completion completion)
{
    // An absent loader stays an empty function, which start replaces by makeFilePreview; wrapping
    // it would hide that it is empty.
    StagedLoader staged;
    if (loader) staged = [loader = std::move(loader)](const PreviewStages&) { return loader(); };
    start(host, directory, file, revision, deliverCached, std::move(staged), std::move(completion), false);
}

void FilePreviewCache::requestInStages(const Host& host, const QString& directory, const ChangedFile& file,
                                       const std::optional<QString>& revision, StagedLoader loader,
                                       Completion completion)
{
    start(host, directory, file, revision, true, std::move(loader), std::move(completion), true);
}

void FilePreviewCache::start(const Host& host, const QString& directory, const ChangedFile& file,
                             const std::optional<QString>& revision, bool deliverCached, StagedLoader loader,
                             Completion completion, bool staged)
{
    const QString key = previewKey(host, directory, file, revision);
    std::optional<FilePreview> cachedPreview;
    if (auto entry = m_entries.find(key); entry != m_entries.end()) {
        // Idle time is checked here too: prune runs every 60 seconds or after a load, so an entry
        // idle for 310 seconds may still be in the table.
        const double at = now();
        if (at - entry->lastAccess < retention) {
            entry->lastAccess = at;
            // A copy, because the completion called below may invalidate the folder and destroy
            // the entry.
            cachedPreview = entry->value;
        } else {
            m_entries.erase(entry);
        }
    }
    if (cachedPreview) {
        // With deliverCached off, a fresh or revision entry ends the request without any call to
        // the completion.
        if (deliverCached && completion) completion(*cachedPreview);
        // The completion may have changed the cache.
        if (const auto entry = m_entries.constFind(key); entry != m_entries.constEnd()) {
            // A revision names two fixed trees, so its diff cannot go stale.
            if (revision) return;
            // An entry fetched at 100 satisfies a request at 130; at 170 it is 70 seconds old and
            // the load below runs behind it.
            if (now() - entry->fetchedAt < freshness) return;
        }
        // The reload replaces a whole preview already shown: its stages would shrink it.
        staged = false;
    }
    // Every load hands its stages over, so a request for stages that joins a load started by
    // warming gets them; only the completions that asked see them.
    if (completion && !staged)
        completion = [whole = std::move(completion)](const FilePreview& preview) {
            if (!preview.partial) whole(preview);
        };

    // A joined request drops its own loader and keeps the priority the load started with, so
    // loaders used under one key must produce the same preview.
    if (m_flights.join(key, completion)) return;

    const QString folder = folderPrefix(host, directory);
    // Read before the completion is moved away on the next line.
    const bool waitedFor = bool(completion);
    const QUuid id = m_flights.start(key, folder, std::move(completion));

    if (!loader)
        loader = [host, directory, file](const PreviewStages& stages) { return makeFilePreview(host, directory, file, stages); };
    // The load may outlive the cache, so the pointer is tested only in the posted functions, on
    // the main thread where the cache lives.
    QPointer<FilePreviewCache> guard(this);
    QThreadPool::globalInstance()->start(
        [guard, key, folder, id, loader = std::move(loader)] {
            const PreviewStages stages = [guard, key, folder, id](const FilePreview& partial) {
                postToMain([guard, key, folder, id, partial] {
                    if (guard) guard->deliverStage(key, folder, id, partial);
                });
            };
            FilePreview preview = loader(stages);
            postToMain([guard, key, folder, id, preview = std::move(preview)] {
                if (guard) guard->finish(key, folder, id, preview);
            });
        },
        waitedFor ? userInitiatedPriority : utilityPriority);
}

// The load stays registered after a stage, so later stages and the whole still find its
// completions. A load dropped by an invalidation has none and its stage is discarded.
void FilePreviewCache::deliverStage(const QString& key, const QString& folder, const QUuid& id, const FilePreview& preview)
{
    if (const std::optional<QList<Completion>> completions = m_flights.waiting(key, folder, id))
        for (const Completion& completion : *completions) completion(preview);
}

void FilePreviewCache::finish(const QString& key, const QString& folder, const QUuid& id, const FilePreview& preview)
{
    // No list means that the load was invalidated while it ran: its result is neither stored nor
    // delivered.
    const std::optional<QList<Completion>> completions = m_flights.finish(key, folder, id);
    if (!completions) return;
    const double at = now();
    // An estimate for the text and all that is derived from it: 200,000 bytes of text count as
    // 1,000,000, so about 67 such previews fit in maxCost.
    const qint64 cost = 5 * utf8ByteCount(preview.display);
    if (!preview.failed && cost <= maxCost) m_entries.insert(key, {preview, at, at, cost});
    // What a failed read replaces is stale too (a file deleted since): the next request loads.
    else if (preview.failed) m_entries.remove(key);
    prune();
    // Completions run last, on a local list, so they may start new requests or invalidate the
    // folder without disturbing this loop.
    for (const Completion& completion : *completions) completion(preview);
}

void FilePreviewCache::prefetchTurn(const Host& host, const QString& directory, const QList<ChangedFile>& files,
                                    const QString& before, const QString& after)
{
    const QString revision = turnRevision(before, after);
    // Without a completion these loads get the lower priority. They are stored under the turn's
    // revision, where a later request with the same two trees, status and path finds or joins
    // them.
    for (const ChangedFile& file : files.first(std::min<qsizetype>(files.size(), 3)))
        start(host, directory, file, revision, true,
              [host, directory, file, before, after](const PreviewStages& stages) {
                  return turnFilePreview(host, directory, file, before, after, stages);
              },
              {}, false);
}

void FilePreviewCache::checkReadable(const Host& host, const QString& directory, const ChangedFile& file,
                                     Completion completion)
{
    const QString key = previewKey(host, directory, file, std::nullopt);
    const auto entry = m_entries.constFind(key);
    if (entry == m_entries.constEnd()) return;
    // The load time identifies the entry this check is about; a mere access changes lastAccess,
    // not this.
    const double fetchedAt = entry->fetchedAt;
    QPointer<FilePreviewCache> guard(this);
    QThreadPool::globalInstance()->start(
        [guard, host, directory, file, key, fetchedAt, completion = std::move(completion)] {
            std::optional<FilePreview> failure = unreadableFilePreview(host, directory, file);
            if (!failure) return;
            postToMain([guard, key, fetchedAt, completion, failure = std::move(*failure)] {
                if (!guard) return;
                if (const auto stale = guard->m_entries.constFind(key); stale != guard->m_entries.constEnd()) {
                    // A preview loaded since the check began is the newer word.
                    if (stale->fetchedAt != fetchedAt) return;
                    guard->m_entries.erase(stale);
                }
                // Reached also when the entry has gone in the meantime: the failure is still
                // reported. A file that reads well causes no call at all.
                if (completion) completion(failure);
            });
        },
        userInitiatedPriority);
}

void FilePreviewCache::invalidate(const Host& host, const QString& directory)
{
    const QString folder = folderPrefix(host, directory);
    // Moving the folder's generation on disowns the running loads; removing them as well lets the
    // next request start a new load instead of joining an old one.
    m_flights.advance(folder);
    CacheRules::removePrefixed(m_entries, folder);
    m_flights.removePrefixed(folder);
}

void FilePreviewCache::invalidateCurrent(const Host& host, const QString& directory)
{
    // A key with a revision has text where this prefix has its second NUL, so turn diffs survive.
    // The generation is not advanced, as it covers the whole folder and would drop their loads
    // too.
    const QString workingTree = folderPrefix(host, directory) + QChar(0);
    CacheRules::removePrefixed(m_entries, workingTree);
    m_flights.removePrefixed(workingTree);
}

std::optional<FilePreview> FilePreviewCache::cached(const Host& host, const QString& directory, const ChangedFile& file,
                                                    const std::optional<QString>& revision) const
{
    // Age is not checked, and lastAccess stays as it was, so looking does not prolong an entry's
    // life.
    const auto entry = m_entries.constFind(previewKey(host, directory, file, revision));
    if (entry == m_entries.constEnd()) return std::nullopt;
    return entry->value;
}

bool FilePreviewCache::loading(const Host& host, const QString& directory, const ChangedFile& file,
                               const std::optional<QString>& revision) const
{
    return m_flights.contains(previewKey(host, directory, file, revision));
}

void FilePreviewCache::prune()
{
    // Idle entries go first, so that trimming for cost acts only on those still in use.
    CacheRules::dropIdle(m_entries, now(), retention);
    CacheRules::trim(m_entries, maxCost);
}

QString turnRevision(const QString& before, const QString& after)
{
    return before + QChar(0) + after;
}

FilePreview turnFilePreview(const Host& host, const QString& directory, const ChangedFile& file, const QString& before,
                            const QString& after, const PreviewStages& stages)
{
    // The ids are placed before the "--" of the command, where git would read a leading dash as an
    // option.
    if (!isGitObjectID(before) || !isGitObjectID(after))
        return filePreview(-1, QStringLiteral("arbres Git du tour invalides"), false, file.path);
    const ShortRunResult diff = previewDiffCommand(
        host, directory,
        {QStringLiteral("diff"), QStringLiteral("--no-ext-diff"), QStringLiteral("--no-color"), QStringLiteral("--relative"),
         before, after, QStringLiteral("--"), file.path},
        turnDiffTimeout);
    return filePreview(diff.status, diff.output, diff.status == 0, file.path, QString(), stages);
}

QList<FilePreview> turnFilePreviews(const Host& host, const QString& directory, const QList<ChangedFile>& files,
                                    const QString& before, const QString& after)
{
    // Stays empty for a single file, invalid ids or a failed run; every file then takes the
    // turnFilePreview path below.
    QHash<QString, QString> parts;
    if (files.size() > 1 && isGitObjectID(before) && isGitObjectID(after)) {
        QStringList paths;
        for (const ChangedFile& file : files) paths.append(file.path);
        // Without renames, each file's part is what its own run prints.
        const ShortRunResult diff = gitCommand(host, directory,
                                               QStringList{QStringLiteral("diff"), QStringLiteral("--no-ext-diff"),
                                                           QStringLiteral("--no-color"), QStringLiteral("--relative"),
                                                           QStringLiteral("--no-renames"), before, after,
                                                           QStringLiteral("--")} + paths,
                                               turnDiffTimeout, diffPreviewByteLimit);
        // A cut output is accepted whatever its status, since the parts before the cut are still
        // usable.
        if (diff.status == 0 || diff.outputCut)
            for (auto [path, part] : diffParts(diff.output, paths, diff.outputCut).asKeyValueRange())
                parts.insert(path, trimmedLineBreaks(part.toString()));
    }
    QList<FilePreview> previews;
    previews.reserve(files.size());
    for (const ChangedFile& file : files) {
        // Each file without a part costs a git run of its own, with its own timeout: a failed
        // common run for five files makes six runs in all.
        const auto part = parts.constFind(file.path);
        previews.append(part != parts.constEnd() ? filePreview(0, *part, true, file.path)
                                                 : turnFilePreview(host, directory, file, before, after));
    }
    return previews;
}
