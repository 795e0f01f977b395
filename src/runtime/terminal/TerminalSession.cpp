#include "runtime/terminal/TerminalSession.h"

#include "model/ZudevError.h"
#include "platform/MainQueue.h"
#include "runtime/process/PtyProcess.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <thread>

namespace {
// The parser keeps the mutex for several slices in a row while nobody waits, but not longer.
constexpr auto longestHold = std::chrono::milliseconds(2);
// Output read and not yet parsed, at most: past it the reader waits, which holds the program back.
constexpr qsizetype queueLimit = qsizetype(1) << 20;
} // namespace

// What the terminal's threads and the main thread share. The reader thread queues the output it
// reads and goes on reading while the session's parser thread parses, so the terminal keeps
// flowing. The owner and the process are cleared under the mutex when the session goes, so the
// parser never reaches them afterwards.
struct TerminalSession::Shared {
    std::mutex mutex;
    TerminalEmulator emulator;
    TerminalSession* owner = nullptr;
    PtyProcess* process = nullptr;
    // A screen change is posted and not yet told: later ones join it.
    std::atomic<bool> notifyPending{false};
    // Main-thread callers waiting for the mutex: the parser stops after its slice and lets them in.
    std::atomic<int> waiting{0};
    // The parser is at work (with the mutex held): what the emulator answers now is an answer to
    // the program, not something typed.
    bool parsing = false;

    // The queue between the reader and the parser, under its own mutex.
    std::mutex queueMutex;
    std::condition_variable queueChanged;
    std::deque<QByteArray> queue;
    qsizetype queued = 0;
    bool parsingChunk = false;
    std::atomic<bool> stopping{false};

    Shared(int rows, int columns) : emulator(rows, columns) {}

    std::unique_lock<std::mutex> lockForMain()
    {
        ++waiting;
        std::unique_lock lock(mutex);
        --waiting;
        return lock;
    }

    // On the reader thread: output read, queued; with no bytes, its end, which returns once all
    // of it is parsed, so the program's exit is told after its last output.
    void enqueue(const char* data, qsizetype size)
    {
        std::unique_lock lock(queueMutex);
        if (size == 0) {
            queueChanged.wait(lock, [&] { return stopping || (queue.empty() && !parsingChunk); });
            return;
        }
        queueChanged.wait(lock, [&] { return stopping || queued < queueLimit; });
        if (stopping) return;
        queue.emplace_back(data, size);
        queued += size;
        queueChanged.notify_all();
    }

    // The parser thread, until the session goes.
    void parseQueued()
    {
        std::unique_lock lock(queueMutex);
        for (;;) {
            queueChanged.wait(lock, [&] { return stopping || !queue.empty(); });
            if (stopping) return;
            const QByteArray chunk = std::move(queue.front());
            queue.pop_front();
            parsingChunk = true;
            lock.unlock();
            parse(chunk.constData(), chunk.size());
            lock.lock();
            queued -= chunk.size();
            parsingChunk = false;
            queueChanged.notify_all();
        }
    }

    void stop()
    {
        const std::lock_guard lock(queueMutex);
        stopping = true;
        queueChanged.notify_all();
    }

    void parse(const char* data, qsizetype size)
    {
        qsizetype done = 0;
        while (done < size && !stopping) {
            {
                const std::lock_guard lock(mutex);
                parsing = true;
                const auto start = std::chrono::steady_clock::now();
                do {
                    const qsizetype slice = std::min(sliceBytes, size - done);
                    emulator.write(data + done, size_t(slice));
                    done += slice;
                } while (done < size && waiting == 0 && std::chrono::steady_clock::now() - start < longestHold);
                parsing = false;
                notify();
            }
            // A waiter woken by the unlock takes the mutex before the next slice.
            while (waiting > 0) std::this_thread::yield();
        }
    }

    // With the mutex held.
    void notify()
    {
        if (!owner || notifyPending.exchange(true)) return;
        TerminalSession* session = owner;
        postToMain(session, [session] { session->screenWritten(); });
    }
};

TerminalSession::TerminalSession(int rows, int columns, QObject* parent)
    : QObject(parent), m_shared(std::make_shared<Shared>(rows, columns))
{
    m_shared->owner = this;
    // Answers (device attributes, cursor reports) and typed keys go to the program. The process
    // only queues them, so this may run on the reader thread.
    m_shared->emulator.onReply = [shared = m_shared.get()](const char* data, size_t size) {
        if (!shared->process) return;
        const QByteArray bytes(data, qsizetype(size));
        if (shared->parsing) shared->process->writeAnswer(bytes);
        else shared->process->write(bytes);
    };
}

TerminalSession::~TerminalSession()
{
    // The parser stops after its slice; it holds the shared state until then.
    m_shared->stop();
    {
        const auto lock = m_shared->lockForMain();
        m_shared->owner = nullptr;
        m_shared->process = nullptr;
    }
    m_process.reset();
}

void TerminalSession::start(const Launch& launch, double terminationGraceSeconds)
{
    if (m_process) return;
    auto process = std::make_unique<PtyProcess>(launch.program, launch.arguments, launch.directory, launch.environment);
    const auto [rows, columns] = withScreen([](const TerminalEmulator& e) { return std::pair(e.rows(), e.columns()); });
    process->setInitialSize(columns, rows);
    process->setTerminationGrace(terminationGraceSeconds);
    process->onRawOutput = [shared = m_shared](const char* data, qsizetype size) { shared->enqueue(data, size); };
    process->onExit = [this](int status) { Q_EMIT exited(status); };
    try {
        process->start();
    } catch (const ZudevError& error) {
        showMessage(error.errorDescription() + QStringLiteral("\r\n"));
        return;
    }
    std::thread([shared = m_shared] { shared->parseQueued(); }).detach();
    const auto lock = m_shared->lockForMain();
    m_process = std::move(process);
    m_shared->process = m_process.get();
}

void TerminalSession::showMessage(const QString& text)
{
    const auto lock = m_shared->lockForMain();
    m_shared->emulator.write(text.toUtf8());
    m_shared->notify();
}

qint64 TerminalSession::pid() const
{
    return m_process ? m_process->pid() : -1;
}

bool TerminalSession::isRunning() const
{
    return m_process && m_process->isRunning();
}

void TerminalSession::terminate()
{
    if (m_process) m_process->terminate();
}

void TerminalSession::sendKey(int vtermKey, int modifiers)
{
    const auto lock = m_shared->lockForMain();
    m_shared->emulator.sendKey(vtermKey, modifiers);
}

void TerminalSession::sendCharacter(char32_t character, int modifiers)
{
    const auto lock = m_shared->lockForMain();
    m_shared->emulator.sendCharacter(character, modifiers);
}

void TerminalSession::paste(const QString& text)
{
    const auto lock = m_shared->lockForMain();
    if (!m_shared->process) return;
    m_shared->emulator.beginPaste();
    m_shared->process->writePaste(text);
    m_shared->emulator.endPaste();
}

void TerminalSession::mouseMove(int row, int column, int modifiers)
{
    const auto lock = m_shared->lockForMain();
    m_shared->emulator.mouseMove(row, column, modifiers);
}

void TerminalSession::mouseButton(int button, bool pressed, int modifiers)
{
    const auto lock = m_shared->lockForMain();
    m_shared->emulator.mouseButton(button, pressed, modifiers);
}

void TerminalSession::resize(int rows, int columns)
{
    {
        const auto lock = m_shared->lockForMain();
        TerminalEmulator& emulator = m_shared->emulator;
        emulator.resize(rows, columns);
        rows = emulator.rows();
        columns = emulator.columns();
        m_shared->notify();
    }
    if (m_process) m_process->resize(columns, rows);
}

std::vector<bool> TerminalSession::takeDirtyRows()
{
    const auto lock = m_shared->lockForMain();
    return m_shared->emulator.takeDirtyRows();
}

std::unique_lock<std::mutex> TerminalSession::lockScreen() const
{
    return m_shared->lockForMain();
}

const TerminalEmulator& TerminalSession::screen() const
{
    return m_shared->emulator;
}

void TerminalSession::screenWritten()
{
    m_shared->notifyPending = false;
    Q_EMIT screenChanged();
}
