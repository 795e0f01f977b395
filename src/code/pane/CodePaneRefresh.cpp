/*
 * Picks the source of the pane's file list from its mode and puts the result on screen: tree,
 * rows, files, summary, status and selection. refresh() is the entry. Data already in a cache is
 * shown at once, while loaders and services answer later through callbacks that first check that
 * the pane still exists. The roads read the previous selection before they clear or fill anything,
 * because clearing the preview also clears the selected path. Selecting comes last: it needs the
 * new tree and rows in place, and it replaces the request id.
 */
#include "code/pane/CodePane.h"

#include "code/source/FilePreviewCache.h"
#include "code/workspace/CacheRules.h"
#include "code/workspace/CodeSearch.h"
#include "code/workspace/TurnReviewIndexCache.h"
#include "platform/MainQueue.h"

#include <QPointer>
#include <QThreadPool>

// Filling the file list of the current mode: the turn, snapshot, branch, listing and search
// roads. Each road stores a fresh request id; a completion is applied only while it still holds.

namespace {
const QString authorizationText = QStringLiteral("Autorise l’accès au dossier du projet");

// The index's positions of `files`, when it was made of that very list (a copy of it).
std::optional<QHash<QString, qsizetype>> filePositions(const QList<ChangedFile>& files, const ProjectFileIndex& index)
{
    // QList copies share one buffer until one of them is changed, so equal data pointers prove the
    // same list without comparing files. Files with the same id share a key: 2 keys for 3 files
    // pass, 4 keys for 3 files do not. An empty hash beside a filled list means the positions were
    // not made.
    if (index.files.constData() != files.constData() || index.fileByID.size() > files.size() ||
        (index.fileByID.isEmpty() && !files.isEmpty()))
        return std::nullopt;
    return index.fileByID;
}

} // namespace

// A path fixed by the active tab wins over the last selected one, so a refresh comes back to the
// tab's own file.
std::optional<QString> CodePaneState::previousSelection() const
{
    if (const std::optional<QString> fixed = activeTabPath()) return fixed;
    return m_selectedPath;
}

// Leaves the selection and the preview alone; callers that want those gone as well call
// clearPreview().
void CodePaneState::clearLists()
{
    m_fileTreeNodes.clear();
    m_visibleTreeRows.clear();
    setFiles({});
}

// The signal goes out after the fields are reset, so that a listener does not read old text beside
// an empty selection. The request id is kept, so a load already under way can still deliver.
void CodePaneState::clearPreview()
{
    setSelectedPath(std::nullopt);
    m_contents.clear();
    m_styledContents = {};
    m_diffLines.reset();
    m_splitRows.reset();
    Q_EMIT previewChanged();
}

// Tries the previous file, then the first displayed one: with "b" selected before, a list of a and
// b selects b again, and a list of a and c falls back to the first displayed. Call it after the
// tree, rows and files are set, since firstDisplayedFile() and select() read the pane's state and
// not `files`. Change sets pass `clearWhenEmpty` as true; listings pass false and leave the
// preview as it is when nothing can be selected.
void CodePaneState::applySelectionRule(const QList<ChangedFile>& files, const std::optional<QString>& previous,
                                       bool clearWhenEmpty)
{
    if (previous) {
        for (const ChangedFile& file : files) {
            if (file.id() == *previous) {
                select(file);
                return;
            }
        }
        // A tab opened on one project file shows that file even once the listing has lost it
        // (deleted, replaced by a folder): its read says so, where another file would pass for it.
        if (m_mode == CodePaneMode::projectFiles && previous == activeTabPath()) {
            select(ChangedFile{QString(), *previous});
            return;
        }
    }
    if (const std::optional<ChangedFile> first = firstDisplayedFile()) {
        select(*first);
        return;
    }
    if (clearWhenEmpty) clearPreview();
}

void CodePaneState::showChangeSetRows(const ProjectFileIndex& index)
{
    // Records which order the rows were built in. Sorting by changes needs the tree sorted and
    // flattened again, while the plain order reuses the rows the index already holds. Both receive
    // the collapsed folders, so a refresh does not reopen them.
    m_treeRowsSorted = m_sortFilesByChanges;
    if (m_treeRowsSorted)
        m_visibleTreeRows.reset(flattenedFileTree(sortedFileTreeByChanges(index.roots)), m_collapsedDirectories);
    else
        m_visibleTreeRows.reset(index.expandedTree, m_collapsedDirectories);
}

void CodePaneState::showListingRows(const ProjectFileIndex& index)
{
    // A project listing is shown in the index's own order even when sorting by changes is switched
    // on.
    m_treeRowsSorted = false;
    m_visibleTreeRows.reset(index.expandedTree, m_collapsedDirectories);
}

bool CodePaneState::needsAuthorization() const
{
    // Without a thread or without the hook the answer is false, and the roads go on to load.
    return m_thread && m_hooks.needsLocalProjectAuthorization &&
           m_hooks.needsLocalProjectAuthorization(*m_thread, m_host);
}

void CodePaneState::prefetchFirst(const QList<ChangedFile>& files, const std::optional<QString>& revision,
                                  const std::optional<std::pair<QString, QString>>& trees)
{
    if (!m_host || !m_thread) return;
    // With a pair of trees the whole list is handed over in one call. Otherwise at most the first
    // three files are requested: 5 files give 3 requests, 1 file gives 1, and an empty list none.
    if (trees) {
        m_services.previews->prefetchTurn(*m_host, m_thread->workDirectory, files, trees->first, trees->second);
        return;
    }
    for (qsizetype i = 0; i < std::min<qsizetype>(3, files.size()); ++i)
        m_services.previews->request(*m_host, m_thread->workDirectory, files[i], revision, true);
}

void CodePaneState::refresh(bool force)
{
    // Another mode is about to replace the rows. If the flag stayed set, coming back to an
    // unchanged comparison would end early in applyBranchComparison() and leave the other mode's
    // files on screen.
    if (m_mode != CodePaneMode::branch) m_branchComparisonRendered = false;
    if (!showsToolbar()) {
        // Nothing is listed in this case, but the new id still makes completions begun under the
        // mode just left find themselves outdated.
        m_requestID = QUuid::createUuid();
        return;
    }
    if (!m_thread) return;
    if (!m_host) {
        setStatus(QStringLiteral("Machine introuvable"));
        return;
    }
    const Host host = *m_host;
    const QString directory = m_thread->workDirectory;
    // Only a listing or a search has a notice.
    if (m_mode != CodePaneMode::projectFiles && m_mode != CodePaneMode::contentSearch) setNotice({});
    switch (m_mode) {
    case CodePaneMode::branch:
        branchRoad(force);
        return;
    case CodePaneMode::changes:
        // A turn under review takes the place of the snapshot in `changes` only; `worktree` goes
        // to the snapshot directly.
        if (const std::optional<TurnChanges> turn = turnReview()) {
            turnRoad(*turn);
            return;
        }
        snapshotRoad(force);
        return;
    case CodePaneMode::worktree:
        snapshotRoad(force);
        return;
    case CodePaneMode::projectFiles:
        if (force) {
            // Both caches drop this directory before the load starts; otherwise the new listing
            // could be followed by previews read before the refresh.
            m_services.fileLists->invalidate(host, directory);
            m_services.previews->invalidate(host, directory);
            listingLoadRoad();
            return;
        }
        // A cached index fills the pane without clearing it first, so the rows do not vanish for a
        // moment. On a miss the load road empties the pane.
        if (const auto index = m_services.fileLists->index(host, directory, CacheRules::now())) {
            cachedListingRoad(*index);
            return;
        }
        listingLoadRoad();
        return;
    case CodePaneMode::contentSearch:
        if (force) m_services.previews->invalidate(host, directory);
        refreshCodeSearch(force);
        return;
    case CodePaneMode::appearance:
        if (force) m_services.previews->invalidate(host, directory);
        listingLoadRoad();
        return;
    // The terminal, browser, side chat and agent tree modes have no file list to fill.
    default:
        return;
    }
}

// Turn and snapshot

void CodePaneState::turnRoad(const TurnChanges& changes)
{
    // The index is returned directly, so this road has no completion of its own; the new id is
    // there to drop those of earlier roads.
    m_requestID = QUuid::createUuid();
    renewReviewRefreshID();
    const std::optional<QString> previous = previousSelection();
    const TurnReviewIndexCache::Prepared prepared = m_services.turnIndexes->index(changes);
    setTreeNodes(prepared.index.roots);
    showChangeSetRows(prepared.index);
    setFiles(prepared.index.files, filePositions(prepared.index.files, prepared.index));
    setChangeSummary(prepared.summary);
    setStatus(QStringLiteral("Aucune modification dans ce tour"));
    applySelectionRule(prepared.index.files, previous, true);
    // Precondition: the turn carries both trees, as they are dereferenced here without a check.
    prefetchFirst(prepared.index.files, std::nullopt, std::pair{*changes.beforeTree, *changes.afterTree});
}

void CodePaneState::snapshotRoad(bool force)
{
    m_requestID = QUuid::createUuid();
    if (force) m_services.previews->invalidate(*m_host, m_thread->workDirectory);
    if (const auto snapshot = m_services.changeStore->snapshot(snapshotKey(*m_thread))) {
        // Marked as seen before the request below, so that snapshotPublished() ignores a notice
        // about this same snapshot and does not rebuild the list for nothing.
        m_seenSnapshotTime = snapshot->fetchedAt;
        applyChangeSnapshot(*snapshot);
    } else {
        clearLists();
        clearPreview();
        setChangeSummary(std::nullopt);
        setStatus(QStringLiteral("Charge les modifications…"));
    }
    // Asked for even when a snapshot is already shown. There is no callback: a newer snapshot
    // comes in through snapshotPublished().
    m_services.changeStore->request(*m_thread, *m_host, force);
}

void CodePaneState::applyChangeSnapshot(const ChangeSnapshot& snapshot)
{
    // A different fetch time means the working files may have changed, so their current previews
    // are dropped. The first snapshot, or the same one applied again, keeps them: 100 then 100
    // drops nothing, 100 then 130 does. This has to precede the selection rule, which requests a
    // preview.
    if (m_lastReviewSnapshot && *m_lastReviewSnapshot != snapshot.fetchedAt && m_host && m_thread)
        m_services.previews->invalidateCurrent(*m_host, m_thread->workDirectory);
    m_lastReviewSnapshot = snapshot.fetchedAt;
    renewReviewRefreshID();
    const std::optional<QString> previous = previousSelection();
    setTreeNodes(snapshot.index.roots);
    showChangeSetRows(snapshot.index);
    setFiles(snapshot.files, filePositions(snapshot.files, snapshot.index));
    setChangeSummary(snapshot.summary);
    // An error carried by the snapshot takes the place of the empty-list text, though its files
    // are still shown.
    setStatus(snapshot.error ? *snapshot.error : QStringLiteral("Aucune modification"));
    applySelectionRule(snapshot.files, previous, true);
    prefetchFirst(snapshot.files, std::nullopt, std::nullopt);
}

void CodePaneState::snapshotPublished(const QString& key)
{
    if (!m_thread || key != snapshotKey(*m_thread)) return;
    const std::optional<ChangeSnapshot> snapshot = m_services.changeStore->snapshot(key);
    // A removed snapshot gives nullopt here, which also counts as a change from an earlier time.
    const std::optional<double> time = snapshot ? std::optional<double>(snapshot->fetchedAt) : std::nullopt;
    if (time == m_seenSnapshotTime) return;
    // Noted even when the pane then shows nothing of it. That loses no update: entering a snapshot
    // mode runs snapshotRoad(), which reads the store itself.
    m_seenSnapshotTime = time;
    if (!snapshot || (m_mode != CodePaneMode::changes && m_mode != CodePaneMode::worktree) || turnReview()) return;
    applyChangeSnapshot(*snapshot);
}

// Branch

void CodePaneState::branchRoad(bool force)
{
    const QUuid request = QUuid::createUuid();
    m_requestID = request;
    const std::optional<QString> previous = previousSelection();
    const std::optional<QString> base = m_selectedBranchBase;
    // A comparison with another base does not count as on screen: with "main" rendered and
    // "develop" chosen, the flag falls and the old rows are cleared below while the new ones load.
    if (base && (!m_branchComparison || m_branchComparison->base != *base)) m_branchComparisonRendered = false;
    if (needsAuthorization()) {
        setStatus(authorizationText);
        return;
    }
    const Host host = *m_host;
    const QString directory = m_thread->workDirectory;
    bool clear = true;
    if (force) {
        m_services.branches->invalidate(host, directory);
    } else if (const auto cached = m_services.branches->lookup(host, directory, base, CacheRules::now())) {
        applyBranchComparison(cached->comparison, previous);
        if (cached->fresh) return;
        clear = false;
    }
    // A forced refresh of the base already rendered keeps its rows during the load, so the pane
    // does not flash empty.
    if (clear && !m_branchComparisonRendered) {
        setBranchComparison(std::nullopt);
        clearLists();
        clearPreview();
        setChangeSummary(std::nullopt);
        setStatus(QStringLiteral("Compare les branches…"));
    }
    const auto loader = m_services.branchLoader;
    QPointer<CodePaneState> self(this);
    // The loader runs on a pool thread, so it gets copies and must not touch the pane. The pointer
    // is tested only in the posted call, because the pane may be destroyed in the meantime.
    QThreadPool::globalInstance()->start([self, loader, host, directory, base, request, previous] {
        const BranchComparisonResult result = loader(host, directory, base);
        postToMain([self, base, result, request, previous] {
            if (self) self->branchCompletion(request, base, result, previous);
        });
    });
}

void CodePaneState::branchCompletion(const QUuid& request, const std::optional<QString>& base,
                                     const BranchComparisonResult& result, const std::optional<QString>& previous)
{
    // The mode, host and thread may have changed during the load, so they are checked again before
    // being used.
    if (request != m_requestID || m_mode != CodePaneMode::branch || !m_host || !m_thread) return;
    if (!result.comparison) {
        // A comparison on screen stays as it is.
        if (!m_branchComparisonRendered) setStatus(result.message);
        return;
    }
    // Stored under the base as it was asked for. When none was chosen the key is nullopt, even
    // though the result names the base it used.
    m_services.branches->store(*m_host, m_thread->workDirectory, base, *result.comparison, CacheRules::now());
    applyBranchComparison(*result.comparison, previous);
}

namespace {
// The file list and the available bases are left out of the comparison. A change in the bases
// alone is passed on by applyBranchComparison() without rebuilding the rows.
bool sameComparison(const BranchComparison& a, const BranchComparison& b)
{
    return a.before == b.before && a.after == b.after && a.base == b.base && a.branch == b.branch &&
           a.summary == b.summary;
}
} // namespace

void CodePaneState::applyBranchComparison(const BranchComparison& comparison, const std::optional<QString>& previous)
{
    // Returning early for an unchanged comparison leaves the selection, the preview and the
    // request id as they are.
    if (m_branchComparisonRendered && m_branchComparison && sameComparison(*m_branchComparison, comparison)) {
        if (m_branchComparison->availableBases != comparison.availableBases) setBranchComparison(comparison);
        return;
    }
    m_branchComparisonRendered = true;
    renewReviewRefreshID();
    // Takes over the base the result names, so a road begun with no choice continues with that
    // same base on the next refresh.
    m_selectedBranchBase = comparison.base;
    setTreeNodes(comparison.index.roots);
    showChangeSetRows(comparison.index);
    setFiles(comparison.files, filePositions(comparison.files, comparison.index));
    setChangeSummary(comparison.summary);
    setBranchComparison(comparison);
    setStatus(QStringLiteral("Aucun commit différent de ") + comparison.base);
    applySelectionRule(comparison.files, previous, true);
    prefetchFirst(comparison.files, std::nullopt, std::pair{comparison.before, comparison.after});
}

void CodePaneState::chooseBranchBase(const QString& itemID)
{
    // Menu ids are the base followed by NUL, so that no base can be read as another item.
    QString base = itemID;
    // "main" followed by NUL becomes "main", and an id without NUL is taken whole. A lone NUL
    // leaves an empty base, which is ignored.
    if (base.endsWith(QChar(u'\0'))) base.chop(1);
    if (base.isEmpty()) return;
    m_selectedBranchBase = base;
    refresh(true);
}

// Listing

void CodePaneState::applyProjectFileIndex(const ProjectFileIndex& index)
{
    setTreeNodes(index.roots);
    showListingRows(index);
    setFiles(index.files, filePositions(index.files, index));
    setNotice(index.warnings);
}

void CodePaneState::cachedListingRoad(const ProjectFileIndex& index)
{
    const QUuid request = QUuid::createUuid();
    m_requestID = request;
    const std::optional<QString> previous = previousSelection();
    applyProjectFileIndex(index);
    setChangeSummary(std::nullopt);
    setStatus(QStringLiteral("Aucun fichier"));
    applySelectionRule(index.files, previous, false);
    // Rows that are still recent enough end the road without a request.
    if (!m_services.fileLists->needsRefresh(*m_host, m_thread->workDirectory, CacheRules::now())) return;
    QPointer<CodePaneState> self(this);
    m_services.fileLists->request(*m_host, m_thread->workDirectory, false,
                                  [self, request, previous](int code, const ProjectFileIndex& loaded, const QString& output) {
                                      if (self) self->listingCompletion(request, true, code, loaded, output, previous);
                                  });
}

void CodePaneState::listingLoadRoad()
{
    const QUuid request = QUuid::createUuid();
    m_requestID = request;
    const std::optional<QString> previous = previousSelection();
    // Cleared before the authorization check, so that no rows of an earlier mode remain behind the
    // message. The previous selection was read above because clearPreview() forgets it.
    clearLists();
    clearPreview();
    setChangeSummary(std::nullopt);
    setNotice({});
    if (needsAuthorization()) {
        setStatus(authorizationText);
        return;
    }
    setStatus(QStringLiteral("Charge les fichiers…"));
    QPointer<CodePaneState> self(this);
    // A large listing's first rows come ahead of its whole index.
    m_services.fileLists->request(
        *m_host, m_thread->workDirectory, true,
        [self, request, previous](int code, const ProjectFileIndex& loaded, const QString& output) {
            if (self) self->listingCompletion(request, false, code, loaded, output, previous);
        },
        true);
}

void CodePaneState::listingCompletion(const QUuid& request, bool reload, int code, const ProjectFileIndex& index,
                                      const QString& output, const std::optional<QString>& previous)
{
    if (request != m_requestID || m_mode != CodePaneMode::projectFiles) return;
    if (index.partial) {
        // The first rows, shown while the whole listing is built. The selection waits for the
        // whole: selecting takes a new request id, which would drop the listing still to come.
        applyProjectFileIndex(index);
        return;
    }
    // A reload that fails changes only the status and keeps the cached rows. A first load has
    // nothing to keep, so it applies whatever index came and shows the output as the status when
    // the code is not 0.
    if (reload) {
        if (code != 0) {
            setStatus(output);
            return;
        }
        applyProjectFileIndex(index);
        setStatus(QStringLiteral("Aucun fichier"));
    } else {
        applyProjectFileIndex(index);
        setStatus(code != 0 ? output : QStringLiteral("Aucun fichier"));
    }
    // The tab's path is read again because another tab may have become active since the request;
    // `previous` dates from its start.
    const std::optional<QString> fixed = activeTabPath();
    applySelectionRule(index.files, fixed ? fixed : previous, false);
}

// Content search

void CodePaneState::refreshCodeSearch(bool force)
{
    const QUuid request = QUuid::createUuid();
    m_requestID = request;
    const std::optional<QString> previous = previousSelection();
    // The trimmed term is both the cache key and what the completion compares: " foo " and "foo"
    // are one search.
    const QString term = m_contentQuery.trimmed();
    if (needsAuthorization()) {
        setStatus(authorizationText);
        return;
    }
    if (term.isEmpty()) {
        setFiles({});
        clearPreview();
        setStatus(QStringLiteral("Saisis un terme à rechercher"));
        return;
    }
    const Host host = *m_host;
    const QString directory = m_thread->workDirectory;
    bool clear = true;
    if (force) {
        // Only this term is dropped; results kept for other terms stay usable.
        m_services.searches->invalidate(host, directory, term);
    } else if (const auto cached = m_services.searches->lookup(host, directory, term, CacheRules::now())) {
        applyCodeSearchResults(cached->rows, previous, cached->warnings);
        if (cached->fresh) return;
        clear = false;
    }
    if (clear) {
        setFiles({});
        clearPreview();
        setNotice({});
        setStatus(QStringLiteral("Recherche dans le code…"));
    }
    QPointer<CodePaneState> self(this);
    m_services.searches->request(
        host, directory, term, {},
        [self, request, term, previous](int code, const QList<ChangedFile>& rows, const QString& text) {
            // The pane is tested first, since the other checks read its members. Rows for a term
            // that is no longer in the field are dropped.
            if (!self || request != self->m_requestID || self->m_mode != CodePaneMode::contentSearch ||
                self->m_contentQuery.trimmed() != term)
                return;
            if (code == 0) {
                self->applyCodeSearchResults(rows, previous, text);
                return;
            }
            // Results on screen stay, without a message.
            if (!self->m_files.isEmpty()) return;
            // Recognized by Git's English wording; any other output is shown as it came.
            self->setStatus(text.contains(QLatin1String("not a git repository"))
                                ? QStringLiteral("Ce dossier n’est pas un dépôt Git")
                                : text);
        });
}

void CodePaneState::applyCodeSearchResults(const QList<ChangedFile>& results, const std::optional<QString>& previous,
                                           const QString& warnings)
{
    setNotice(warnings);
    // Compared before setFiles() replaces the old rows. The same ids and snippets in the same
    // order, with a file selected, leave the list and preview untouched; a changed snippet or a
    // new order rebuilds them.
    bool same = results.size() == m_files.size();
    for (qsizetype i = 0; same && i < results.size(); ++i)
        same = results[i].id() == m_files[i].id() && results[i].snippet == m_files[i].snippet;
    setStatus(QStringLiteral("Aucun résultat"));
    if (same && m_selectedPath) return;
    setFiles(results);
    if (results.isEmpty()) {
        clearPreview();
        return;
    }
    if (previous) {
        for (const ChangedFile& file : results) {
            if (file.id() == *previous) {
                select(file);
                return;
            }
        }
    }
    // Search results do not go through applySelectionRule(): the fallback is the first result in
    // the list's own order.
    select(results.first());
}

void CodePaneState::submitContentSearch(const QString& query)
{
    setContentQuery(query);
    // Every submitted search runs afresh, once the query edit has been handled.
    QPointer<CodePaneState> self(this);
    // Posted rather than called directly because contentQueryEdited() takes a new request id and
    // empties the list, which would cancel a search started before it.
    postToMain(this, [self] {
        if (self) self->refresh(true);
    });
}

void CodePaneState::contentQueryEdited()
{
    if (m_mode != CodePaneMode::contentSearch) return;
    // Drops a search still running for the old text. The old rows go at once, and nothing is
    // searched until the query is submitted.
    m_requestID = QUuid::createUuid();
    setFiles({});
    setNotice({});
    setSelectedPath(std::nullopt);
    m_contents.clear();
    m_styledContents = {};
    m_diffLines.reset();
    Q_EMIT previewChanged();
    setStatus(QStringLiteral("Appuie sur Entrée pour rechercher"));
}

void CodePaneState::authorizeFolder()
{
    if (!m_thread || !m_hooks.authorizeLocalProject) return;
    QPointer<CodePaneState> self(this);
    m_hooks.authorizeLocalProject(*m_thread, [self] {
        // The refresh is not forced, so lists already in a cache may be used once access is
        // granted.
        if (self) self->refresh(false);
    });
}
