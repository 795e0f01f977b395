/*
 * Builds the chat sync and attachment requests and turns their answers into typed values. Ids
 * enter a path through chatPath and attachmentPath, which encode them. Reads of feeds, documents
 * and lists go through perform, event posts through appendOnce, and attachment bytes through an
 * Exchange filled in here; a `then` continuation decodes or repackages the reply, and an exception
 * thrown there becomes the future's failure. Event posts, uploads and the download to a file
 * prepare their request inside CloudRequests::guarded, so a failure before sending also arrives
 * through the future.
 */
#include "cloud/api/CloudSyncAPI.h"

#include "cloud/api/CloudSyncAPIRequests.h"
#include "model/ZudevError.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

using namespace Qt::Literals::StringLiterals;

namespace {
// The id is encoded before it is joined, so "a/b" gives "chats/a%2Fb" and stays one segment;
// callers append their own suffix, such as "/events", after it.
QString chatPath(const QString& id)
{
    return u"chats/"_s + CloudSyncAPIClient::pathComponent(id);
}

QString attachmentPath(const QString& chatID, const QString& attachmentID)
{
    return chatPath(chatID) + u"/attachments/"_s + CloudSyncAPIClient::pathComponent(attachmentID);
}

// The answer's "ETag", or the one sent when the answer has none.
std::optional<QString> keptETag(const CloudSyncAPIClient::Reply& reply, const std::optional<QString>& sent)
{
    // A 304 may come without the header; falling back to the sent value lets the caller store the
    // result as it is and still have a validator for its next request.
    const std::optional<QByteArray> received = reply.header("ETag");
    return received ? std::optional<QString>(QString::fromUtf8(*received)) : sent;
}

// Checks the size three times, from the cheapest source to the surest: the record, the disk, then
// the bytes read. A file already known to be too large is thus refused without being read into
// memory.
QByteArray readAttachment(const ChatAttachment& attachment)
{
    // The limit itself is allowed: 20,971,520 bytes pass and 20,971,521 are refused.
    const auto tooLarge = [](qint64 size) { return size > CloudSyncAPIClient::attachmentByteLimit; };
    if (tooLarge(attachment.byteCount)) throw CloudAPIError::responseTooLarge();
    // The file may have grown since it was recorded: its size on disk and the bytes read are
    // checked too, before anything is sent.
    const QFileInfo info(attachment.localPath);
    if (!info.exists())
        throw ZudevError::processFailed(u"Pièce jointe introuvable : "_s + attachment.name + u'.');
    if (tooLarge(info.size())) throw CloudAPIError::responseTooLarge();
    QFile file(attachment.localPath);
    if (!file.open(QIODevice::ReadOnly))
        throw ZudevError::processFailed(u"Impossible de lire la pièce jointe "_s + attachment.name + u'.');
    // One byte past the limit is enough to know the file is too large.
    QByteArray bytes = file.read(CloudSyncAPIClient::attachmentByteLimit + 1);
    // `read` returns an empty array on failure as well as for an empty file, so the file's error
    // state has to be asked; without this a failed read would be uploaded as an attachment of no
    // bytes.
    if (file.error() != QFileDevice::NoError)
        throw ZudevError::processFailed(u"Impossible de lire la pièce jointe "_s + attachment.name + u'.');
    if (tooLarge(bytes.size())) throw CloudAPIError::responseTooLarge();
    return bytes;
}
} // namespace

QFuture<CloudJSON> CloudSyncAPIClient::setChatSync(const QString& id, bool enabled, const std::optional<QString>& title,
                                                   const std::optional<QString>& provider,
                                                   const std::optional<CloudJSON>& snapshot)
{
    CloudWire::ObjectWriter body;
    body.boolean("enabled"_L1, enabled).text("title"_L1, title).text("provider"_L1, provider);
    // Without a snapshot the key is left out of the body altogether.
    if (snapshot) body.json("snapshot"_L1, *snapshot);
    return exchangeJSON(chatPath(id) + u"/sync"_s, "PUT", body.result());
}

QFuture<CloudSyncAPIClient::FeedReply> CloudSyncAPIClient::syncFeed(const std::optional<QString>& cursor,
                                                                    const std::optional<QString>& etag)
{
    // The continuation runs after this call has returned, so it keeps its own copy of `etag`
    // instead of the caller's reference.
    return perform(u"sync/chats"_s, "GET", std::nullopt, cursor, etag, true, requestTimeout)
        .then([etag](const Reply& reply) {
            FeedReply result{std::nullopt, keptETag(reply, etag)};
            // A 304 carries no body, so decoding it would turn "nothing changed" into an error;
            // the absent feed is how the caller recognises it.
            if (reply.statusCode != 304) result.feed = CloudWire::decode<CloudSyncFeed>(reply.body);
            return result;
        });
}

QFuture<CloudSyncAPIClient::ChatReply> CloudSyncAPIClient::chat(const QString& id, const std::optional<QString>& etag)
{
    return perform(chatPath(id), "GET", std::nullopt, std::nullopt, etag, true, requestTimeout)
        .then([etag](const Reply& reply) {
            ChatReply result{std::nullopt, keptETag(reply, etag)};
            if (reply.statusCode != 304) result.document = CloudWire::decode<CloudChatDocument>(reply.body);
            return result;
        });
}

QFuture<CloudChatEventFeed> CloudSyncAPIClient::chatEvents(const QString& id, const std::optional<QString>& cursor)
{
    // No ETag is passed here, only the cursor, so the continuation has no 304 case and decodes the
    // body directly.
    return perform(chatPath(id) + u"/events"_s, "GET", std::nullopt, cursor, std::nullopt, true, requestTimeout)
        .then([](const Reply& reply) { return CloudWire::decode<CloudChatEventFeed>(reply.body); });
}

QFuture<CloudSyncAPIClient::Reply> CloudSyncAPIClient::appendOnce(const QString& path, const QByteArray& body)
{
    // Filled in by hand because perform has no parameter for sendOnce. Sign-in and the 20 s
    // timeout come from the Exchange defaults.
    Exchange exchange;
    exchange.method = "POST";
    exchange.path = path;
    exchange.body = body;
    exchange.contentType = "application/json";
    exchange.limit = m_maxResponseBytes;
    exchange.sendOnce = true;
    return send(std::move(exchange));
}

QFuture<CloudPostedEvent> CloudSyncAPIClient::appendChatEvent(const QString& id, const QString& clientEventId,
                                                              const QString& type, const CloudJSON& payload,
                                                              qint64 expectedVersion)
{
    // Capturing by reference is sound because guarded calls the lambda before it returns; the
    // later continuation captures nothing.
    return CloudRequests::guarded<CloudPostedEvent>([&] {
        const QByteArray body = CloudJSONText::write(CloudWire::ObjectWriter()
                                                         .text("clientEventId"_L1, clientEventId)
                                                         .text("type"_L1, type)
                                                         .json("payload"_L1, payload)
                                                         .number("expectedVersion"_L1, static_cast<double>(expectedVersion))
                                                         .result());
        return appendOnce(chatPath(id) + u"/events"_s, body)
            .then([](const Reply& reply) { return CloudWire::decode<CloudPostedEvent>(reply.body); });
    });
}

QFuture<CloudPostedBatch> CloudSyncAPIClient::appendChatEvents(const QString& id, const QList<CloudChatUploadEvent>& events,
                                                               qint64 expectedVersion)
{
    return CloudRequests::guarded<CloudPostedBatch>([&] {
        // 0 and 101 events are refused, 1 and 100 go out. The throw is caught by guarded and
        // reaches the caller as a failed future.
        if (events.isEmpty() || events.size() > maximumBatchEvents) throw CloudAPIError::invalidResponse();
        const QByteArray body = CloudJSONText::write(
            CloudWire::ObjectWriter().list("events"_L1, events).integer("expectedVersion"_L1, expectedVersion).result());
        return appendOnce(chatPath(id) + u"/events/batch"_s, body)
            .then([](const Reply& reply) { return CloudWire::decode<CloudPostedBatch>(reply.body); });
    });
}

QFuture<QList<CloudAttachmentMetadata>> CloudSyncAPIClient::attachments(const QString& chatID)
{
    return perform(chatPath(chatID) + u"/attachments"_s, "GET", std::nullopt, std::nullopt, std::nullopt, true,
                   requestTimeout)
        .then([](const Reply& reply) { return CloudWire::decode<CloudAttachmentList>(reply.body).attachments; });
}

QFuture<CloudAttachmentMetadata> CloudSyncAPIClient::uploadAttachment(const QString& chatID,
                                                                      const ChatAttachment& attachment)
{
    return CloudRequests::guarded<CloudAttachmentMetadata>([&] {
        Exchange exchange;
        // The whole file is read during this call, on the caller's thread, and held in memory as
        // the body; a file that is missing, unreadable or too large ends the call here.
        exchange.body = readAttachment(attachment);
        // A PUT to a path holding the attachment's own id is idempotent in HTTP, so sendOnce stays
        // false, unlike for the event posts. The file name travels in a header, where "a b.txt"
        // becomes "a%20b.txt".
        exchange.method = "PUT";
        exchange.path = attachmentPath(chatID, attachment.id);
        // The query-allowed characters stay as they are; every other byte is percent-encoded.
        exchange.extraHeaders = {{"X-Zudev-Filename", QUrl::toPercentEncoding(attachment.name, "!$&'()*+,;=:/?@")},
                                 {"X-Zudev-Content-Type", attachment.mimeType.toUtf8()}};
        exchange.contentType = "application/octet-stream";
        exchange.timeout = attachmentTimeout;
        // Bounds the JSON answer, not the upload, whose size readAttachment has already checked.
        exchange.limit = m_maxResponseBytes;
        return send(std::move(exchange)).then([](const Reply& reply) {
            return CloudWire::decode<CloudAttachmentUploadResponse>(reply.body).attachment;
        });
    });
}

QFuture<QByteArray> CloudSyncAPIClient::downloadAttachment(const QString& chatID, const QString& attachmentID)
{
    Exchange exchange;
    exchange.method = "GET";
    exchange.path = attachmentPath(chatID, attachmentID);
    exchange.timeout = attachmentTimeout;
    // Replaces m_maxResponseBytes, whose default of 16,777,216 is below the largest attachment of
    // 20,971,520.
    exchange.limit = attachmentByteLimit;
    exchange.rawBytes = true;
    return send(std::move(exchange)).then([](const Reply& reply) { return reply.body; });
}

QFuture<CloudSyncAPIClient::DownloadedFile> CloudSyncAPIClient::downloadAttachment(const QString& chatID,
                                                                                  const QString& attachmentID,
                                                                                  const QString& path)
{
    return CloudRequests::guarded<DownloadedFile>([&] {
        // Written on the client's thread as the bytes arrive, closed where the future settles.
        struct Target {
            QFile file;
            QCryptographicHash hash{QCryptographicHash::Sha256};
            qint64 written = 0;
        };
        // Shared by the sink and the final continuation, so the file, hash and count outlive this
        // call. The sink is a std::function and must be copyable, which a QFile is not.
        auto target = std::make_shared<Target>();
        target->file.setFileName(path);
        // Opened before anything is sent, so an unwritable path costs no request; the old content
        // is gone from here on, even if the exchange then fails. Unbuffered writes make a failure
        // show on the piece that caused it.
        if (!target->file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
            throw ZudevError::processFailed(target->file.errorString());
        // Set after the open, which creates the file, and before the first byte is written.
        target->file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);

        Exchange exchange;
        exchange.method = "GET";
        exchange.path = attachmentPath(chatID, attachmentID);
        exchange.timeout = attachmentTimeout;
        exchange.limit = attachmentByteLimit;
        exchange.rawBytes = true;
        // Reports a failure by returning it, which ends the exchange, and returns null to go on. A
        // short write counts as a failure.
        exchange.sink = [target](const QByteArray& piece) -> std::exception_ptr {
            if (target->file.write(piece) != piece.size())
                return std::make_exception_ptr(ZudevError::processFailed(target->file.errorString()));
            // Hashed and counted after the full write, so both describe bytes that were handed to
            // the file. Pieces of 10 and 5 bytes leave `written` at 15 and the digest of all 15 in
            // order.
            target->hash.addData(piece);
            target->written += piece.size();
            return nullptr;
        };
        return send(std::move(exchange))
            .then([target](const Reply&) {
                // Closed before the error is read, so that a failure of the close fails the future
                // too. When the exchange itself fails this continuation is skipped, and QFile's
                // destructor closes the file once the last holder of `target` is gone.
                target->file.close();
                if (target->file.error() != QFileDevice::NoError)
                    throw ZudevError::processFailed(target->file.errorString());
                return DownloadedFile{target->written, QString::fromLatin1(target->hash.result().toHex())};
            });
    });
}
