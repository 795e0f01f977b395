/*
 * Turns a tab's typed address into a page load; a loopback address on an SSH machine is first
 * given an ssh forward and loaded through its local port. navigate() loads directly or starts a
 * NavigationTask, which probes the port, checks that ssh owns it and calls load(). Web view events
 * come back through updateState(), which copies the view's state and maps the tunnel's local
 * address back to the remote one before changed() is emitted. m_navigationID ties a task to the
 * latest navigation, so a stale task cannot clear the connecting state of a newer one.
 */
#include "code/browser/BrowserSession.h"

#include "code/browser/BrowserHistory.h"
#include "code/browser/BrowserWebView.h"
#include "runtime/process/ChildProcess.h"
#include "runtime/Utilities.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTcpSocket>
#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const QString newTabTitle = QStringLiteral("Nouvel onglet");

// Holds the replacement for the tunnel's port choice in a function-local static, shared by every
// session. While it is empty, openTunnel() falls back to freeLoopbackPort().
std::function<std::optional<int>()>& localPortChooser()
{
    static std::function<std::optional<int>()> chooser;
    return chooser;
}

// Names the remote port, the one the user asked for; the local port is an internal detail of the
// tunnel.
QString tunnelFailure(int remotePort)
{
    return QStringLiteral("Impossible d\u2019ouvrir le tunnel SSH vers localhost:%1.").arg(remotePort);
}

// Socket inodes listening on `port` where a connection to 127.0.0.1 can land.
QSet<QString> loopbackListeners(int port)
{
    QSet<QString> inodes;
    // The kernel tables write ports as four uppercase hex digits, so 8080 becomes ":1F90" and 80
    // becomes ":0050". The colon keeps the suffix test on the whole port.
    const QString portHex = QStringLiteral(":%1").arg(port, 4, 16, QLatin1Char('0')).toUpper();
    const QStringList reachable{QStringLiteral("0100007F"), QStringLiteral("00000000"),
                                QStringLiteral("00000000000000000000000000000000"),
                                QStringLiteral("0000000000000000FFFF00000100007F")};
    for (const QString& table : {QStringLiteral("/proc/net/tcp"), QStringLiteral("/proc/net/tcp6")}) {
        QFile file(table);
        if (!file.open(QIODevice::ReadOnly)) continue;
        file.readLine(); // header
        while (!file.atEnd()) {
            const QStringList fields = QString::fromLatin1(file.readLine()).split(QLatin1Char(' '), Qt::SkipEmptyParts);
            // State 0A is LISTEN, and the tenth field is the socket's inode. Shorter rows are
            // skipped so that the index 9 below stays in range.
            if (fields.size() < 10 || fields.at(3) != QLatin1String("0A")) continue;
            const QString local = fields.at(1);
            if (!local.endsWith(portHex)) continue;
            if (reachable.contains(local.left(local.size() - portHex.size()))) inodes.insert(fields.at(9));
        }
    }
    return inodes;
}

} // namespace

// The ssh forward: its process group, and whether the reaper has seen it end.
struct BrowserSession::Tunnel {
    pid_t pid = -1;
    // Shared with the exit callback given to ChildProcess::spawn(), which can therefore still
    // write the flag after the session has dropped this Tunnel.
    std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(true);

    bool isRunning() const { return running->load(); }
    void terminate() const
    {
        // The negative pid signals the whole process group. Once the child is reaped its number
        // may be reused, so nothing is sent after the flag has turned false.
        if (isRunning()) ::kill(-pid, SIGTERM);
    }
};

// Prepares the forward for one navigation, then loads through it. Probes never block: a
// connect is given 100 ms, and the 0.1 s waits are scheduled on the clock.
class BrowserSession::NavigationTask : public QObject {
public:
    NavigationTask(BrowserSession* session, QUuid token, QString alias, int remotePort, QUrl url)
        : QObject(session), m_session(session), m_token(token), m_alias(std::move(alias)), m_remotePort(remotePort),
          m_url(std::move(url))
    {
    }

    QUuid token() const { return m_token; }

    // Reuses the current forward when it leads to the same remote port, its ssh still runs, and a
    // probe shows that ssh answers on the local port. Otherwise a new one is opened. A second
    // address on localhost:3000 thus goes through the tunnel of the first.
    void start()
    {
        BrowserSession* session = m_session;
        if (!session) return end(std::nullopt);
        if (session->m_tunnelRemotePort == m_remotePort && session->m_tunnelLocalPort && session->m_tunnel
            && session->m_tunnel->isRunning()) {
            const int local = *session->m_tunnelLocalPort;
            const pid_t pid = session->m_tunnel->pid;
            probe(local, [this, local, pid](bool accepted) {
                if (accepted && loopbackListenerBelongsTo(local, pid)) end(local);
                else openTunnel();
            });
            return;
        }
        openTunnel();
    }

    // Ends the task without loading anything. The flag is set first because a probe timeout may
    // still fire before the deferred deletion; probe() then drops the answer instead of calling
    // its continuation.
    void cancel()
    {
        m_cancelled = true;
        m_wait.cancel();
        dropSocket();
        deleteLater();
    }

private:
    void openTunnel()
    {
        BrowserSession* session = m_session;
        if (!session) return end(std::nullopt);
        // Only the old process and its ports are cleared here. stopTunnel(true) would also cancel
        // this very task.
        session->terminateTunnel();
        const std::optional<int> local = localPortChooser() ? localPortChooser()() : freeLoopbackPort();
        if (!local) {
            session->setConnectionError(QStringLiteral("Aucun port local disponible pour le tunnel SSH."));
            return end(std::nullopt);
        }
        QStringList arguments = zudevSSHArguments(m_alias, QString(), false, 15, true, false);
        // The builder's destination (a cloud route's host) stays the destination; the empty
        // remote command goes, since a forward runs none.
        const QString destination = arguments.value(arguments.size() - 2);
        arguments.resize(arguments.size() - 2);
        arguments << QStringLiteral("-N") << QStringLiteral("-o") << QStringLiteral("ExitOnForwardFailure=yes")
                  << QStringLiteral("-L") << QStringLiteral("127.0.0.1:%1:127.0.0.1:%2").arg(*local).arg(m_remotePort)
                  << destination;
        ChildProcess::Launch launch;
        launch.program = QStringLiteral("/usr/bin/ssh");
        launch.arguments = arguments;
        launch.output = ChildProcess::Output::nullDevice;
        auto tunnel = std::make_shared<Tunnel>();
        QString error;
        const std::optional<ChildProcess::Child> child =
            ChildProcess::spawn(launch, [running = tunnel->running](int) { running->store(false); }, &error);
        if (!child) {
            session->setConnectionError(QStringLiteral("Tunnel SSH impossible : ") + error);
            return end(std::nullopt);
        }
        tunnel->pid = child->pid;
        // The tunnel and both ports are stored together before the first probe, so that cancelling
        // during the wait also terminates ssh, and updateState() can translate the address as soon
        // as the page loads.
        session->m_tunnel = tunnel;
        session->m_tunnelRemotePort = m_remotePort;
        session->m_tunnelLocalPort = *local;
        waitForForward(*local, tunnel);
    }

    // Polls until the local port accepts, ssh exits or the probes run out. Each refusal schedules
    // the next call 0.1 s later, so the event loop keeps running meanwhile.
    void waitForForward(int local, std::shared_ptr<Tunnel> tunnel)
    {
        if (m_cancelled) return;
        probe(local, [this, local, tunnel](bool accepted) {
            if (accepted) {
                // Another process may hold the port ssh was meant to bind: its page is not the
                // remote one.
                if (loopbackListenerBelongsTo(local, tunnel->pid)) return end(local);
                return fail();
            }
            // The 150th refusal gives up. With 149 waits of 0.1 s between probes, that is about 15
            // s when connections are refused at once, and about 30 s when each probe also uses its
            // full 100 ms.
            if (!tunnel->isRunning() || ++m_probes >= maxProbes) return fail();
            m_wait = Clock::shared().after(0.1, this, [this, local, tunnel] { waitForForward(local, tunnel); });
        });
    }

    // Tries one connection and reports once through done: connected, error or timeout, whichever
    // comes first. The answer cancels the timeout and disconnects the socket, so the other
    // outcomes cannot report again. A cancelled task gets no report.
    void probe(int port, std::function<void(bool)> done)
    {
        dropSocket();
        m_socket = new QTcpSocket(this);
        auto answer = [this, done](bool accepted) {
            m_probeTimeout.cancel();
            dropSocket();
            if (!m_cancelled) done(accepted);
        };
        connect(m_socket, &QTcpSocket::connected, this, [answer] { answer(true); });
        connect(m_socket, &QTcpSocket::errorOccurred, this, [answer] { answer(false); });
        m_probeTimeout = Clock::shared().after(0.1, this, [answer] { answer(false); });
        m_socket->connectToHost(QHostAddress(QHostAddress::LocalHost), quint16(port));
    }

    void dropSocket()
    {
        if (!m_socket) return;
        // Disconnecting comes before abort(), so that closing the socket cannot trigger another
        // answer. Deletion is deferred because this often runs inside one of the socket's own
        // signals.
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket->deleteLater();
        m_socket = nullptr;
    }

    void fail()
    {
        BrowserSession* session = m_session;
        if (!session) return end(std::nullopt);
        // The error is set before stopTunnel(), which resets the connecting state but leaves the
        // message in place for the pane.
        session->setConnectionError(tunnelFailure(m_remotePort));
        // Cancels this task too.
        session->stopTunnel(true);
    }

    // Finishes the task once, with a local port to load through or nothing on failure. The page
    // loads only if the session still has the alias the tunnel was opened for.
    void end(std::optional<int> localPort)
    {
        if (m_ended) return;
        m_ended = true;
        if (BrowserSession* session = m_session) {
            if (m_cancelled) localPort.reset();
            if (localPort && session->m_sshAlias == m_alias) {
                QUrl url = m_url;
                url.setHost(QStringLiteral("127.0.0.1"));
                url.setPort(*localPort);
                if (url.isValid()) session->load(url);
            }
            // A newer navigation has another token and may still be connecting, so its indicator
            // is left alone.
            if (session->m_navigationID == m_token) session->setConnecting(false);
            if (session->m_navigationTask == this) session->m_navigationTask = nullptr;
        }
        deleteLater();
    }

    static constexpr int maxProbes = 150;

    QPointer<BrowserSession> m_session;
    QUuid m_token;
    QString m_alias;
    int m_remotePort;
    QUrl m_url;
    bool m_cancelled = false;
    bool m_ended = false;
    int m_probes = 0;
    ScheduledCall m_wait;
    ScheduledCall m_probeTimeout;
    QTcpSocket* m_socket = nullptr;
};

BrowserSession::BrowserSession(QObject* parent)
    : QObject(parent), m_title(newTabTitle), m_navigationID(QUuid::createUuid())
{
}

BrowserSession::~BrowserSession()
{
    m_loadTimeout.cancel();
}

// Connects the port's signals before handing it a waiting address, so no event of that first load
// is missed. The pending address is emptied as it is taken and is therefore loaded once.
void BrowserSession::setWebView(std::unique_ptr<WebViewPort> port)
{
    m_port = std::move(port);
    if (!m_port) return;
    connect(m_port.get(), &WebViewPort::started, this, &BrowserSession::pageStarted);
    connect(m_port.get(), &WebViewPort::finished, this, [this] { pageEnded(true); });
    connect(m_port.get(), &WebViewPort::failed, this, [this] { pageEnded(false); });
    connect(m_port.get(), &WebViewPort::stateChanged, this, &BrowserSession::updateState);
    connect(m_port.get(), &WebViewPort::titleSettled, this, &BrowserSession::titleSettled);
    if (m_pendingLoad) {
        const QUrl url = *std::exchange(m_pendingLoad, std::nullopt);
        load(url);
    }
}

QQuickItem* BrowserSession::webViewItem(QQmlEngine* engine)
{
    // The view is built once and then returned on each call. Without an engine and without an
    // existing view the result is null.
    if (!m_port && engine) setWebView(std::make_unique<QuickWebViewPort>(engine));
    return m_port ? m_port->item() : nullptr;
}

std::optional<pid_t> BrowserSession::tunnelProcess() const
{
    if (!m_tunnel) return std::nullopt;
    return m_tunnel->pid;
}

void BrowserSession::setAddress(const QString& address)
{
    if (m_address == address) return;
    m_address = address;
    Q_EMIT changed();
}

void BrowserSession::setConnecting(bool connecting)
{
    if (m_isConnecting == connecting) return;
    m_isConnecting = connecting;
    Q_EMIT changed();
}

void BrowserSession::setConnectionError(const std::optional<QString>& error)
{
    if (m_connectionError == error) return;
    m_connectionError = error;
    Q_EMIT changed();
}

void BrowserSession::configure(const std::optional<Host>& host)
{
    const std::optional<QString> alias = host ? host->sshAlias : std::nullopt;
    // The store calls configure() on every access, so an unchanged alias must leave the tunnel and
    // a running navigation alone. A forward to the previous machine would serve the wrong pages.
    if (alias != m_sshAlias) stopTunnel(true);
    m_sshAlias = alias;
}

void BrowserSession::navigate()
{
    const std::optional<QUrl> url = BrowserAddressResolver::resolve(m_address);
    if (!url) return;
    // The field takes the resolved form of what was typed. The members are written directly, so
    // one changed() covers address and error together.
    m_address = url->toString(QUrl::FullyEncoded);
    m_connectionError.reset();
    cancelNavigationTask();
    m_navigationID = QUuid::createUuid();
    if (m_sshAlias && BrowserHistory::isLoopbackHost(url->host())) {
        // The alias goes into the ssh arguments, so an invalid one stops here before a task
        // exists.
        if (!validSSHAlias(*m_sshAlias)) {
            m_connectionError = QStringLiteral("Alias SSH invalide.");
            Q_EMIT changed();
            return;
        }
        const int remotePort = url->port(url->scheme() == QLatin1String("https") ? 443 : 80);
        m_isConnecting = true;
        Q_EMIT changed();
        auto* task = new NavigationTask(this, m_navigationID, *m_sshAlias, remotePort, *url);
        // Stored before start(), which can finish at once when no local port is found. end() then
        // clears the pointer; storing it afterwards would leave a finished task there.
        m_navigationTask = task;
        task->start();
        return;
    }
    Q_EMIT changed();
    stopTunnel(true);
    load(*url);
}

void BrowserSession::cancelNavigationTask()
{
    if (NavigationTask* task = std::exchange(m_navigationTask, nullptr)) task->cancel();
}

void BrowserSession::terminateTunnel()
{
    if (m_tunnel) m_tunnel->terminate();
    m_tunnel.reset();
    m_tunnelRemotePort.reset();
    m_tunnelLocalPort.reset();
}

// With cancelNavigation, also drops the running task and renews the navigation ID, which makes the
// old token stale. Without it only the ssh process and its ports go.
void BrowserSession::stopTunnel(bool cancelNavigation)
{
    if (cancelNavigation) {
        cancelNavigationTask();
        m_navigationID = QUuid::createUuid();
        setConnecting(false);
    }
    terminateTunnel();
}

void BrowserSession::stopLoading()
{
    // Read before setConnecting(false) clears it, since it decides whether the tunnel is half open
    // and must go.
    const bool wasConnecting = m_isConnecting;
    cancelNavigationTask();
    m_navigationID = QUuid::createUuid();
    setConnecting(false);
    // A forward that already serves the page stays up.
    if (wasConnecting) terminateTunnel();
    m_pendingLoad.reset();
    if (m_port) m_port->stop();
    updateState();
}

void BrowserSession::reload()
{
    if (m_port && hasPage()) m_port->reload();
}

void BrowserSession::goBack()
{
    if (m_port && m_port->canGoBack()) m_port->goBack();
}

void BrowserSession::goForward()
{
    if (m_port && m_port->canGoForward()) m_port->goForward();
}

// Without a web view the address is kept and changed() tells the pane's host to create one;
// setWebView() then calls back here. With a view, the load gets 60 s, and the previous deadline is
// cancelled so that it cannot cut off the new page.
void BrowserSession::load(const QUrl& url)
{
    if (!m_port) {
        m_pendingLoad = url;
        Q_EMIT changed();
        return;
    }
    m_loadTimeout.cancel();
    m_port->load(url);
    m_loadTimeout = Clock::shared().after(loadTimeout, this, [this] {
        if (m_port && m_port->isLoading()) {
            m_port->stop();
            updateState();
        }
    });
}

void BrowserSession::pageStarted()
{
    updateState();
}

void BrowserSession::pageEnded(bool succeeded)
{
    m_loadTimeout.cancel();
    // The state is refreshed first, because the record below takes the address and title from the
    // members it updates.
    updateState();
    if (!succeeded) return;
    BrowserHistory::shared().record(m_address, m_title, m_sshAlias);
    m_recordedAddress = m_address;
    Q_EMIT pageFinished();
}

void BrowserSession::titleSettled()
{
    // The recent pages take the page's own title, which the engine gives only after the end.
    const QString before = m_title;
    updateState();
    // Records again only when the title really changed and the address is the one pageEnded()
    // recorded, so a page that is still loading or has failed is not added here.
    if (m_title != before && !m_isLoading && m_address == m_recordedAddress)
        BrowserHistory::shared().record(m_address, m_title, m_sshAlias);
}

void BrowserSession::updateState()
{
    if (!m_port) return;
    m_isLoading = m_port->isLoading();
    m_canGoBack = m_port->canGoBack();
    m_canGoForward = m_port->canGoForward();
    const QUrl url = m_port->url();
    // An empty address leaves the typed text in place, as before the first load.
    if (!url.isEmpty()) {
        if (m_tunnelLocalPort && m_tunnelRemotePort && url.host() == QLatin1String("127.0.0.1")
            && url.port() == *m_tunnelLocalPort) {
            QUrl remote = url;
            remote.setHost(QStringLiteral("localhost"));
            remote.setPort(*m_tunnelRemotePort);
            m_address = (remote.isValid() ? remote : url).toString(QUrl::FullyEncoded);
        } else {
            m_address = url.toString(QUrl::FullyEncoded);
        }
    }
    const QString title = m_port->title();
    // Only a null title gets the new-tab text; an empty one is the page's own and is kept.
    m_title = title.isNull() ? newTabTitle : title;
    Q_EMIT changed();
}

std::optional<int> BrowserSession::freeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, which getsockname() reads back. The socket is
    // closed before returning so that ssh can bind the port. Another process may take it in
    // between, hence the owner check after the probe.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    std::optional<int> port;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

void BrowserSession::setLocalPortChooser(std::function<std::optional<int>()> chooser)
{
    localPortChooser() = std::move(chooser);
}

// Compares the inodes listening on the port with the sockets that `pid` itself holds open. No
// listener, or an unreadable descriptor folder, gives false.
bool BrowserSession::loopbackListenerBelongsTo(int port, pid_t pid)
{
    const QSet<QString> listeners = loopbackListeners(port);
    if (listeners.isEmpty()) return false;
    QSet<QString> owned;
    const QByteArray folder = QByteArray("/proc/") + QByteArray::number(pid) + "/fd";
    // Descriptor links of sockets point to no real path, and QDir lists such links only with the
    // System filter. A target reads "socket:[12345]"; cutting eight characters in front and one
    // behind leaves the inode 12345.
    for (const QString& name : QDir(QString::fromLatin1(folder)).entryList(QDir::System | QDir::NoDotAndDotDot)) {
        char target[64];
        const ssize_t size = ::readlink((folder + '/' + name.toLatin1()).constData(), target, sizeof target - 1);
        if (size <= 0) continue;
        const QByteArray link(target, size);
        if (link.startsWith("socket:[") && link.endsWith(']'))
            owned.insert(QString::fromLatin1(link.mid(8).chopped(1)));
    }
    // Every listener that could take the connection must be ssh's.
    for (const QString& inode : listeners)
        if (!owned.contains(inode)) return false;
    return true;
}
