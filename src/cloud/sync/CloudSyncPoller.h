#pragma once

#include "model/SharedChatModels.h"
#include "platform/Date.h"

#include <QList>
#include <QObject>
#include <exception>
#include <functional>
#include <memory>

class CloudSyncCoordinator;

// Polls one coordinator's change feed again and again: every 2 s in the foreground, every 12 s
// otherwise, longer after failures. Each poll runs on a worker thread, where the callbacks are
// called too (they hand any view change to the main thread themselves); the waits between polls
// are scheduled on the shared clock from the main thread, where the poller lives. The coordinator
// is held only while a poll runs, so releasing it ends the loop after its current wait.
class CloudSyncPoller final : public QObject {
    Q_OBJECT
public:
    using IsForeground = std::function<bool()>;
    using OnChanges = std::function<void(const QList<CloudSharedChat>&)>;
    using OnPoll = std::function<void(Date)>;
    using OnError = std::function<void(std::exception_ptr)>;

    static constexpr double foregroundDelay = 2;
    static constexpr double backgroundDelay = 12;
    static constexpr double longestFailureDelay = 60;

    explicit CloudSyncPoller(std::weak_ptr<CloudSyncCoordinator> coordinator, QObject* parent = nullptr);
    ~CloudSyncPoller() override;

    // Stops a running loop, then starts a new one whose first poll begins at once.
    void start(IsForeground isForeground, OnChanges onChanges, OnPoll onPoll, OnError onError);
    void stop();
    bool isRunning() const { return bool(m_loop); }

    // The wait after the `failures`-th failure in a row: the server's Retry-After within 1…300 s,
    // else 4, 8, 16, 32, then 60 s.
    static double delayAfterFailure(int failures, const std::exception_ptr& error);

private:
    struct Loop;
    static void poll(const std::shared_ptr<Loop>& loop);

    std::weak_ptr<CloudSyncCoordinator> m_coordinator;
    std::shared_ptr<Loop> m_loop;
};
