/*
 * Checks the composer's geometry as plain arithmetic on rectangles, with no window or QML.
 * Expected values are compared exactly, so a changed margin or button size must be changed here
 * too.
 */
#include "window/ComposerLayout.h"

#include <gtest/gtest.h>

namespace {
TEST(ComposerLayoutGeometry, SizeIsTheProposalAndAtLeast98High)
{
    // Both heights are the editor's plus 76: 22 gives exactly the 98 minimum, 100 gives 176.
    // Without a proposed width the result is 640 wide.
    EXPECT_EQ(ComposerLayoutGeometry::sizeThatFits(std::nullopt, 22), QSizeF(640, 98));
    EXPECT_EQ(ComposerLayoutGeometry::sizeThatFits(500, 100), QSizeF(500, 176));
}

TEST(ComposerLayoutGeometry, ControlsFromTheRightEdge)
{
    const struct {
        const char* name;
        double width;
        double modelWidth;
        bool busy;
        // Each x is written as subtractions from the right edge: idle at 600, the send slot starts
        // at 562.5, its neighbour at 527 and the model slot at 402.
        ComposerLayoutGeometry::Frames expected;
    } cases[] = {
        {"idle",
         600,
         120,
         false,
         {{8, 62, 28, 28}, {12, 16, 576, 22}, {600 - 9.5 - 28 - 7.5 - 28 - 5 - 120, 62, 120, 28},
          {600 - 9.5 - 28 - 7.5 - 28, 62, 28, 28}, {600 - 9.5 - 28, 62, 28, 28}}},
        // The send slot widens by 34 while a turn runs; the model control's slot narrows alone.
        {"busy and narrow",
         300,
         200,
         true,
         {{8, 62, 28, 28}, {12, 16, 276, 22}, {300 - 9.5 - 62 - 7.5 - 28 - 5 - 120, 62, 120, 28},
          {300 - 9.5 - 62 - 7.5 - 28, 62, 28, 28}, {300 - 9.5 - 62, 62, 62, 28}}},
        {"too narrow for a model slot",
         100,
         90,
         false,
         {{8, 62, 28, 28}, {12, 16, 76, 22}, {100 - 9.5 - 28 - 7.5 - 28 - 5, 62, 0, 28},
          {100 - 9.5 - 28 - 7.5 - 28, 62, 28, 28}, {100 - 9.5 - 28, 62, 28, 28}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ComposerLayoutGeometry::place(QRectF(0, 0, c.width, 98), 22, c.modelWidth, c.busy), c.expected)
            << c.name;
}
} // namespace
