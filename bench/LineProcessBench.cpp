// Time from start to the last line for a child that writes one long line (the agents' JSON
// events can run to several megabytes), so that a quadratic scan for line ends shows at once:
// the time per byte should stay flat as the line grows. BM_ChildAlone is the same child writing
// to /dev/null: the difference is the cost of reading, splitting and decoding.
#include "runtime/LineProcess.h"
#include "runtime/Utilities.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <csignal>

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

QString longLine(qint64 bytes)
{
    return QStringLiteral("head -c %1 /dev/zero | tr '\\0' x; printf '\\nend\\n'").arg(bytes);
}

void BM_LineProcessLongLine(benchmark::State& state)
{
    application();
    const qint64 bytes = state.range(0);
    for (auto _ : state) {
        LineProcess process(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), longLine(bytes)});
        qsizetype longest = 0;
        QEventLoop loop;
        process.onLine = [&](const QString& line) { longest = std::max(longest, line.size()); };
        process.onExit = [&](int) { loop.quit(); };
        process.start();
        loop.exec();
        if (longest != bytes) state.SkipWithError("the long line did not arrive whole");
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_LineProcessLongLine)->Arg(1 << 20)->Arg(8 << 20)->Arg(32 << 20)->Unit(benchmark::kMillisecond);

void BM_ChildAlone(benchmark::State& state)
{
    const qint64 bytes = state.range(0);
    for (auto _ : state)
        runShort(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("{ %1; } > /dev/null").arg(longLine(bytes))},
                 std::nullopt, 60);
    state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_ChildAlone)->Arg(1 << 20)->Arg(8 << 20)->Arg(32 << 20)->Unit(benchmark::kMillisecond);
} // namespace
