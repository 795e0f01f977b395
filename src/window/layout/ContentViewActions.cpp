// The window operations that the rail, the title bar, the sidebar, the menu commands and other
// panes share: each changes only the window's view state and settings.

#include "platform/Identifiers.h"
#include "settings/newchat/NewChatDefaults.h"
#include "window/layout/ContentView.h"

// Starts from the defaults of the selected chat and host, then lets a given project override them.
// Without a project, the defaults go through as they are. Nothing happens while a new chat is
// being created, so its fields can't change underneath it.
void ContentViewState::openNewChat(const std::optional<ProjectGroup>& project)
{
    if (m_newChatCreating) return;
    setShowSharedChats(false);
    const std::optional<ChatThread> selected = selectedThread();
    const NewChatDefaults defaults(selected, m_model ? m_model->selectedHost() : std::nullopt);
    std::optional<QString> accountID = defaults.accountID;
    std::optional<QString> hostID = defaults.hostID;
    std::optional<QString> directory = defaults.directory;
    if (project) {
        const std::optional<QString> selectedID = m_model ? m_model->selectedThreadID() : std::nullopt;
        const auto inProject = std::find_if(project->threads.begin(), project->threads.end(),
                                            [&](const ChatThread& thread) { return thread.id == selectedID; });
        // The account follows the selected chat if that chat belongs to this project, otherwise
        // the project's first chat. A project with no chats keeps the default account.
        if (selectedID && inProject != project->threads.end()) accountID = inProject->accountID;
        else if (!project->threads.isEmpty()) accountID = project->threads.first().accountID;
        hostID = project->host.id;
        // The root is tested first, so a project at "/" stays there even if its configuration
        // lists source directories.
        if (project->directory == QLatin1String("/")) directory = QStringLiteral("/");
        else if (project->configuration && !project->configuration->sourceDirectories.isEmpty())
            directory = project->configuration->sourceDirectories.first();
        else directory = project->directory;
    }
    m_newChatAccountID = accountID;
    m_newChatHostID = hostID;
    m_newChatDirectory = directory;
    // A fresh id marks each opening, so two openings with the same account, host and folder still
    // differ.
    m_newChatPresentationID = newIdentifier();
    m_showNewChat = true;
    Q_EMIT changed();
}

void ContentViewState::openNewChatInProject(const QString& projectKey)
{
    if (!m_model) return;
    for (const ProjectGroup& group : m_model->projectGroups()) {
        if (group.id() != projectKey) continue;
        openNewChat(group);
        return;
    }
}

void ContentViewState::openNewChatWithoutProject()
{
    if (m_newChatCreating) return;
    setShowSharedChats(false);
    const NewChatDefaults defaults(selectedThread(), m_model ? m_model->selectedHost() : std::nullopt);
    m_newChatAccountID = defaults.accountID;
    m_newChatHostID = defaults.hostID;
    // With no default host the model's first one is used; with no hosts at all the field stays
    // empty.
    if (!m_newChatHostID && m_model && !m_model->hosts().isEmpty()) m_newChatHostID = m_model->hosts().first().id;
    m_newChatDirectory = QStringLiteral("/");
    m_newChatPresentationID = newIdentifier();
    m_showNewChat = true;
    Q_EMIT changed();
}

void ContentViewState::openSearch()
{
    if (m_newChatCreating) return;
    setShowSharedChats(false);
    setSearchPresented(true);
}

void ContentViewState::closeSearch() { setSearchPresented(false); }

void ContentViewState::openCodePanel(const std::optional<QString>& path, CodePaneMode mode, bool createsNewTab)
{
    setShowSharedChats(false);
    setShowCompactRailPopover(false);
    m_preferredCodePath = path;
    m_preferredPanelMode = mode;
    // A fresh tab only when the pane is already open.
    m_requestFreshBrowserTab = createsNewTab && m_showCode;
    m_codePaneRequestID = newIdentifier();
    if (mode == CodePaneMode::agentTree) m_temporaryExpandedCodeWidth.reset();
    m_showCode = true;
    Q_EMIT changed();
}

void ContentViewState::openCodePanel(const QString& path, const QString& mode, bool createsNewTab)
{
    // Text that names no mode leaves the window untouched. An empty path is passed on as no path.
    const std::optional<CodePaneMode> parsed = codePaneModeFromRawText(mode);
    if (!parsed) return;
    openCodePanel(path.isEmpty() ? std::nullopt : std::optional<QString>(path), *parsed, createsNewTab);
}

void ContentViewState::toggleSidebar()
{
    if (m_showSharedChats) return;
    // Below W 1000 the sidebar cannot stand beside the code pane: the pane gives way.
    if (m_showCode && paneWidth() < 1000) {
        // The sidebar is shown outright here, not flipped: its stored flag may already be true
        // while the layout has no room for it.
        setShowCode(false);
        setTemporaryExpandedCodeWidth(std::nullopt);
        setShowSidebar(true);
        return;
    }
    setShowSidebar(!showSidebar());
}

void ContentViewState::expandCodePane()
{
    // Works as a toggle. A pane width of 1400 gives 950, 700 gives 300 (250 is raised), and 2400
    // gives 1800 (1950 is cut).
    if (m_temporaryExpandedCodeWidth) setTemporaryExpandedCodeWidth(std::nullopt);
    else setTemporaryExpandedCodeWidth(std::min(std::max(paneWidth() - 450, 300.0), 1800.0));
}
