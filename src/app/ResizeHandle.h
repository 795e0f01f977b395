#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <optional>

// Thins the reports of a drag: at most one per 1/60 s, and only for a change of at least half
// a point since the last distance passed on.
struct ResizeDragCoalescer {
    double lastDeliveredDelta = 0;
    double lastDeliveryTime = 0; // seconds, on the clock of the event timestamps
    double minimumInterval = 1.0 / 60.0;

    // Whether a drag at `delta` and `time` is passed on; when it is, it becomes the last one.
    bool deliver(double delta, double time);
};

// The drag rules of ResizeHandle.qml. Positions are window coordinates, times in seconds;
// distances are measured from the button-down point, so a dropped event loses nothing.
class ResizeHandleState : public QObject {
    Q_OBJECT
    QML_ELEMENT

public:
    explicit ResizeHandleState(QObject* parent = nullptr);

    Q_INVOKABLE void press(double windowX, double time);
    Q_INVOKABLE void drag(double windowX, double time);
    Q_INVOKABLE void release(double windowX);

Q_SIGNALS:
    // The horizontal distance from the press to the pointer now, positive to the right.
    void changed(double delta);
    // The final distance, once, when the button is released after a drag.
    void ended(double delta);

private:
    std::optional<double> m_dragOriginX;
    std::optional<ResizeDragCoalescer> m_coalescer;
};
