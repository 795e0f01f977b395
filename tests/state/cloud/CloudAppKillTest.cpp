#include "cloud/api/CloudAPIEndpoint.h"
#include "cloud/api/CloudSyncAPI.h"
#include "model/database/Database.h"
#include "platform/UserDefaults.h"
#include "state/AppModelFixture.h"
#include "support/CloudServer.h"
#include "support/Program.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

// The application itself, offscreen over this test's sandbox, killed while its upload of a
// stored sync wish is under way, then started again: its background passes finish the upload
// and the server (keeping every copy it is sent) holds each message once.
namespace {

const QString chatID = QStringLiteral("3A7F2C10-6B1E-4D9A-8C55-0E4F1A2B3C4D");

class CloudAppKill : public AppModelTest {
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
        future.result();
    }

    void startApp(QProcess& app)
    {
        closeStore(); // the application is the store's writer
        ASSERT_NO_FATAL_FAILURE(startProgram(app));
    }

    // The clientEventId of every append sent from request `from` on.
    QStringList postedIDs(qsizetype from) { return server.postedEventIDs(from); }

    CloudServer server;
};

TEST_F(CloudAppKill, UploadKilledAtBatchSevenIsCompletedOnceAfterRestart)
{
    keepOnlyFixtureRows();
    addThread(chatID);
    const QList<ChatMessage> messages = addMessages(chatID, 2000);
    store().setCloudSyncDesired(chatID, true);

    // The seventh batch of 100 is stored; its answer never reaches the application.
    server.hold("/events/batch", true, 6, "POST");
    {
        QProcess app;
        ASSERT_NO_FATAL_FAILURE(startApp(app));
        ASSERT_TRUE(waitUntil([&] { return app.state() == QProcess::NotRunning || server.held() == 1; }, 180000));
        ASSERT_EQ(app.state(), QProcess::Running) << "the application ended before the held batch";
        app.kill();
        ASSERT_TRUE(app.waitForFinished(10000));
        server.release();
    }
    const QJsonObject before = server.eventCounts(chatID);
    EXPECT_EQ(before.size(), 700);

    const qsizetype restartedAt = server.requests().size();
    QProcess app;
    ASSERT_NO_FATAL_FAILURE(startApp(app));
    // The first pass runs at start; the second 30 s after it.
    const bool complete = waitUntil([&] { return server.eventCounts(chatID).size() == messages.size(); }, 90000);
    app.kill();
    app.waitForFinished(10000);
    ASSERT_TRUE(complete) << server.eventCounts(chatID).size() << " messages on the server";

    const QJsonObject counts = server.eventCounts(chatID);
    int wrong = 0;
    for (const ChatMessage& message : messages)
        if (counts[message.id].toInt() != 1 && ++wrong <= 5)
            ADD_FAILURE() << qPrintable(message.id) << " stored " << counts[message.id].toInt() << " times";
    EXPECT_EQ(wrong, 0);
    const QStringList posted = postedIDs(restartedAt);
    EXPECT_EQ(posted.size(), 1300) << "each missing message sent once";
    for (const QString& id : posted) {
        if (!before.contains(id)) continue;
        ADD_FAILURE() << qPrintable(id) << " was sent again after the restart";
        break;
    }
}

} // namespace
