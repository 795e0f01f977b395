/*
 * Gathers archived-thread compaction requests per database path and runs them in batches on a
 * low-priority worker thread. The first request starts a delay on m_context's thread; flush() then
 * hands the pending set to the worker, and batchFinished() either starts another delay or goes
 * idle. m_mutex guards the pending set, the running flag and the turn check, but is not held
 * during compaction.
 */
#include "model/database/ArchiveCompactionCoordinator.h"

#include "model/database/Database.h"
#include "platform/Clock.h"

#include <QCoreApplication>
#include <QMutexLocker>
#include <QObject>

namespace {
constexpr double batchDelaySeconds = 3;
} // namespace

ArchiveCompactionCoordinator& ArchiveCompactionCoordinator::shared()
{
    // Never destroyed: its worker may still be compacting when the process exits.
    static auto* coordinator = new ArchiveCompactionCoordinator;
    return *coordinator;
}

ArchiveCompactionCoordinator::ArchiveCompactionCoordinator()
    : m_isTurnRunning([] { return false; }), m_context(new QObject), m_workerContext(new QObject)
{
    m_worker.setObjectName(QStringLiteral("Zudev.archiveCompaction"));
    m_workerContext->moveToThread(&m_worker);
    m_worker.start(QThread::LowPriority);
}

ArchiveCompactionCoordinator::~ArchiveCompactionCoordinator()
{
    // A batch under way finishes first; its report to m_context is dropped with it.
    m_worker.quit();
    m_worker.wait();
    // Safe only after wait(): the object belongs to the worker thread, which must have stopped.
    delete m_workerContext;
    delete m_context;
}

void ArchiveCompactionCoordinator::schedule(const QString& path, const QString& threadID)
{
    {
        QMutexLocker lock(&m_mutex);
        m_pending[path].insert(threadID);
        // m_running covers both the delay and the batch, so later requests just join m_pending.
        // Repeated thread IDs collapse in the set.
        if (m_running) return;
        m_running = true;
    }
    QMetaObject::invokeMethod(m_context, [this] { arm(); }, Qt::AutoConnection);
}

void ArchiveCompactionCoordinator::setTurnRunningCheck(std::function<bool()> isTurnRunning)
{
    QMutexLocker lock(&m_mutex);
    m_isTurnRunning = std::move(isTurnRunning);
}

QHash<QString, QSet<QString>> ArchiveCompactionCoordinator::pending() const
{
    QMutexLocker lock(&m_mutex);
    return m_pending;
}

bool ArchiveCompactionCoordinator::running() const
{
    QMutexLocker lock(&m_mutex);
    return m_running;
}

void ArchiveCompactionCoordinator::arm()
{
    Clock::shared().after(batchDelaySeconds, m_context, [this] { flush(); });
}

void ArchiveCompactionCoordinator::flush()
{
    QHash<QString, QSet<QString>> batch;
    std::function<bool()> isTurnRunning;
    {
        QMutexLocker lock(&m_mutex);
        batch.swap(m_pending);
        // The batch uses this copy, so a check set later applies from the next flush.
        isTurnRunning = m_isTurnRunning;
    }
    // Requests keep arriving while the batch runs; they wait for the next one.
    QMetaObject::invokeMethod(
        m_workerContext,
        [this, batch = std::move(batch), isTurnRunning = std::move(isTurnRunning)] {
            compact(batch, isTurnRunning);
            QMetaObject::invokeMethod(m_context, [this] { batchFinished(); }, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void ArchiveCompactionCoordinator::batchFinished()
{
    {
        QMutexLocker lock(&m_mutex);
        // Testing and clearing under one lock means a concurrent schedule() is either seen here or
        // finds m_running false and arms itself.
        m_running = !m_pending.isEmpty();
        if (!m_running) return;
    }
    arm();
}

// Runs on the worker thread, so isTurnRunning must be callable from there. A database that fails
// to open is skipped without stopping the others.
void ArchiveCompactionCoordinator::compact(const QHash<QString, QSet<QString>>& batch,
                                           const std::function<bool()>& isTurnRunning)
{
    for (auto path = batch.cbegin(); path != batch.cend(); ++path) {
        std::unique_ptr<Database> store;
        try {
            store = Database::openForMaintenance(path.key());
        } catch (...) {
            continue;
        }
        qint64 saved = 0;
        for (const QString& threadID : *path) {
            try {
                saved += store->compactArchivedThread(threadID, false);
            } catch (...) {
                // The chat stays pending for the next launch.
            }
        }
        // Savings are summed per database, and reclaiming needs strictly more than the threshold.
        if (saved > Database::archiveReclaimThreshold && !isTurnRunning()) store->reclaimArchiveSpace();
    }
}
