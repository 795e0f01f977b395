#pragma once

#include "platform/Clock.h"

#include <QPointer>
#include <vector>

// A clock that moves only when told: advance() runs the calls that fall due, in time order,
// on the calling thread. Installs itself as the shared clock for its lifetime.
class ManualClock final : public Clock {
public:
    explicit ManualClock(Date start = Date{1'800'000'000.0});
    ~ManualClock() override;

    Date now() const override { return m_wall; }
    double monotonic() const override { return m_monotonic; }
    ScheduledCall after(double seconds, QObject* context, std::function<void()> call) override;

    void advance(double seconds);
    // Moves wall time only (a clock change), leaving monotonic time and pending calls alone.
    void setWallTime(Date date) { m_wall = date; }
    // Calls neither run nor cancelled yet.
    int pendingCount() const;

private:
    struct Pending {
        double due;
        quint64 sequence;
        QPointer<QObject> context;
        bool hadContext;
        std::function<void()> call;
        std::shared_ptr<ScheduledCall::State> state;
    };

    Date m_wall;
    double m_monotonic = 1000.0;
    quint64 m_sequence = 0;
    std::vector<Pending> m_pending;
};
