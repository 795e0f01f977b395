/*
 * Checks a list that creates row items only near its viewport while its height and row positions
 * stay those of the full list. SetUp() loads a small QML window around the list; the tests drive
 * it through QML properties, let the event loop run, then look the created rows up by object name.
 * The expected geometry is worked out here in plain arithmetic, so the constants below must match
 * the numbers in the QML text. QML warnings are collected from before the load and fail the test
 * at its end.
 */
#include "app/ZudevApp.h"
#include "support/QmlWarnings.h"
#include "support/QuickItems.h"
#include "support/Wait.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>

namespace {

constexpr int rowCount = 500;
constexpr double rowHeight = 40;
// Taken off once, after the last closed row: 500 rows of 40 give a list 500 * 40 - 10 = 19990
// high.
constexpr double trailingGap = 10;
constexpr double openHead = 30;
constexpr double detailHeight = 100;
constexpr double viewHeight = 300;

// 500 rows under a spacer in a scrolling view 300 points tall; each row and the detail name
// themselves after their row.
class VirtualRowsTest : public ::testing::Test {
protected:
    ZudevApp app{nullptr};
    QQmlEngine engine;
    QStringList warnings;
    // Declared after the engine and so destroyed before it: objects made by a QML engine must not
    // outlive it. `window` is only a typed view of this object and owns nothing.
    std::unique_ptr<QObject> root;
    QQuickWindow* window = nullptr;

    void SetUp() override
    {
        collectQmlWarnings(engine, warnings);
        QQmlComponent component(&engine);
        component.setData(R"(import QtQuick
import Zudev
Window {
    id: root
    property alias list: rows
    property alias flick: flick
    property alias spacer: spacer
    property int openRow: -1
    property bool inView: true
    width: 400; height: 300; visible: true
    Flickable {
        id: flick
        anchors.fill: parent
        contentHeight: column.height
        Column {
            id: column
            width: parent.width
            Item { id: spacer; width: 1; height: 50 }
            VirtualRows {
                id: rows
                width: parent.width
                count: 500
                rowHeight: 40
                trailingGap: 10
                openRow: root.openRow
                openHeadHeight: 30
                viewport: root.inView ? flick : null
                delegate: Item { objectName: "row-" + parent.row }
                detail: Item { objectName: "detail-" + parent.row; height: 100 }
            }
        }
    }
})",
                          QUrl(QStringLiteral("qrc:/test/VirtualRows.qml")));
        root.reset(component.create());
        ASSERT_TRUE(root) << qPrintable(component.errorString());
        window = qobject_cast<QQuickWindow*>(root.get());
        ASSERT_TRUE(window);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    }

    QQuickItem* list() const { return root->property("list").value<QQuickItem*>(); }
    QQuickItem* flick() const { return root->property("flick").value<QQuickItem*>(); }
    QList<QQuickItem*> madeRows() const
    {
        QList<QQuickItem*> rows;
        // The predicate returns false even for a match, so the search does not stop at the first
        // row and collects them all.
        findItem(list(), [&](QQuickItem* item) {
            if (item->objectName().startsWith(QLatin1String("row-"))) rows.append(item);
            return false;
        });
        return rows;
    }
};

TEST_F(VirtualRowsTest, OnlyTheRowsInSightExistAtTheirPlaceInTheFullList)
{
    // The cases share one window, so each one also covers the change from the state the previous
    // case left.
    const struct {
        const char* name;
        int open;
        double spacer;
        double contentY; // < 0: the end of the page
    } cases[] = {
        {"top", -1, 50, 0},
        {"middle", -1, 50, 10000},
        {"end", -1, 50, -1},
        {"open row in sight", 3, 50, 0},
        {"open row above the view", 3, 50, 10000},
        {"open row in the middle", 260, 50, 10000},
        {"last row open", rowCount - 1, 50, -1},
        {"the content above grew", 3, 500, 10000},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        root->setProperty("openRow", test.open);
        root->property("spacer").value<QQuickItem*>()->setHeight(test.spacer);
        // An open row takes 30 + 100 = 130 points instead of 40, which pushes every later row down
        // by 90.
        const double shift = test.open >= 0 ? openHead + detailHeight - rowHeight : 0;
        // With the last row open the list ends at its detail and no gap is taken off: 499 * 40 +
        // 130 = 20090, not 19990 + 90 = 20080.
        const double expectedHeight = test.open == rowCount - 1 ? test.open * rowHeight + openHead + detailHeight
                                                                : rowCount * rowHeight - trailingGap + shift;
        ASSERT_TRUE(waitUntil([&] { return list()->height() == expectedHeight; }))
            << list()->height() << " != " << expectedHeight;
        // The height must have settled first, because the end of the page is derived from it: 50 +
        // 19990 - 300 = 19740 with no open row.
        const double contentY = test.contentY < 0 ? test.spacer + expectedHeight - viewHeight : test.contentY;
        flick()->setProperty("contentY", contentY);
        QTest::qWait(30);

        const auto rowY = [&](int row) { return row * rowHeight + (test.open >= 0 && row > test.open ? shift : 0); };
        // The view's edges in the list's own coordinates. At contentY 0 under a 50 point spacer
        // they are -50 and 250, so rows 0 to 6 must exist: row 6 starts at 240, row 7 at 280.
        const double top = contentY - test.spacer;
        const double bottom = top + viewHeight;
        for (int row = 0; row < rowCount; ++row) {
            if (rowY(row) >= bottom || rowY(row) + rowHeight <= top) continue;
            QQuickItem* item = byName(list(), QStringLiteral("row-%1").arg(row));
            ASSERT_NE(item, nullptr) << "row " << row << " is in sight";
            EXPECT_EQ(item->mapToItem(list(), QPointF(0, 0)).y(), rowY(row)) << row;
            EXPECT_EQ(item->height(), rowHeight);
        }
        EXPECT_LE(madeRows().size(), 16) << "a view's worth of rows, not the list";
        // The detail is required only when the open row's 130 points overlap the view. Row 3 spans
        // 120 to 250, so at the top of the page its detail must sit at 120 + 30 = 150.
        if (test.open >= 0 && test.open * rowHeight + openHead + detailHeight > top && rowY(test.open) < bottom) {
            QQuickItem* detail = byName(list(), QStringLiteral("detail-%1").arg(test.open));
            ASSERT_NE(detail, nullptr);
            EXPECT_EQ(detail->mapToItem(list(), QPointF(0, 0)).y(), test.open * rowHeight + openHead);
        }
    }
    EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join(u'\n'));
}

TEST_F(VirtualRowsTest, WithoutAViewEveryRowIsMade)
{
    // The viewport binding becomes null, which leaves the list nothing to cull against, so the
    // count is lowered to keep the full set small.
    root->setProperty("inView", false);
    list()->setProperty("count", 7);
    QTest::qWait(30);
    EXPECT_EQ(madeRows().size(), 7);
    for (int row = 0; row < 7; ++row) EXPECT_NE(byName(list(), QStringLiteral("row-%1").arg(row)), nullptr) << row;
    EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join(u'\n'));
}

} // namespace
