/*
 * Drives a CodePaneState through its public calls and compares what it then shows with tables of
 * expected values, covering tab restore, opening and closing, strip scrolling, tree width and file
 * search. Tests build a CodePaneFixture, which supplies the session memory and defaults that a
 * pane starts from and records side effects such as stopped terminals and copied paths. Stored
 * state goes into the fixture before the pane is shown, because showing it is what brings the
 * chat's tabs in. Tab lists are flattened to short strings, so one comparison checks order, label,
 * path and active tab together.
 */
#include "code/pane/CodePaneFixture.h"

#include "support/Wait.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

using M = CodePaneMode;

// "Label" or "Label:path", with "*" before the active tab.
QStringList describe(const QList<WorkspaceTab>& tabs, const std::optional<QUuid>& active)
{
    // An empty active id equals no tab's id, so a strip without an active tab is described with no
    // star at all.
    QStringList out;
    for (const WorkspaceTab& tab : tabs)
        out << (active == tab.id ? "*" : "") + CodePaneModes::label(tab.mode) + (tab.path ? ":" + *tab.path : "");
    return out;
}

QStringList describe(const CodePaneState& pane)
{
    // Forwards to the overload above, so a live pane and a stored session are rendered the same
    // way and can be held against the same expected list.
    return describe(pane.tabs(), pane.activeTabID());
}

WorkspaceTab tab(M mode, std::optional<QString> path = std::nullopt)
{
    // Each call makes a new id, so two tabs with the same mode and path still differ. A test that
    // needs to name a tab later must keep the returned value or read it back from the pane.
    return WorkspaceTab{QUuid::createUuid(), mode, std::move(path)};
}

} // namespace

TEST(CodePane, RestoresTheChatsTabs)
{
    struct Case {
        const char* name;
        std::optional<QList<WorkspaceTab>> stored; // none: no session
        int storedActive = -1;                    // index into stored; -2: an unknown id
        std::optional<M> preferredMode;
        std::optional<QString> preferredPath;
        QStringList expected;
        bool saved; // the session in memory afterwards is what the pane shows
    };
    // Rows with saved false show a fallback tab as active while the session in memory still
    // differs from the pane. In "three with one appearance" the active index 2 counts the list as
    // stored: the terminal is third there, yet second in the expected strip once the appearance
    // tab is dropped.
    const QList<Case> cases{
        {"no session", std::nullopt, -1, std::nullopt, std::nullopt, {"*Modifications"}, true},
        {"no session, a request", std::nullopt, -1, M::projectFiles, "src/a.cpp", {"*Fichiers:src/a.cpp"}, true},
        {"only appearance", QList<WorkspaceTab>{tab(M::appearance)}, 0, M::branch, std::nullopt, {"*Branche"}, true},
        {"three with one appearance",
         QList<WorkspaceTab>{tab(M::branch), tab(M::appearance), tab(M::terminal)},
         2, std::nullopt, std::nullopt, {"Branche", "*Terminal"}, true},
        {"unknown active id: first worktree",
         QList<WorkspaceTab>{tab(M::branch), tab(M::worktree), tab(M::worktree, "x")},
         -2, std::nullopt, std::nullopt, {"Branche", "*\u00C9tat Git", "\u00C9tat Git:x"}, false},
        {"unknown active id, no worktree: first", QList<WorkspaceTab>{tab(M::branch), tab(M::terminal)}, -2,
         std::nullopt, std::nullopt, {"*Branche", "Terminal"}, false},
        {"request applied over a stored session", QList<WorkspaceTab>{tab(M::branch)}, 0, M::terminal, std::nullopt,
         {"Branche", "*Terminal"}, true},
        {"request matching a stored tab", QList<WorkspaceTab>{tab(M::projectFiles, "a"), tab(M::branch)}, 1,
         M::projectFiles, "a", {"*Fichiers:a", "Branche"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CodePaneFixture fixture;
        if (c.stored) {
            // Left empty for -1, so a stored list can also be saved with no active id.
            std::optional<QUuid> active;
            if (c.storedActive >= 0) active = (*c.stored)[c.storedActive].id;
            if (c.storedActive == -2) active = QUuid::createUuid();
            fixture.memory.save(*c.stored, active, "chat");
        }
        auto pane = fixture.makePane();
        // Both preferences are set before the pane is shown, so the restore itself has to take
        // them into account rather than a later request.
        pane->setPreferredMode(c.preferredMode);
        pane->setPreferredPath(c.preferredPath);
        CodePaneFixture::show(*pane, paneChat("chat"), std::nullopt);

        EXPECT_EQ(describe(*pane), c.expected);
        const auto session = fixture.memory.session("chat");
        // A session must exist even for the rows that stored none: showing the chat creates one. A
        // failed ASSERT leaves the whole test, so the remaining rows would not run.
        ASSERT_TRUE(session);
        // Compared with c.saved instead of expected true, so a false row fails if the pane does
        // write its fallback choice to memory.
        EXPECT_EQ(session->tabs == pane->tabs() && session->activeID == pane->activeTabID(), c.saved);
        const auto active = std::find_if(pane->tabs().begin(), pane->tabs().end(),
                                         [&](const WorkspaceTab& t) { return t.id == pane->activeTabID(); });
        // Guards the dereferences below, and also proves that the active id belongs to a tab in
        // the strip.
        ASSERT_NE(active, pane->tabs().end());
        EXPECT_EQ(pane->mode(), active->mode);
        EXPECT_EQ(pane->activeTabPath(), active->path);
    }
}

TEST(CodePane, AnotherChatBringsItsOwnTabsAndResetsTheRest)
{
    CodePaneFixture fixture;
    // Saved without an active id and without a worktree tab, so the restore falls back to the
    // first tab, the terminal.
    fixture.memory.save({tab(M::terminal), tab(M::sideChat)}, std::nullopt, "b");
    auto pane = fixture.makePane();
    CodePaneFixture::show(*pane, paneChat("a"), std::nullopt);
    pane->openNewBrowserTab();
    // A new browser tab is appended, so last() is the one just opened.
    pane->setBrowserTabTitle(pane->tabs().last().id.toString(), "page");
    ASSERT_EQ(pane->browserTabTitles().size(), 1);
    // The file tab, the search and the page title are all state of chat "a" that must be gone once
    // "b" is shown.
    pane->openTab(M::projectFiles, QStringLiteral("main.c"));
    pane->setSearch("main");

    pane->setThread(paneChat("b"), std::nullopt);
    // Created after setThread, so it counts just the scroll requests emitted while the pending
    // restore runs.
    QSignalSpy scrolls(pane.get(), &CodePaneState::tabScrollRequested);
    pane->runPendingRestore();
    EXPECT_EQ(describe(*pane), (QStringList{"*Terminal", "Chat lat\u00E9ral"}));
    // The strip, still scrolled where the other chat's tabs were, brings the active tab in.
    EXPECT_EQ(pane->tabScrollRequest(), pane->activeTabID());
    EXPECT_EQ(scrolls.size(), 1);
    EXPECT_EQ(pane->search(), "");
    EXPECT_EQ(pane->selectedPath(), std::nullopt);
    EXPECT_TRUE(pane->browserTabTitles().isEmpty());

    // Going back shows that the tabs of "a" were kept without an explicit save: the default tab,
    // then the two opened here, with the file tab still active.
    pane->setThread(paneChat("a"), std::nullopt);
    pane->runPendingRestore();
    EXPECT_EQ(describe(*pane), (QStringList{"Modifications", "Navigateur", "*Fichiers:main.c"}));
    EXPECT_EQ(pane->tabScrollRequest(), pane->activeTabID());
}

TEST(CodePane, OutsideOpenRequests)
{
    struct Case {
        const char* name;
        QList<WorkspaceTab> tabs;
        int active;
        std::optional<M> mode;
        std::optional<QString> path;
        bool forceNew;
        QStringList expected;
    };
    // A browser request without the force flag reuses a tab: the active one if it is a browser,
    // else the first browser in the strip. With tabs browser, changes, browser and index 2 active,
    // the third stays active instead of the first.
    const QList<Case> cases{
        {"browser while a browser tab is active", {tab(M::browser), tab(M::changes), tab(M::browser)}, 2, M::browser,
         std::nullopt, false, {"Navigateur", "Modifications", "*Navigateur"}},
        {"browser while another tab is active", {tab(M::changes), tab(M::browser), tab(M::browser)}, 0, M::browser,
         std::nullopt, false, {"Modifications", "*Navigateur", "Navigateur"}},
        {"browser without a browser tab", {tab(M::changes)}, 0, M::browser, std::nullopt, false,
         {"Modifications", "*Navigateur"}},
        {"browser forced new", {tab(M::browser)}, 0, M::browser, std::nullopt, true, {"Navigateur", "*Navigateur"}},
        {"a file", {tab(M::changes)}, 0, M::projectFiles, "a.txt", false, {"Modifications", "*Fichiers:a.txt"}},
        {"no mode, even with a path", {tab(M::changes), tab(M::branch)}, 0, std::nullopt, "a.txt", false,
         {"*Modifications", "Branche"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CodePaneFixture fixture;
        fixture.memory.save(c.tabs, c.tabs[c.active].id, "chat");
        auto pane = fixture.makePane();
        CodePaneFixture::show(*pane, paneChat("chat"), std::nullopt);
        pane->setPreferredMode(c.mode);
        pane->setPreferredPath(c.path);
        pane->setForceNewBrowserTab(c.forceNew);
        // The new id goes in last, after mode, path and the force flag, so that the request it
        // announces finds these values in place.
        pane->setExternalOpenRequestID(QUuid::createUuid().toString());
        EXPECT_EQ(describe(*pane), c.expected);
    }
}

TEST(CodePane, TabOperations)
{
    struct Case {
        const char* name;
        int active;
        std::function<void(CodePaneState&)> act;
        QStringList expected;
        // True where the action empties the strip, which must ask for the pane to be closed.
        bool paneClosed = false;
    };
    // Three tabs: a file tab, a terminal and a browser.
    const QList<Case> cases{
        {"close the active middle tab", 1, [](CodePaneState& p) { p.close(p.tabs()[1]); },
         {"Fichiers:a.txt", "*Navigateur"}},
        {"close the active last tab", 2, [](CodePaneState& p) { p.close(p.tabs()[2]); },
         {"Fichiers:a.txt", "*Terminal"}},
        {"close an inactive tab", 0, [](CodePaneState& p) { p.close(p.tabs()[2]); }, {"*Fichiers:a.txt", "Terminal"}},
        {"close others", 0, [](CodePaneState& p) { p.closeOtherTabs(p.tabs()[1]); }, {"*Terminal"}},
        {"close others of a closed tab", 0,
         [](CodePaneState& p) {
             // A copy, because the tab is about to leave the list. Asking to close the others of a
             // tab that is no longer there must change nothing; otherwise the two remaining tabs
             // would go too.
             const WorkspaceTab gone = p.tabs()[2];
             p.close(gone);
             p.closeOtherTabs(gone);
         },
         {"*Fichiers:a.txt", "Terminal"}},
        {"close every tab", 0,
         [](CodePaneState& p) {
             while (!p.tabs().isEmpty()) p.close(p.tabs().first());
         },
         {}, true},
        {"open a file that has a tab", 2, [](CodePaneState& p) { p.openTab(M::projectFiles, QStringLiteral("a.txt")); },
         {"*Fichiers:a.txt", "Terminal", "Navigateur"}},
        {"open the same mode without a path", 2, [](CodePaneState& p) { p.openTab(M::projectFiles, std::nullopt); },
         {"Fichiers:a.txt", "Terminal", "Navigateur", "*Fichiers"}},
        {"browser twice", 0,
         [](CodePaneState& p) {
             // Unlike an outside request, openTab does not reuse a browser tab: with one already
             // in the strip, this call and the next leave three.
             p.openTab(M::browser, std::nullopt);
             p.openNewBrowserTab();
         },
         {"Fichiers:a.txt", "Terminal", "Navigateur", "Navigateur", "*Navigateur"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CodePaneFixture fixture;
        // Kept in a local so that the active id saved below is the id of a tab in the same list.
        const QList<WorkspaceTab> tabs{tab(M::projectFiles, "a.txt"), tab(M::terminal), tab(M::browser)};
        fixture.memory.save(tabs, tabs[c.active].id, "chat");
        auto pane = fixture.makePane();
        CodePaneFixture::show(*pane, paneChat("chat"), std::nullopt);
        // Attached after the pane is shown, so just the requests caused by the action are counted.
        QSignalSpy closed(pane.get(), &CodePaneState::closePaneRequested);
        c.act(*pane);
        EXPECT_EQ(describe(*pane), c.expected);
        // Closing the three tabs one by one must give a single request, from the last close, not
        // one per tab.
        EXPECT_EQ(closed.count() == 1, c.paneClosed);
        const auto session = fixture.memory.session("chat");
        EXPECT_EQ(describe(session->tabs, session->activeID), c.expected) << "every change is saved";
    }
}

TEST(CodePane, ClosingReleasesTheTabsResources)
{
    CodePaneFixture fixture;
    // Two terminals, so closing one leaves another open, and a changes tab that is active and
    // holds no terminal or browser session to release.
    const QList<WorkspaceTab> tabs{tab(M::terminal), tab(M::browser), tab(M::terminal, "x"), tab(M::changes)};
    fixture.memory.save(tabs, tabs[3].id, "chat");
    auto pane = fixture.makePane();
    CodePaneFixture::show(*pane, paneChat("chat"), std::nullopt);
    const QString browserKey = "chat:browser:" + workspaceTabIDText(tabs[1].id);
    EXPECT_EQ(pane->browserSessionKey(tabs[1].id), browserKey);
    // Upper-casing the whole key and then putting the prefix back in lower case gives the same
    // text only if the id part is already upper case.
    EXPECT_EQ(browserKey, browserKey.toUpper().replace("CHAT:BROWSER:", "chat:browser:"));

    // toString gives the id in braces and lower case, while the session key holds it in upper
    // case, so the pane has to accept this spelling as well.
    pane->setBrowserTabTitle(tabs[1].id.toString(), "Example");
    // Read through the property system, where each tab is a map of named values rather than a
    // WorkspaceTab.
    EXPECT_EQ(pane->property("tabs").toList()[1].toMap().value("displayTitle"), "Example");
    EXPECT_EQ(pane->property("tabs").toList()[1].toMap().value("title"), "Nouvel onglet")
        << "the open-tabs menu and the close button keep the tab's own title";
    EXPECT_EQ(pane->property("tabs").toList()[1].toMap().value("tooltip"), "Navigateur");
    pane->setBrowserTabTitle(tabs[0].id.toString(), "Example");
    EXPECT_EQ(pane->property("tabs").toList()[0].toMap().value("displayTitle"), "Terminal")
        << "only a browser tab takes a page title";

    // Closing a terminal tab ends the chat's terminal even with another one open.
    pane->close(tabs[0]);
    // The terminal is stopped by chat id, not by tab id, which is why closing either terminal tab
    // records the same "chat".
    EXPECT_EQ(fixture.stoppedTerminals, QStringList{"chat"});
    pane->close(tabs[1]);
    EXPECT_EQ(fixture.removedBrowserSessions, QStringList{browserKey});
    EXPECT_TRUE(pane->browserTabTitles().isEmpty());
    pane->setBrowserTabTitle(tabs[1].id.toString(), "Late");
    EXPECT_TRUE(pane->browserTabTitles().isEmpty()) << "a title after the tab closed is dropped";

    // The strip now holds the second terminal and the changes tab, so this closes just that
    // terminal and adds the second stop.
    pane->closeOtherTabs(tabs[3]);
    EXPECT_EQ(fixture.stoppedTerminals, (QStringList{"chat", "chat"}));

    // Paths are copied only for tabs that have one.
    pane->openTab(M::projectFiles, QStringLiteral("src/é.txt"));
    for (const WorkspaceTab& t : pane->tabs()) pane->copyTabPath(workspaceTabIDText(t.id));
    EXPECT_EQ(fixture.copied, QStringList{"src/é.txt"});

    // The changes and file tabs are the two left, and the second close again takes index 0 because
    // the list has shifted. With no tab active, the browser session id falls back to the "default"
    // key.
    pane->close(pane->tabs()[0]);
    pane->close(pane->tabs()[0]);
    EXPECT_EQ(pane->activeBrowserSessionID(), "chat:browser:default");
}

TEST(CodePane, StripWidths)
{
    struct Case {
        double paneWidth;
        int tabs;
        double tabsWidth;
        double scroller;
        bool overflow;
    };
    // The rows fit a tab row of 4 + 242 per tab and 136 of the pane kept from the scroller. At 400
    // wide, 264 remain for a 730 row, so it overflows; at 900, 764 remain and the scroller stops
    // at 730. At 100 it stays at 0 instead of going negative. The last two rows are the boundary:
    // 246 left for a 246 row is no overflow, 245 is.
    const QList<Case> cases{
        {400, 3, 730, 264, true}, {900, 3, 730, 730, false}, {100, 3, 730, 0, true}, {900, 1, 246, 246, false},
        {136 + 246, 1, 246, 246, false}, {136 + 245, 1, 246, 245, true},
    };
    for (const Case& c : cases) {
        CodePaneFixture fixture;
        auto pane = fixture.makePane();
        // Showing a chat without a session gives one default tab, so the loop below has to add
        // only the others.
        CodePaneFixture::show(*pane, paneChat("chat"), std::nullopt);
        while (pane->tabs().size() < c.tabs) pane->openNewBrowserTab();
        pane->setPaneWidth(c.paneWidth);
        SCOPED_TRACE(c.paneWidth);
        EXPECT_EQ(pane->tabsWidth(), c.tabsWidth);
        EXPECT_EQ(pane->tabScrollerWidth(), c.scroller);
        EXPECT_EQ(pane->showsOverflowMenu(), c.overflow);
    }
}

// Five tabs make a row 1214 wide; the active one is at 4 + 242 × its index. A scroller of 362
// holds one tab and a half (a window 1000 wide), one of 212 less than a tab (850 wide).
TEST(CodePane, TheStripKeepsTheActiveTabInView)
{
    CodePaneFixture fixture;
    auto pane = fixture.makePane();
    CodePaneFixture::show(*pane, paneChat("chat"), std::nullopt);
    while (pane->tabs().size() < 5) pane->openNewBrowserTab();
    struct Case {
        const char* name;
        int active;
        // The scroll offset before, the visible width, and the offset expected back.
        double x, view, kept;
    };
    // Offsets stay between 0 and the row width less the view. The last tab ends at 1214, so a 362
    // view stops at 852. Tab 3 ends at 972, giving 972 - 362 = 610. Where the leading edge wins,
    // the 4 before the tab stays visible: tab 2 starts at 488 and gives 484. From 2000 with a 564
    // view, the offset is first cut to 650; tab 1 is still left of that, so the result is 242.
    const Case cases[] = {
        {"shown whole: unmoved", 2, 300, 564, 300},
        {"the last, after the strip narrowed", 4, 650, 362, 852},
        {"right of the view: its trailing edge comes in", 3, 0, 362, 610},
        {"left of the view: its leading edge comes in", 0, 852, 362, 0},
        {"a strip narrower than a tab: its leading edge", 2, 0, 212, 484},
        {"the last in a strip narrower than a tab", 4, 0, 212, 968},
        {"past the row's end", 1, 2000, 564, 242},
        {"a strip wider than the row", 4, 40, 1300, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pane->activateTab(workspaceTabIDText(pane->tabs()[c.active].id));
        EXPECT_EQ(pane->tabScrollKeepingActive(c.x, c.view), c.kept);
    }
    // A request brings the tab to the leading edge, as far as the row allows.
    EXPECT_EQ(pane->tabScrollTo(workspaceTabIDText(pane->tabs()[1].id), 0, 362), 242);
    // Tab 4 would ask for 968, but the row allows no more than 852.
    EXPECT_EQ(pane->tabScrollTo(workspaceTabIDText(pane->tabs()[4].id), 0, 362), 852);
    // An id that matches no tab leaves the offset as it was.
    EXPECT_EQ(pane->tabScrollTo(QStringLiteral("closed"), 17, 362), 17);
}

TEST(CodePane, TreeWidth)
{
    struct Case {
        double paneWidth;
        std::optional<double> custom;
        std::optional<double> live;
        double expected;
    };
    // A live width is shown in place of the computed one. A custom width is still bounded by the
    // pane, 700 becoming 620 in a pane of 1400, but 180 is kept although it is below the 250 that
    // a 600 pane shows by default.
    const QList<Case> cases{
        {1000, {}, {}, 350}, {600, {}, {}, 250}, {300, {}, {}, 150}, {1400, 700, {}, 620},
        {1000, {}, 200, 200}, {1000, 180, {}, 180},
    };
    for (const Case& c : cases) {
        CodePaneFixture fixture;
        auto pane = fixture.makePane();
        pane->setPaneWidth(c.paneWidth);
        if (c.custom) {
            pane->setTreeWidth(*c.custom);
            // The width and the flag are separate state: both are set here to make the value count
            // as chosen by the user.
            pane->setTreeWidthIsCustom(true);
        }
        pane->setLiveTreeWidth(c.live);
        EXPECT_EQ(pane->displayedTreeWidth(), c.expected) << c.paneWidth;
    }
}

TEST(CodePane, TreeWidthMigration)
{
    struct Case {
        std::optional<double> stored;
        qint64 version;
        double expected;
    };
    // At version 0, 236.9 is reset to 250 while 233 and 237 themselves are kept, so the ends of
    // that range do not count. At version 1, 279 is reset. From version 2 on a width is left
    // alone: 235 lies inside the first range and survives.
    const QList<Case> cases{
        {236.9, 0, 250}, {237, 0, 237}, {233, 0, 233}, {279, 1, 250}, {282, 0, 282}, {235, 2, 235}, {235, 3, 235},
        {std::nullopt, 0, 250},
    };
    for (const Case& c : cases) {
        CodePaneFixture fixture;
        if (c.stored) fixture.defaults.set("codeTreeWidth", *c.stored);
        fixture.defaults.set("codeTreeWidthTokenVersion", c.version);
        auto pane = fixture.makePane();
        // The stored width and version are written before the pane is made, and the results are
        // read only after appear.
        pane->appear();
        SCOPED_TRACE(c.stored.value_or(-1));
        EXPECT_EQ(pane->treeWidth(), c.expected);
        // The version is raised to 2 once migrated, so the reset cannot hit a later choice, and a
        // higher version such as 3 is not lowered.
        EXPECT_EQ(pane->treeWidthTokenVersion(), std::max<qint64>(c.version, 2));
    }
}

TEST(CodePane, DerivedValues)
{
    CodePaneFixture fixture;
    auto pane = fixture.makePane();
    // Checked before any chat is shown, while the strip is still empty.
    EXPECT_EQ(pane->activeTabPath(), std::nullopt) << "no active tab";
    CodePaneFixture::show(*pane, paneChat("chat"), paneLocalHost);

    // Diff modes and what stands below the strip.
    const QList<std::tuple<M, bool, bool>> modes{
        {M::changes, true, true},    {M::worktree, true, true},   {M::branch, true, true},
        {M::projectFiles, false, true}, {M::contentSearch, false, true}, {M::terminal, false, false},
        {M::browser, false, false},  {M::sideChat, false, false}, {M::agentTree, false, false},
        {M::appearance, false, true},
    };
    for (const auto& [mode, diff, toolbar] : modes) {
        pane->openTab(mode, std::nullopt);
        EXPECT_EQ(pane->isDiffMode(), diff) << rawText(mode).toStdString();
        EXPECT_EQ(pane->showsToolbar(), toolbar) << rawText(mode).toStdString();
    }

    // The review comments bar needs a diff mode and a comment.
    pane->setReviewCommentCount(1);
    // The loop above ended on the appearance tab, which is not a diff mode, so one comment alone
    // does not bring the bar up.
    EXPECT_FALSE(pane->showsReviewCommentsBar());
    pane->openTab(M::changes, std::nullopt);
    EXPECT_TRUE(pane->showsReviewCommentsBar());
    pane->setReviewCommentCount(0);
    EXPECT_FALSE(pane->showsReviewCommentsBar());

    // The turn under review needs the changes mode and both trees.
    TurnChanges turn;
    // The same id as the chat being shown.
    turn.threadID = "chat";
    turn.messageID = "m";
    turn.beforeTree = "a";
    pane->setLatestTurnChanges(turn);
    EXPECT_EQ(pane->turnReview(), std::nullopt) << "no after tree";
    turn.afterTree = "b";
    pane->setLatestTurnChanges(turn);
    // The changes tab opened for the comments bar is still active here, so the after tree was the
    // only thing lacking.
    EXPECT_TRUE(pane->turnReview());
    pane->openTab(M::worktree, std::nullopt);
    EXPECT_EQ(pane->turnReview(), std::nullopt) << "worktree mode";
}

TEST(CodePane, SelectedAndVisibleFiles)
{
    CodePaneFixture fixture;
    fixture.scriptedListing = true;
    // Two paths differ only in case, to tell search, which ignores case, from selection, which
    // does not; the accented name tests case folding beyond ASCII.
    fixture.listedPaths = {"docs/README.md", "src/Main.cpp", "src/main.cpp", "img/logo.png", "src/Été.txt"};
    auto pane = fixture.makePane();
    CodePaneFixture::show(*pane, paneChat("chat"), paneLocalHost);
    pane->openTab(M::projectFiles, std::nullopt);
    // The listing arrives later, so the test waits for it; the row indexes used below need the
    // files to be there.
    ASSERT_TRUE(waitUntil([&] { return pane->files().size() == 5; }));

    // The tree's first file row comes first; its folders are passed over.
    ASSERT_TRUE(pane->firstDisplayedFile());
    EXPECT_EQ(pane->firstDisplayedFile()->path, pane->visibleTreeRows()[1].node().file->path);
    EXPECT_TRUE(pane->visibleTreeRows()[0].node().isFolder());
    // Opening the files tab without a path selects the first displayed file by itself. The
    // selection holds the file's id, not its bare path.
    EXPECT_EQ(pane->selectedPath(), pane->firstDisplayedFile()->id());

    struct Case {
        QString search;
        QStringList visible;
    };
    // Results keep the order of the listing, not that of the tree. The search runs over the path,
    // ignoring case even for accented letters, and the leading space in " main" is not trimmed, so
    // it matches nothing.
    const QList<Case> cases{
        {"", {"docs/README.md", "src/Main.cpp", "src/main.cpp", "img/logo.png", "src/Été.txt"}},
        {"MAIN", {"src/Main.cpp", "src/main.cpp"}},
        {"readme", {"docs/README.md"}},
        {"été", {"src/Été.txt"}},
        {"ete", {}}, // accents count
        {" main", {}}, // used as typed
    };
    for (const Case& c : cases) {
        pane->setSearch(c.search);
        QStringList visible;
        for (const ChangedFile& f : pane->visibleFiles()) visible << f.path;
        EXPECT_EQ(visible, c.visible) << c.search.toStdString();
    }

    // Selection goes by the whole id; a local image is media on this machine only.
    pane->selectPath("img/logo.png");
    ASSERT_TRUE(pane->selectedFile());
    EXPECT_EQ(pane->selectedLocalMediaPath(), "img/logo.png");
    // Same chat on another host, with no restore run in between: the image is no longer local
    // media, yet the listed files can still be selected.
    pane->setThread(paneChat("chat"), Host{"LOCAL", "Ce Mac", "remote", "/"});
    EXPECT_EQ(pane->selectedLocalMediaPath(), std::nullopt);
    pane->selectPath("src/main.cpp");
    // The exact-case path must win over src/Main.cpp, which comes earlier in the listing.
    EXPECT_EQ(pane->selectedFile()->path, "src/main.cpp");
}
