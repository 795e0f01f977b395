/*
 * Carries a termination signal from the handler to the event loop through a pipe, whose read end a
 * socket notifier watches. The handler finds the write end in one process-wide atomic, so the
 * constructor sets it before installing the handlers and the destructor clears it after restoring
 * the old ones, before closing the pipe.
 */
#include "platform/TerminationSignals.h"

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <unistd.h>

namespace {
constexpr int handledSignals[] = {SIGTERM, SIGHUP};
std::atomic<int> wakeDescriptor{-1};

extern "C" void onTerminationSignal(int signal)
{
    // write() can change errno, which the interrupted code may be about to read.
    const int saved = errno;
    const int fd = wakeDescriptor.load(std::memory_order_relaxed);
    const unsigned char number = static_cast<unsigned char>(signal);
    // A full pipe already holds a wake-up: nothing is lost by dropping this one.
    if (fd >= 0) {
        [[maybe_unused]] const ssize_t written = ::write(fd, &number, 1);
    }
    errno = saved;
}
} // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent)
{
    int fds[2];
    // Non-blocking, so the handler cannot stall on a full pipe and the loop in readPending() ends
    // once the pipe is empty.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        qWarning("Termination signals: %s", std::strerror(errno));
        return;
    }
    m_read = fds[0];
    m_write = fds[1];
    wakeDescriptor.store(m_write);
    m_notifier = std::make_unique<QSocketNotifier>(m_read, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &TerminationSignals::readPending);

    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(handledSignals); ++i)
        ::sigaction(handledSignals[i], &action, &m_previous[i]);
    m_installed = true;
}

TerminationSignals::~TerminationSignals()
{
    if (m_installed)
        for (std::size_t i = 0; i < std::size(handledSignals); ++i) ::sigaction(handledSignals[i], &m_previous[i], nullptr);
    wakeDescriptor.store(-1);
    m_notifier.reset();
    if (m_read >= 0) ::close(m_read);
    if (m_write >= 0) ::close(m_write);
}

void TerminationSignals::readPending()
{
    unsigned char numbers[64];
    ssize_t got;
    int first = 0;
    // Empties the pipe but keeps the first number: SIGHUP (1) then SIGTERM (15), both waiting,
    // give one received(1).
    while ((got = ::read(m_read, numbers, sizeof numbers)) > 0)
        if (!first) first = numbers[0];
    if (first) Q_EMIT received(first);
}
