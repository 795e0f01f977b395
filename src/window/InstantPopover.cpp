#include "window/InstantPopover.h"

#include "platform/MainQueue.h"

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

void InstantPopoverState::popupClosed()
{
    // The caller closed it: its flag already reads false, nothing to write back.
    if (!m_presented) return;
    postToMain(this, [this] {
        if (!m_presented) return;
        setPresented(false);
        Q_EMIT dismissed();
    });
}
