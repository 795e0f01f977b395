#pragma once

#include <QThreadPool>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

// Work an owner hands to a thread pool that must not outlive it: SSH preparations and catalogue
// lookups that read the owner's collaborators (its clock, its preparers). cancelAndWait() drops
// the items that have not begun and waits for those that are running; an item may also look at
// isCancelled() between its steps. The owner calls it first thing in its destructor.
class PoolWork {
public:
    PoolWork() = default;
    PoolWork(const PoolWork&) = delete;
    PoolWork& operator=(const PoolWork&) = delete;
    ~PoolWork() { cancelAndWait(); }

    // `work` receives the cancellation check; it runs on `pool`, or never once cancelled.
    void start(QThreadPool& pool, std::function<void(const std::function<bool()>&)> work, int priority = 0)
    {
        pool.start(
            [state = m_state, work = std::move(work)] {
                {
                    const std::lock_guard lock(state->mutex);
                    if (state->cancelled) return;
                    ++state->running;
                }
                try {
                    work([state] { return state->isCancelled(); });
                } catch (...) {
                    state->finish();
                    throw;
                }
                state->finish();
            },
            priority);
    }
    void start(QThreadPool& pool, std::function<void()> work, int priority = 0)
    {
        start(pool, [work = std::move(work)](const std::function<bool()>&) { work(); }, priority);
    }

    bool isCancelled() const { return m_state->isCancelled(); }

    void cancelAndWait()
    {
        std::unique_lock lock(m_state->mutex);
        m_state->cancelled = true;
        m_state->idle.wait(lock, [this] { return m_state->running == 0; });
    }

private:
    struct State {
        mutable std::mutex mutex;
        std::condition_variable idle;
        int running = 0;
        bool cancelled = false;

        bool isCancelled() const
        {
            const std::lock_guard lock(mutex);
            return cancelled;
        }
        void finish()
        {
            {
                const std::lock_guard lock(mutex);
                --running;
            }
            idle.notify_all();
        }
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};
