/*
 * Installs fake agents in the sandbox home, reads back what they leave behind, and sorts the
 * events a turn emitted. The path of the installed copy ties everything together: scenarios,
 * steps, records, received bytes and calls are files beside it that differ by suffix. Running
 * turns are looked up in /proc instead. The event helpers only read the list that the emitter
 * fills, and keep its order.
 */
#include "support/AgentTurn.h"

#include "support/Sandbox.h"
#include "support/Wait.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>

FakeAgent::FakeAgent(const QString& name, const QList<QByteArray>& scenario)
    : path(Sandbox::home() + QStringLiteral("/.local/bin/") + name)
{
    QDir().mkpath(Sandbox::home() + QStringLiteral("/.local/bin"));
    // QFile::copy does not overwrite, so a copy left by an earlier fake of the same name has to go
    // first.
    QFile::remove(path);
    QFile::copy(QStringLiteral(ZUDEV_SOURCE_DIR "/tests/fixtures/agents/") + name, path);
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QByteArray lines;
    for (const QByteArray& line : scenario) lines += line + '\n';
    Sandbox::writeFile(path + QStringLiteral(".scenario"), lines);
}

QList<ProcessIdentity> FakeAgent::runningTurns(const QString& agent)
{
    QList<ProcessIdentity> found;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        // /proc also lists folders such as "sys" that are not processes.
        if (!number) continue;
        QFile commandLine(QStringLiteral("/proc/%1/cmdline").arg(pid));
        // A process may end between the listing and this line, so a failed open just moves on to
        // the next.
        if (!commandLine.open(QIODevice::ReadOnly)) continue;
        // Arguments in cmdline are separated by NUL bytes, so this matches the agent's path
        // directly followed by an argument that starts with "exec".
        if (!commandLine.readAll().contains(agent.toUtf8() + '\0' + "exec")) continue;
        const std::optional<ProcessIdentity> process = ProcessIdentity::of(pid);
        if (process && process->isAlive()) found.append(*process);
    }
    return found;
}

QJsonObject FakeAgent::record() const
{
    return QJsonDocument::fromJson(Sandbox::readFile(path + QStringLiteral(".record"))).object();
}

void FakeAgent::playAppServer(const QString& agent, const QList<QByteArray>& steps)
{
    QByteArray lines;
    // One step per line: steps written over several lines for reading are made compact.
    for (const QByteArray& step : steps) {
        const QJsonDocument document = QJsonDocument::fromJson(step);
        // A step that is not valid JSON is written as it stands, which lets a test play a
        // malformed line.
        lines += (document.isNull() ? step : document.toJson(QJsonDocument::Compact)) + '\n';
    }
    Sandbox::writeFile(agent + QStringLiteral(".app-server"), lines);
    // Bytes received during an earlier play would otherwise be mixed up with those of this one.
    QFile::remove(agent + QStringLiteral(".app-server.received"));
}

QList<QByteArray> FakeAgent::appServerExchange(const QByteArray& reply, const QByteArray& initializeAnswer)
{
    const QByteArray read = R"({"fake": "read"})";
    // Two reads follow each other because "initialized" gets no answer.
    return {read, initializeAnswer, read, read, reply};
}

QByteArray FakeAgent::appServerReceived(const QString& agent)
{
    QFile file(agent + QStringLiteral(".app-server.received"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QList<QJsonObject> FakeAgent::calls(const QString& agent)
{
    QList<QJsonObject> calls;
    QFile file(agent + QStringLiteral(".calls"));
    if (!file.open(QIODevice::ReadOnly)) return calls;
    // The line feed that ends the last record leaves an empty piece after the split.
    for (const QByteArray& line : file.readAll().split('\n'))
        if (!line.isEmpty()) calls.append(QJsonDocument::fromJson(line).object());
    return calls;
}

int TurnEvents::completedCount() const
{
    return int(std::count_if(events.begin(), events.end(), [](const RuntimeEvent& event) {
        return std::holds_alternative<RuntimeEvents::Completed>(event);
    }));
}

bool TurnEvents::waitForCompleted(int ms) const
{
    return waitUntil([this] { return completedCount() > 0; }, ms);
}

QList<RuntimeEvent> TurnEvents::ending() const
{
    QList<RuntimeEvent> tail;
    for (const RuntimeEvent& event : events)
        if (std::holds_alternative<RuntimeEvents::FinalText>(event) ||
            std::holds_alternative<RuntimeEvents::Completed>(event))
            tail.append(event);
    return tail;
}
