/*
 * Drives the state behind a browser tab and checks what its reload button, menu, suggestions and
 * title report. The pane finds its session in the store by tab key and host, so a test sets the
 * key first, puts a fake web view into that session and then steers the page through the view.
 * History feeds the suggestions, and moving the manual clock lets hidden sessions expire. In the
 * last test the key follows the active tab of a code pane instead.
 */
#include "code/browser/BrowserFixture.h"
#include "code/browser/BrowserHistory.h"
#include "code/browser/BrowserSessionStore.h"
#include "code/pane/CodePaneFixture.h"
#include "platform/UserDefaults.h"
#include "state/pane/BrowserPane.h"
#include "support/ManualClock.h"
#include "support/Sandbox.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

// Members are destroyed in reverse order, so the pane goes before the store and history whose
// addresses it was given. Keep it last, and keep defaults ahead of history, which is built from
// it.
struct BrowserPaneStateTest : testing::Test {
    ManualClock clock;
    UserDefaults defaults{Sandbox::configHome() + "/pane.conf"};
    BrowserHistory history{defaults, "browserRecentPages"};
    BrowserSessionStore store;
    BrowserPaneState pane;

    BrowserPaneStateTest()
    {
        pane.setStore(&store);
        pane.setHistory(&history);
    }
    QStringList disabledRows() const
    {
        QStringList out;
        for (const QVariant& row : pane.menuRows())
            if (row.toMap().value("disabled").toBool()) out << row.toMap().value("title").toString();
        return out;
    }
};

} // namespace

TEST_F(BrowserPaneStateTest, NewTabThenConnectingThenLoadingPage)
{
    pane.setKey("chat:browser:default", Host{"h", "h", QString("devbox"), "/"});
    BrowserSession* session = pane.session();
    ASSERT_EQ(session, store.session("chat:browser:default", Host{"h", "h", QString("devbox"), "/"}));
    FakeWebView* view = giveFakeWebView(*session);

    EXPECT_TRUE(pane.showsNewTabPage());
    EXPECT_FALSE(pane.reloadEnabled());
    EXPECT_FALSE(pane.showsProgress());
    EXPECT_EQ(disabledRows(), (QStringList{"Copier l\u2019adresse", "Ouvrir dans le navigateur par d\u00E9faut"}));

    // A suggestion of this machine starts the tunnel; the new-tab page stays meanwhile.
    history.record("http://localhost:9/", "Dev", QString("devbox"));
    // Offered because it was recorded under devbox, the same name the pane's host carries.
    ASSERT_EQ(pane.suggestions().size(), 1);
    pane.openSuggestion(pane.suggestions().first().toMap().value("url").toString());
    EXPECT_TRUE(session->isConnecting());
    EXPECT_TRUE(pane.reloadEnabled());
    EXPECT_TRUE(pane.showsProgress());
    EXPECT_TRUE(pane.showsNewTabPage());
    session->stopLoading();

    // A page loading: the reload button stops it.
    session->setAddress("example.com");
    session->navigate();
    Q_EMIT view->started();
    EXPECT_EQ(pane.reloadSymbol(), "xmark");
    EXPECT_EQ(pane.reloadHelp(), "Arr\u00EAter le chargement");
    // Compared with the count so far, since the earlier steps may have stopped the view as well.
    const int stops = view->stops;
    pane.reloadOrStop();
    EXPECT_EQ(view->stops, stops + 1);
    EXPECT_EQ(pane.reloadSymbol(), "arrow.clockwise");

    view->finish("Example");
    EXPECT_FALSE(pane.showsNewTabPage());
    EXPECT_TRUE(disabledRows().isEmpty());
    // The same call as before now reloads, because the page has finished.
    pane.reloadOrStop();
    EXPECT_EQ(view->reloads, 1);

    // The rows: a copy of the address, the page in the default browser, a new tab.
    QGuiApplication::clipboard()->setText("before");
    QList<QUrl> opened;
    pane.setOpenURL([&](const QUrl& url) { opened << url; });
    QSignalSpy newPage(&pane, &BrowserPaneState::newPageRequested);
    for (const QVariant& row : pane.menuRows()) pane.chooseMenuRow(row.toMap().value("id").toString());
    // The address was typed without a scheme; both rows use the form completed to https.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "https://example.com");
    EXPECT_EQ(opened, QList<QUrl>{QUrl("https://example.com")});
    EXPECT_EQ(newPage.count(), 1);
}

TEST_F(BrowserPaneStateTest, SuggestionsAreTheFirstEightOfThisMachine)
{
    for (int i = 0; i < 12; ++i) history.record(QString("https://p%1.example/").arg(i), "P", std::nullopt);
    // Newest first, the twelve pages run from p11 down to p0, and eight of them end at p4. This
    // page is newer than all of them but belongs to another machine; were it filtered out after
    // the cut to eight, seven would be left.
    history.record("http://localhost:3000/", "Elsewhere", QString("other"));
    pane.setKey("chat:browser:default", std::nullopt);
    const QVariantList shown = pane.suggestions();
    ASSERT_EQ(shown.size(), 8);
    EXPECT_EQ(shown.first().toMap().value("url").toString(), "https://p11.example/");
    EXPECT_EQ(shown.last().toMap().value("url").toString(), "https://p4.example/");
}

TEST_F(BrowserPaneStateTest, VisibilityAndTitlesFollowTheKey)
{
    QSignalSpy titles(&pane, &BrowserPaneState::titleChange);
    pane.setKey("chat:browser:A", std::nullopt);
    FakeWebView* view = giveFakeWebView(*pane.session());
    pane.setOnscreen(true);
    EXPECT_EQ(titles.count(), 1);
    EXPECT_EQ(titles.last().first().toString(), "Nouvel onglet");
    pane.session()->setAddress("example.com");
    pane.session()->navigate();
    view->finish("Example");
    EXPECT_EQ(titles.last().first().toString(), "Example");
    const int reported = titles.count();
    pane.session()->setAddress("typing");
    EXPECT_EQ(titles.count(), reported); // only title changes are reported

    // Another tab on screen: A is hidden from now on and expires; B is kept while shown.
    pane.setKey("chat:browser:B", std::nullopt);
    // A went off screen through the key change alone. The advance covers the retention time and a
    // full prune interval, so a sweep falls after A's time is up even if one came just before.
    clock.advance(BrowserSessionStore::retention + BrowserSessionStore::pruneInterval + 1);
    EXPECT_FALSE(store.contains("chat:browser:A"));
    EXPECT_TRUE(store.contains("chat:browser:B"));
    pane.setOnscreen(false);
    clock.advance(BrowserSessionStore::retention + BrowserSessionStore::pruneInterval + 1);
    EXPECT_FALSE(store.contains("chat:browser:B"));
}

TEST_F(BrowserPaneStateTest, ATabOpenedFromABrowserTabKeepsItsTitleAndGetsNoBrowser)
{
    const std::pair<CodePaneMode, QString> cases[] = {
        {CodePaneMode::terminal, "Terminal"},
        {CodePaneMode::agentTree, "Agent Tree"},
        {CodePaneMode::sideChat, "Chat lat\u00E9ral"},
        {CodePaneMode::projectFiles, "Fichiers"},
    };
    CodePaneFixture fixture;
    auto code = fixture.makePane();
    CodePaneFixture::show(*code, paneChat("chat"), paneLocalHost);
    code->openNewBrowserTab();
    const QString browserTab = code->property("activeTabID").toString();
    pane.setPane(code.get());
    pane.setOnscreen(true);
    // Shows that a browser tab does get a session in this store; without this the check at the end
    // of the loop would prove nothing.
    ASSERT_TRUE(store.contains(code->activeBrowserSessionID()));
    for (const auto& [mode, title] : cases) {
        SCOPED_TRACE(title.toStdString());
        // Each mode has to be opened from a browser tab, whatever tab the round before left
        // active.
        code->activateTab(browserTab);
        ASSERT_EQ(code->contentKind(), "browser");
        // As the new-tab page's tools and the window's open requests do.
        code->openTab(mode, std::nullopt);
        const QVariantMap opened = code->property("tabs").toList().last().toMap();
        EXPECT_EQ(opened.value("displayTitle").toString(), title);
        EXPECT_FALSE(store.contains(code->browserSessionKey(QUuid::fromString(opened.value("id").toString()))));
    }
}
