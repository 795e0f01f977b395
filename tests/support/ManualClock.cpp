/*
 * Keeps wall and monotonic time as plain values and runs delayed calls from a list, with no timer
 * behind them. advance() moves both times to each due moment before running its call, so the call
 * reads the time it was due.
 */
#include "support/ManualClock.h"

ManualClock::ManualClock(Date start) : m_wall(start)
{
    Clock::setShared(this);
}

ManualClock::~ManualClock()
{
    // A clock installed since then stays in place.
    if (&Clock::shared() == this) Clock::setShared(nullptr);
}

Date ManualClock::now() const
{
    if (m_readingStep == 0) return m_wall;
    // fetch_add returns the old offset: with a step of 2, readings give +0, +2, +4.
    return m_wall.addingSeconds(m_readingOffset.fetch_add(m_readingStep));
}

ScheduledCall ManualClock::after(double seconds, QObject* context, std::function<void()> call)
{
    return schedule(seconds, context, std::move(call), false);
}

ScheduledCall ManualClock::afterCountingSleep(double seconds, QObject* context, std::function<void()> call)
{
    return schedule(seconds, context, std::move(call), true);
}

ScheduledCall ManualClock::schedule(double seconds, QObject* context, std::function<void()> call, bool countsSleep)
{
    auto state = std::make_shared<ScheduledCall::State>();
    // A negative delay is due at once but still waits for advance(). Whether a context was given
    // is noted because a QPointer is null in both cases, none given or destroyed.
    m_pending.push_back({m_monotonic + std::max(0.0, seconds), countsSleep, m_sequence++, context, context != nullptr,
                         std::move(call), state});
    return ScheduledCall(state);
}

void ManualClock::suspend(double seconds)
{
    m_wall = m_wall.addingSeconds(seconds);
    // At 1000, a wait due at 1030 moves to 1010 after 20 seconds of sleep, and to 1000 after 50.
    for (Pending& pending : m_pending)
        if (pending.countsSleep) pending.due = std::max(double(m_monotonic), pending.due - seconds);
    advance(0);
}

void ManualClock::advance(double seconds)
{
    const double target = m_monotonic + seconds;
    for (;;) {
        auto next = m_pending.end();
        for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
            if (it->due > target) continue;
            if (next == m_pending.end() || it->due < next->due || (it->due == next->due && it->sequence < next->sequence))
                next = it;
        }
        if (next == m_pending.end()) break;
        // Taken out before it runs, as a call that schedules another may reallocate the vector.
        Pending due = std::move(*next);
        m_pending.erase(next);
        m_wall = m_wall.addingSeconds(due.due - m_monotonic);
        m_monotonic = due.due;
        if (due.state->cancelled || (due.hadContext && !due.context)) continue;
        due.state->finished = true;
        due.call(); // may schedule more calls, which this loop then sees
    }
    m_wall = m_wall.addingSeconds(target - m_monotonic);
    m_monotonic = target;
}

int ManualClock::pendingCount(const QObject* context) const
{
    int count = 0;
    for (const Pending& p : m_pending)
        if (!p.state->cancelled && (!context || p.context == context)) ++count;
    return count;
}
