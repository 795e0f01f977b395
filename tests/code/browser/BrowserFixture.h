#pragma once

#include "code/browser/BrowserSession.h"

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QUrl>
#include <memory>

// A web server on 127.0.0.1 (python3 http.server) serving one page with a known title.
class PageServer {
public:
    explicit PageServer(const QString& title);
    ~PageServer();

    int port() const { return m_port; }
    QString title() const { return m_title; }
    // Where the served files are: a test may add pages.
    QString folder() const { return m_folder; }
    // GET requests the server has answered.
    int requestCount() const;

private:
    QString m_title;
    QString m_folder;
    int m_port = 0;
    std::unique_ptr<QProcess> m_process;
    mutable QByteArray m_log;
};

// A web view that records what it is asked; the test says when a page starts and ends.
class FakeWebView final : public WebViewPort {
public:
    QList<QUrl> loads;
    int stops = 0;
    int reloads = 0;
    QUrl currentURL;
    QString currentTitle;
    bool loading = false;
    bool back = false;
    bool forward = false;

    void load(const QUrl& url) override
    {
        loads.append(url);
        loading = true;
    }
    void stop() override
    {
        ++stops;
        loading = false;
    }
    void reload() override { ++reloads; }
    void goBack() override {}
    void goForward() override {}
    QUrl url() const override { return currentURL; }
    QString title() const override { return currentTitle; }
    bool isLoading() const override { return loading; }
    bool canGoBack() const override { return back; }
    bool canGoForward() const override { return forward; }

    // The last requested page has loaded with `title`.
    void finish(const QString& title)
    {
        currentURL = loads.last();
        currentTitle = title;
        loading = false;
        Q_EMIT finished();
    }
};

// A session with a fake web view; the fake stays owned by the session.
inline FakeWebView* giveFakeWebView(BrowserSession& session)
{
    auto fake = std::make_unique<FakeWebView>();
    FakeWebView* raw = fake.get();
    session.setWebView(std::move(fake));
    return raw;
}

// The body of http://127.0.0.1:port/ fetched with a plain socket (empty on failure).
QByteArray fetchPage(int port);
// Whether process `pid` still exists (not yet reaped).
bool processExists(pid_t pid);
