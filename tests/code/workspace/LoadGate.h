#pragma once

#include "support/Wait.h"

#include <QThreadPool>
#include <atomic>
#include <condition_variable>
#include <mutex>

// Holds the background loads of a cache test until the test lets them finish, and counts them.
// Its end opens the gate and waits for the pool, so no load outlives what it points at.
class LoadGate {
public:
    ~LoadGate()
    {
        open();
        QThreadPool::globalInstance()->waitForDone();
    }

    // Called by a load: waits for a permit (or the open gate).
    void pass()
    {
        ++m_started;
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_open || m_permits > 0; });
        if (!m_open) --m_permits;
    }
    // Lets `count` loads through, now or when they arrive.
    void release(int count = 1)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_permits += count;
        }
        m_changed.notify_all();
    }
    void open()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_changed.notify_all();
    }
    int started() const { return m_started; }
    // Pumps events until `count` loads have started.
    bool waitStarted(int count) { return waitUntil([&] { return m_started >= count; }); }

private:
    std::atomic<int> m_started{0};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_permits = 0;
    bool m_open = false;
};
