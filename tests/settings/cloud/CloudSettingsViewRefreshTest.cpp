#include "cloud/api/CloudAPIEndpoint.h"
#include "cloud/api/CloudSyncAPI.h"
#include "cloud/context/CloudSkills.h"
#include "cloud/sync/CloudAttachmentFileCache.h"
#include "platform/UserDefaults.h"
#include "runtime/CloudSSHRoutes.h"
#include "runtime/Utilities.h"
#include "settings/cloud/CloudSettingsView.h"
#include "state/AppModelFixture.h"
#include "support/CloudServer.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QThreadPool>
#include <cmath>
#include <limits>

namespace {

// The skill installer takes part only for accounts with UUID ids.
const QString ravevAccount = QStringLiteral("0B6F3A52-7C1D-4E8F-9A2B-3C4D5E6F7A81");
// Chats made here keep upper-case UUID ids; the sync cache keeps them in lower case.
const QString localChat = QStringLiteral("6F1C2E3A-9B4D-4C5E-8F70-0A1B2C3D4E5F");
const QString remoteChat = QStringLiteral("5d0e7c1a-2b3f-4a5b-8c6d-7e8f9a0b1c2d");

template <typename T>
T awaited(QFuture<T> future)
{
    EXPECT_TRUE(waitUntil([&] { return future.isFinished(); }, 20000));
    return future.result();
}

QString idOf(const CloudJSON& reply, const QString& key)
{
    return reply.objectValue().value(key).objectValue().value(QStringLiteral("id")).stringValue();
}

// The page over the application model of a sandbox store and the loopback server. The account
// is made by a client of the server's own (the page later finds its session in the session file
// of the address, as after a sign-in on an earlier run) and given something of everything.
class CloudSettingsRefresh : public AppModelTest {
protected:
    void SetUp() override
    {
        AppModelTest::SetUp();
        // Sessions expire by the wall clock.
        clock.setWallTime(Date::fromSecondsSince1970(double(QDateTime::currentSecsSinceEpoch())));
        ASSERT_NO_FATAL_FAILURE(server.start());
        CloudAPIEndpoint::save(server.baseURL().toString(), UserDefaults::shared());
        for (const Account& account : store().accounts()) store().deleteAccount(account.id);
        store().save(account);
        ChatThread thread;
        thread.id = localChat;
        thread.title = QStringLiteral("Migration des paiements");
        thread.accountID = ravevAccount;
        thread.hostID = hostID;
        thread.workDirectory = Sandbox::home() + QStringLiteral("/paiements");
        thread.createdAt = Date{1'690'000'000.0};
        thread.updatedAt = Date{1'800'000'000.0};
        store().save(thread);
        addMessages(localChat, 3);
    }
    void TearDown() override
    {
        page.reset();
        QThreadPool::globalInstance()->waitForDone();
        AppModelTest::TearDown();
    }

    void seedAccount()
    {
        client = std::make_unique<CloudSyncAPIClient>(server.baseURL());
        identity = awaited(client->registerAccount("ana@example.org", "mot de passe", "poste", "linux"));
        awaited(client->updatePreferences({{"language", CloudJSON::string("en")},
                                           {"theme", CloudJSON::string("dark")},
                                           {"accent", CloudJSON::string("purple")},
                                           {"fontSize", CloudJSON::number(16)}}));
        const CloudJSON ssh = awaited(client->addSSHTemplate("Build", "build.example.org", 2222, QStringLiteral("ana")));
        awaited(client->enableSSHTemplate(idOf(ssh, "template"), true));
        const CloudJSON skill = awaited(client->addSkill("Revue", "Relis le diff avant de valider.", "Relecture"));
        awaited(client->enableSkill(idOf(skill, "skill"), true));
        awaited(client->setChatSync(remoteChat, true, QStringLiteral("Chat d’un autre poste"), QStringLiteral("Claude")));
    }
    void seedAccountSessionOnly()
    {
        client = std::make_unique<CloudSyncAPIClient>(server.baseURL());
        identity = awaited(client->registerAccount("ana@example.org", "mot de passe", "poste", "linux"));
    }
    void openPage()
    {
        makeModel();
        page = std::make_unique<CloudSettingsViewState>();
        page->setModel(&model());
    }
    // Runs `start` and waits for the signal it ends with.
    template <typename Signal>
    void runUntil(Signal signal, const std::function<void()>& start)
    {
        QSignalSpy spy(page.get(), signal);
        start();
        ASSERT_TRUE(spy.count() > 0 || spy.wait(30000));
    }
    QStringList installedSkills()
    {
        return QDir(CloudSkills::profileDirectory(account, std::nullopt) + "/skills")
            .entryList({QStringLiteral("zudev-cloud-*")}, QDir::Dirs);
    }
    int cloudHosts()
    {
        int count = 0;
        for (const Host& host : model().hosts())
            if (host.sshAlias && host.sshAlias->startsWith(QStringLiteral("zudev-cloud-"))) ++count;
        return count;
    }

    const Account account{ravevAccount, QStringLiteral("Ravev"), Provider::ravev, Sandbox::home(), true};
    CloudServer server;
    std::unique_ptr<CloudSyncAPIClient> client;
    CloudAuthSession identity;
    std::unique_ptr<CloudSettingsViewState> page;
};

TEST_F(CloudSettingsRefresh, AFullRefreshAppliesTheAccountAndSignOutTakesItBackLocally)
{
    ASSERT_NO_FATAL_FAILURE(seedAccount());
    openPage();
    // A server that stops offering memories still refreshes.
    server.script(QJsonObject{{"match", "limit=50"}, {"status", 500}});
    runUntil(&CloudSettingsViewState::refreshFinished, [&] { page->initialize(); });

    ASSERT_TRUE(page->signedIn());
    EXPECT_FALSE(page->error().has_value()) << qPrintable(page->error().value_or(QString()));
    EXPECT_EQ(page->language(), "en");
    EXPECT_EQ(UserDefaults::shared().string("appearance"), "dark");
    EXPECT_EQ(page->accent(), "purple");
    EXPECT_EQ(page->fontSize(), 16);
    EXPECT_TRUE(page->proposedMemories().isEmpty());
    ASSERT_EQ(page->templates().size(), 1);
    const QList<CloudSSHRoute> routes = CloudSSHRoutes::load(cloudSSHRoutesPath());
    ASSERT_EQ(routes.size(), 1);
    EXPECT_EQ(routes[0].host, "build.example.org");
    EXPECT_EQ(routes[0].port, 2222);
    EXPECT_EQ(cloudHosts(), 1) << "the shared configuration became a machine";
    EXPECT_EQ(page->skills().size(), 1);
    EXPECT_EQ(installedSkills().size(), 1);
    ASSERT_EQ(page->sharedChats().size(), 1);
    EXPECT_EQ(page->sharedChats()[0].title, QStringLiteral("Chat d’un autre poste"));
    EXPECT_NE(page->coordinator(), nullptr);
    EXPECT_NE(page->attachmentCache(), nullptr);
    EXPECT_TRUE(page->pollerRunning());
    EXPECT_TRUE(waitUntil([&] { return page->lastCloudRefresh().has_value(); }, 20000)) << "the poller's first poll";
    EXPECT_FALSE(page->lastRefreshLine().isEmpty());

    // A second refresh replaces the poller and adds no second machine for the same route.
    QSignalSpy pollerChanges(page.get(), &CloudSettingsViewState::pollerChanged);
    runUntil(&CloudSettingsViewState::refreshFinished, [&] { page->refreshAll(); });
    EXPECT_GE(pollerChanges.count(), 2) << "stopped, then a new one started";
    EXPECT_TRUE(page->pollerRunning());
    EXPECT_EQ(cloudHosts(), 1);

    const qsizetype requestsBefore = server.requests().size();
    runUntil(&CloudSettingsViewState::operationFinished, [&] { page->signOut(); });
    // The poller's poll can still be on its way when the sign-out stops it; sign-out itself writes nothing.
    const QJsonArray after = server.requests();
    for (qsizetype i = requestsBefore; i < after.size(); ++i)
        EXPECT_EQ(after[i].toObject()["method"].toString(), "GET")
            << "sign-out sends nothing: " << qPrintable(after[i].toObject()["path"].toString());
    EXPECT_FALSE(page->signedIn());
    EXPECT_FALSE(CloudSyncAPIClient(server.baseURL()).currentSession().has_value()) << "session file deleted";
    EXPECT_TRUE(installedSkills().isEmpty());
    QFile routeFile(cloudSSHRoutesPath());
    ASSERT_TRUE(routeFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(routeFile.readAll().trimmed(), "[]");
    EXPECT_EQ(cloudHosts(), 1) << "machines made from shared configurations stay";
    EXPECT_EQ(page->status(), QStringLiteral("Déconnecté du compte Zudev."));
    EXPECT_FALSE(page->pollerRunning());
    EXPECT_EQ(page->coordinator(), nullptr);
    EXPECT_TRUE(page->templates().isEmpty());
    EXPECT_TRUE(page->skills().isEmpty());
    EXPECT_TRUE(page->sharedChats().isEmpty());
    EXPECT_EQ(page->language(), "en") << "applied preferences stay";
}

TEST_F(CloudSettingsRefresh, ARefreshOvertakenBySignOutWritesNothing)
{
    ASSERT_NO_FATAL_FAILURE(seedAccount());
    openPage();
    server.hold(QStringLiteral("/v1/skills"), false, 0, QStringLiteral("GET"));
    QSignalSpy refreshed(page.get(), &CloudSettingsViewState::refreshFinished);
    page->initialize();
    ASSERT_TRUE(waitUntil([&] { return server.held() == 1; }, 20000));
    runUntil(&CloudSettingsViewState::operationFinished, [&] { page->signOut(); });
    ASSERT_FALSE(page->signedIn());

    server.release();
    ASSERT_TRUE(refreshed.count() > 0 || refreshed.wait(30000));
    QThreadPool::globalInstance()->waitForDone();
    QTest::qWait(100);
    EXPECT_FALSE(page->pollerRunning());
    EXPECT_EQ(page->poller(), nullptr);
    EXPECT_EQ(page->coordinator(), nullptr);
    EXPECT_TRUE(page->skills().isEmpty());
    EXPECT_TRUE(page->sharedChats().isEmpty());
    EXPECT_TRUE(installedSkills().isEmpty()) << "the old account's skills are not installed again";
    EXPECT_EQ(page->status(), QStringLiteral("Déconnecté du compte Zudev."));
}

TEST_F(CloudSettingsRefresh, AnExpiredSessionShowsTheRefreshError)
{
    server.configure(QJsonObject{{"tokenLifetime", -10}});
    ASSERT_NO_FATAL_FAILURE(seedAccountSessionOnly());
    openPage();
    runUntil(&CloudSettingsViewState::refreshFinished, [&] { page->initialize(); });
    EXPECT_TRUE(page->signedIn()) << "the page never signs out by itself";
    ASSERT_TRUE(page->error().has_value());
    EXPECT_EQ(*page->error(), cloudErrorDescription(std::make_exception_ptr(CloudAPIError::expiredSession())));
    EXPECT_FALSE(page->pollerRunning());
}

TEST_F(CloudSettingsRefresh, ChatSyncUploadsTheHistoryAndResumesAfterAFailure)
{
    ASSERT_NO_FATAL_FAILURE(seedAccount());
    openPage();
    model().selectThread(localChat);
    runUntil(&CloudSettingsViewState::refreshFinished, [&] { page->initialize(); });
    ASSERT_TRUE(page->hasSelectedChat());
    EXPECT_EQ(page->selectedChatTitle(), QStringLiteral("Migration des paiements"));
    EXPECT_FALSE(page->selectedChatShared());

    QList<CloudUploadProgress> reports;
    QObject::connect(page.get(), &CloudSettingsViewState::uploadProgressChanged, [&] {
        if (page->uploadProgress()) reports.append(*page->uploadProgress());
    });

    // The server fails the history's append after accepting the registration.
    server.script(QJsonObject{{"match", "events/batch"}, {"status", 500}});
    runUntil(&CloudSettingsViewState::toggleFinished, [&] { page->toggleSelectedChat(true); });
    EXPECT_TRUE(page->selectedChatShared()) << "the chat is registered: the switch stays on";
    EXPECT_EQ(page->status(), QStringLiteral("Envoi incomplet ; utilisez « Reprendre l’envoi »."));
    EXPECT_TRUE(page->error().has_value());
    EXPECT_FALSE(model().cloudRequestedThreadIDs().contains(localChat)) << "the wish is recorded only on success";
    EXPECT_FALSE(page->busy());
    EXPECT_FALSE(page->uploadProgress().has_value());

    // "Reprendre l’envoi" runs the whole way again and sends what the server lacks.
    reports.clear();
    runUntil(&CloudSettingsViewState::toggleFinished, [&] { page->toggleSelectedChat(true); });
    EXPECT_TRUE(page->selectedChatShared());
    EXPECT_EQ(page->status(), QStringLiteral("Chat partagé sur le cloud Zudev."));
    EXPECT_FALSE(page->error().has_value());
    EXPECT_TRUE(model().cloudRequestedThreadIDs().contains(localChat));
    EXPECT_EQ(server.storedEvents(localChat).size(), 3);
    ASSERT_FALSE(reports.isEmpty()) << "progress reached the page";
    EXPECT_EQ(reports.first().stage, CloudUploadProgress::Stage::messages);
    EXPECT_EQ(reports.first().total, 3);
    EXPECT_FALSE(page->uploadProgress().has_value()) << "the progress line goes at the end";
    EXPECT_EQ(page->sharedChats().size(), 2);

    runUntil(&CloudSettingsViewState::toggleFinished, [&] { page->toggleSelectedChat(false); });
    EXPECT_FALSE(page->selectedChatShared());
    EXPECT_EQ(page->status(), QStringLiteral("Synchronisation de ce chat désactivée."));
    EXPECT_FALSE(model().cloudRequestedThreadIDs().contains(localChat));
    EXPECT_EQ(page->sharedChats().size(), 1);
}

TEST_F(CloudSettingsRefresh, APollFollowsTheAccountsChatsAndTheSelection)
{
    ASSERT_NO_FATAL_FAILURE(seedAccount());
    openPage();
    runUntil(&CloudSettingsViewState::refreshFinished, [&] { page->initialize(); });
    ASSERT_EQ(page->sharedChats().size(), 1);
    ASSERT_NE(page->attachmentCache(), nullptr);
    // Files of the shared chat's attachments, as a download left them.
    const QString folder = page->attachmentCache()->chatFolder(remoteChat);
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile file(folder + "/piece");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("octets");
    file.close();

    // Removed on another device: the next poll that reports it drops the chat and its files.
    server.deleteChat(remoteChat);
    EXPECT_TRUE(waitWithClock([&] { return page->sharedChats().isEmpty(); }));
    EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(folder); }, 5000));
    EXPECT_TRUE(page->pollerRunning());

    // A chat selected in the main window is looked up in the account's sync set, by canonical id.
    ASSERT_TRUE(page->coordinator());
    page->coordinator()->cache().setEnabled(true, localChat.toLower());
    model().selectThread(localChat);
    EXPECT_TRUE(waitUntil([&] { return page->selectedChatShared(); }, 5000));
    page->coordinator()->cache().setEnabled(false, localChat);
    page->refreshSelectedChat();
    EXPECT_TRUE(waitUntil([&] { return !page->selectedChatShared(); }, 5000));

    // Out of view: no poller until the page shows again.
    page->stopPoller();
    EXPECT_FALSE(page->pollerRunning());
}

TEST_F(CloudSettingsRefresh, PendingUploadsFindLocalChatsByCanonicalIdAndGoOnAfterAFailure)
{
    ASSERT_NO_FATAL_FAILURE(seedAccount());
    awaited(client->setChatSync(localChat, true, QStringLiteral("Migration des paiements"), QStringLiteral("Ravev")));
    openPage();
    runUntil(&CloudSettingsViewState::refreshFinished, [&] { page->initialize(); });
    ASSERT_FALSE(page->error().has_value());
    // The page's own passes (one after each poll) would make this test's pass return at once:
    // its poller stopped and its pass under way ended, the test's pass is the only one.
    page->stopPoller();
    ASSERT_TRUE(waitUntil([&] { return !page->isReconciling(); }, 30000));
    CloudSyncCache& cache = page->coordinator()->cache();
    // A live publish that failed left its mark on the local chat (listed in lower case); a
    // synced chat that is no longer here has one too.
    cache.setEnabled(true, localChat);
    cache.enqueueMessage(messageID(localChat, 0), localChat);
    cache.setEnabled(true, QStringLiteral("T-GONE"));
    cache.enqueueMessage(QStringLiteral("T-GONE-m1"), QStringLiteral("T-GONE"));

    bool done = false;
    page->reconcilePending([&] { done = true; });
    ASSERT_TRUE(waitUntil([&] { return done; }, 30000));
    EXPECT_EQ(server.eventCounts(localChat).size(), 3) << "the whole history the server lacked";
    EXPECT_EQ(page->error(), QStringLiteral("Chat Zudev introuvable."));
    EXPECT_FALSE(page->isReconciling());
}

// The page without a server: the two readers of the account's replies.
class CloudSettingsReplies : public testing::Test {
protected:
    void SetUp() override { UserDefaults::resetShared(); }
    void TearDown() override { UserDefaults::resetShared(); }
};

TEST_F(CloudSettingsReplies, ListRepliesKeepOnlyTheObjectsOfTheFirstArray)
{
    const auto read = [](const char* json) { return CloudSettingsViewState::list(CloudJSON::read(json)); };
    struct Case {
        const char* reply;
        QStringList ids;
    };
    const Case cases[] = {
        {R"([{"id":"a"}, 3, "x", {"id":"b"}])", {"a", "b"}},
        {R"({"items": null, "templates": [{"id":"t"}]})", {"t"}},
        {R"({"items": [{"id":"i"}], "skills": [{"id":"s"}]})", {"i"}},
        {R"({"skills": {"id":"s"}})", {}},
        {R"({})", {}},
        {R"("text")", {}},
        {R"(null)", {}},
        {R"([])", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        QStringList ids;
        for (const CloudJSON::Object& row : read(c.reply)) ids.append(row.value("id").stringValue());
        EXPECT_EQ(ids, c.ids);
    }
}

TEST_F(CloudSettingsReplies, AccountPreferencesAreTakenOnlyWhenTheyFit)
{
    CloudSettingsViewState page;
    struct Case {
        const char* preferences; // members of "preferences"
        const char* language;
        const char* theme;
        const char* accent;
        double fontSize;
    };
    // Each row starts from the defaults.
    const Case cases[] = {
        {R"({"language":"fr","theme":"light","accent":"orange","fontSize":12})", "fr", "light", "orange", 12},
        {R"({"language":"zh-Hans","fontSize":20})", "zh-Hans", "system", "blue", 20},
        {R"({"fontSize":12.5,"accent":"chartreuse"})", "system", "system", "chartreuse", 12.5},
        {R"({"language":"FR","theme":3,"accent":"green"})", "system", "system", "green", 14},
        {R"({"language":"de","theme":"Dark","fontSize":11.5})", "system", "system", "blue", 14},
        {R"({"fontSize":21,"accent":7})", "system", "system", "blue", 14},
        {R"({"fontSize":"16","language":["en"]})", "system", "system", "blue", 14},
    };
    const auto defaults = [] {
        for (const char* key : {"appLanguage", "appearance", "accent", "fontSize"})
            UserDefaults::shared().remove(QString::fromLatin1(key));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preferences);
        defaults();
        page.applyPreferences(CloudJSON::read(QByteArray(R"({"preferences":)") + c.preferences + "}"));
        EXPECT_EQ(page.language(), c.language);
        EXPECT_EQ(page.appearance(), c.theme);
        EXPECT_EQ(page.accent(), c.accent);
        EXPECT_EQ(page.fontSize(), c.fontSize);
    }

    // Replies without an object of preferences change nothing; NaN is refused.
    defaults();
    page.setLanguage("en");
    for (const char* reply : {R"({"language":"fr"})", R"({"preferences":[{"language":"fr"}]})", R"([1])"}) {
        page.applyPreferences(CloudJSON::read(reply));
        EXPECT_EQ(page.language(), "en") << reply;
    }
    page.applyPreferences(CloudJSON::object(
        {{"preferences", CloudJSON::object({{"fontSize", CloudJSON::number(std::numeric_limits<double>::quiet_NaN())}})}}));
    EXPECT_EQ(page.fontSize(), 14);
    EXPECT_FALSE(page.status().has_value());
    EXPECT_FALSE(page.error().has_value());
}

} // namespace
