/*
 * Exercises how shared chats are refreshed and polled, from the server's replies through the
 * coordinator into a cache on disk. The test's own client plays another device that shares chats
 * and appends to their logs, while the coordinator reads through a separate client; replies
 * scripted on the server stand in where its own answer would not give the case. Tests then compare
 * the returned chats with the cache, its stored tags and cursors, and the requests the server
 * recorded. Several checks take the request count before an action and look only at later
 * requests, so the mark has to be read first. The poller tests add a manual clock, on which waits
 * end only when the test advances it.
 */
#include "cloud/api/CloudClientSupport.h"
#include "cloud/sync/CloudSyncCoordinator.h"
#include "cloud/sync/CloudSyncPoller.h"
#include "platform/Cancellation.h"
#include "support/ManualClock.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QMutex>
#include <QSemaphore>
#include <atomic>
#include <QThreadPool>

#include <QFileInfo>
#include <QJsonArray>
#include <QTemporaryDir>

namespace {

// A UUID in capitals, so that tests can send its lowercase form and expect the same chat. chatB is
// no UUID, which keeps plain text ids covered as well.
const QString chatA = QStringLiteral("6F1C2E3A-9B4D-4C5E-8F70-0A1B2C3D4E5F");
const QString chatB = QStringLiteral("Chat-B");
const QString attachmentA = QStringLiteral("AAAAAAAA-0000-4000-8000-000000000001");
const QString attachmentB = QStringLiteral("BBBBBBBB-0000-4000-8000-000000000002");

// Offsets from one fixed instant, so a larger argument is a later date. The text comes from the
// coordinator's own writer; MalformedEventsAreSkipped edits it and relies on its 'T' separator and
// on a zone suffix of one character.
QString at(int seconds)
{
    return CloudSyncCoordinator::writtenDate(Date::fromSecondsSince1970(1'700'000'000 + seconds));
}

// With no attachments argument the key "attachmentIDs" is left out altogether, whereas an empty
// list would write an empty array.
CloudJSON messageJSON(const QString& id, const QString& text, const QString& createdAt,
                      const std::optional<QStringList>& attachments = std::nullopt)
{
    CloudJSON::Object object{{"id", CloudJSON::string(id)},
                             {"role", CloudJSON::string("user")},
                             {"text", CloudJSON::string(text)},
                             {"createdAt", CloudJSON::string(createdAt)}};
    if (attachments) {
        CloudJSON::Array ids;
        for (const QString& a : *attachments) ids.append(CloudJSON::string(a));
        object.insert("attachmentIDs", CloudJSON::array(ids));
    }
    return CloudJSON::object(object);
}

CloudJSON linkJSON(const QString& attachment, const QString& message)
{
    return CloudJSON::object({{"attachmentID", CloudJSON::string(attachment)}, {"messageID", CloudJSON::string(message)}});
}

// Gives "id:text", followed by "[a,b]" only if the message carries an attachment list. A missing
// list and an empty one therefore compare as different: "m:t" against "m:t[]".
QString describe(const CloudSharedMessage& m)
{
    QString text = m.id + ":" + m.text;
    if (m.attachmentIDs) text += "[" + m.attachmentIDs->join(',') + "]";
    return text;
}

QStringList describe(const QList<CloudSharedMessage>& messages)
{
    QStringList list;
    for (const CloudSharedMessage& m : messages) list.append(describe(m));
    return list;
}

QStringList idsOf(const QList<CloudSharedChat>& chats)
{
    QStringList ids;
    for (const CloudSharedChat& chat : chats) ids.append(chat.id);
    return ids;
}

class CloudRefreshTest : public CloudClientTest {
protected:
    void SetUp() override
    {
        CloudClientTest::SetUp();
        // A fatal assertion in the base SetUp leaves only that function, so it has to be checked
        // here before signing in against a server that may not have started.
        ASSERT_FALSE(HasFatalFailure());
        session = signIn();
        // Keyed by server and signed-in user. The coordinator below gets this same object, so
        // tests can prepare what it will find and read what it stored.
        cache = std::make_shared<CloudSyncCache>(CloudSyncRegistry::accountKey(server.baseURL(), session.user.id),
                                                 root.path(), CloudSyncRegistry::cacheBytes,
                                                 CloudSyncRegistry::cacheChatBytes);
        coordinator = std::make_shared<CloudSyncCoordinator>(makeClient(server.baseURL()), cache);
    }

    // Sharing switched on by "another device", the document's state holding `messages`.
    void share(const QString& id, const QString& title, const CloudJSON::Array& messages = {})
    {
        const CloudJSON snapshot = CloudJSON::object({{"localThreadID", CloudJSON::string("L-" + id)},
                                                      {"projectName", CloudJSON::string("app")},
                                                      {"hostName", CloudJSON::string("Poste")},
                                                      {"messages", CloudJSON::array(messages)}});
        awaited(client->setChatSync(id, true, title, QString("Claude"), snapshot));
    }

    void append(const QString& id, const QString& type, const CloudJSON& payload)
    {
        // appendChatEvent takes the document's version, so it is read afresh for each event. This
        // adds a request for the chat's path to the server's record, which tests that look at
        // document requests must allow for.
        const auto document = awaited(client->chat(id, std::nullopt));
        ASSERT_TRUE(document.document.has_value());
        // Static, so event ids keep rising over all calls in the process and two events never
        // share one, even in different chats.
        static int sequence = 0;
        awaited(client->appendChatEvent(id, QString("E-%1").arg(++sequence), type, payload, document.document->version));
    }

    // The requests made so far whose path (without the query) ends with `suffix`.
    QList<QJsonObject> requestsTo(const QString& suffix, qsizetype from = 0)
    {
        // `from` is an index into the server's whole record, normally its size noted just before
        // the action under test.
        QList<QJsonObject> found;
        const QJsonArray all = server.requests();
        for (qsizetype k = from; k < all.size(); ++k) {
            const QJsonObject object = all[k].toObject();
            // The query is cut off for the comparison only; the returned object keeps its full
            // path, so a caller can still check the cursor. A suffix "/chats/X" does not match
            // "/chats/X/events", which keeps document and log requests apart.
            if (object["path"].toString().section('?', 0, 0).endsWith(suffix)) found.append(object);
        }
        return found;
    }

    // Declared before the cache and the coordinator, so it is destroyed after the fixture has let
    // go of both and their directory outlives them.
    QTemporaryDir root;
    CloudAuthSession session;
    std::shared_ptr<CloudSyncCache> cache;
    std::shared_ptr<CloudSyncCoordinator> coordinator;
};

TEST_F(CloudRefreshTest, RefreshMergesDocumentCacheAndLog)
{
    // The log below corrects this document: m2 is replaced by its later version from second 21,
    // and m3 from second 15 goes between m1 and m2. The link to "nowhere" and the event with
    // nothing but an id leave no trace in the result.
    share(chatA, "Plan", {messageJSON("m1", "un", at(10), QStringList{attachmentA}), messageJSON("m2", "deux", at(20))});
    append(chatA, "attachment_link", linkJSON(attachmentB, "m3")); // its message comes later in the log
    append(chatA, "message", messageJSON("m3", "trois", at(15)));
    append(chatA, "message", messageJSON("m2", "deux bis", at(21), QStringList{attachmentB}));
    append(chatA, "attachment_link", linkJSON(attachmentA.toLower(), "m1")); // the same UUID
    append(chatA, "attachment_link", linkJSON(attachmentB, "nowhere"));
    append(chatA, "message", messageJSON("m4", "quatre", at(30)));
    append(chatA, "message", messageJSON("M4", "QUATRE", at(30))); // another message, same time
    append(chatA, "message", CloudJSON::object({{"id", CloudJSON::string("bad")}}));

    const std::optional<CloudSharedChat> first = coordinator->refreshChat(chatA);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->title, "Plan");
    EXPECT_EQ(first->localThreadID, "L-" + chatA);
    // Ordered by date, then by id: M4 and m4 share second 30 and the capital sorts first, which
    // also shows that message ids are compared with case. The lowercase link to m1 adds no second
    // attachment, since it names the same UUID.
    EXPECT_EQ(describe(first->messages),
              (QStringList{"m1:un[" + attachmentA + "]", "m3:trois[" + attachmentB + "]",
                           "m2:deux bis[" + attachmentB + "]", "M4:QUATRE", "m4:quatre"}));
    // Stored with the document's tag and the last page's cursor; the log was read from its start.
    const CloudSyncCache::Validators stored = cache->chatValidators(chatA);
    EXPECT_TRUE(stored.etag.has_value());
    // Eight events were appended, and the cursor counts the skipped ones too; otherwise the next
    // refresh would read them again.
    EXPECT_EQ(stored.cursor, "8");
    EXPECT_EQ(cache->chat(chatA), first);
    const QList<QJsonObject> documentRequests = requestsTo("/chats/" + chatA);
    // Every append fetched this path as well, so only the last request is the coordinator's. With
    // nothing cached it must not send a tag, as a 304 would leave it without a document.
    EXPECT_FALSE(documentRequests.last()["headers"].toObject().contains("if-none-match"));

    // Unchanged document: a 304, the cached copy plus the events after the stored cursor.
    append(chatA, "message", messageJSON("m5", "cinq", at(40)));
    // Noted after the append and before the refresh, so the first log page found from here on is
    // the one the second refresh asked for.
    const qsizetype afterAppend = server.requests().size();
    awaited(client->setChatSync(chatA, true, QString("Plan renommé"), QString("Claude"),
                                CloudJSON::object({{"messages", CloudJSON::array({messageJSON("m1", "autre", at(10),
                                                                                              QStringList{"D"})})}})));
    // The rename changed the document: its m1 loses to the cached one except for the new id,
    // and m3, absent from the new document, stays.
    const std::optional<CloudSharedChat> second = coordinator->refreshChat(chatA);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->title, "Plan renommé");
    EXPECT_EQ(describe(second->messages),
              (QStringList{"m1:un[" + attachmentA + ",D]", "m3:trois[" + attachmentB + "]",
                           "m2:deux bis[" + attachmentB + "]", "M4:QUATRE", "m4:quatre", "m5:cinq"}));
    const QList<QJsonObject> pages = requestsTo("/events", afterAppend);
    ASSERT_FALSE(pages.isEmpty());
    // Reading resumes after the eighth event, so m5 is the only message that the log adds this
    // time.
    EXPECT_TRUE(pages.first()["path"].toString().endsWith("cursor=8"));

    // Nothing new: the document answers 304 and the copy stays as it was.
    const qsizetype settled = server.requests().size();
    EXPECT_EQ(coordinator->refreshChat(chatA), second);
    const QList<QJsonObject> conditional = requestsTo("/chats/" + chatA, settled);
    // A 304 with a cached copy is enough; the document is not asked for a second time.
    ASSERT_EQ(conditional.size(), 1);
    EXPECT_TRUE(conditional[0]["headers"].toObject().contains("if-none-match"));
}

// Puts every unusable event ahead of two good ones on a single page, so one that stopped the
// reading or failed the refresh would also lose the good messages.
TEST_F(CloudRefreshTest, MalformedEventsAreSkipped)
{
    share(chatA, "Plan");
    const QString good = QString::fromUtf8(messageJSON("ok", "bon", at(1)).write());
    struct Case {
        const char* name;
        QString event; // one JSON value of the log
    };
    // Dates are read strictly: a number is refused, and so is a space in place of the 'T',
    // although the rest of that date is well formed. An event of an unknown type is passed over
    // rather than treated as an error.
    const QList<Case> cases{
        {"NotAnObject", "[1, 2]"},
        {"PayloadNotAnObject", R"({"type": "message", "payload": "texte"})"},
        {"TypeNotAText", R"({"type": 3, "payload": {}})"},
        {"LinkWithoutMessageID", R"({"type": "attachment_link", "payload": {"attachmentID": "X"}})"},
        {"NumericCreatedAt", R"({"type": "message", "payload": {"id": "n", "role": "user", "text": "t", "createdAt": 5}})"},
        {"SpaceForT", QString(R"({"type": "message", "payload": {"id": "s", "role": "user", "text": "t", "createdAt": "%1"}})")
                          .arg(at(2).replace('T', ' '))},
        {"OtherType", R"({"type": "title", "payload": {"title": "x"}})"},
    };
    QStringList events;
    for (const Case& c : cases) events.append(c.event);
    // Cuts the closing "Z" and puts a fraction before it, giving second 3.25. The value is exact
    // in binary, so the date can be compared for equality further down.
    const QString fraction = QString(R"({"type": "message", "payload": {"id": "f", "role": "user", "text": "t", "createdAt": "%1"}})")
                                 .arg(at(3).chopped(1) + ".250Z");
    events.append(fraction);
    // Placed after "f" in the log but dated second 1, so it must come first in the result: dates
    // decide the order, not the position in the log.
    events.append(QString(R"({"type": "message", "payload": %1})").arg(good));
    const QByteArray page = "{\"events\": [" + events.join(',').toUtf8() + "], \"nextCursor\": \"7\"}";
    // The first reply is built as text because its events are raw JSON fragments. The second
    // repeats cursor "7", the one it was sent, and that is what ends the reading.
    server.script(QJsonArray{QJsonObject{{"match", "/events"}, {"text", QString::fromUtf8(page)}},
                             QJsonObject{{"match", "/events"}, {"text", R"({"events": [], "nextCursor": "7"})"}}});
    const std::optional<CloudSharedChat> chat = coordinator->refreshChat(chatA);
    ASSERT_TRUE(chat.has_value());
    EXPECT_EQ(describe(chat->messages), (QStringList{"ok:bon", "f:t"}));
    EXPECT_EQ(chat->messages[1].createdAt, Date::fromSecondsSince1970(1'700'000'003.25));
    EXPECT_EQ(cache->chatValidators(chatA).cursor, "7");
}

// Checks both sides of the page limit: a log that ends exactly on page 1,000 is accepted whole,
// while one that would need another page is refused whole.
TEST_F(CloudRefreshTest, EventLogPagingStopsAtOneThousandPages)
{
    share(chatA, "Plan");
    // Pages answered by the script: page k holds one message and names cursor k; the 1,000th
    // either repeats the cursor it was sent (the end) or names a new one (a 1,001st page).
    const auto scriptPages = [&](bool endsInTime) {
        QJsonArray replies;
        for (int k = 1; k <= 1000; ++k) {
            // Page 1,000 is requested with cursor 999. Answering 999 says that nothing follows,
            // while answering 1000 calls for one more page.
            const QString next = QString::number(k == 1000 && endsInTime ? 999 : k);
            const QJsonObject event{{"type", "message"},
                                    {"payload", messageJSON(QString("p%1").arg(k, 4, 10, QChar(u'0')), "t", at(k))
                                                    .jsonValue()}};
            const QJsonObject body{{"events", QJsonArray{event}}, {"nextCursor", next}};
            replies.append(QJsonObject{{"match", "/events"}, {"json", body}});
        }
        server.script(replies);
    };
    scriptPages(false);
    try {
        coordinator->refreshChat(chatA);
        ADD_FAILURE() << "a 1,001st page was needed";
    } catch (const CloudAPIError& error) {
        EXPECT_EQ(error, CloudAPIError::invalidResponse());
    }
    // The thousand pages already read are dropped, so no partial chat and no cursor into the
    // middle of the log is kept.
    EXPECT_FALSE(cache->chat(chatA).has_value()) << "nothing stored";
    // The limit applies before sending: the extra page is never requested. This is counted before
    // the second run adds its own thousand requests.
    EXPECT_EQ(requestsTo("/events").size(), 1000);

    scriptPages(true);
    const std::optional<CloudSharedChat> chat = coordinator->refreshChat(chatA);
    ASSERT_TRUE(chat.has_value());
    // The page that ends the log still carries a message, and it must be counted too.
    EXPECT_EQ(chat->messages.size(), 1000);
    EXPECT_EQ(cache->chatValidators(chatA).cursor, "999");
}

TEST_F(CloudRefreshTest, NotModifiedWithNothingCachedAsksOnceWithoutTag)
{
    share(chatA, "Plan");
    // A tag is stored but the copy it names is gone.
    cache->put(CloudSharedChat{chatA, std::nullopt, "Ancien", "Claude", "", "", Date{1}, {}}, QString("\"old\""),
               std::nullopt);
    // Removes the chat's own file behind the cache's back. The tag is kept elsewhere, so it
    // outlives the copy.
    QFile::remove(QDir(cache->directory()).filePath(CloudSyncCache::digest(CloudSyncCache::canonical(chatA)) + ".json"));
    ASSERT_FALSE(cache->chat(chatA).has_value());
    // Covers one request only. The retry reaches the server's own answer and so brings the real
    // title, "Plan", instead of the cached "Ancien".
    server.script(QJsonObject{{"match", "/chats/" + chatA}, {"status", 304}});
    const qsizetype mark = server.requests().size();
    const std::optional<CloudSharedChat> chat = coordinator->refreshChat(chatA);
    ASSERT_TRUE(chat.has_value());
    EXPECT_EQ(chat->title, "Plan");
    const QList<QJsonObject> documents = requestsTo("/chats/" + chatA, mark);
    ASSERT_EQ(documents.size(), 2);
    // Without a tag the server has no ground to answer 304 again, so the retry can bring the
    // document.
    EXPECT_FALSE(documents[1]["headers"].toObject().contains("if-none-match"));

    // Twice 304 with nothing cached: nothing returned, nothing stored, no log read.
    const QString other = "Chat-C";
    share(other, "C");
    // Both the first request and the retry get a 304. The coordinator must then give up instead of
    // asking a third time.
    server.script(QJsonArray{QJsonObject{{"match", "/chats/" + other}, {"status", 304}},
                             QJsonObject{{"match", "/chats/" + other}, {"status", 304}}});
    EXPECT_FALSE(coordinator->refreshChat(other).has_value());
    EXPECT_FALSE(cache->chat(other).has_value());
    EXPECT_TRUE(requestsTo("/chats/" + other + "/events").isEmpty());
}

// Pages of the feed as the server could send them, applied to a cache holding chats A and B.
TEST_F(CloudRefreshTest, PollAppliesTheLastEventOfEachChat)
{
    share(chatA, "A");
    share(chatB, "B");
    const auto feedEntry = [](const QString& kind, const QString& id, const QString& operation) {
        // Cursor and date are the same in every entry, so only the position in the list can tell
        // which event is a chat's last.
        return QJsonObject{{"cursor", "1"}, {"kind", kind}, {"resourceId", id}, {"operation", operation},
                           {"createdAt", at(0)}};
    };
    struct Case {
        const char* name;
        QJsonArray events;
        QJsonArray extraReplies; // scripted answers for the refreshes
        QStringList refreshed;   // in the order of each chat's last event
        QStringList cachedAfter;
        bool fails = false;
    };
    // Only the last event of a chat counts. In LastEventOrder B appears first and third, so A is
    // refreshed before B, and B just once. Ids and operations are matched without regard to case,
    // and an operation that is not a removal, even "" or "x", causes a refresh. A 404 during a
    // refresh removes the chat and the poll goes on; a 500 ends the poll.
    const QList<Case> cases{
        {"ChangedThenRemovedInCapitals",
         {feedEntry("chat", chatA, "upsert"), feedEntry("chat", chatB, "events"),
          feedEntry("chat", chatA.toLower(), "DELETED")},
         {}, {chatB}, {chatB}},
        {"LastEventOrder",
         {feedEntry("chat", chatB, "upsert"), feedEntry("chat", chatA, ""), feedEntry("chat", chatB, "events")},
         {}, {chatA, chatB}, {chatA, chatB}},
        {"OtherKindsOnly", {feedEntry("memory", chatA, "deleted"), feedEntry("chats", chatB, "deleted")}, {}, {},
         {chatA, chatB}},
        {"DisabledNotCached", {feedEntry("chat", "Chat-Z", "disabled"), feedEntry("chat", chatB, "x")}, {}, {chatB},
         {chatA, chatB}},
        {"GoneDuringPoll",
         {feedEntry("chat", chatA, "upsert"), feedEntry("chat", chatB, "upsert")},
         {QJsonObject{{"match", "/chats/" + chatA}, {"status", 404}}}, {chatB}, {chatB}},
        {"ServerError",
         {feedEntry("chat", chatB, "upsert"), feedEntry("chat", chatA, "upsert")},
         {QJsonObject{{"match", "/chats/" + chatA}, {"status", 500}}}, {}, {chatA, chatB}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from both chats freshly cached and from known list validators,
        // whatever the case before it removed or stored.
        for (const QString& id : {chatA, chatB}) cache->removeChat(id);
        ASSERT_TRUE(coordinator->refreshChat(chatA));
        ASSERT_TRUE(coordinator->refreshChat(chatB));
        cache->setListValidators(QString("\"avant\""), QString("3"));
        const qint64 revision = coordinator->currentRevision();
        QJsonArray replies{QJsonObject{{"match", "/sync/chats"},
                                       {"json", QJsonObject{{"events", c.events}, {"nextCursor", "8"}}},
                                       {"headers", QJsonObject{{"ETag", "\"apres\""}}}}};
        for (const QJsonValue& reply : c.extraReplies) replies.append(reply);
        server.script(replies);

        // Declared outside the try, so it stays empty when pollOnce throws, as the ServerError
        // case expects.
        QStringList refreshed;
        try {
            refreshed = idsOf(coordinator->pollOnce());
            EXPECT_FALSE(c.fails);
            EXPECT_EQ(cache->listValidators(), (CloudSyncCache::Validators{QString("\"apres\""), QString("8")}));
            // One step for each poll that brought a page, even in OtherKindsOnly, where no chat
            // changes.
            EXPECT_EQ(coordinator->currentRevision(), revision + 1);
        } catch (const CloudAPIError& error) {
            EXPECT_TRUE(c.fails) << error.what();
            EXPECT_EQ(error, CloudAPIError::server(500));
            // B was refreshed before A failed, yet the old tag and cursor stay, so the next poll
            // asks from the same place and the failed change is not passed over.
            EXPECT_EQ(cache->listValidators(), (CloudSyncCache::Validators{QString("\"avant\""), QString("3")}));
            EXPECT_EQ(coordinator->currentRevision(), revision);
        }
        EXPECT_EQ(refreshed, c.refreshed);
        // The order of allChats is not under test, so both lists are sorted before they are
        // compared.
        QStringList cached = idsOf(cache->allChats());
        cached.sort();
        QStringList expected = c.cachedAfter;
        expected.sort();
        EXPECT_EQ(cached, expected);
    }
}

TEST_F(CloudRefreshTest, PollAgainstTheServerFeed)
{
    share(chatA, "A");
    share(chatB, "B");
    EXPECT_EQ(idsOf(coordinator->pollOnce()), (QStringList{chatA, chatB}));
    const qint64 revision = coordinator->currentRevision();
    const QString index = QDir(cache->directory()).filePath("index.json");
    const QDateTime written = QFileInfo(index).lastModified();

    // Unchanged: one conditional request answered 304, nothing written, no refresh.
    const qsizetype mark = server.requests().size();
    EXPECT_TRUE(coordinator->pollOnce().isEmpty());
    const QList<QJsonObject> polls = requestsTo("/sync/chats", mark);
    // Counts requests of every kind, so a needless refresh of a chat would show here too.
    ASSERT_EQ(server.requests().size() - mark, 1);
    ASSERT_EQ(polls.size(), 1);
    EXPECT_TRUE(polls[0]["headers"].toObject().contains("if-none-match"));
    EXPECT_EQ(QFileInfo(index).lastModified(), written);
    EXPECT_EQ(coordinator->currentRevision(), revision);

    // Deleted on the server: removed here.
    server.deleteChat(chatB);
    // A removed chat is not among the returned ones, so an empty result does not mean that the
    // cache is unchanged.
    EXPECT_TRUE(coordinator->pollOnce().isEmpty());
    EXPECT_FALSE(cache->chat(chatB).has_value());
    EXPECT_TRUE(cache->chat(chatA).has_value());

    // A cancelled poll throws before it asks.
    std::stop_source stop;
    stop.request_stop();
    const qsizetype before = server.requests().size();
    EXPECT_THROW(coordinator->pollOnce(stop.get_token()), CancellationError);
    EXPECT_EQ(server.requests().size(), before);
}

// A feed that repeats and rewinds its entries over several polls while another device appends:
// the cached chat holds each message once.
TEST_F(CloudRefreshTest, RepeatedAndRewoundFeedKeepsEachMessageOnce)
{
    share(chatA, "A");
    for (int round = 0; round < 4; ++round) {
        for (int k = 0; k < 3; ++k)
            append(chatA, "message", messageJSON(QString("r%1-%2").arg(round).arg(k), "t", at(round * 10 + k)));
        // Even rounds rewind the feed and odd ones repeat its entries, so both happen twice, each
        // time with three new messages in the log.
        if (round % 2) server.repeatFeed(3);
        else server.rewindFeed();
        coordinator->pollOnce();
    }
    const std::optional<CloudSharedChat> chat = cache->chat(chatA);
    ASSERT_TRUE(chat.has_value());
    QStringList ids;
    for (const CloudSharedMessage& m : chat->messages) ids.append(m.id);
    // Four rounds of three messages make 12. The list's size shows a lost or doubled message, and
    // the set's size shows that the 12 are all different.
    EXPECT_EQ(ids.size(), 12);
    EXPECT_EQ(QSet<QString>(ids.begin(), ids.end()).size(), 12);
}

// Adds the manual clock to the refresh fixture. It starts at the present time because of the
// session, and then moves only when a test advances it.
class CloudPollerTest : public CloudRefreshTest {
protected:
    // Sessions expire by the wall clock.
    ManualClock clock{Date::fromSecondsSince1970(double(QDateTime::currentSecsSinceEpoch()))};
};

TEST_F(CloudPollerTest, WaitsGrowAfterFailuresAndShrinkAfterSuccess)
{
    share(chatA, "A");
    // The poller's callbacks run on its worker thread while the test reads these values on the
    // main thread, hence the lock, and the atomic flag for the foreground.
    QMutex lock;
    int polls = 0, errors = 0;
    QList<QStringList> changes;
    std::atomic<bool> foreground = false;
    const auto finished = [&] {
        QMutexLocker locked(&lock);
        return polls + errors;
    };

    CloudSyncPoller poller(coordinator);
    const auto start = [&] {
        poller.start([&] { return foreground.load(); },
                     [&](const QList<CloudSharedChat>& chats) {
                         QMutexLocker locked(&lock);
                         changes.append(idsOf(chats));
                     },
                     [&](Date) {
                         QMutexLocker locked(&lock);
                         ++polls;
                     },
                     [&](std::exception_ptr) {
                         QMutexLocker locked(&lock);
                         ++errors;
                     });
    };

    const QJsonObject failure{{"match", "/sync/chats"}, {"status", 500}};
    const auto limited = [](const QString& after) {
        return QJsonObject{{"match", "/sync/chats"}, {"status", 429}, {"headers", QJsonObject{{"Retry-After", after}}}};
    };
    struct Step {
        QJsonObject reply; // empty: the server's own answer
        double wait;       // before the next poll
        bool foreground = false;
    };
    // Failures double the wait from 4 s up to 60 s, so the fifth gives 60 and not 64. A success
    // resets the count, to 12 s in the background or 2 s in the foreground. The two 429 replies
    // use their own delay but still count: the failure after them is the fourth since the success,
    // and 4, 8, 16, 32 gives 32.
    const QList<Step> steps{
        {failure, 4}, {failure, 8}, {failure, 16}, {failure, 32}, {failure, 60}, {failure, 60},
        {{}, 12},                                  // a success in the background
        {failure, 4},                              // counting starts again
        {limited("0.2"), 1}, {limited("900"), 300}, // the server's delay, kept within 1…300 s
        {failure, 32},                             // Retry-After counted as failures
        {{}, 2, true},                             // a success in the foreground
    };
    for (qsizetype k = 0; k < steps.size(); ++k) {
        SCOPED_TRACE(k);
        const Step& step = steps[k];
        // The flag and the scripted reply must be in place before the clock moves, since the
        // advance below sets off the poll that uses them.
        foreground = step.foreground;
        if (!step.reply.isEmpty()) server.script(step.reply);
        if (k == 0) start();
        else clock.advance(0.25); // the end of the previous wait
        // Waits for the next timer as well as for the poll's end. Advancing the clock before that
        // timer exists would not count towards its wait.
        ASSERT_TRUE(waitUntil([&] { return finished() == k + 1 && clock.pendingCount(QCoreApplication::instance()) == 1; }, 20000));
        // Stops a quarter of a second short. For a wait of 4 s this advances 3.75 and the timer
        // must still be pending; the next step's 0.25 must then set it off, or that step runs into
        // its timeout. Waits too short and too long are thus both caught.
        clock.advance(step.wait - 0.25);
        EXPECT_EQ(clock.pendingCount(QCoreApplication::instance()), 1) << "polled before its wait was over";
    }
    {
        QMutexLocker locked(&lock);
        EXPECT_EQ(polls, 2);
        EXPECT_EQ(errors, 10);
        // The first success refreshed A; the second found the feed unchanged (304).
        EXPECT_EQ(changes, (QList<QStringList>{{chatA}}));
    }

    // A second start replaces the loop: the first one's wait is cancelled.
    start();
    // The last step left its 2 s wait pending, so a count of 1 after the thirteenth poll means
    // that the old wait is gone and only the new loop's remains.
    ASSERT_TRUE(waitUntil([&] { return finished() == 13 && clock.pendingCount(QCoreApplication::instance()) == 1; }, 20000));

    // The coordinator released: the loop ends after its wait.
    std::weak_ptr<CloudSyncCoordinator> watched = coordinator;
    coordinator.reset();
    // Expires at once only because the poller holds no owning pointer to the coordinator while it
    // waits.
    ASSERT_TRUE(watched.expired());
    // The foreground flag is still set from the last step, so 2 s is the whole wait. The timer
    // fires, finds no coordinator, and neither polls nor sets another wait.
    clock.advance(2);
    EXPECT_FALSE(waitUntil([&] { return finished() > 13 || clock.pendingCount(QCoreApplication::instance()) > 0; }, 500));
}

// The poller is released while its worker is still inside a poll: the worker's handoff of the next
// wait, which comes after the release, is dropped, and nothing polls again.
TEST_F(CloudPollerTest, PollerReleasedDuringItsPollSchedulesNothing)
{
    std::atomic<int> polls = 0;
    std::atomic<bool> inPoll = false;
    QSemaphore released;
    auto poller = std::make_unique<CloudSyncPoller>(coordinator);
    // Keeps the worker inside its end-of-poll callback until the semaphore is released. It serves
    // for success and for error, so the test does not depend on how the poll turns out.
    const auto hold = [&] {
        ++polls;
        inPoll = true;
        released.acquire();
    };
    poller->start([] { return true; }, {}, [&](Date) { hold(); }, [&](std::exception_ptr) { hold(); });
    ASSERT_TRUE(waitUntil([&] { return inPoll.load(); }, 20000));
    // Returns while the worker is still held, so the destructor must not wait for it: the release
    // comes only on the next line, and waiting here would deadlock.
    poller.reset();
    released.release();
    // Needed before the test returns, as the worker still uses the locals captured by reference.
    // Once the pool is idle the handoff has been posted, and processing events gives it its chance
    // to schedule a wait.
    ASSERT_TRUE(waitUntil([] { return QThreadPool::globalInstance()->activeThreadCount() == 0; }, 20000));
    QCoreApplication::processEvents();
    EXPECT_EQ(clock.pendingCount(QCoreApplication::instance()), 0) << "the released poller's next wait was scheduled";
    // Advances by the poller's longest failure delay, so that an ordinary wait left behind would
    // come due and show up as a second poll.
    clock.advance(CloudSyncPoller::longestFailureDelay);
    EXPECT_FALSE(waitUntil([&] { return polls > 1; }, 300));
}

// Each poller is released on the main thread the moment its poll ends, while its worker hands
// the next wait over: the handoff never reaches a released poller (run it under AddressSanitizer
// too), and no released poller polls again.
TEST_F(CloudPollerTest, PollersReleasedAsTheirPollEndsPollNoMore)
{
    // Shared and captured by value, so a callback that runs late still has a living counter, even
    // after its poller is gone.
    const auto polls = std::make_shared<std::atomic<int>>(0);
    // The release meets the handoff at a slightly different moment each time, so many rounds are
    // run to cover the possible orders.
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        auto poller = std::make_unique<CloudSyncPoller>(coordinator);
        const int before = polls->load();
        poller->start([] { return false; }, {}, [polls](Date) { ++*polls; }, [polls](std::exception_ptr) { ++*polls; });
        // The client's replies come through this thread's events; the release follows the poll's
        // end as closely as they allow.
        QDeadlineTimer deadline(20000);
        while (polls->load() == before && !deadline.hasExpired()) QCoreApplication::processEvents();
        // Separates a poll that ended from an expired deadline; without it a round could release a
        // poller whose poll never finished and prove nothing.
        ASSERT_GT(polls->load(), before);
        poller.reset();
    }
    // Every handoff has reached the main thread: none left a wait, so no released poller polls again.
    ASSERT_TRUE(waitUntil([] { return QThreadPool::globalInstance()->activeThreadCount() == 0; }, 20000));
    QCoreApplication::processEvents();
    EXPECT_EQ(clock.pendingCount(QCoreApplication::instance()), 0) << "a released poller's next poll is still due";
}

} // namespace
