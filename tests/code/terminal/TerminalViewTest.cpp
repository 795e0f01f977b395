/*
 * Tests the terminal pane from its state up to its pixels. The first tests start no program: they
 * check the header text, the key that ties a terminal surface to a chat and an epoch, and the
 * pane's layout. The fixture tests run a shell script in a real session shown by a view in its own
 * window, drive it with synthetic key, mouse and wheel events, and read back the visible text, the
 * clipboard, a file the program writes or an image of the window. Output and resizing arrive in
 * their own time, so these tests wait for a condition before they go on.
 */
#include "app/ZudevApp.h"
#include "code/pane/CodePaneFixture.h"
#include "code/terminal/TerminalPane.h"
#include "code/terminal/TerminalView.h"
#include "runtime/terminal/TerminalSession.h"
#include "support/QmlWarnings.h"
#include "support/Sandbox.h"
#include "support/Wait.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <cmath>
#include <gtest/gtest.h>

TEST(TerminalPaneState, HeaderAndSurfaceKey)
{
    struct Case {
        const char* name;
        QString host;
        QString folder;
        QString header;
    };
    // The header joins the host and the last folder of the path. A trailing slash does not count,
    // so /home/ana/api/ still gives api, while the root has no last folder and shows as / itself.
    const Case cases[] = {
        {"local", "Ce Mac", "/home/ana/projets/api", u"Ce Mac · api"_qs},
        {"trailing slash", "Ce Mac", "/home/ana/api/", u"Ce Mac · api"_qs},
        {"remote", "serveur-de-calcul", "/srv/l'atelier", u"serveur-de-calcul · l'atelier"_qs},
        {"root", "Ce Mac", "/", u"Ce Mac · /"_qs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TerminalPaneState::headerText(c.host, c.folder), c.header);
    }
    // The key is the chat's ID, a dash and the epoch, so the same chat gets another key when its
    // epoch changes.
    EXPECT_EQ(TerminalPaneState::surfaceKey("T", 0), "T-0");
    EXPECT_EQ(TerminalPaneState::surfaceKey("T", 3), "T-3");
}

TEST(TerminalPaneState, FollowsTheChatWhoseTabsAreShownAndItsEpoch)
{
    CodePaneFixture fixture;
    // B has a terminal tab on record before the pane is made, so the later switch to B has
    // something to restore.
    fixture.memory.save({WorkspaceTab{QUuid::createUuid(), CodePaneMode::terminal, std::nullopt}}, std::nullopt, "B");
    auto pane = fixture.makePane();
    CodePaneFixture::show(*pane, paneChat("A"), paneLocalHost);
    pane->openTab(CodePaneMode::terminal, std::nullopt);
    TerminalPaneState terminal;
    terminal.setPane(pane.get());
    EXPECT_EQ(pane->contentKind(), "terminal");
    EXPECT_EQ(terminal.surfaceKey(), "A-0");
    pane->setTerminalEpoch(2);
    EXPECT_EQ(terminal.surfaceKey(), "A-2");

    // Until B's tabs come back the terminal tab shown is A's: no chat, and no terminal view.
    pane->setThread(paneChat("B"), paneLocalHost);
    // With the epoch back at 0, the B-0 expected below differs from A-0 by the chat alone.
    pane->setTerminalEpoch(0);
    EXPECT_EQ(pane->contentKind(), "none");
    EXPECT_EQ(terminal.threadID(), "");
    // The restore is run by hand, which lets the checks above look at the state between the switch
    // and the return of the tabs.
    pane->runPendingRestore();
    EXPECT_EQ(pane->contentKind(), "terminal");
    EXPECT_EQ(terminal.surfaceKey(), "B-0");

    // A chat without a terminal tab never shows one, neither before its restore nor during it.
    QStringList seen;
    // Recording every change catches a terminal that shows only for a moment during the restore,
    // which a check of the final kind would miss.
    QObject::connect(pane.get(), &CodePaneState::contentKindChanged, [&] { seen << pane->contentKind(); });
    pane->setThread(paneChat("C"), paneLocalHost);
    EXPECT_EQ(pane->contentKind(), "none");
    pane->runPendingRestore();
    EXPECT_FALSE(seen.contains("terminal")) << qPrintable(seen.join(' '));
    EXPECT_NE(pane->contentKind(), "terminal");
}

TEST(TerminalPane, TheTerminalHasTheHeadersInsetAndTheRestartButtonAHeaderHighHitArea)
{
    ZudevApp app{nullptr};
    QQmlEngine engine;
    QStringList warnings;
    // A failing QML binding does not stop the component from loading and only gives a warning, so
    // the warnings are gathered here and must be empty at the end.
    collectQmlWarnings(engine, warnings);
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Zudev\n"
                      "Item { width: 440; height: 330\n"
                      "  TerminalPane { anchors.fill: parent; model: null; pane: CodePaneState {} } }\n",
                      QUrl("qrc:/test/TerminalPane.qml"));
    std::unique_ptr<QObject> root(component.create());
    auto* pane = qobject_cast<QQuickItem*>(root.get());
    ASSERT_NE(pane, nullptr) << qPrintable(component.errorString());
    // Maps a child's rectangle into the pane's coordinates, so that items nested at different
    // depths can be compared. A missing name is reported here and gives an empty rectangle, so the
    // other items are still checked.
    const auto item = [&](const char* name) {
        auto* found = pane->findChild<QQuickItem*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found ? found->mapRectToItem(pane, QRectF(0, 0, found->width(), found->height())) : QRectF();
    };
    const QRectF header = item("terminalHeader");
    const QRectF symbol = item("terminalHeaderSymbol");
    const QRectF surface = item("terminalSurface");
    const QRectF ground = item("terminalSurfaceGround");
    const QRectF button = item("terminalRestartButton");
    const QRectF glyph = item("terminalRestartGlyph");
    // The terminal's text starts where the header's does, on its own ground across the pane.
    EXPECT_EQ(symbol.left(), 12);
    EXPECT_EQ(surface.left(), symbol.left());
    // The inset is the same on both sides: in a pane 440 wide the surface runs from 12 to 428,
    // while its ground covers 0 to 440.
    EXPECT_EQ(surface.right(), 440 - 12);
    EXPECT_EQ(surface.top(), header.bottom());
    EXPECT_EQ(ground.left(), 0);
    EXPECT_EQ(ground.right(), 440);
    // The button takes taps over a header-high square; its glyph keeps the header's inset.
    EXPECT_GE(button.width(), header.height());
    EXPECT_GE(button.height(), header.height());
    EXPECT_LE(button.right(), 440);
    // The glyph ends at 428 although the button may reach on to 440, so the larger hit area does
    // not move what is drawn.
    EXPECT_EQ(glyph.right(), 440 - 12);
    EXPECT_TRUE(button.contains(glyph));
    EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join('\n'));
}

namespace {

// A terminal view in a window of its own, over a real program.
class TerminalViewTest : public testing::Test {
protected:
    ZudevApp app{nullptr};
    QQmlEngine engine;
    std::unique_ptr<QObject> root;
    // The window is the root object itself and the view is a child of it, so both pointers are
    // valid only as long as root holds that object.
    QQuickWindow* window = nullptr;
    TerminalView* view = nullptr;
    std::unique_ptr<TerminalSession> session;
    QStringList warnings;

    void open(const QString& script, const QString& appearance = "light")
    {
        app.setAppearance(appearance);
        collectQmlWarnings(engine, warnings);
        QQmlComponent component(&engine);
        // The window has a Ctrl+K shortcut of its own that counts its activations, which tells
        // whether the key went to the window or to the program.
        component.setData("import QtQuick\nimport Zudev\n"
                          "Window { id: w; width: 640; height: 360; property int shortcutHits: 0\n"
                          "  TerminalView { objectName: 'view'; anchors.fill: parent; focus: true\n"
                          "    foreground: ZudevPalette.textPrimary\n"
                          "    background: ZudevPalette.dark ? Qt.rgba(30 / 255, 30 / 255, 30 / 255, 1) : 'white' }\n"
                          "  Shortcut { sequence: 'Ctrl+K'; onActivated: w.shortcutHits++ } }\n",
                          QUrl("qrc:/test/TerminalView.qml"));
        root.reset(component.create());
        window = qobject_cast<QQuickWindow*>(root.get());
        ASSERT_NE(window, nullptr) << qPrintable(component.errorString());
        view = window->findChild<TerminalView*>("view");
        ASSERT_NE(view, nullptr);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        // The session takes its first size from the view, so it is made only after the window is
        // exposed and the view has been laid out.
        session = std::make_unique<TerminalSession>(view->rows(), view->columns());
        session->start({"/bin/sh", {"-c", script}, Sandbox::temp(), std::nullopt}, 1);
        view->setSession(session.get());
        // Key events sent to the window go to its focus item, so the view must have the active
        // focus before a test types.
        view->forceActiveFocus();
    }
    void TearDown() override
    {
        // The view goes first because it was given a plain pointer to the session. By member order
        // alone the session, declared later, would be destroyed before the view.
        root.reset();
        session.reset();
    }
    bool shows(const QString& text)
    {
        // Polls, as the shell starts and prints in its own time. Only the text now on screen
        // counts, so a line that has scrolled out of view is not found.
        return waitUntil([&] { return view->visibleText().contains(text); }, 10000);
    }
    // Just inside the left edge of the cell.
    QPointF cellStart(int row, int column)
    {
        // Rounding to whole pixels moves a point by at most half a pixel, so the extra pixel keeps
        // it inside this cell when a caller uses toPoint.
        const QSizeF cell = TerminalView::cellSize();
        return {column * cell.width() + 1, (row + 0.5) * cell.height()};
    }
    QPointF cellCentre(int row, int column)
    {
        // The centre suits a click that must hit one given cell, whereas cellStart marks the
        // boundary between two cells for a drag.
        const QSizeF cell = TerminalView::cellSize();
        return {(column + 0.5) * cell.width(), (row + 0.5) * cell.height()};
    }
};

QByteArray contents(const QString& path)
{
    // A file that does not exist yet reads as empty, so a poll can begin before the program has
    // created it.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST_F(TerminalViewTest, KeysAndPastesReachTheProgramAsATerminalWouldSendThem)
{
    const QString typed = Sandbox::temp() + "/typed";
    // Raw input, no echo: every byte the view sends lands in the file as it is.
    open("stty raw -echo; printf '\\033[?2004hready'; exec cat > " + typed);
    // The word is printed after stty has run and after the sequence that turns on bracketed paste,
    // so once it is visible both are in force for the keys below.
    ASSERT_TRUE(shows("ready"));
    QGuiApplication::clipboard()->setText("abc");
    struct Key {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QByteArray bytes;
    };
    // Each key stands with the bytes it must produce. Ctrl with a letter gives the letter's place
    // in the alphabet (C is 3, K is 11), Alt puts an escape in front, and the paste comes wrapped
    // in 200~ and 201~ because the program asked for bracketed paste.
    const Key keys[] = {
        {Qt::Key_C, Qt::ControlModifier, "\x03"},
        {Qt::Key_K, Qt::ControlModifier, "\x0b"},
        {Qt::Key_Up, Qt::NoModifier, "\033[A"},
        {Qt::Key_X, Qt::AltModifier, "\033x"},
        {Qt::Key_Tab, Qt::NoModifier, "\t"},
        {Qt::Key_Return, Qt::NoModifier, "\r"},
        {Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier, "\033[200~abc\033[201~"},
    };
    QByteArray expected;
    for (const Key& key : keys) {
        QTest::keyClick(window, key.key, key.modifiers);
        expected += key.bytes;
    }
    // This character is sent as text with an unknown key code, so the view has to take it from the
    // event's text and pass it on as UTF-8.
    QTest::sendKeyEvent(QTest::Click, window, Qt::Key_unknown, u"é"_qs, Qt::NoModifier);
    expected += "é";
    // The bytes reach the file through cat, hence the poll. Comparing the whole content checks the
    // order of the keys as well.
    EXPECT_TRUE(waitUntil([&] { return contents(typed) == expected; })) << contents(typed).toHex(' ').constData();
    EXPECT_EQ(root->property("shortcutHits").toInt(), 0) << "Ctrl+K went to the program, not the window";
}

TEST_F(TerminalViewTest, SelectionCopiesAndScrollBackReturnsOnAKey)
{
    // Two hundred lines overflow the grid and leave something to scroll back to, while cat keeps
    // the program alive and swallows what is typed.
    open("seq 1 200; printf 'un mot-clé ici'; exec cat > /dev/null");
    ASSERT_TRUE(shows("un mot-clé ici"));
    // indexOf matches the expression against a whole line, hence the .* after the first words.
    const int lastRow = view->visibleText().split('\n').indexOf(QRegularExpression("un mot.*"));
    ASSERT_GE(lastRow, 0);
    // A double click selects the word under the pointer.
    QTest::mouseDClick(window, Qt::LeftButton, Qt::NoModifier, cellCentre(lastRow, 5).toPoint());
    // The click hits column 5, and the word spans columns 3 to 9, so the hyphen and the accented
    // letter count as parts of it.
    EXPECT_EQ(view->selectedText(), u"mot-clé"_qs);
    // Copying needs Shift as well, since plain Ctrl+C is passed to the program as byte 3.
    QTest::keyClick(window, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u"mot-clé"_qs);

    // A drag selects across lines.
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, cellStart(lastRow - 2, 0).toPoint());
    QTest::mouseMove(window, cellStart(lastRow, 1).toPoint());
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, cellStart(lastRow, 1).toPoint());
    EXPECT_EQ(view->selectedText(), "199\n200\nu");

    // An angle of 120 is one notch of a common mouse wheel, and here it scrolls back three lines.
    QWheelEvent wheel(cellCentre(2, 2), window->mapToGlobal(cellCentre(2, 2)), {}, {0, 120}, Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QGuiApplication::sendEvent(window, &wheel);
    EXPECT_EQ(view->scrollOffset(), 3);
    QTest::keyClick(window, Qt::Key_PageUp, Qt::ShiftModifier);
    // Shift+PageUp moves by one screen less one line, added to the three lines from the wheel:
    // with 20 rows that gives 3 + 19 = 22.
    EXPECT_EQ(view->scrollOffset(), 3 + view->rows() - 1);
    EXPECT_FALSE(view->visibleText().contains("un mot"));
    QTest::keyClick(window, Qt::Key_A);
    EXPECT_EQ(view->scrollOffset(), 0) << "a typed key returns to the bottom";
}

TEST_F(TerminalViewTest, ResizingTheViewResizesTheTerminal)
{
    // The loop prints the size once for each line it reads, so the Return sent below asks for the
    // size as it is after the resize.
    open("while :; do read line; stty size; done");
    window->resize(400, 200);
    // The grid holds columns as its width and rows as its height. stty prints rows first, so the
    // text expected below puts the height before the width.
    const QSize grid = TerminalView::gridFor(QSizeF(400, 200));
    ASSERT_TRUE(waitUntil([&] { return view->columns() == grid.width(); }));
    QTest::keyClick(window, Qt::Key_Return);
    EXPECT_TRUE(shows(QStringLiteral("%1 %2").arg(grid.height()).arg(grid.width()))) << qPrintable(view->visibleText());
}

TEST_F(TerminalViewTest, ThePartOfARowThatDoesNotFitHasTheBackground)
{
    open("seq 1 100; exec cat > /dev/null");
    ASSERT_TRUE(shows("100"));
    const qreal rowHeight = TerminalView::cellSize().height();
    // New sizes, each leaving part of a row below the last whole one.
    for (const int extra : {int(rowHeight) / 2, int(rowHeight) - 1, 3}) {
        // Nine whole rows and a part of a tenth. With a row height of 17 the three heights are 153
        // + 8, 153 + 16 and 153 + 3.
        const int height = int(9 * rowHeight) + extra;
        SCOPED_TRACE(height);
        window->resize(640, height);
        // After the first round the view already has 9 rows, so the row count alone would not show
        // that the new height has arrived.
        ASSERT_TRUE(waitUntil([&] { return view->rows() == 9 && view->height() == height; }));
        QTest::qWait(50);
        const QImage image = window->grabWindow();
        // Equal heights mean one image pixel for each window unit, which the coordinates below
        // rely on.
        ASSERT_EQ(image.height(), height);
        // The ceiling skips a pixel line that the ninth row covers in part: at a row height of
        // 16.5 the rows end at 148.5 and the check starts at 149.
        for (int y = int(std::ceil(9 * rowHeight)); y < height; ++y)
            for (const int x : {0, 320, 639})
                ASSERT_EQ(image.pixelColor(x, y), QColor(Qt::white)) << x << "," << y;
    }
}

// Renders colours, 256-colour and RGB pens, wide characters and `ls --color` to
// build/screenshots/terminal-<appearance>.png.
TEST_F(TerminalViewTest, Screenshots)
{
    const QString folder = QStringLiteral(ZUDEV_BINARY_DIR "/screenshots");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString listing = Sandbox::temp() + "/listing";
    // A folder, a plain file, an executable and a link give ls entries of different kinds to
    // colour.
    QDir().mkpath(listing + "/dossier");
    Sandbox::writeFile(listing + "/notes.txt", "x");
    Sandbox::writeFile(listing + "/script.sh", "x");
    QFile::setPermissions(listing + "/script.sh", QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::WriteOwner);
    QFile::link(listing + "/notes.txt", listing + "/lien");
    // The loop prints one blank cell for each of the 256 palette colours and breaks the line after
    // every 64, which makes four rows. In the last line, \314\201 is a combining acute accent in
    // UTF-8 that belongs to the e before it.
    const QString script = "cd " + listing + "; echo '$ ls --color'; ls --color=always; "
                           "i=0; while [ $i -lt 256 ]; do printf '\\033[48;5;%dm ' $i; i=$((i+1)); "
                           "[ $((i % 64)) -eq 0 ] && printf '\\033[0m\\n'; done; "
                           "printf '\\033[38;2;255;120;0mRGB orange\\033[0m \\033[1mgras\\033[0m \\033[4msouligné\\033[0m "
                           "\\033[7minverse\\033[0m\\n'; printf '中文 漢字 日本語 😀 e\\314\\201\\n'; exec cat > /dev/null";
    for (const QString& appearance : {QStringLiteral("light"), QStringLiteral("dark")}) {
        SCOPED_TRACE(qPrintable(appearance));
        // The second round opens a new window on the same fixture, so the old view must be gone
        // before the session it points to, in the same order as in TearDown.
        root.reset();
        session.reset();
        open(script, appearance);
        // This text comes from the script's last printf, so the lines before it have arrived too.
        ASSERT_TRUE(shows("中文"));
        QTest::qWait(100);
        const QImage image = window->grabWindow();
        ASSERT_FALSE(image.isNull());
        // The point lies near the bottom right corner of the 640 by 360 window, clear of the few
        // lines the script prints, so its lightness shows which background was drawn.
        EXPECT_EQ(image.pixelColor(630, 350).lightness() < 128, appearance == "dark");
        EXPECT_TRUE(image.save(folder + "/terminal-" + appearance + ".png"));
    }
    // The list is not cleared between the rounds, so this covers both appearances.
    EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join('\n'));
}
