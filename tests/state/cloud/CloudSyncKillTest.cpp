#include "cloud/api/CloudAPIEndpoint.h"
#include "cloud/api/CloudSyncAPI.h"
#include "cloud/sync/CloudSyncCoordinator.h"
#include "platform/Identifiers.h"
#include "platform/UserDefaults.h"
#include "state/AppModelFixture.h"
#include "support/CloudServer.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSet>

// The app killed in the middle of a sync, then started again: every message reaches the server
// exactly once. The app is tests/cloud/sync-probe over this test's sandbox, and the server keeps
// every copy it is sent (dedupe off), so a message sent twice shows.
namespace {

const QString firstChat = QStringLiteral("2B7E151A-28AE-4D2A-ABF7-158809CF4F3C");
const QString secondChat = QStringLiteral("9C0D4E1F-5A6B-4C7D-8E9F-A0B1C2D3E4F5");
const QString thirdChat = QStringLiteral("4D5E6F70-8192-4A3B-8C4D-5E6F708192A3");

class CloudSyncKill : public AppModelTest {
protected:
    void SetUp() override
    {
        AppModelTest::SetUp();
        clock.setWallTime(Date::fromSecondsSince1970(double(QDateTime::currentSecsSinceEpoch())));
        ASSERT_NO_FATAL_FAILURE(server.start());
        server.configure(QJsonObject{{QStringLiteral("dedupe"), false}});
        CloudAPIEndpoint::save(server.baseURL().toString(), UserDefaults::shared());
        UserDefaults::shared().sync();
        CloudSyncAPIClient client(server.baseURL());
        auto future = client.registerAccount("ana@example.org", "mot de passe", "poste", "linux");
        ASSERT_TRUE(waitUntil([&] { return future.isFinished(); }, 20000));
        session = future.result();
    }

    // A synced-to-be chat of 1,000 messages in the store the probe opens.
    QList<ChatMessage> seedChat(const QString& id)
    {
        addThread(id);
        return addMessages(id, 1000);
    }

    void startProbe(QProcess& probe, const QStringList& arguments)
    {
        closeStore(); // the probe is the store's writer, as the app would be
        probe.setProgram(QStringLiteral(ZUDEV_BINARY_DIR "/sync-probe"));
        probe.setArguments(arguments);
        probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        probe.start();
        ASSERT_TRUE(probe.waitForStarted(5000));
    }

    void runProbe(const QStringList& arguments)
    {
        QProcess probe;
        ASSERT_NO_FATAL_FAILURE(startProbe(probe, arguments));
        ASSERT_TRUE(probe.waitForFinished(180000)) << qPrintable(arguments.join(' '));
        EXPECT_EQ(probe.exitCode(), 0) << qPrintable(arguments.join(' '));
        EXPECT_EQ(probe.readAllStandardOutput(), "done\n");
    }

    // Starts the probe and SIGKILLs it once the server holds the request it was told to hold.
    void killWhileHeld(const QStringList& arguments)
    {
        QProcess probe;
        ASSERT_NO_FATAL_FAILURE(startProbe(probe, arguments));
        ASSERT_TRUE(waitUntil([&] { return probe.state() == QProcess::NotRunning || server.held() == 1; }, 180000));
        ASSERT_EQ(probe.state(), QProcess::Running) << "the probe ended before the held request";
        probe.kill();
        ASSERT_TRUE(probe.waitForFinished(5000));
        EXPECT_EQ(probe.exitStatus(), QProcess::CrashExit);
        server.release();
    }

    // The clientEventId of every append sent from request `from` on, in order.
    QStringList postedIDs(qsizetype from) { return server.postedEventIDs(from); }

    void expectEachStoredOnce(const QString& chat, const QList<ChatMessage>& messages)
    {
        const QJsonObject counts = server.eventCounts(chat);
        EXPECT_EQ(counts.size(), messages.size());
        int wrong = 0;
        for (const ChatMessage& message : messages)
            if (counts[message.id].toInt() != 1 && ++wrong <= 5)
                ADD_FAILURE() << qPrintable(message.id) << " stored " << counts[message.id].toInt() << " times";
        EXPECT_EQ(wrong, 0);
    }

    QSet<QString> pendingMessages(const QString& chat)
    {
        CloudSyncCache cache(CloudSyncRegistry::accountKey(server.baseURL(), session.user.id),
                             CloudSyncRegistry::cacheRoot(), CloudSyncRegistry::cacheBytes,
                             CloudSyncRegistry::cacheChatBytes);
        return cache.pendingMessageIDs(chat);
    }

    CloudServer server;
    CloudAuthSession session;
};

TEST_F(CloudSyncKill, UploadKilledAfterAStoreIsCompletedOnceOnRestart)
{
    struct Case {
        const char* name;
        QString chat;
        QString match;
        QString method;
        int skip;             // matching requests let through before the held one
        QStringList restart;  // what the restarted app runs
        qsizetype storedBeforeKill;
    };
    const QList<Case> cases{
        // Batches of 100: the fourth is stored, its answer never arrives.
        {"BatchFour", firstChat, "/events/batch", "POST", 3, {"history", firstChat}, 400},
        // The same, completed by the background repair's first pass (a full sweep at start).
        {"BatchSevenThenRepairPass", thirdChat, "/events/batch", "POST", 6, {"pending"}, 700},
        // Sync switched on at the server, never noted here: the next wishes' pass switches it on again.
        {"SyncSwitch", secondChat, "/sync", "PUT", 0, {"intents"}, 0},
    };
    QHash<QString, QList<ChatMessage>> messages;
    for (const Case& c : cases) messages.insert(c.chat, seedChat(c.chat));

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.hold(c.match, true, c.skip, c.method);
        ASSERT_NO_FATAL_FAILURE(killWhileHeld({"wish", c.chat}));
        const QJsonObject before = server.eventCounts(c.chat);
        EXPECT_EQ(before.size(), c.storedBeforeKill);

        const qsizetype restartedAt = server.requests().size();
        ASSERT_NO_FATAL_FAILURE(runProbe(c.restart));
        expectEachStoredOnce(c.chat, messages[c.chat]);
        const QStringList posted = postedIDs(restartedAt);
        EXPECT_EQ(posted.size(), 1000 - c.storedBeforeKill) << "each missing message sent once";
        for (const QString& id : posted) {
            if (!before.contains(id)) continue;
            ADD_FAILURE() << qPrintable(id) << " was sent again after the restart";
            break;
        }
    }
}

TEST_F(CloudSyncKill, LiveMessageKilledAfterItsStoreIsNotSentAgain)
{
    QList<ChatMessage> messages = seedChat(firstChat);
    ASSERT_NO_FATAL_FAILURE(runProbe({"wish", firstChat}));
    expectEachStoredOnce(firstChat, messages);

    const QString live = QStringLiteral("5E8A0F1B-3C2D-4E6F-9A7B-8C9D0E1F2A3B");
    server.hold("/events", true, 0, "POST");
    ASSERT_NO_FATAL_FAILURE(killWhileHeld({"publish", firstChat, live, "Et les tests ?"}));
    EXPECT_EQ(pendingMessages(firstChat), QSet<QString>{CloudSyncCache::canonical(live)})
        << "marked before it was sent";
    EXPECT_EQ(server.eventCounts(firstChat)[live].toInt(), 1);

    const qsizetype restartedAt = server.requests().size();
    ASSERT_NO_FATAL_FAILURE(runProbe({"history", firstChat}));
    messages.append(ChatMessage{live, firstChat, "user", "Et les tests ?", Date{}});
    expectEachStoredOnce(firstChat, messages);
    EXPECT_TRUE(postedIDs(restartedAt).isEmpty());
    EXPECT_TRUE(pendingMessages(firstChat).isEmpty()) << "found in the log, the mark goes";
}

// Killed inside an attachment's upload: while its body comes (the server keeps no short copy),
// once the whole body came but before the server stored it, and after it was stored. On restart
// every attachment is on the server once, byte for byte, linked once, and only the one cut short
// is sent again.
TEST_F(CloudSyncKill, AttachmentUploadKilledLeavesEachFileWholeOnTheServer)
{
    constexpr qint64 large = 16 * 1024 * 1024; // beyond what the sockets between them can hold
    struct Case {
        const char* name;
        QString chat;
        enum { inBody, beforeStore, afterStore } cut;
        QStringList restart;
        int sentAgain; // uploads of the cut attachment after the restart
    };
    const QList<Case> cases{
        {"InsideTheBody", firstChat, Case::inBody, {"pending"}, 1},
        {"BeforeTheStore", secondChat, Case::beforeStore, {"history", secondChat}, 0},
        {"AfterTheStore", thirdChat, Case::afterStore, {"pending"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        addThread(c.chat);
        const QList<ChatMessage> messages = addMessages(c.chat, 6);
        // A small file before and after the large one, each on its own message.
        QHash<QString, QByteArray> files;
        QString cut;
        for (int k = 0; k < 3; ++k) {
            const QString id = newIdentifier();
            QByteArray bytes(k == 1 ? large : 1000 + k, Qt::Uninitialized);
            for (qsizetype i = 0; i < bytes.size(); ++i) bytes[i] = char((i * 7 + k) % 251);
            const QString path = Sandbox::home() + "/" + id + ".bin";
            Sandbox::writeFile(path, bytes);
            store().save(ChatAttachment{id, messages[k * 2].id, c.chat, QString("pièce %1.bin").arg(k), path,
                                        "application/octet-stream", bytes.size()});
            files.insert(id, bytes);
            if (k == 1) cut = id;
        }
        const QString upload = "/attachments/" + cut;

        if (c.cut == Case::inBody)
            server.holdInBody(upload, 256 * 1024, "PUT");
        else
            server.hold(upload, c.cut == Case::afterStore, 0, "PUT");
        ASSERT_NO_FATAL_FAILURE(killWhileHeld({"wish", c.chat}));
        const auto listed = [&] {
            CloudSyncAPIClient client(server.baseURL());
            auto future = client.attachments(c.chat);
            EXPECT_TRUE(waitUntil([&] { return future.isFinished(); }, 20000));
            QHash<QString, CloudAttachmentMetadata> byID;
            for (const CloudAttachmentMetadata& metadata : future.result()) byID.insert(metadata.id, metadata);
            return byID;
        };
        const auto uploads = [&](qsizetype from) {
            QList<qint64> lengths;
            const QJsonArray requests = server.requests();
            for (qsizetype i = from; i < requests.size(); ++i) {
                const QJsonObject request = requests[i].toObject();
                if (request["method"] == "PUT" && request["path"].toString().endsWith(upload))
                    lengths.append(request["bodyLength"].toInteger());
            }
            return lengths;
        };
        if (c.cut == Case::inBody) {
            // The released request reads what the killed client had sent, and ends short.
            ASSERT_TRUE(waitUntil([&] { return uploads(0).size() == 1; }, 20000));
            EXPECT_LT(uploads(0).constFirst(), large) << "the kill came after the whole body";
            EXPECT_FALSE(listed().contains(cut)) << "a short copy was stored";
        } else {
            ASSERT_TRUE(waitUntil([&] { return listed().contains(cut); }, 20000));
        }

        const qsizetype restartedAt = server.requests().size();
        ASSERT_NO_FATAL_FAILURE(runProbe(c.restart));
        EXPECT_EQ(uploads(restartedAt).size(), c.sentAgain);
        const QHash<QString, CloudAttachmentMetadata> stored = listed();
        EXPECT_EQ(stored.size(), files.size());
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            const CloudAttachmentMetadata metadata = stored.value(it.key());
            EXPECT_EQ(metadata.byteCount, it.value().size()) << qPrintable(it.key());
            EXPECT_EQ(metadata.sha256, QCryptographicHash::hash(it.value(), QCryptographicHash::Sha256).toHex())
                << qPrintable(it.key());
        }
        const QJsonObject counts = server.eventCounts(c.chat);
        for (const ChatMessage& message : messages) EXPECT_EQ(counts[message.id].toInt(), 1) << qPrintable(message.id);
        for (const QString& id : files.keys()) EXPECT_EQ(counts[id].toInt(), 1) << qPrintable(id) << " linked so often";
    }
}

} // namespace
