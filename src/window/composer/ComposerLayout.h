#pragma once

#include <QRectF>
#include <QSizeF>
#include <optional>

// Where the composer box's five controls go: the attachment button bottom left, the editor across
// the top, then from the right edge the send slot (wider while a turn runs, for the queue and
// stop buttons), the microphone and the model control's slot, which alone narrows in a narrow
// box.
namespace ComposerLayoutGeometry {
struct Frames {
    QRectF attachment;
    QRectF editor;
    // The model control's slot; the control itself keeps its own width from the slot's left edge.
    QRectF modelSlot;
    QRectF microphone;
    QRectF send;

    bool operator==(const Frames&) const = default;
};

// The model control inside its slot, right against the microphone: the remark count, then the
// picker. A slot narrower than both shortens the picker (its model name is elided) down to
// `pickerFloor`, then leaves the count out, so the control never reaches under the microphone
// while the picker can still be read.
struct ModelControl {
    QRectF remarks; // empty: no count shown
    QRectF picker;

    bool operator==(const ModelControl&) const = default;
};
ModelControl fitModelControl(const QRectF& slot, double remarksWidth, double menuWidth, double pickerFloor);

// 640 wide without a proposal; at least 98 high.
QSizeF sizeThatFits(std::optional<double> proposedWidth, double editorHeight);
Frames place(const QRectF& bounds, double editorHeight, double modelWidth, bool busy);
} // namespace ComposerLayoutGeometry
