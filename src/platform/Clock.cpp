#include "platform/Clock.h"

#include <QPointer>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cmath>

namespace {
std::atomic<Clock*> installedClock{nullptr};
}

Clock& Clock::shared()
{
    if (Clock* clock = installedClock.load()) return *clock;
    static SystemClock system;
    return system;
}

void Clock::setShared(Clock* clock)
{
    installedClock.store(clock);
}

Date SystemClock::now() const
{
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return Date{std::chrono::duration<double>(since).count()};
}

double SystemClock::monotonic() const
{
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration<double>(since).count();
}

ScheduledCall SystemClock::after(double seconds, QObject* context, std::function<void()> call)
{
    auto state = std::make_shared<ScheduledCall::State>();
    const int ms = seconds <= 0 ? 0 : static_cast<int>(std::min(std::ceil(seconds * 1000.0), 2147483647.0));
    QTimer::singleShot(ms, Qt::PreciseTimer, context, [state, call = std::move(call)] {
        if (state->cancelled) return;
        state->finished = true;
        call();
    });
    return ScheduledCall(state);
}
