/*
 * Runs a child program and hands its output, line by line, to callbacks on the main thread.
 * start() spawns the child and gives each output stream a detached thread, which posts the bytes
 * it reads to Core. Core cuts them into lines and reports the exit once both streams have ended,
 * or a few seconds after the exit if one stays open. Input goes through Channel, whose mutex
 * guards the descriptor. The threads hold Core weakly, so destroying the LineProcess silences its
 * callbacks without waiting for them.
 */
#include "runtime/LineProcess.h"

#include "platform/Clock.h"
#include "platform/MainQueue.h"
#include "runtime/ChildProcess.h"
#include "runtime/ZudevError.h"

#include <QObject>
#include <atomic>
#include <chrono>
#include <csignal>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {
constexpr double exitWaitSeconds = 5;
constexpr size_t readSize = 64 * 1024;
} // namespace

// What the background threads share: the child's id, whether it still runs, its input.
struct LineProcess::Channel {
    pid_t pid = -1;
    std::atomic<bool> running{false};
    std::mutex inputMutex;
    int input = -1;

    // Holds the lock through the write, so nobody can take and close the descriptor meanwhile.
    // Gives false once the input was taken.
    bool write(const char* data, qint64 size)
    {
        const std::lock_guard lock(inputMutex);
        return input >= 0 && ChildProcess::writeAll(input, data, size);
    }
    // Makes the caller the descriptor's owner: later writes find -1, and ~Channel() no longer has
    // it to close.
    int takeInput()
    {
        const std::lock_guard lock(inputMutex);
        return std::exchange(input, -1);
    }
    ~Channel() { ChildProcess::closeDescriptor(input); }
};

// Main-thread state: the line buffers and the exit report. Background threads reach it only
// through weak references posted to the main thread, so it never dies off the main thread.
struct LineProcess::Core : QObject, std::enable_shared_from_this<LineProcess::Core> {
    struct Stream {
        QByteArray buffer;
        qsizetype scanned = 0; // bytes of `buffer` already searched for a line feed
        bool isError = false;
    };

    LineProcess* owner = nullptr;
    Stream output;
    Stream error{{}, 0, true};
    int readersLeft = 2;
    std::optional<int> exitStatus;
    bool exitDelivered = false;
    ScheduledCall exitTimeout;

    void deliverLine(const Stream& stream, QByteArrayView bytes)
    {
        if (!owner) return;
        // A copy: the callback may destroy the owner, and with it the callback itself.
        const auto callback = stream.isError ? owner->onStderr : owner->onLine;
        if (callback) callback(QString::fromUtf8(bytes));
    }

    void consume(Stream& stream, const QByteArray& chunk)
    {
        // An empty chunk marks the end of the stream, as readUntilEnd() posts data only when it
        // read at least one byte. An unfinished last line is delivered then.
        if (chunk.isEmpty()) {
            if (stream.buffer.isEmpty()) return;
            const QByteArray rest = std::exchange(stream.buffer, {});
            stream.scanned = 0;
            deliverLine(stream, rest);
            return;
        }
        if (!owner) return;
        if (const auto callback = stream.isError ? owner->onStderrChunk : owner->onStdoutChunk) callback(chunk);
        stream.buffer.append(chunk);
        // Only the new bytes are searched: a line of several megabytes arrives in many chunks.
        qsizetype start = 0;
        // With "ab" already searched and "c\nd" arriving, the search starts at 2, finds the line
        // feed at 3, delivers "abc" and keeps "d" with `scanned` at 1.
        qsizetype end = stream.buffer.indexOf('\n', stream.scanned);
        // A callback may destroy the LineProcess, which clears `owner`; the remaining lines are
        // then dropped.
        while (end >= 0 && owner) {
            deliverLine(stream, QByteArrayView(stream.buffer).sliced(start, end - start));
            start = end + 1;
            end = stream.buffer.indexOf('\n', start);
        }
        stream.buffer.remove(0, start);
        stream.scanned = stream.buffer.size();
    }

    // The exit waits for both streams so that onExit follows the last lines; whichever comes last,
    // the exit or a stream's end, triggers it.
    void readerEnded()
    {
        --readersLeft;
        if (readersLeft == 0 && exitStatus) deliverExit();
    }

    void exited(int status)
    {
        exitStatus = status;
        if (readersLeft == 0) {
            deliverExit();
            return;
        }
        // A descendant still holds a stream open: report the exit anyway after a while.
        exitTimeout = Clock::shared().after(exitWaitSeconds, this, [self = weak_from_this()] {
            if (const auto strong = self.lock()) strong->deliverExit();
        });
    }

    // The flag matters when a stream closes after the timeout: readerEnded() would otherwise
    // report the same exit again.
    void deliverExit()
    {
        if (exitDelivered) return;
        exitDelivered = true;
        exitTimeout.cancel();
        if (!owner || !owner->onExit) return;
        const auto callback = owner->onExit;
        callback(*exitStatus);
    }
};

LineProcess::LineProcess(QString program, QStringList arguments, std::optional<QString> directory,
                         std::optional<QProcessEnvironment> environment)
    : m_program(std::move(program)), m_arguments(std::move(arguments)), m_directory(std::move(directory)),
      m_environment(std::move(environment)), m_channel(std::make_shared<Channel>()), m_core(std::make_shared<Core>())
{
    m_core->owner = this;
}

// Does not end the child; terminate() does. Closing the input lets the child read end of file,
// unless writeInputAndClose() has already taken the descriptor.
LineProcess::~LineProcess()
{
    m_core->owner = nullptr;
    m_core->exitTimeout.cancel();
    const int input = m_channel->takeInput();
    if (input >= 0) ::close(input);
}

void LineProcess::start()
{
    if (m_channel->pid > 0) return;
    ChildProcess::Launch launch{m_program, m_arguments, m_directory.value_or(QString()), m_environment,
                                ChildProcess::Input::pipe, ChildProcess::ErrorOutput::separate};
    std::weak_ptr<Core> core = m_core;
    std::weak_ptr<Channel> channel = m_channel;
    QString error;
    const auto child = ChildProcess::spawn(
        launch,
        [core, channel](int status) {
            if (const auto c = channel.lock()) c->running = false;
            postToMain([core, status] {
                if (const auto strong = core.lock()) strong->exited(status);
            });
        },
        &error);
    if (!child) throw ZudevError::processFailed(error);

    m_channel->pid = child->pid;
    m_channel->running = true;
    {
        const std::lock_guard lock(m_channel->inputMutex);
        m_channel->input = child->input;
    }
    std::thread(&LineProcess::readUntilEnd, child->output, core, false).detach();
    std::thread(&LineProcess::readUntilEnd, child->error, core, true).detach();
}

bool LineProcess::isRunning() const
{
    return m_channel->running;
}

void LineProcess::writeLine(const QString& text)
{
    if (!isRunning()) return;
    const QByteArray bytes = text.toUtf8() + '\n';
    m_channel->write(bytes.constData(), bytes.size());
}

// Takes the descriptor, so the child sees end of file after `text` and later writes do nothing.
// The write has its own thread because a pipe holds a limited amount: a long text would block the
// caller until the child reads.
void LineProcess::writeInputAndClose(const QString& text)
{
    if (!isRunning()) return;
    int input = m_channel->takeInput();
    if (input < 0) return;
    std::thread([input, bytes = text.toUtf8()]() mutable {
        ChildProcess::writeAll(input, bytes.constData(), bytes.size());
        ChildProcess::closeDescriptor(input);
    }).detach();
}

// Sends one byte about every 6 ms, then a carriage return, as the Enter key would: 100 bytes take
// at least 0.6 s. The thread owns a share of the Channel, so its mutex outlives the LineProcess.
void LineProcess::writeTerminalLine(const QString& text)
{
    if (!isRunning()) return;
    std::weak_ptr<Core> core = m_core;
    std::thread([core, channel = m_channel, bytes = text.toUtf8()] {
        auto stillThere = [&] { return !core.expired() && channel->running; };
        for (const char byte : bytes) {
            if (!stillThere()) return;
            channel->write(&byte, 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(6));
        }
        if (stillThere()) channel->write("\r", 1);
    }).detach();
}

void LineProcess::terminate()
{
    if (!isRunning()) return;
    ::kill(-m_channel->pid, SIGTERM);
    // For a group that outlasts SIGTERM. Only the pid is passed on, so this object may be
    // destroyed before the delay ends.
    ChildProcess::signalGroupLater(m_channel->pid, SIGKILL, terminationGraceSeconds);
}

void LineProcess::readUntilEnd(int fd, std::weak_ptr<Core> core, bool isError)
{
    auto consume = [core, isError](QByteArray chunk) {
        postToMain([core, isError, chunk = std::move(chunk)] {
            if (const auto strong = core.lock()) strong->consume(isError ? strong->error : strong->output, chunk);
        });
    };
    QByteArray buffer(readSize, Qt::Uninitialized);
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), readSize);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        consume(QByteArray(buffer.constData(), got));
    }
    ::close(fd);
    // Posted after the stream's last chunk, so the unfinished line is flushed before this reader
    // counts as ended.
    postToMain([core, isError] {
        if (const auto strong = core.lock()) {
            strong->consume(isError ? strong->error : strong->output, QByteArray());
            strong->readerEnded();
        }
    });
}
