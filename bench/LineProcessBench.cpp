// The line reader against its floor, and under a flood.
//
// BM_LongLine: one child writes one long line (the agents' JSON events run to several megabytes).
// Each round times, one after the other, a plain read of the same child's output into a reserved
// buffer (the floor: the child, the pipe and nothing else) and LineProcess delivering the line;
// "ratio" is LineProcess's time over the floor's. The time per byte must stay flat as the line
// grows, and the ratio near 1. "ratio_best" compares the best round of each, which a busy machine
// disturbs least.
//
// BM_Flood: a child writes valid 1 KB events as fast as it can for two seconds while the main
// thread parses each one. "peak_MB" is how far the resident size rose above where it started,
// "queued_call_ms" how long a call posted to the main thread (a user's cancel) waited behind the
// output, "exit_ms" the time from terminate() to the exit report.
#include "platform/MainQueue.h"
#include "runtime/process/ChildProcess.h"
#include "runtime/process/LineProcess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QTimer>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <unistd.h>

namespace {
QCoreApplication& application()
{
    static int argc = 1;
    static char name[] = "LineProcessBench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = [] {
        std::signal(SIGPIPE, SIG_IGN);
        return new QCoreApplication(argc, argv);
    }();
    return *app;
}

QStringList longLine(qint64 bytes)
{
    return {QStringLiteral("-c"), QStringLiteral("head -c %1 /dev/zero | tr '\\0' x; printf '\\nend\\n'").arg(bytes)};
}

// Milliseconds for a plain read of the child's whole output into a buffer reserved beforehand.
double plainRead(const QStringList& arguments, qint64 expected)
{
    std::mutex mutex;
    std::condition_variable ended;
    bool exited = false;
    QString error;
    QByteArray buffer(expected + (1 << 20), Qt::Uninitialized);
    QElapsedTimer timer;
    timer.start();
    const auto child = ChildProcess::spawn(
        {QStringLiteral("/bin/sh"), arguments, {}, std::nullopt, ChildProcess::Input::nullDevice,
         ChildProcess::ErrorOutput::mergedWithOutput},
        [&](int) {
            const std::lock_guard lock(mutex);
            exited = true;
            ended.notify_all();
        },
        &error);
    if (!child) return -1;
    qint64 size = 0;
    for (;;) {
        const ssize_t got = ::read(child->output, buffer.data() + size, size_t(buffer.size() - size));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        size += got;
    }
    ::close(child->output);
    std::unique_lock lock(mutex);
    ended.wait(lock, [&] { return exited; });
    return double(timer.nsecsElapsed()) / 1e6;
}

double lineProcessRead(const QStringList& arguments, qint64 bytes, bool* whole)
{
    QElapsedTimer timer;
    timer.start();
    LineProcess process(QStringLiteral("/bin/sh"), arguments);
    qsizetype longest = 0;
    QEventLoop loop;
    process.onLine = [&](const QString& line) { longest = std::max(longest, line.size()); };
    process.onExit = [&](int) { loop.quit(); };
    process.start();
    loop.exec();
    *whole = longest == bytes;
    return double(timer.nsecsElapsed()) / 1e6;
}

void BM_LongLine(benchmark::State& state)
{
    application();
    const qint64 bytes = state.range(0);
    const QStringList arguments = longLine(bytes);
    double floorTotal = 0;
    double lineTotal = 0;
    double floorBest = 1e300;
    double lineBest = 1e300;
    for (auto _ : state) {
        const double floor = plainRead(arguments, bytes);
        bool whole = false;
        const double line = lineProcessRead(arguments, bytes, &whole);
        if (floor < 0 || !whole) {
            state.SkipWithError("the long line did not arrive whole");
            return;
        }
        floorTotal += floor;
        lineTotal += line;
        floorBest = std::min(floorBest, floor);
        lineBest = std::min(lineBest, line);
        state.SetIterationTime(line / 1e3);
    }
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["floor_ms"] = floorTotal / double(state.iterations());
    state.counters["ratio"] = lineTotal / floorTotal;
    state.counters["ratio_best"] = lineBest / floorBest;
}
BENCHMARK(BM_LongLine)->Arg(1 << 20)->Arg(8 << 20)->Arg(32 << 20)->UseManualTime()->Unit(benchmark::kMillisecond);

double residentMB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024;
    return 0;
}

void BM_Flood(benchmark::State& state)
{
    application();
    for (auto _ : state) {
        const double before = residentMB();
        double peak = before;
        qint64 lines = 0;
        // Valid events of about 1 KB, parsed as a runtime parses them: the child writes far
        // faster than the main thread reads.
        const QString event = QStringLiteral(R"({"type":"stream_event","event":{"type":"content_block_delta","index":1,)"
                                             R"("delta":{"type":"text_delta","text":"%1"}}})")
                                  .arg(QString(900, u'x'));
        LineProcess process(QStringLiteral("/usr/bin/yes"), {event});
        QEventLoop loop;
        process.onLine = [&](const QString& line) { lines += QJsonDocument::fromJson(line.toUtf8()).isObject(); };
        QTimer sampler;
        QObject::connect(&sampler, &QTimer::timeout, [&] { peak = std::max(peak, residentMB()); });
        sampler.start(20);

        QElapsedTimer clock;
        double queuedCall = 0;
        double exitAfter = 0;
        QElapsedTimer terminated;
        QTimer::singleShot(2000, [&] {
            clock.start();
            // A cancel as the window posts it: a call queued behind whatever the output queued.
            postToMain([&] {
                queuedCall = double(clock.nsecsElapsed()) / 1e6;
                terminated.start();
                process.terminate();
            });
        });
        process.onExit = [&](int) {
            exitAfter = double(terminated.nsecsElapsed()) / 1e6;
            loop.quit();
        };
        process.start();
        loop.exec();
        sampler.stop();
        state.counters["peak_MB"] = peak - before;
        state.counters["queued_call_ms"] = queuedCall;
        state.counters["exit_ms"] = exitAfter;
        state.counters["lines_per_s"] = benchmark::Counter(double(lines) / 2.0);
    }
}
BENCHMARK(BM_Flood)->Iterations(1)->Unit(benchmark::kMillisecond);
} // namespace
