/*
 * Holds the state behind the code pane: the chat and its host, mode, tabs, file list, tree,
 * selection and settings. Most setters return early on an equal value, otherwise store it and emit
 * a signal. Derived values are computed from that state when asked for, and the constructor links
 * the signals so that a change to an input also announces what depends on it. Filtered files,
 * folded paths and the index by path are caches, emptied when their inputs change. Tree rows are
 * edited in place when a folder is toggled, with signals before and after each splice.
 */
#include "code/pane/CodePane.h"

#include "code/pane/BranchComparison.h"
#include "code/source/FilePreviewCache.h"
#include "code/source/FileSymbol.h"
#include "code/workspace/CodeSearch.h"
#include "code/workspace/TurnReviewIndexCache.h"
#include "platform/UserDefaults.h"
#include "platform/UtilityPool.h"

#include <algorithm>
#include <cmath>

namespace {
// These names are the storage keys of the settings; renaming one makes the values already stored
// under it unreachable.
const QString treeWidthKey = QStringLiteral("codeTreeWidth");
const QString treeWidthIsCustomKey = QStringLiteral("codeTreeWidthIsCustom");
const QString treeWidthTokenVersionKey = QStringLiteral("codeTreeWidthTokenVersion");
const QString diffLayoutKey = QStringLiteral("diffLayout");
} // namespace

CodePaneState::CodePaneState(QObject* parent)
    : CodePaneState(Services{}, parent)
{
}

// A service left null falls back to the shared instance, so a caller can replace just the ones it
// needs. The defaults are not filled in here but resolved by defaults() on each call.
CodePaneState::CodePaneState(const Services& services, QObject* parent)
    : QObject(parent)
    , m_services(services)
{
    if (!m_services.changeStore) m_services.changeStore = &ChangeSnapshotStore::shared();
    if (!m_services.fileLists) m_services.fileLists = &ProjectFileListCache::shared();
    if (!m_services.searches) m_services.searches = &CodeSearchCache::shared();
    if (!m_services.branches) m_services.branches = &BranchComparisonCache::shared();
    if (!m_services.previews) m_services.previews = &FilePreviewCache::shared();
    if (!m_services.turnIndexes) m_services.turnIndexes = &TurnReviewIndexCache::shared();
    if (!m_services.tabMemory) m_services.tabMemory = &WorkspaceTabMemory::shared();
    if (!m_services.branchLoader) m_services.branchLoader = loadBranchComparison;

    // Only the chat's own project wakes the pane.
    connect(m_services.changeStore, &ChangeSnapshotStore::snapshotChanged, this, &CodePaneState::snapshotPublished);
    // Settings are not mirrored in members: the setters only write to the defaults, and this
    // connection turns the change into the pane's own signals.
    connect(&defaults(), &UserDefaults::changed, this, [this](const QString& key) {
        if (key == treeWidthKey || key == treeWidthIsCustomKey) Q_EMIT treeWidthChanged();
        if (key == diffLayoutKey) Q_EMIT settingsChanged();
    });
    // displayedTreeWidth() depends on the pane's width as well as on the stored one.
    connect(this, &CodePaneState::paneWidthChanged, this, &CodePaneState::treeWidthChanged);
    // contentKind() reads the mode, host, tabs, files and status, so a change to any of them runs
    // the check; publishContentKind() emits only if the answer differs.
    connect(this, &CodePaneState::modeChanged, this, &CodePaneState::publishContentKind);
    connect(this, &CodePaneState::modeChanged, this, &CodePaneState::shownModeChanged);
    connect(this, &CodePaneState::statusChanged, this, &CodePaneState::publishContentKind);
    connect(this, &CodePaneState::filesChanged, this, &CodePaneState::publishContentKind);
    connect(this, &CodePaneState::threadChanged, this, &CodePaneState::publishContentKind);
    connect(this, &CodePaneState::tabsChanged, this, &CodePaneState::publishContentKind);
    connect(this, &CodePaneState::tabsChanged, this, &CodePaneState::publishStrip);
    // The viewer's choice reads mode, tabs, selection, preview, machine and status.
    for (const auto signal : {&CodePaneState::modeChanged, &CodePaneState::tabsChanged, &CodePaneState::selectionChanged,
                              &CodePaneState::previewChanged, &CodePaneState::threadChanged, &CodePaneState::statusChanged,
                              &CodePaneState::filesChanged})
        connect(this, signal, this, &CodePaneState::viewerChanged);
    // visibleFiles() ignores the search text in content search, so a change of mode can change the
    // filtered list.
    connect(this, &CodePaneState::modeChanged, this, &CodePaneState::searchChanged);
    connect(this, &CodePaneState::paneWidthChanged, this, &CodePaneState::publishStrip);
    connect(this, &CodePaneState::modeChanged, this, &CodePaneState::branchChanged);
    connect(this, &CodePaneState::modeChanged, this, &CodePaneState::reviewCommentsChanged);
    // Records the starting kind without a signal, so the first contentKindChanged stands for a
    // real change.
    m_lastContentKind = contentKind();
}

CodePaneState::~CodePaneState() = default;

UserDefaults& CodePaneState::defaults() const
{
    return m_services.defaults ? *m_services.defaults : UserDefaults::shared();
}

// The NUL between the parts keeps different pairs apart: "ab" with "c" and "a" with "bc" would
// otherwise give the same key.
QString CodePaneState::snapshotKey(const ChatThread& thread)
{
    return thread.hostID + QChar(u'\0') + thread.workDirectory;
}

// Inputs

void CodePaneState::setThread(const std::optional<ChatThread>& thread, const std::optional<Host>& host)
{
    if (thread == m_thread && host == m_host) return;
    // Decided by id alone. The same chat with other fields changed still emits the signals below,
    // but keeps its busy state and restores nothing.
    const bool newChat = (thread ? thread->id : QString()) != (m_thread ? m_thread->id : QString());
    m_thread = thread;
    m_host = host;
    // Busy belongs to a chat: another chat's state is not the end of a turn.
    if (newChat) m_chatBusy = false;
    // Emptied first, so a project without a stored snapshot does not inherit the time of the one
    // shown before.
    m_seenSnapshotTime.reset();
    if (m_thread)
        if (const auto snapshot = m_services.changeStore->snapshot(snapshotKey(*m_thread)))
            m_seenSnapshotTime = snapshot->fetchedAt;
    Q_EMIT threadChanged();
    Q_EMIT statusChanged();
    if (newChat) scheduleRestore();
}

// Only the step from busy to idle reloads. setThread() clears the flag directly, so switching
// chats does not pass for the end of a turn. The file list is invalidated before the refresh, so
// the refresh does not start from the old listing.
void CodePaneState::setChatBusy(bool busy)
{
    if (busy == m_chatBusy) return;
    m_chatBusy = busy;
    if (busy) return;
    // A turn of the chat has ended: its files may have changed.
    if (m_host && m_thread) m_services.fileLists->invalidate(*m_host, m_thread->workDirectory);
    refresh(true);
}

void CodePaneState::setTerminalEpoch(int epoch)
{
    if (epoch == m_terminalEpoch) return;
    m_terminalEpoch = epoch;
    Q_EMIT terminalEpochChanged();
}

void CodePaneState::setLatestTurnChanges(const std::optional<TurnChanges>& changes)
{
    if (changes == m_latestTurnChanges) return;
    m_latestTurnChanges = changes;
    // m_files is untouched here, but turnReview() is derived from the value just stored.
    Q_EMIT filesChanged();
}

void CodePaneState::setReviewCommentCount(int count)
{
    if (count == m_reviewCommentCount) return;
    m_reviewCommentCount = count;
    Q_EMIT reviewCommentsChanged();
}

void CodePaneState::setReviewComments(const QList<ReviewComment>& comments)
{
    if (comments == m_reviewComments) return;
    m_reviewComments = comments;
    // The list sets the count too, so a caller that has the comments need not call
    // setReviewCommentCount().
    m_reviewCommentCount = int(comments.size());
    Q_EMIT reviewCommentsChanged();
}

void CodePaneState::setPreferredPath(const std::optional<QString>& path)
{
    if (path == m_preferredPath) return;
    m_preferredPath = path;
    Q_EMIT inputsChanged();
}

// Plain-string form of setPreferredPath(), where an empty string stands for no preference.
void CodePaneState::setPreferredPathValue(const QString& path)
{
    setPreferredPath(path.isEmpty() ? std::nullopt : std::optional<QString>(path));
}

void CodePaneState::setPreferredMode(const std::optional<CodePaneMode>& mode)
{
    if (mode == m_preferredMode) return;
    m_preferredMode = mode;
    Q_EMIT inputsChanged();
}

void CodePaneState::setPreferredModeValue(const QString& mode)
{
    setPreferredMode(codePaneModeFromRawText(mode));
}

void CodePaneState::setForceNewBrowserTab(bool force)
{
    if (force == m_forceNewBrowserTab) return;
    m_forceNewBrowserTab = force;
    Q_EMIT inputsChanged();
}

// The id is stored even when the pane is off screen, but the request is carried out here only when
// it is on screen. Repeating the same id does nothing, so each new request needs a new one.
void CodePaneState::setExternalOpenRequestID(const QString& id)
{
    if (id == m_externalOpenRequestID) return;
    m_externalOpenRequestID = id;
    Q_EMIT inputsChanged();
    // Only a change counts; the value the pane is built with is not a request.
    if (m_onScreen) carryOutOpenRequest();
}

void CodePaneState::setPaneWidth(double width)
{
    if (width == m_paneWidth) return;
    m_paneWidth = width;
    Q_EMIT paneWidthChanged();
}

// While set, this width replaces the stored one in displayedTreeWidth(); no value returns to the
// stored or proportional width.
void CodePaneState::setLiveTreeWidth(const std::optional<double>& width)
{
    if (width == m_liveTreeWidth) return;
    m_liveTreeWidth = width;
    Q_EMIT treeWidthChanged();
}

void CodePaneState::setDark(bool dark)
{
    if (dark == m_dark) return;
    m_dark = dark;
    Q_EMIT darkChanged();
}

void CodePaneState::setSearch(const QString& search)
{
    if (search == m_search) return;
    m_search = search;
    // Only the filtered result depends on the search. The folded paths depend on the files alone
    // and are kept, so the next keystroke need not fold them again.
    m_visibleFiles.reset();
    Q_EMIT searchChanged();
}

void CodePaneState::setContentQuery(const QString& query)
{
    if (query == m_contentQuery) return;
    m_contentQuery = query;
    Q_EMIT contentQueryChanged();
    contentQueryEdited();
}

void CodePaneState::setShowFileTree(bool show)
{
    if (show == m_showFileTree) return;
    m_showFileTree = show;
    Q_EMIT fileViewOptionsChanged();
}

void CodePaneState::setSortFilesByChanges(bool sort)
{
    if (sort == m_sortFilesByChanges) return;
    m_sortFilesByChanges = sort;
    Q_EMIT fileViewOptionsChanged();
}

void CodePaneState::setCollapsedDirectories(const QSet<QString>& ids)
{
    // Not a toolbar option: the rows announce themselves (treeRowsReset, or a toggle's splice).
    m_collapsedDirectories = ids;
}

// Settings

double CodePaneState::treeWidth() const
{
    return defaults().real(treeWidthKey, 250);
}

// Emits nothing itself: treeWidthChanged follows from the defaults' own change signal, connected
// in the constructor.
void CodePaneState::setTreeWidth(double width)
{
    defaults().set(treeWidthKey, width);
}

bool CodePaneState::treeWidthIsCustom() const
{
    return defaults().boolean(treeWidthIsCustomKey, false);
}

void CodePaneState::setTreeWidthIsCustom(bool custom)
{
    defaults().set(treeWidthIsCustomKey, custom);
}

qint64 CodePaneState::treeWidthTokenVersion() const
{
    return defaults().integer(treeWidthTokenVersionKey, 0);
}

QString CodePaneState::diffLayout() const
{
    return defaults().string(diffLayoutKey).value_or(QStringLiteral("unified"));
}

void CodePaneState::setDiffLayout(const QString& layout)
{
    // Compares with the effective value, so choosing "unified" while nothing is stored writes
    // nothing.
    if (layout == diffLayout()) return;
    defaults().set(diffLayoutKey, layout);
}

// Runs once, while the stored version is 0 or 1. A width less than 2 away from 235 or 280 becomes
// 250: 236.5 is replaced, 237 is kept. Version 2 is written in either case, so a width chosen
// later near those values is left alone.
void CodePaneState::migrateTreeWidth()
{
    if (treeWidthTokenVersion() > 1) return;
    const double width = treeWidth();
    if (std::abs(width - 235) < 2 || std::abs(width - 280) < 2) setTreeWidth(250);
    defaults().set(treeWidthTokenVersionKey, 2);
}

// Derived values

bool CodePaneState::isDiffMode() const
{
    return m_mode == CodePaneMode::changes || m_mode == CodePaneMode::worktree || m_mode == CodePaneMode::branch;
}

// An active id that matches no tab gives no path, just as having no active tab does.
std::optional<QString> CodePaneState::activeTabPath() const
{
    if (!m_activeTabID) return std::nullopt;
    for (const WorkspaceTab& tab : m_tabs)
        if (tab.id == *m_activeTabID) return tab.path;
    return std::nullopt;
}

QColor CodePaneState::reviewSurface() const
{
    const int grey = m_dark ? 30 : 249;
    return QColor::fromRgb(grey, grey, grey);
}

std::optional<ChangedFile> CodePaneState::selectedFile() const
{
    if (!m_selectedPath) return std::nullopt;
    // Built on the first lookup when setFiles() came without positions. This const method fills a
    // cache without a lock, so calls must stay on one thread.
    if (!m_fileIndexReady) {
        // First occurrence wins, as a scan in list order would find it.
        m_fileIndexByID = firstFileByID(m_files);
        m_fileIndexReady = true;
    }
    const auto it = m_fileIndexByID.constFind(*m_selectedPath);
    if (it == m_fileIndexByID.constEnd()) return std::nullopt;
    // The stored position is used unchecked; it holds because setFiles() replaces the list and the
    // index together.
    return m_files[*it];
}

std::optional<QString> CodePaneState::selectedLocalMediaPath() const
{
    // A host with an sshAlias is excluded, since the path would not be one on this machine.
    if (m_mode != CodePaneMode::projectFiles || !m_host || m_host->sshAlias) return std::nullopt;
    const std::optional<ChangedFile> file = selectedFile();
    if (!file || !m_hooks.isLocalMedia || !m_hooks.isLocalMedia(file->path)) return std::nullopt;
    return file->path;
}

// A live width beats the stored one, and the cap applies to all of them. Without a custom or live
// width, a pane of 1000 gives 350, under its cap of 620. A pane of 400 asks for 250, but its cap
// is max(120, 150), so the tree gets 150.
double CodePaneState::displayedTreeWidth() const
{
    double base = treeWidthIsCustom() ? treeWidth() : std::max(m_paneWidth * 0.35, 250.0);
    if (m_liveTreeWidth) base = *m_liveTreeWidth;
    const double cap = std::min(std::max(m_paneWidth - 280, 150.0), 620.0);
    return std::min(cap, base);
}

// Follows the tree's row order, which can differ from the list's. The list's first file is used
// only when no file row is shown, for example with all folders collapsed.
std::optional<ChangedFile> CodePaneState::firstDisplayedFile() const
{
    for (qsizetype row = 0; row < m_visibleTreeRows.size(); ++row)
        if (m_visibleTreeRows[row].node().file) return m_visibleTreeRows[row].node().file;
    if (!m_files.isEmpty()) return m_files.first();
    return std::nullopt;
}

// Without both a before and an after tree there is nothing to compare, so no review is offered.
std::optional<TurnChanges> CodePaneState::turnReview() const
{
    if (m_mode != CodePaneMode::changes || !m_latestTurnChanges) return std::nullopt;
    if (!m_latestTurnChanges->beforeTree || !m_latestTurnChanges->afterTree) return std::nullopt;
    return m_latestTurnChanges;
}

// Returns a reference to the full list or to the cached filtered one. It must not be held across
// setFiles(), setSearch() or setMode(), which replace or drop what it points to.
const QList<ChangedFile>& CodePaneState::visibleFiles() const
{
    if (m_mode == CodePaneMode::contentSearch || m_search.isEmpty()) return m_files;
    if (m_visibleFiles) return *m_visibleFiles;
    // Equal sizes are enough to trust the folded paths because setFiles() empties them with each
    // new list.
    if (m_foldedPaths.size() != m_files.size()) {
        m_foldedPaths.clear();
        m_foldedPaths.reserve(m_files.size());
        for (const ChangedFile& file : m_files) m_foldedPaths.append(file.path.toCaseFolded());
    }
    // Both sides are case-folded, so "readme" finds README.md.
    const QString needle = m_search.toCaseFolded();
    QList<qsizetype> matches;
    for (qsizetype i = 0; i < m_files.size(); ++i)
        if (m_foldedPaths[i].contains(needle)) matches.append(i);
    // A filter that keeps every file shares the list instead of copying it.
    if (matches.size() == m_files.size()) {
        // QList shares its data between copies, so this assignment costs no copy of the entries.
        m_visibleFiles = m_files;
        return *m_visibleFiles;
    }
    QList<ChangedFile> kept;
    kept.reserve(matches.size());
    for (const qsizetype i : matches) kept.append(m_files[i]);
    m_visibleFiles = std::move(kept);
    return *m_visibleFiles;
}

void CodePaneState::rebuildVisibleTreeRows()
{
    // The open tree is flattened again only when its order changes.
    const bool sorted = m_sortFilesByChanges && isDiffMode();
    if (sorted != m_treeRowsSorted) {
        m_treeRowsSorted = sorted;
        m_visibleTreeRows.reset(flattenedFileTree(sorted ? sortedFileTreeByChanges(m_fileTreeNodes) : m_fileTreeNodes),
                                m_collapsedDirectories);
    } else {
        m_visibleTreeRows.reshow(m_collapsedDirectories);
    }
    Q_EMIT treeRowsReset();
}

// Opens or closes one folder by splicing rows, so the rest of the tree need not be reset. A row
// out of range or one that is not a folder is ignored.
void CodePaneState::toggleTreeFolder(int row)
{
    if (row < 0 || row >= m_visibleTreeRows.size() || !m_visibleTreeRows[row].node().isFolder()) return;
    const QString id = m_visibleTreeRows[row].id();
    // The rows on screen decide, so the announced splice always matches the list.
    const bool opening = m_visibleTreeRows.hasDescendants(row) ? m_visibleTreeRows.shownDescendants(row) == 0
                                                               : m_collapsedDirectories.contains(id);
    QSet<QString> collapsed = m_collapsedDirectories;
    if (opening) collapsed.remove(id);
    else collapsed.insert(id);
    // Must precede the count below, which reads the new set: folders nested inside that are still
    // collapsed keep their contents hidden.
    setCollapsedDirectories(collapsed);
    if (opening) {
        const qsizetype count = m_visibleTreeRows.openableDescendants(row, m_collapsedDirectories);
        if (count > 0) {
            // Announced before the rows change, with both ends included: opening row 4 with 3 rows
            // to show announces 5 to 7. A count of zero would give a reversed range, so it is
            // skipped.
            Q_EMIT treeRowsAboutToBeInserted(row + 1, row + int(count));
            m_visibleTreeRows.open(row, m_collapsedDirectories);
            Q_EMIT treeRowsInserted();
        }
    } else {
        // Counts the rows really shown below the folder, not all its descendants, as those under
        // nested collapsed folders are not in the list.
        const qsizetype count = m_visibleTreeRows.shownDescendants(row);
        if (count > 0) {
            Q_EMIT treeRowsAboutToBeRemoved(row + 1, row + int(count));
            m_visibleTreeRows.close(row);
            Q_EMIT treeRowsRemoved();
        }
    }
    // Sent even when no row moved, since the folder itself has changed between open and collapsed.
    Q_EMIT treeFolderToggled(row);
}

double CodePaneState::tabsWidth() const
{
    const qsizetype n = m_tabs.size();
    // Tabs, the gaps between them and both end insets: three tabs take 714 + 8 + 8 = 730. The
    // maximum keeps the gap count from going negative without tabs.
    return tabWidth * double(n) + 4 * double(std::max<qsizetype>(n - 1, 0)) + 8;
}

double CodePaneState::tabScrollerWidth() const
{
    // As wide as the tabs need but no wider than the room left, and zero when the pane is narrower
    // than the reserve.
    return std::min(std::max(m_paneWidth - stripReserve, 0.0), tabsWidth());
}

bool CodePaneState::showsOverflowMenu() const
{
    return tabsWidth() > m_paneWidth - stripReserve;
}

// Each tab is 238 wide, 4 apart, 4 in from both ends of the row: a tab's place follows from its
// index alone, so a scroll asked for right after a change of tabs lands where the tab will be.
namespace {
constexpr double tabInset = 4;
constexpr double tabStride = CodePaneState::tabWidth + 4;
} // namespace

// Brings the tab to the leading edge with its inset, as far as the row allows. With three tabs and
// a view of 500, index 2 asks for 484 but the end of the row is at 230, so the result is 230. An
// unknown tab leaves x as it is.
double CodePaneState::tabScrollTo(const QString& tabID, double x, double viewWidth) const
{
    const std::optional<qsizetype> index = tabIndex(QUuid::fromString(tabID));
    if (!index) return x;
    return std::min(double(*index) * tabStride, std::max(0.0, tabsWidth() - viewWidth));
}

// Moves the strip as little as needed to show the active tab. With five tabs, a view of 500 and x
// at 0, index 2 spans 488 to 726, so x becomes 726 + 4 - 500 = 230. From x = 600 the tab lies
// before the view, and x becomes 484.
double CodePaneState::tabScrollKeepingActive(double x, double viewWidth) const
{
    const double end = std::max(0.0, tabsWidth() - viewWidth);
    // The old offset can lie past the end after tabs are closed or the view is widened.
    x = std::clamp(x, 0.0, end);
    const std::optional<qsizetype> index = m_activeTabID ? tabIndex(*m_activeTabID) : std::nullopt;
    if (!index) return x;
    const double leading = tabInset + double(*index) * tabStride;
    const double trailing = leading + tabWidth;
    if (leading >= x && trailing <= x + viewWidth) return x;
    // A strip narrower than a tab shows the tab's leading edge, with its icon and title.
    if (leading < x || viewWidth < tabWidth + 2 * tabInset) return std::min(leading - tabInset, end);
    return std::min(trailing + tabInset - viewWidth, end);
}

QString CodePaneState::browserSessionKey(const QUuid& tabID) const
{
    return threadID() + QStringLiteral(":browser:") + workspaceTabIDText(tabID);
}

// Without an active tab, a fixed name is used for the chat, so the id is still tied to its thread.
QString CodePaneState::activeBrowserSessionID() const
{
    if (!m_activeTabID) return threadID() + QStringLiteral(":browser:default");
    return browserSessionKey(*m_activeTabID);
}

// Reads the mode stored in the tab, not the pane's current mode.
bool CodePaneState::activeTabIsBrowser() const
{
    if (!m_activeTabID) return false;
    const std::optional<qsizetype> index = tabIndex(*m_activeTabID);
    return index && m_tabs[*index].mode == CodePaneMode::browser;
}

bool CodePaneState::showsToolbar() const
{
    return m_mode != CodePaneMode::terminal && m_mode != CodePaneMode::browser && m_mode != CodePaneMode::sideChat &&
           m_mode != CodePaneMode::agentTree;
}

// The order of the tests decides. A browser without an active tab, or a terminal without a host,
// falls through to the file cases at the end.
QString CodePaneState::contentKind() const
{
    if (m_mode == CodePaneMode::browser && m_activeTabID) return QStringLiteral("browser");
    if (m_mode == CodePaneMode::sideChat) return QStringLiteral("sideChat");
    if (m_mode == CodePaneMode::agentTree) return QStringLiteral("agentTree");
    // The tabs of the chat shown before stay until the new chat's come back (one event-loop pass
    // later): its terminal tab must not ask for a terminal of the new chat meanwhile.
    if (m_mode == CodePaneMode::terminal && m_host)
        return showsChatTabs() ? QStringLiteral("terminal") : QStringLiteral("none");
    // Content search is exempt, so an empty file list with a status does not replace the search
    // with a placeholder.
    if (m_mode != CodePaneMode::contentSearch && m_files.isEmpty() && !m_status.isEmpty())
        return QStringLiteral("placeholder");
    return QStringLiteral("fileWorkspace");
}

bool CodePaneState::showsAuthorizeButton() const
{
    // Compares the displayed text itself, so the wording must stay identical to the status passed
    // to setStatus().
    return m_host && !m_host->sshAlias && m_status == QStringLiteral("Autorise l’accès au dossier du projet");
}

QVariantList CodePaneState::branchBaseItems() const
{
    QVariantList items;
    if (!m_branchComparison) return items;
    // The id carries a trailing NUL after the base, so code that needs the plain base cannot use
    // the id unchanged.
    for (const QString& base : m_branchComparison->availableBases)
        items.append(QVariantMap{{QStringLiteral("id"), base + QChar(u'\0')},
                                 {QStringLiteral("title"), base},
                                 {QStringLiteral("selected"), base == m_branchComparison->base}});
    return items;
}

// Publishing

void CodePaneState::setMode(CodePaneMode mode)
{
    if (mode == m_mode) return;
    m_mode = mode;
    // Dropped before the signal, because slots may ask for visibleFiles() at once.
    m_visibleFiles.reset();
    Q_EMIT modeChanged();
    // The mode's data follows the mode.
    refresh(false);
}

void CodePaneState::setStatus(const QString& status)
{
    if (status == m_status) return;
    m_status = status;
    Q_EMIT statusChanged();
}

void CodePaneState::setNotice(const QString& notice)
{
    if (notice == m_notice) return;
    m_notice = notice;
    Q_EMIT noticeChanged();
}

void CodePaneState::setChangeSummary(const std::optional<CodeChangeSummary>& summary)
{
    if (summary == m_changeSummary) return;
    m_changeSummary = summary;
    Q_EMIT changeSummaryChanged();
}

// Positions, when given, must map each path to its index in this same list, as selectedFile() uses
// them unchecked. There is no test for equality: each call replaces the list and emits
// filesChanged.
void CodePaneState::setFiles(const QList<ChangedFile>& files, const std::optional<QHash<QString, qsizetype>>& positions)
{
    // The lists let go may be the last copies of a listing of 100,000 files.
    releaseInBackground(std::exchange(m_files, files));
    releaseInBackground(std::exchange(m_fileIndexByID, positions.value_or(QHash<QString, qsizetype>())));
    if (m_visibleFiles) releaseInBackground(std::move(*m_visibleFiles));
    m_visibleFiles.reset();
    // Emptying the folded paths is what makes visibleFiles() fold the new ones.
    releaseInBackground(std::exchange(m_foldedPaths, QStringList()));
    m_fileIndexReady = positions.has_value();
    // Comes last, so that slots find the list, index and caches in agreement.
    Q_EMIT filesChanged();
}

// Only stores the nodes: no signal is sent, and the rows on screen are a separate list that stays
// as it is.
void CodePaneState::setTreeNodes(const QList<FileTreeNode>& nodes)
{
    releaseInBackground(std::exchange(m_fileTreeNodes, nodes));
}

void CodePaneState::setSelectedPath(const std::optional<QString>& path)
{
    if (path == m_selectedPath) return;
    m_selectedPath = path;
    Q_EMIT selectionChanged();
}

// Does not compare with the former value, so branchChanged is emitted on each call.
void CodePaneState::setBranchComparison(const std::optional<BranchComparison>& comparison)
{
    m_branchComparison = comparison;
    Q_EMIT branchChanged();
}

void CodePaneState::renewReviewRefreshID()
{
    // A new id tells one refresh from the next even when the content is the same.
    m_reviewRefreshID = QUuid::createUuid();
    Q_EMIT reviewRefreshed();
}

void CodePaneState::publishStrip()
{
    const double width = tabScrollerWidth();
    const bool overflow = showsOverflowMenu();
    // Many width changes leave both results alone: once all tabs fit, widening the pane further
    // changes neither.
    if (width == m_lastScrollerWidth && overflow == m_lastShowsOverflow) return;
    m_lastScrollerWidth = width;
    m_lastShowsOverflow = overflow;
    Q_EMIT stripChanged();
}

void CodePaneState::publishContentKind()
{
    const QString kind = contentKind();
    if (kind == m_lastContentKind) return;
    // Stored before the signal, so a slot that leads back here compares with the new kind and does
    // not announce it twice.
    m_lastContentKind = kind;
    Q_EMIT contentKindChanged();
}
