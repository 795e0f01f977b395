#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <exception>
#include <stop_token>
#include <utility>

// A request of the HTTP services: never cached, redirects never followed, so a bearer key goes
// to the address it was meant for and nowhere else.
struct HttpRequest {
    QByteArray verb = "GET";
    QUrl url;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    int timeoutMs = 15000;
    // Reading stops one byte past this: a longer reply is known to be too long without being kept.
    qint64 maximumBody = 0;
};

struct HttpReply {
    // 0 when the answer was not an HTTP one.
    int status = 0;
    QByteArray body;
    // The body went past `maximumBody`; `body` then holds only its beginning.
    bool bodyTooLarge = false;
};

// The connection failed or timed out before a whole reply came; the text is ready to show.
class HttpTransportError : public std::exception {
public:
    explicit HttpTransportError(const QString& text) : m_what(text.toUtf8()) {}
    const char* what() const noexcept override { return m_what.constData(); }

private:
    QByteArray m_what;
};

// Sends one request and waits for its whole reply on the calling thread, which must not be the
// main thread (a thread of a pool, or a test). Throws HttpTransportError, or CancellationError
// once `cancel` is requested while the request is in flight.
HttpReply sendBlocking(const HttpRequest& request, std::stop_token cancel = {});
