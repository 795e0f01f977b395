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
