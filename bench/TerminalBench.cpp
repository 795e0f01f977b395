// A chat terminal under a flood.
//
// BM_Cat: `cat` of a 100 MB text file (lines of 60 to 200 characters, some accented, CJK and SGR
// colours) in a 200 × 50 session until all of it is consumed, against the same `cat` through a
// bare terminal whose output goes straight into libvterm's parser and state layer, with no
// callbacks of ours. Each round runs both; "ratio_best" is the best session time over the best
// bare time (target ≤ 1.3). "scrollback_MB_growth" is how far the resident size rose during the
// session's run (bounded by the 10,000-line scroll-back).
//
// BM_YesFlood: the terminal view in a 1280 × 800 window (offscreen, software renderer) over a
// session running `yes`, for 5 s: the main thread's longest stall between two ticks of a 5 ms
// timer (target ≤ 50 ms) from half a second in, and from the start beside it (the window's own
// first frames, which the floor shows too), and of that the longest stretch of the main thread's
// own work (its CPU time, which the machine's other load does not lengthen), the view's first
// paint once output flows and its longest, and how long the main thread waited to resize the
// terminal and to type into it, once every 100 ms (target: one slice of output, a few ms), each
// beside the same figure over a program that prints nothing.
//
// BM_Paste: 100 MB pasted into a session whose program reads it all (`head -c`): how long the
// paste call holds the main thread, its longest stall while the paste drains, the time to drain
// beside the same bytes written to a bare terminal, and the resident size growth beside the
// pasted text's own size.
//
// BM_ViewFlood: the view while `cat` floods it; prints frames per second, the p99 and longest
// frame interval (target p99 ≤ 16 ms) and the resident size growth. The flood is 50 MB unless
// ZUDEV_VIEW_FLOOD_MB=N asks for a smaller one on a slow machine.
#include "code/terminal/TerminalView.h"
#include "ProcessFigures.h"
#include "runtime/process/PtyProcess.h"
#include "runtime/terminal/TerminalSession.h"
#include "support/PeakMemory.h"
#include "WindowBench.h"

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
#include <vterm.h>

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

// The flood text, `megabytes` long, made once per size.
const QString& floodFile(int megabytes)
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
    QTimer::singleShot(300'000, &loop, &QEventLoop::quit);
    if (!finished) loop.exec();
    return timer.nsecsElapsed() / 1e6;
}

// `cat` through a terminal whose output only libvterm's parser and state layer read.
double bareLibvterm(const QString& file)
{
    VTerm* vt = vterm_new(50, 200);
    vterm_set_utf8(vt, 1);
    vterm_state_reset(vterm_obtain_state(vt), 1);
    PtyProcess process("/bin/cat", {file});
    process.setInitialSize(200, 50);
    process.onRawOutput = [vt](const char* data, qsizetype size) {
        if (size > 0) vterm_input_write(vt, data, size_t(size));
    };
    const double ms = runUntilEnd([&](std::function<void()> done) {
        process.onExit = [done](int) { done(); };
        process.start();
    });
    vterm_free(vt);
    return ms;
}

double session(const QString& file, double* growthMB)
{
    TerminalSession terminal(50, 200);
    PeakMemory peak;
    const double ms = runUntilEnd([&](std::function<void()> done) {
        QObject::connect(&terminal, &TerminalSession::exited, [done](int) { done(); });
        terminal.start({"/bin/cat", {file}, std::nullopt, std::nullopt}, 2);
    });
    *growthMB = peak.growth() / 1e6;
    return ms;
}

// The view with its paints timed, once `counting`.
class TimedView : public TerminalView {
public:
    using TerminalView::TerminalView;
    QList<double> paints;
    bool counting = false;
    void paint(QPainter* painter) override
    {
        QElapsedTimer timer;
        timer.start();
        TerminalView::paint(painter);
        if (counting) paints.append(double(timer.nsecsElapsed()) / 1e6);
    }
};

// A window showing a view of `session`, exposed.
struct ViewWindow {
    QQuickWindow window;
    TimedView* view = nullptr;

    ViewWindow()
    {
        window.resize(1280, 800);
        view = new TimedView(window.contentItem());
        view->setSize(QSizeF(1280, 800));
        window.show();
        while (!window.isExposed()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::processEvents();
    }
};

void pump(int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

double timed(const std::function<void()>& work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed()) / 1e6;
}

struct FloodFigures {
    double stall = 0;
    double stallFromStart = 0;
    double busiest = 0;
    double firstPaint = 0;
    double longestPaint = 0;
    double longestResize = 0;
    double longestKey = 0;
    qsizetype paints = 0;
};

// Five seconds of `program` in a view: a resize and a key every 100 ms. The stalls count after
// half a second, once the window's own first frames are drawn.
FloodFigures flood(const QString& program, const QStringList& arguments)
{
    ViewWindow shown;
    TerminalSession terminal(shown.view->rows(), shown.view->columns());
    FloodFigures figures;
    FrameMeter fromStart(&shown.window);
    // Paints count from the program's first output on (or at once, for one that prints nothing).
    shown.view->counting = program.endsWith("sleep");
    QObject::connect(&terminal, &TerminalSession::screenChanged, [&] { shown.view->counting = true; });
    terminal.start({program, arguments, std::nullopt, std::nullopt}, 1);
    shown.view->setSession(&terminal);
    bool narrow = false;
    QTimer poke;
    poke.setInterval(100);
    QObject::connect(&poke, &QTimer::timeout, [&] {
        narrow = !narrow;
        figures.longestResize = std::max(figures.longestResize,
                                         timed([&] { terminal.resize(narrow ? 40 : 50, narrow ? 150 : 180); }));
        figures.longestKey = std::max(figures.longestKey, timed([&] { terminal.sendCharacter(U'x', 0); }));
    });
    poke.start();
    pump(500);

    FrameMeter meter(&shown.window);
    // The main thread's own work between two ticks of a 5 ms timer.
    QTimer tick;
    tick.setInterval(5);
    tick.setTimerType(Qt::PreciseTimer);
    double lastCpu = ProcessFigures::threadCpuMs();
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const double cpu = ProcessFigures::threadCpuMs();
        figures.busiest = std::max(figures.busiest, cpu - lastCpu);
        lastCpu = cpu;
    });
    tick.start();
    pump(4500);
    poke.stop();
    figures.stall = meter.stall();
    figures.stallFromStart = fromStart.stall();
    const QList<double>& paints = shown.view->paints;
    figures.paints = paints.size();
    figures.firstPaint = paints.isEmpty() ? 0 : paints.first();
    figures.longestPaint = paints.isEmpty() ? 0 : *std::max_element(paints.begin(), paints.end());
    shown.view->setSession(nullptr);
    terminal.terminate();
    return figures;
}
} // namespace

static void BM_Cat(benchmark::State& state)
{
    application();
    const QString& file = floodFile(100);
    double bestBare = 1e18, bestSession = 1e18, growth = 0;
    for (auto _ : state) {
        bestBare = std::min(bestBare, bareLibvterm(file));
        bestSession = std::min(bestSession, session(file, &growth));
    }
    std::printf("cat 100 MB: session %.0f ms, bare libvterm parser and state %.0f ms, ratio %.2f (target <= 1.3)\n",
                bestSession, bestBare, bestSession / bestBare);
    state.counters["bare_ms"] = bestBare;
    state.counters["session_ms"] = bestSession;
    state.counters["ratio_best"] = bestSession / bestBare;
    state.counters["scrollback_MB_growth"] = growth;
}
BENCHMARK(BM_Cat)->Iterations(3)->Unit(benchmark::kMillisecond);

static void BM_YesFlood(benchmark::State& state)
{
    application();
    for (auto _ : state) {
        // The floor: the same window, view, resizes and keys over a program that prints nothing.
        const FloodFigures idle = flood("/bin/sleep", {"30"});
        const FloodFigures yes = flood("/usr/bin/yes", {});
        std::printf("yes for 5 s            under yes   idle\n");
        std::printf("  longest stall       %7.1f ms %6.1f ms  (target <= 50 ms; wall clock, the machine's load included)\n",
                    yes.stall, idle.stall);
        std::printf("  from the start      %7.1f ms %6.1f ms  (the first half second too: the window's first frames)\n",
                    yes.stallFromStart, idle.stallFromStart);
        std::printf("  longest own work    %7.1f ms %6.1f ms  (main thread CPU time between two 5 ms ticks)\n",
                    yes.busiest, idle.busiest);
        std::printf("  first paint         %7.1f ms %6.1f ms  (once output flows)\n", yes.firstPaint, idle.firstPaint);
        std::printf("  longest paint       %7.1f ms %6.1f ms  (%lld and %lld paints)\n", yes.longestPaint,
                    idle.longestPaint, static_cast<long long>(yes.paints), static_cast<long long>(idle.paints));
        std::printf("  longest resize      %7.1f ms %6.1f ms  (one slice of %lld bytes)\n", yes.longestResize,
                    idle.longestResize, static_cast<long long>(TerminalSession::sliceBytes));
        std::printf("  longest key         %7.1f ms %6.1f ms\n", yes.longestKey, idle.longestKey);
        state.counters["stall_ms"] = yes.stall;
        state.counters["own_work_ms"] = yes.busiest;
        state.counters["first_paint_ms"] = yes.firstPaint;
        state.counters["longest_paint_ms"] = yes.longestPaint;
        state.counters["longest_resize_ms"] = yes.longestResize;
        state.counters["longest_key_ms"] = yes.longestKey;
    }
}
BENCHMARK(BM_YesFlood)->Iterations(1)->Unit(benchmark::kMillisecond);

static void BM_Paste(benchmark::State& state)
{
    application();
    constexpr qint64 size = 100'000'000;
    for (auto _ : state) {
        const QString text(size, u'p');
        const QString script = u"stty raw -echo; head -c %1 > /dev/null; echo; echo drained"_qs.arg(size);

        // The floor: the same bytes written to the same program through a bare terminal.
        double bare = 0;
        {
            PtyProcess process("/bin/sh", {"-c", script});
            bool drained = false;
            process.onRawOutput = [&](const char* data, qsizetype length) {
                if (QByteArrayView(data, length).contains("drained")) drained = true;
            };
            const QByteArray bytes = text.toLatin1();
            bare = runUntilEnd([&](std::function<void()> done) {
                process.onExit = [done](int) { done(); };
                process.start();
                process.write(bytes);
            });
            if (!drained) std::printf("the bare terminal did not drain\n");
        }

        ViewWindow shown;
        TerminalSession terminal(shown.view->rows(), shown.view->columns());
        shown.view->setSession(&terminal);
        terminal.start({"/bin/sh", {"-c", script}, std::nullopt, std::nullopt}, 1);
        pump(300);
        PeakMemory peak;
        FrameMeter meter(&shown.window);
        double call = 0;
        const double drain = runUntilEnd([&](std::function<void()> done) {
            QObject::connect(&terminal, &TerminalSession::exited, [done](int) { done(); });
            call = timed([&] { terminal.paste(text); });
        });
        const bool drainedShown = shown.view->visibleText().contains("drained");
        std::printf("paste of 100 MB: call %.1f ms, longest stall %.1f ms (target <= 50 ms), drained in %.0f ms "
                    "(bare terminal %.0f ms)%s, RSS growth %.1f MB (the text itself: %.0f MB)\n",
                    call, meter.stall(), drain, bare, drainedShown ? "" : " NOT DRAINED", peak.growth() / 1e6,
                    double(text.size()) * 2 / 1e6);
        state.counters["call_ms"] = call;
        state.counters["stall_ms"] = meter.stall();
        state.counters["drain_ms"] = drain;
        state.counters["bare_ms"] = bare;
        state.counters["RSS_MB_growth"] = peak.growth() / 1e6;
        shown.view->setSession(nullptr);
    }
}
BENCHMARK(BM_Paste)->Iterations(1)->Unit(benchmark::kMillisecond);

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
        ViewWindow shown;
        TerminalView* view = shown.view;
        TerminalSession terminal(view->rows(), view->columns());
        view->setSession(&terminal);

        // Intervals count from the first output on: the program's start is not a frame's cost.
        Frames frames;
        QElapsedTimer clock;
        qint64 last = -1;
        bool flowing = false;
        QObject::connect(&terminal, &TerminalSession::screenChanged, [&] { flowing = true; });
        QObject::connect(&shown.window, &QQuickWindow::frameSwapped, [&] {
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
