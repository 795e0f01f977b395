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

// 640 wide without a proposal; at least 98 high.
QSizeF sizeThatFits(std::optional<double> proposedWidth, double editorHeight);
Frames place(const QRectF& bounds, double editorHeight, double modelWidth, bool busy);
} // namespace ComposerLayoutGeometry
