/*
 * Connects a child process to a terminal emulator and tells the main thread when the screen
 * changes. Process output is written to the emulator under one mutex, then a single pending
 * notification is posted, which ends in screenChanged. Keys, pastes and mouse events take the same
 * mutex, and the bytes the emulator produces for them go back to the process through onReply. The
 * output callback holds its own reference to the shared state, which can therefore outlive the
 * session.
 */
#include "runtime/TerminalSession.h"

#include "model/ZudevError.h"
#include "platform/MainQueue.h"
#include "runtime/PtyProcess.h"

#include <atomic>

// What the reader thread and the main thread share. The owner and the process are cleared under
// the mutex when the session goes, so the reader never reaches them afterwards.
struct TerminalSession::Shared {
    std::mutex mutex;
    TerminalEmulator emulator;
    TerminalSession* owner = nullptr;
    PtyProcess* process = nullptr;
    // A screen change is posted and not yet told: later ones join it.
    std::atomic<bool> notifyPending{false};

    Shared(int rows, int columns) : emulator(rows, columns) {}

    // With the mutex held.
    void notify()
    {
        // The owner is tested first, so the flag is not raised when nobody can clear it. Three
        // writes before the main thread runs post one call: the first raises the flag, the others
        // return here.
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
        // Captures a raw pointer because the emulator lives inside Shared, and a shared_ptr here
        // would form a cycle that is never freed. It must not lock: emulator calls are made with
        // the mutex held, and std::mutex is not recursive.
        if (shared->process) shared->process->write(QByteArray(data, qsizetype(size)));
    };
}

TerminalSession::~TerminalSession()
{
    {
        const std::lock_guard lock(m_shared->mutex);
        m_shared->owner = nullptr;
        m_shared->process = nullptr;
    }
    // Done after the lock is released, since the output callback takes the same mutex and could
    // otherwise block against this thread.
    m_process.reset();
}

void TerminalSession::start(const Launch& launch, double terminationGraceSeconds)
{
    if (m_process) return;
    auto process = std::make_unique<PtyProcess>(launch.program, launch.arguments, launch.directory, launch.environment);
    const auto [rows, columns] = withScreen([](const TerminalEmulator& e) { return std::pair(e.rows(), e.columns()); });
    // Columns come first here, while the emulator takes rows first.
    process->setInitialSize(columns, rows);
    process->setTerminationGrace(terminationGraceSeconds);
    process->onRawOutput = [shared = m_shared](const char* data, qsizetype size) {
        const std::lock_guard lock(shared->mutex);
        if (size > 0) shared->emulator.write(data, size_t(size));
        shared->notify();
    };
    process->onExit = [this](int status) { Q_EMIT exited(status); };
    try {
        process->start();
    } catch (const ZudevError& error) {
        // The failure appears on the terminal screen itself. m_process stays null, so pid() gives
        // -1 and start may be called again.
        showMessage(error.errorDescription() + QStringLiteral("\r\n"));
        return;
    }
    // The reader may already be running, so the pointer it uses for replies is set under the
    // mutex.
    const std::lock_guard lock(m_shared->mutex);
    m_process = std::move(process);
    m_shared->process = m_process.get();
}

void TerminalSession::showMessage(const QString& text)
{
    const std::lock_guard lock(m_shared->mutex);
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
    const std::lock_guard lock(m_shared->mutex);
    m_shared->emulator.sendKey(vtermKey, modifiers);
}

void TerminalSession::sendCharacter(char32_t character, int modifiers)
{
    const std::lock_guard lock(m_shared->mutex);
    m_shared->emulator.sendCharacter(character, modifiers);
}

void TerminalSession::paste(const QString& text)
{
    const std::lock_guard lock(m_shared->mutex);
    m_shared->emulator.paste(text);
}

void TerminalSession::mouseMove(int row, int column, int modifiers)
{
    const std::lock_guard lock(m_shared->mutex);
    m_shared->emulator.mouseMove(row, column, modifiers);
}

void TerminalSession::mouseButton(int button, bool pressed, int modifiers)
{
    const std::lock_guard lock(m_shared->mutex);
    m_shared->emulator.mouseButton(button, pressed, modifiers);
}

void TerminalSession::resize(int rows, int columns)
{
    {
        const std::lock_guard lock(m_shared->mutex);
        TerminalEmulator& emulator = m_shared->emulator;
        emulator.resize(rows, columns);
        // Read back so that the process is given the size the emulator actually holds, not the one
        // requested.
        rows = emulator.rows();
        columns = emulator.columns();
        m_shared->notify();
    }
    if (m_process) m_process->resize(columns, rows);
}

std::vector<bool> TerminalSession::takeDirtyRows()
{
    const std::lock_guard lock(m_shared->mutex);
    return m_shared->emulator.takeDirtyRows();
}

std::mutex& TerminalSession::screenMutex() const
{
    return m_shared->mutex;
}

const TerminalEmulator& TerminalSession::screen() const
{
    // Takes no lock: the caller must hold screenMutex() for as long as it uses the reference.
    return m_shared->emulator;
}

void TerminalSession::screenWritten()
{
    // Cleared before the signal, so output arriving while the slots run posts a new notification.
    // Clearing it afterwards could lose a change written after the slots had read the screen.
    m_shared->notifyPending = false;
    Q_EMIT screenChanged();
}
