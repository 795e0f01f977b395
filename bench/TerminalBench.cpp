// A chat terminal under a flood.
//
// BM_Cat: `cat` of a 50 MB text file (lines of 60 to 200 characters, some accented, CJK and SGR
// colours) in a 200 × 50 session until all of it is consumed, against the same `cat` through a
// bare terminal whose output is read and dropped. Each round runs both; "ratio_best" is the best
// session time over the best bare time (target ≤ 1.5). "scrollback_MB_growth" is how far the
// resident size rose during the session's run (bounded by the 10,000-line scroll-back).
#include "runtime/PtyProcess.h"
#include "runtime/TerminalSession.h"
#include "support/PeakMemory.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <csignal>

namespace {
QCoreApplication& application()
{
    static int argc = 1;
    static char name[] = "TerminalBench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = [] {
        std::signal(SIGPIPE, SIG_IGN);
        return new QCoreApplication(argc, argv);
    }();
    return *app;
}

const QString& floodFile()
{
    static QTemporaryDir folder;
    static const QString path = [] {
        const QString file = folder.path() + "/flood.txt";
        QFile out(file);
        out.open(QIODevice::WriteOnly);
        const QByteArray words[] = {"alpha", "déjà-vu", "\xe4\xb8\xad\xe6\x96\x87", "\033[31mrouge\033[0m",
                                    "\033[38;5;208morange\033[0m", "build", "ok", "\033[1;32mPASS\033[0m"};
        quint32 seed = 7;
        QByteArray chunk;
        qint64 written = 0;
        while (written < 50'000'000) {
            seed = seed * 1103515245 + 12345;
            const int length = 60 + int((seed >> 8) % 141);
            QByteArray line;
            while (line.size() < length) {
                seed = seed * 1103515245 + 12345;
                line += words[(seed >> 12) % 8] + ' ';
            }
            line += '\n';
            chunk += line;
            if (chunk.size() > (1 << 20)) {
                written += out.write(chunk);
                chunk.clear();
            }
        }
        out.write(chunk);
        return file;
    }();
    return path;
}

double runUntilEnd(const std::function<void(std::function<void()> done)>& start)
{
    QEventLoop loop;
    QElapsedTimer timer;
    timer.start();
    bool finished = false;
    start([&] {
        finished = true;
        loop.quit();
    });
    QTimer::singleShot(120'000, &loop, &QEventLoop::quit);
    if (!finished) loop.exec();
    return timer.nsecsElapsed() / 1e6;
}

double bare()
{
    PtyProcess process("/bin/cat", {floodFile()});
    process.setInitialSize(200, 50);
    process.onRawOutput = [](const char*, qsizetype) {};
    return runUntilEnd([&](std::function<void()> done) {
        process.onExit = [done](int) { done(); };
        process.start();
    });
}

double session(double* growthMB)
{
    TerminalSession terminal(50, 200);
    PeakMemory peak;
    const double ms = runUntilEnd([&](std::function<void()> done) {
        QObject::connect(&terminal, &TerminalSession::exited, [done](int) { done(); });
        terminal.start({"/bin/cat", {floodFile()}, std::nullopt, std::nullopt}, 2);
    });
    *growthMB = peak.growth() / 1e6;
    return ms;
}
} // namespace

static void BM_Cat(benchmark::State& state)
{
    application();
    floodFile();
    double bestBare = 1e18, bestSession = 1e18, growth = 0;
    for (auto _ : state) {
        bestBare = std::min(bestBare, bare());
        bestSession = std::min(bestSession, session(&growth));
    }
    state.counters["bare_ms"] = bestBare;
    state.counters["session_ms"] = bestSession;
    state.counters["ratio_best"] = bestSession / bestBare;
    state.counters["scrollback_MB_growth"] = growth;
}
BENCHMARK(BM_Cat)->Iterations(3)->Unit(benchmark::kMillisecond);
