#pragma once

#include <QObject>
#include <csignal>
#include <memory>

class QSocketNotifier;

// SIGTERM and SIGHUP (a logout, `kill`) reach the event loop as `received`: the handler only
// writes the signal's number into a pipe, which the loop reads. One instance per process, made on
// the main thread once the application object exists; it puts back the dispositions it found when
// it goes.
class TerminationSignals : public QObject {
    Q_OBJECT

public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

Q_SIGNALS:
    void received(int signal);

private:
    void readPending();

    int m_read = -1;
    int m_write = -1;
    bool m_installed = false;
    struct sigaction m_previous[2] {}; // SIGTERM's and SIGHUP's
    std::unique_ptr<QSocketNotifier> m_notifier;
};
