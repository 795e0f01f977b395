#pragma once

#include <QByteArray>
#include <QFile>
#include <QtGlobal>
#include <malloc.h>

// The process's peak resident memory, for tests that bound what an operation may hold while it
// runs: `restart()` before, `growth()` after.
class PeakMemory {
public:
    PeakMemory() { restart(); }

    // Freed heap pages go back first, so memory an earlier step left counts again when reused;
    // writing 5 to clear_refs makes the current size the new peak.
    void restart()
    {
        malloc_trim(0);
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        // Closed before the start is read: QFile writes on close, and the reset must come first.
        if (clear.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) clear.write("5");
        clear.close();
        m_start = statusBytes("VmHWM:");
    }

    // How far the peak rose above the size at the last restart, in bytes.
    qint64 growth() const { return statusBytes("VmHWM:") - m_start; }

private:
    static qint64 statusBytes(const QByteArray& field)
    {
        QFile status(QStringLiteral("/proc/self/status"));
        if (!status.open(QIODevice::ReadOnly)) return 0;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith(field)) return line.mid(field.size()).trimmed().split(' ').first().toLongLong() * 1024;
        return 0;
    }

    qint64 m_start = 0;
};
