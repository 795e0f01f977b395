// The toolbar row above the main column: the project's title and folder, the history buttons,
// the options menu, the activity toggle and the new-tab button.

#include "app/ZudevLocalization.h"
#include "platform/Paths.h"
#include "window/layout/ContentView.h"

#include <QClipboard>
#include <QGuiApplication>

namespace {
const QString root = QStringLiteral("/");

// Locale-independent upper case of the whole text.
QString upper(const QString& text) { return text.toUpper(); }
} // namespace

// The shared chats have no folder. An open new-chat sheet answers with its own folder, and if it
// has none the selected chat's is used.
std::optional<QString> ContentViewState::projectDirectory() const
{
    if (m_showSharedChats) return std::nullopt;
    if (m_showNewChat && m_newChatDirectory) return m_newChatDirectory;
    const std::optional<ChatThread> thread = selectedThread();
    if (!thread) return std::nullopt;
    // The source directory comes first; the work directory is used only when no source is set.
    return thread->sourceDirectory ? *thread->sourceDirectory : thread->workDirectory;
}

// Looks for the project that holds the current folder and uses its title. Failing that, the
// folder's last component serves: "/srv/demo" reads "DEMO". With no folder at all the app's name
// stands in.
QString ContentViewState::projectTitle() const
{
    if (m_showSharedChats) return upper(ZudevLocalization::string(QStringLiteral("Chats partagés")));
    std::optional<QString> hostID;
    if (m_showNewChat) hostID = m_newChatHostID;
    else if (const std::optional<ChatThread> thread = selectedThread()) hostID = thread->hostID;
    const std::optional<QString> folder = projectDirectory();
    // Tested before the search, so a project group whose directory is "/" can't lend its title to
    // a chat without a project.
    if (folder == root) return QStringLiteral("SANS PROJET");
    if (hostID && folder && m_model) {
        for (const ProjectGroup& group : m_model->projectGroups()) {
            // The same path may exist on several hosts, so a folder match counts only on the
            // chat's own host.
            if (group.host.id != *hostID) continue;
            const bool holds = group.directory == *folder ||
                               (group.configuration && group.configuration->sourceDirectories.contains(*folder));
            if (holds) return upper(group.title());
        }
    }
    if (!folder) return QStringLiteral("ZUDEV");
    return upper(lastPathComponent(*folder));
}

QString ContentViewState::projectTitleToolTip() const
{
    if (m_showSharedChats) return ZudevLocalization::string(QStringLiteral("Chats partagés"));
    return projectDirectory().value_or(QStringLiteral("Zudev"));
}

QString ContentViewState::projectTitleAccessibleName() const
{
    if (m_showSharedChats) return ZudevLocalization::string(QStringLiteral("Chats partagés"));
    return QStringLiteral("Projet ") + projectTitle();
}

// Uses the same lookup as navigateHistory(), so the button is enabled exactly when a step would
// find a chat. Archived or vanished chats are skipped.
bool ContentViewState::canGoBack() const
{
    return m_model && m_history.historyIndex(m_history.index(), -1, m_model->threads()).has_value();
}

bool ContentViewState::canGoForward() const
{
    return m_model && m_history.historyIndex(m_history.index(), +1, m_model->threads()).has_value();
}

QString ContentViewState::sidebarToggleTitle() const
{
    return sidebarVisibleInLayout() ? QStringLiteral("Masquer la barre latérale")
                                    : QStringLiteral("Afficher la barre latérale");
}

bool ContentViewState::activityButtonsDisabled() const
{
    return !hasSelectedThread() || m_showNewChat || m_showSharedChats;
}

// Reflects the form the rail can take at this width: its inline flag where it fits, the popover's
// flag where it doesn't.
bool ContentViewState::activityButtonHighlighted() const
{
    if (m_showNewChat || m_showCode) return false;
    return inlineRail() ? m_showActivityRail : m_showCompactRailPopover;
}

// Builds the menu afresh from the current state. The method is const but its actions change the
// window, hence the casts; they also capture this, so the items must not outlive the state.
QList<RavevMenuItem> ContentViewState::titleBarMenuItems() const
{
    QList<RavevMenuItem> items;
    items.append(RavevMenuItem::make(QStringLiteral("Nouveau chat"), QStringLiteral("square.and.pencil"),
                                     [this] { const_cast<ContentViewState*>(this)->openNewChat(std::nullopt); }));
    RavevMenuItem sidebar = RavevMenuItem::make(sidebarToggleTitle(), QStringLiteral("sidebar.left"),
                                                [this] { const_cast<ContentViewState*>(this)->toggleSidebar(); });
    sidebar.disabled = m_showSharedChats;
    items.append(sidebar);
    if (const std::optional<QString> folder = projectDirectory()) {
        // The folder is captured by value: the item copies the path seen when the menu was built,
        // even if another chat is selected since.
        RavevMenuItem copy = RavevMenuItem::make(QStringLiteral("Copier le chemin du projet"),
                                                 QStringLiteral("doc.on.doc"), [folder = *folder] {
                                                     QClipboard* clipboard = QGuiApplication::clipboard();
                                                     clipboard->clear();
                                                     clipboard->setText(folder);
                                                 });
        copy.separatorBefore = true;
        items.append(copy);
    }
    RavevMenuItem settings = RavevMenuItem::make(QStringLiteral("Réglages…"), QStringLiteral("gearshape"),
                                                 [this] { const_cast<ContentViewState*>(this)->setShowManage(true); });
    settings.separatorBefore = true;
    items.append(settings);
    return items;
}

QVariantList ContentViewState::titleBarMenuRows()
{
    // The actions can't travel in the rows, so the items are kept here. A row's position is its
    // index for chooseTitleBarMenuItem().
    m_titleBarMenu = titleBarMenuItems();
    QVariantList rows;
    for (const RavevMenuItem& item : m_titleBarMenu) {
        rows.append(QVariantMap{{QStringLiteral("title"), item.title},
                                {QStringLiteral("symbol"), item.symbol.value_or(QString())},
                                {QStringLiteral("disabled"), item.disabled},
                                {QStringLiteral("separatorBefore"), item.separatorBefore}});
    }
    return rows;
}

void ContentViewState::chooseTitleBarMenuItem(int index)
{
    // Guards against an index from rows that no longer match the stored menu's size.
    if (index < 0 || index >= m_titleBarMenu.size()) return;
    // Copied, because an action that leads to titleBarMenuRows() would replace the list under a
    // reference.
    const RavevMenuItem item = m_titleBarMenu.at(index);
    if (!item.disabled && item.action) item.action();
}

// The history moves first and notes its destination, so the selection that follows is taken as a
// step within it, not as a new visit.
void ContentViewState::navigateHistory(int step)
{
    if (!m_model) return;
    const std::optional<QString> destination = m_history.navigate(step, m_model->threads());
    if (!destination) return;
    // Closed here as well as in selectionChanged(), which returns early if the destination is
    // already selected. That can happen: in A, B, A with B archived, going back from the last
    // entry lands on the first A.
    setShowNewChat(false);
    m_model->selectThread(*destination);
    Q_EMIT changed();
}

// With the code pane open, the button swaps it for the rail in whichever form fits. Otherwise it
// flips only the form in use at this width.
void ContentViewState::toggleActivityRail()
{
    if (m_showCode) {
        setShowCode(false);
        setTemporaryExpandedCodeWidth(std::nullopt);
        setShowActivityRail(true);
        setShowCompactRailPopover(!inlineRail());
        return;
    }
    if (inlineRail()) setShowActivityRail(!m_showActivityRail);
    else setShowCompactRailPopover(!m_showCompactRailPopover);
}

void ContentViewState::openNewBrowserTab() { openCodePanel(std::nullopt, CodePaneMode::browser, true); }
