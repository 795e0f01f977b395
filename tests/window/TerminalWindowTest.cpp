#include "code/pane/CodePane.h"
#include "code/terminal/TerminalView.h"
#include "runtime/terminal/TerminalSession.h"
#include "support/Checks.h"
#include "window/ChatWindowFixture.h"

#include <QAccessible>
#include <QDir>
#include <QFont>

// The terminal from the main window: the code pane's "+", "Terminal", a command typed, another
// tab and back, a restart, the tab closed.
namespace {
class TerminalWindowTest : public ChatWindowTest {
protected:
    void SetUp() override
    {
        ChatWindowTest::SetUp();
        folder = Sandbox::temp() + "/projet";
        QDir().mkpath(folder);
        addThread("T", 1'800'000'000.0, hostID, folder);
        QDir().mkpath(Sandbox::temp() + "/autre");
        addThread("U", 1'700'000'000.0, hostID, Sandbox::temp() + "/autre");
    }
    TerminalView* terminal() { return qobject_cast<TerminalView*>(item("terminalView")); }
    CodePaneState* pane()
    {
        QQuickItem* codePane = item("codePane");
        return codePane ? qobject_cast<CodePaneState*>(codePane->property("pane").value<QObject*>()) : nullptr;
    }
    qint64 shownShell()
    {
        TerminalSession* session = terminal() ? qobject_cast<TerminalSession*>(terminal()->session()) : nullptr;
        return session ? session->pid() : 0;
    }
    // The shells the model has started and not stopped.
    int runningShells()
    {
        int count = 0;
        for (const TerminalSession* session : model().findChildren<TerminalSession*>())
            if (session->pid() > 0 && processIsAlive(session->pid())) ++count;
        return count;
    }
    // "+", then "Terminal" on the new page: the terminal tab is opened from a browser tab.
    void openTerminal()
    {
        ASSERT_TRUE(waitUntil([&] { return item("newTabButton"); }));
        click(item("newTabButton"));
        ASSERT_TRUE(waitUntil([&] { return item("browserToolTerminal"); }));
        click(item("browserToolTerminal"));
        ASSERT_TRUE(waitUntil([&] { return shownShell() > 0; }));
    }
    // What a screen reader's "press" does.
    void press(QQuickItem* target)
    {
        ASSERT_NE(target, nullptr);
        QAccessibleInterface* element = QAccessible::queryAccessibleInterface(target);
        ASSERT_NE(element, nullptr);
        ASSERT_NE(element->actionInterface(), nullptr);
        element->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    }
    // The chat is selected and the pane shows its tabs.
    void switchTo(const QString& chat)
    {
        model().selectThread(chat);
        ASSERT_TRUE(waitUntil([&] { return pane() && pane()->threadID() == chat && pane()->showsChatTabs(); }));
    }
    QString folder;
};
} // namespace

TEST_F(TerminalWindowTest, OpenTypeLeaveComeBackRestartAndClose)
{
    openWindow(makeModel());
    model().selectThread("T");
    view()->openCodePanel(std::nullopt, CodePaneMode::changes, false);
    ASSERT_TRUE(waitUntil([&] { return item("newTabButton"); }));
    click(item("newTabButton"));
    ASSERT_TRUE(waitUntil([&] { return item("browserToolTerminal"); }));
    click(item("browserToolTerminal"));
    ASSERT_TRUE(waitUntil([&] { return terminal() && terminal()->session(); }));
    EXPECT_EQ(byName(window->contentItem(), "terminalHeaderText")->property("text").toString(), u"Local · projet"_qs);
    auto* session = qobject_cast<TerminalSession*>(terminal()->session());
    const qint64 pid = session->pid();
    ASSERT_GT(pid, 0);

    // The header: 12 in from both edges, its symbols at 11.
    QQuickItem* header = item("terminalHeader");
    for (const char* name : {"terminalHeaderSymbol", "terminalRestartGlyph"})
        EXPECT_EQ(item(name)->property("font").value<QFont>().pixelSize(), 11) << name;
    const QRectF symbol = item("terminalHeaderSymbol")->mapRectToItem(header, item("terminalHeaderSymbol")->boundingRect());
    const QRectF restart = item("terminalRestartGlyph")->mapRectToItem(header, item("terminalRestartGlyph")->boundingRect());
    EXPECT_EQ(symbol.left(), 12);
    EXPECT_EQ(header->width() - restart.right(), 12);

    for (const char* name : {"README.md", "Makefile", "main.c"}) Sandbox::writeFile(folder + "/" + name, "x\n");
    QDir().mkpath(folder + "/src");
    ASSERT_TRUE(waitUntil([&] { return terminal()->hasActiveFocus(); }));
    for (const char key : QByteArray("ls -l --color=always; echo bonjour")) QTest::keyClick(window, key);
    QTest::keyClick(window, Qt::Key_Return);
    EXPECT_TRUE(waitUntil([&] { return terminal()->visibleText().contains("\nbonjour"); }, 15000))
        << qPrintable(terminal()->visibleText());
    const QImage shown = picture();
    EXPECT_TRUE(shown.save(QStringLiteral(ZUDEV_BINARY_DIR "/screenshots/terminal-window.png")));
    const QRect paneRect = item("terminalPane")->mapRectToScene(item("terminalPane")->boundingRect()).toRect();
    EXPECT_TRUE(shown.copy(paneRect).save(QStringLiteral(ZUDEV_BINARY_DIR "/screenshots/terminal-pane.png")));

    // Another tab, then the terminal again: the same shell and screen.
    click(item("newTabButton"));
    ASSERT_TRUE(waitUntil([&] { return !terminal(); }));
    ASSERT_TRUE(waitUntil([&] { return item("browserToolTerminal"); }));
    click(item("browserToolTerminal"));
    ASSERT_TRUE(waitUntil([&] { return terminal() && terminal()->session(); }));
    EXPECT_EQ(qobject_cast<TerminalSession*>(terminal()->session())->pid(), pid);
    EXPECT_TRUE(terminal()->visibleText().contains("\nbonjour"));

    // Restart: a new shell under a new surface.
    click(item("terminalRestartButton"));
    EXPECT_EQ(model().terminalEpoch("T"), 1);
    ASSERT_TRUE(waitUntil([&] {
        return terminal() && terminal()->session()
            && qobject_cast<TerminalSession*>(terminal()->session())->pid() != pid;
    }));
    EXPECT_TRUE(waitUntil([&] { return !processIsAlive(pid); }));
    const qint64 second = qobject_cast<TerminalSession*>(terminal()->session())->pid();
    ASSERT_GT(second, 0);

    // Closing the tab ends the shell.
    ASSERT_NE(pane(), nullptr);
    pane()->closeTab(pane()->property("activeTabID").toString());
    EXPECT_TRUE(waitUntil([&] { return !processIsAlive(second); }));
    EXPECT_TRUE(model().chatState("T").terminalSession.isNull());
    EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join('\n'));
}

TEST_F(TerminalWindowTest, AChatSwitchStartsNoShellAndRestartsEachChatsOwn)
{
    openWindow(makeModel());
    model().selectThread("U");
    view()->openCodePanel(std::nullopt, CodePaneMode::changes, false);
    ASSERT_TRUE(waitUntil([&] { return pane() && pane()->showsChatTabs(); }));
    openTerminal();
    const qint64 first = shownShell();

    // Another chat without a terminal tab: nothing starts one for it.
    model().selectThread("T");
    ASSERT_TRUE(waitUntil([&] { return pane() && pane()->showsChatTabs() && pane()->threadID() == "T"; }));
    idle(0.5);
    EXPECT_TRUE(model().chatState("T").terminalSession.isNull());
    EXPECT_EQ(runningShells(), 1);

    // A terminal there, restarted.
    openTerminal();
    const qint64 before = shownShell();
    click(item("terminalRestartButton"));
    ASSERT_TRUE(waitUntil([&] { return shownShell() > 0 && shownShell() != before; }));
    // The pointer leaves the button before the chat changes under it.
    QTest::mouseMove(window, QPoint(1, 1));
    EXPECT_TRUE(waitUntil([&] { return !processIsAlive(before); }));

    // Back to the first chat, whose terminal tab is active: its own shell, kept; its restart
    // (pressed as a screen reader does) builds a new one.
    switchTo("U");
    ASSERT_TRUE(waitUntil([&] { return shownShell() == first; }));
    press(item("terminalRestartButton"));
    EXPECT_TRUE(waitUntil([&] { return shownShell() > 0 && shownShell() != first; }))
        << "the restart left the terminal without a shell";
    EXPECT_EQ(model().terminalEpoch("U"), 1);
    EXPECT_TRUE(waitUntil([&] { return runningShells() == 2; })) << runningShells();
    EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join('\n'));
}

TEST_F(TerminalWindowTest, ATerminalOpenedFromABrowserTabIsTitledTerminalAndMovesTheRail)
{
    openWindow(makeModel());
    model().selectThread("T");
    view()->openCodePanel(std::nullopt, CodePaneMode::browser, false);
    ASSERT_TRUE(waitUntil([&] { return item("browserToolTerminal"); }));
    EXPECT_EQ(view()->railSelection(), ContentViewState::Destination::browser);
    click(item("browserToolTerminal"));
    ASSERT_TRUE(waitUntil([&] { return shownShell() > 0; }));

    // Each tab shows its own title; the chat may keep tabs of earlier visits.
    const QVariantList tabs = pane()->property("tabs").toList();
    ASSERT_GE(tabs.size(), 2);
    for (const QVariant& tab : tabs)
        EXPECT_EQ(tab.toMap().value("displayTitle").toString(), tab.toMap().value("title").toString());
    EXPECT_EQ(tabs.last().toMap().value("displayTitle").toString(), "Terminal");
    const QVariantMap browserTab = tabs[tabs.size() - 2].toMap();
    EXPECT_EQ(browserTab.value("mode").toString(), "browser");
    EXPECT_TRUE(item("workspaceTab:Terminal"));
    EXPECT_TRUE(waitUntil([&] { return view()->railSelection() == ContentViewState::Destination::home; }));
    QQuickItem* navigator = findItem(window->contentItem(), [](QQuickItem* candidate) {
        return QByteArray(candidate->metaObject()->className()).startsWith("RailNavigationButton")
            && candidate->property("entry").toMap().value("title").toString() == "Navigateur";
    });
    ASSERT_NE(navigator, nullptr);
    EXPECT_FALSE(navigator->property("current").toBool());

    // The browser tab again: the rail follows.
    pane()->activateTab(browserTab.value("id").toString());
    EXPECT_TRUE(waitUntil([&] { return view()->railSelection() == ContentViewState::Destination::browser; }));
    EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join('\n'));
}

// In the dark appearance the terminal draws its light text on the dark ground of the pane.
TEST_F(TerminalWindowTest, InTheDarkAppearanceTheTerminalIsDark)
{
    app->setAppearance(QStringLiteral("dark"));
    openWindow(makeModel());
    model().selectThread("T");
    view()->openCodePanel(std::nullopt, CodePaneMode::changes, false);
    ASSERT_NO_FATAL_FAILURE(openTerminal());
    EXPECT_LT(terminal()->background().lightness(), 64);
    EXPECT_GT(terminal()->foreground().lightness(), 160);
    EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join('\n'));
}
