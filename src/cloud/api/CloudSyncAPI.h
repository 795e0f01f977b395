#pragma once

#include "cloud/api/CloudAPIError.h"
#include "cloud/api/CloudAuthSession.h"
#include "cloud/api/CloudChatWireTypes.h"
#include "cloud/api/CloudJSON.h"
#include "cloud/api/CloudMemoryWireTypes.h"
#include "model/ChatModels.h"

#include <QFuture>
#include <QList>
#include <QObject>
#include <QPair>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkRequest;
template <typename T>
class QPromise;

// The one way into the Zudev cloud service. Every operation is one HTTP exchange under
// "<server address>/v1/", sent by the QNetworkAccessManager of the thread that owns the client
// and finished there; callers attach their continuation with a context on the main thread
// (`future.then(context, …)`). A failure is the future's exception: CloudAPIError,
// CloudTransportError, CloudJSONError, or the credential file's ZudevError, as it came. The
// client keeps no session in memory: each signed-in request reads the stored one again. It
// follows no redirect and keeps no cookie or cache.
class CloudSyncAPIClient : public QObject {
    Q_OBJECT

public:
    static constexpr qint64 defaultMaxResponseBytes = 16'777'216;
    static constexpr qint64 attachmentByteLimit = 20'971'520;
    static constexpr int maximumBatchEvents = 100;
    static constexpr double requestTimeout = 20;
    static constexpr double attachmentTimeout = 60;
    static constexpr double memoryRetrievalTimeout = 0.4;

    // Throws CloudAPIError::insecureEndpoint unless the address is "https", or "http" to a
    // loopback host. Without `session` the client makes its own; without `credentials` it keeps
    // the session in the credentials folder, one file per address. A limit below 1 counts as 1.
    explicit CloudSyncAPIClient(const QUrl& baseURL, QNetworkAccessManager* session = nullptr,
                                std::shared_ptr<const CloudSessionStorage> credentials = nullptr,
                                qint64 maxResponseBytes = defaultMaxResponseBytes, QObject* parent = nullptr);
    ~CloudSyncAPIClient() override;

    // The address in its stored form (trailing "/" removed).
    const QUrl& baseURL() const { return m_baseURL; }
    const CloudSessionStorage& credentials() const { return *m_credentials; }
    qint64 maxResponseBytes() const { return m_maxResponseBytes; }

    // Account. `registerAccount` creates the account; both store the session before returning it.
    std::optional<CloudAuthSession> currentSession() const;
    QFuture<CloudAuthSession> registerAccount(const QString& email, const QString& password, const QString& deviceName,
                                              const QString& platform);
    QFuture<CloudAuthSession> login(const QString& email, const QString& password, const QString& deviceName,
                                    const QString& platform);
    // Forgets the stored session; tells the server nothing. Signing out twice succeeds.
    void signOut() const;

    // Shared preferences, SSH configurations and skills, as the server shapes them.
    QFuture<CloudJSON> preferences();
    QFuture<CloudJSON> updatePreferences(const CloudJSON::Object& preferences);
    QFuture<CloudJSON> sshTemplates();
    QFuture<CloudJSON> addSSHTemplate(const QString& label, const QString& host, qint64 port,
                                      const std::optional<QString>& username = std::nullopt,
                                      const std::optional<QString>& proxyJump = std::nullopt,
                                      const std::optional<QString>& netbirdPeer = std::nullopt);
    QFuture<CloudJSON> enableSSHTemplate(const QString& id, bool enabled);
    QFuture<CloudJSON> skills();
    // No caller passes a source address; when one is given it travels as "sourceURL".
    QFuture<CloudJSON> addSkill(const QString& name, const QString& content, const QString& description,
                                const std::optional<QString>& sourceURL = std::nullopt);
    QFuture<CloudJSON> enableSkill(const QString& id, bool enabled);

    // Chat sync. A 304 is no error: the feed or document is absent and the ETag is the answer's,
    // or the one sent when the answer has none.
    struct FeedReply {
        std::optional<CloudSyncFeed> feed;
        std::optional<QString> etag;
    };
    struct ChatReply {
        std::optional<CloudChatDocument> document;
        std::optional<QString> etag;
    };
    QFuture<CloudJSON> setChatSync(const QString& id, bool enabled, const std::optional<QString>& title = std::nullopt,
                                   const std::optional<QString>& provider = std::nullopt,
                                   const std::optional<CloudJSON>& snapshot = std::nullopt);
    QFuture<FeedReply> syncFeed(const std::optional<QString>& cursor, const std::optional<QString>& etag);
    QFuture<ChatReply> chat(const QString& id, const std::optional<QString>& etag);
    QFuture<CloudChatEventFeed> chatEvents(const QString& id, const std::optional<QString>& cursor);
    QFuture<CloudPostedEvent> appendChatEvent(const QString& id, const QString& clientEventId, const QString& type,
                                              const CloudJSON& payload, qint64 expectedVersion);
    // 1 to 100 events; any other count fails with invalidResponse before anything is sent.
    QFuture<CloudPostedBatch> appendChatEvents(const QString& id, const QList<CloudChatUploadEvent>& events,
                                               qint64 expectedVersion);
    QFuture<QList<CloudAttachmentMetadata>> attachments(const QString& chatID);
    // Refuses with responseTooLarge, before sending, a file over 20 MiB by its record, its size on
    // disk or the bytes read.
    QFuture<CloudAttachmentMetadata> uploadAttachment(const QString& chatID, const ChatAttachment& attachment);
    // The bytes as they came, at most 20 MiB, asked for without content coding: an answer in a
    // coding fails with invalidResponse, one whose length differs from the declared one with
    // the transport's broken connection.
    QFuture<QByteArray> downloadAttachment(const QString& chatID, const QString& attachmentID);
    // The same bytes written to `path` (created or emptied, mode 0600) as they arrive, hashed on
    // the way: one read buffer is held whatever the size. The file is closed when the future
    // settles; on a failure it holds whatever had arrived, for the caller to delete.
    struct DownloadedFile {
        qint64 byteCount = 0;
        QString sha256; // 64 lower-case hexadecimal digits
    };
    QFuture<DownloadedFile> downloadAttachment(const QString& chatID, const QString& attachmentID,
                                               const QString& path);

    // Agent memory. The limit is brought into 1…32; the retrieval gives up after 0.4 s.
    QFuture<CloudMemoryRetrieval> retrieveMemory(const QString& query, const CloudMemoryContext& context, qint64 limit);
    QFuture<CloudMemoryWriteResult> appendMemoryEvent(const CloudMemoryEventRequest& event);
    QFuture<QList<CloudProposedMemory>> proposedMemories();
    // Only "ACTIVE" or "DISABLED"; anything else fails with invalidResponse before sending.
    QFuture<CloudProposedMemory> setMemoryStatus(const QString& id, const QString& status);

    // `text` as exactly one path segment: everything outside the unreserved characters and
    // "!$&'()*+,;=:@" percent-encoded, so an id can add no path level, query or fragment.
    static QString pathComponent(const QString& text);

    // A finished HTTP exchange that passed the judging rules.
    struct Reply {
        int statusCode = 0;
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;

        // The first header of that name, compared without case.
        std::optional<QByteArray> header(const QByteArray& name) const;
    };

private:
    struct Exchange;
    class Transfer;

    QFuture<Reply> perform(const QString& path, const QByteArray& method, const std::optional<QByteArray>& body,
                           const std::optional<QString>& cursor, const std::optional<QString>& etag, bool authenticated,
                           double timeout);
    QFuture<Reply> send(Exchange exchange);
    // A JSON POST sent at most once: an append the server stored must not be stored again.
    QFuture<Reply> appendOnce(const QString& path, const QByteArray& body);
    void start(QNetworkRequest request, const QByteArray& method, const std::optional<QByteArray>& body,
               double timeout, qint64 limit, bool rawBytes, bool sendOnce, std::shared_ptr<QPromise<Reply>> promise,
               std::function<std::exception_ptr(const QByteArray&)> sink);
    QFuture<CloudAuthSession> authenticate(const QString& path, const QString& email, const QString& password,
                                           const QString& deviceName, const QString& platform);
    // A GET, POST, PUT or PATCH of a JSON object, signed in, 20 s, answered with free-form JSON.
    QFuture<CloudJSON> exchangeJSON(const QString& path, const QByteArray& method,
                                    const std::optional<QJsonObject>& body);

    QUrl m_baseURL;
    QNetworkAccessManager* m_session = nullptr;
    std::shared_ptr<const CloudSessionStorage> m_credentials;
    qint64 m_maxResponseBytes = defaultMaxResponseBytes;
};
