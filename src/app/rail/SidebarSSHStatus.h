#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>

class QThread;

// Whether a remote machine, named by its ssh alias, answers over ssh right now. Each answer is
// kept 30 s (on the monotonic clock) per alias, and simultaneous questions about one alias
// share one probe. Probes run on threads of their own: a dead machine holds its probe up to
// 21 s and must not hold the shared pool's threads, which store reads and git need.
// Main thread only.
class SidebarSSHStatus final : public QObject {
    Q_OBJECT

public:
    // Tests one alias: true when the machine answered. Blocking; run off the main thread.
    using Probe = std::function<bool(const QString& alias)>;
    // Runs a program to its end: its exit status, -1 when it could not start or timed out.
    using Runner = std::function<int(const QString& program, const QStringList& arguments, double timeout)>;

    static constexpr double cacheSeconds = 30;

    // `ssh <alias> true` over the shared connection, refused without running anything for an
    // alias that is empty, starts with "-" or holds white space; 20 s at most. `runner`: the
    // process layer's runShort when empty.
    static Probe sshProbe(Runner runner = {});

    // The probe is fixed for the object's life; none means sshProbe().
    explicit SidebarSSHStatus(Probe probe = {}, QObject* parent = nullptr);
    // Waits for the probes still running.
    ~SidebarSSHStatus() override;

    // The one instance every caller uses.
    static SidebarSSHStatus& shared();

    // Calls `done` with the answer on the main thread, always later, never inside this call; a
    // destroyed `context` gets no call, and the answer is kept for the next questions.
    void connected(const QString& alias, QObject* context, std::function<void(bool)> done);

private:
    struct Answer {
        bool connected = false;
        double checkedAt = 0; // Clock::monotonic()
    };
    struct Waiter {
        QPointer<QObject> context;
        std::function<void(bool)> done;
        bool hasContext = false; // a caller without context is always answered
    };

    void probeFinished(const QString& alias, bool connected);
    static void answer(const Waiter& waiter, bool connected);

    const Probe m_probe;
    QHash<QString, Answer> m_recent;
    // The askers waiting on each alias's probe in flight.
    QHash<QString, QList<Waiter>> m_pending;
    QList<QPointer<QThread>> m_threads;
};
