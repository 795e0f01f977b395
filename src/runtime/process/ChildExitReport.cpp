/*
 * Holds a child's exit status back until its output streams have ended or the wait is over;
 * streamEnded(), exited() and the timeout all lead to deliver(), whose flag lets the report run
 * only once.
 */
#include "runtime/process/ChildExitReport.h"

ChildExitReport::ChildExitReport(int streams, QObject* context, std::function<void(int status)> report)
    : m_streamsLeft(streams), m_context(context), m_report(std::move(report))
{
}

void ChildExitReport::streamEnded()
{
    --m_streamsLeft;
    // A missing status means the child still runs; exited() then delivers by itself.
    if (m_streamsLeft == 0 && m_status) deliver();
}

void ChildExitReport::exited(int status)
{
    m_status = status;
    if (m_streamsLeft == 0) {
        deliver();
        return;
    }
    m_timeout = Clock::shared().after(waitSeconds, m_context, [this] { deliver(); });
}

void ChildExitReport::cancel()
{
    // Marked as delivered so that a later streamEnded() or exited() reports nothing.
    m_delivered = true;
    m_timeout.cancel();
}

void ChildExitReport::deliver()
{
    if (m_delivered) return;
    m_delivered = true;
    m_timeout.cancel();
    // A copy: the report may destroy the owner of this object.
    const auto report = m_report;
    // No member may be touched after this call.
    report(*m_status);
}
