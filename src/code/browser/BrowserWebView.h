#pragma once

#include "code/browser/BrowserSession.h"

#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;

// The session's web view: one WebEngineView item, made once with the window's engine and
// re-parented into whichever pane shows the session.
class QuickWebViewPort final : public WebViewPort {
    Q_OBJECT

public:
    explicit QuickWebViewPort(QQmlEngine* engine, QObject* parent = nullptr);
    ~QuickWebViewPort() override;

    void load(const QUrl& url) override;
    void stop() override;
    void reload() override;
    void goBack() override;
    void goForward() override;
    QUrl url() const override;
    QString title() const override;
    bool isLoading() const override;
    bool canGoBack() const override;
    bool canGoForward() const override;
    QQuickItem* item() const override { return m_item; }

private Q_SLOTS:
    void onStarted() { Q_EMIT started(); }
    void onFinished() { Q_EMIT finished(); }
    void onFailed() { Q_EMIT failed(); }
    void onStateChanged() { Q_EMIT stateChanged(); }
    void onTitleSettled() { Q_EMIT titleSettled(); }

private:
    QPointer<QQuickItem> m_item;
};

// Where a pane shows its session's web view; the view stays with the session when the host goes.
class BrowserWebHost : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(BrowserSession* session READ session WRITE setSession NOTIFY sessionChanged)

public:
    explicit BrowserWebHost(QQuickItem* parent = nullptr);
    ~BrowserWebHost() override;

    BrowserSession* session() const { return m_session; }
    void setSession(BrowserSession* session);

Q_SIGNALS:
    void sessionChanged();

protected:
    void componentComplete() override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    void attach();
    void detach();

    QPointer<BrowserSession> m_session;
    QPointer<QQuickItem> m_view;
};
