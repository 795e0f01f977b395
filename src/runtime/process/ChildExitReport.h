#pragma once

#include "platform/Clock.h"

#include <QObject>
#include <functional>
#include <optional>

// When a child's exit reaches its owner: once every output stream of the child has been read to
// the end, so that no output is told after the exit, or `waitSeconds` after the exit while a
// descendant still holds a stream open. Main thread; `report` runs at most once, and never after
// `context` is gone.
class ChildExitReport {
public:
    ChildExitReport(int streams, QObject* context, std::function<void(int status)> report);

    void streamEnded();
    void exited(int status);
    void cancel();

    static constexpr double waitSeconds = 5;

private:
    void deliver();

    int m_streamsLeft;
    QObject* m_context;
    std::function<void(int status)> m_report;
    std::optional<int> m_status;
    bool m_delivered = false;
    ScheduledCall m_timeout;
};
