/*
 * Measures a drag from its press point and reports it in thinned steps, then once in full on
 * release.
 */
#include "app/ResizeHandle.h"

#include <cmath>

bool ResizeDragCoalescer::deliver(double delta, double time)
{
    // A refused delta leaves the last one in place, so slow movement adds up: after 10, 10.4 is
    // held back and 10.5 may pass.
    if (std::abs(delta - lastDeliveredDelta) < 0.5 || time - lastDeliveryTime < minimumInterval) return false;
    lastDeliveredDelta = delta;
    lastDeliveryTime = time;
    return true;
}

ResizeHandleState::ResizeHandleState(QObject* parent) : QObject(parent) {}

void ResizeHandleState::press(double windowX, double time)
{
    m_dragOriginX = windowX;
    m_coalescer = ResizeDragCoalescer{0, time, 1.0 / 60.0};
}

void ResizeHandleState::drag(double windowX, double time)
{
    if (!m_dragOriginX || !m_coalescer) return;
    const double delta = windowX - *m_dragOriginX;
    if (m_coalescer->deliver(delta, time)) Q_EMIT changed(delta);
}

void ResizeHandleState::release(double windowX)
{
    if (!m_dragOriginX) return;
    const double delta = windowX - *m_dragOriginX;
    m_dragOriginX.reset();
    // Down and up without a drag: nothing to report.
    if (m_coalescer && m_coalescer->lastDeliveredDelta == 0 && std::abs(delta) < 0.5) return;
    m_coalescer.reset();
    // Sent past the coalescer, so the last movement is not lost to thinning.
    Q_EMIT ended(delta);
}
