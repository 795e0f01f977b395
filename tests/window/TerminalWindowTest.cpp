#include "code/CodePane.h"
#include "code/TerminalView.h"
#include "runtime/TerminalSession.h"
#include "support/Checks.h"
#include "window/ChatWindowFixture.h"

#include <QDir>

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
    }
    TerminalView* terminal() { return qobject_cast<TerminalView*>(item("terminalView")); }
    CodePaneState* pane()
    {
        QQuickItem* terminalPane = item("terminalPane");
        return terminalPane ? qobject_cast<CodePaneState*>(terminalPane->property("pane").value<QObject*>()) : nullptr;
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

    ASSERT_TRUE(waitUntil([&] { return terminal()->hasActiveFocus(); }));
    for (const char key : QByteArray("echo bonjour")) QTest::keyClick(window, key);
    QTest::keyClick(window, Qt::Key_Return);
    EXPECT_TRUE(waitUntil([&] { return terminal()->visibleText().contains("\nbonjour"); }, 15000))
        << qPrintable(terminal()->visibleText());
    const QImage shown = picture();
    EXPECT_TRUE(shown.save(QStringLiteral(ZUDEV_BINARY_DIR "/screenshots/terminal-window.png")));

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
