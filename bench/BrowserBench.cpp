// The browser's forward to a remote machine's loopback: a first navigation to localhost:R on the
// test sshd's machine until the page is asked of the web view, beside a bare ssh forward with the
// same options until its first accepted connection; then a second navigation to that port.
// Needs the test sshd (tests/fixtures/sshd/start, as root).
#include "code/browser/BrowserSession.h"
#include "runtime/process/ChildProcess.h"
#include "runtime/Utilities.h"
#include "WindowBench.h"

#include <QEventLoop>
#include <QTest>
#include <QProcess>
#include <QTcpServer>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <benchmark/benchmark.h>
#include <csignal>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Runs ten rounds, each timing a bare ssh forward and then two navigations of a fresh
// BrowserSession to the same port, and reports medians. No page is really loaded: TimedWebView
// stands in for the browser view, counts load requests and quits the event loop that
// timedNavigation() lends it. The bare forward is polled with plain sockets instead, outside any
// event loop. Each round must end with its ssh processes gone, so that the next first navigation
// has to open a tunnel again.
const QString alias = QStringLiteral("zudev-test");

// A web view that notes when a page is asked of it and ends the waiting loop.
class TimedWebView final : public WebViewPort {
public:
    // Borrowed from timedNavigation()'s stack and null between navigations, so a late load is
    // counted without touching a dead loop.
    QEventLoop* loop = nullptr;
    // Only grows; a navigation compares it with its earlier value to tell whether its own load
    // came.
    int loads = 0;

    void load(const QUrl&) override
    {
        ++loads;
        if (loop) loop->quit();
    }
    void stop() override {}
    void reload() override {}
    void goBack() override {}
    void goForward() override {}
    QUrl url() const override { return {}; }
    QString title() const override { return {}; }
    bool isLoading() const override { return false; }
    bool canGoBack() const override { return false; }
    bool canGoForward() const override { return false; }
};

// Takes a copy because it sorts. The list must not be empty. With ten rounds the result is the
// mean of the fifth and sixth values.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A blocking connect that is closed at once. Success shows that something listens on the local
// port, not that the remote end answered.
bool accepts(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(quint16(port));
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// A bare `ssh -N -L` with the session's options until its first accepted connection, in ms;
// negative when it never accepted.
double bareForward(int remotePort)
{
    const std::optional<int> local = BrowserSession::freeLoopbackPort();
    if (!local) return -1;
    QStringList arguments = zudevSSHArguments(alias, QString(), false, 15, true, false);
    arguments.resize(arguments.size() - 2);
    arguments << QStringLiteral("-N") << QStringLiteral("-o") << QStringLiteral("ExitOnForwardFailure=yes")
              << QStringLiteral("-L") << QStringLiteral("127.0.0.1:%1:127.0.0.1:%2").arg(*local).arg(remotePort)
              << alias;
    ChildProcess::Launch launch;
    launch.program = QStringLiteral("/usr/bin/ssh");
    launch.arguments = arguments;
    launch.output = ChildProcess::Output::nullDevice;
    // Shared with the exit handler, which may outlive this scope, and atomic because the loops
    // below process no events and rely on the handler changing it from elsewhere.
    auto running = std::make_shared<std::atomic<bool>>(true);
    QElapsedTimer timer;
    timer.start();
    QString error;
    const std::optional<ChildProcess::Child> child =
        ChildProcess::spawn(launch, [running](int) { running->store(false); }, &error);
    if (!child) return -1;
    double elapsed = -1;
    // Tries about once per millisecond, which bounds the precision. An ssh that exits early ends
    // the wait at once instead of using up the 20 s.
    while (running->load() && timer.elapsed() < 20'000) {
        if (accepts(*local)) {
            elapsed = timer.nsecsElapsed() / 1e6;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::kill(-child->pid, SIGTERM);
    while (running->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return elapsed;
}

struct Navigation {
    // Stays -1 when no load was asked for, whether through a connection error or the timeout.
    double milliseconds = -1;
    double longestGap = 0; // between two turns of the event loop while it ran
};

// navigate() until the page is asked of the web view.
Navigation timedNavigation(BrowserSession& session, TimedWebView& view, const QString& address)
{
    QEventLoop loop;
    view.loop = &loop;
    const int before = view.loads;
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    // A failed connection asks for no load, so without this the loop would sit until the 30 s
    // timeout. Using the loop as context drops the connection when it is destroyed, which matters
    // because the session is navigated twice.
    QObject::connect(&session, &BrowserSession::changed, &loop, [&] {
        if (!session.isConnecting() && session.connectionError()) loop.quit();
    });
    Navigation result;
    QElapsedTimer sinceTick;
    QTimer ticker;
    // A 1 ms ticker measures how long the event loop was held up: if something blocks it for 40
    // ms, the next tick sees a gap of at least 40 ms.
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        result.longestGap = std::max(result.longestGap, sinceTick.nsecsElapsed() / 1e6);
        sinceTick.restart();
    });
    QElapsedTimer timer;
    timer.start();
    sinceTick.start();
    ticker.start(1);
    timeout.start(30'000);
    session.setAddress(address);
    session.navigate();
    // navigate() may ask for the page before it returns. The quit() would then precede exec() and
    // be lost, so the loop is entered only if no load has come yet.
    if (view.loads == before) loop.exec();
    if (view.loads > before) result.milliseconds = timer.nsecsElapsed() / 1e6;
    view.loop = nullptr;
    return result;
}

void BM_TunnelFirstAndSecondNavigation(benchmark::State& state)
{
    requireGuiApplication();
    // Writing to a connection whose other end has closed then returns an error instead of ending
    // the process.
    std::signal(SIGPIPE, SIG_IGN);
    QProcess start;
    start.start(QStringLiteral(ZUDEV_SOURCE_DIR "/tests/fixtures/sshd/start"), {});
    if (!start.waitForFinished(60'000) || start.exitCode() != 0) {
        state.SkipWithError("the test sshd does not start (run as root)");
        return;
    }
    // The remote port: a listener on this machine, which the sshd's machine is.
    QTcpServer page;
    // No port is given, so the system picks a free one. The listener stays in scope for all the
    // rounds.
    if (!page.listen(QHostAddress::LocalHost)) {
        state.SkipWithError("no local port for the page");
        return;
    }
    const int remotePort = page.serverPort();
    const QString address = QStringLiteral("localhost:%1").arg(remotePort);
    const Host host{QStringLiteral("host-zudev-test"), alias, alias, QStringLiteral("/")};

    std::vector<double> firsts, bares, seconds, gaps;
    for (auto _ : state) {
        for (int i = 0; i < 10; ++i) {
            // Taking the bare figure inside every round exposes both measures to the same changes
            // in machine load.
            bares.push_back(bareForward(remotePort));
            BrowserSession session;
            auto owned = std::make_unique<TimedWebView>();
            // Ownership moves into the session, so this pointer is valid only while the round's
            // session lives.
            TimedWebView* view = owned.get();
            session.setWebView(std::move(owned));
            session.configure(host);
            const Navigation first = timedNavigation(session, *view, address);
            // Same session and address as before, so this one can profit from the tunnel that the
            // first navigation opened.
            const Navigation second = timedNavigation(session, *view, address);
            firsts.push_back(first.milliseconds);
            seconds.push_back(second.milliseconds);
            gaps.push_back(std::max(first.longestGap, second.longestGap));
            if (first.milliseconds < 0 || second.milliseconds < 0) {
                state.SkipWithError(qPrintable(QStringLiteral("no load: ") + session.connectionErrorText()));
                return;
            }
            // The pid is read before the tunnel is stopped. Signal 0 then only probes whether that
            // process exists, every 5 ms for at most about 2 s.
            const std::optional<pid_t> ssh = session.tunnelProcess();
            session.stopTunnel(true);
            // The forward's ssh is gone before the next round.
            for (int wait = 0; ssh && ::kill(*ssh, 0) == 0 && wait < 400; ++wait) QTest::qWait(5);
        }
    }
    const double first = median(firsts), bare = median(bares), second = median(seconds);
    state.counters["first_navigation_ms"] = first;
    state.counters["bare_ssh_forward_ms"] = bare;
    // A difference of medians, not a median of per-round differences: 420 ms against 350 ms gives
    // 70.
    state.counters["overhead_ms(<=150)"] = first - bare;
    state.counters["second_navigation_ms(<=16)"] = second;
    // The worst gap of all the rounds rather than a median, since a single freeze is what a user
    // would notice.
    state.counters["longest_loop_gap_ms"] = *std::max_element(gaps.begin(), gaps.end());
    std::printf("median of %zu: first navigation %.1f ms, bare ssh -N -L %.1f ms (overhead %.1f ms, target <= 150); "
                "second navigation %.2f ms (target <= 16); longest event-loop gap %.1f ms\n",
                firsts.size(), first, bare, first - bare, second, *std::max_element(gaps.begin(), gaps.end()));
}
// A single iteration, because the ten rounds inside it provide the samples.
BENCHMARK(BM_TunnelFirstAndSecondNavigation)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
