#pragma once

#include <QByteArrayView>
#include <QtGlobal>
#include <optional>

// A process as the system tells it apart: its id and its start time (clock ticks since boot,
// field 22 of /proc/<pid>/stat). A later process given the same id has another start time, so a
// recorded identity never names it.
struct ProcessIdentity {
    qint64 pid = 0;
    quint64 startTicks = 0;

    bool operator==(const ProcessIdentity&) const = default;

    // The process of that id as it is now; none without one.
    static std::optional<ProcessIdentity> of(qint64 pid);
    // Whether this very process still runs (an ended one not yet reaped does not).
    bool isAlive() const;
    // Whether its id still names it, running or ended and not yet reaped: while it does, the id
    // and its process group can be given to no other process.
    bool isPresent() const;
};

// What this code reads of one /proc/<pid>/stat line.
struct ProcessStat {
    char state = '?';
    qint64 group = 0;
    quint64 startTicks = 0;

    bool operator==(const ProcessStat&) const = default;
};
// None when the line is not one (the command name may hold spaces and parentheses).
std::optional<ProcessStat> parseProcessStat(QByteArrayView line);
std::optional<ProcessStat> processStat(qint64 pid);
