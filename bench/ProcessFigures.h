#pragma once

// What the kernel counts for this process: bytes it had written to storage, its resident size now
// and at its peak, and the calling thread's CPU time.
#include <QByteArray>
#include <QFile>
#include <algorithm>
#include <ctime>

namespace ProcessFigures {

inline qint64 procField(const char* file, const QByteArray& key)
{
    QFile source(QString::fromLatin1(file));
    if (!source.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : source.readAll().split('\n'))
        if (line.startsWith(key)) return line.mid(key.size()).trimmed().split(' ').first().toLongLong();
    return -1;
}

inline qint64 writtenBytes()
{
    return std::max<qint64>(0, procField("/proc/self/io", "write_bytes:"));
}

inline qint64 resident()
{
    return std::max<qint64>(0, procField("/proc/self/status", "VmRSS:")) * 1024;
}

inline qint64 peakResident()
{
    return std::max<qint64>(0, procField("/proc/self/status", "VmHWM:")) * 1024;
}

// The calling thread's own CPU time in milliseconds: its work, apart from the time a loaded
// machine kept it waiting.
inline double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

} // namespace ProcessFigures
