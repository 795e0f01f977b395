/*
 * Exercises chat sync from switching it on to moving attachments. Three mechanisms carry it: ETags
 * let a read be skipped when nothing changed, an expected version guards each append, and cursors
 * page through events. A test switches a chat on first, so that the server knows it, and then
 * passes the version, tag or cursor from one answer into the next call. Scripted replies stand in
 * for the server's own answers where a case needs an odd status, header or length. Batch and
 * attachment limits are checked by comparing the request count before and after the refused calls.
 */
#include "cloud/api/CloudClientSupport.h"
#include "model/ZudevError.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QRandomGenerator>

namespace {

// Builds numbered events, so events(100, 1) runs from event-1 to event-100. The ids tell the tests
// which event came back on which page.
QList<CloudChatUploadEvent> events(int count, int from = 0)
{
    QList<CloudChatUploadEvent> list;
    for (int i = from; i < from + count; ++i)
        list.append({QString("event-%1").arg(i), "message", CloudJSON::object({{"text", CloudJSON::string(QString::number(i))}})});
    return list;
}

TEST_F(CloudClientTest, ChatSyncSwitchesWithTheGivenFieldsOnly)
{
    signIn();
    awaited(client->setChatSync("chat-1", true, QString("Titre"), QString("claude"),
                                CloudJSON::object({{"messages", CloudJSON::array({})}})));
    EXPECT_EQ(lastJSONBody(), (QJsonObject{{"enabled", true}, {"title", "Titre"}, {"provider", "claude"},
                                           {"snapshot", QJsonObject{{"messages", QJsonArray()}}}}));
    // The title, provider and snapshot of the first call are not sent again: a field left out here
    // leaves no key in the body.
    awaited(client->setChatSync("chat-1", false));
    EXPECT_EQ(server.lastRequest()["path"].toString(), "/v1/chats/chat-1/sync");
    EXPECT_EQ(server.lastBody(), R"({"enabled":false})");
}

TEST_F(CloudClientTest, ValidatedReadsKeepTheRightETag)
{
    signIn();
    // One validated read: the tag sent with it, whether a document must come back, and the tag the
    // caller must hold afterwards. The rule is that a tag in the answer wins, else the one sent is
    // kept, else there is none.
    struct Case {
        const char* name;
        QJsonObject reply;
        std::optional<QString> sent;
        bool decoded;
        std::optional<QString> kept;
    };
    const QString feed = R"({"events":[],"nextCursor":"4"})";
    const QList<Case> cases{
        {"NotModifiedSameTag", {{"status", 304}, {"headers", QJsonObject{{"ETag", "abc"}}}}, "abc", false, "abc"},
        {"NotModifiedNoTag", {{"status", 304}}, "abc", false, "abc"},
        {"ChangedNoTag", {{"text", feed}}, "abc", true, "abc"},
        {"ChangedNewTag", {{"text", feed}, {"headers", QJsonObject{{"etag", "xyz"}}}}, "abc", true, "xyz"},
        {"FirstReadNoTag", {{"text", feed}}, std::nullopt, true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Scripts one reply for the one read below; the server's own feed plays no part in these
        // cases.
        server.script(c.reply);
        const auto result = awaited(client->syncFeed(QString("3"), c.sent));
        EXPECT_EQ(result.feed.has_value(), c.decoded);
        EXPECT_EQ(result.etag, c.kept);
        EXPECT_EQ(server.lastRequest()["path"].toString(), "/v1/sync/chats?cursor=3");
        // Without a tag the header is absent rather than empty.
        EXPECT_EQ(server.lastRequest()["headers"].toObject().contains("if-none-match"), c.sent.has_value());
    }

    // The server's own validators: a changed chat is read again, an unchanged one is not.
    awaited(client->setChatSync("chat-1", true, QString("Titre"), QString("ravev"), std::nullopt));
    const auto first = awaited(client->chat("chat-1", std::nullopt));
    ASSERT_TRUE(first.document.has_value());
    ASSERT_TRUE(first.etag.has_value());
    // Switching sync on does not count as an event, so the version is still 0 and the append below
    // expects 0.
    EXPECT_EQ(first.document->version, 0);
    const auto unchanged = awaited(client->chat("chat-1", first.etag));
    EXPECT_FALSE(unchanged.document.has_value());
    EXPECT_EQ(unchanged.etag, first.etag);
    awaited(client->appendChatEvent("chat-1", "e1", "message", CloudJSON::object({}), 0));
    // Sends the old tag on purpose: the append has outdated it, so the document comes back with
    // version 1 and a new tag.
    const auto changed = awaited(client->chat("chat-1", first.etag));
    ASSERT_TRUE(changed.document.has_value());
    EXPECT_EQ(changed.document->version, 1);
    EXPECT_NE(changed.etag, first.etag);

    const auto whole = awaited(client->syncFeed(std::nullopt, std::nullopt));
    ASSERT_TRUE(whole.feed.has_value());
    // Two chat writes came before this read, the switch and the append, and the feed holds one
    // event for each.
    ASSERT_EQ(whole.feed->events.size(), 2);
    EXPECT_EQ(whole.feed->events[0].resourceId, "chat-1");
    const auto after = awaited(client->syncFeed(whole.feed->nextCursor, std::nullopt));
    ASSERT_TRUE(after.feed.has_value());
    EXPECT_TRUE(after.feed->events.isEmpty());
    // At the end of the feed the cursor stays where it was, so a caller can keep polling with it.
    EXPECT_EQ(after.feed->nextCursor, whole.feed->nextCursor);
    expectCloudError(client->chat("inconnu", std::nullopt), CloudAPIError::server(404));
}

TEST_F(CloudClientTest, EventsAppendAtTheExpectedVersionAndPageByCursor)
{
    signIn();
    awaited(client->setChatSync("chat-1", true, QString("Titre"), QString("ravev"), std::nullopt));
    const CloudPostedEvent one = awaited(client->appendChatEvent("chat-1", "e0", "message", CloudJSON::null(), 0));
    EXPECT_EQ(one.version, 1);
    // A null payload is sent as an explicit null, unlike an optional argument that is not given.
    EXPECT_EQ(lastJSONBody(), (QJsonObject{{"clientEventId", "e0"}, {"type", "message"}, {"payload", QJsonValue()},
                                           {"expectedVersion", 0}}));
    // The first append raised the version to 1, so expecting 0 again is stale and refused.
    expectCloudError(client->appendChatEvent("chat-1", "e1", "message", CloudJSON::null(), 0), CloudAPIError::conflict());

    const CloudPostedBatch batch = awaited(client->appendChatEvents("chat-1", events(100, 1), 1));
    // A batch raises the version by one, not by its number of events: from 1 to 2 for a hundred.
    EXPECT_EQ(batch.version, 2);
    EXPECT_EQ(batch.events.size(), 100);
    EXPECT_EQ(batch.duplicate, false);
    EXPECT_EQ(lastJSONBody()["events"].toArray().size(), 100);
    EXPECT_EQ(lastJSONBody()["expectedVersion"], 1);
    // The batch above moved the chat to version 2, so 1 is stale here even though the event id is
    // new.
    expectCloudError(client->appendChatEvents("chat-1", events(1, 200), 1), CloudAPIError::conflict());

    // The chat holds 101 events, e0 and event-1 to event-100. The first page takes 100 of them,
    // ending with event-99, which leaves event-100 for the second.
    const CloudChatEventFeed page = awaited(client->chatEvents("chat-1", std::nullopt));
    EXPECT_EQ(page.events.size(), 100);
    const CloudChatEventFeed rest = awaited(client->chatEvents("chat-1", page.nextCursor));
    ASSERT_EQ(rest.events.size(), 1);
    EXPECT_EQ(rest.events[0].objectValue()["clientEventId"].stringValue(), "event-100");
}

// The client refuses both sizes itself. The unchanged request count proves it, since the error
// alone could not show where the batch was stopped.
TEST_F(CloudClientTest, ABatchOfNoneOrMoreThanAHundredSendsNothing)
{
    signIn();
    const int before = server.requests().size();
    expectCloudError(client->appendChatEvents("chat-1", {}, 0), CloudAPIError::invalidResponse());
    expectCloudError(client->appendChatEvents("chat-1", events(101), 0), CloudAPIError::invalidResponse());
    EXPECT_EQ(server.requests().size(), before);
}

// Writes the bytes to a randomly named sandbox file and returns the record that points to it. A
// negative byteCount means the real size; another value makes the record disagree with the disk.
// The id comes from the real size, so two files of equal length share an id.
ChatAttachment attachmentFile(const QString& name, const QByteArray& bytes, qint64 byteCount = -1)
{
    const QString path = Sandbox::temp() + "/" + QString::number(QRandomGenerator::global()->generate());
    Sandbox::writeFile(path, bytes);
    return {"att-" + QString::number(bytes.size()), "message", "thread", name, path, "application/pdf",
            byteCount < 0 ? bytes.size() : byteCount};
}

TEST_F(CloudClientTest, AttachmentsRoundTripWithTheirDigest)
{
    signIn();
    // The slash in the chat id is deliberate: it must reach the server as %2F, inside one path
    // segment.
    awaited(client->setChatSync("chat/1", true, std::nullopt, std::nullopt, std::nullopt));
    QByteArray bytes(1024 * 1024, Qt::Uninitialized);
    // Fills the uninitialized buffer with a varied pattern, so that lost or swapped blocks would
    // show. Index 1 gives 7919 >> 3 = 989, stored as 221; index 2 gives 1979, stored as 187.
    for (qsizetype i = 0; i < bytes.size(); ++i) bytes[i] = char((i * 7919) >> 3);
    const ChatAttachment attachment = attachmentFile("rapport été 2025.pdf", bytes);

    const CloudAttachmentMetadata stored = awaited(client->uploadAttachment("chat/1", attachment));
    const QJsonObject request = server.lastRequest();
    EXPECT_EQ(request["method"].toString(), "PUT");
    EXPECT_EQ(request["path"].toString(), "/v1/chats/chat%2F1/attachments/att-1048576");
    const QJsonObject headers = request["headers"].toObject();
    // Header values carry the name percent-encoded as UTF-8, é becoming %C3%A9, and the metadata
    // must give back the original name.
    EXPECT_EQ(headers["x-zudev-filename"].toString(), "rapport%20%C3%A9t%C3%A9%202025.pdf");
    EXPECT_EQ(headers["x-zudev-content-type"].toString(), "application/pdf");
    EXPECT_EQ(headers["content-type"].toString(), "application/octet-stream");
    EXPECT_EQ(headers["accept"].toString(), "application/json");
    EXPECT_EQ(stored.name, "rapport été 2025.pdf");
    EXPECT_EQ(stored.byteCount, bytes.size());
    EXPECT_EQ(stored.sha256, QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());

    EXPECT_EQ(awaited(client->attachments("chat/1")), QList<CloudAttachmentMetadata>{stored});
    const QByteArray downloaded = awaited(client->downloadAttachment("chat/1", attachment.id));
    EXPECT_EQ(QCryptographicHash::hash(downloaded, QCryptographicHash::Sha256).toHex(), stored.sha256.toLatin1());
    EXPECT_EQ(downloaded, bytes);

    // A download cut short of its declared length is refused, not returned short.
    server.script(QJsonObject{{"bytes", 4096}, {"truncateAt", 1000}});
    EXPECT_TRUE(failureAs<CloudTransportError>(client->downloadAttachment("chat/1", attachment.id)));
    // Altered bytes come back as they are; their digest no longer matches the metadata's.
    server.corrupt("chat/1", attachment.id);
    const QByteArray altered = awaited(client->downloadAttachment("chat/1", attachment.id));
    EXPECT_NE(QCryptographicHash::hash(altered, QCryptographicHash::Sha256).toHex(), stored.sha256.toLatin1());
    expectCloudError(client->downloadAttachment("chat/1", "inconnue"), CloudAPIError::server(404));
}

TEST_F(CloudClientTest, AttachmentSizesAreCheckedBeforeSending)
{
    signIn();
    awaited(client->setChatSync("chat-1", true, std::nullopt, std::nullopt, std::nullopt));
    const qint64 limit = CloudSyncAPIClient::attachmentByteLimit;
    const QByteArray full(limit, 'z');
    const int before = server.requests().size();
    // Over the limit by the record, by the size on disk, or missing altogether: nothing sent.
    expectCloudError(client->uploadAttachment("chat-1", attachmentFile("a", "x", limit + 1)), CloudAPIError::responseTooLarge());
    expectCloudError(client->uploadAttachment("chat-1", attachmentFile("b", full + 'z', limit)),
                     CloudAPIError::responseTooLarge());
    // The record is made with a real file, which is then removed, so the size in the record is
    // valid and only the disk can reveal the problem.
    ChatAttachment missing = attachmentFile("c", "x");
    QFile::remove(missing.localPath);
    EXPECT_TRUE(failureAs<ZudevError>(client->uploadAttachment("chat-1", missing)));
    EXPECT_EQ(server.requests().size(), before);

    // The limit itself is allowed, in both directions: one byte more was refused above, and one
    // byte more is refused below.
    const CloudAttachmentMetadata exact = awaited(client->uploadAttachment("chat-1", attachmentFile("d", full)));
    EXPECT_EQ(exact.byteCount, limit);
    EXPECT_EQ(awaited(client->downloadAttachment("chat-1", exact.id)).size(), limit);
    // The download limit is its own, whatever the client's response limit.
    server.script(QJsonObject{{"bytes", limit + 1}});
    expectCloudError(client->downloadAttachment("chat-1", exact.id), CloudAPIError::responseTooLarge());
}

} // namespace
