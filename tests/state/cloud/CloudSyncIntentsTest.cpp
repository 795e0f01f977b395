/*
 * Checks how stored wishes to sync a chat become requests to the cloud server, and how shared
 * cloud chats are imported and refreshed in the model. In the sync tests a wish goes into the
 * model's database, a reconcile pass turns it into a PUT, and the assertions read the test
 * server's request log. The server must run and its URL be saved before a test signs in. The
 * import tests need no server: they build chats in memory and move a manual clock to drive the
 * periodic work.
 */
#include "cloud/api/CloudAPIEndpoint.h"
#include "cloud/api/CloudSyncAPI.h"
#include "cloud/sync/CloudSyncCoordinator.h"
#include "platform/UserDefaults.h"
#include "state/AppModelFixture.h"
#include "state/cloud/CloudSyncIntentReconciler.h"
#include "support/CloudServer.h"

#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>

namespace {

class CloudSyncIntents : public AppModelTest {
protected:
    void SetUp() override
    {
        AppModelTest::SetUp();
        // Sessions expire by the wall clock.
        clock.setWallTime(Date::fromSecondsSince1970(double(QDateTime::currentSecsSinceEpoch())));
        ASSERT_NO_FATAL_FAILURE(server.start());
        CloudAPIEndpoint::save(server.baseURL().toString(), UserDefaults::shared());
    }

    // Registers the account on the first call and logs in to the same one afterwards, so a test
    // can sign out and come back. The flag is set after the wait, so a timed-out registration is
    // tried again.
    void signIn()
    {
        CloudSyncAPIClient client(server.baseURL());
        auto future = registered ? client.login("ana@example.org", "mot de passe", "poste", "linux")
                                 : client.registerAccount("ana@example.org", "mot de passe", "poste", "linux");
        ASSERT_TRUE(waitUntil([&] { return future.isFinished(); }, 20000));
        session = future.result();
        registered = true;
    }

    // One pass, waited for.
    bool runPass()
    {
        // True means that the callback came, not that a wish was applied: a signed-out pass calls
        // back too and changes nothing.
        bool done = false;
        CloudSyncIntentReconciler::shared().reconcile(model(), [&] { done = true; });
        return waitUntil([&] { return done; }, 60000);
    }

    // Reads the whole request log, so the list also holds the switches of earlier passes. A PUT to
    // a path ending in T-A/sync with enabled true gives "T-A on"; a body without that field reads
    // as off.
    QStringList syncSwitches()
    {
        QStringList switches;
        for (const QJsonValue& request : server.requests()) {
            const QJsonObject object = request.toObject();
            const QString path = object["path"].toString();
            if (object["method"] != "PUT" || !path.endsWith("/sync")) continue;
            const QJsonObject body =
                QJsonDocument::fromJson(QByteArray::fromBase64(object["body"].toString().toLatin1())).object();
            switches.append(path.section('/', -2, -2) + (body["enabled"].toBool() ? " on" : " off"));
        }
        return switches;
    }

    CloudServer server;
    CloudAuthSession session;
    bool registered = false;
};

TEST_F(CloudSyncIntents, WishesAreAppliedInIDOrder)
{
    keepOnlyFixtureRows();
    for (const char* id : {"T-D", "T-A", "T-B", "T-C"}) addThread(id);
    addMessages("T-A", 3);
    ASSERT_NO_FATAL_FAILURE(signIn());
    AppModel& model = makeModel();

    // Signed out: the pass does nothing and every wish stays.
    CloudSyncAPIClient(server.baseURL()).signOut();
    model.setThreadCloudRequested("T-A", true);
    ASSERT_TRUE(runPass());
    EXPECT_TRUE(syncSwitches().isEmpty());
    EXPECT_EQ(model.database()->cloudSyncDesires().size(), 1);
    ASSERT_NO_FATAL_FAILURE(signIn());

    // T-D is synced already and wished off; T-B is not synced and wished off.
    ASSERT_TRUE(runPass()); // switches T-A on
    // T-D gets a pass of its own before it is wished off, so the off wish meets a chat that is on
    // at the server and needs a request.
    model.setThreadCloudRequested("T-D", true);
    ASSERT_TRUE(runPass());
    model.setThreadCloudRequested("T-D", false);
    model.setThreadCloudRequested("T-B", false);
    model.setThreadCloudRequested("T-C", true);
    const int before = int(server.requests().size());
    ASSERT_TRUE(runPass());

    // One entry each from the first two passes, then two from the third: T-C comes before T-D
    // although T-D was wished first.
    EXPECT_EQ(syncSwitches(), (QStringList{"T-A on", "T-D on", "T-C on", "T-D off"}));
    const QHash<QString, bool> left = model.database()->cloudSyncDesires();
    // An off wish is dropped once fulfilled, with or without a request, while an on wish stays
    // stored. The next pass therefore still finds T-A and T-C.
    EXPECT_EQ(left, (QHash<QString, bool>{{"T-A", true}, {"T-C", true}}));
    const QJsonArray all = server.requests();
    for (qsizetype i = before; i < all.size(); ++i)
        EXPECT_FALSE(all[i].toObject()["path"].toString().contains("T-B")) << "a wish already fulfilled needs no request";

    // T-A's history is on the server, each message once.
    const QJsonObject counts = server.eventCounts("T-A");
    EXPECT_EQ(counts.size(), 3);
    for (const QString& id : counts.keys()) EXPECT_EQ(counts[id].toInt(), 1);

    // A wish to sync an already synced chat sends nothing.
    const int settled = int(server.requests().size());
    ASSERT_TRUE(runPass());
    int writes = 0;
    const QJsonArray later = server.requests();
    for (qsizetype i = settled; i < later.size(); ++i)
        if (later[i].toObject()["method"] != "GET") ++writes;
    EXPECT_EQ(writes, 0);
}

TEST_F(CloudSyncIntents, OnePassAtATime)
{
    keepOnlyFixtureRows();
    addThread("T-A");
    addMessages("T-A", 2);
    ASSERT_NO_FATAL_FAILURE(signIn());
    AppModel& model = makeModel();
    model.setThreadCloudRequested("T-A", true);
    // Holds the first pass at its PUT so that the second call surely falls inside it; otherwise
    // the first could be over by then.
    server.hold("/sync", false);
    bool first = false, second = false;
    CloudSyncIntentReconciler::shared().reconcile(model, [&] { first = true; });
    ASSERT_TRUE(waitUntil([&] { return server.held() == 1; }, 20000));
    CloudSyncIntentReconciler::shared().reconcile(model, [&] { second = true; });
    // No wait stands before this check, so the callback has to run inside reconcile itself, while
    // the wish's request is still held.
    EXPECT_TRUE(second) << "a call during a pass returns at once";
    EXPECT_FALSE(first);
    server.release();
    ASSERT_TRUE(waitUntil([&] { return first; }, 30000));
    EXPECT_EQ(syncSwitches(), QStringList{"T-A on"});
}

class CloudImports : public AppModelTest {
protected:
    const QString cloudUser = "0B0B0B0B-0000-4000-8000-000000000001";
    // Pads the index to twelve decimal digits, so 7 ends in 000000000007. The same index gives the
    // same ID on every call, which lets two imports share messages.
    static QString messageUUID(int i) { return QString("00000000-0000-4000-8000-%1").arg(i, 12, 10, QChar(u'0')); }

    // The chat ID is fixed and each message depends on its index alone, so sharedChat(105) is
    // sharedChat(100) with five later messages at the end.
    static CloudSharedChat sharedChat(int messages, const QString& provider = "Claude")
    {
        CloudSharedChat chat{"6F1C2E3A-9B4D-4C5E-8F70-0A1B2C3D4E5F", std::nullopt, "Plan", provider, "app", "h",
                             Date{1'700'100'000}, {}};
        for (int i = 0; i < messages; ++i)
            chat.messages.append({messageUUID(i), i % 2 ? "assistant" : "user", QString("Texte %1").arg(i),
                                  Date{1'700'000'000.0 + i}, std::nullopt});
        return chat;
    }
};

TEST_F(CloudImports, RefusalsAndTrimmedFolder)
{
    keepOnlyFixtureRows();
    AppModel& model = makeModel();
    struct Case {
        const char* name;
        QString account;
        QString host;
        QString provider;
        QString folder;
        QString refusal;
    };
    const QString home = Sandbox::home();
    // Each row spoils one argument and keeps the rest valid. The root gets the same refusal as a
    // relative path, and the missing folder is named without its newline, so the path is trimmed
    // before it is reported.
    const QList<Case> cases{
        {"UnknownAccount", "NONE", hostID, "Claude", home, "Compte ou machine introuvable."},
        {"UnknownHost", accountID, "NONE", "Claude", home, "Compte ou machine introuvable."},
        {"LowerCaseProvider", accountID, hostID, "claude", home, "Fournisseur du chat cloud inconnu."},
        {"Root", accountID, hostID, "Claude", " / ", "Choisissez un dossier de travail absolu."},
        {"Relative", accountID, hostID, "Claude", "projet", "Choisissez un dossier de travail absolu."},
        {"MissingFolder", accountID, hostID, "Claude", home + "/absent\n",
         "Dossier local introuvable : " + home + "/absent"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            model.importSharedChat(sharedChat(2, c.provider), cloudUser, c.account, c.host, c.folder, {});
            ADD_FAILURE() << "importé";
        } catch (const ZudevError& error) {
            EXPECT_EQ(error.errorDescription(), c.refusal);
        }
        EXPECT_TRUE(model.threads().isEmpty()) << "nothing stored on a refusal";
    }
    const QString id = model.importSharedChat(sharedChat(2), cloudUser, accountID, hostID, "  " + home + " \n", {});
    EXPECT_EQ(id, "6f1c2e3a-9b4d-4c5e-8f70-0a1b2c3d4e5f");
    ASSERT_EQ(model.threads().size(), 1);
    EXPECT_EQ(model.threads()[0].workDirectory, home);
}

TEST_F(CloudImports, RefreshKeepsOlderPagesShown)
{
    keepOnlyFixtureRows();
    AppModel& model = makeModel();
    const QString id = model.importSharedChat(sharedChat(100), cloudUser, accountID, hostID, Sandbox::home(), {});
    model.selectThread(id);
    ASSERT_TRUE(waitForSelectionLoad());
    model.loadOlderMessages();
    ASSERT_TRUE(waitForSelectionLoad());
    ASSERT_EQ(model.messages().size(), 100);

    model.importSharedChat(sharedChat(105), cloudUser, accountID, hostID, Sandbox::home(), {});
    model.refreshImportedMessages(id);
    // Read without a wait: the refresh updates the shown list before it returns. The loop also
    // checks order, so the five new messages come last and none is doubled.
    ASSERT_EQ(model.messages().size(), 105);
    for (int i = 0; i < 105; ++i) EXPECT_EQ(model.messages()[i].id.toUpper(), messageUUID(i).toUpper());
    EXPECT_TRUE(model.hasOlderMessages());
    EXPECT_EQ(model.hiddenMessageCount(), 0);

    // Another chat than the selected one: nothing changes.
    model.refreshImportedMessages("other");
    EXPECT_EQ(model.messages().size(), 105);
}

// The 30 s cloud pass and the 12 s refresh of the selected imported chat count the time the
// computer sleeps: a wait that ran out during a suspend ends when the computer resumes.
TEST_F(CloudImports, LoopsCountTheTimeTheComputerSleeps)
{
    keepOnlyFixtureRows();
    AppModel& model = makeModel();
    const QString id = model.importSharedChat(sharedChat(2), cloudUser, accountID, hostID, Sandbox::home(), {});
    model.selectThread(id);
    ASSERT_TRUE(waitForSelectionLoad());
    ASSERT_TRUE(log->contains("cloud.intents"));
    ASSERT_EQ(log->filter("cloud.refresh").size(), 1) << "the selected imported chat is refreshed at once";
    log->clear();

    // Passes are due every 30 s, refreshes 12 s after the last one. The first sleep overruns the
    // refresh, which runs at second 20 and is next due at 32. The clock then reaches 29, one
    // second asleep brings the pass at 30, and two seconds awake bring the refresh. Three hours
    // asleep add one pass and one refresh, not one for each period missed.
    const struct Step {
        const char* name;
        bool asleep; // a suspend, else time awake
        double seconds;
        qsizetype passes, refreshes; // counted since the start
    } steps[] = {
        {"asleep past the refresh", true, 20, 0, 1},
        {"awake", false, 9, 0, 1},
        {"asleep past the pass", true, 1, 1, 1},
        {"awake until the next refresh", false, 2, 1, 2},
        {"asleep for hours", true, 3 * 3600, 2, 3},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.asleep)
            clock.suspend(step.seconds);
        else
            clock.advance(step.seconds);
        EXPECT_EQ(log->count("cloud.intents"), step.passes);
        EXPECT_EQ(log->filter("cloud.refresh").size(), step.refreshes);
    }
}

} // namespace
