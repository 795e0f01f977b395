// A chat terminal under a flood.
//
// BM_Cat: `cat` of a 50 MB text file (lines of 60 to 200 characters, some accented, CJK and SGR
// colours) in a 200 × 50 session until all of it is consumed, against the same `cat` through a
// bare terminal whose output is read and dropped. Each round runs both; "ratio_best" is the best
// session time over the best bare time (target ≤ 1.5). "scrollback_MB_growth" is how far the
// resident size rose during the session's run (bounded by the 10,000-line scroll-back).
//
// BM_ViewFlood: the terminal view in a 1280 × 800 window (offscreen, software renderer) showing
// a session while `cat` floods it; prints frames per second, the p99 and longest frame interval
// (target p99 ≤ 16 ms) and the resident size growth. The flood is the same 50 MB file unless
// ZUDEV_VIEW_FLOOD_MB=N asks for a smaller one on a slow machine.
#include "WindowBench.h"
#include "code/TerminalView.h"
#include "runtime/PtyProcess.h"
#include "runtime/TerminalSession.h"
#include "support/PeakMemory.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <csignal>
#include <map>

namespace {
// A GUI application so the view can paint; the sessions alone do not need more.
QCoreApplication& application()
{
    static int argc = 1;
    static char name[] = "TerminalBench";
    static char* argv[] = {name, nullptr};
    static QTemporaryDir sandbox;
    static QCoreApplication* app = [] {
        std::signal(SIGPIPE, SIG_IGN);
        useSandboxOffscreen(sandbox);
        return new QGuiApplication(argc, argv);
    }();
    return *app;
}

// The flood text, `megabytes` long (50 unless asked otherwise), made once per size.
const QString& floodFile(int megabytes = 50)
{
    static QTemporaryDir folder;
    static std::map<int, QString> made;
    if (auto found = made.find(megabytes); found != made.end()) return found->second;
    const QString& path = made[megabytes] = [&] {
        const QString file = folder.path() + u"/flood-%1.txt"_qs.arg(megabytes);
        QFile out(file);
        out.open(QIODevice::WriteOnly);
        const QByteArray words[] = {"alpha", "déjà-vu", "\xe4\xb8\xad\xe6\x96\x87", "\033[31mrouge\033[0m",
                                    "\033[38;5;208morange\033[0m", "build", "ok", "\033[1;32mPASS\033[0m"};
        quint32 seed = 7;
        QByteArray chunk;
        qint64 written = 0;
        while (written < qint64(megabytes) * 1'000'000) {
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

namespace {
// The benchmark library rejects flags it does not know, so the flood's size comes from the environment.
int viewFloodMegabytes()
{
    const int asked = qEnvironmentVariableIntValue("ZUDEV_VIEW_FLOOD_MB");
    return asked > 0 ? asked : 50;
}
} // namespace

static void BM_ViewFlood(benchmark::State& state)
{
    application();
    const int megabytes = viewFloodMegabytes();
    const QString& file = floodFile(megabytes);
    for (auto _ : state) {
        QQuickWindow window;
        window.resize(1280, 800);
        auto* view = new TerminalView(window.contentItem());
        view->setSize(QSizeF(1280, 800));
        window.show();
        while (!window.isExposed()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::processEvents();
        TerminalSession terminal(view->rows(), view->columns());
        view->setSession(&terminal);

        // Intervals count from the first output on: the program's start is not a frame's cost.
        Frames frames;
        QElapsedTimer clock;
        qint64 last = -1;
        bool flowing = false;
        QObject::connect(&terminal, &TerminalSession::screenChanged, [&] { flowing = true; });
        QObject::connect(&window, &QQuickWindow::frameSwapped, [&] {
            if (!flowing) return;
            const qint64 now = clock.nsecsElapsed();
            if (last >= 0) frames.milliseconds.append(double(now - last) / 1e6);
            last = now;
        });
        PeakMemory peak;
        clock.start();
        const double ms = runUntilEnd([&](std::function<void()> done) {
            QObject::connect(&terminal, &TerminalSession::exited, [done](int) { done(); });
            terminal.start({"/bin/cat", {file}, std::nullopt, std::nullopt}, 2);
        });
        const double growth = peak.growth() / 1e6;
        view->setSession(nullptr);

        const QString label = u"view %1x%2 cat %3 MB"_qs.arg(view->columns()).arg(view->rows()).arg(megabytes);
        frames.print(qPrintable(label));
        std::printf("%-44s %.0f ms  %.1f frames/s  target p99 <= 16 ms; RSS growth %.1f MB "
                    "(bounded by the 10,000-line scroll-back)\n",
                    "", ms, frames.milliseconds.size() * 1000.0 / std::max(ms, 1.0), growth);
        QList<double> sorted = frames.milliseconds;
        std::sort(sorted.begin(), sorted.end());
        state.counters["frames_per_s"] = frames.milliseconds.size() * 1000.0 / std::max(ms, 1.0);
        state.counters["p99_ms"] = sorted.isEmpty() ? 0 : sorted[qsizetype(0.99 * (sorted.size() - 1))];
        state.counters["max_ms"] = sorted.isEmpty() ? 0 : sorted.last();
        state.counters["RSS_MB_growth"] = growth;
    }
}
BENCHMARK(BM_ViewFlood)->Iterations(1)->Unit(benchmark::kMillisecond);
