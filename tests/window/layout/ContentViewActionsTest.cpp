/*
 * These tests cover ContentViewState, which decides what the main window shows, together with the
 * sidebar state it exposes. A fixture fills a sandbox store with five chats, then builds the model
 * and the window state on first use, so a test can add stored data before the model loads. Tests
 * change the window state, the sidebar or the model and check the other two, because selection
 * lives in the model while sheets, panes, dialogs and toasts live in the window state. Chat
 * loading runs in the background, so tests wait for it after most selections, and toast expiry
 * follows a manual clock.
 */
#include "app/NotificationCenter.h"
#include "model/StoreFixture.h"
#include "platform/UserDefaults.h"
#include "state/AppModelFixture.h"
#include "window/layout/ContentView.h"
#include "window/sidebar/SidebarState.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QThreadPool>

namespace {
using Destination = ContentViewState::Destination;
using MainContent = ContentViewState::MainContent;
using RightColumn = ContentViewState::RightColumn;

// The window's state over a model of a sandbox store: chats A, B, C in one local project, R on
// the remote machine, N without a project.
class ContentViewModelTest : public AppModelTest {
public:
    // The times descend from A to N, which makes A the first chat of the shared project. A alone
    // is moved to the Claude account, so a test can tell whether an account came from the selected
    // chat or from the project's first chat.
    void SetUp() override
    {
        AppModelTest::SetUp();
        project = Sandbox::home() + QStringLiteral("/project");
        ChatThread first = addThread(QStringLiteral("A"), 1'800'000'003.0);
        first.accountID = claudeAccountID;
        store().save(first);
        addThread(QStringLiteral("B"), 1'800'000'002.0);
        addThread(QStringLiteral("C"), 1'800'000'001.0);
        addThread(QStringLiteral("R"), 1'800'000'000.0, remoteHostID, QStringLiteral("/srv/app"));
        addThread(QStringLiteral("N"), 1'799'999'999.0, hostID, QStringLiteral("/"));
    }
    void TearDown() override
    {
        // The window state points at the model, so it is released before the model is destroyed.
        // The pool is drained last, before the base fixture takes the sandbox down.
        m_view.reset();
        destroyModel();
        QThreadPool::globalInstance()->waitForDone();
        AppModelTest::TearDown();
    }

    // The window over the model, appeared.
    AppModel& ensureModel()
    {
        // The flag stays true once set. A test that destroys and rebuilds the model itself can
        // therefore still call select(), which uses the rebuilt model instead of making another.
        if (!hasModel) {
            makeModel({.injectStore = true});
            hasModel = true;
        }
        return model();
    }

    // The state is created once and kept for the whole test, with its model set before appeared()
    // runs. Tests that need a new state for each case construct their own.
    ContentViewState& view()
    {
        if (!m_view) {
            ensureModel();
            m_view = std::make_unique<ContentViewState>();
            m_view->setModel(&model());
            m_view->appeared();
        }
        return *m_view;
    }

    void select(const QString& id)
    {
        ensureModel().selectThread(id);
        // A failed ASSERT in this void helper marks the test as failed but returns from the helper
        // alone; the calling test carries on.
        ASSERT_TRUE(waitForSelectionLoad());
    }

    std::optional<ProjectGroup> projectOf(const QString& host, const QString& directory)
    {
        // Machine and folder must both match, since the same path can exist on two machines. The
        // group is returned as a copy, so callers ask again after changing a project.
        for (const ProjectGroup& group : model().projectGroups())
            if (group.host.id == host && group.directory == directory) return group;
        return std::nullopt;
    }

    // This is public because the callback tables read it through a ContentViewModelTest reference;
    // from a test's derived class, C++ refuses protected access through a reference to the base.
    QString project;
    bool hasModel = false;

private:
    std::unique_ptr<ContentViewState> m_view;
};

TEST_F(ContentViewModelTest, RailDestinationMainColumnAndRightColumn)
{
    // Each row gives a setup step and the three results it must produce. The rows stay at the
    // default width, where the rail fits, except the one that sets 1239, which is already too
    // narrow.
    const struct {
        const char* name;
        bool selected;
        std::function<void(ContentViewState&)> set;
        Destination destination;
        MainContent content;
        RightColumn right;
    } cases[] = {
        {"nothing selected: an unseeded new-chat sheet, no right column even with the code pane wanted", false,
         [](ContentViewState& v) { v.setShowCode(true); }, Destination::newChat, MainContent::newChat, RightColumn::none},
        {"a chat", true, [](ContentViewState&) {}, Destination::home, MainContent::chat, RightColumn::rail},
        {"rail not wanted", true, [](ContentViewState& v) { v.setShowActivityRail(false); }, Destination::home,
         MainContent::chat, RightColumn::none},
        {"too narrow for the rail", true, [](ContentViewState& v) { v.setWindowWidth(1239); }, Destination::home,
         MainContent::chat, RightColumn::none},
        {"shared chats win", true,
         [](ContentViewState& v) {
             // Both sheets are requested at once to show the precedence: the shared chats hide the
             // new-chat sheet in the rail and in the main column.
             v.setShowNewChat(true);
             v.setShowSharedChats(true);
         },
         Destination::sharedChats, MainContent::sharedChats, RightColumn::none},
        {"the new-chat sheet", true, [](ContentViewState& v) { v.setShowNewChat(true); }, Destination::newChat,
         MainContent::newChat, RightColumn::none},
        {"search", true, [](ContentViewState& v) { v.setSearchPresented(true); }, Destination::search,
         MainContent::chat, RightColumn::rail},
        {"changes", true, [](ContentViewState& v) { v.openCodePanel(std::nullopt, CodePaneMode::changes, false); },
         Destination::review, MainContent::chat, RightColumn::code},
        {"files", true, [](ContentViewState& v) { v.openCodePanel(std::nullopt, CodePaneMode::projectFiles, false); },
         Destination::files, MainContent::chat, RightColumn::code},
        {"browser", true, [](ContentViewState& v) { v.openCodePanel(std::nullopt, CodePaneMode::browser, false); },
         Destination::browser, MainContent::chat, RightColumn::code},
        {"the terminal is home", true, [](ContentViewState& v) { v.openCodePanel(std::nullopt, CodePaneMode::terminal, false); },
         Destination::home, MainContent::chat, RightColumn::code},
        {"the pane shows a terminal opened from its browser tab", true,
         [](ContentViewState& v) {
             // The request and the mode on display now differ. The rail follows the displayed
             // mode, so a terminal shown after a browser request counts as home.
             v.openCodePanel(std::nullopt, CodePaneMode::browser, false);
             v.setShownPanelMode(CodePaneMode::terminal);
         },
         Destination::home, MainContent::chat, RightColumn::code},
        {"the pane shows the files after the browser was asked for", true,
         [](ContentViewState& v) {
             // The same rule with another outcome: the browser was requested, but the pane reports
             // the files, so the rail marks files.
             v.openCodePanel(std::nullopt, CodePaneMode::browser, false);
             v.setShownPanelMode(CodePaneMode::projectFiles);
         },
         Destination::files, MainContent::chat, RightColumn::code},
    };
    ensureModel();
    for (const auto& c : cases) {
        // The window state is new for each row, but the model is shared and keeps A selected from
        // the second row on. A row that needs no selection must therefore stand before the first
        // selected one.
        ContentViewState state;
        state.setModel(&model());
        state.appeared();
        // Selection comes before the setup step because changing the chat clears sheets and pane
        // requests, which would undo what the step has just set.
        if (c.selected) model().selectThread(QStringLiteral("A"));
        c.set(state);
        EXPECT_EQ(state.railSelection(), c.destination) << c.name;
        EXPECT_EQ(state.mainContent(), c.content) << c.name;
        EXPECT_EQ(state.rightColumn(), c.right) << c.name;
        // In the first row the new-chat page fills the main column without anyone having opened
        // the sheet, so it counts as unseeded. Wherever showNewChat() is true, the sheet was
        // opened and is seeded.
        EXPECT_EQ(state.newChatSeeded(), state.showNewChat()) << c.name;
        ASSERT_TRUE(waitForSelectionLoad());
    }
}

TEST_F(ContentViewModelTest, RailActionsAndTheCodePaneRequests)
{
    select(QStringLiteral("A"));
    ContentViewState& v = view();
    // The sidebar is hidden here so that goHome() further down has something to bring back.
    v.setShowSidebar(false);
    // The last argument asks for a fresh browser tab, but the pane is still closed, so the request
    // is not passed on. The same argument does take effect on the second call, when the pane is
    // already open.
    v.openCodePanel(QStringLiteral("src/a.cpp"), CodePaneMode::changes, true);
    EXPECT_FALSE(v.requestFreshBrowserTab()) << "a fresh tab only when the pane was open";
    const QString firstRequest = v.codePaneRequestID();
    v.openCodePanel(std::nullopt, CodePaneMode::browser, true);
    EXPECT_TRUE(v.requestFreshBrowserTab());
    // Every opening here carries its own request ID, so a second request can be told from the
    // first even while the pane stays open.
    EXPECT_NE(v.codePaneRequestID(), firstRequest);
    v.expandCodePane();
    ASSERT_TRUE(v.temporaryExpandedCodeWidth());
    v.openCodePanel(std::nullopt, CodePaneMode::agentTree, false);
    EXPECT_FALSE(v.temporaryExpandedCodeWidth()) << "the agent tree leaves the expanded width";

    v.setShowActivityRail(false);
    // Going home closes the pane, forgets the requested mode and shows the sidebar. The rail was
    // switched off just before to prove that home does not switch it back on.
    v.goHome();
    EXPECT_FALSE(v.showCode());
    EXPECT_TRUE(v.showSidebar());
    EXPECT_FALSE(v.preferredPanelMode());
    EXPECT_FALSE(v.showActivityRail()) << "home leaves the rail as it was";

    // The pane and the floating rail are opened first, so the checks below show that moving to the
    // shared chats closes both.
    v.openCodePanel(std::nullopt, CodePaneMode::browser, false);
    v.setShowCompactRailPopover(true);
    v.showSharedChatsDestination();
    EXPECT_TRUE(v.showSharedChats());
    EXPECT_FALSE(v.showCode());
    EXPECT_FALSE(v.showCompactRailPopover());
    v.openCloudSettings();
    EXPECT_EQ(v.manageInitialTab(), QStringLiteral("Cloud Zudev"));
    EXPECT_TRUE(v.showManage());
    // The ID is kept from before the settings close. Closing them must change it, which is what
    // makes the shared chats load again, and must also reset the initial tab.
    const QString sharedID = v.sharedChatsViewID();
    v.setShowManage(false);
    EXPECT_EQ(v.manageInitialTab(), QStringLiteral("Comptes")) << "closing the settings reopens them on Comptes";
    EXPECT_NE(v.sharedChatsViewID(), sharedID) << "the shared chats reload after the settings closed";
    v.openLocalChatFromSharedChats(QStringLiteral("B"));
    EXPECT_FALSE(v.showSharedChats());
    EXPECT_EQ(model().selectedThreadID(), QStringLiteral("B"));
}

TEST_F(ContentViewModelTest, NewChatSheetSeeds)
{
    ensureModel();
    {
        // Nothing selected: the selected machine's id and folder, no account.
        ContentViewState state;
        state.setModel(&model());
        state.appeared();
        // With no chat to copy from, the seeds come from the selected machine and the account
        // stays unset.
        state.openNewChat(std::nullopt);
        const std::optional<Host> machine = model().selectedHost();
        ASSERT_TRUE(machine);
        EXPECT_FALSE(state.newChatAccountID());
        EXPECT_EQ(state.newChatHostID(), machine->id);
        EXPECT_EQ(state.newChatDirectory(), machine->workDirectory);
        // A project without chats: the project's machine and folder, the defaults' account.
        state.openNewChat(projectOf(hostID, Sandbox::home()));
        EXPECT_FALSE(state.newChatAccountID());
        EXPECT_EQ(state.newChatHostID(), hostID);
        EXPECT_EQ(state.newChatDirectory(), Sandbox::home());
    }
    // The account column separates the rules. With B selected, its own project gives accountID
    // although A, the first chat there, uses the Claude account. With R selected, the same project
    // gives A's Claude account. With A selected, the "/" project gives N's accountID and not A's
    // account.
    const struct {
        const char* name;
        QString selected;
        // The fixture is passed in because these lambdas capture nothing, yet need projectOf()
        // once the model exists.
        std::function<void(ContentViewModelTest&, ContentViewState&)> open;
        std::optional<QString> account, host, directory;
    } cases[] = {
        {"no project: the selected chat's", QStringLiteral("R"),
         [](ContentViewModelTest&, ContentViewState& v) { v.openNewChat(std::nullopt); },
         accountID, remoteHostID, QStringLiteral("/srv/app")},
        {"a project holding the selected chat", QStringLiteral("B"),
         [](ContentViewModelTest& t, ContentViewState& v) { v.openNewChat(t.projectOf(hostID, t.project)); },
         accountID, hostID, Sandbox::home() + QStringLiteral("/project")},
        {"a project whose chats are not selected: its first chat's account", QStringLiteral("R"),
         [](ContentViewModelTest& t, ContentViewState& v) { v.openNewChat(t.projectOf(hostID, t.project)); },
         claudeAccountID, hostID, Sandbox::home() + QStringLiteral("/project")},
        {"the '/' project seeds '/'", QStringLiteral("A"),
         [](ContentViewModelTest& t, ContentViewState& v) { v.openNewChat(t.projectOf(hostID, QStringLiteral("/"))); },
         accountID, hostID, QStringLiteral("/")},
        {"without project: '/' on the selected chat's machine", QStringLiteral("R"),
         [](ContentViewModelTest&, ContentViewState& v) { v.openNewChatWithoutProject(); },
         accountID, remoteHostID, QStringLiteral("/")},
    };
    for (const auto& c : cases) {
        ContentViewState state;
        state.setModel(&model());
        state.appeared();
        select(c.selected);
        // The ID is read after the selection and before the opening, so the difference checked
        // below comes from the opening alone.
        const QString before = state.newChatPresentationID();
        c.open(*this, state);
        EXPECT_TRUE(state.showNewChat()) << c.name;
        EXPECT_NE(state.newChatPresentationID(), before) << c.name;
        EXPECT_EQ(state.newChatAccountID(), c.account) << c.name;
        EXPECT_EQ(state.newChatHostID(), c.host) << c.name;
        EXPECT_EQ(state.newChatDirectory(), c.directory) << c.name;

        // While a chat is being created nothing reopens the sheet or the search.
        state.setNewChatCreating(true);
        const QString id = state.newChatPresentationID();
        // The shared chats serve as a witness: opening the search normally closes them, so a
        // request that slipped through would show here as well as in the search flag.
        state.setShowSharedChats(true);
        state.openNewChat(std::nullopt);
        state.openNewChatWithoutProject();
        state.openSearch();
        // The application-wide signal is tried too, because it reaches the window by another route
        // than the direct call above and must respect the same block.
        Q_EMIT NotificationCenter::shared().openZudevSearch();
        EXPECT_EQ(state.newChatPresentationID(), id) << c.name;
        EXPECT_TRUE(state.showSharedChats()) << c.name;
        EXPECT_FALSE(state.searchPresented()) << c.name;
    }
}

TEST_F(ContentViewModelTest, MenuCommandsReachTheWindow)
{
    ContentViewState& v = view();
    v.setShowSharedChats(true);
    // The command arrives through the shared notification center, with no direct call on the
    // window state. Opening the search this way also leaves the shared chats.
    Q_EMIT NotificationCenter::shared().openZudevSearch();
    EXPECT_TRUE(v.searchPresented());
    EXPECT_FALSE(v.showSharedChats());
    v.closeSearch();
    EXPECT_FALSE(v.searchPresented());
    Q_EMIT NotificationCenter::shared().newZudevChat();
    EXPECT_TRUE(v.showNewChat());
}

TEST_F(ContentViewModelTest, HistoryOfVisitedChats)
{
    ContentViewState& v = view();
    const auto visit = [&](const QString& id) { select(id); };
    const auto entries = [&] { return v.navigationHistory().entries(); };

    visit(QStringLiteral("A"));
    visit(QStringLiteral("B"));
    visit(QStringLiteral("C"));
    // C is visited twice in a row on purpose, to check that a repeat of the current entry is not
    // recorded.
    visit(QStringLiteral("C"));
    EXPECT_EQ(entries(), (QStringList{"A", "B", "C"})) << "the same chat again adds nothing";
    EXPECT_TRUE(v.canGoBack());
    EXPECT_FALSE(v.canGoForward());

    // The sheet is opened so that the step back has to close it; otherwise the chat it lands on
    // would stay hidden.
    v.setShowNewChat(true);
    v.navigateHistory(-1);
    EXPECT_FALSE(v.showNewChat());
    EXPECT_EQ(model().selectedThreadID(), QStringLiteral("B"));
    EXPECT_EQ(entries(), (QStringList{"A", "B", "C"})) << "going back appends nothing";
    v.navigateHistory(-1);
    EXPECT_EQ(model().selectedThreadID(), QStringLiteral("A"));
    // The position is on A, index 0 of A, B, C. Visiting N cuts off B and C before it is appended,
    // leaving A, N with nothing ahead.
    visit(QStringLiteral("N"));
    EXPECT_EQ(entries(), (QStringList{"A", "N"})) << "an ordinary visit drops what lay ahead";
    EXPECT_FALSE(v.canGoForward());

    visit(QStringLiteral("B"));
    visit(QStringLiteral("C"));
    // A, N, B, C: with B archived, back goes straight to N; with N archived too, to A.
    model().archiveThread(QStringLiteral("B"), true);
    select(QStringLiteral("C"));
    // The position is 3, on C. The step back skips index 2, since B is archived, and stops at
    // index 1, N. The lookup takes the current chats as an argument, so the entries themselves are
    // never edited when a chat is archived.
    EXPECT_EQ(v.navigationHistory().historyIndex(v.navigationHistory().index(), -1, model().threads()), 1);
    model().archiveThread(QStringLiteral("N"), true);
    model().archiveThread(QStringLiteral("A"), true);
    select(QStringLiteral("C"));
    EXPECT_FALSE(v.canGoBack()) << "every earlier chat archived";
    // Reachability is worked out afresh from the model's chats. Restoring B is enough to enable
    // going back, with no new visit to it.
    model().archiveThread(QStringLiteral("B"), false);
    EXPECT_TRUE(v.canGoBack()) << "a restored chat is reachable again";
    // B is now absent from the model's chats but still in the history list. The lookup must pass
    // over entries that match no chat, just as it passes over archived ones.
    model().deleteThread(QStringLiteral("B"));
    EXPECT_FALSE(v.canGoBack()) << "a deleted chat stays listed but is never reached";
    EXPECT_TRUE(entries().contains(QStringLiteral("B")));
}

TEST_F(ContentViewModelTest, ProjectTitleAndFolder)
{
    ensureModel();
    // The project lists two source folders, and its name matches neither of them. A title of
    // "MONOREPO" can therefore only come from these settings, not from a folder name.
    ProjectConfiguration configured{hostID, Sandbox::home() + QStringLiteral("/mono"), QStringLiteral("Monorepo"),
                                    {Sandbox::home() + QStringLiteral("/mono"), Sandbox::home() + QStringLiteral("/src")},
                                    false, QStringLiteral("Projets"), false};
    ASSERT_TRUE(model().saveProject(configured));
    ContentViewState& v = view();
    EXPECT_EQ(v.projectTitle(), QStringLiteral("ZUDEV")) << "nothing selected";
    EXPECT_EQ(v.projectTitleToolTip(), QStringLiteral("Zudev"));

    select(QStringLiteral("N"));
    EXPECT_EQ(v.projectTitle(), QStringLiteral("SANS PROJET"));
    select(QStringLiteral("A"));
    // Without settings the title is the folder's name in capitals, here "project", while the
    // tooltip keeps the full path as it is.
    EXPECT_EQ(v.projectTitle(), QStringLiteral("PROJECT"));
    EXPECT_EQ(v.projectTitleAccessibleName(), QStringLiteral("Projet PROJECT"));
    EXPECT_EQ(v.projectTitleToolTip(), project);

    // A chat working in a worktree of a configured source folder takes the project's title.
    ChatThread worktree = *model().selectedThread();
    // The copy of A gets its own ID, a working folder outside every project and a source folder
    // that belongs to the configured project. Only the source folder can link it to "Monorepo".
    worktree.id = QStringLiteral("W");
    worktree.title = QStringLiteral("Worktree");
    worktree.workDirectory = QStringLiteral("/tmp/elsewhere");
    worktree.sourceDirectory = Sandbox::home() + QStringLiteral("/src");
    // The new chat is written with no model running, and the model is then built again so that it
    // loads W from the store.
    destroyModel();
    store().save(worktree);
    closeStore();
    makeModel({.injectStore = true});
    // A new window state is bound to the rebuilt model; the earlier one was set up over the model
    // just destroyed.
    ContentViewState state;
    state.setModel(&model());
    state.appeared();
    select(QStringLiteral("W"));
    EXPECT_EQ(state.projectTitle(), QStringLiteral("MONOREPO"));
    EXPECT_EQ(state.projectDirectory(), Sandbox::home() + QStringLiteral("/src"));

    // For the chat itself the project folder was its source folder. Once the sheet is open, the
    // folder is the one it was seeded with, which is the chat's working folder.
    state.openNewChat(std::nullopt);
    EXPECT_EQ(state.projectDirectory(), QStringLiteral("/tmp/elsewhere")) << "the sheet's folder";
    EXPECT_EQ(state.projectTitle(), QStringLiteral("SRC · WORKTREE"));
    // The shared chats belong to no project, so the folder becomes empty even though W is still
    // selected and the sheet was opened before.
    state.setShowSharedChats(true);
    EXPECT_FALSE(state.projectDirectory());
    EXPECT_EQ(state.projectTitleToolTip(), QStringLiteral("Chats partagés"));
    EXPECT_EQ(state.projectTitle(), QStringLiteral("CHATS PARTAGÉS"));
}

TEST_F(ContentViewModelTest, SelectingAChatResetsTheWindowsTransientState)
{
    select(QStringLiteral("A"));
    ContentViewState& v = view();
    v.setFollowsTranscriptBottom(false);
    // The expanded state is asked for together with the latest sent message, so the same value is
    // passed to the toggle and to the check that follows.
    const std::optional<QString> sent = model().latestSentMessageID();
    v.toggleActivity(QStringLiteral("m1"), sent);
    ASSERT_TRUE(v.activityIsExpanded(QStringLiteral("m1"), sent));
    v.openCodePanel(QStringLiteral("a.txt"), CodePaneMode::projectFiles, false);
    v.setShowCompactRailPopover(true);
    v.setShowSharedChats(true);
    v.setShowNewChat(true);
    // The flag protects the sheet from the selection change below, since creating a chat may
    // itself select one. Everything else set above has to be reset, apart from the open pane.
    v.setNewChatCreating(true);

    select(QStringLiteral("B"));
    EXPECT_TRUE(v.followsTranscriptBottom());
    EXPECT_FALSE(v.activityIsExpanded(QStringLiteral("m1"), model().latestSentMessageID()));
    EXPECT_FALSE(v.showSharedChats());
    EXPECT_TRUE(v.showNewChat()) << "a sheet creating its chat stays";
    EXPECT_FALSE(v.preferredCodePath());
    EXPECT_FALSE(v.preferredPanelMode());
    EXPECT_FALSE(v.showCompactRailPopover());
    EXPECT_TRUE(v.showCode()) << "the pane itself stays";
    // With the flag cleared, the same kind of selection change now closes the sheet.
    v.setNewChatCreating(false);
    select(QStringLiteral("C"));
    EXPECT_FALSE(v.showNewChat());
}

TEST_F(ContentViewModelTest, TitleBarMenuAndButtons)
{
    ContentViewState& v = view();
    EXPECT_TRUE(v.activityButtonsDisabled()) << "no chat";
    // The titles are read again at each call, because the list depends on the selection: the entry
    // that copies the project path appears once a chat is selected.
    const auto titles = [&] {
        QStringList result;
        for (const RavevMenuItem& item : v.titleBarMenuItems()) result.append(item.title);
        return result;
    };
    EXPECT_EQ(titles(), (QStringList{"Nouveau chat", "Masquer la barre latérale", "Réglages…"}));

    select(QStringLiteral("A"));
    EXPECT_FALSE(v.activityButtonsDisabled());
    EXPECT_EQ(titles(), (QStringList{"Nouveau chat", "Masquer la barre latérale", "Copier le chemin du projet", "Réglages…"}));
    const QList<RavevMenuItem> items = v.titleBarMenuItems();
    EXPECT_TRUE(items[2].separatorBefore);
    EXPECT_TRUE(items[3].separatorBefore);
    // The ID joins the title and the symbol name with a null character, which keeps the two parts
    // distinct without showing up in ordinary text.
    EXPECT_EQ(items[2].id, QStringLiteral("Copier le chemin du projet") + QChar(0) + QStringLiteral("doc.on.doc"));
    v.titleBarMenuRows();
    // Positions count from zero in the four-item list checked above: 2 copies the path and 3 opens
    // the settings.
    v.chooseTitleBarMenuItem(2);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), project);
    v.chooseTitleBarMenuItem(3);
    EXPECT_TRUE(v.showManage());

    EXPECT_TRUE(v.activityButtonHighlighted()) << "the inline rail shows";
    v.toggleActivityRail();
    EXPECT_FALSE(v.showActivityRail());
    EXPECT_FALSE(v.activityButtonHighlighted());
    // The first call only opens the closed pane. The second finds it open and so asks for a fresh
    // tab.
    v.openNewBrowserTab();
    EXPECT_TRUE(v.showCode());
    EXPECT_FALSE(v.requestFreshBrowserTab()) << "the pane was closed: no fresh tab";
    v.openNewBrowserTab();
    EXPECT_TRUE(v.requestFreshBrowserTab());
    // At 1100 the rail cannot stand beside the chat. The rail was switched off and the code pane
    // is open, so one toggle has to close the pane, turn the rail on and show it floating.
    v.setWindowWidth(1100);
    v.toggleActivityRail();
    EXPECT_FALSE(v.showCode());
    EXPECT_TRUE(v.showActivityRail());
    EXPECT_TRUE(v.showCompactRailPopover()) << "too narrow: the rail floats";
    EXPECT_TRUE(v.compactRailShown());
    v.setWindowWidth(1512);
    EXPECT_FALSE(v.showCompactRailPopover()) << "the floating rail gives way once the rail fits";

    v.setShowSharedChats(true);
    EXPECT_TRUE(v.activityButtonsDisabled());
    // Item 1 is the sidebar entry, which stays in the list but cannot be chosen while the shared
    // chats are shown.
    EXPECT_TRUE(v.titleBarMenuItems()[1].disabled);
}

TEST_F(ContentViewModelTest, SidebarActionsAndPopupEntries)
{
    ensureModel();
    ContentViewState& v = view();
    SidebarState& sidebar = *v.sidebar();
    // Each entry is flattened to "title/symbol" and a divider to a dash, so one list comparison
    // checks wording, icon, order and grouping together.
    const auto titles = [](const QVariantList& entries) {
        QStringList result;
        for (const QVariant& entry : entries) {
            const QVariantMap map = entry.toMap();
            result.append(map.value("divider").toBool() ? QStringLiteral("—")
                                                        : map.value("title").toString() + "/" + map.value("symbol").toString());
        }
        return result;
    };
    EXPECT_EQ(titles(sidebar.threadMenuEntries("A")),
              (QStringList{"Renommer…/pencil", "Épingler/pin", "Cloud/cloud", "—", "Supprimer/trash"}));
    // Both switches are thrown on A, so the second list must differ from the first in exactly two
    // entries: the pin's title and the cloud's symbol.
    sidebar.toggleThreadPin("A");
    sidebar.toggleThreadCloud("A");
    EXPECT_TRUE(model().cloudRequestedThreadIDs().contains("A"));
    EXPECT_EQ(titles(sidebar.threadMenuEntries("A")),
              (QStringList{"Renommer…/pencil", "Désépingler/pin", "Cloud/cloud.fill", "—", "Supprimer/trash"}));
    EXPECT_TRUE(sidebar.threadMenuEntries("gone").isEmpty());

    // A project key is the machine's ID, a colon and the folder. The sidebar calls below take and
    // return projects in this form.
    const QString local = hostID + ":" + project;
    const QString remote = remoteHostID + ":/srv/app";
    EXPECT_EQ(titles(sidebar.projectMenuEntries(local, false)),
              (QStringList{"Épingler/pin", "Modifier/gearshape", "—", "Section/list.bullet", "—",
                           "Archiver les chats/archivebox", "—", "Supprimer le projet/xmark"}));
    EXPECT_TRUE(titles(sidebar.projectMenuEntries(remote, false)).contains("Modifier la connexion…/globe"));
    // The second argument chooses the page of the menu: false gives the main entries, true the
    // list of sections with a way back. The check mark stands on "Projets" even though this
    // project has no stored settings yet.
    EXPECT_EQ(titles(sidebar.projectMenuEntries(local, true)),
              (QStringList{"Retour/chevron.left", "—", "Projets/checkmark", "Favoris/rectangle"}));

    // Pinning a project without settings stores settings named after it, in "Projets".
    sidebar.toggleProjectPin(local);
    // The project is looked up again after each change because projectOf() returns a copy, which
    // would not show the new settings.
    std::optional<ProjectConfiguration> stored = projectOf(hostID, project)->configuration;
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->isPinned);
    EXPECT_EQ(stored->name, QStringLiteral("project"));
    EXPECT_EQ(stored->sourceDirectories, QStringList{project});
    EXPECT_EQ(titles(sidebar.projectMenuEntries(local, false)).first(), QStringLiteral("Désépingler/pin"));
    // Choosing a section also creates settings for a project that had none, but it must not pin
    // the project.
    sidebar.setProjectSection(remote, QStringLiteral("Favoris"));
    stored = projectOf(remoteHostID, QStringLiteral("/srv/app"))->configuration;
    ASSERT_TRUE(stored);
    EXPECT_FALSE(stored->isPinned);
    EXPECT_EQ(stored->section, QStringLiteral("Favoris"));
    // mid(2) drops the "Retour" entry and its divider, leaving the sections alone.
    EXPECT_EQ(titles(sidebar.projectMenuEntries(remote, true)).mid(2),
              (QStringList{"Projets/rectangle", "Favoris/checkmark"}));

    sidebar.editProjectConnection();
    EXPECT_EQ(v.manageInitialTab(), QStringLiteral("Connexions"));
    EXPECT_TRUE(v.showManage());
    sidebar.editProject(local);
    EXPECT_EQ(v.editingProjectKey(), local);
    // Neither call changes the project yet. Each one records the key that its dialog works on, and
    // the chats of the local project are still in the list when it is collapsed below.
    sidebar.archiveProject(local);
    sidebar.removeProject(remote);
    EXPECT_EQ(v.archivingProjectKey(), local);
    EXPECT_EQ(v.removingProjectKey(), remote);
    v.closeProjectDialogs();
    EXPECT_EQ(v.editingProjectKey(), QString());

    // Collapse twice restores the chats.
    const int rows = sidebar.rows()->rowCount();
    sidebar.toggleProject(local);
    // Collapsing hides the three chats A, B and C, while the project's own row stays.
    EXPECT_EQ(sidebar.rows()->rowCount(), rows - 3);
    sidebar.toggleProject(local);
    EXPECT_EQ(sidebar.rows()->rowCount(), rows);

    // Renaming: a blank text saves nothing.
    sidebar.renameThread("B");
    EXPECT_EQ(v.renamingThreadTitle(), QStringLiteral("Chat B"));
    // A blank title ends the renaming and leaves the old one in place.
    v.saveRename(QStringLiteral("  \n "));
    EXPECT_EQ(v.renamingThreadID(), QString());
    EXPECT_EQ(sidebar.thread("B")->title, QStringLiteral("Chat B"));
    sidebar.renameThread("B");
    // The spaces and the line break around the title are trimmed before it is saved.
    v.saveRename(QStringLiteral(" Nouveau titre\n"));
    EXPECT_EQ(sidebar.thread("B")->title, QStringLiteral("Nouveau titre"));

    // Selection from the running-chats panel closes it and the sheet.
    v.setShowNewChat(true);
    sidebar.setActivityPresented(true);
    sidebar.chooseRunningChat("C");
    EXPECT_FALSE(sidebar.activityPresented());
    EXPECT_FALSE(v.showNewChat());
    EXPECT_EQ(model().selectedThreadID(), QStringLiteral("C"));
    ASSERT_TRUE(waitForSelectionLoad());

    // No chat row is drawn selected behind the new-chat sheet or the shared chats.
    SidebarRowsModel& list = *sidebar.rows();
    // The row is located again at each call, and the answer comes from the role the list draws
    // with. C remains the model's selection throughout; what changes is whether the window is
    // showing it.
    const auto selectedRow = [&] { return list.index(list.rowOf("thread:C")).data(SidebarRowsModel::SelectedRole).toBool(); };
    EXPECT_TRUE(selectedRow());
    v.setShowNewChat(true);
    EXPECT_FALSE(selectedRow());
    v.setShowNewChat(false);
    v.setShowSharedChats(true);
    EXPECT_FALSE(selectedRow());
}
} // namespace

namespace {
// Makes every write of a chat row fail until the trigger is dropped.
void refuseThreadWrites(bool refuse)
{
    // The trigger is created over a separate connection to the same database file, so the model
    // meets the failure in its ordinary writes. It refuses updates of existing rows, while inserts
    // and deletes pass. Calls must alternate between true and false, because creating a trigger
    // that exists, or dropping one that does not, is an error.
    RawConnection raw(Database::defaultPath());
    ASSERT_TRUE(raw.exec(refuse ? "CREATE TRIGGER refuse_update BEFORE UPDATE ON threads BEGIN "
                                  "SELECT RAISE(ABORT, 'disque plein'); END;"
                                : "DROP TRIGGER refuse_update;"))
        << qPrintable(raw.lastError);
}

TEST_F(ContentViewModelTest, ArchiveToastOnTheManualClock)
{
    select(QStringLiteral("A"));
    ContentViewState& v = view();
    QSignalSpy toastChanges(&v, &ContentViewState::archiveToastChanged);

    // The chat on screen: undone within 8 s, restored and shown again.
    v.archiveThreadFromSidebar(*v.sidebar()->thread("A"));
    ASSERT_TRUE(v.archiveUndoToast());
    EXPECT_EQ(v.archiveToastTitle(), QStringLiteral("Chat A"));
    EXPECT_TRUE(v.archiveUndoToast()->wasSelected);
    // Archiving the chat on screen clears the selection, so undo needs the toast's wasSelected
    // flag to know that it should show the chat again.
    EXPECT_FALSE(model().selectedThreadID());
    // At 7.9 of the 8 seconds the toast still stands and can be undone.
    clock.advance(7.9);
    v.undoArchive();
    EXPECT_FALSE(v.archiveUndoToast());
    EXPECT_FALSE(v.sidebar()->thread("A")->archivedAt);
    EXPECT_EQ(model().selectedThreadID(), QStringLiteral("A"));
    ASSERT_TRUE(waitForSelectionLoad());

    // A, then B 5 s later: the toast names B for 8 full seconds; undo restores only B.
    v.archiveThreadFromSidebar(*v.sidebar()->thread("B"));
    // B is archived at 0 s and C at 5 s. B's own time would end at 8 s, while C's toast must last
    // until 13 s.
    clock.advance(5);
    v.archiveThreadFromSidebar(*v.sidebar()->thread("C"));
    EXPECT_EQ(v.archiveToastTitle(), QStringLiteral("Chat C"));
    EXPECT_FALSE(v.archiveUndoToast()->wasSelected) << "C was not on screen";
    // This brings the clock to 12.9 s, past the end of B's time and just before the end of C's.
    clock.advance(7.9);
    ASSERT_TRUE(v.archiveUndoToast()) << "B's timer never hides C's toast";
    v.undoArchive();
    EXPECT_FALSE(v.sidebar()->thread("C")->archivedAt);
    // Once C's toast has replaced B's, undo no longer reaches B, which stays archived.
    EXPECT_TRUE(v.sidebar()->thread("B")->archivedAt);
    EXPECT_EQ(model().selectedThreadID(), QStringLiteral("A")) << "restoring a chat off screen keeps the selection";

    // Left alone, it goes after 8 s.
    v.archiveThreadFromSidebar(*v.sidebar()->thread("C"));
    // The limit is inclusive: at exactly 8 seconds the toast is gone. Its title is kept
    // separately, so the text does not go blank while the toast fades.
    clock.advance(8);
    EXPECT_FALSE(v.archiveUndoToast());
    EXPECT_FALSE(v.archiveToastShown());
    EXPECT_EQ(v.archiveToastTitle(), QStringLiteral("Chat C")) << "a toast fading out still names its chat";
    v.archiveThreadFromSidebar(*v.sidebar()->thread("A"));
    EXPECT_EQ(v.archiveToastTitle(), QStringLiteral("Chat A")) << "the next toast names its own chat";
    v.undoArchive();
    EXPECT_EQ(v.archiveToastTitle(), QStringLiteral("Chat A"));
    ASSERT_TRUE(waitForSelectionLoad());

    // Archived behind the new-chat sheet: not selected again by undo.
    v.setShowNewChat(true);
    // A is still the model's selection here, but the sheet covers it. It therefore does not count
    // as having been on screen, and undo restores it without selecting it.
    v.archiveThreadFromSidebar(*v.sidebar()->thread("A"));
    EXPECT_FALSE(v.archiveUndoToast()->wasSelected);
    v.undoArchive();
    EXPECT_FALSE(model().selectedThreadID());
}

TEST_F(ContentViewModelTest, ArchiveAndUndoFailures)
{
    ContentViewState& v = view();
    refuseThreadWrites(true);
    // The refused write must leave no trace: no toast, no archive date on the chat, and the
    // trigger's own message as the error text.
    v.archiveThreadFromSidebar(*v.sidebar()->thread("A"));
    EXPECT_FALSE(v.archiveUndoToast()) << "a refused archive shows no toast";
    EXPECT_EQ(model().errorText(), QStringLiteral("disque plein"));
    EXPECT_FALSE(v.sidebar()->thread("A")->archivedAt);
    v.dismissError();
    EXPECT_FALSE(model().errorText());
    refuseThreadWrites(false);

    v.archiveThreadFromSidebar(*v.sidebar()->thread("A"));
    ASSERT_TRUE(v.archiveUndoToast());
    // Writes are refused only after the archive has succeeded, so this time it is the restore that
    // fails.
    refuseThreadWrites(true);
    v.undoArchive();
    EXPECT_TRUE(v.archiveUndoToast()) << "a refused restore keeps the toast";
    EXPECT_EQ(model().errorText(), QStringLiteral("disque plein"));
    refuseThreadWrites(false);
    // The failed undo neither stopped nor restarted the countdown, so 8 seconds from the archive
    // are enough to hide the toast.
    clock.advance(8);
    EXPECT_FALSE(v.archiveUndoToast()) << "its timer still runs";

    // Deleted while its toast shows: undo selects nothing and the toast goes.
    select(QStringLiteral("B"));
    v.archiveThreadFromSidebar(*v.sidebar()->thread("B"));
    // The toast now refers to a chat that no longer exists. Undo has to cope with finding nothing
    // to restore and still clear the toast.
    model().deleteThread(QStringLiteral("B"));
    v.undoArchive();
    EXPECT_FALSE(v.archiveUndoToast());
    EXPECT_FALSE(model().selectedThreadID());
}

TEST_F(ContentViewModelTest, UndoRestoresExactlyWhatTheArchiveChanged)
{
    // A team: root T with members M1 (archived long ago) and M2; T has an active goal and a draft.
    addThread(QStringLiteral("T"), 1'800'000'010.0);
    ChatThread old = addThread(QStringLiteral("M1"));
    // This date is far from any the archive would write, so the checks can tell an untouched
    // member from one archived again.
    old.archivedAt = Date{1'700'000'000.0};
    store().save(old);
    ChatThread member = addThread(QStringLiteral("M2"));
    store().save(ChatMessage{QStringLiteral("T-m"), QStringLiteral("T"), QStringLiteral("user"),
                             QStringLiteral("Forme une équipe"), Date{1'700'000'000.0}});
    AgentTeam team{QStringLiteral("TEAM"), QStringLiteral("T"), QStringLiteral("T-m"), QStringLiteral("Équipe"),
                   QString(), Date{1'700'000'001.0}, {}};
    for (const QString& id : {QStringLiteral("M1"), QStringLiteral("M2")})
        team.members.append({QStringLiteral("TEAM"), id, QStringLiteral("T"), QStringLiteral("Relecteur"),
                             QStringLiteral("relire"), Date{1'700'000'002.0}});
    // The whole team is stored before ensureModel(), so the model finds it complete when it loads.
    store().createAgentTeam(team, {member}, {});
    ensureModel();
    select(QStringLiteral("T"));
    ASSERT_TRUE(model().createGoal(QStringLiteral("Livrer"), QString("T")));
    model().updateComposerDraft(QStringLiteral("Brouillon en cours"), QStringLiteral("T"));

    ContentViewState& v = view();
    v.archiveThreadFromSidebar(*v.sidebar()->thread("T"));
    ASSERT_TRUE(v.archiveUndoToast());
    // Archiving the root takes its members along, but the report lists only the chats this action
    // changed. M1 was archived before and is left out, which is what keeps undo from restoring it.
    EXPECT_EQ(v.archiveUndoToast()->report.archivedThreadIDs, (QStringList{"T", "M2"}));
    EXPECT_EQ(v.archiveUndoToast()->report.pausedGoalThreadIDs, QStringList{"T"});
    EXPECT_EQ(v.sidebar()->thread("M1")->archivedAt, Date{1'700'000'000.0}) << "an archived member keeps its date";
    EXPECT_EQ(model().chatState("T").goal->status, GoalStatus::paused);

    // Undo works from the report: it restores T and M2 and resumes the goal of T, the one chat
    // listed as paused.
    v.undoArchive();
    EXPECT_FALSE(v.sidebar()->thread("T")->archivedAt);
    EXPECT_FALSE(v.sidebar()->thread("M2")->archivedAt);
    EXPECT_EQ(v.sidebar()->thread("M1")->archivedAt, Date{1'700'000'000.0}) << "undo leaves what it did not archive";
    EXPECT_EQ(model().chatState("T").goal->status, GoalStatus::active) << "the goal it paused runs again";
    // The composer is read after the load has finished, because the draft returns with the
    // reselected chat.
    ASSERT_TRUE(waitForSelectionLoad());
    EXPECT_EQ(model().composer(), QStringLiteral("Brouillon en cours")) << "the draft comes back with the chat";
}
} // namespace
