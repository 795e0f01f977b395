/*
 * Starts child processes in groups of their own, reports how they end, and signals or ends whole
 * groups. spawn() sets up the pipes and hands the new pid to the Reaper, a single background
 * thread that waits on all watched children and on the delayed signals at once. Callers add work
 * to its lists under a mutex and wake it through an eventfd. Exit callbacks run on that background
 * thread, not on the caller's, so a caller with thread-bound state has to pass the status on
 * itself.
 */
#include "runtime/process/ChildProcess.h"

#include "platform/FileNames.h"

#include <QFile>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace ChildProcess {
namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

int terminationStatus(int waitStatus)
{
    // Exit code and signal number share one range: a child returning 9 and one killed by SIGKILL
    // both give 9.
    if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus)) return WTERMSIG(waitStatus);
    return -1;
}

// One thread waits for every child: it polls a pidfd per child, so it reaps only the children
// it was given (never another library's), and it also fires the delayed group signals.
class Reaper {
public:
    static Reaper& shared()
    {
        // Never destroyed: the thread may be blocked in poll() while the process exits.
        static Reaper* reaper = new Reaper;
        return *reaper;
    }

    void watch(pid_t pid, std::function<void(int)> exited)
    {
        // The raw system call: glibc 2.36's <sys/pidfd.h> lacks C linkage for C++.
        const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        if (pidfd < 0) {
            // Kernels without pidfd: one blocking wait per child.
            std::thread([pid, exited = std::move(exited)] {
                int status = 0;
                pid_t got;
                do got = ::waitpid(pid, &status, 0);
                while (got < 0 && errno == EINTR);
                // -1 when waitpid() failed, for instance because the pid is not a child of this
                // process.
                exited(got == pid ? terminationStatus(status) : -1);
            }).detach();
            return;
        }
        {
            const std::lock_guard lock(m_mutex);
            m_watches.push_back({pid, pidfd, std::move(exited)});
        }
        // The thread may be asleep in poll() with a list made before this child was added; the
        // wake-up makes it build a new one.
        wake();
    }

    void signalLater(pid_t group, int signal, double seconds)
    {
        // Measured on the steady clock, so a change of the system's time neither hastens nor
        // delays the signal.
        const auto due = std::chrono::steady_clock::now()
            + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
        {
            const std::lock_guard lock(m_mutex);
            m_signals.push_back({group, signal, due});
        }
        wake();
    }

private:
    struct Watch {
        pid_t pid;
        // Owned by the entry and closed in reapExited() when the entry is removed.
        int pidfd;
        std::function<void(int)> exited;
    };
    struct DelayedSignal {
        pid_t group;
        int signal;
        SteadyTime due;
    };

    Reaper()
    {
        // Created before the thread starts, as run() reads it without a lock. Non-blocking, so
        // neither wake() nor the thread can hang on it.
        m_wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        std::thread([this] { run(); }).detach();
    }

    void wake()
    {
        const uint64_t one = 1;
        // An eventfd adds up what is written, so several wake-ups before the next read merge into
        // one. The result may be ignored because run() polls at short intervals when there is no
        // descriptor.
        [[maybe_unused]] const ssize_t written = ::write(m_wakeFd, &one, sizeof one);
    }

    void run()
    {
        for (;;) {
            // Slot 0 is always the wake-up descriptor, which is why reapExited() begins at 1.
            // poll() skips a negative descriptor, so the slot does no harm when eventfd() failed.
            std::vector<pollfd> fds{{m_wakeFd, POLLIN, 0}};
            int timeoutMs = -1;
            {
                // The lock covers only the building of the list. Held during poll(), it would
                // block watch() and signalLater() until something else woke the thread.
                const std::lock_guard lock(m_mutex);
                for (const Watch& w : m_watches) fds.push_back({w.pidfd, POLLIN, 0});
                const auto now = std::chrono::steady_clock::now();
                for (const DelayedSignal& s : m_signals) {
                    // Rounded up: with 0.4 ms left, a wait of 0 would make the loop spin until the
                    // signal is due, while 1 ms sleeps past it.
                    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(s.due - now).count();
                    // A signal already due gives 0. One due in five minutes gives 60 000 ms, after
                    // which the loop simply computes the rest again.
                    const int wait = static_cast<int>(std::clamp<long long>(ms, 0, 60'000));
                    timeoutMs = timeoutMs < 0 ? wait : std::min(timeoutMs, wait);
                }
            }
            // Without a wake-up descriptor, new children are noticed by polling often instead.
            if (m_wakeFd < 0) timeoutMs = timeoutMs < 0 ? 50 : std::min(timeoutMs, 50);
            // An interrupted poll() goes on: the revents are still zero, so nothing is reaped, but
            // signals that fell due are sent.
            if (::poll(fds.data(), fds.size(), timeoutMs) < 0 && errno != EINTR) continue;
            if (fds[0].revents & POLLIN) {
                uint64_t count;
                // Reading sets the counter back to zero; otherwise the next poll() would return at
                // once, again and again.
                [[maybe_unused]] const ssize_t got = ::read(m_wakeFd, &count, sizeof count);
            }
            reapExited(fds);
            fireDueSignals();
        }
    }

    void reapExited(const std::vector<pollfd>& fds)
    {
        // Callbacks are gathered under the lock and run after it is released, since one that calls
        // watch() or signalGroupLater() needs the same mutex and would otherwise deadlock.
        std::vector<std::pair<std::function<void(int)>, int>> finished;
        {
            const std::lock_guard lock(m_mutex);
            for (size_t i = 1; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                // Found by descriptor, not by position: each erase below shifts the entries, and
                // the list may have grown since `fds` was made.
                const auto it = std::find_if(m_watches.begin(), m_watches.end(),
                                             [&](const Watch& w) { return w.pidfd == fds[i].fd; });
                if (it == m_watches.end()) continue;
                int status = 0;
                pid_t got;
                do got = ::waitpid(it->pid, &status, WNOHANG);
                while (got < 0 && errno == EINTR);
                if (got == 0) continue; // readable but not yet waitable; poll again
                // The callback is moved out before its entry is erased. A failed waitpid() is
                // reported as -1 and also ends the watch, so the entry is not polled for ever.
                finished.emplace_back(std::move(it->exited), got == it->pid ? terminationStatus(status) : -1);
                ::close(it->pidfd);
                m_watches.erase(it);
            }
        }
        for (auto& [exited, status] : finished) exited(status);
    }

    void fireDueSignals()
    {
        // Taken out of the list under the lock, sent without it.
        std::vector<DelayedSignal> due;
        {
            const std::lock_guard lock(m_mutex);
            const auto now = std::chrono::steady_clock::now();
            for (auto it = m_signals.begin(); it != m_signals.end();) {
                if (it->due <= now) {
                    due.push_back(*it);
                    it = m_signals.erase(it);
                } else {
                    ++it;
                }
            }
        }
        // A negative pid addresses the whole group; signal 0 sends nothing and only tells whether
        // there is still a group to signal.
        for (const DelayedSignal& s : due)
            if (::kill(-s.group, 0) == 0) ::kill(-s.group, s.signal);
    }

    std::mutex m_mutex;
    std::vector<Watch> m_watches;
    std::vector<DelayedSignal> m_signals;
    int m_wakeFd = -1;
};

// Has no destructor, so whoever opens one must close both ends or pass them on. -1 stands for an
// end that is not open.
struct Pipe {
    int read = -1;
    int write = -1;
    bool open()
    {
        int fds[2];
        // Close-on-exec keeps these ends out of other children; one of them holding a write end
        // would keep the reader from ever seeing the end of the stream. The copies dup2 makes for
        // the intended child do not carry the flag.
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        read = fds[0];
        write = fds[1];
        return true;
    }
    void close()
    {
        closeDescriptor(read);
        closeDescriptor(write);
    }
};

QString systemErrorText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

} // namespace

CStrings::CStrings(const QStringList& texts)
{
    m_storage.reserve(texts.size());
    // Arguments name a project's files, whose names need not be UTF-8: they go back to their bytes.
    for (const QString& text : texts) m_storage.push_back(fileNameBytes(text));
    // The pointers lead into m_storage, so they are taken only once it is filled and are good only
    // while this object lives.
    for (QByteArray& bytes : m_storage) m_pointers.push_back(bytes.data());
    // exec-style arrays have no length; the null pointer marks their end.
    m_pointers.push_back(nullptr);
}

std::optional<Child> spawn(const Launch& launch, std::function<void(int status)> exited, QString* error)
{
    auto fail = [&](int code) -> std::optional<Child> {
        if (error) *error = systemErrorText(code);
        return std::nullopt;
    };

    Pipe input, output, errors;
    const bool outputToNull = launch.output == Output::nullDevice;
    // Opens just the pipes the launch asks for and stops at the first failure. A null output also
    // covers standard error, whatever errorOutput says.
    const bool pipesOpen = (launch.input == Input::nullDevice || input.open()) && (outputToNull || output.open())
        && (outputToNull || launch.errorOutput == ErrorOutput::mergedWithOutput || errors.open());
    if (!pipesOpen) {
        // Saved first, because the close() calls below may change errno. Pipes that were never
        // opened hold -1 and are passed over.
        const int code = errno;
        input.close();
        output.close();
        errors.close();
        return fail(code);
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);

    if (launch.input == Input::pipe)
        posix_spawn_file_actions_adddup2(&actions, input.read, STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (outputToNull) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    } else {
        posix_spawn_file_actions_adddup2(&actions, output.write, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions,
                                         launch.errorOutput == ErrorOutput::mergedWithOutput ? output.write : errors.write,
                                         STDERR_FILENO);
    }
    // An empty directory means "/", not the directory this process happens to be in.
    const QByteArray directory = fileNameBytes(launch.directory.isEmpty() ? QStringLiteral("/") : launch.directory);
    posix_spawn_file_actions_addchdir_np(&actions, directory.constData());

    // Its own process group, so stopping it reaches its descendants; the signal dispositions
    // and mask this process set for itself (SIGPIPE and SIGXFSZ ignored) are not inherited.
    sigset_t defaults, empty;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGXFSZ);
    sigemptyset(&empty);
    // 0 makes the child's own pid its group id, so kill(-pid, ...) later reaches the group without
    // a separate id being kept.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &empty);
    // The three attributes above have no effect unless their flags are set here.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    const QByteArray program = fileNameBytes(launch.program);
    CStrings argv(QStringList{launch.program} + launch.arguments);
    std::optional<CStrings> envp;
    // Without an environment of its own, the child gets this process's `environ`.
    if (launch.environment) envp.emplace(launch.environment->toStringList());

    pid_t pid = -1;
    // Returns its error code instead of setting errno. PATH is not searched, so `program` has to
    // be a path.
    const int code = ::posix_spawn(&pid, program.constData(), &actions, &attributes, argv.data(),
                                   envp ? envp->data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);

    // The child's ends are the child's alone now.
    closeDescriptor(input.read);
    // A write end left open here would keep the output from ever reaching its end, even after the
    // child is gone.
    closeDescriptor(output.write);
    closeDescriptor(errors.write);
    if (code != 0) {
        closeDescriptor(input.write);
        closeDescriptor(output.read);
        closeDescriptor(errors.read);
        return fail(code);
    }

    // Reached only when the child runs, so `exited` is not called for a failed start; the caller
    // learns of that from the empty result.
    Reaper::shared().watch(pid, std::move(exited));
    // The caller now owns these descriptors and has to close them; the ones without a pipe are -1.
    return Child{pid, input.write, output.read, errors.read};
}

void watch(pid_t pid, std::function<void(int status)> exited)
{
    // The pid should be a child of this process: for any other, waitpid() fails and the callback
    // gets -1.
    Reaper::shared().watch(pid, std::move(exited));
}

void signalGroupLater(pid_t group, int signal, double seconds)
{
    Reaper::shared().signalLater(group, signal, seconds);
}

// Blocks the calling thread for up to graceSeconds and then about 2 more. SIGTERM comes first,
// SIGKILL only if the leader outlasts the grace time, and the answer tells whether the leader is
// gone.
bool endStaleGroup(const ProcessIdentity& leader, double graceSeconds)
{
    using Clock = std::chrono::steady_clock;
    const auto waitUntilGone = [&](double seconds) {
        const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        // Asked before the clock is looked at, so even a wait of 0 seconds checks once.
        while (leader.isAlive()) {
            if (Clock::now() >= until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    };
    if (!leader.isAlive()) return true;
    const auto pid = pid_t(leader.pid);
    ::kill(-pid, SIGTERM);
    ::kill(pid, SIGTERM);
    if (waitUntilGone(graceSeconds)) return true;
    // Still the same process (running, or ended and not yet reaped, which keeps its id and its
    // group's from any other): what is left of the group goes at once.
    if (!leader.isPresent()) return true;
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    return waitUntilGone(2);
}

bool writeAll(int fd, const char* data, qint64 size)
{
    while (size > 0) {
        // write() may take less than it is given, as a pipe often does: if 4 of 10 bytes go, the
        // loop moves on by 4 and tries the other 6. A size of 0 succeeds without a call.
        const ssize_t written = ::write(fd, data, static_cast<size_t>(size));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        size -= written;
    }
    return true;
}

void closeDescriptor(int& fd)
{
    if (fd >= 0) ::close(fd);
    // The caller's variable is reset, so a second call does nothing instead of closing a number
    // the system may have given out again.
    fd = -1;
}

void typeLine(QByteArray bytes, std::function<bool()> stillThere, std::function<void(const char*, qsizetype)> write)
{
    // All three values are moved into the detached thread, where both callbacks run, so whatever
    // they refer to must last until it ends. At 6 ms a byte, 100 bytes take at least 0.6 seconds.
    std::thread([bytes = std::move(bytes), stillThere = std::move(stillThere), write = std::move(write)] {
        for (const char byte : bytes) {
            if (!stillThere()) return;
            // The pointer leads to a local copy of one byte, valid only during the call.
            write(&byte, 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(6));
        }
        // The carriage return goes last and only if the target is still there, so a line broken
        // off halfway is not submitted.
        if (stillThere()) write("\r", 1);
    }).detach();
}

} // namespace ChildProcess
