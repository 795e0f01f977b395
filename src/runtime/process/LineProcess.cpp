#include "runtime/process/LineProcess.h"

#include "model/ZudevError.h"
#include "platform/MainQueue.h"
#include "runtime/process/ChildExitReport.h"
#include "runtime/process/ChildProcess.h"
#include "runtime/process/LineAssembler.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <thread>
#include <unistd.h>

namespace {
constexpr qint64 deliveryBudgetNs = 4'000'000;
} // namespace

// What the background threads share: the child's id, whether it still runs, its input.
struct LineProcess::Channel {
    pid_t pid = -1;
    std::atomic<bool> running{false};
    std::mutex inputMutex;
    int input = -1;

    bool write(const char* data, qint64 size)
    {
        const std::lock_guard lock(inputMutex);
        return input >= 0 && ChildProcess::writeAll(input, data, size);
    }
    int takeInput()
    {
        const std::lock_guard lock(inputMutex);
        return std::exchange(input, -1);
    }
    ~Channel() { ChildProcess::closeDescriptor(input); }
};

// Back-pressure between one reader and the main thread: the bytes posted and not yet delivered.
struct LineProcess::Flow {
    std::mutex mutex;
    std::condition_variable delivered;
    qsizetype inFlight = 0;
    // The owner let go: the reader drains the pipe and posts nothing more.
    bool abandoned = false;

    // Waits while the reader is too far ahead; false once abandoned.
    bool admit(qsizetype bytes)
    {
        std::unique_lock lock(mutex);
        delivered.wait(lock, [this] { return abandoned || inFlight < inFlightLimit; });
        if (abandoned) return false;
        inFlight += bytes;
        return true;
    }
    void release(qsizetype bytes)
    {
        {
            const std::lock_guard lock(mutex);
            inFlight -= bytes;
        }
        delivered.notify_all();
    }
    void abandon()
    {
        {
            const std::lock_guard lock(mutex);
            abandoned = true;
        }
        delivered.notify_all();
    }
};

// What one read produced, delivered on the main thread in this order.
struct LineProcess::Batch {
    QByteArray chunk; // the raw bytes as read, when a chunk callback wants them
    QList<QString> lines;
    // Beside `lines` when the stream is read as JSON: a line's object, its text then dropped.
    QList<std::optional<QJsonObject>> objects;
    bool lineTooLong = false;
    bool end = false; // end of file, after the stream's last line
    qsizetype cost = 0;
};

// Main-thread state: the exit report and what the owner is told. Background threads reach it
// only through weak references posted to the main thread, so it never dies off the main thread.
struct LineProcess::Core : QObject, std::enable_shared_from_this<LineProcess::Core> {
    LineProcess* owner = nullptr;
    std::shared_ptr<Flow> outputFlow = std::make_shared<Flow>();
    std::shared_ptr<Flow> errorFlow = std::make_shared<Flow>();
    ChildExitReport exitReport{2, this, [this](int status) {
        if (!owner || !owner->onExit) return;
        const auto callback = owner->onExit;
        callback(status);
    }};
    // Past the line cap nothing more of either stream is delivered.
    bool lineTooLong = false;

    // Batches in arrival order, the front one possibly half delivered. Each turn of the event
    // loop delivers for at most deliveryBudget, so a flood of lines never holds the main thread
    // beyond a frame; the rest waits for the next turn, behind the frames and input between.
    struct Arrived {
        bool isError = false;
        Batch batch;
        qsizetype nextLine = 0;
        bool chunkDone = false;
    };
    std::deque<Arrived> arrived;
    QTimer next;

    Core()
    {
        next.setSingleShot(true);
        next.setInterval(0);
        QObject::connect(&next, &QTimer::timeout, this, [this] { drain(); });
    }

    void arrive(bool isError, Batch batch)
    {
        arrived.push_back(Arrived{isError, std::move(batch)});
        if (!next.isActive()) drain();
    }

    void drain()
    {
        // A callback may destroy the owner; this stays alive until the loop is done.
        const std::shared_ptr<Core> self = shared_from_this();
        QElapsedTimer clock;
        clock.start();
        while (!arrived.empty()) {
            if (clock.nsecsElapsed() >= deliveryBudgetNs) {
                next.start();
                return;
            }
            Arrived& front = arrived.front();
            if (!deliver(front, clock)) {
                next.start();
                return;
            }
            const bool isError = front.isError;
            const qsizetype cost = front.batch.cost;
            const bool end = front.batch.end;
            arrived.pop_front();
            // Only now may the reader go on: it stays at most inFlightLimit ahead of the callbacks.
            (isError ? errorFlow : outputFlow)->release(cost);
            if (end) exitReport.streamEnded();
        }
    }

    // Delivers what is left of one batch; false when the budget ran out first.
    bool deliver(Arrived& front, const QElapsedTimer& clock)
    {
        const bool isError = front.isError;
        const Batch& batch = front.batch;
        if (!owner || lineTooLong) return true;
        // Copies: a callback may destroy the owner, and with it the callbacks.
        if (!front.chunkDone) {
            front.chunkDone = true;
            if (!batch.chunk.isEmpty()) {
                if (const auto callback = isError ? owner->onStderrChunk : owner->onStdoutChunk) callback(batch.chunk);
            }
        }
        while (front.nextLine < batch.lines.size()) {
            if (!owner || lineTooLong) return true;
            if (clock.nsecsElapsed() >= deliveryBudgetNs) return false;
            const qsizetype at = front.nextLine++;
            if (at < batch.objects.size() && batch.objects.at(at)) {
                if (const auto callback = owner->onJsonLine) callback(*batch.objects.at(at));
                continue;
            }
            if (const auto callback = isError ? owner->onStderr : owner->onLine) callback(batch.lines.at(at));
        }
        if (batch.lineTooLong && owner) stopForLongLine();
        return true;
    }

    void stopForLongLine()
    {
        lineTooLong = true;
        owner->terminate();
        if (const auto callback = owner->onStderr) callback(lineTooLongText());
    }

};

QString LineProcess::lineTooLongText()
{
    return QStringLiteral("Le programme a écrit une ligne de plus de %1 Mo sans fin de ligne ; il a été arrêté.")
        .arg(maximumLineBytes >> 20);
}

LineProcess::LineProcess(QString program, QStringList arguments, std::optional<QString> directory,
                         std::optional<QProcessEnvironment> environment)
    : m_program(std::move(program)), m_arguments(std::move(arguments)), m_directory(std::move(directory)),
      m_environment(std::move(environment)), m_channel(std::make_shared<Channel>()), m_core(std::make_shared<Core>())
{
    m_core->owner = this;
}

LineProcess::~LineProcess()
{
    m_core->owner = nullptr;
    m_core->outputFlow->abandon();
    m_core->errorFlow->abandon();
    m_core->exitReport.cancel();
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
                if (const auto strong = core.lock()) strong->exitReport.exited(status);
            });
        },
        &error);
    if (!child) throw ZudevError::processFailed(error);

    m_channel->pid = child->pid;
    m_channel->running = true;
    // Read at once: a child that already ended and was reaped gives none.
    m_identity = ProcessIdentity::of(child->pid);
    {
        const std::lock_guard lock(m_channel->inputMutex);
        m_channel->input = child->input;
    }
    std::thread(&LineProcess::readUntilEnd, child->output, core, m_core->outputFlow, false, bool(onStdoutChunk),
                bool(onJsonLine), onJsonLine ? refineJson : nullptr)
        .detach();
    std::thread(&LineProcess::readUntilEnd, child->error, core, m_core->errorFlow, true, bool(onStderrChunk), false,
                nullptr)
        .detach();
}

bool LineProcess::isRunning() const
{
    return m_channel->running;
}

bool LineProcess::stoppedForLongLine() const
{
    return m_core->lineTooLong;
}

void LineProcess::writeLine(const QString& text)
{
    if (!isRunning()) return;
    const QByteArray bytes = text.toUtf8() + '\n';
    m_channel->write(bytes.constData(), bytes.size());
}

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

void LineProcess::writeTerminalLine(const QString& text)
{
    if (!isRunning()) return;
    std::weak_ptr<Core> core = m_core;
    const std::shared_ptr<Channel> channel = m_channel;
    ChildProcess::typeLine(
        text.toUtf8(), [core, channel] { return !core.expired() && channel->running; },
        [channel](const char* data, qsizetype size) { channel->write(data, size); });
}

void LineProcess::terminate()
{
    if (!isRunning()) return;
    ::kill(-m_channel->pid, SIGTERM);
    ChildProcess::signalGroupLater(m_channel->pid, SIGKILL, terminationGraceSeconds);
}

void LineProcess::readUntilEnd(int fd, std::weak_ptr<Core> core, std::shared_ptr<Flow> flow, bool isError,
                               bool wantsChunks, bool parsesJson, std::function<void(QJsonObject&)> refine)
{
    // A long line's parse would hold the main thread as long as the line is long.
    const auto parse = [parsesJson, &refine](Batch& batch) {
        if (!parsesJson) return;
        batch.objects.reserve(batch.lines.size());
        for (QString& line : batch.lines) {
            const QJsonDocument document = QJsonDocument::fromJson(line.toUtf8());
            if (document.isObject()) {
                QJsonObject object = document.object();
                if (refine) refine(object);
                batch.objects.append(std::move(object));
                line = QString();
            } else {
                batch.objects.append(std::nullopt);
            }
        }
    };
    auto post = [&](Batch batch) {
        postToMain([core, isError, batch = std::move(batch)]() mutable {
            if (const auto strong = core.lock()) strong->arrive(isError, std::move(batch));
        });
    };
    // Room for the child to write on while a long line's piece is decoded, and fewer, larger reads.
    // Only a limit: the kernel fills it on demand; without it the default room is kept.
    ::fcntl(fd, F_SETPIPE_SZ, int(pipeBytes));
    LineAssembly::LineAssembler assembler;
    // Past the line cap the pipe is drained and dropped until the stopped child closes it.
    bool discarding = false;
    for (;;) {
        qsizetype available = 0;
        char* room = discarding ? nullptr : assembler.room(available);
        const bool outOfMemory = !discarding && !room;
        char sink[4096];
        if (!room) {
            room = sink;
            available = sizeof sink;
        }
        const ssize_t got = ::read(fd, room, size_t(available));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        if (discarding) continue;

        Batch batch;
        // A line that cannot be held whole ends the same way as one past the cap.
        try {
            if (wantsChunks) batch.chunk = QByteArray(room, got);
            batch.lineTooLong = outOfMemory || !assembler.take(got, batch.lines, batch.cost);
            parse(batch);
        } catch (const std::bad_alloc&) {
            batch.lineTooLong = true;
        }
        if (batch.lineTooLong) {
            assembler.clear();
            discarding = true;
        }
        batch.cost += batch.chunk.size();
        if (batch.lines.isEmpty() && batch.chunk.isEmpty() && !batch.lineTooLong) continue;
        if (!flow->admit(batch.cost)) {
            discarding = true;
            assembler.clear();
            continue;
        }
        post(std::move(batch));
    }
    ::close(fd);
    Batch last;
    last.end = true;
    if (!discarding) {
        try {
            if (std::optional<QString> line = assembler.rest()) last.lines.append(std::move(*line));
            parse(last);
        } catch (const std::bad_alloc&) {
            last.lineTooLong = true;
        }
    }
    post(std::move(last));
}
