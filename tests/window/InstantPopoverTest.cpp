#include "window/InstantPopover.h"

#include "support/Wait.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {
TEST(InstantPopover, OriginOnEachEdge)
{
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
    popover.setPresented(false);
    popover.popupClosed();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(presented.size(), 2);
    EXPECT_TRUE(dismissed.isEmpty());
}
} // namespace
