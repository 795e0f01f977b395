#include "window/composer/ComposerLayout.h"

#include <gtest/gtest.h>

namespace {
TEST(ComposerLayoutGeometry, SizeIsTheProposalAndAtLeast98High)
{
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
// The model control keeps to its slot, right against the microphone: a narrow slot shortens the
// picker to its floor, then leaves the remark count out; only a slot narrower than the floor lets
// the picker out, to the left.
TEST(ComposerLayoutGeometry, ModelControlFitsItsSlot)
{
    using ComposerLayoutGeometry::ModelControl;
    const QRectF none;
    const struct {
        const char* name;
        double slotWidth;
        double remarks;
        ModelControl expected;
    } cases[] = {
        // Slot right edge at 300 in every case; menu 150, floor 100.
        {"room for both", 215, 60, {{300 - 150 - 5 - 60, 60, 60, 32}, {150, 60, 150, 32}}},
        {"no remarks", 150, 0, {none, {150, 60, 150, 32}}},
        {"the picker shortens", 180, 60, {{300 - 115 - 5 - 60, 60, 60, 32}, {185, 60, 115, 32}}},
        {"at the floor", 165, 60, {{300 - 100 - 5 - 60, 60, 60, 32}, {200, 60, 100, 32}}},
        {"the count stands aside", 140, 60, {none, {160, 60, 140, 32}}},
        {"narrower than the floor", 70, 60, {none, {200, 60, 100, 32}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QRectF slot(300 - c.slotWidth, 62, c.slotWidth, 28);
        const ModelControl fitted = ComposerLayoutGeometry::fitModelControl(slot, c.remarks, 150, 100);
        EXPECT_EQ(fitted.picker, c.expected.picker);
        EXPECT_EQ(fitted.remarks, c.expected.remarks);
        EXPECT_LE(fitted.picker.right(), slot.right()) << "never under the microphone";
    }
}
} // namespace
