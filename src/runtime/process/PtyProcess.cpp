#include "runtime/process/PtyProcess.h"

#include "model/ZudevError.h"
#include "platform/MainQueue.h"
#include "runtime/process/ChildExitReport.h"
#include "runtime/process/ChildProcess.h"

#include <QFile>
#include <QObject>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {
constexpr size_t readSize = 64 * 1024;
// UTF-16 units of a pasted text turned into bytes at a time, and the size past which keys start a
// new piece of the input queue.
constexpr qsizetype textSlice = 64 * 1024;

// A paste reaches the program as text, never as keys or sequences: an ESC in it could end the
// program's bracketed paste early (ESC [ 2 0 1 ~) and have the rest run as typed. As terminals
// do, only TAB, LF and CR of the controls pass.
bool keptOutOfPaste(char16_t unit)
{
    if (unit == u'\t' || unit == u'\n' || unit == u'\r') return false;
    return unit < 0x20 || (unit >= 0x7f && unit <= 0x9f);
}

QByteArray pastedBytes(QStringView text)
{
    const auto control = std::find_if(text.begin(), text.end(), [](QChar c) { return keptOutOfPaste(c.unicode()); });
    if (control == text.end()) return text.toUtf8();
    QString kept;
    kept.reserve(text.size());
    for (const QChar c : text) {
        if (!keptOutOfPaste(c.unicode())) kept += c;
    }
    return kept.toUtf8();
}

ZudevError systemError(int code)
{
    return ZudevError::processFailed(QString::fromLocal8Bit(std::strerror(code)));
}
} // namespace

// What the background threads share: the child's id, whether it still runs, the terminal's
// controlling side (closed by the reader when it ends), the queued input and the bytes posted to
// the main thread and not yet delivered.
struct PtyProcess::Channel {
    // Input not yet taken by the terminal, written from an offset. A pasted text stays text and is
    // turned into UTF-8 a slice at a time as the terminal takes it, so a paste of any size costs
    // its caller nothing and the queue holds at most a slice of it in bytes.
    struct Piece {
        QByteArray bytes;
        qsizetype offset = 0;
        QString text;
        qsizetype textOffset = 0;
    };

    pid_t pid = -1;
    std::atomic<bool> running{false};
    // The owner is gone: the reader stops and hangs up the terminal.
    std::atomic<bool> stopping{false};
    std::atomic<qsizetype> inFlight{0};
    std::mutex mutex;
    int master = -1;
    std::deque<Piece> outgoing;
    // Bytes in `outgoing` not yet written (the texts' unconverted rest left out).
    qsizetype outgoingBytes = 0;
    // Wakes the reader: input queued, room made, or the owner gone.
    int wake = -1;
    std::function<void(const char*, qsizetype)> raw;

    void enqueue(const char* data, qsizetype size, bool answer = false)
    {
        {
            const std::lock_guard lock(mutex);
            if (master < 0) return;
            if (answer && outgoingBytes >= outgoingLimit) return;
            // Keys and answers join the last piece while it is small, so they do not cost a piece each.
            if (outgoing.empty() || !outgoing.back().text.isNull() || outgoing.back().bytes.size() >= textSlice)
                outgoing.emplace_back();
            outgoing.back().bytes.append(data, size);
            outgoingBytes += size;
        }
        poke();
    }
    void enqueueText(const QString& text)
    {
        {
            const std::lock_guard lock(mutex);
            if (master < 0) return;
            outgoing.push_back({{}, 0, text, 0});
        }
        poke();
    }
    void poke() const
    {
        if (wake < 0) return;
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wake, &one, sizeof one);
    }
    bool hasOutgoing()
    {
        const std::lock_guard lock(mutex);
        return !outgoing.empty();
    }
    // The next slice of a text, never cutting a surrogate pair.
    static QByteArray nextSlice(Piece& piece)
    {
        qsizetype length = std::min(textSlice, piece.text.size() - piece.textOffset);
        if (piece.textOffset + length < piece.text.size() && piece.text.at(piece.textOffset + length - 1).isHighSurrogate())
            ++length;
        const QByteArray bytes = pastedBytes(QStringView(piece.text).sliced(piece.textOffset, length));
        piece.textOffset += length;
        return bytes;
    }
    // Writes what the terminal takes now; a failure drops the rest (the child is gone).
    void flush()
    {
        const std::lock_guard lock(mutex);
        while (master >= 0 && !outgoing.empty()) {
            Piece& piece = outgoing.front();
            if (piece.offset == piece.bytes.size()) {
                if (piece.text.isNull() || piece.textOffset == piece.text.size()) {
                    outgoing.pop_front();
                    continue;
                }
                piece.bytes = nextSlice(piece);
                piece.offset = 0;
                outgoingBytes += piece.bytes.size();
                continue;
            }
            const ssize_t written = ::write(master, piece.bytes.constData() + piece.offset, size_t(piece.bytes.size() - piece.offset));
            if (written < 0 && errno == EINTR) continue;
            if (written < 0 && errno == EAGAIN) return;
            if (written <= 0) {
                outgoing.clear();
                outgoingBytes = 0;
                return;
            }
            piece.offset += written;
            outgoingBytes -= written;
        }
    }
    void dropOutgoing()
    {
        const std::lock_guard lock(mutex);
        outgoing.clear();
        outgoingBytes = 0;
    }
    void release(qsizetype bytes)
    {
        if (inFlight.fetch_sub(bytes) >= inFlightLimit) poke();
    }
    void closeMaster()
    {
        const std::lock_guard lock(mutex);
        ChildProcess::closeDescriptor(master);
        outgoing.clear();
        outgoingBytes = 0;
    }
    ~Channel()
    {
        ChildProcess::closeDescriptor(master);
        ChildProcess::closeDescriptor(wake);
    }
};

// Main-thread state: the line buffer and the exit report, as LineProcess keeps them.
struct PtyProcess::Core : QObject, std::enable_shared_from_this<PtyProcess::Core> {
    PtyProcess* owner = nullptr;
    QByteArray buffer;
    qsizetype scanned = 0;
    ChildExitReport exitReport{1, this, [this](int status) {
        if (!owner || !owner->onExit) return;
        const auto callback = owner->onExit;
        callback(status);
    }};

    void deliverLine(QByteArrayView bytes)
    {
        if (!owner) return;
        // A copy: the callback may destroy the owner, and with it the callback itself.
        if (const auto callback = owner->onLine) callback(QString::fromUtf8(bytes));
    }

    void consume(const QByteArray& chunk)
    {
        if (chunk.isEmpty()) {
            if (buffer.isEmpty()) return;
            const QByteArray rest = std::exchange(buffer, {});
            scanned = 0;
            deliverLine(rest);
            return;
        }
        if (!owner) return;
        if (const auto callback = owner->onStdoutChunk) callback(chunk);
        if (!owner) return;
        buffer.append(chunk);
        qsizetype start = 0;
        qsizetype end = buffer.indexOf('\n', scanned);
        while (end >= 0 && owner) {
            deliverLine(QByteArrayView(buffer).sliced(start, end - start));
            start = end + 1;
            end = buffer.indexOf('\n', start);
        }
        buffer.remove(0, start);
        scanned = buffer.size();
        // Output without line feeds (a progress bar, `yes | tr -d '\n'`) is not held whole.
        if (buffer.size() >= inFlightLimit) {
            const QByteArray piece = std::exchange(buffer, {});
            scanned = 0;
            deliverLine(piece);
        }
    }

};

PtyProcess::PtyProcess(QString program, QStringList arguments, std::optional<QString> directory,
                       std::optional<QProcessEnvironment> environment)
    : m_program(std::move(program)), m_arguments(std::move(arguments)), m_directory(std::move(directory)),
      m_environment(std::move(environment)), m_channel(std::make_shared<Channel>()), m_core(std::make_shared<Core>())
{
    m_core->owner = this;
}

PtyProcess::~PtyProcess()
{
    m_core->owner = nullptr;
    m_core->exitReport.cancel();
    m_channel->stopping = true;
    m_channel->poke();
}

namespace {
unsigned short terminalDimension(int value)
{
    return static_cast<unsigned short>(std::clamp(value, 1, 1000));
}
} // namespace

void PtyProcess::setInitialSize(int columns, int rows)
{
    m_columns = terminalDimension(columns);
    m_rows = terminalDimension(rows);
}

void PtyProcess::setTerminationGrace(double seconds)
{
    m_grace = seconds;
}

qint64 PtyProcess::pid() const
{
    return m_channel->pid;
}

void PtyProcess::resize(int columns, int rows)
{
    const winsize size{terminalDimension(rows), terminalDimension(columns), 0, 0};
    const std::lock_guard lock(m_channel->mutex);
    if (m_channel->master >= 0) ::ioctl(m_channel->master, TIOCSWINSZ, &size);
}

void PtyProcess::start()
{
    if (m_channel->pid > 0) return;

    // The terminal's other side is opened by the child alone, so no other child started
    // meanwhile can inherit it and keep the terminal open.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) throw systemError(errno);
    char slaveName[128];
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname_r(master, slaveName, sizeof slaveName) != 0) {
        const int code = errno;
        ::close(master);
        throw systemError(code);
    }
    const winsize size{m_rows, m_columns, 0, 0};
    ::ioctl(master, TIOCSWINSZ, &size);

    // Everything the child needs, made before the fork.
    const QByteArray program = QFile::encodeName(m_program);
    const QByteArray directory = QFile::encodeName(m_directory.value_or(QStringLiteral("/")));
    ChildProcess::CStrings argv(QStringList{m_program} + m_arguments);
    std::optional<ChildProcess::CStrings> envp;
    if (m_environment) envp.emplace(m_environment->toStringList());
    char* const* environment = envp ? envp->data() : environ;
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        const int code = errno;
        ::close(master);
        throw systemError(code);
    }

    // No signal handler of this process may run in the child before its dispositions are reset.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The child: only async-signal-safe calls from here to the exec.
        struct sigaction defaults {};
        defaults.sa_handler = SIG_DFL;
        for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &defaults, nullptr);
        int code = 0;
        if (::setsid() < 0) {
            code = errno;
        } else {
            const int slave = ::open(slaveName, O_RDWR);
            if (slave < 0 || ::ioctl(slave, TIOCSCTTY, 0) != 0 || ::dup2(slave, STDIN_FILENO) < 0
                || ::dup2(slave, STDOUT_FILENO) < 0 || ::dup2(slave, STDERR_FILENO) < 0
                || ::chdir(directory.constData()) != 0) {
                code = errno;
            } else {
                if (slave > STDERR_FILENO) ::close(slave);
                sigset_t none;
                sigemptyset(&none);
                ::sigprocmask(SIG_SETMASK, &none, nullptr);
                ::execve(program.constData(), argv.data(), environment);
                code = errno;
            }
        }
        [[maybe_unused]] const ssize_t written = ::write(report[1], &code, sizeof code);
        ::_exit(127);
    }
    const int forkError = errno;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::close(report[1]);
    if (pid < 0) {
        ::close(report[0]);
        ::close(master);
        throw systemError(forkError);
    }
    // The report pipe closes at the exec; an error code on it means the exec never happened.
    int childError = 0;
    ssize_t got;
    do got = ::read(report[0], &childError, sizeof childError);
    while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got > 0) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        ::close(master);
        throw systemError(childError);
    }

    // The reader thread also writes the queued input: neither may block it.
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    m_channel->pid = pid;
    m_channel->master = master;
    m_channel->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_channel->raw = onRawOutput;
    m_channel->running = true;
    std::weak_ptr<Core> core = m_core;
    std::weak_ptr<Channel> channel = m_channel;
    ChildProcess::watch(pid, [core, channel](int status) {
        if (const auto c = channel.lock()) c->running = false;
        postToMain([core, status] {
            if (const auto strong = core.lock()) strong->exitReport.exited(status);
        });
    });
    std::thread(&PtyProcess::readUntilEnd, m_channel, core).detach();
}

bool PtyProcess::isRunning() const
{
    return m_channel->running;
}

void PtyProcess::writeLine(const QString& text)
{
    if (!isRunning()) return;
    const QByteArray bytes = text.toUtf8() + '\n';
    m_channel->enqueue(bytes.constData(), bytes.size());
}

void PtyProcess::write(const QByteArray& bytes)
{
    if (!isRunning() || bytes.isEmpty()) return;
    m_channel->enqueue(bytes.constData(), bytes.size());
}

void PtyProcess::writePaste(const QString& text)
{
    if (!isRunning() || text.isEmpty()) return;
    m_channel->enqueueText(text);
}

void PtyProcess::writeAnswer(const QByteArray& bytes)
{
    if (!isRunning() || bytes.isEmpty()) return;
    m_channel->enqueue(bytes.constData(), bytes.size(), true);
}

void PtyProcess::writeTerminalLine(const QString& text)
{
    if (!isRunning()) return;
    std::weak_ptr<Core> core = m_core;
    const std::shared_ptr<Channel> channel = m_channel;
    ChildProcess::typeLine(
        text.toUtf8(), [core, channel] { return !core.expired() && channel->running; },
        [channel](const char* data, qsizetype size) { channel->enqueue(data, size); });
}

void PtyProcess::terminate()
{
    if (!isRunning()) return;
    ::kill(-m_channel->pid, SIGHUP);
    ChildProcess::signalGroupLater(m_channel->pid, SIGKILL, m_grace);
}

void PtyProcess::readUntilEnd(std::shared_ptr<Channel> channel, std::weak_ptr<Core> core)
{
    QByteArray buffer(readSize, Qt::Uninitialized);
    const bool raw = bool(channel->raw);
    for (;;) {
        const bool wantRead = raw || channel->inFlight < inFlightLimit;
        const bool wantWrite = channel->hasOutgoing();
        pollfd fds[2] = {{channel->wake, POLLIN, 0},
                         {channel->master, short((wantRead ? POLLIN : 0) | (wantWrite ? POLLOUT : 0)), 0}};
        // Held back and nothing to write: only a wake-up can change that.
        if (::poll(fds, wantRead || wantWrite ? 2 : 1, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents & POLLIN) {
            uint64_t count = 0;
            [[maybe_unused]] const ssize_t got = ::read(channel->wake, &count, sizeof count);
            if (channel->stopping) break; // the owner is gone
        }
        const short events = fds[1].revents;
        if (events & POLLOUT) channel->flush();
        if (!wantRead) {
            // The child is gone while the main thread catches up: its input has nowhere to go.
            if (events & (POLLHUP | POLLERR)) channel->dropOutgoing();
            continue;
        }
        if (!(events & (POLLIN | POLLHUP | POLLERR))) continue;
        // Once every holder of the terminal has closed it, reads fail with EIO.
        const ssize_t got = ::read(channel->master, buffer.data(), readSize);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) break;
        if (raw) {
            channel->raw(buffer.constData(), got);
            continue;
        }
        channel->inFlight += got;
        postToMain([core, channel, chunk = QByteArray(buffer.constData(), got)] {
            if (const auto strong = core.lock()) strong->consume(chunk);
            channel->release(chunk.size());
        });
    }
    channel->closeMaster();
    if (raw) channel->raw(nullptr, 0);
    postToMain([core] {
        if (const auto strong = core.lock()) {
            strong->consume(QByteArray());
            strong->exitReport.streamEnded();
        }
    });
}
