#pragma once

#include <QHash>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QThread>
#include <functional>

class QObject;

// Compacts archived chats in the background. Requests that arrive within 3 seconds of the
// first form one batch; one batch runs at a time on the coordinator's own worker thread, with
// its own maintenance connection per database file. Never reports anything: a failed chat
// stays pending and is found again at the next launch.
class ArchiveCompactionCoordinator {
public:
    static ArchiveCompactionCoordinator& shared();

    // Lives on the thread that creates it, whose event loop runs the 3-second waits.
    ArchiveCompactionCoordinator();
    ~ArchiveCompactionCoordinator();
    ArchiveCompactionCoordinator(const ArchiveCompactionCoordinator&) = delete;
    ArchiveCompactionCoordinator& operator=(const ArchiveCompactionCoordinator&) = delete;

    // Returns at once; the chat is compacted in the next batch.
    void schedule(const QString& path, const QString& threadID);

    // VACUUM holds the write lock for as long as it rewrites the file, which would stall a
    // running turn's writes: the file is shrunk only when this answers false. Called on the
    // worker thread, so it must be safe to call from any thread. Defaults to "no turn running".
    void setTurnRunningCheck(std::function<bool()> isTurnRunning);

    // Requests not yet taken into a batch, by database path.
    QHash<QString, QSet<QString>> pending() const;
    // True from the first request until a batch ends with nothing pending.
    bool running() const;

private:
    void arm();
    void flush();
    void batchFinished();
    static void compact(const QHash<QString, QSet<QString>>& batch, const std::function<bool()>& isTurnRunning);

    mutable QMutex m_mutex;
    QHash<QString, QSet<QString>> m_pending;
    bool m_running = false;
    std::function<bool()> m_isTurnRunning;

    QObject* m_context;
    QThread m_worker;
    QObject* m_workerContext;
};
