#include "cloud/api/CloudSyncAPI.h"

#include "cloud/api/CloudAPIEndpoint.h"
#include "cloud/api/CloudSyncAPIRequests.h"
#include "platform/Clock.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPromise>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

using namespace Qt::Literals::StringLiterals;

namespace {

// What Qt may hold for one reply before the client has read it: without a bound it takes in
// whatever the server sends between two signals, and a limit checked on reading holds nothing.
constexpr qint64 readBufferBytes = 256 * 1024;
// A successful body this large is handed over on a pool thread, where its decoding then runs.
constexpr qint64 decodeOffThreadBytes = 256 * 1024;

bool isTransportError(QNetworkReply::NetworkError error)
{
    // Connection, time-out, TLS and proxy failures; statuses and malformed answers are judged
    // from the answer itself.
    return (error >= QNetworkReply::ConnectionRefusedError && error < QNetworkReply::ProxyConnectionRefusedError)
        || (error >= QNetworkReply::ProxyConnectionRefusedError && error < QNetworkReply::ContentAccessDenied);
}

// The request path: the address's own path without its outer "/", then "v1/" and the endpoint's
// path, which arrives already encoded.
std::optional<QUrl> requestURL(const QUrl& base, const QString& path, const std::optional<QString>& cursor,
                               const QList<QPair<QString, QString>>& queryItems)
{
    if (!base.isValid() || base.isRelative() || base.host().isEmpty()) return std::nullopt;
    QString basePath = base.path(QUrl::FullyEncoded);
    while (basePath.startsWith(u'/')) basePath.remove(0, 1);
    while (basePath.endsWith(u'/')) basePath.chop(1);

    QUrl url = base;
    url.setPath(u'/' + (basePath.isEmpty() ? QString() : basePath + u'/') + u"v1/"_s + path, QUrl::TolerantMode);
    const auto encode = [](const QString& text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); };
    if (cursor) {
        url.setQuery(u"cursor="_s + encode(*cursor), QUrl::TolerantMode);
    } else if (!queryItems.isEmpty()) {
        QStringList items;
        for (const auto& [name, value] : queryItems) items.append(encode(name) + u'=' + encode(value));
        url.setQuery(items.join(u'&'), QUrl::TolerantMode);
    }
    if (!url.isValid()) return std::nullopt;
    return url;
}

// A request body that can be read once only. Qt's HTTP layer sends a request again, by itself,
// when its connection closes before any answer came, rewinding the body to do so; for an append
// the server may already have stored, that second request stores a second copy. A body that
// cannot be rewound turns that into a failure of this attempt, and the caller reads the log.
class OnceBody final : public QIODevice {
public:
    explicit OnceBody(QByteArray bytes) : m_bytes(std::move(bytes)) { open(QIODevice::ReadOnly); }

    bool isSequential() const override { return true; }
    bool reset() override { return false; }
    bool atEnd() const override { return m_offset >= m_bytes.size() && QIODevice::atEnd(); }
    qint64 bytesAvailable() const override { return m_bytes.size() - m_offset + QIODevice::bytesAvailable(); }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        const qint64 count = std::min<qint64>(maxSize, m_bytes.size() - m_offset);
        if (count <= 0) return m_offset >= m_bytes.size() ? -1 : 0;
        std::memcpy(data, m_bytes.constData() + m_offset, size_t(count));
        m_offset += count;
        return count;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray m_bytes;
    qint64 m_offset = 0;
};

} // namespace

std::optional<QByteArray> CloudSyncAPIClient::Reply::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    return std::nullopt;
}

// One request in flight: collects the body within its limit as it arrives, restarts its time-out
// on every sign of progress, and settles the promise once.
class CloudSyncAPIClient::Transfer : public QObject {
public:
    Transfer(QNetworkReply* reply, qint64 limit, bool rawBytes, double timeout,
             std::shared_ptr<QPromise<Reply>> promise, std::function<std::exception_ptr(const QByteArray&)> sink)
        : QObject(reply), m_reply(reply), m_limit(limit), m_rawBytes(rawBytes), m_promise(std::move(promise)),
          m_sink(std::move(sink))
    {
        reply->setReadBufferSize(readBufferBytes);
        m_timer.setSingleShot(true);
        m_timer.setInterval(std::max(1, static_cast<int>(timeout * 1000)));
        connect(&m_timer, &QTimer::timeout, this,
                [this] { fail(std::make_exception_ptr(CloudTransportError(QNetworkReply::TimeoutError, true))); });
        const auto progressed = [this] {
            if (!m_done) m_timer.start();
        };
        connect(reply, &QNetworkReply::uploadProgress, this, progressed);
        connect(reply, &QNetworkReply::downloadProgress, this, [this, progressed] {
            progressed();
            receivedBytes();
        });
        // Set again after Qt's next pass, which hands the request to its network thread, the size
        // reaches that thread before the answer does; set only once headers come, a fast server's
        // body could flood the thread first.
        QMetaObject::invokeMethod(
            this, [this] { if (!m_done) m_reply->setReadBufferSize(readBufferBytes); }, Qt::QueuedConnection);
        connect(reply, &QNetworkReply::metaDataChanged, this, [this] { receivedHeaders(); });
        connect(reply, &QNetworkReply::readyRead, this, [this] { receivedBytes(); });
        connect(reply, &QNetworkReply::finished, this, [this] { finished(); });
        m_timer.start();
    }

    ~Transfer() override
    {
        // The manager went away with the request still running.
        if (!m_done) settle(std::make_exception_ptr(CloudTransportError(QNetworkReply::OperationCanceledError, false)));
    }

private:
    void receivedHeaders()
    {
        if (m_done || !m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) return;
        // Qt forgets a buffer size set before the transfer reached its network thread (as with
        // every request sent with sendCustomRequest); once headers came it holds.
        m_reply->setReadBufferSize(readBufferBytes);
        const QByteArray encoding = m_reply->rawHeader("Content-Encoding").trimmed().toLower();
        const bool coded = !(encoding.isEmpty() || encoding == "identity");
        // File bytes are asked for without content coding; coded ones would not be the file.
        if (m_rawBytes && coded) return fail(std::make_exception_ptr(CloudAPIError::invalidResponse()));
        // A declared length over the limit is refused before its body is read. A compressed
        // body declares its compressed length, so only the bytes received count there.
        const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
        if (!length.isValid() || coded) return;
        const qint64 declared = length.toLongLong();
        if (declared > m_limit) {
            fail(std::make_exception_ptr(CloudAPIError::responseTooLarge()));
        } else if (!m_sink && declared > m_body.capacity()) {
            m_body.reserve(declared);
        }
    }

    void receivedBytes()
    {
        if (m_done) return;
        if (m_sink && succeeding()) {
            const QByteArray piece = m_reply->readAll();
            m_sunk += piece.size();
            if (m_sunk > m_limit) return fail(std::make_exception_ptr(CloudAPIError::responseTooLarge()));
            if (piece.isEmpty()) return;
            if (std::exception_ptr error = m_sink(piece)) fail(std::move(error));
            return;
        }
        m_body.append(m_reply->readAll());
        // Received bytes past the limit end the transfer at once: a faulty server cannot make
        // the client hold more than the limit.
        if (m_body.size() > m_limit) fail(std::make_exception_ptr(CloudAPIError::responseTooLarge()));
    }

    void finished()
    {
        if (m_done) return;
        m_timer.stop();
        const QNetworkReply::NetworkError error = m_reply->error();
        if (isTransportError(error)) return fail(std::make_exception_ptr(CloudTransportError(error, false)));
        // Qt turns some statuses (400, 418…) into protocol errors; a status present is judged as
        // a status.
        const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid()) return fail(std::make_exception_ptr(CloudAPIError::invalidResponse()));
        receivedBytes();
        if (m_done) return;

        const int code = status.toInt();
        if ((code >= 200 && code <= 299) || code == 304) {
            // Qt reports some broken bodies only as the reply's error beside the status it read:
            // one its decompression guard stopped (whose bytes are then missing), one cut short.
            if (error != QNetworkReply::NoError) return fail(std::make_exception_ptr(CloudTransportError(error, false)));
            // Qt drops the length of a body it decompressed, so a length left is the one of
            // these bytes. A 304 may declare the length of the document it does not send.
            const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
            const qint64 received = m_sink ? m_sunk : m_body.size();
            if (code != 204 && code != 304 && length.isValid() && length.toLongLong() != received)
                return fail(std::make_exception_ptr(CloudTransportError(QNetworkReply::RemoteHostClosedError, false)));
            succeed(Reply{code, std::move(m_body), m_reply->rawHeaderPairs()});
            return;
        }
        switch (code) {
        case 401: return fail(std::make_exception_ptr(CloudAPIError::unauthorized()));
        case 409: return fail(std::make_exception_ptr(CloudAPIError::conflict()));
        case 429:
            return fail(std::make_exception_ptr(
                CloudAPIError::rateLimited(CloudAPIError::parseRetryAfter(m_reply->rawHeader("Retry-After")))));
        default: return fail(std::make_exception_ptr(CloudAPIError::server(code)));
        }
    }

    void succeed(Reply reply)
    {
        m_done = true;
        m_reply->deleteLater();
        // The endpoints' decoding runs where the promise is settled: a large body is decoded
        // away from the thread that owns the client, which is the window's.
        const bool large = reply.body.size() >= decodeOffThreadBytes;
        const auto deliver = [promise = m_promise, reply = std::move(reply)] {
            promise->addResult(reply);
            promise->finish();
        };
        if (large) QThreadPool::globalInstance()->start(deliver);
        else deliver();
    }

    void fail(std::exception_ptr error)
    {
        if (m_done) return;
        settle(std::move(error));
        // Aborting emits finished() at once; m_done makes that a no-op.
        if (m_reply->isRunning()) m_reply->abort();
        m_reply->deleteLater();
    }

    void settle(std::exception_ptr error)
    {
        m_done = true;
        m_timer.stop();
        m_body.clear();
        m_promise->setException(std::move(error));
        m_promise->finish();
    }

    // A 2xx answer: only its body goes to the sink; an error's body is read as usual.
    bool succeeding() const
    {
        const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        return status.isValid() && status.toInt() >= 200 && status.toInt() <= 299;
    }

    QNetworkReply* m_reply;
    qint64 m_limit;
    bool m_rawBytes;
    std::shared_ptr<QPromise<Reply>> m_promise;
    std::function<std::exception_ptr(const QByteArray&)> m_sink;
    qint64 m_sunk = 0;
    QTimer m_timer;
    QByteArray m_body;
    bool m_done = false;
};

CloudSyncAPIClient::CloudSyncAPIClient(const QUrl& baseURL, QNetworkAccessManager* session,
                                       std::shared_ptr<const CloudSessionStorage> credentials, qint64 maxResponseBytes,
                                       QObject* parent)
    : QObject(parent), m_maxResponseBytes(std::max<qint64>(1, maxResponseBytes))
{
    if (!CloudAPIEndpoint::hasSecureScheme(baseURL)) throw CloudAPIError::insecureEndpoint();
    m_baseURL = CloudAPIEndpoint::stored(baseURL);
    m_session = session ? session : new QNetworkAccessManager(this);
    m_credentials = credentials ? std::move(credentials)
                                : std::make_shared<FileCloudSessionStorage>(
                                      m_baseURL, PrivateCredentialFile::credentialsDirectory());
}

CloudSyncAPIClient::~CloudSyncAPIClient() = default;

QString CloudSyncAPIClient::pathComponent(const QString& text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text, "!$&'()*+,;=:@"));
}

QFuture<CloudSyncAPIClient::Reply> CloudSyncAPIClient::perform(const QString& path, const QByteArray& method,
                                                                const std::optional<QByteArray>& body,
                                                                const std::optional<QString>& cursor,
                                                                const std::optional<QString>& etag, bool authenticated,
                                                                double timeout)
{
    Exchange exchange;
    exchange.method = method;
    exchange.path = path;
    exchange.cursor = cursor;
    exchange.etag = etag;
    exchange.body = body;
    if (body) exchange.contentType = "application/json";
    exchange.authenticated = authenticated;
    exchange.timeout = timeout;
    exchange.limit = m_maxResponseBytes;
    return send(std::move(exchange));
}

QFuture<CloudSyncAPIClient::Reply> CloudSyncAPIClient::send(Exchange exchange)
{
    try {
        const std::optional<QUrl> url = requestURL(m_baseURL, exchange.path, exchange.cursor, exchange.queryItems);
        if (!url) throw CloudAPIError::invalidResponse();

        QNetworkRequest request(*url);
        request.setRawHeader("Accept", "application/json");
        if (exchange.etag) request.setRawHeader("If-None-Match", exchange.etag->toUtf8());
        if (exchange.authenticated) {
            // Read now, every time: a sign-in or sign-out through another client counts at once.
            const std::optional<CloudAuthSession> session = m_credentials->load();
            if (!session) throw CloudAPIError::notAuthenticated();
            if (session->expiresAt <= Clock::shared().now()) throw CloudAPIError::expiredSession();
            request.setRawHeader("Authorization", "Bearer " + session->token.toUtf8());
        }
        for (const auto& [name, value] : exchange.extraHeaders) request.setRawHeader(name, value);
        if (exchange.body) request.setRawHeader("Content-Type", exchange.contentType);
        // Qt decompresses only what it asked to be compressed, so the bytes come as stored.
        if (exchange.rawBytes) request.setRawHeader("Accept-Encoding", "identity");
        // A redirect would carry the bearer token to another address and hide the status.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);

        auto promise = std::make_shared<QPromise<Reply>>();
        QFuture<Reply> future = promise->future();
        promise->start();
        QMetaObject::invokeMethod(
            this,
            [this, request, method = exchange.method, body = std::move(exchange.body), timeout = exchange.timeout,
             limit = exchange.limit, rawBytes = exchange.rawBytes, sendOnce = exchange.sendOnce,
             sink = std::move(exchange.sink),
             promise] { start(request, method, body, timeout, limit, rawBytes, sendOnce, promise, sink); },
            Qt::AutoConnection);
        return future;
    } catch (...) {
        return CloudRequests::failed<Reply>(std::current_exception());
    }
}

void CloudSyncAPIClient::start(QNetworkRequest request, const QByteArray& method,
                               const std::optional<QByteArray>& body, double timeout, qint64 limit, bool rawBytes,
                               bool sendOnce, std::shared_ptr<QPromise<Reply>> promise,
                               std::function<std::exception_ptr(const QByteArray&)> sink)
{
    QNetworkReply* reply = nullptr;
    if (method == "GET" && !body) {
        reply = m_session->get(request);
    } else if (sendOnce && body) {
        // Unbuffered and with its length declared, Qt streams the body from the device instead of
        // copying it into a buffer it could rewind.
        request.setHeader(QNetworkRequest::ContentLengthHeader, body->size());
        request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
        auto* device = new OnceBody(*body);
        reply = m_session->sendCustomRequest(request, method, device);
        device->setParent(reply);
    } else {
        reply = m_session->sendCustomRequest(request, method, body.value_or(QByteArray()));
    }
    new Transfer(reply, limit, rawBytes, timeout, std::move(promise), std::move(sink));
}

// Account

std::optional<CloudAuthSession> CloudSyncAPIClient::currentSession() const
{
    return m_credentials->load();
}

QFuture<CloudAuthSession> CloudSyncAPIClient::authenticate(const QString& path, const QString& email,
                                                           const QString& password, const QString& deviceName,
                                                           const QString& platform)
{
    const QByteArray body = CloudJSONText::write(CloudWire::ObjectWriter()
                                                     .text("email"_L1, email)
                                                     .text("password"_L1, password)
                                                     .text("deviceName"_L1, deviceName)
                                                     .text("platform"_L1, platform)
                                                     .result());
    const auto credentials = m_credentials;
    return perform(path, "POST", body, std::nullopt, std::nullopt, false, requestTimeout)
        .then([credentials](const Reply& reply) {
            const auto session = CloudWire::decode<CloudAuthSession>(reply.body);
            credentials->save(session);
            return session;
        });
}

QFuture<CloudAuthSession> CloudSyncAPIClient::registerAccount(const QString& email, const QString& password,
                                                              const QString& deviceName, const QString& platform)
{
    return authenticate(u"auth/register"_s, email, password, deviceName, platform);
}

QFuture<CloudAuthSession> CloudSyncAPIClient::login(const QString& email, const QString& password,
                                                    const QString& deviceName, const QString& platform)
{
    return authenticate(u"auth/login"_s, email, password, deviceName, platform);
}

void CloudSyncAPIClient::signOut() const
{
    m_credentials->clear();
}

QFuture<CloudJSON> CloudSyncAPIClient::exchangeJSON(const QString& path, const QByteArray& method,
                                                    const std::optional<QJsonObject>& body)
{
    return CloudRequests::guarded<CloudJSON>([&] {
        std::optional<QByteArray> encoded;
        if (body) encoded = CloudJSONText::write(*body);
        return perform(path, method, encoded, std::nullopt, std::nullopt, true, requestTimeout)
            .then([](const Reply& reply) { return CloudJSON::read(reply.body); });
    });
}

QFuture<CloudJSON> CloudSyncAPIClient::preferences()
{
    return exchangeJSON(u"preferences"_s, "GET", std::nullopt);
}

QFuture<CloudJSON> CloudSyncAPIClient::updatePreferences(const CloudJSON::Object& preferences)
{
    return exchangeJSON(u"preferences"_s, "PATCH", CloudJSON::object(preferences).jsonValue().toObject());
}

QFuture<CloudJSON> CloudSyncAPIClient::sshTemplates()
{
    return exchangeJSON(u"ssh"_s, "GET", std::nullopt);
}

QFuture<CloudJSON> CloudSyncAPIClient::addSSHTemplate(const QString& label, const QString& host, qint64 port,
                                                      const std::optional<QString>& username,
                                                      const std::optional<QString>& proxyJump,
                                                      const std::optional<QString>& netbirdPeer)
{
    return exchangeJSON(u"ssh"_s, "POST",
                        CloudWire::ObjectWriter()
                            .text("label"_L1, label)
                            .text("host"_L1, host)
                            .number("port"_L1, static_cast<double>(port))
                            .text("username"_L1, username)
                            .text("proxyJump"_L1, proxyJump)
                            .text("netbirdPeer"_L1, netbirdPeer)
                            .result());
}

QFuture<CloudJSON> CloudSyncAPIClient::enableSSHTemplate(const QString& id, bool enabled)
{
    return exchangeJSON(u"ssh/"_s + pathComponent(id) + u"/enable"_s, "PUT",
                        CloudWire::ObjectWriter().boolean("enabled"_L1, enabled).result());
}

QFuture<CloudJSON> CloudSyncAPIClient::skills()
{
    return exchangeJSON(u"skills"_s, "GET", std::nullopt);
}

QFuture<CloudJSON> CloudSyncAPIClient::addSkill(const QString& name, const QString& content,
                                                const QString& description, const std::optional<QString>& sourceURL)
{
    return exchangeJSON(u"skills"_s, "POST",
                        CloudWire::ObjectWriter()
                            .text("name"_L1, name)
                            .text("content"_L1, content)
                            .text("description"_L1, description)
                            .text("sourceURL"_L1, sourceURL)
                            .result());
}

QFuture<CloudJSON> CloudSyncAPIClient::enableSkill(const QString& id, bool enabled)
{
    return exchangeJSON(u"skills/"_s + pathComponent(id) + u"/enable"_s, "PUT",
                        CloudWire::ObjectWriter().boolean("enabled"_L1, enabled).result());
}
