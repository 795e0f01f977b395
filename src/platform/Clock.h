#pragma once

#include "platform/Date.h"

#include <QObject>
#include <functional>
#include <memory>

// A call scheduled on a Clock; copies share it. cancel() makes it never run.
class ScheduledCall {
public:
    struct State {
        bool cancelled = false;
        bool finished = false;
    };

    ScheduledCall() = default;
    explicit ScheduledCall(std::shared_ptr<State> state) : m_state(std::move(state)) {}

    void cancel() const
    {
        if (m_state) m_state->cancelled = true;
    }
    bool isPending() const { return m_state && !m_state->cancelled && !m_state->finished; }

private:
    std::shared_ptr<State> m_state;
};

// Wall time, monotonic time and delayed calls behind one seam, so rules measured in
// seconds (debounces, retries, goal schedules) are tested with a manual clock.
// Every method is called on the thread that owns the contexts given to after().
class Clock {
public:
    virtual ~Clock() = default;

    // Wall time: only for times that are stored or shown.
    virtual Date now() const = 0;
    // Seconds on a clock that never goes back: for elapsed time, caches and time-outs.
    virtual double monotonic() const = 0;
    // Runs `call` on the context's thread after `seconds`, unless cancelled or the context is gone.
    // The wait stops while the computer sleeps.
    virtual ScheduledCall after(double seconds, QObject* context, std::function<void()> call) = 0;
    // The same, but the time the computer sleeps counts: a call that fell due during a suspend
    // runs as soon as it resumes. For the long waits of the background loops.
    virtual ScheduledCall afterCountingSleep(double seconds, QObject* context, std::function<void()> call)
    {
        return after(seconds, context, std::move(call));
    }

    static Clock& shared();
    // Replaces the process-wide clock (tests); nullptr restores the system clock.
    static void setShared(Clock* clock);
};

class SystemClock final : public Clock {
public:
    Date now() const override;
    double monotonic() const override;
    ScheduledCall after(double seconds, QObject* context, std::function<void()> call) override;
    ScheduledCall afterCountingSleep(double seconds, QObject* context, std::function<void()> call) override;
};
