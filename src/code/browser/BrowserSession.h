#pragma once

#include "model/AccountModels.h"
#include "platform/Clock.h"

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QUuid>
#include <QtQml/qqmlregistration.h>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <sys/types.h>

class QQmlEngine;
class QQuickItem;
class QTcpSocket;

// What a session needs of a web view: a real one in the window, a fake in tests.
class WebViewPort : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual void load(const QUrl& url) = 0;
    virtual void stop() = 0;
    virtual void reload() = 0;
    virtual void goBack() = 0;
    virtual void goForward() = 0;

    virtual QUrl url() const = 0;
    // Null when the page has none.
    virtual QString title() const = 0;
    virtual bool isLoading() const = 0;
    virtual bool canGoBack() const = 0;
    virtual bool canGoForward() const = 0;
    // The item a pane shows, when the view is a Quick item.
    virtual QQuickItem* item() const { return nullptr; }

Q_SIGNALS:
    void started();
    void finished();
    void failed();
    // Title, address or flags changed outside a start or an end.
    void stateChanged();
    // The finished page's own title is known; it may come after `finished`.
    void titleSettled();
};

// The model of one browser tab: its web view, what the pane shows, and for a chat on an SSH
// machine the ssh forward that carries its loopback addresses. Main thread only.
class BrowserSession : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Sessions come from the browser session store.")
    Q_PROPERTY(QString address READ address WRITE setAddress NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
    Q_PROPERTY(bool canGoBack READ canGoBack NOTIFY changed)
    Q_PROPERTY(bool canGoForward READ canGoForward NOTIFY changed)
    Q_PROPERTY(bool isConnecting READ isConnecting NOTIFY changed)
    Q_PROPERTY(QString connectionError READ connectionErrorText NOTIFY changed)
    Q_PROPERTY(bool hasPage READ hasPage NOTIFY changed)

public:
    static constexpr double loadTimeout = 60;

    explicit BrowserSession(QObject* parent = nullptr);
    ~BrowserSession() override;

    // The web view: a test's fake, or the window's real one made on first display.
    void setWebView(std::unique_ptr<WebViewPort> port);
    WebViewPort* webView() const { return m_port.get(); }
    // Makes the real web view with the showing window's engine, once.
    QQuickItem* webViewItem(QQmlEngine* engine);
    // A page is loaded or waits for a web view to load in.
    bool needsWebView() const { return m_port || m_pendingLoad; }

    QString address() const { return m_address; }
    void setAddress(const QString& address);
    QString title() const { return m_title; }
    bool isLoading() const { return m_isLoading; }
    bool canGoBack() const { return m_canGoBack; }
    bool canGoForward() const { return m_canGoForward; }
    bool isConnecting() const { return m_isConnecting; }
    std::optional<QString> connectionError() const { return m_connectionError; }
    QString connectionErrorText() const { return m_connectionError.value_or(QString()); }
    std::optional<QString> sshAlias() const { return m_sshAlias; }
    // The web view has a current address (the new-tab page is shown without one).
    bool hasPage() const { return m_port && !m_port->url().isEmpty(); }

    // The running forward's process group, and its ports; absent without a tunnel.
    std::optional<pid_t> tunnelProcess() const;
    std::optional<int> tunnelLocalPort() const { return m_tunnelLocalPort; }
    std::optional<int> tunnelRemotePort() const { return m_tunnelRemotePort; }

    void configure(const std::optional<Host>& host);
    Q_INVOKABLE void navigate();
    Q_INVOKABLE void stopLoading();
    Q_INVOKABLE void reload();
    Q_INVOKABLE void goBack();
    Q_INVOKABLE void goForward();
    void stopTunnel(bool cancelNavigation);

    // A free port on 127.0.0.1 at the time of asking.
    static std::optional<int> freeLoopbackPort();
    // Replaces the choice of the tunnel's local port (tests give one another process holds);
    // empty restores freeLoopbackPort.
    static void setLocalPortChooser(std::function<std::optional<int>()> chooser);
    // Whether the socket listening on 127.0.0.1:port belongs to process `pid`.
    static bool loopbackListenerBelongsTo(int port, pid_t pid);

Q_SIGNALS:
    void changed();
    // A page finished loading and was recorded.
    void pageFinished();

private:
    struct Tunnel;
    class NavigationTask;
    friend class NavigationTask;

    void load(const QUrl& url);
    void updateState();
    void pageStarted();
    void pageEnded(bool succeeded);
    void titleSettled();
    void setConnecting(bool connecting);
    void setConnectionError(const std::optional<QString>& error);
    void cancelNavigationTask();
    void terminateTunnel();
    void taskEnded(NavigationTask* task, std::optional<int> localPort);

    std::unique_ptr<WebViewPort> m_port;
    std::optional<QUrl> m_pendingLoad;
    ScheduledCall m_loadTimeout;
    QString m_address;
    QString m_title;
    // The address last given to the recent pages.
    QString m_recordedAddress;
    bool m_isLoading = false;
    bool m_canGoBack = false;
    bool m_canGoForward = false;
    bool m_isConnecting = false;
    std::optional<QString> m_connectionError;
    std::optional<QString> m_sshAlias;
    std::shared_ptr<Tunnel> m_tunnel;
    std::optional<int> m_tunnelRemotePort;
    std::optional<int> m_tunnelLocalPort;
    QPointer<NavigationTask> m_navigationTask;
    QUuid m_navigationID;
};
