/*
 * Computes the composer box's geometry by plain arithmetic, without state: sizeThatFits gives the
 * box, place lays out its controls, and fitModelControl divides a model slot such as place
 * returns.
 */
#include "window/composer/ComposerLayout.h"

#include <algorithm>

namespace ComposerLayoutGeometry {

QSizeF sizeThatFits(std::optional<double> proposedWidth, double editorHeight)
{
    return {proposedWidth.value_or(640), std::max(editorHeight + 76, 98.0)};
}

Frames place(const QRectF& bounds, double editorHeight, double modelWidth, bool busy)
{
    const double width = bounds.width();
    const double sendWidth = busy ? 62 : 28;
    // The 146 covers the other controls and the gaps, and a busy send slot takes 34 more: a box
    // 400 wide leaves at most 254 when idle and 220 when busy.
    const double modelSlot = std::min(std::max(width - 146 - (sendWidth - 28), 0.0), modelWidth);
    const double row = bounds.y() + bounds.height() - 36;
    const double right = bounds.x() + width - 9.5;
    Frames frames;
    frames.attachment = {bounds.x() + 8, row, 28, 28};
    frames.editor = {bounds.x() + 12, bounds.y() + 16, std::max(width - 24, 0.0), editorHeight};
    frames.send = {right - sendWidth, row, sendWidth, 28};
    frames.microphone = {frames.send.x() - 7.5 - 28, row, 28, 28};
    frames.modelSlot = {frames.microphone.x() - 5 - modelSlot, row, modelSlot, 28};
    return frames;
}

ModelControl fitModelControl(const QRectF& slot, double remarksWidth, double menuWidth, double pickerFloor)
{
    constexpr double spacing = 5;
    const double room = slot.width();
    const double besideRemarks = remarksWidth > 0 ? room - remarksWidth - spacing : room;
    // With a count of 50, a menu of 180 and a floor of 76, a slot of 200 gives the picker 145. A
    // slot of 120 would leave it 65, so the count goes and the picker gets 120.
    const bool remarksFit = remarksWidth > 0 && besideRemarks >= std::min(menuWidth, pickerFloor);
    const double pickerWidth =
        remarksFit ? std::min(menuWidth, besideRemarks) : std::min(menuWidth, std::max(room, pickerFloor));
    // The picker is 32 high, centred on the 28-point row.
    ModelControl control;
    control.picker = {slot.right() - pickerWidth, slot.y() - 2, pickerWidth, 32};
    if (remarksFit) control.remarks = {control.picker.x() - spacing - remarksWidth, slot.y() - 2, remarksWidth, 32};
    return control;
}

} // namespace ComposerLayoutGeometry
