#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

// A child that runs in a terminal of its own (a new session whose controlling terminal is a
// pseudo-terminal 500 columns wide), for programs that refuse to run without one. It offers the
// same callbacks and writes as LineProcess, all on the main thread: the terminal's output (what
// the child writes to its standard output and error, and the echo of what is typed) arrives as
// chunks and lines of standard output; onStderr and onStderrChunk are never called.
// Created, given its callbacks and started on the main thread. Destroying it stops every
// delivery and hangs up the terminal, which ends a child that does not ignore the hang-up.
class PtyProcess {
public:
    // Seconds between the hang-up signal to the child's group and the kill signal.
    static constexpr double terminationGraceSeconds = 5;
    static constexpr unsigned short columns = 500;
    static constexpr unsigned short rows = 50;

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

    // Launches the child, once. Throws ZudevError::processFailed with the system's text when it
    // cannot be launched; no callback is then ever called.
    void start();

    // The writes do nothing once the child has ended.
    void writeLine(const QString& text);         // synchronous, on the calling thread
    void writeTerminalLine(const QString& text); // byte by byte every 6 ms, then a carriage return
    // Sends SIGHUP to the child's process group, as a closed terminal would, and SIGKILL after
    // the grace period to whatever of the group is left.
    void terminate();

    bool isRunning() const;

private:
    struct Channel;
    struct Core;
    static void readUntilEnd(std::shared_ptr<Channel> channel, std::weak_ptr<Core> core);

    QString m_program;
    QStringList m_arguments;
    std::optional<QString> m_directory;
    std::optional<QProcessEnvironment> m_environment;
    std::shared_ptr<Channel> m_channel;
    std::shared_ptr<Core> m_core;
};
