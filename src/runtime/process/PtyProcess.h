#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

// A child that runs in a terminal of its own (a new session whose controlling terminal is a
// pseudo-terminal, 500 columns wide unless told otherwise), for programs that refuse to run
// without one and for the chats' interactive shells.
//
// Two ways to read the terminal's output (what the child writes to its standard output and
// error, and the echo of what is typed):
// - by default as LineProcess does, on the main thread: chunks and lines of standard output
//   (onStderr and onStderrChunk are never called). At most inFlightLimit bytes wait for the main
//   thread; past that the reader stops reading, so a flooding child blocks on its terminal
//   instead of filling memory. A line longer than inFlightLimit is delivered in pieces.
// - raw: onRawOutput, set before start(), receives every chunk on the reader thread as it is
//   read, then once with no bytes when the output has ended; nothing of the output is posted to
//   the main thread. The reader reads the next chunk only once the callback has returned, which
//   is the back-pressure.
// Writes are queued and written by the reader thread, from an offset, as the terminal takes them:
// no write blocks its caller. A pasted text is queued as it is and turned into bytes a slice at a
// time, so the queue's bytes stay within about outgoingLimit whatever is pasted; what is typed is
// always queued, in order; only the terminal's answers to a program that keeps asking without
// reading its input are dropped past outgoingLimit.
// Created, given its callbacks and started on the main thread. Destroying it stops every
// delivery and hangs up the terminal, which ends a child that does not ignore the hang-up.
class PtyProcess {
public:
    // Default seconds between the hang-up signal to the child's group and the kill signal.
    static constexpr double terminationGraceSeconds = 5;
    static constexpr unsigned short columns = 500;
    static constexpr unsigned short rows = 50;
    static constexpr qsizetype inFlightLimit = qsizetype(1) << 20;
    static constexpr qsizetype outgoingLimit = qsizetype(1) << 20;

    PtyProcess(QString program, QStringList arguments, std::optional<QString> directory = std::nullopt,
               std::optional<QProcessEnvironment> environment = std::nullopt);
    ~PtyProcess();
    PtyProcess(const PtyProcess&) = delete;
    PtyProcess& operator=(const PtyProcess&) = delete;

    // Lines exclude the line feed that ended them; a carriage return before it is kept.
    std::function<void(const QString&)> onLine;
    std::function<void(const QString&)> onStderr;
    std::function<void(const QByteArray&)> onStdoutChunk;
    std::function<void(const QByteArray&)> onStderrChunk;
    // The exit code, or the number of the signal that ended the child.
    std::function<void(int)> onExit;
    // Raw mode, called on the reader thread; see above.
    std::function<void(const char* data, qsizetype size)> onRawOutput;

    // Before start(): the terminal's first size, and the grace of terminate().
    void setInitialSize(int columns, int rows);
    void setTerminationGrace(double seconds);

    // Launches the child, once. Throws ZudevError::processFailed with the system's text when it
    // cannot be launched; no callback is then ever called.
    void start();

    // The writes do nothing once the child has ended.
    void writeLine(const QString& text);         // queued, then the line feed
    void write(const QByteArray& bytes);          // queued; from any thread
    // Queued as UTF-8, converted as it is written, without the controls a terminal keeps out of a
    // paste: all but TAB, LF and CR (ESC, the other C0 controls, DEL, the C1 controls).
    void writePaste(const QString& text);
    void writeAnswer(const QByteArray& bytes);    // queued, unless outgoingLimit bytes wait already
    void writeTerminalLine(const QString& text); // byte by byte every 6 ms, then a carriage return
    // Sends SIGHUP to the child's process group, as a closed terminal would, and SIGKILL after
    // the grace period to whatever of the group is left.
    void terminate();

    // Tells the terminal its new size (the child gets SIGWINCH); sizes are kept within 1..1000.
    void resize(int columns, int rows);

    bool isRunning() const;
    // The child's id (also its process group's), or -1 before a successful start().
    qint64 pid() const;

private:
    struct Channel;
    struct Core;
    static void readUntilEnd(std::shared_ptr<Channel> channel, std::weak_ptr<Core> core);

    QString m_program;
    QStringList m_arguments;
    std::optional<QString> m_directory;
    std::optional<QProcessEnvironment> m_environment;
    unsigned short m_columns = columns;
    unsigned short m_rows = rows;
    double m_grace = terminationGraceSeconds;
    std::shared_ptr<Channel> m_channel;
    std::shared_ptr<Core> m_core;
};
