#include "cloud/api/CloudAPIEndpoint.h"
#include "cloud/api/CloudSyncAPI.h"
#include "cloud/sync/CloudSyncCoordinator.h"
#include "platform/UserDefaults.h"
#include "state/AppModelFixture.h"
#include "state/cloud/CloudChatBridge.h"
#include "support/CloudServer.h"

#include <QDateTime>
#include <QJsonArray>

namespace {

// Chats made here keep upper-case UUID ids; the sync cache lists them in lower case.
const QString upperChat = QStringLiteral("6F1C2E3A-9B4D-4C5E-8F70-0A1B2C3D4E5F");
const QString otherChat = QStringLiteral("T-OTHER");

class CloudPending : public AppModelTest {
protected:
    void SetUp() override
    {
        AppModelTest::SetUp();
        // Sessions expire by the wall clock.
        clock.setWallTime(Date::fromSecondsSince1970(double(QDateTime::currentSecsSinceEpoch())));
        ASSERT_NO_FATAL_FAILURE(server.start());
        CloudAPIEndpoint::save(server.baseURL().toString(), UserDefaults::shared());
    }

    void signIn()
    {
        CloudSyncAPIClient client(server.baseURL());
        auto future = registered ? client.login("ana@example.org", "mot de passe", "poste", "linux")
                                 : client.registerAccount("ana@example.org", "mot de passe", "poste", "linux");
        ASSERT_TRUE(waitUntil([&] { return future.isFinished(); }, 20000));
        future.result();
        registered = true;
    }

    // One pass, waited for.
    bool runPass(BackgroundTask task = BackgroundTask::make())
    {
        bool done = false;
        CloudChatBridge::reconcilePending(model(), task, [&] { done = true; });
        return waitUntil([&] { return done; }, 60000);
    }

    // Sync switched on for the chat with the first `sent` of its messages on the server.
    void enable(const QString& id, const QList<ChatMessage>& messages, int sent)
    {
        ChatThread thread;
        thread.id = id;
        thread.title = id;
        thread.workDirectory = Sandbox::home();
        coordinator->enable(thread, Provider::claude, "Ce poste", messages.first(sent), {});
    }

    bool sweepDue() { return coordinator->reconciliationThreadIDs(clock.now()).fullSweep; }

    int requestsMentioning(const QString& text, qsizetype from)
    {
        int count = 0;
        const QJsonArray all = server.requests();
        for (qsizetype k = from; k < all.size(); ++k)
            if (all[k].toObject()["path"].toString().contains(text)) ++count;
        return count;
    }

    CloudServer server;
    bool registered = false;
    std::shared_ptr<CloudSyncCoordinator> coordinator;
};

TEST_F(CloudPending, UpperCaseChatsAreSentAndDeletedChatsSkipped)
{
    keepOnlyFixtureRows();
    addThread(upperChat);
    const QList<ChatMessage> messages = addMessages(upperChat, 5);
    ASSERT_NO_FATAL_FAILURE(signIn());
    makeModel();
    coordinator = CloudChatBridge::coordinator();
    ASSERT_TRUE(coordinator);
    enable(upperChat, messages, 3);
    // A live publish that failed left its mark; the fifth message was never tried.
    coordinator->cache().enqueueMessage(messages[3].id, upperChat);
    // A synced chat deleted here since: it is still listed, with a mark.
    coordinator->cache().setEnabled(true, "T-GONE");
    coordinator->cache().enqueueMessage("T-GONE-m1", "T-GONE");
    ASSERT_TRUE(sweepDue());

    ASSERT_TRUE(runPass());
    const QJsonObject counts = server.eventCounts(upperChat);
    EXPECT_EQ(counts.size(), 5);
    for (const ChatMessage& message : messages) EXPECT_EQ(counts[message.id].toInt(), 1) << qPrintable(message.id);
    EXPECT_TRUE(coordinator->cache().pendingMessageIDs(upperChat).isEmpty());
    EXPECT_FALSE(sweepDue()) << "every chat succeeded, so the sweep is recorded";
    EXPECT_EQ(coordinator->cache().pendingMessageIDs("T-GONE").size(), 1) << "the deleted chat's state stays";
}

TEST_F(CloudPending, FailuresAndCancellationLeaveTheSweepDue)
{
    keepOnlyFixtureRows();
    addThread(upperChat);
    addThread(otherChat);
    const QList<ChatMessage> upper = addMessages(upperChat, 3);
    const QList<ChatMessage> other = addMessages(otherChat, 3);

    // Signed out: no request at all.
    makeModel();
    qsizetype mark = server.requests().size();
    ASSERT_TRUE(runPass());
    EXPECT_EQ(server.requests().size(), mark);

    ASSERT_NO_FATAL_FAILURE(signIn());
    coordinator = CloudChatBridge::coordinator();
    ASSERT_TRUE(coordinator);
    enable(upperChat, upper, 1);
    enable(otherChat, other, 1);

    // Cancelled: the pass stops before its first chat and records nothing.
    BackgroundTask cancelled = BackgroundTask::make();
    cancelled.cancel();
    mark = server.requests().size();
    ASSERT_TRUE(runPass(cancelled));
    EXPECT_EQ(server.requests().size(), mark);
    EXPECT_TRUE(sweepDue());

    // One chat's upload fails: the other is still sent, and the sweep stays due.
    server.script(QJsonObject{{"match", "/chats/" + upperChat}, {"status", 500}});
    ASSERT_TRUE(runPass());
    EXPECT_EQ(server.eventCounts(otherChat).size(), 3);
    EXPECT_EQ(server.eventCounts(upperChat).size(), 1);
    EXPECT_TRUE(sweepDue());

    // The next pass sends the rest and records the sweep; one more finds nothing listed.
    ASSERT_TRUE(runPass());
    EXPECT_EQ(server.eventCounts(upperChat).size(), 3);
    EXPECT_FALSE(sweepDue());
    mark = server.requests().size();
    ASSERT_TRUE(runPass());
    EXPECT_EQ(server.requests().size(), mark);
}

// One sweep meeting another device's appends (409), a server error and a batch stored whose
// reply was cut; the server keeps every copy it is sent, so a message sent twice shows.
TEST_F(CloudPending, ConflictsErrorsAndCutRepliesLeaveEachMessageOnce)
{
    server.configure(QJsonObject{{"dedupe", false}});
    keepOnlyFixtureRows();
    const QStringList chats{upperChat, otherChat, "T-THIRD"};
    QHash<QString, QList<ChatMessage>> messages;
    for (const QString& id : chats) {
        addThread(id);
        messages.insert(id, addMessages(id, 250));
    }
    ASSERT_NO_FATAL_FAILURE(signIn());
    makeModel();
    coordinator = CloudChatBridge::coordinator();
    ASSERT_TRUE(coordinator);
    for (const QString& id : chats) enable(id, messages[id], 50);

    // The first chat: another device stores ten of its missing messages just before its batch.
    QJsonArray others;
    for (int i = 60; i < 70; ++i) {
        const CloudChatUploadEvent event = CloudSyncCoordinator::uploadEvent(messages[upperChat][i], {});
        others.append(QJsonObject{{"clientEventId", event.clientEventId}, {"type", "message"},
                                  {"payload", event.payload.jsonValue()}});
    }
    server.interleave("/chats/" + upperChat + "/events/batch", upperChat, others);
    // The second: its first batch is stored, the answer cut off.
    server.script(QJsonObject{{"match", "/chats/" + otherChat + "/events/batch"}, {"handle", true},
                              {"truncateAt", 0}, {"json", QJsonObject{{"a", 1}}}});
    // The third: the server fails.
    server.script(QJsonObject{{"match", "/chats/T-THIRD"}, {"status", 500}});

    ASSERT_TRUE(runPass());
    EXPECT_TRUE(sweepDue()) << "two chats failed";
    ASSERT_TRUE(runPass());
    EXPECT_FALSE(sweepDue());
    for (const QString& id : chats) {
        SCOPED_TRACE(qPrintable(id));
        const QJsonObject counts = server.eventCounts(id);
        EXPECT_EQ(counts.size(), 250);
        int wrong = 0;
        for (const ChatMessage& message : messages[id])
            if (counts[message.id].toInt() != 1 && ++wrong <= 3)
                ADD_FAILURE() << qPrintable(message.id) << " stored " << counts[message.id].toInt() << " times";
        EXPECT_EQ(wrong, 0);
    }
}

} // namespace
