/*
 * Turns a thrown error into text a test can compare, and reads /proc to tell whether a process
 * still runs.
 */
#include "support/Checks.h"

#include <QFile>
#include <exception>

QString errorText(const std::function<void()>& call)
{
    try {
        call();
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    }
    return QStringLiteral("(no error)");
}

bool processIsAlive(qint64 pid, const QByteArray& commandLine)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    QFile command(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!stat.open(QIODevice::ReadOnly) || !command.open(QIODevice::ReadOnly)) return false;
    // "pid (name) state …": the name may hold parentheses, so the state follows the last ')'.
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    // The state letter sits two places after the parenthesis: in "12 (a) S" that is "S". A line
    // too short to hold it counts as not running.
    const bool running = close > 0 && line.size() > close + 2 && line[close + 2] != 'Z';
    return running && (commandLine.isEmpty() || command.readAll() == commandLine);
}
