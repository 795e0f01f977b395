/*
 * Keeps the processes that still have a stop pending as rows of the shared metadata table. The
 * whole identity sits in the key, built in the same way for saving and deleting, and the read
 * takes it apart again.
 */
#include "model/database/Database.h"

// One metadata row per stop, "agent_stop:<pid>:<start ticks>": a few rows at most, and no table
// that older builds would not know.
namespace {
const QString prefix = QStringLiteral("agent_stop:");

QString key(const ProcessIdentity& process)
{
    return prefix + QString::number(process.pid) + QLatin1Char(':') + QString::number(process.startTicks);
}
} // namespace

void Database::savePendingAgentStop(const ProcessIdentity& process)
{
    run(QStringLiteral("INSERT OR IGNORE INTO metadata (key,value) VALUES (?,'')"), {key(process)});
}

QList<ProcessIdentity> Database::pendingAgentStops()
{
    // A LIKE pattern would treat the "_" in the prefix as a wildcard; comparing the first
    // characters matches it exactly.
    const QStringList keys = rows<QString>(QStringLiteral("SELECT key FROM metadata WHERE substr(key,1,length(?1))=?1"), {prefix},
                                           [](const Statement& row) { return row.text(0); });
    QList<ProcessIdentity> stops;
    for (const QString& stored : keys) {
        const QStringList parts = stored.mid(prefix.size()).split(QLatin1Char(':'));
        bool pidRead = false;
        bool ticksRead = false;
        const ProcessIdentity process{parts.value(0).toLongLong(&pidRead), parts.value(1).toULongLong(&ticksRead)};
        // "agent_stop:42:9000" gives pid 42 and 9000 ticks, while a key with a missing part, a
        // non-number or pid 0 is skipped.
        if (parts.size() == 2 && pidRead && ticksRead && process.pid > 0) stops.append(process);
    }
    return stops;
}

void Database::deletePendingAgentStop(const ProcessIdentity& process)
{
    run(QStringLiteral("DELETE FROM metadata WHERE key=?"), {key(process)});
}
