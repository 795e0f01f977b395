#pragma once

#include "platform/Clock.h"

#include <QPointer>
#include <atomic>
#include <vector>

// A clock that moves only when told: advance() runs the calls that fall due, in time order,
// on the calling thread. Installs itself as the shared clock for its lifetime.
class ManualClock final : public Clock {
public:
    explicit ManualClock(Date start = Date{1'800'000'000.0});
    ~ManualClock() override;

    Date now() const override;
    double monotonic() const override { return m_monotonic.load(); }
    ScheduledCall after(double seconds, QObject* context, std::function<void()> call) override;
    ScheduledCall afterCountingSleep(double seconds, QObject* context, std::function<void()> call) override;

    void advance(double seconds);
    // The computer sleeps for `seconds`, then resumes: wall time moves on and the waits that count
    // sleep run when they fell due meanwhile; monotonic time and the other waits stand still.
    void suspend(double seconds);
    // Moves wall time only (a clock change), leaving monotonic time and pending calls alone.
    void setWallTime(Date date)
    {
        m_wall = date;
        m_readingOffset = 0;
    }
    // Each reading of wall time moves it on by `seconds`, as a real clock moves between two
    // writes: two things stored one after the other never share a time. Off (0) by default.
    void setReadingStep(double seconds) { m_readingStep = seconds; }
    // Calls neither run nor cancelled yet; with a context, only those it owns (a shared cache's
    // periodic call may fall due during a test and be scheduled again on this clock).
    int pendingCount(const QObject* context = nullptr) const;

private:
    ScheduledCall schedule(double seconds, QObject* context, std::function<void()> call, bool countsSleep);

    struct Pending {
        double due; // in monotonic time; a suspend brings the waits that count sleep closer
        bool countsSleep;
        quint64 sequence;
        QPointer<QObject> context;
        bool hadContext;
        std::function<void()> call;
        std::shared_ptr<ScheduledCall::State> state;
    };

    Date m_wall;
    double m_readingStep = 0;
    // What the readings have moved wall time on by; background threads read the clock too.
    mutable std::atomic<double> m_readingOffset = 0;
    // Read by background work too (times stamped on results).
    std::atomic<double> m_monotonic = 1000.0;
    quint64 m_sequence = 0;
    std::vector<Pending> m_pending;
};
