/*
 * Checks popover placement, presentation state and the QML item built on them, from the plain to
 * the assembled. Placement is tested as two functions called with bare geometry, one giving an
 * origin relative to the anchor and one choosing the edge. The state object is then driven by
 * hand, telling a close the user makes from one the caller makes. The remaining tests load small
 * QML windows, set the presented flag and read the panel, its content and its geometry back
 * through properties. Where a panel opens or closes, they wait for its state before reading what
 * depends on it.
 */
#include "window/InstantPopover.h"

#include "app/ZudevApp.h"
#include "support/Wait.h"

#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {
TEST(InstantPopover, OriginOnEachEdge)
{
    // The popover is centred along the edge and stands 6 away from it. Below, x is (40 - 100) / 2
    // = -30 and y is 20 + 6 = 26; above, y is -60 - 6 = -66. To the left, x is -100 - 6 = -106 and
    // y is (20 - 60) / 2 = -20.
    const QSizeF anchor(40, 20), content(100, 60);
    const struct {
        Qt::Edge edge;
        QPointF expected;
    } cases[] = {
        {Qt::BottomEdge, {-30, 26}},
        {Qt::TopEdge, {-30, -66}},
        {Qt::LeftEdge, {-106, -20}},
        {Qt::RightEdge, {46, -20}},
    };
    for (const auto& c : cases) EXPECT_EQ(instantPopoverOrigin(c.edge, anchor, content), c.expected) << int(c.edge);
}

// Beside a window edge the popover opens on the other side, as long as it fits there.
TEST(InstantPopover, FlipsToTheOtherSideWhenThePreferredOneLeavesTheWindow)
{
    // With the gap of 6, a side needs 306 and the top or bottom 206. The rail at x 8 has only 8 on
    // its left, but its right side ends at 8 + 36 + 306 = 350, within 1000, so it flips. The
    // anchor of width 980 leaves 10 on both sides, and the preferred edge stands.
    const QSizeF window(1000, 600), content(300, 200);
    const struct {
        const char* name;
        Qt::Edge preferred;
        QRectF anchor;
        Qt::Edge expected;
    } cases[] = {
        {"room on the left", Qt::LeftEdge, {500, 300, 36, 36}, Qt::LeftEdge},
        {"rail at the left edge", Qt::LeftEdge, {8, 500, 36, 36}, Qt::RightEdge},
        {"room on the right", Qt::RightEdge, {8, 100, 36, 36}, Qt::RightEdge},
        {"right edge", Qt::RightEdge, {900, 100, 36, 36}, Qt::LeftEdge},
        {"no room on either side", Qt::LeftEdge, {10, 100, 980, 36}, Qt::LeftEdge},
        {"top edge", Qt::TopEdge, {500, 20, 36, 20}, Qt::BottomEdge},
        {"bottom edge", Qt::BottomEdge, {500, 560, 36, 20}, Qt::TopEdge},
        {"vertical room below", Qt::BottomEdge, {500, 20, 36, 20}, Qt::BottomEdge},
    };
    for (const auto& c : cases) EXPECT_EQ(instantPopoverEdge(c.preferred, c.anchor, content, window), c.expected) << c.name;
}

TEST(InstantPopover, ClosingByItselfResetsTheFlagOneTurnLater)
{
    InstantPopoverState popover;
    QSignalSpy dismissed(&popover, &InstantPopoverState::dismissed);
    popover.setPresented(true);
    popover.popupClosed(); // a click outside
    // The flag still reads true right after the close, because the reset waits for the event loop;
    // only the wait below lets it run.
    EXPECT_TRUE(popover.isPresented());
    ASSERT_TRUE(waitUntil([&] { return !popover.isPresented(); }, 1000));
    EXPECT_EQ(dismissed.size(), 1);
}

TEST(InstantPopover, ClosingByTheCallerWritesNothingBack)
{
    InstantPopoverState popover;
    QSignalSpy presented(&popover, &InstantPopoverState::isPresentedChanged);
    QSignalSpy dismissed(&popover, &InstantPopoverState::dismissed);
    popover.setPresented(true);
    popover.setPresented(true); // twice in a row: one change
    // The caller lowers the flag before the popup reports its close, so that report finds nothing
    // to reset and must not count as a dismissal.
    popover.setPresented(false);
    popover.popupClosed();
    // A late reset would only show once the event loop turns; the second round catches work queued
    // during the first.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    // One change for true and one for false; the repeated true adds none.
    EXPECT_EQ(presented.size(), 2);
    EXPECT_TRUE(dismissed.isEmpty());
}
// A shown window with the popover's lines in an item at (100, 100) of 40 × 20; its `presented`
// presents it, and `made` and `chosen` are there for the popover's handlers to set.
std::unique_ptr<QObject> windowWithPopover(QQmlEngine& engine, const QByteArray& popover)
{
    // The engine must outlive the returned window, so callers declare the engine first and the
    // window is destroyed before it.
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Zudev\nWindow { width: 400; height: 300\n"
                      "  property alias presented: popover.isPresented\n"
                      "  property var made: null\n"
                      "  property string chosen\n"
                      "  Item { x: 100; y: 100; width: 40; height: 20\n"
                      "    InstantPopover { id: popover; objectName: 'popover'\n" +
                          popover + " } } }",
                      QUrl());
    std::unique_ptr<QObject> root(component.create());
    // An ASSERT cannot be used in a function that returns a value, so a failed load is reported
    // here and null is returned; each caller then stops on it.
    EXPECT_NE(root, nullptr) << qPrintable(component.errorString());
    if (root) qobject_cast<QQuickWindow*>(root.get())->show();
    return root;
}

// A window holds many closed popovers: their contents are made on the first opening, at the
// content's own size, and kept when it closes.
TEST(InstantPopover, MakesItsContentOnTheFirstOpeningAndKeepsIt)
{
    ZudevApp app{nullptr};
    QQmlEngine engine;
    const std::unique_ptr<QObject> root =
        windowWithPopover(engine, "Rectangle { objectName: 'content'; implicitWidth: 120; implicitHeight: 50 }");
    ASSERT_NE(root, nullptr);
    // Searches the object tree again at each call, so it gives null before the first opening and
    // whatever is there afterwards.
    const auto content = [&] { return root->findChild<QQuickItem*>(QStringLiteral("content")); };
    QObject* holder = root->findChild<QObject*>(QStringLiteral("popover"));
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(holder->property("panel").value<QObject*>(), nullptr) << "a closed popover makes nothing";
    EXPECT_EQ(content(), nullptr) << "a closed popover makes nothing";

    root->setProperty("presented", true);
    // Read without waiting: the panel has to exist as soon as the flag is set, even though it
    // finishes opening later.
    QObject* popover = holder->property("panel").value<QObject*>();
    ASSERT_NE(popover, nullptr);
    EXPECT_EQ(popover->objectName(), QStringLiteral("popover")) << "the panel carries the popover's name";
    ASSERT_TRUE(waitUntil([&] { return popover->property("opened").toBool(); }));
    // The guarded pointer turns null if the item is destroyed, so the later comparisons never hold
    // a stale address.
    const QPointer<QQuickItem> made = content();
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(made->isVisible());
    EXPECT_EQ(made->size(), QSizeF(120, 50));
    // The panel is exactly as wide as the content's implicit width, with no padding added.
    EXPECT_EQ(popover->property("width").toReal(), 120);

    root->setProperty("presented", false);
    ASSERT_TRUE(waitUntil([&] { return !popover->property("visible").toBool(); }));
    EXPECT_EQ(content(), made) << "closing keeps what was made";
    root->setProperty("presented", true);
    ASSERT_TRUE(waitUntil([&] { return popover->property("opened").toBool(); }));
    EXPECT_EQ(content(), made);
    EXPECT_EQ(holder->property("panel").value<QObject*>(), popover) << "and the panel it was made in";
}
} // namespace

// A content given by its file is made with its properties on the first opening, and handed to
// the popover's handler in time to be connected to.
TEST(InstantPopover, MakesAContentFromItsFileOnTheFirstOpening)
{
    ZudevApp app{nullptr};
    QQmlEngine engine;
    const std::unique_ptr<QObject> root = windowWithPopover(
        engine, "contentAddress: 'SidebarMenuPanel.qml'\n"
                "contentProperties: ({width: 150, entries: [{title: 'Renommer', symbol: 'pencil', action: 'rename'}]})\n"
                "onContentLoaded: (content) => { made = content; content.chosen.connect((action) => chosen = action) }");
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->property("made").value<QObject*>(), nullptr);

    root->setProperty("presented", true);
    ASSERT_TRUE(waitUntil([&] { return root->property("made").value<QObject*>() != nullptr; }));
    auto* content = root->property("made").value<QQuickItem*>();
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(content->width(), 150);
    // Invoking a signal by name emits it. The handler connected in onContentLoaded runs within the
    // call, so the window's property can be read on the next line.
    EXPECT_TRUE(QMetaObject::invokeMethod(content, "chosen", Q_ARG(QString, QStringLiteral("rename"))));
    EXPECT_EQ(root->property("chosen").toString(), QStringLiteral("rename"));
}

// The popover is as large as its content, whether the content gives an implicit size or sets
// its size itself, and opens centred on its anchor's edge.
TEST(InstantPopover, TakesTheContentsSizeHoweverItIsGiven)
{
    ZudevApp app{nullptr};
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    // The anchor is 40 × 20, so a width of 120 gives x = (40 - 120) / 2 = -40, and 200 gives -80.
    // Below, y is 20 + 6 = 26; above, a height of 50 gives -50 - 6 = -56.
    const struct {
        const char* name;
        const char* edge;
        const char* size;
        QRectF expected; // in the anchor's coordinates
    } cases[] = {
        {"implicit size, below", "Qt.BottomEdge", "implicitWidth: 120; implicitHeight: 50", {-40, 26, 120, 50}},
        {"fixed size, below", "Qt.BottomEdge", "width: 120; height: 50", {-40, 26, 120, 50}},
        {"fixed width, implicit height, below", "Qt.BottomEdge", "width: 200; implicitHeight: 80", {-80, 26, 200, 80}},
        {"fixed size, above", "Qt.TopEdge", "width: 120; height: 50", {-40, -56, 120, 50}},
    };
    for (const auto& c : cases) {
        QQmlComponent component(&engine);
        // The anchor sits far enough inside the window that no case flips: the tallest content
        // below ends at 200 + 26 + 80 = 306 of 400, and the one above starts at 200 - 56 = 144.
        component.setData(QByteArray("import QtQuick\nimport Zudev\nWindow { width: 600; height: 400\n"
                                     "  Item { objectName: 'anchor'; x: 250; y: 200; width: 40; height: 20\n"
                                     "    InstantPopover { objectName: 'popover'; isPresented: true; arrowEdge: ")
                              + c.edge + "\n      Rectangle { " + c.size + " } } } }",
                          QUrl());
        std::unique_ptr<QObject> root(component.create());
        ASSERT_NE(root, nullptr) << qPrintable(component.errorString());
        qobject_cast<QQuickWindow*>(root.get())->show();
        auto* popover = root->findChild<QObject*>(QStringLiteral("popover"))->property("panel").value<QObject*>();
        ASSERT_NE(popover, nullptr) << c.name;
        ASSERT_TRUE(waitUntil([&] { return popover->property("opened").toBool(); })) << c.name;
        const QRectF placed(popover->property("x").toReal(), popover->property("y").toReal(),
                            popover->property("width").toReal(), popover->property("height").toReal());
        EXPECT_EQ(placed, c.expected) << c.name << ": " << placed.x() << "," << placed.y() << " " << placed.width()
                                      << "×" << placed.height();
    }
}
