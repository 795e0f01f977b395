/*
 * Answers whether an alias is reachable by one of three routes: a recent answer, a probe already
 * under way, or a new probe on its own thread. connected() picks the route, and probeFinished(),
 * back on the main thread, stores the answer and calls those who waited. The tables are used
 * without a lock, so only the main thread may touch them; a probe thread works on its own copies.
 */
#include "app/rail/SidebarSSHStatus.h"

#include "platform/Clock.h"
#include "platform/MainQueue.h"
#include "runtime/Utilities.h"

#include <QMetaObject>
#include <QThread>

SidebarSSHStatus::SidebarSSHStatus(Probe probe, QObject* parent)
    : QObject(parent), m_probe(probe ? std::move(probe) : sshProbe())
{
}

SidebarSSHStatus::~SidebarSSHStatus()
{
    // Finished threads delete themselves, which clears their pointers here; only the others are
    // waited for.
    for (const QPointer<QThread>& thread : std::as_const(m_threads))
        if (thread) thread->wait();
}

SidebarSSHStatus& SidebarSSHStatus::shared()
{
    // Never destroyed: a probe may still run while the process ends.
    static SidebarSSHStatus* const instance = new SidebarSSHStatus();
    return *instance;
}

void SidebarSSHStatus::connected(const QString& alias, QObject* context, std::function<void(bool)> done)
{
    // Notes whether a context was given at all: later, a null pointer alone could not tell a
    // destroyed context from one never given.
    const Waiter waiter{context, std::move(done), context != nullptr};
    const auto recent = m_recent.constFind(alias);
    // Failures are reused like successes. An answer stored at 100 s serves until just before 130
    // s; at 130 s a new probe starts.
    if (recent != m_recent.constEnd() && Clock::shared().monotonic() - recent->checkedAt < cacheSeconds) {
        const bool value = recent->connected;
        postToMain([waiter, value] { answer(waiter, value); });
        return;
    }
    const auto pending = m_pending.find(alias);
    if (pending != m_pending.end()) {
        pending->append(waiter);
        return;
    }
    // This entry marks the probe as in flight; later askers join its list until probeFinished()
    // takes it out.
    m_pending.insert(alias, {waiter});

    // A result that arrives after this object is gone finds the pointer null and is dropped.
    QPointer<SidebarSSHStatus> self(this);
    QThread* thread = QThread::create([probe = m_probe, alias, self] {
        const bool value = probe(alias);
        postToMain([self, alias, value] {
            if (self) self->probeFinished(alias, value);
        });
    });
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    m_threads.removeAll(nullptr);
    m_threads.append(thread);
    thread->start(QThread::LowPriority);
}

void SidebarSSHStatus::probeFinished(const QString& alias, bool connected)
{
    // The answer is stored and the list taken out before any callback runs, so a callback that
    // asks about the same alias again gets the fresh answer and cannot disturb this loop.
    m_recent.insert(alias, {connected, Clock::shared().monotonic()});
    const QList<Waiter> waiters = m_pending.take(alias);
    for (const Waiter& waiter : waiters) answer(waiter, connected);
}

void SidebarSSHStatus::answer(const Waiter& waiter, bool connected)
{
    if (waiter.hasContext && !waiter.context) return;
    if (waiter.done) waiter.done(connected);
}

SidebarSSHStatus::Probe SidebarSSHStatus::sshProbe(Runner runner)
{
    if (!runner) {
        runner = [](const QString& program, const QStringList& arguments, double timeout) {
            return runShort(program, arguments, std::nullopt, timeout).status;
        };
    }
    return [runner](const QString& alias) {
        if (!validSSHAlias(alias)) return false;
        const QStringList arguments = zudevSSHArguments(alias, QStringLiteral("true"), false, 15, false, true);
        return runner(QStringLiteral("/usr/bin/ssh"), arguments, 20) == 0;
    };
}
