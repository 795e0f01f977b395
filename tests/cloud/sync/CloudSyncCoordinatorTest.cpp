/*
 * Drives a real coordinator against a local test server and checks three things after each call:
 * the requests the server recorded, the events it stored, and the marks left in the local cache.
 * The fixture signs in, builds a cache in a temporary folder and shares it with the coordinator,
 * so a test can read pending marks directly. Uploads need the chat switched on in that cache
 * first. Scripted replies, interleaved writes and server settings are queued before the call they
 * should meet. The recorded requests add up over a test, so later checks skip or subtract the
 * earlier ones.
 */
#include "cloud/api/CloudClientSupport.h"
#include "cloud/sync/CloudSyncCoordinator.h"
#include "model/ZudevError.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

namespace {

// Upper case on purpose: the canonical form of a UUID is lower case, so tests pass chatID and
// chatID.toLower() in turn to check that both name the same chat.
const QString chatID = QStringLiteral("6F1C2E3A-9B4D-4C5E-8F70-0A1B2C3D4E5F");

// The same index gives the same id, so lists built from overlapping ranges count as already
// stored. Index 7 gives "M-00007" from the assistant, dated seven seconds after the base.
// textBytes counts characters, which equals UTF-8 bytes because the filler is ASCII.
ChatMessage messageOf(int i, int textBytes = 20, const QString& thread = chatID)
{
    return {QString("M-%1").arg(i, 5, 10, QChar(u'0')), thread, i % 2 ? "assistant" : "user",
            QString(textBytes, u'x'), Date::fromSecondsSince1970(1'700'000'000 + i)};
}

QList<ChatMessage> messagesOf(int count, int textBytes = 20)
{
    QList<ChatMessage> list;
    for (int i = 0; i < count; ++i) list.append(messageOf(i, textBytes));
    return list;
}

// One batch post as the server received it. The expected version rises by one per accepted batch,
// not per event: 250 messages go out as 100 @0, 100 @1 and 50 @2.
struct Batch {
    int events;
    qint64 expectedVersion;
    bool operator==(const Batch&) const = default;
};

// Lets GoogleTest print a failed comparison as {100 @0} instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Batch& batch)
{
    return out << "{" << batch.events << " @" << batch.expectedVersion << "}";
}

// Compares the error by value, so the right type with the wrong content fails too. Failures are
// recorded without ending the test, and an exception not derived from std::exception passes
// through to GoogleTest.
void expectFailure(const std::function<void()>& operation, const CloudAPIError& expected)
{
    try {
        operation();
        ADD_FAILURE() << "succès au lieu de : " << expected.what();
    } catch (const CloudAPIError& error) {
        EXPECT_EQ(error, expected) << error.what() << " au lieu de " << expected.what();
    } catch (const std::exception& other) {
        ADD_FAILURE() << "autre erreur : " << other.what() << " au lieu de " << expected.what();
    }
}

class CloudSyncTest : public CloudClientTest {
protected:
    void SetUp() override
    {
        CloudClientTest::SetUp();
        // A fatal failure in the base set-up only returns from that function. Without this check
        // the sign-in below would run against a fixture that is not ready.
        ASSERT_FALSE(HasFatalFailure());
        session = signIn();
        // Keyed by server address and user id, so it can only be built after the sign-in. The byte
        // limits are the registry's own, while the folder is the temporary one.
        cache = std::make_shared<CloudSyncCache>(CloudSyncRegistry::accountKey(server.baseURL(), session.user.id),
                                                 root.path(), CloudSyncRegistry::cacheBytes,
                                                 CloudSyncRegistry::cacheChatBytes);
        // The coordinator gets its own client; the inherited one stays free for direct calls that
        // prepare or inspect the server.
        coordinator = std::make_unique<CloudSyncCoordinator>(makeClient(server.baseURL()), cache);
    }

    ChatThread thread() const
    {
        ChatThread chat;
        chat.id = chatID;
        chat.title = "Refonte";
        // The trailing slash is deliberate: the project name must still come out as "app".
        chat.workDirectory = "/home/ana/app/";
        chat.updatedAt = Date::fromSecondsSince1970(1'700'000'500);
        return chat;
    }

    // Sync switched on at the server and here, nothing uploaded yet.
    void switchOn()
    {
        // Both sides are needed: with the cache flag off, uploadHistory returns without a request.
        // The switch leaves the document at version 0, which is why the first batch of a test
        // expects 0.
        awaited(client->setChatSync(chatID, true, QString("Refonte"), QString("Claude"), std::nullopt));
        cache->setEnabled(true, chatID);
    }

    // Lists the batch posts since the start of the test, in order, refused ones included. A
    // conflict therefore shows as an extra entry, and a test with several uploads has to skip the
    // earlier entries.
    QList<Batch> batches()
    {
        QList<Batch> found;
        for (const QJsonValue& request : server.requests()) {
            const QJsonObject object = request.toObject();
            if (object["method"] != "POST" || !object["path"].toString().endsWith("/events/batch")) continue;
            // The server records each request body as base64, so it is decoded before the JSON is
            // read.
            const QJsonObject body =
                QJsonDocument::fromJson(QByteArray::fromBase64(object["body"].toString().toLatin1())).object();
            found.append({int(body["events"].toArray().size()), qint64(body["expectedVersion"].toDouble())});
        }
        return found;
    }

    int requestsEndingWith(const QString& method, const QString& suffix)
    {
        int count = 0;
        for (const QJsonValue& request : server.requests()) {
            const QJsonObject object = request.toObject();
            // The query is cut off first, so each page of a log read counts as "/events". Matching
            // the end of the path keeps "/events/batch" out of that count, and a suffix of chatID
            // counts reads of the document itself.
            if (object["method"] == method && object["path"].toString().section('?', 0, 0).endsWith(suffix)) ++count;
        }
        return count;
    }

    // Every message id of the chat's log stored exactly once.
    void expectEachStoredOnce(const QList<ChatMessage>& messages)
    {
        // A missing id reads as 0 and a repeated one as 2, so comparing with 1 catches both a lost
        // message and a duplicate.
        const QJsonObject counts = server.eventCounts(chatID);
        for (const ChatMessage& message : messages) EXPECT_EQ(counts[message.id].toInt(), 1) << qPrintable(message.id);
    }

    // Declared first because members are destroyed in reverse order: the folder is removed only
    // after the coordinator and the fixture's hold on the cache are gone.
    QTemporaryDir root;
    CloudAuthSession session;
    std::shared_ptr<CloudSyncCache> cache;
    std::unique_ptr<CloudSyncCoordinator> coordinator;
};

TEST_F(CloudSyncTest, EnableUploadsTheWholeHistoryInBatches)
{
    const QList<ChatMessage> messages = messagesOf(250);
    QList<CloudUploadProgress> reports;
    coordinator->enable(thread(), Provider::claude, "Ce Mac", messages, {},
                        [&](const CloudUploadProgress& progress) { reports.append(progress); });

    // A batch closes at 100 events, so 250 messages make 100 + 100 + 50, and each post expects the
    // version the previous one produced.
    EXPECT_EQ(batches(), (QList<Batch>{{100, 0}, {100, 1}, {50, 2}}));
    const auto stage = CloudUploadProgress::Stage::messages;
    // Progress starts with a report of 0, then gives the running total after each batch rather
    // than the size of that batch.
    EXPECT_EQ(reports, (QList<CloudUploadProgress>{{stage, 0, 250}, {stage, 100, 250}, {stage, 200, 250},
                                                   {stage, 250, 250}}));
    expectEachStoredOnce(messages);
    EXPECT_TRUE(coordinator->isShared(chatID.toLower()));

    // The document carries the chat's state as the switch sent it.
    const auto document = awaited(client->chat(chatID, std::nullopt));
    ASSERT_TRUE(document.document.has_value());
    // Three accepted batches took the version from 0 to 3; switching sync on did not raise it.
    EXPECT_EQ(document.document->version, 3);
    const CloudSharedChat shared = CloudSyncCoordinator::sharedChat(*document.document);
    EXPECT_EQ(shared.title, "Refonte");
    EXPECT_EQ(shared.provider, "Claude");
    EXPECT_EQ(shared.projectName, "app");
    EXPECT_EQ(shared.hostName, "Ce Mac");
    EXPECT_EQ(shared.localThreadID, chatID);

    // The first cached copy, and a second upload that finds everything stored.
    const auto cached = cache->chat(chatID);
    ASSERT_TRUE(cached.has_value());
    EXPECT_EQ(cached->messages.size(), 250);
    // Absent, not an empty list. The two compare as different in a cached message, although the
    // uploaded event carries a list in both cases.
    EXPECT_FALSE(cached->messages[0].attachmentIDs.has_value());
    reports.clear();
    coordinator->uploadHistory(chatID, messages, {}, [&](const CloudUploadProgress& p) { reports.append(p); });
    // The list still holds the three posts of the first upload, so the second one sent none. Its
    // reports jump from 0 to 250 because messages found in the server's log count as done.
    EXPECT_EQ(batches().size(), 3);
    EXPECT_EQ(reports, (QList<CloudUploadProgress>{{stage, 0, 250}, {stage, 250, 250}}));
}

TEST_F(CloudSyncTest, UploadHistoryWithoutWorkSendsNothing)
{
    struct Case {
        const char* name;
        bool enabled;
        QList<CloudUploadProgress> reports;
    };
    const auto stage = CloudUploadProgress::Stage::messages;
    // The order matters: switchOn() stays in force for the rest of the test, so the disabled case
    // has to run first. An enabled chat without messages still reports a start and an end, both 0
    // of 0.
    const QList<Case> cases{{"NotEnabled", false, {}}, {"Empty", true, {{stage, 0, 0}, {stage, 0, 0}}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.enabled) switchOn();
        const int before = int(server.requests().size());
        QList<CloudUploadProgress> reports;
        coordinator->uploadHistory(chatID, {}, {}, [&](const CloudUploadProgress& p) { reports.append(p); });
        EXPECT_EQ(reports, c.reports);
        EXPECT_TRUE(batches().isEmpty());
        // The enabled case only rules out batch posts and leaves room for a read of the log; a
        // disabled chat must not contact the server at all.
        if (!c.enabled) {
            EXPECT_EQ(server.requests().size(), before);
        }
    }
}

TEST_F(CloudSyncTest, BatchAndEventSizeLimits)
{
    switchOn();
    // 400,000-byte messages: a fourth would take a batch past 1,500,000 bytes.
    const QList<ChatMessage> large = messagesOf(7, 400'000);
    coordinator->uploadHistory(chatID, large, {});
    // Three messages make 1,200,000 bytes of text and a fourth would make 1,600,000, so the byte
    // limit closes each batch long before 100 events: 7 = 3 + 3 + 1.
    EXPECT_EQ(batches(), (QList<Batch>{{3, 0}, {3, 1}, {1, 2}}));
    expectEachStoredOnce(large);

    // Exactly 500,000 bytes by the measure ("/" counting two) is sent; one more is refused.
    const auto sized = [](int index, qint64 bytes) {
        // Builds a message whose event measures exactly the given size. The 1,000 slashes count
        // 2,000 bytes, so a plain length would give another result. The event is then measured,
        // and the gap is filled with "y" at one byte each.
        ChatMessage message = messageOf(index, 0);
        message.text = QString(1000, u'/');
        message.text += QString(int(bytes - CloudSyncCoordinator::eventSize(CloudSyncCoordinator::uploadEvent(message, {}))), u'y');
        return message;
    };
    const ChatMessage exact = sized(100, 500'000);
    // Checks the builder itself first; if it were off by a byte, the limit checks below would
    // prove nothing.
    ASSERT_EQ(CloudSyncCoordinator::eventSize(CloudSyncCoordinator::uploadEvent(exact, {})), 500'000);
    coordinator->uploadHistory(chatID, {exact}, {});
    EXPECT_EQ(server.eventCounts(chatID)[exact.id].toInt(), 1);
    const ChatMessage over = sized(101, 500'001);
    // The limit is inclusive, so 500,001 is the first size refused. The refusal comes before the
    // event is stored, as the missing id below shows.
    expectFailure([&] { coordinator->uploadHistory(chatID, {over}, {}); },
                     CloudAPIError::responseTooLarge());
    EXPECT_FALSE(server.eventCounts(chatID).contains(over.id));
}

TEST_F(CloudSyncTest, TooLargeMessageStopsTheUploadThere)
{
    switchOn();
    QList<ChatMessage> messages = messagesOf(150);
    // Above the 500,000-byte event limit and placed in the second batch: messages 0 to 99 have
    // filled and posted the first one before this message is measured.
    messages[120].text = QString(600'000, u'z');
    EXPECT_THROW(coordinator->uploadHistory(chatID, messages, {}), CloudAPIError);
    // The closed batch stays posted; the open one (100 to 119) and everything after is not sent.
    EXPECT_EQ(batches(), (QList<Batch>{{100, 0}}));
    const QJsonObject counts = server.eventCounts(chatID);
    EXPECT_EQ(counts.size(), 100);
    EXPECT_FALSE(counts.contains(messages[110].id));
}

TEST_F(CloudSyncTest, ConflictsWithAnotherDevice)
{
    // With deduplication off the server keeps a second copy of a repeated event, so a count of 1
    // proves that the client itself left out what was already stored.
    server.configure({{"dedupe", false}});
    switchOn();
    const QList<ChatMessage> messages = messagesOf(150);
    // Another device stores two of the first batch's messages meanwhile.
    QJsonArray others;
    for (int i : {3, 7}) {
        // Built with the coordinator's own function so that the other device's copies carry the
        // same clientEventId, by which the client recognises them when it reads the log again.
        const auto event = CloudSyncCoordinator::uploadEvent(messages[i], {});
        others.append(QJsonObject{{"clientEventId", event.clientEventId},
                                  {"type", "message"},
                                  {"payload", event.payload.jsonValue()}});
    }
    // Takes effect when the next batch post arrives: the two events are stored as one write, the
    // version moves from 0 to 1, and the post that expected 0 is refused.
    server.interleave("/events/batch", chatID, others);
    coordinator->uploadHistory(chatID, messages, {});
    // Refused at 0, posted again without the two at the new version, then the rest.
    EXPECT_EQ(batches(), (QList<Batch>{{100, 0}, {98, 1}, {50, 2}}));
    expectEachStoredOnce(messages);
    EXPECT_TRUE(cache->pendingThreadIDs().isEmpty());

    // Every event of a batch already stored by the other device: no second post, and the next
    // batch goes at the document's version.
    const QList<ChatMessage> more = [&] {
        QList<ChatMessage> list;
        // 105 new ids that do not overlap with the 150 above: one full batch, which the other
        // device will store, and five messages left over.
        for (int i = 200; i < 305; ++i) list.append(messageOf(i));
        return list;
    }();
    QJsonArray firstHundred;
    for (int i = 0; i < 100; ++i) {
        const auto event = CloudSyncCoordinator::uploadEvent(more[i], {});
        firstHundred.append(QJsonObject{{"clientEventId", event.clientEventId}, {"type", "message"},
                                        {"payload", event.payload.jsonValue()}});
    }
    server.interleave("/events/batch", chatID, firstHundred);
    coordinator->uploadHistory(chatID, more, {});
    // The first upload ended at version 3. The full batch is refused there, the interleaved write
    // makes it 4, and since nothing of that batch is left to send, the five remaining messages go
    // at 4. mid(3) skips the posts of the first upload.
    EXPECT_EQ(batches().mid(3), (QList<Batch>{{100, 3}, {5, 4}}));
    expectEachStoredOnce(more);
}

TEST_F(CloudSyncTest, ConflictRetriesAreBounded)
{
    switchOn();
    // A batch: the fourth 409 ends the upload.
    QJsonArray conflicts;
    // Four refusals use up the first attempt and its three retries, so the batch fails with
    // conflict() after exactly four posts.
    for (int i = 0; i < 4; ++i) conflicts.append(QJsonObject{{"match", "/events/batch"}, {"status", 409}});
    server.script(conflicts);
    expectFailure([&] { coordinator->uploadHistory(chatID, messagesOf(3), {}); },
                     CloudAPIError::conflict());
    EXPECT_EQ(batches().size(), 4);

    // A single append: two conflicts then success reads the document three times.
    struct Case {
        const char* name;
        int conflicts;
        bool succeeds;
    };
    // A single append has a tighter limit than a batch: three attempts in total, each with a fresh
    // read of the document. Two conflicts leave the third attempt to succeed, three use them all
    // up, so both cases read three times.
    const QList<Case> cases{{"TwoConflicts", 2, true}, {"ThreeConflicts", 3, false}};
    // Starts past the ids 0 to 2 used above and moves on for each case, so counts and marks belong
    // to one case only.
    int index = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ChatMessage message = messageOf(index++);
        QJsonArray replies;
        for (int i = 0; i < c.conflicts; ++i) replies.append(QJsonObject{{"match", "/events"}, {"method", "POST"}, {"status", 409}});
        server.script(replies);
        const int reads = requestsEndingWith("GET", chatID);
        const auto publish = [&] { coordinator->publishMessage(message, {}); };
        if (c.succeeds) {
            publish();
            EXPECT_EQ(server.eventCounts(chatID)[message.id].toInt(), 1);
            EXPECT_TRUE(cache->pendingMessageIDs(chatID).isEmpty());
        } else {
            expectFailure(publish, CloudAPIError::conflict());
            // The message keeps its mark after the failure, so a later pass can find it; success
            // above cleared it. Comparing the whole set also shows that nothing else was marked.
            EXPECT_EQ(cache->pendingMessageIDs(chatID), QSet<QString>{message.id});
        }
        EXPECT_EQ(requestsEndingWith("GET", chatID) - reads, 3);
    }
}

TEST_F(CloudSyncTest, AnAppendCutAfterItsStoreIsSentOnce)
{
    // The server stores, then closes the connection without a word: a client (or its HTTP layer)
    // that sent the request again would leave a second copy, since this server keeps both.
    server.configure({{"dedupe", false}});
    switchOn();
    struct Case {
        const char* name;
        QJsonObject reply;
    };
    // In both cases the request is handled, so the events are stored, but the client never gets a
    // complete answer. It cannot tell this from a lost request, and the upload must fail rather
    // than post again.
    const QList<Case> cases{
        {"NothingAnswered", {{"match", "/events/batch"}, {"handle", true}, {"raw", ""}}},
        {"BodyCut", {{"match", "/events/batch"}, {"handle", true}, {"truncateAt", 0}, {"json", QJsonObject{{"a", 1}}}}},
    };
    // Runs on across the cases, so the second one uses ids 30 to 59 and its counts are not touched
    // by the first.
    int offset = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QList<ChatMessage> messages;
        for (int i = 0; i < 30; ++i) messages.append(messageOf(offset++));
        server.script(c.reply);
        // The type of error is left open, since the two kinds of cut may surface differently. What
        // counts is that the call fails and stores one copy.
        EXPECT_ANY_THROW(coordinator->uploadHistory(chatID, messages, {}));
        expectEachStoredOnce(messages);
        // The next pass reads the log and sends nothing again.
        coordinator->uploadHistory(chatID, messages, {});
        expectEachStoredOnce(messages);
    }
    const ChatMessage live = messageOf(99);
    server.script(QJsonObject{{"match", "/events"}, {"method", "POST"}, {"handle", true}, {"raw", ""}});
    EXPECT_ANY_THROW(coordinator->publishMessage(live, {}));
    // Stored by the server yet still marked here: without an answer the client cannot know, so it
    // keeps the mark instead of sending again.
    EXPECT_EQ(server.eventCounts(chatID)[live.id].toInt(), 1);
    EXPECT_EQ(cache->pendingMessageIDs(chatID), QSet<QString>{live.id}) << "left for the next pass";
}

TEST_F(CloudSyncTest, LogPagingAndRemoteIDs)
{
    switchOn();
    // 250 stored events span three pages; an upper-case id stored in lower case counts.
    QList<ChatMessage> messages = messagesOf(250);
    coordinator->uploadHistory(chatID, messages, {});
    ChatMessage upper = messageOf(500);
    upper.id = "AB1C2E3A-9B4D-4C5E-8F70-0A1B2C3D4E5F";
    ChatMessage lowered = upper;
    lowered.id = upper.id.toLower();
    // Stored directly through the inherited client, past the coordinator. The three batches above
    // left the document at version 3, so that is the version to expect here.
    awaited(client->appendChatEvent(chatID, lowered.id, "message",
                                    CloudSyncCoordinator::uploadEvent(lowered, {}).payload, 3));
    messages.append(upper);
    const int reads = requestsEndingWith("GET", "/events");
    coordinator->uploadHistory(chatID, messages, {});
    // The upper-case id found its lower-case copy in the log, so ids are compared in canonical
    // form. A plain comparison would have posted a fourth batch.
    EXPECT_EQ(batches().size(), 3) << "nothing new to send";
    EXPECT_EQ(requestsEndingWith("GET", "/events") - reads, 4) << "three full pages, then an empty one";

    // A log whose server gives the same cursor again stops after that page.
    const QJsonObject page{{"events", QJsonArray{QJsonObject{{"type", "message"}, {"clientEventId", "M-00000"}}}},
                           {"nextCursor", "5"}};
    server.script(QJsonArray{QJsonObject{{"match", "/events"}, {"method", "GET"}, {"json", page}},
                             QJsonObject{{"match", "/events"}, {"method", "GET"}, {"json", page}}});
    const int before = requestsEndingWith("GET", "/events");
    coordinator->uploadHistory(chatID, messagesOf(1), {});
    // The first page gives cursor "5", which is followed; the second gives "5" again, which ends
    // the reading. A loop that followed it blindly would ask a third time.
    EXPECT_EQ(requestsEndingWith("GET", "/events") - before, 2);
}

TEST_F(CloudSyncTest, PublishAndDisable)
{
    const ChatMessage message = messageOf(1);
    // Not synced: nothing at all.
    const int before = int(server.requests().size());
    coordinator->publishMessage(message, {});
    EXPECT_EQ(server.requests().size(), before);
    EXPECT_TRUE(cache->pendingThreadIDs().isEmpty());

    // Synced under the lower-case spelling: a message of the upper-case chat id is published.
    awaited(client->setChatSync(chatID, true, QString("Refonte"), QString("Claude"), std::nullopt));
    cache->setEnabled(true, chatID.toLower());
    // The attachment belongs to this message, so its id is listed in the event. Publishing the
    // message does not depend on a file being at that path.
    coordinator->publishMessage(message, {{"A1", message.id, chatID, "a.txt", "/nowhere", "text/plain", 1}});
    const QJsonArray stored = server.storedEvents(chatID);
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0]["payload"]["attachmentIDs"].toArray(), QJsonArray{"A1"});
    EXPECT_TRUE(cache->pendingThreadIDs().isEmpty());

    // A refused switch changes nothing here; an accepted one forgets the chat and its marks.
    cache->enqueueMessage("M-X", chatID);
    cache->enqueueAttachment("A-X", chatID);
    cache->put(CloudSharedChat{chatID, chatID, "Refonte", "Claude", "app", "h", Date::now(), {}}, std::nullopt,
               std::nullopt);
    // Answers one request only, so the first disable() fails and the second reaches the normal
    // handler. Local state must change only after the server has agreed.
    server.script(QJsonObject{{"match", "/sync"}, {"status", 401}});
    expectFailure([&] { coordinator->disable(chatID); },
                     CloudAPIError::unauthorized());
    EXPECT_TRUE(coordinator->isShared(chatID));
    // Queued under the upper-case id but listed in canonical lower case, once for both marks.
    EXPECT_EQ(coordinator->pendingThreadIDs(), QStringList{chatID.toLower()});
    coordinator->disable(chatID);
    EXPECT_FALSE(coordinator->isShared(chatID));
    EXPECT_TRUE(coordinator->pendingThreadIDs().isEmpty());
    EXPECT_FALSE(cache->chat(chatID).has_value());
    // Switching off sends the flag alone, without the title and provider that go along when
    // switching on.
    EXPECT_EQ(server.lastBody(), R"({"enabled":false})");
}

TEST_F(CloudSyncTest, AttachmentsAreStoredAndLinkedOnce)
{
    switchOn();
    QTemporaryDir files;
    // resize() gives the file its length without the test writing any content. With create false
    // the record still claims a size, but no file exists at its path.
    const auto fileOf = [&](const QString& id, qint64 size, bool create = true) {
        const QString path = files.filePath(id + ".bin");
        if (create) {
            QFile file(path);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.resize(size);
        }
        return ChatAttachment{id, "M-00001", chatID, id + ".bin", path, "application/octet-stream", size};
    };
    const ChatAttachment first = fileOf("A1", 10);
    // One byte over the limit, the smallest size that must be skipped.
    const ChatAttachment tooLarge = fileOf("A2", CloudSyncAPIClient::attachmentByteLimit + 1);
    const ChatAttachment gone = fileOf("A3", 10, false);
    const ChatAttachment last = fileOf("A4", 20);
    const QList<ChatAttachment> all{first, tooLarge, gone, last};

    QList<CloudUploadProgress> reports;
    coordinator->uploadAttachments(chatID, all, [&](const CloudUploadProgress& p) { reports.append(p); });
    // The file that can never go and the one that is gone are skipped without a mark; the
    // others are stored and linked.
    EXPECT_EQ(requestsEndingWith("PUT", "/attachments/A1"), 1);
    EXPECT_EQ(requestsEndingWith("PUT", "/attachments/A4"), 1);
    EXPECT_EQ(requestsEndingWith("PUT", "/attachments/A2") + requestsEndingWith("PUT", "/attachments/A3"), 0);
    EXPECT_TRUE(cache->pendingThreadIDs().isEmpty());
    // Four files give five reports and the last stands at 4 of 4, so skipped files count as done
    // and the progress still reaches its end.
    EXPECT_EQ(reports.size(), 5);
    EXPECT_EQ(reports.last(), (CloudUploadProgress{CloudUploadProgress::Stage::attachments, 4, 4}));

    // A second pass over the same list stores nothing and links nothing again.
    coordinator->uploadAttachments(chatID, all);
    const QJsonObject counts = server.eventCounts(chatID);
    // A link is an event whose id is the attachment's id, so the same counts show whether it was
    // linked twice.
    EXPECT_EQ(counts["A1"].toInt(), 1);
    EXPECT_EQ(counts["A4"].toInt(), 1);
    EXPECT_FALSE(counts.contains("A2"));
    EXPECT_EQ(requestsEndingWith("PUT", "/attachments/A1"), 1);

    // Link conflicts: three in a row fail the call and leave the attachment marked.
    const ChatAttachment fifth = fileOf("A5", 5);
    // Linking has the same limit as a single append: the third conflict in a row ends the call.
    server.script(QJsonArray{QJsonObject{{"match", "/events"}, {"method", "POST"}, {"status", 409}},
                             QJsonObject{{"match", "/events"}, {"method", "POST"}, {"status", 409}},
                             QJsonObject{{"match", "/events"}, {"method", "POST"}, {"status", 409}}});
    expectFailure([&] { coordinator->uploadAttachments(chatID, {fifth}); },
                     CloudAPIError::conflict());
    // The mark is what brings the attachment back in a later pass; the call that succeeds further
    // down clears it.
    EXPECT_EQ(cache->pendingAttachmentIDs(chatID), QSet<QString>{"A5"});
    // A transient failure of the listing fails the call before anything is marked.
    server.script(QJsonObject{{"match", "/attachments"}, {"method", "GET"}, {"status", 503}});
    expectFailure([&] { coordinator->uploadAttachments(chatID, {fifth}); },
                     CloudAPIError::server(503));
    coordinator->uploadAttachments(chatID, {fifth});
    EXPECT_TRUE(cache->pendingThreadIDs().isEmpty());
    EXPECT_EQ(server.eventCounts(chatID)["A5"].toInt(), 1);

    // Not enabled or nothing given: no request, no report.
    const int before = int(server.requests().size());
    reports.clear();
    // Unlike uploadHistory, which reports 0 of 0 for an empty list, an empty attachment list gives
    // no report even when the chat is enabled.
    coordinator->uploadAttachments(chatID, {}, [&](const CloudUploadProgress& p) { reports.append(p); });
    coordinator->uploadAttachments("other-chat", all, [&](const CloudUploadProgress& p) { reports.append(p); });
    EXPECT_EQ(server.requests().size(), before);
    EXPECT_TRUE(reports.isEmpty());
}

TEST_F(CloudSyncTest, ReconciliationSweepsEveryFiveMinutes)
{
    cache->setEnabled(true, "chat-b");
    cache->setEnabled(true, "chat-a");
    cache->enqueueMessage("m", "chat-a");
    const Date start = Date::fromSecondsSince1970(1'700'000'000);
    // No sweep has been completed yet, so one is due at once. chat-a is both pending and enabled
    // but is named only once.
    EXPECT_EQ(coordinator->reconciliationThreadIDs(start), (CloudSyncCoordinator::Reconciliation{{"chat-a", "chat-b"}, true}));
    // Asking for the ids does not record a sweep; only this call does. The cases below are
    // therefore all measured from start, whichever ran before.
    coordinator->completeEnabledSweep(start);
    struct Case {
        const char* name;
        double after;
        CloudSyncCoordinator::Reconciliation expected;
    };
    // The 300-second limit is inclusive: at 299 only the pending chat is returned, at 300 every
    // enabled one. A clock set back by ten seconds does not trigger a sweep.
    const QList<Case> cases{{"Soon", 299, {{"chat-a"}, false}},
                            {"Earlier", -10, {{"chat-a"}, false}},
                            {"Due", 300, {{"chat-a", "chat-b"}, true}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(coordinator->reconciliationThreadIDs(start.addingSeconds(c.after)), c.expected);
    }
}

TEST_F(CloudSyncTest, RegistryKeepsOneCoordinatorPerAccount)
{
    // Shared by the whole process, so entries made here would outlive the test; both accounts are
    // removed at the end.
    CloudSyncRegistry& registry = CloudSyncRegistry::shared();
    const auto first = registry.coordinator(makeClient(server.baseURL()), session, server.baseURL());
    CloudSyncAPIClient* firstClient = &first->api();
    EXPECT_EQ(registry.coordinator(makeClient(server.baseURL()), session, server.baseURL()), first);
    // The second call brought a new client, but the existing coordinator keeps the one it was
    // created with.
    EXPECT_EQ(&first->api(), firstClient);
    CloudAuthSession other = session;
    // Only the user id differs, which is enough for a separate coordinator and a separate cache
    // folder on the same server.
    other.user.id = "user-2";
    const auto second = registry.coordinator(makeClient(server.baseURL()), other, server.baseURL());
    EXPECT_NE(second, first);
    EXPECT_NE(second->cache().directory(), first->cache().directory());
    EXPECT_TRUE(first->cache().directory().startsWith(CloudSyncRegistry::cacheRoot()));
    registry.remove(server.baseURL(), session.user.id);
    const auto fresh = registry.coordinator(makeClient(server.baseURL()), session, server.baseURL());
    EXPECT_NE(fresh, first);
    // Removing the account drops its coordinator, so the next request builds a new one whose
    // revision starts from 0.
    EXPECT_EQ(fresh->currentRevision(), 0);
    registry.remove(server.baseURL(), session.user.id);
    registry.remove(server.baseURL(), "user-2");

    // Signed out (no session stored for the configured address): nothing, and no folder.
    EXPECT_EQ(CloudChatBridge::coordinator(), nullptr);
}

} // namespace
