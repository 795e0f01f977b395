#pragma once

#include "platform/Clock.h"

#include <atomic>
#include <memory>

// The handle of work the model started: a loop, a debounced write, a background read. Copies
// share one state; cancel() is seen by the work the next time it looks, from any thread, and
// also cancels the delayed call the work is waiting on.
class BackgroundTask {
public:
    static BackgroundTask make() { return BackgroundTask(std::make_shared<State>()); }

    BackgroundTask() = default;

    bool isValid() const { return bool(m_state); }
    bool isCancelled() const { return !m_state || m_state->cancelled.load(); }
    // Main thread, like the delayed call it cancels.
    void cancel() const
    {
        if (!m_state) return;
        m_state->cancelled = true;
        m_state->waiting.cancel();
    }
    // The delayed call the work waits on now; main thread.
    void setWaiting(ScheduledCall call) const
    {
        if (m_state) m_state->waiting = std::move(call);
    }

    bool operator==(const BackgroundTask& other) const { return m_state == other.m_state; }

private:
    struct State {
        std::atomic<bool> cancelled{false};
        ScheduledCall waiting;
    };
    explicit BackgroundTask(std::shared_ptr<State> state) : m_state(std::move(state)) {}

    std::shared_ptr<State> m_state;
};
