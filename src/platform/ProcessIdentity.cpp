#include "platform/ProcessIdentity.h"

#include <QByteArray>
#include <QFile>

std::optional<ProcessStat> parseProcessStat(QByteArrayView line)
{
    // The command name sits between the first "(" and the last ")"; the fields follow, from the
    // third (the state) on.
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0 || close + 2 >= line.size()) return std::nullopt;
    const QList<QByteArray> fields = line.sliced(close + 2).toByteArray().split(' ');
    // State is field 3, the process group field 5, the start time field 22.
    if (fields.size() < 20 || fields.at(0).size() != 1) return std::nullopt;
    bool groupRead = false;
    bool startRead = false;
    ProcessStat stat;
    stat.state = fields.at(0).at(0);
    stat.group = fields.at(2).toLongLong(&groupRead);
    stat.startTicks = fields.at(19).toULongLong(&startRead);
    if (!groupRead || !startRead) return std::nullopt;
    return stat;
}

std::optional<ProcessStat> processStat(qint64 pid)
{
    if (pid <= 0) return std::nullopt;
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    // One short line; its size is bounded by the kernel's command name of 16 bytes.
    return parseProcessStat(file.read(4096));
}

std::optional<ProcessIdentity> ProcessIdentity::of(qint64 pid)
{
    const std::optional<ProcessStat> stat = processStat(pid);
    if (!stat) return std::nullopt;
    return ProcessIdentity{pid, stat->startTicks};
}

bool ProcessIdentity::isPresent() const
{
    const std::optional<ProcessStat> stat = processStat(pid);
    return stat && stat->startTicks == startTicks;
}

bool ProcessIdentity::isAlive() const
{
    const std::optional<ProcessStat> stat = processStat(pid);
    return stat && stat->startTicks == startTicks && stat->state != 'Z' && stat->state != 'X';
}
