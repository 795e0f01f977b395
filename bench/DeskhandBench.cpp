// Deskhand on its own Xvfb of 1280x800 holding one window of that size under 29 smaller ones:
// the window list (target: under 20 ms with 30 windows), the parts of a capture (pixels, PNG,
// Base64), one click with its feedback capture (target: under 300 ms, of which 150 ms is the
// pause before the capture), and `xwd -root` of the same area as the floor.
#include "deskhand/PngWriter.h"
#include "deskhand/ToolServer.h"
#include "deskhand/X11Desktop.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <memory>
#include <vector>

namespace {
struct Session {
    QProcess xvfb;
    std::vector<std::unique_ptr<QProcess>> windows;
    QTemporaryDir captures;

    Session()
    {
        xvfb.start(QStringLiteral("Xvfb"), {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x800x24"});
        if (!xvfb.waitForReadyRead(20000)) qFatal("Xvfb did not start");
        qputenv("DISPLAY", ':' + xvfb.readLine().trimmed());
        // Without a window manager each window opens at the top-left corner.
        open(QStringLiteral("1280x800"));
        for (int i = 0; i < 29; ++i) open(QStringLiteral("200x100"));
    }
    ~Session()
    {
        for (auto& window : windows) window->kill(), window->waitForFinished();
        xvfb.terminate();
        xvfb.waitForFinished();
    }
    void open(const QString& size)
    {
        auto window = std::make_unique<QProcess>();
        window->start(QStringLiteral(ZUDEV_BINARY_DIR "/deskhand-target"), {"--size", size});
        if (!window->waitForReadyRead(10000)) qFatal("the test window did not open");
        windows.push_back(std::move(window));
    }
};

Session& session()
{
    static int argc = 1;
    static char name[] = "DeskhandBench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
    static Session shared;
    return shared;
}

const deskhand::Rect screen{0, 0, 1280, 800};

void ListWindows(benchmark::State& state)
{
    session();
    deskhand::X11Desktop desktop;
    qsizetype count = 0;
    for (auto _ : state) count = desktop.windows().size();
    state.counters["windows"] = double(count);
}
BENCHMARK(ListWindows)->Unit(benchmark::kMillisecond);

void CapturePixels(benchmark::State& state)
{
    session();
    deskhand::X11Desktop desktop;
    for (auto _ : state) benchmark::DoNotOptimize(desktop.grab(screen));
}
BENCHMARK(CapturePixels)->Unit(benchmark::kMillisecond);

void CapturePng(benchmark::State& state)
{
    session();
    deskhand::X11Desktop desktop;
    const deskhand::Image image = desktop.grab(screen);
    qsizetype size = 0;
    for (auto _ : state) size = deskhand::encodePng(image).size();
    state.counters["bytes"] = double(size);
}
BENCHMARK(CapturePng)->Unit(benchmark::kMillisecond);

void CaptureBase64(benchmark::State& state)
{
    session();
    deskhand::X11Desktop desktop;
    const QByteArray png = deskhand::encodePng(desktop.grab(screen));
    for (auto _ : state) benchmark::DoNotOptimize(png.toBase64());
}
BENCHMARK(CaptureBase64)->Unit(benchmark::kMillisecond);

void ClickWithFeedback(benchmark::State& state)
{
    Session& s = session();
    deskhand::X11Desktop desktop;
    deskhand::ToolServer server(desktop, s.captures.path());
    for (auto _ : state) benchmark::DoNotOptimize(server.run("click", QJsonObject{{"x", 640}, {"y", 400}}));
}
BENCHMARK(ClickWithFeedback)->Unit(benchmark::kMillisecond)->Iterations(20);

void XwdRootFloor(benchmark::State& state)
{
    session();
    for (auto _ : state) {
        QProcess xwd;
        xwd.setStandardOutputFile(QProcess::nullDevice());
        xwd.start(QStringLiteral("xwd"), {"-root", "-silent"});
        xwd.waitForFinished();
    }
}
BENCHMARK(XwdRootFloor)->Unit(benchmark::kMillisecond)->Iterations(20);
} // namespace
