#include "platform/Clock.h"

#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <sys/timerfd.h>
#include <unistd.h>

namespace {
std::atomic<Clock*> installedClock{nullptr};

// A QTimer waits on CLOCK_MONOTONIC, which stops while the computer sleeps. A timer file on
// CLOCK_BOOTTIME counts that time, and the kernel signals it as soon as the computer resumes
// when its deadline passed meanwhile.
class BootTimer final : public QObject {
public:
    BootTimer(int fd, QObject* context, std::shared_ptr<ScheduledCall::State> state, std::function<void()> call)
        : QObject(context), m_fd{fd}, m_state(std::move(state)), m_call(std::move(call))
    {
        connect(&m_notifier, &QSocketNotifier::activated, this, &BootTimer::fire);
        m_notifier.setEnabled(true);
    }

private:
    struct Descriptor {
        int fd;
        ~Descriptor() { ::close(fd); }
    };

    void fire()
    {
        m_notifier.setEnabled(false);
        deleteLater();
        const std::function<void()> call = std::move(m_call);
        if (m_state->cancelled) return;
        m_state->finished = true;
        call();
    }

    Descriptor m_fd;
    // After the descriptor, so it is gone before the descriptor closes.
    QSocketNotifier m_notifier{m_fd.fd, QSocketNotifier::Read};
    std::shared_ptr<ScheduledCall::State> m_state;
    std::function<void()> m_call;
};

} // namespace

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

ScheduledCall SystemClock::afterCountingSleep(double seconds, QObject* context, std::function<void()> call)
{
    const int fd = ::timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd < 0) return after(seconds, context, std::move(call));
    // A zero expiry would disarm the timer: the shortest wait is one nanosecond.
    const double wait = seconds > 0 ? std::min(seconds, 1e9) : 0.0;
    itimerspec expiry{};
    expiry.it_value.tv_sec = static_cast<time_t>(wait);
    expiry.it_value.tv_nsec = static_cast<long>((wait - std::floor(wait)) * 1e9);
    if (expiry.it_value.tv_sec == 0 && expiry.it_value.tv_nsec == 0) expiry.it_value.tv_nsec = 1;
    if (::timerfd_settime(fd, 0, &expiry, nullptr) != 0) {
        ::close(fd);
        return after(seconds, context, std::move(call));
    }
    auto state = std::make_shared<ScheduledCall::State>();
    new BootTimer(fd, context, state, std::move(call)); // owned by the context, or by itself until it fires
    return ScheduledCall(state);
}
