/*
 * Lists a folder's files with git or find, turns the NUL-separated output into a file tree with
 * its rows, and keeps the result per host and folder. A request is answered from the cache where
 * possible; otherwise it joins the folder's running listing or starts one on the global thread
 * pool. The worker touches neither entries nor flights: it posts its index to the main thread,
 * together with the id its flight was given. That id decides on arrival whether anyone still waits
 * for the result, so a listing forgotten meanwhile is neither cached nor delivered.
 */
#include "code/workspace/ProjectFiles.h"

#include "code/workspace/ProjectCommands.h"
#include "platform/MainQueue.h"
#include "platform/UtilityPool.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>
#include <QThread>
#include <QtConcurrent/QtConcurrentMap>
#include <QtConcurrent/QtConcurrentRun>

namespace {

constexpr double localTimeout = 12;
constexpr double remoteTimeout = 20;
constexpr double pruneInterval = 60;

// A NUL cannot occur in a path, so it keeps the two parts apart: host "a" with folder "bc" and
// host "ab" with folder "c" get different keys.
QString folderKey(const Host& host, const QString& directory)
{
    return host.id + QChar(0) + directory;
}

// Each path of a listing's output, "./" removed, in output order, read in place.
template <typename Take>
void forEachListedPath(QStringView output, const Take& take)
{
    // The last path counts even without a closing NUL: "./a", NUL, "b" gives "a", then "b". Empty
    // pieces are skipped, which listedFiles relies on, since its later parts begin on a NUL. The
    // views point into the output, which must outlive them.
    for (qsizetype start = 0; start < output.size();) {
        qsizetype end = output.indexOf(QChar(0), start);
        if (end < 0) end = output.size();
        QStringView piece = output.sliced(start, end - start);
        if (piece.startsWith(u"./")) piece = piece.sliced(2);
        if (!piece.isEmpty()) take(piece);
        start = end + 1;
    }
}

// An estimate that stands for the tree and rows too: two files with 10-byte paths cost 2 * (10 +
// 128) = 276. It walks every path, so request() calls it on the worker.
qint64 indexCost(const ProjectFileIndex& index)
{
    qint64 cost = 0;
    for (const ChangedFile& file : index.files) cost += utf8ByteCount(file.path) + 128;
    return cost;
}

} // namespace

ProjectFileIndex ProjectFileIndex::of(const QList<ChangedFile>& files)
{
    ProjectFileIndex index{files, {}, {}, {}, {}};
    // A long list's file lookup is made beside its tree.
    QFuture<QHash<QString, qsizetype>> fileByID;
    if (files.size() >= 4096) fileByID = QtConcurrent::run([files] { return firstFileByID(files); });
    index.roots = FileTreeNode::roots(files);
    index.expandedRows = flattenedFileTree(index.roots);
    index.expandedTree = VisibleTreeRows::prepared(index.expandedRows);
    // Below 4096 files no future was started, and the lookup is made here; otherwise this waits
    // for the one running beside the tree.
    index.fileByID = fileByID.isValid() ? fileByID.result() : firstFileByID(files);
    return index;
}

ProjectFileIndex ProjectFileIndex::firstRowsOf(const QString& output, qsizetype rows)
{
    QList<QStringView> paths;
    paths.reserve(output.count(QChar(0)) + 1);
    forEachListedPath(output, [&paths](QStringView path) { paths.append(path); });
    FileTreeStart start = fileTreeStart(paths, rows);
    ProjectFileIndex index{std::move(start.files), std::move(start.roots), {}, {}, {}};
    index.expandedRows = flattenedFileTree(index.roots);
    index.expandedTree = VisibleTreeRows::prepared(index.expandedRows);
    index.fileByID = firstFileByID(index.files);
    index.partial = true;
    return index;
}

// Goes backwards because insert replaces: for ids a, b, a the entry of a is first 2, then 0, so
// the lowest position stays.
QHash<QString, qsizetype> firstFileByID(const QList<ChangedFile>& files)
{
    QHash<QString, qsizetype> positions;
    positions.reserve(files.size());
    for (qsizetype i = files.size() - 1; i >= 0; --i) positions.insert(files[i].id(), i);
    return positions;
}

ShortRunResult listProjectFiles(const Host& host, const QString& directory)
{
    if (!host.sshAlias && directory != u"/") {
        // A repository here is listed by the git call alone, without a check first: on a busy
        // machine each process started holds the first rows back by several milliseconds.
        ShortRunResult listed = gitCommand(host, directory,
                                           {QStringLiteral("ls-files"), QStringLiteral("-z"), QStringLiteral("--cached"),
                                            QStringLiteral("--others"), QStringLiteral("--exclude-standard")},
                                           localTimeout, 0, OutputText::fileNames);
        // Any failure, such as a folder outside a repository, falls through to the script below,
        // which checks for a work tree and can use find instead.
        if (listed.status == 0) return listed;
    }
    if (directory == u"/") {
        // The pipeline's status is that of head, so folders find cannot read do not make the
        // listing fail.
        const QString script = QStringLiteral("cd / && printf '__ZUDEV_OUTPUT__\\n' && find . -maxdepth 2 -type f -print0 "
                                              "2>/dev/null | head -c 200000");
        ShortRunResult result = runProjectScript(host, script, localTimeout, remoteTimeout, OutputText::fileNames);
        // A failed run's output is a message rather than a list of names, so it is cleaned as
        // plain text.
        result.output = cleanRemoteCodeOutput(result.output, result.status == 0 ? OutputText::fileNames : OutputText::utf8);
        return result;
    }
    // The check's own output is thrown away, since it would otherwise stand among the names. Only
    // find's listing is cut; git's comes whole.
    return readProjectScript(host, directory,
                             QStringLiteral(" && export LC_ALL=C && if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then"
                                            " git ls-files -z --cached --others --exclude-standard; else"
                                            " find . \\( -name .git -o -name node_modules -o -name .build -o -name .venv"
                                            " -o -name dist -o -name Pods \\) -prune -o -type f -print0 | head -c 200000; fi"),
                             localTimeout, remoteTimeout, OutputText::fileNames);
}


QStringList parseProjectFilePaths(const QString& output)
{
    QStringList paths;
    forEachListedPath(output, [&paths](QStringView path) { paths.append(path.toString()); });
    return paths;
}

QList<ChangedFile> listedFiles(const QString& output)
{
    // A long listing is read in parts at once, each part running from a NUL to a NUL.
    const qsizetype partCount = output.size() >= 1'000'000 ? std::max(2, QThread::idealThreadCount()) : 1;
    QList<QStringView> parts;
    for (qsizetype start = 0, part = 1; start < output.size(); ++part) {
        // Each part ends at the first NUL at or after its share: with 1,000,000 characters and 4
        // parts, the first search starts at 250,000. A path long enough to pass the next share too
        // gives an empty part, which adds no files. The last part takes the rest.
        qsizetype end = part >= partCount ? -1 : output.indexOf(QChar(0), std::max(start, output.size() * part / partCount));
        if (end < 0) end = output.size();
        parts.append(QStringView(output).sliced(start, end - start));
        start = end;
    }
    const auto read = [](QStringView part) {
        QList<ChangedFile> files;
        files.reserve(part.count(QChar(0)) + 1);
        forEachListedPath(part, [&files](QStringView path) { files.append(ChangedFile{QString(), path.toString(), {}, {}, {}, {}}); });
        return files;
    };
    if (parts.size() < 2) return parts.isEmpty() ? QList<ChangedFile>() : read(parts.front());
    // blockingMapped returns its results in the order of the parts, so joining them below restores
    // the output's order.
    QList<QList<ChangedFile>> readParts = QtConcurrent::blockingMapped<QList<QList<ChangedFile>>>(parts, read);
    qsizetype total = 0;
    for (const QList<ChangedFile>& files : readParts) total += files.size();
    QList<ChangedFile> files;
    files.reserve(total);
    for (QList<ChangedFile>& part : readParts) std::move(part.begin(), part.end(), std::back_inserter(files));
    return files;
}

ProjectFileListCache& ProjectFileListCache::shared()
{
    // The first call creates the cache and fixes its parent, so the application object must exist
    // by then.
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
    // An entry last used at 100 s is gone at 400 s, even if the timer has not pruned it yet.
    if (at - entry->lastAccess >= retention) {
        m_entries.erase(entry);
        return std::nullopt;
    }
    // Only the use is stamped, not fetchedAt: a listing read constantly still goes stale after 60
    // s.
    entry->lastAccess = at;
    return *entry->value;
}

bool ProjectFileListCache::needsRefresh(const Host& host, const QString& directory, double at) const
{
    const auto entry = m_entries.constFind(folderKey(host, directory));
    return entry == m_entries.constEnd() || at - entry->fetchedAt >= freshness;
}

void ProjectFileListCache::invalidate(const Host& host, const QString& directory)
{
    const QString key = folderKey(host, directory);
    // The worker is not stopped; its result finds no flight to finish when it arrives.
    m_flights.advance(key);
    m_entries.remove(key);
    m_flights.remove(key);
}

void ProjectFileListCache::request(const Host& host, const QString& directory, bool deliverCached, Completion completion,
                                   bool firstRows)
{
    const QString key = folderKey(host, directory);
    if (const std::optional<ProjectFileIndex> cached = index(host, directory, CacheRules::now())) {
        // A stale index is delivered here and the new listing follows, so a completion can run
        // twice. With a fresh index and no deliverCached it does not run at all.
        if (deliverCached && completion) completion(0, *cached, QString());
        if (!needsRefresh(host, directory, CacheRules::now())) return;
    }
    // A flight started by another caller may send first rows to everyone waiting, so a completion
    // that did not ask for them is wrapped to let partial indexes pass unseen.
    if (completion && !firstRows)
        completion = [whole = std::move(completion)](int status, const ProjectFileIndex& index, const QString& output) {
            if (!index.partial) whole(status, index, output);
        };
    // Joining does not change the running flight: whether first rows are sent was settled by the
    // request that started it.
    if (m_flights.join(key, completion)) return;
    const QUuid id = m_flights.start(key, key, std::move(completion));

    QPointer<ProjectFileListCache> guard(this);
    QThreadPool::globalInstance()->start([guard, lister = m_lister, host, directory, key, id, firstRows] {
        const ShortRunResult listing = lister(host, directory);
        // Posted before the whole index is built, which is the slow part. Failed listings and
        // those under 5,000 NULs skip this step.
        if (listing.status == 0 && firstRows && listing.output.count(QChar(0)) >= firstRowsFrom) {
            ProjectFileIndex first = ProjectFileIndex::firstRowsOf(listing.output, firstRowCount);
            first.warnings = listing.warnings;
            postToMain([guard, key, id, first = std::move(first)] {
                if (guard) guard->arriveFirstRows(key, id, first);
            });
        }
        // A failed listing still yields an index, an empty one, and its text reaches the
        // completions as output.
        const QList<ChangedFile> files = listing.status == 0 ? listedFiles(listing.output) : QList<ChangedFile>();
        ProjectFileIndex index = ProjectFileIndex::of(files);
        index.warnings = listing.warnings;
        const qint64 cost = indexCost(index);
        postToMain([guard, key, id, status = listing.status, index = std::move(index), cost, output = listing.output] {
            if (guard) guard->arrive(key, id, status, index, cost, output);
        });
    });
}

// The flight stays open and nothing is cached, so a partial index can never be served later as the
// whole one.
void ProjectFileListCache::arriveFirstRows(const QString& key, const QUuid& id, const ProjectFileIndex& index)
{
    if (const std::optional<QList<Completion>> completions = m_flights.waiting(key, key, id))
        for (const Completion& completion : *completions) completion(0, index, QString());
}

void ProjectFileListCache::arrive(const QString& key, const QUuid& id, int status, const ProjectFileIndex& index,
                                  qint64 cost, const QString& output)
{
    const std::optional<QList<Completion>> completions = m_flights.finish(key, key, id);
    if (!completions) return;
    // A failure leaves the older entry in place. An index over the cap is delivered but not kept:
    // 100,000 files with 60-byte paths cost 18,800,000, above 16,777,216.
    if (status == 0 && cost <= maxCost) {
        const double at = CacheRules::now();
        const auto held = std::shared_ptr<const ProjectFileIndex>(new ProjectFileIndex(index), [](const ProjectFileIndex* gone) {
            utilityPool().start([gone] { delete gone; });
        });
        m_entries.insert(key, {held, at, at, cost});
        prune();
    }
    // Called after the insertion, so a completion that looks the folder up meets the new listing
    // rather than the old one.
    for (const Completion& completion : *completions) completion(status, index, output);
}

void ProjectFileListCache::prune()
{
    // Idle listings go first, so they no longer weigh on the total when trim applies the cap.
    CacheRules::dropIdle(m_entries, CacheRules::now(), retention);
    CacheRules::trim(m_entries, maxCost);
}
