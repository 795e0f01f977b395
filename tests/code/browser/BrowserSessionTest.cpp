/*
 * Drives a browser session through its whole life: resolving an address, opening an ssh tunnel for
 * loopback pages of a remote machine, loading, recording the visit and failing. A fake web view
 * notes the requested loads, so the tests see what the session asked for without rendering
 * anything. The first tests need no ssh connection; those on the SshTest fixture run real tunnels
 * and watch the ssh process by its pid. The local port chooser is static and outlives a session,
 * so a test that sets it must reset it before later tests pick a port.
 */
#include "BrowserFixture.h"
#include "code/browser/BrowserHistory.h"
#include "code/browser/BrowserSession.h"
#include "support/ManualClock.h"
#include "support/SshServer.h"
#include "support/Wait.h"

#include <QFile>
#include <QSet>
#include <QTcpServer>
#include <QTimer>
#include <QTest>
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// No alias means this machine. An empty alias is still an alias, so machine(QString("")) is a
// remote host with an unusable name and not the local one.
Host machine(std::optional<QString> alias)
{
    return Host{alias ? "host-" + *alias : "local", alias.value_or("Ce Mac"), alias, "/"};
}

// Client ports of this machine's connects to 127.0.0.1:port still waiting for an answer.
QSet<QString> pendingConnectsTo(int port)
{
    QSet<QString> pending;
    QFile table("/proc/net/tcp");
    if (!table.open(QIODevice::ReadOnly)) return pending;
    // The table prints address and port in hexadecimal, the address with its bytes reversed on a
    // little-endian machine. Port 8080 gives 0100007F:1F90. The port is padded to four digits and
    // upper-cased because the comparison is on text.
    const QString remote = QString("0100007F:%1").arg(port, 4, 16, QLatin1Char('0')).toUpper();
    // The first line holds the column titles.
    table.readLine();
    while (!table.atEnd()) {
        const QStringList fields = QString::fromLatin1(table.readLine()).split(' ', Qt::SkipEmptyParts);
        // Fields 1, 2 and 3 are the local address, the remote address and the state, where 02 is
        // SYN_SENT. The local address has the client's own port, so it tells one pending connect
        // from another.
        if (fields.size() > 3 && fields.at(2) == remote && fields.at(3) == "02") pending.insert(fields.at(1));
    }
    return pending;
}

// A listener on 127.0.0.1 that never accepts, its queue full: a connect to it waits for an
// answer that does not come.
class SilentListener {
public:
    // Binds to port 0 so that the kernel picks a free port, then reads the number back with
    // getsockname(). If bind or listen fails, the port stays 0 and isFull() stays false, so
    // callers check isFull() before relying on the listener.
    SilentListener()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(m_listener, 0) != 0)
            return;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        // Fills the queue: connects until one stays unanswered, then drops that one.
        for (int i = 0; i < 8 && !m_full; ++i) {
            // Non-blocking, so connect() returns at once and the poll below limits the wait to 300
            // ms.
            const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
            pollfd poll{client, POLLOUT, 0};
            // Zero means that nothing happened in that time: the kernel no longer answers new
            // connects. This client is closed so that its own attempt does not show up in
            // pendingConnectsTo().
            if (::poll(&poll, 1, 300) == 0) {
                m_full = true;
                ::close(client);
            } else {
                // Clients that got an event stay open until the destructor.
                m_queued.append(client);
            }
        }
    }
    ~SilentListener()
    {
        for (const int client : std::as_const(m_queued)) ::close(client);
        if (m_listener >= 0) ::close(m_listener);
    }
    int port() const { return m_port; }
    bool isFull() const { return m_full; }

private:
    int m_listener = -1;
    int m_port = 0;
    bool m_full = false;
    QList<int> m_queued;
};

// While it lives, this process can open no descriptor: its limit is lowered to the lowest free
// number.
class NoFreeDescriptor {
public:
    // open() returns the lowest free number, so every number below it is in use. With 0 to 11
    // taken it returns 12, and a limit of 12 allows just 0 to 11. Descriptors already open keep
    // working.
    NoFreeDescriptor()
    {
        ::getrlimit(RLIMIT_NOFILE, &m_saved);
        const int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ::close(lowest);
        rlimit lowered = m_saved;
        // Lowers the soft limit alone. The hard limit stays as it was, which lets the destructor
        // raise the soft one again.
        lowered.rlim_cur = rlim_t(lowest);
        // A failed open() gives -1, and the limit is then left untouched and applied() is false.
        m_applied = lowest >= 0 && ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~NoFreeDescriptor() { ::setrlimit(RLIMIT_NOFILE, &m_saved); }
    bool applied() const { return m_applied; }

private:
    rlimit m_saved{};
    bool m_applied = false;
};

} // namespace

TEST(BrowserSession, OnThisMachineLoadsDirectlyAndIgnoresUnresolvableText)
{
    BrowserSession session;
    FakeWebView* view = giveFakeWebView(session);
    EXPECT_EQ(session.title(), "Nouvel onglet");
    EXPECT_FALSE(session.hasPage());

    session.setAddress("localhost:3000");
    session.navigate();
    ASSERT_EQ(view->loads.size(), 1);
    EXPECT_EQ(view->loads.first(), QUrl("http://localhost:3000"));
    EXPECT_EQ(session.address(), "http://localhost:3000");
    EXPECT_FALSE(session.isConnecting());
    EXPECT_FALSE(session.tunnelProcess());

    view->finish("App");
    EXPECT_TRUE(session.hasPage());
    EXPECT_EQ(session.title(), "App");
    // The shared history outlives this session and may hold visits from other tests, so the checks
    // look at the newest entry and not at the size.
    EXPECT_EQ(BrowserHistory::shared().visits().first().url, "http://localhost:3000");
    EXPECT_EQ(BrowserHistory::shared().visits().first().sshAlias, std::nullopt);

    // The count stays at the one load made above, which shows that none of these texts reached the
    // view.
    for (const QString& text : {QString("ftp://x"), QString(""), QString("  ")}) {
        session.setAddress(text);
        session.navigate();
        EXPECT_EQ(view->loads.size(), 1) << qPrintable(text);
        EXPECT_EQ(session.address(), text); // left as typed
    }

    // A page without a title of its own.
    session.setAddress("example.com");
    session.navigate();
    // The view's state is set by hand because finish() would report success. With an empty title
    // the session must return to its placeholder and not keep "App" from the page before.
    view->currentURL = view->loads.last();
    view->currentTitle = QString();
    Q_EMIT view->failed();
    EXPECT_EQ(session.title(), "Nouvel onglet");
    EXPECT_EQ(session.address(), "https://example.com");
}

TEST(BrowserSession, InvalidAliasRefusesLoopbackAddressesOnly)
{
    // A leading dash would be read by ssh as an option, a space cannot be part of the name, and
    // the empty alias differs from having none.
    for (const QString& alias : {QString("-x"), QString("a b"), QString("")}) {
        BrowserSession session;
        FakeWebView* view = giveFakeWebView(session);
        session.configure(machine(alias));
        session.setAddress("localhost:8000");
        session.navigate();
        EXPECT_EQ(session.connectionError(), QString("Alias SSH invalide.")) << qPrintable(alias);
        EXPECT_FALSE(session.isConnecting());
        EXPECT_FALSE(session.tunnelProcess());
        EXPECT_TRUE(view->loads.isEmpty());

        // Other addresses load directly, and clear the text.
        session.setAddress("example.org");
        session.navigate();
        EXPECT_EQ(session.connectionError(), std::nullopt);
        ASSERT_EQ(view->loads.size(), 1);
        EXPECT_EQ(view->loads.first(), QUrl("https://example.org"));
    }
}

// The failures that come before ssh runs. No descriptor left to the process: no socket to find a
// free local port. Given a port, an environment past what one exec takes (a variable over
// 128 KiB): ssh cannot start. The machine is never reached.
TEST(BrowserSession, TunnelFailuresBeforeSshRunsShowTheirText)
{
    struct Case {
        const char* name;
        bool portGiven;
        QString error;
    };
    // The first row leaves the port search to the session, which fails there. The second is handed
    // a port, gets past that step and fails when the process is started, so its text ends with the
    // system's message for E2BIG.
    const QList<Case> cases{
        {"no free local port", false, QString("Aucun port local disponible pour le tunnel SSH.")},
        {"ssh cannot start", true, QString("Tunnel SSH impossible : ") + QString::fromLocal8Bit(std::strerror(E2BIG))},
    };
    for (const Case& c : cases) {
        BrowserSession session;
        FakeWebView* view = giveFakeWebView(session);
        session.configure(machine(QString("zudev-test")));
        session.setAddress("localhost:3000");
        if (c.portGiven) {
            // Returns a fixed number without opening a socket. The empty chooser set after
            // navigate() keeps 4321 from reaching later tests.
            BrowserSession::setLocalPortChooser([] { return 4321; });
            // 200,000 bytes are more than the 131,072 that Linux takes for one string. The
            // variable is removed right after navigate(), since any program started with it would
            // fail the same way.
            qputenv("ZUDEV_OVERSIZED", QByteArray(200'000, 'x'));
            session.navigate();
            qunsetenv("ZUDEV_OVERSIZED");
            BrowserSession::setLocalPortChooser({});
        } else {
            // Lives for this block alone, so the limit is back before the results are checked and
            // also when the assertion returns early.
            NoFreeDescriptor limit;
            ASSERT_TRUE(limit.applied()) << c.name;
            session.navigate();
        }
        EXPECT_EQ(session.connectionError(), c.error) << c.name;
        EXPECT_FALSE(session.isConnecting()) << c.name;
        EXPECT_FALSE(session.tunnelProcess()) << c.name;
        EXPECT_FALSE(session.tunnelLocalPort()) << c.name;
        EXPECT_TRUE(view->loads.isEmpty()) << c.name;

        // The next navigation clears the text before trying again.
        session.setAddress("example.com");
        session.navigate();
        EXPECT_EQ(session.connectionError(), std::nullopt) << c.name;
    }
}

TEST(BrowserSession, UnfinishedLoadIsStoppedAfterSixtySeconds)
{
    // Time moves only by advance(), so the sixty seconds pass at once: 59 s is still short of the
    // limit, and 1.5 s more makes 60.5 s.
    ManualClock clock;
    BrowserSession session;
    FakeWebView* view = giveFakeWebView(session);
    session.setAddress("example.com");
    session.navigate();
    clock.advance(59);
    EXPECT_EQ(view->stops, 0);
    clock.advance(1.5);
    EXPECT_EQ(view->stops, 1);
    EXPECT_FALSE(session.isLoading());

    // A finished load is left alone.
    session.navigate();
    // Finished before any time passes, so the 61 s that follow must not add a second stop.
    view->finish("Example");
    clock.advance(61);
    EXPECT_EQ(view->stops, 1);
}

TEST(BrowserSession, LoopbackListenerOwnerIsReadFromProc)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    EXPECT_TRUE(BrowserSession::loopbackListenerBelongsTo(server.serverPort(), ::getpid()));
    // The same port asked for another process, and below a port without a listener asked for this
    // one: both the port and the owner have to match.
    EXPECT_FALSE(BrowserSession::loopbackListenerBelongsTo(server.serverPort(), 1));
    const std::optional<int> free = BrowserSession::freeLoopbackPort();
    ASSERT_TRUE(free);
    EXPECT_FALSE(BrowserSession::loopbackListenerBelongsTo(*free, ::getpid()));
}

class RemoteBrowserSession : public SshTest {};

TEST_F(RemoteBrowserSession, LoopbackAddressLoadsThroughTheTunnel)
{
    PageServer first("Remote first");
    PageServer second("Remote second");
    BrowserSession session;
    FakeWebView* view = giveFakeWebView(session);
    session.configure(machine(SshServer::alias()));

    session.setAddress(QString("localhost:%1").arg(first.port()));
    session.navigate();
    EXPECT_TRUE(session.isConnecting());
    ASSERT_TRUE(session.tunnelProcess());
    // The tunnel comes up while the event loop runs, so the load is waited for. On a timeout the
    // session's own error text explains the failure.
    ASSERT_TRUE(waitUntil([&] { return !view->loads.isEmpty(); }, 20000)) << qPrintable(session.connectionErrorText());
    const QUrl loaded = view->loads.first();
    EXPECT_EQ(loaded.host(), "127.0.0.1");
    // The page server listens on this machine too, so the different port is what shows that the
    // page came through the forward and not straight from the server.
    EXPECT_NE(loaded.port(), first.port());
    EXPECT_EQ(loaded.port(), *session.tunnelLocalPort());
    EXPECT_FALSE(session.isConnecting());
    EXPECT_TRUE(fetchPage(loaded.port()).contains("<title>Remote first</title>"));

    view->finish("Remote first");
    EXPECT_EQ(session.address(), QString("http://localhost:%1").arg(first.port()));
    const BrowserVisit visit = BrowserHistory::shared().visits().first();
    EXPECT_EQ(visit.url, session.address());
    EXPECT_EQ(visit.sshAlias, SshServer::alias());

    // The same port again: the same ssh and local port.
    const pid_t ssh = *session.tunnelProcess();
    session.setAddress(QString("http://127.0.0.1:%1/index.html").arg(first.port()));
    session.navigate();
    ASSERT_TRUE(waitUntil([&] { return view->loads.size() == 2; }, 5000));
    EXPECT_EQ(*session.tunnelProcess(), ssh);
    // Host and port are those of the running tunnel, while the path comes from the typed address.
    EXPECT_EQ(view->loads.last(), QUrl(QString("http://127.0.0.1:%1/index.html").arg(loaded.port())));

    // Another port: the old ssh ends and a new one listens on another local port.
    session.setAddress(QString("localhost:%1").arg(second.port()));
    session.navigate();
    ASSERT_TRUE(waitUntil([&] { return view->loads.size() == 3; }, 20000)) << qPrintable(session.connectionErrorText());
    EXPECT_NE(*session.tunnelProcess(), ssh);
    EXPECT_TRUE(waitUntil([&] { return !processExists(ssh); }, 5000));
    EXPECT_NE(view->loads.last().port(), loaded.port());
    EXPECT_TRUE(fetchPage(view->loads.last().port()).contains("<title>Remote second</title>"));

    // An ordinary address closes the tunnel.
    const pid_t secondSSH = *session.tunnelProcess();
    session.setAddress("example.com");
    session.navigate();
    EXPECT_FALSE(session.tunnelProcess());
    EXPECT_TRUE(waitUntil([&] { return !processExists(secondSSH); }, 5000));
}

TEST_F(RemoteBrowserSession, ConnectingIsAbandonedByStopOrAnotherMachine)
{
    PageServer server("Never shown");
    // Stop while connecting; then a move to another machine while connecting.
    for (const bool byStop : {true, false}) {
        BrowserSession session;
        FakeWebView* view = giveFakeWebView(session);
        session.configure(machine(SshServer::alias()));
        session.setAddress(QString("localhost:%1").arg(server.port()));
        session.navigate();
        ASSERT_TRUE(session.tunnelProcess());
        // Kept before the tunnel is given up: the session forgets the process at once, but the
        // process may take a moment to end.
        const pid_t ssh = *session.tunnelProcess();
        if (byStop) session.stopLoading();
        else session.configure(machine(QString("elsewhere")));
        EXPECT_FALSE(session.isConnecting());
        EXPECT_FALSE(session.tunnelProcess());
        EXPECT_TRUE(waitUntil([&] { return !processExists(ssh); }, 5000)) << byStop;
        // Leaves time for work already under way when the session was stopped. A late result would
        // show up as a load or as an error text.
        QTest::qWait(1500);
        EXPECT_TRUE(view->loads.isEmpty()) << byStop;
        EXPECT_EQ(session.connectionError(), std::nullopt);
    }
}

TEST_F(RemoteBrowserSession, RemotePortFollowsTheScheme)
{
    struct Case {
        QString typed;
        int remotePort;
    };
    // None of these addresses names a port, so the scheme decides, in either letter case: 443 for
    // https and 80 for http.
    for (const Case& c : QList<Case>{{"https://localhost", 443}, {"http://127.0.0.1", 80}, {"HTTPS://LOCALHOST/x", 443}}) {
        BrowserSession session;
        giveFakeWebView(session);
        session.configure(machine(SshServer::alias()));
        session.setAddress(c.typed);
        session.navigate();
        // Known as soon as navigate() returns, so the test does not wait for a connection and
        // nothing has to listen on these ports.
        EXPECT_EQ(session.tunnelRemotePort(), c.remotePort) << qPrintable(c.typed);
        session.stopTunnel(true);
    }
}

TEST_F(RemoteBrowserSession, FailedTunnelsShowTheirText)
{
    // A machine that refuses, and a local port that another process took first.
    QTcpServer squatter;
    // Held for the whole test, so ssh cannot bind this port. The kernel still completes connects
    // to it, which means that a successful connect alone does not show that the tunnel is up.
    ASSERT_TRUE(squatter.listen(QHostAddress::LocalHost));
    struct Case {
        QString alias;
        bool squatted;
    };
    for (const Case& c : QList<Case>{{SshServer::closedAlias(), false}, {SshServer::alias(), true}}) {
        PageServer server("Remote");
        // The chooser refers to the local squatter, so it is cleared once connecting has ended and
        // before that socket goes away.
        if (c.squatted) BrowserSession::setLocalPortChooser([&] { return int(squatter.serverPort()); });
        BrowserSession session;
        FakeWebView* view = giveFakeWebView(session);
        session.configure(machine(c.alias));
        session.setAddress(QString("localhost:%1").arg(server.port()));
        session.navigate();
        ASSERT_TRUE(waitUntil([&] { return !session.isConnecting(); }, 20000)) << qPrintable(c.alias);
        BrowserSession::setLocalPortChooser({});
        EXPECT_EQ(session.connectionError(),
                  QString("Impossible d\u2019ouvrir le tunnel SSH vers localhost:%1.").arg(server.port()));
        EXPECT_TRUE(view->loads.isEmpty());
        EXPECT_FALSE(session.tunnelProcess());

        // The next navigation clears the text before trying again.
        session.setAddress("example.com");
        session.navigate();
        EXPECT_EQ(session.connectionError(), std::nullopt);
    }
}

TEST_F(RemoteBrowserSession, ProbesNeverHoldTheEventLoop)
{
    // The forward's port is held by a listener that never answers: ssh cannot bind it, and each
    // probe's connect stays pending until the probe gives up on its own.
    SilentListener silent;
    // Without a full queue the connects would be answered at once and the test would show nothing
    // about waiting.
    ASSERT_TRUE(silent.isFull());
    BrowserSession::setLocalPortChooser([&] { return silent.port(); });
    PageServer server("Never shown");
    BrowserSession session;
    FakeWebView* view = giveFakeWebView(session);
    session.configure(machine(SshServer::alias()));

    // Ticks of a timer that found a probe's connect pending: the loop ran while it waited.
    int ticksDuringProbe = 0;
    // Keyed by local address and port, so one connect seen on several ticks is held once.
    QSet<QString> probes;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const QSet<QString> pending = pendingConnectsTo(silent.port());
        if (pending.isEmpty()) return;
        ++ticksDuringProbe;
        probes.unite(pending);
    });
    // The ticker needs the same event loop as the session. A probe that blocked the loop would
    // keep it from firing while the connect is pending, and the count would stay 0.
    ticker.start(5);
    session.setAddress(QString("localhost:%1").arg(server.port()));
    session.navigate();
    EXPECT_TRUE(session.isConnecting());
    // Only a probe that gives up lets the task see that ssh ended.
    ASSERT_TRUE(waitUntil([&] { return !session.isConnecting(); }, 20000));
    ticker.stop();
    BrowserSession::setLocalPortChooser({});

    EXPECT_GT(ticksDuringProbe, 0);
    EXPECT_FALSE(probes.isEmpty());
    // Closing a socket that is still connecting removes its row from the table, so an empty set
    // means that no probe left one behind.
    EXPECT_TRUE(pendingConnectsTo(silent.port()).isEmpty()) << "an abandoned probe's connect is closed";
    EXPECT_EQ(session.connectionError(),
              QString("Impossible d\u2019ouvrir le tunnel SSH vers localhost:%1.").arg(server.port()));
    EXPECT_TRUE(view->loads.isEmpty());
}
