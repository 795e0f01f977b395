/*
 * Works out where a popover goes beside its anchor and tracks whether it is presented.
 * instantPopoverEdge tries an edge by asking instantPopoverOrigin where the content would land;
 * the state object offers both calculations with plain numbers and handles a popup that closes by
 * itself.
 */
#include "window/InstantPopover.h"

#include "platform/MainQueue.h"

// The result is relative to the anchor's top left corner. Content 200 wide under an anchor 100
// wide starts at x = -50, centred on it.
QPointF instantPopoverOrigin(Qt::Edge edge, const QSizeF& anchor, const QSizeF& content)
{
    const double gap = InstantPopoverState::gap;
    const double centredX = (anchor.width() - content.width()) / 2;
    const double centredY = (anchor.height() - content.height()) / 2;
    switch (edge) {
    case Qt::TopEdge: return {centredX, -content.height() - gap};
    case Qt::LeftEdge: return {-content.width() - gap, centredY};
    case Qt::RightEdge: return {anchor.width() + gap, centredY};
    case Qt::BottomEdge: break;
    }
    return {centredX, anchor.height() + gap};
}

// The anchor must be in window coordinates, since the placed rectangle is compared with 0 and the
// window's size. Only the axis the edge pushes along is tested, not the centred one. If neither
// side fits, the preferred edge stays.
Qt::Edge instantPopoverEdge(Qt::Edge preferred, const QRectF& anchor, const QSizeF& content, const QSizeF& window)
{
    const auto fits = [&](Qt::Edge edge) {
        const QRectF placed(anchor.topLeft() + instantPopoverOrigin(edge, anchor.size(), content), content);
        switch (edge) {
        case Qt::LeftEdge:
        case Qt::RightEdge: return placed.left() >= 0 && placed.right() <= window.width();
        case Qt::TopEdge:
        case Qt::BottomEdge: break;
        }
        return placed.top() >= 0 && placed.bottom() <= window.height();
    };
    if (fits(preferred)) return preferred;
    Qt::Edge opposite = Qt::BottomEdge;
    switch (preferred) {
    case Qt::LeftEdge: opposite = Qt::RightEdge; break;
    case Qt::RightEdge: opposite = Qt::LeftEdge; break;
    case Qt::TopEdge: opposite = Qt::BottomEdge; break;
    case Qt::BottomEdge: opposite = Qt::TopEdge; break;
    }
    return fits(opposite) ? opposite : preferred;
}

InstantPopoverState::InstantPopoverState(QObject* parent) : QObject(parent) {}

void InstantPopoverState::setPresented(bool presented)
{
    if (m_presented == presented) return;
    m_presented = presented;
    Q_EMIT isPresentedChanged();
}

QPointF InstantPopoverState::origin(int edge, double anchorWidth, double anchorHeight, double width,
                                    double height) const
{
    return instantPopoverOrigin(Qt::Edge(edge), {anchorWidth, anchorHeight}, {width, height});
}

int InstantPopoverState::edge(int preferred, QRectF anchor, double width, double height, double windowWidth,
                              double windowHeight) const
{
    return instantPopoverEdge(Qt::Edge(preferred), anchor, {width, height}, {windowWidth, windowHeight});
}

void InstantPopoverState::popupClosed()
{
    // The caller closed it: its flag already reads false, nothing to write back.
    if (!m_presented) return;
    // The flag is tested again when the posted block runs: the caller may have cleared it
    // meanwhile, or an earlier block may have done so, and dismissed() must not follow then. The
    // flag is cleared first, so listeners to dismissed() already read false.
    postToMain(this, [this] {
        if (!m_presented) return;
        setPresented(false);
        Q_EMIT dismissed();
    });
}
