#include "cloud/sync/CloudSyncPoller.h"

#include "cloud/api/CloudAPIError.h"
#include "cloud/sync/CloudSyncCoordinator.h"
#include "platform/Cancellation.h"
#include "platform/Clock.h"
#include "platform/MainQueue.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <cmath>

struct CloudSyncPoller::Loop {
    std::weak_ptr<CloudSyncCoordinator> coordinator;
    IsForeground isForeground;
    OnChanges onChanges;
    OnPoll onPoll;
    OnError onError;
    std::stop_source stop;
    int failures = 0;           // touched by one poll at a time
    ScheduledCall waiting;      // the main thread only
};

CloudSyncPoller::CloudSyncPoller(std::weak_ptr<CloudSyncCoordinator> coordinator, QObject* parent)
    : QObject(parent), m_coordinator(std::move(coordinator))
{
}

CloudSyncPoller::~CloudSyncPoller()
{
    stop();
}

void CloudSyncPoller::start(IsForeground isForeground, OnChanges onChanges, OnPoll onPoll, OnError onError)
{
    stop();
    Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
    auto loop = std::make_shared<Loop>();
    loop->coordinator = m_coordinator;
    loop->isForeground = std::move(isForeground);
    loop->onChanges = std::move(onChanges);
    loop->onPoll = std::move(onPoll);
    loop->onError = std::move(onError);
    m_loop = loop;
    QThreadPool::globalInstance()->start([loop] { poll(loop); });
}

void CloudSyncPoller::stop()
{
    if (!m_loop) return;
    m_loop->stop.request_stop();
    m_loop->waiting.cancel();
    m_loop.reset();
}

double CloudSyncPoller::delayAfterFailure(int failures, const std::exception_ptr& error)
{
    try {
        if (error) std::rethrow_exception(error);
    } catch (const CloudAPIError& apiError) {
        if (apiError.kind() == CloudAPIError::Kind::rateLimited && apiError.retryAfter())
            return std::clamp(*apiError.retryAfter(), 1.0, 300.0);
    } catch (...) {
    }
    return std::min(longestFailureDelay, 2.0 * std::pow(2.0, std::max(1, failures)));
}

// One poll on a worker thread, then the wait before the next, scheduled on the main thread.
// Stopping (the poller's release included) requests the stop, so nothing here needs the poller.
void CloudSyncPoller::poll(const std::shared_ptr<Loop>& loop)
{
    const std::stop_token cancel = loop->stop.get_token();
    if (cancel.stop_requested()) return;
    double delay = 0;
    {
        const std::shared_ptr<CloudSyncCoordinator> coordinator = loop->coordinator.lock();
        if (!coordinator) return;
        const qint64 before = coordinator->currentRevision();
        try {
            const QList<CloudSharedChat> chats = coordinator->pollOnce(cancel);
            if (cancel.stop_requested()) return;
            const qint64 after = coordinator->currentRevision();
            if (cancel.stop_requested()) return;
            if (after != before && loop->onChanges) loop->onChanges(chats);
            if (loop->onPoll) loop->onPoll(Clock::shared().now());
            loop->failures = 0;
            const bool foreground = loop->isForeground && loop->isForeground();
            delay = foreground ? foregroundDelay : backgroundDelay;
        } catch (...) {
            if (cancel.stop_requested()) return;
            const std::exception_ptr error = std::current_exception();
            if (loop->onError) loop->onError(error);
            if (loop->isForeground) loop->isForeground();
            delay = delayAfterFailure(++loop->failures, error);
        }
    }
    // Handed to the application object, which outlives every poller: the poller itself may be
    // released on the main thread at any moment, so this thread never touches it. The stop flag,
    // read again there, is set on that same thread, before the poller goes.
    postToMain([loop, delay] {
        if (loop->stop.stop_requested()) return;
        loop->waiting = Clock::shared().after(delay, QCoreApplication::instance(), [loop] {
            if (loop->stop.stop_requested()) return;
            QThreadPool::globalInstance()->start([loop] { poll(loop); });
        });
    });
}
