/*
 * Keeps a chat's strip of tabs in step with the pane's mode and selected file. Opening or closing
 * a tab changes m_tabs and usually ends in activate(), which marks a tab active, saves the session
 * and moves the view to it. When the pane appears, a restore is queued on the main thread; it
 * loads the chat's stored session, picks the active tab and then applies a waiting open request.
 * Browser titles and remembered selections are keyed by tab id, so closing a tab removes its
 * entries there too.
 */
#include "code/pane/CodePane.h"
#include "platform/FileNames.h"

#include "code/source/FileSymbol.h"
#include "platform/MainQueue.h"

// Tabs, their memory per chat, the restore and outside open requests.

void CodePaneState::saveTabs()
{
    if (!m_thread) return;
    m_services.tabMemory->save(m_tabs, m_activeTabID, m_thread->id);
}

std::optional<qsizetype> CodePaneState::tabIndex(const QUuid& id) const
{
    for (qsizetype i = 0; i < m_tabs.size(); ++i)
        if (m_tabs[i].id == id) return i;
    return std::nullopt;
}

std::optional<WorkspaceTab> CodePaneState::tabWithID(const QString& id) const
{
    const QUuid uuid = QUuid::fromString(id);
    // QUuid::fromString gives the null id for malformed text, which is treated as no tab.
    if (uuid.isNull()) return std::nullopt;
    const std::optional<qsizetype> index = tabIndex(uuid);
    if (!index) return std::nullopt;
    return m_tabs[*index];
}

void CodePaneState::openTab(CodePaneMode mode, const std::optional<QString>& path)
{
    // A browser request gets a new tab each time. Other modes reuse a tab only when the path
    // matches too: a mode's general tab and its tab for a.cpp are two different tabs.
    if (mode != CodePaneMode::browser) {
        for (const WorkspaceTab& tab : m_tabs) {
            if (tab.mode == mode && tab.path == path) {
                activate(tab, true);
                return;
            }
        }
    }
    const WorkspaceTab tab{QUuid::createUuid(), mode, path};
    m_tabs.append(tab);
    Q_EMIT tabsChanged();
    activate(tab, true);
}

void CodePaneState::openTab(const QString& mode, const QString& path)
{
    const std::optional<CodePaneMode> parsed = codePaneModeFromRawText(mode);
    if (!parsed) return;
    // An empty string becomes no path, so that the search in the other overload can match a
    // general tab, whose path is unset rather than empty.
    openTab(*parsed, path.isEmpty() ? std::nullopt : std::optional<QString>(path));
}

void CodePaneState::openNewBrowserTab()
{
    const WorkspaceTab tab{QUuid::createUuid(), CodePaneMode::browser, std::nullopt};
    m_tabs.append(tab);
    Q_EMIT tabsChanged();
    activate(tab, true);
}

void CodePaneState::clearFileView()
{
    m_requestID = QUuid::createUuid();
    setSelectedPath(std::nullopt);
    m_contents.clear();
    m_styledContents = {};
    m_diffLines.reset();
    m_splitRows.reset();
    Q_EMIT previewChanged();
}

// Chooses the file in this order: the path the tab is fixed to, the one remembered for it in
// m_selectedPathsByTab, then the first displayed file if showsToolbar() holds.
void CodePaneState::activate(const WorkspaceTab& tab, bool scrollIntoView)
{
    // Set before saveTabs(), which stores m_activeTabID along with the tabs.
    m_activeTabID = tab.id;
    if (scrollIntoView) requestTabScroll(tab.id);
    saveTabs();
    Q_EMIT tabsChanged();

    const std::optional<QString> remembered =
        tab.path ? tab.path
                 : (m_selectedPathsByTab.contains(tab.id) ? std::optional<QString>(m_selectedPathsByTab.value(tab.id))
                                                          : std::nullopt);
    // The file is set before the mode, so that the mode change already finds this tab's selection
    // and not the previous tab's.
    if (tab.mode != m_mode) {
        setSelectedPath(remembered);
        setMode(tab.mode);
        return;
    }
    if (remembered) {
        for (const ChangedFile& file : m_files) {
            if (file.id() == *remembered) {
                select(file);
                return;
            }
        }
        // The remembered file is not in the current list: the selection is kept and a refresh
        // asked for, rather than falling back to the first file.
        setSelectedPath(remembered);
        refresh(false);
        return;
    }
    if (!showsToolbar()) return;
    const std::optional<ChangedFile> first = firstDisplayedFile();
    if (!first) {
        clearFileView();
        return;
    }
    if (!m_selectedPath || *m_selectedPath != first->id()) select(*first);
}

void CodePaneState::activateTab(const QString& tabID)
{
    if (const auto tab = tabWithID(tabID)) activate(*tab, true);
}

void CodePaneState::close(const WorkspaceTab& tab)
{
    const std::optional<qsizetype> index = tabIndex(tab.id);
    if (!index) return;
    // A copy, because the argument may refer to an element of m_tabs, which removeAt() would
    // destroy while its id is still needed.
    const WorkspaceTab closing = m_tabs[*index];
    if (closing.mode == CodePaneMode::browser && m_hooks.removeBrowserSession)
        m_hooks.removeBrowserSession(browserSessionKey(closing.id));
    // The chat has one terminal process: closing any terminal tab ends it.
    if (closing.mode == CodePaneMode::terminal && m_hooks.stopTerminalProcess) m_hooks.stopTerminalProcess(threadID());
    const bool wasActive = m_activeTabID == closing.id;
    m_tabs.removeAt(*index);
    m_browserTabTitles.remove(closing.id);
    m_selectedPathsByTab.remove(closing.id);
    Q_EMIT tabsChanged();

    if (!m_tabs.isEmpty() && wasActive) {
        // The tab that moved into the closed one's place becomes active, or the new last tab when
        // the closed one was last. Closing index 2 of three leaves two tabs and gives min(1, 2) =
        // 1; closing index 0 gives 0, the former second tab.
        activate(m_tabs[std::min(m_tabs.size() - 1, *index)], false);
    } else if (!m_tabs.isEmpty()) {
        saveTabs();
    } else {
        m_activeTabID.reset();
        // An empty session is stored, not left out; the next restore() finds no tabs in it and
        // makes a new one.
        saveTabs();
        Q_EMIT tabsChanged();
        Q_EMIT closePaneRequested();
    }
}

void CodePaneState::closeTab(const QString& tabID)
{
    if (const auto tab = tabWithID(tabID)) close(*tab);
}

void CodePaneState::closeOtherTabs(const WorkspaceTab& keeping)
{
    const std::optional<qsizetype> index = tabIndex(keeping.id);
    if (!index) return;
    // Copied before the list is replaced, since the argument may live inside it.
    const WorkspaceTab kept = m_tabs[*index];
    for (const WorkspaceTab& tab : std::as_const(m_tabs)) {
        if (tab.id == kept.id) continue;
        if (tab.mode == CodePaneMode::browser && m_hooks.removeBrowserSession)
            m_hooks.removeBrowserSession(browserSessionKey(tab.id));
        if (tab.mode == CodePaneMode::terminal && m_hooks.stopTerminalProcess) m_hooks.stopTerminalProcess(threadID());
        m_browserTabTitles.remove(tab.id);
        m_selectedPathsByTab.remove(tab.id);
    }
    m_tabs = {kept};
    Q_EMIT tabsChanged();
    activate(kept, true);
}

void CodePaneState::closeOtherTabs(const QString& tabID)
{
    if (const auto tab = tabWithID(tabID)) closeOtherTabs(*tab);
}

void CodePaneState::copyTabPath(const QString& tabID)
{
    const std::optional<WorkspaceTab> tab = tabWithID(tabID);
    if (!tab || !tab->path || !m_hooks.copyToClipboard) return;
    m_hooks.copyToClipboard(*tab->path);
}

void CodePaneState::setBrowserTabTitle(const QString& tabID, const QString& title)
{
    const std::optional<WorkspaceTab> tab = tabWithID(tabID);
    // A title that arrives after its tab was closed, or for a tab of another kind, lands nowhere.
    if (!tab || tab->mode != CodePaneMode::browser) return;
    // value() gives an empty string for a missing key too, so contains() is needed to tell a
    // stored empty title from none.
    if (m_browserTabTitles.value(tab->id) == title && m_browserTabTitles.contains(tab->id)) return;
    m_browserTabTitles.insert(tab->id, title);
    Q_EMIT tabsChanged();
}

// The request is both kept and signalled: a view that was not yet connected can fetch it later
// with takeTabScrollRequest(), which hands it out once.
void CodePaneState::requestTabScroll(const QUuid& tabID)
{
    m_tabScrollRequest = tabID;
    Q_EMIT tabScrollRequested(workspaceTabIDText(tabID));
}

QString CodePaneState::takeTabScrollRequest()
{
    if (!m_tabScrollRequest) return {};
    const QString id = workspaceTabIDText(*m_tabScrollRequest);
    m_tabScrollRequest.reset();
    return id;
}

namespace {
QString tabSymbol(const WorkspaceTab& tab)
{
    return tab.path ? fileSymbol(*tab.path) : CodePaneModes::symbol(tab.mode);
}
} // namespace

QVariantList CodePaneState::tabRows() const
{
    QVariantList rows;
    rows.reserve(m_tabs.size());
    for (const WorkspaceTab& tab : m_tabs) {
        // The raw title and path go out next to their visibleFileName() forms. A title received
        // for a browser tab replaces its display title.
        const QString title = tab.title();
        rows.append(QVariantMap{
            {QStringLiteral("id"), workspaceTabIDText(tab.id)},
            {QStringLiteral("mode"), rawText(tab.mode)},
            {QStringLiteral("modeLabel"), CodePaneModes::label(tab.mode)},
            {QStringLiteral("path"), tab.path.value_or(QString())},
            {QStringLiteral("hasPath"), tab.path.has_value()},
            {QStringLiteral("title"), title},
            {QStringLiteral("displayTitle"), m_browserTabTitles.value(tab.id, tab.path ? visibleFileName(title) : title)},
            {QStringLiteral("symbol"), tabSymbol(tab)},
            {QStringLiteral("tooltip"), tab.path ? visibleFileName(*tab.path) : CodePaneModes::label(tab.mode)},
            {QStringLiteral("active"), m_activeTabID == tab.id},
        });
    }
    return rows;
}

QString CodePaneState::activeTabIDText() const
{
    return m_activeTabID ? workspaceTabIDText(*m_activeTabID) : QString();
}

// Lifecycle

void CodePaneState::appear()
{
    if (m_onScreen) return;
    m_onScreen = true;
    migrateTreeWidth();
    scheduleRestore();
}

void CodePaneState::scheduleRestore()
{
    // Calls made while one restore is waiting join it, so several changes in a row restore once.
    if (!m_onScreen || !m_thread || m_restorePending) return;
    // Runs after the window has settled its inputs for the new chat (it clears the preferred
    // mode and path when the selection moves).
    m_restorePending = true;
    postToMain(this, [this] { runPendingRestore(); });
}

void CodePaneState::runPendingRestore()
{
    if (!m_restorePending) return;
    // Cleared first, so that a restore asked for during this one is queued and not ignored. The
    // chat is checked again because it may have gone since the post.
    m_restorePending = false;
    if (!m_thread) return;
    restore();
}

// Needs m_thread, which runPendingRestore() checks. State left from the previous chat is cleared
// before the stored tabs are loaded, and both paths end with a refresh.
void CodePaneState::restore()
{
    const QString chatID = m_thread->id;

    setSearch(QString());
    m_contentQuery.clear();
    Q_EMIT contentQueryChanged();
    setSelectedPath(std::nullopt);
    m_selectedPathsByTab.clear();
    m_browserTabTitles.clear();
    setBranchComparison(std::nullopt);
    m_selectedBranchBase.reset();
    m_branchComparisonRendered = false;

    const std::optional<WorkspaceTabSession> session = m_services.tabMemory->session(chatID);
    const CodePaneMode requested = m_preferredMode.value_or(CodePaneMode::changes);
    if (!session) {
        const WorkspaceTab tab{QUuid::createUuid(), requested, m_preferredPath};
        m_tabs = {tab};
        m_activeTabID = tab.id;
        Q_EMIT tabsChanged();
        requestTabScroll(tab.id);
        saveTabs();
        showRestoredMode(tab.mode);
        refresh(false);
        return;
    }

    QList<WorkspaceTab> restored;
    for (const WorkspaceTab& tab : session->tabs)
        if (tab.mode != CodePaneMode::appearance) restored.append(tab);
    const bool hadTabs = !restored.isEmpty();
    // The list is empty after the last tab was closed, or when only appearance tabs were stored.
    if (!hadTabs) restored = {WorkspaceTab{QUuid::createUuid(), requested, m_preferredPath}};

    // Points into restored, which must stay unchanged until the tab is copied into chosen. The
    // stored id wins; if no tab has it, for example because it was an appearance tab, the first
    // worktree tab is taken, then the first tab of all.
    const WorkspaceTab* active = nullptr;
    if (session->activeID)
        for (const WorkspaceTab& tab : restored)
            if (tab.id == *session->activeID) active = &tab;
    if (!active)
        for (const WorkspaceTab& tab : restored)
            if (!active && tab.mode == CodePaneMode::worktree) active = &tab;
    if (!active) active = &restored.first();

    m_tabs = restored;
    const WorkspaceTab chosen = *active;
    m_activeTabID = chosen.id;
    Q_EMIT tabsChanged();
    // The strip shows this chat's tabs for the first time: from its active one, wherever the
    // previous chat's had left it.
    requestTabScroll(chosen.id);
    setSelectedPath(chosen.path);
    // Dropped or new tabs are saved, even when their count is unchanged (one appearance tab
    // replaced by a new one), so that the stored session is the one shown.
    if (m_tabs != session->tabs) saveTabs();

    showRestoredMode(chosen.mode);
    // A tab made above already carries the request, so only stored tabs need it applied. It comes
    // after showRestoredMode() because activate() compares the tab's mode with m_mode.
    if (hadTabs && m_preferredMode) carryOutOpenRequest();
    refresh(false);
}

void CodePaneState::showRestoredMode(CodePaneMode mode)
{
    // The mode is set without its own refresh: the restore ends with one.
    if (mode != m_mode) {
        m_mode = mode;
        m_visibleFiles.reset();
        Q_EMIT modeChanged();
    }
    // Only now are tabs and mode the chat's own: a view bound to the chat may follow.
    const bool first = m_restoredThreadID.isEmpty();
    m_restoredThreadID = m_thread->id;
    publishContentKind();
    if (first) Q_EMIT shownModeChanged();
}

void CodePaneState::carryOutOpenRequest()
{
    if (!m_preferredMode) return;
    if (*m_preferredMode == CodePaneMode::browser && !m_forceNewBrowserTab) {
        // Built in the order of m_tabs, so the index that comes back addresses m_tabs directly.
        // With changes, browser, browser and the last one active it is 2; with the first one
        // active it is 1.
        QList<CodePaneMode> modes;
        std::optional<qsizetype> activeIndex;
        for (qsizetype i = 0; i < m_tabs.size(); ++i) {
            modes.append(m_tabs[i].mode);
            if (m_activeTabID == m_tabs[i].id) activeIndex = i;
        }
        if (const auto index = restorableBrowserTabIndex(modes, activeIndex)) {
            activate(m_tabs[*index], true);
            return;
        }
    }
    openTab(*m_preferredMode, m_preferredPath);
}
