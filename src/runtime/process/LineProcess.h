#pragma once

#include "platform/ProcessIdentity.h"

#include <QByteArray>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

// A long-lived child (an agent, ssh carrying a remote turn, a login, a catalogue server) whose
// output arrives on the main thread: raw chunks, then complete lines of standard output and of
// standard error, and finally the exit status once both streams have ended (at most 5 s after
// the exit, when a descendant keeps a stream open; its later lines still follow).
// Created, given its callbacks and started on the main thread. Destroying it stops every
// delivery and closes the child's standard input, but does not stop the child.
//
// Each stream's reader splits and decodes lines itself and has at most inFlightLimit bytes
// waiting for the main thread; past that it waits, so a child that floods its output neither
// fills memory nor delays the main thread's other work. A line longer than maximumLineBytes
// stops the child's group: `onStderr` receives lineTooLongText() as the last line, nothing else
// is delivered but the exit.
class LineProcess {
public:
    // Seconds between the termination signal to the child's group and the kill signal.
    static constexpr double terminationGraceSeconds = 5;
    // Well above the largest event an agent writes on one line (tool results of several MB).
    static constexpr qsizetype maximumLineBytes = qsizetype(64) << 20;
    static constexpr qsizetype inFlightLimit = qsizetype(2) << 20;
    // Pipe room asked for each output stream.
    static constexpr qsizetype pipeBytes = qsizetype(1) << 20;
    static QString lineTooLongText();

    LineProcess(QString program, QStringList arguments, std::optional<QString> directory = std::nullopt,
                std::optional<QProcessEnvironment> environment = std::nullopt);
    ~LineProcess();
    LineProcess(const LineProcess&) = delete;
    LineProcess& operator=(const LineProcess&) = delete;

    // Lines exclude the line feed that ended them; a carriage return before it is kept.
    std::function<void(const QString&)> onLine;
    std::function<void(const QString&)> onStderr;
    // Set before start() for a child that writes one JSON object per line: its standard output
    // lines are parsed on the reader's thread, and each object comes here instead of `onLine`
    // (which still receives, in order, the lines that are no JSON object).
    std::function<void(const QJsonObject&)> onJsonLine;
    // Optional, with `onJsonLine`: runs on the reader's thread on each parsed object before it is
    // handed over, for further work that needs nothing of the main thread (a line carried inside
    // another one, parsed in turn). It must touch no shared state.
    std::function<void(QJsonObject&)> refineJson;
    std::function<void(const QByteArray&)> onStdoutChunk;
    std::function<void(const QByteArray&)> onStderrChunk;
    // The exit code, or the number of the signal that ended the child.
    std::function<void(int)> onExit;

    // Launches the child, once. Throws ZudevError::processFailed with the system's text when it
    // cannot be launched; no callback is then ever called.
    void start();

    // The writes do nothing once the child has ended; a closed pipe is not an error.
    void writeLine(const QString& text);                 // synchronous, on the calling thread
    void writeInputAndClose(const QString& text);        // in the background, then end of file
    void writeTerminalLine(const QString& text);         // byte by byte every 6 ms, then a carriage return
    // Sends SIGTERM to the child's process group, and SIGKILL after the grace period to whatever
    // of the group is left, so the agent's own children (builds, servers) stop with it.
    void terminate();

    bool isRunning() const;
    // The started child as the system tells it apart, to be found again by a later run of the
    // application; none before start().
    std::optional<ProcessIdentity> identity() const { return m_identity; }
    // Whether the child was stopped for a line longer than maximumLineBytes.
    bool stoppedForLongLine() const;

private:
    struct Channel;
    struct Flow;
    struct Batch;
    struct Core;
    static void readUntilEnd(int fd, std::weak_ptr<Core> core, std::shared_ptr<Flow> flow, bool isError,
                             bool wantsChunks, bool parsesJson, std::function<void(QJsonObject&)> refine);

    QString m_program;
    QStringList m_arguments;
    std::optional<QString> m_directory;
    std::optional<QProcessEnvironment> m_environment;
    std::shared_ptr<Channel> m_channel;
    std::shared_ptr<Core> m_core;
    std::optional<ProcessIdentity> m_identity;
};
