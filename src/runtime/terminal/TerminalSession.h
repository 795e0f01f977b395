#pragma once

#include "runtime/terminal/TerminalEmulator.h"

#include <QObject>
#include <QProcessEnvironment>
#include <QStringList>
#include <memory>
#include <mutex>
#include <optional>

class PtyProcess;

// One interactive program on a pseudo-terminal and the screen it draws: the terminal's reader
// thread reads the output and a parser thread of the session parses it into the emulator under
// one mutex, never the main thread, and tells the main thread at most once per batch that the
// screen changed. It parses in slices of sliceBytes and lets go of the mutex between two as soon
// as the main thread waits for it, so whatever a program prints the window waits at most one
// slice to paint, resize or type. The exit is told once all output is parsed. What the program
// printed stays on the screen after it ends, until the session is destroyed.
// Created and driven on the main thread; readers of the screen go through withScreen().
class TerminalSession : public QObject {
    Q_OBJECT

public:
    struct Launch {
        QString program;
        QStringList arguments;
        std::optional<QString> directory;
        std::optional<QProcessEnvironment> environment;
    };

    // Bytes of output parsed at a time. The guard in front of the parser bounds the work of a
    // sequence by the screen's size, so a slice costs at most about sliceBytes / 4 screens of work.
    static constexpr qsizetype sliceBytes = 512;

    TerminalSession(int rows, int columns, QObject* parent = nullptr);
    // Hangs up the terminal.
    ~TerminalSession() override;

    // Starts the program, once, ended by terminate() with the given grace before the kill
    // signal. A program that cannot start leaves the system's text on the screen.
    void start(const Launch& launch, double terminationGraceSeconds);
    // Writes a text of our own on the screen (a message shown instead of a program).
    void showMessage(const QString& text);

    qint64 pid() const;
    bool isRunning() const;
    // Hang-up to the program's group, then the kill signal after the grace.
    void terminate();

    // Input, turned into bytes by the emulator's keyboard and written to the program; a paste is
    // queued as it is and turned into bytes as the program reads it, without the controls a
    // terminal keeps out of a paste (TAB, LF and CR stay), between the bracketed-paste markers
    // when the program asked for them.
    void sendKey(int vtermKey, int modifiers);
    void sendCharacter(char32_t character, int modifiers);
    void paste(const QString& text);
    void mouseMove(int row, int column, int modifiers);
    void mouseButton(int button, bool pressed, int modifiers);
    void resize(int rows, int columns);

    // Runs `read` with the screen locked; keep it short (copy what is drawn).
    template <typename Read>
    auto withScreen(Read&& read) const
    {
        const std::unique_lock lock = lockScreen();
        return read(screen());
    }
    // The same, for the dirty rows, which reading takes.
    std::vector<bool> takeDirtyRows();

Q_SIGNALS:
    void screenChanged();
    void exited(int status);

private:
    struct Shared;
    void screenWritten();
    // The screen's mutex, for the main thread: the reader lets go of it after its slice.
    std::unique_lock<std::mutex> lockScreen() const;
    const TerminalEmulator& screen() const;

    std::shared_ptr<Shared> m_shared;
    std::unique_ptr<PtyProcess> m_process;
};
