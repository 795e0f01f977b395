/*
 * Drives the built-in browser from the main window against small local page servers: a button of
 * the rail or a direct call opens the pane, an address is typed or set, and the checks compare the
 * session, the address field, the recent pages and the server's request count. The session object
 * is the thread through each test, since its pointer tells one tab's page from another's. One
 * fixture runs on a local chat, and a second adds a chat on a test ssh machine, where the address
 * shown and the one the engine loads differ. Views must be gone before the window's engine is,
 * which fixes the order of the clean-up.
 */
#include "code/browser/BrowserFixture.h"
#include "code/browser/BrowserHistory.h"
#include "code/browser/BrowserSessionStore.h"
#include "code/pane/CodePane.h"
#include "state/pane/BrowserPane.h"
#include "support/SshServer.h"
#include "window/ChatWindowFixture.h"

#include <QDir>

// The browser from the main window: "Navigateur", an address typed in the field, the page, the
// toolbar, another tab and back.
namespace {
class BrowserWindowTest : public ChatWindowTest {
protected:
    void SetUp() override
    {
        ChatWindowTest::SetUp();
        // The base fixture goes first, as the sandbox and the store are used from here on. The
        // folder is made before a chat points to it.
        folder = Sandbox::temp() + "/projet";
        QDir().mkpath(folder);
        addThread("T", 1'800'000'000.0, hostID, folder);
    }
    void TearDown() override
    {
        // The sessions' web views belong to this window's engine.
        BrowserSessionStore::shared().stopAll();
        // Objects given to deleteLater() would otherwise wait for an event loop and could outlive
        // the engine. A null receiver with this event type carries out all such deletions of this
        // thread now.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ChatWindowTest::TearDown();
    }
    BrowserPaneState* browser()
    {
        // Finds the first item whose "browser" property holds a pane state, and null before there
        // is one. It is searched anew on each call, so after a change of tab the callers get the
        // current state.
        QQuickItem* found = findItem(window->contentItem(), [](QQuickItem* candidate) {
            return qobject_cast<BrowserPaneState*>(candidate->property("browser").value<QObject*>()) != nullptr;
        });
        return found ? qobject_cast<BrowserPaneState*>(found->property("browser").value<QObject*>()) : nullptr;
    }
    QQuickItem* visibleItem(const QString& name)
    {
        QQuickItem* found = item(name);
        // An item can stay in the scene while hidden, as the new-tab page may behind a loaded
        // page, so being found is not enough.
        return found && found->isVisible() ? found : nullptr;
    }
    void typeAddress(const QString& text)
    {
        click(item("browserAddressField"));
        ASSERT_TRUE(waitUntil([&] { return item("browserAddressField")->hasActiveFocus(); }));
        // Selecting everything makes the typed text replace the old address. The wait for focus
        // above matters because keys sent earlier would go elsewhere.
        QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
        // toLatin1() turns any character outside Latin-1 into 0, so the addresses given here must
        // stay within it.
        for (const QChar c : text) QTest::keyClick(window, c.toLatin1());
        QTest::keyClick(window, Qt::Key_Return);
    }
    QQuickItem* railButton(const QString& title)
    {
        // Rail buttons are told apart by the title in their entry, so this takes the label the
        // user reads.
        return findItem(window->contentItem(), [&](QQuickItem* candidate) {
            return candidate->isVisible() && candidate->property("entry").toMap().value("title").toString() == title;
        });
    }
    // The field has to be there already; nothing here guards against a null item.
    QString fieldText() { return item("browserAddressField")->property("text").toString(); }
    QString folder;
};
} // namespace

TEST_F(BrowserWindowTest, NavigateurLoadsALocalPageAndKeepsIt)
{
    // Ten earlier visits, site0 to site9, give the new-tab page something to suggest.
    for (int i = 0; i < 10; ++i)
        BrowserHistory::shared().record(QString("https://site%1.example/").arg(i), QString("Site numéro %1").arg(i),
                                        std::nullopt);
    PageServer server("Page de test");
    openWindow(makeModel());
    model().selectThread("T");

    // The user's way in: the rail's "Navigateur".
    QQuickItem* navigateur = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (navigateur = railButton("Navigateur")) != nullptr; }));
    ASSERT_TRUE(navigateur->property("entry").toMap().value("enabled").toBool());
    click(navigateur);
    // The pointer leaves the rail: its tooltip would cover the screenshot.
    QTest::mouseMove(window, QPoint(window->width() / 2, window->height() - 20));
    // Page, pane state and session do not appear at the same moment, so all three are waited for.
    // The session is then kept, to be compared after the changes of tab.
    ASSERT_TRUE(waitUntil([&] { return visibleItem("browserNewTabPage") && browser() && browser()->session(); }));
    BrowserSession* session = browser()->session();
    // The suggestions can come after the page itself, and the picture should hold them.
    ASSERT_TRUE(waitUntil([&] { return findItem(window->contentItem(), [](QQuickItem* c) {
        return c->objectName() == "browserSuggestion";
    }); }));
    EXPECT_TRUE(picture().save(QStringLiteral(ZUDEV_BINARY_DIR "/screenshots/browser-newtab.png")));

    // Ctrl+P opens the files only from the new-tab page: checked below on a page.
    const QString address = QString("localhost:%1").arg(server.port());
    typeAddress(address);
    const QString loaded = QString("http://localhost:%1/").arg(server.port());
    // The title can arrive while the page is still loading, so both are required. The first load
    // has a limit of a minute, twice that of the later ones.
    ASSERT_TRUE(settles([&] { return session->title() == "Page de test" && !session->isLoading(); }, 60000))
        << qPrintable(session->title()) << " " << qPrintable(session->address());
    EXPECT_TRUE(waitUntil([&] { return fieldText() == loaded; })) << qPrintable(fieldText());
    EXPECT_FALSE(visibleItem("browserNewTabPage"));
    // The newest visit comes first in the list.
    EXPECT_EQ(BrowserHistory::shared().visits().first().url, loaded);
    EXPECT_TRUE(picture().save(QStringLiteral(ZUDEV_BINARY_DIR "/screenshots/browser-page.png")));

    // A second page, then back to the first.
    typeAddress(QString("127.0.0.1:%1/index.html").arg(server.port()));
    ASSERT_TRUE(settles([&] { return session->address().endsWith("/index.html") && !session->isLoading(); }, 30000));
    // Waits until there is a page to go back to, since a click on the button before that would do
    // nothing.
    ASSERT_TRUE(settles([&] { return browser()->canGoBack(); }, 5000));
    click(item("browserBack"));
    ASSERT_TRUE(settles([&] { return session->address() == loaded && !session->isLoading(); }, 30000));
    EXPECT_TRUE(waitUntil([&] { return fieldText() == loaded; }));

    // Reload asks the server again.
    const int before = server.requestCount();
    click(item("browserReload"));
    // A page shown again from a cache would leave the count as it was. More than one new request
    // is fine, as a browser may ask for more than the page.
    EXPECT_TRUE(settles([&] { return server.requestCount() > before && !session->isLoading(); }, 30000));

    // Ctrl+P does nothing on a page.
    auto* codePane = qobject_cast<CodePaneState*>(browser()->pane());
    ASSERT_NE(codePane, nullptr);
    // Remembered so that the test can return to exactly this tab after opening others.
    const QString browserTab = codePane->property("activeTabID").toString();
    QTest::keyClick(window, Qt::Key_P, Qt::ControlModifier);
    // That nothing happens cannot be waited for, so the shortcut gets a moment in which to do harm
    // before the check.
    idle(0.3);
    EXPECT_EQ(codePane->contentKind(), "browser");

    // Another tab, then this one again: the same page without a new request.
    const int requests = server.requestCount();
    click(item("newTabButton"));
    // The new tab must bring a session of its own; a different pointer shows it.
    ASSERT_TRUE(waitUntil([&] { return browser() && browser()->session() && browser()->session() != session; }));
    ASSERT_TRUE(waitUntil([&] { return visibleItem("browserNewTabPage"); }));
    // On the new-tab page Ctrl+P opens the files.
    QTest::keyClick(window, Qt::Key_P, Qt::ControlModifier);
    // The files take over the pane, so its content is no longer a browser. The first tab is then
    // chosen by its id.
    EXPECT_TRUE(waitUntil([&] { return codePane->contentKind() != "browser"; }));
    codePane->activateTab(browserTab);
    // The same pointer as before shows that the session was kept and not made again.
    ASSERT_TRUE(waitUntil([&] { return browser() && browser()->session() == session; }));
    EXPECT_TRUE(waitUntil([&] { return !visibleItem("browserNewTabPage") && fieldText() == loaded; }));
    // Half a second for a late request to reach the server. The count must then be exactly the one
    // taken before the tab was left.
    idle(0.5);
    EXPECT_EQ(server.requestCount(), requests);
    EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join('\n'));
}

namespace {
// A chat on the test sshd: its loopback addresses go through the ssh forward.
class RemoteBrowserWindow : public BrowserWindowTest {
protected:
    void SetUp() override
    {
        // Without the ssh server the set-up stops here, before any window fixture is built.
        ASSERT_NO_FATAL_FAILURE(SshServer::require());
        BrowserWindowTest::SetUp();
        addThread("R", 1'800'000'001.0, remoteHostID, SshServer::home());
    }
    void TearDown() override
    {
        // The window and its sessions go first, as their tunnels may still run over the shared ssh
        // connections closed next.
        BrowserWindowTest::TearDown();
        SshServer::closeMasterConnections();
    }
};
} // namespace

// The machine's own web server, typed as localhost: the real engine shows it through the forward,
// while the field and the recent pages keep the machine's address.
TEST_F(RemoteBrowserWindow, ALoopbackPageOfTheMachineLoadsThroughTheTunnel)
{
    PageServer server("Page distante");
    openWindow(makeModel());
    model().selectThread("R");
    QQuickItem* navigateur = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (navigateur = railButton("Navigateur")) != nullptr; }));
    click(navigateur);
    QTest::mouseMove(window, QPoint(window->width() / 2, window->height() - 20));
    ASSERT_TRUE(waitUntil([&] { return visibleItem("browserNewTabPage") && browser() && browser()->session(); }));
    BrowserSession* session = browser()->session();

    typeAddress(QString("localhost:%1").arg(server.port()));
    // The limit covers opening the tunnel as well as loading the page, and a failure prints the
    // session's connection error.
    ASSERT_TRUE(settles([&] { return session->title() == "Page distante" && !session->isLoading(); }, 60000))
        << qPrintable(session->title()) << " " << qPrintable(session->connectionErrorText());
    ASSERT_TRUE(session->tunnelProcess());
    // The next lines dereference the port, so a missing one has to end the test here.
    ASSERT_TRUE(session->tunnelLocalPort());
    const QUrl shown = session->webView()->url();
    EXPECT_EQ(shown.host(), "127.0.0.1");
    EXPECT_EQ(shown.port(), *session->tunnelLocalPort());
    // The page server runs beside the test and could be reached directly, so only a different port
    // proves that the page came through the tunnel.
    EXPECT_NE(shown.port(), server.port());

    const QString remote = QString("http://localhost:%1/").arg(server.port());
    EXPECT_EQ(session->address(), remote);
    EXPECT_TRUE(waitUntil([&] { return fieldText() == remote; })) << qPrintable(fieldText());
    EXPECT_EQ(session->connectionError(), std::nullopt);
    const BrowserVisit visit = BrowserHistory::shared().visits().first();
    EXPECT_EQ(visit.url, remote);
    EXPECT_EQ(visit.title, "Page distante");
    // The visit keeps the machine's alias next to the address, because "localhost" alone would not
    // say which machine was meant.
    EXPECT_EQ(visit.sshAlias, SshServer::alias());
    EXPECT_TRUE(picture().save(QStringLiteral(ZUDEV_BINARY_DIR "/screenshots/browser-tunnel.png")));
    EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join('\n'));
}

// A new-tab page taller than the pane scrolls, with its scroll bar in sight:
// build/screenshots/browser-newtab-short.png.
TEST_F(BrowserWindowTest, TheNewTabPageShowsItsScrollBarWhenItRunsPastThePane)
{
    for (int i = 0; i < 8; ++i)
        BrowserHistory::shared().record(QString("https://site%1.example/").arg(i), QString("Site numéro %1").arg(i),
                                        std::nullopt);
    openWindow(makeModel());
    model().selectThread("T");
    QQuickItem* navigateur = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (navigateur = railButton("Navigateur")) != nullptr; }));
    click(navigateur);
    QTest::mouseMove(window, QPoint(window->width() / 2, window->height() - 20));
    QQuickItem* page = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (page = visibleItem("browserNewTabPage")) != nullptr; }));
    // Searched without asking for visibility, because the bar may be hidden while the page still
    // fits.
    QQuickItem* bar = findItem(window->contentItem(), [](QQuickItem* c) { return c->objectName() == "browserNewTabScrollBar"; });
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->property("orientation").toInt(), Qt::Vertical);

    // Shorter than the window allows: the page needs less than the shortest window gives it.
    window->setMinimumHeight(360);
    // Has to follow the lower minimum, which could otherwise hold the window above 420.
    window->resize(1440, 420);
    ASSERT_TRUE(waitUntil([&] { return page->property("contentHeight").toDouble() > page->height(); }))
        << page->property("contentHeight").toDouble() << " in " << page->height();
    // The bar's size is the part of the page in view: 300 points of a page 600 high give 0.5, and
    // anything below 1 means there is more to scroll.
    EXPECT_TRUE(waitUntil([&] { return bar->isVisible() && bar->property("size").toDouble() < 1; }));
    EXPECT_EQ(bar->property("policy").toInt(), int(Qt::ScrollBarAlwaysOn)) << "always on while the page runs past the pane";
    EXPECT_TRUE(picture().save(QStringLiteral(ZUDEV_BINARY_DIR "/screenshots/browser-newtab-short.png")));

    // The wheel scrolls it to its end.
    const QPoint inside = page->mapToScene(QPointF(page->width() / 2, page->height() / 2)).toPoint();
    // A wheel notch counts 120 in Qt, so this is ten notches at once, negative to move down. The
    // event takes the position both in the window and on the screen, and no pixel distance.
    QWheelEvent wheel(inside, window->mapToGlobal(inside), QPoint(), QPoint(0, -120 * 10), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(window, &wheel);
    EXPECT_TRUE(waitUntil([&] {
        // The end is reached when contentY equals the content's height less the page's: 600 in 300
        // gives 300. One point less is accepted for rounding.
        return page->property("contentY").toDouble() >= page->property("contentHeight").toDouble() - page->height() - 1;
    }));
    EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join('\n'));
}

TEST_F(BrowserWindowTest, ATabTakesThePagesOwnTitleEvenAnEmptyOne)
{
    PageServer server("Page de test");
    // An empty title and one of blanks both come out as the empty string, and the recent pages
    // then use the host. A page with no title element at all keeps the new tab's label in both
    // places.
    struct Page {
        const char* file;
        QByteArray head;
        QString title;
        QString recorded; // the recent pages name an untitled page by its host
    } pages[] = {
        {"vide.html", "<title></title>", "", "127.0.0.1"},
        {"blancs.html", "<title>  </title>", "", "127.0.0.1"},
        {"sans-titre.html", "<meta charset=utf-8>", "Nouvel onglet", "Nouvel onglet"},
        {"titre.html", "<title>Rapport</title>", "Rapport", "Rapport"},
    };
    for (const Page& page : pages)
        Sandbox::writeFile(server.folder() + "/" + page.file,
                           "<!doctype html><html><head>" + page.head + "</head><body>texte</body></html>");
    openWindow(makeModel());
    model().selectThread("T");
    view()->openCodePanel(std::nullopt, CodePaneMode::browser, false);
    ASSERT_TRUE(waitUntil([&] { return browser() && browser()->session(); }));
    BrowserSession* session = browser()->session();
    auto* codePane = qobject_cast<CodePaneState*>(browser()->pane());
    ASSERT_NE(codePane, nullptr);
    for (const Page& page : pages) {
        SCOPED_TRACE(page.file);
        const QString address = QString("http://127.0.0.1:%1/%2").arg(server.port()).arg(page.file);
        session->setAddress(address);
        session->navigate();
        // The first two pages share the title "", so the title alone could still be the previous
        // page's. The newest visit's address shows that this page's load was recorded.
        ASSERT_TRUE(settles([&] {
            return !BrowserHistory::shared().visits().isEmpty() && BrowserHistory::shared().visits().first().url == address
                && !session->isLoading() && session->title() == page.title
                && BrowserHistory::shared().visits().first().title == page.recorded;
        }, 30000)) << qPrintable(session->address()) << " " << qPrintable(session->title());
        EXPECT_EQ(session->title(), page.title);
        // An empty QString and a null one compare as equal, so the check above cannot tell them
        // apart. The page's own empty title must be a real string, not a missing one.
        EXPECT_FALSE(session->title().isNull());
        EXPECT_EQ(BrowserHistory::shared().visits().first().title, page.recorded);
        // The browser's tab is the first of the pane, and it must show the page's title even when
        // that is empty, not the host that the recent pages use.
        EXPECT_EQ(codePane->property("tabs").toList().first().toMap().value("displayTitle").toString(), page.title);
    }
    EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join('\n'));
}
