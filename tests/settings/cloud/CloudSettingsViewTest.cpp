#include "cloud/api/CloudAPIEndpoint.h"
#include "cloud/api/CloudSyncAPI.h"
#include "platform/UserDefaults.h"
#include "runtime/PrivateCredentialFile.h"
#include "runtime/Utilities.h"
#include "settings/cloud/CloudSettingsView.h"
#include "support/CloudServer.h"
#include "support/Wait.h"

#include <QFile>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QSysInfo>
#include <QThreadPool>
#include <gtest/gtest.h>

namespace {

// The page over the loopback server, configured as the stored address; no application model.
class CloudSettingsViewTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(server.start());
        UserDefaults::shared().set(QString::fromLatin1(CloudAPIEndpoint::settingsKey), server.baseURL().toString());
    }
    void TearDown() override { QThreadPool::globalInstance()->waitForDone(); }

    QString storedAddress() const
    {
        return UserDefaults::shared().string(QString::fromLatin1(CloudAPIEndpoint::settingsKey)).value_or(QString());
    }
    // Runs a save, sign-in or sign-out to its end.
    void run(void (CloudSettingsViewState::*operation)())
    {
        QSignalSpy finished(&page, &CloudSettingsViewState::operationFinished);
        (page.*operation)();
        ASSERT_TRUE(finished.count() > 0 || finished.wait(20000));
    }
    void signIn(bool create, const QString& password = QStringLiteral("mot de passe"))
    {
        page.setCreateAccount(create);
        page.setEmail(QStringLiteral("ana@example.org"));
        page.setPassword(password);
        ASSERT_TRUE(page.canAuthenticate());
        run(&CloudSettingsViewState::authenticate);
    }
    std::optional<CloudAuthSession> storedSession(const QString& address)
    {
        return CloudSyncAPIClient(QUrl(address)).currentSession();
    }

    CloudServer server;
    CloudSettingsViewState page;
};

TEST_F(CloudSettingsViewTest, SavingAnAddressKeepsOnlyWhatTheRulesAllow)
{
    struct Case {
        const char* typed;
        const char* stored; // empty: refused
    };
    const Case cases[] = {
        {" https://x.example/ ", "https://x.example"},
        {"https://x.example/api//\n", "https://x.example/api"},
        {"http://LOCALHOST:9", "http://localhost:9"},
        {"http://192.168.1.10", ""},
        {"http://x.example", ""},
        {"https://ana:secret@x.example", ""},
        {"https://x.example/?q", ""},
        {"pas une adresse", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        const QString before = storedAddress();
        page.setEndpoint(QString::fromUtf8(c.typed));
        run(&CloudSettingsViewState::saveEndpoint);
        if (*c.stored) {
            EXPECT_EQ(storedAddress(), QString::fromUtf8(c.stored));
            EXPECT_EQ(page.endpoint(), QString::fromUtf8(c.stored)) << "the field shows the stored form";
            EXPECT_EQ(page.api()->baseURL().toString(), QString::fromUtf8(c.stored));
            EXPECT_EQ(page.status(), QStringLiteral("Serveur Zudev enregistré."));
            EXPECT_FALSE(page.error().has_value());
        } else {
            EXPECT_EQ(storedAddress(), before) << "nothing stored";
            EXPECT_EQ(page.endpoint(), QString::fromUtf8(c.typed)) << "the typed text stays";
            EXPECT_TRUE(page.error().has_value());
        }
        EXPECT_FALSE(page.signedIn());
    }
}

TEST_F(CloudSettingsViewTest, SignInStoresTheSessionAndSignOutForgetsItLocally)
{
    page.initialize();
    ASSERT_NE(page.api(), nullptr);
    EXPECT_FALSE(page.signedIn());

    ASSERT_NO_FATAL_FAILURE(signIn(true));
    // The sign-in is the first request; the full refresh follows it.
    const QJsonObject signInRequest = server.requests()[0].toObject();
    const QJsonObject signInBody =
        QJsonDocument::fromJson(QByteArray::fromBase64(signInRequest["body"].toString().toLatin1())).object();
    EXPECT_EQ(signInRequest["path"].toString(), "/v1/auth/register");
    EXPECT_EQ(signInBody["deviceName"].toString(), QSysInfo::machineHostName());
    EXPECT_EQ(signInBody["platform"].toString(), "linux");
    EXPECT_GT(server.requests().size(), 1) << "a full refresh follows the sign-in";
    ASSERT_TRUE(page.signedIn());
    EXPECT_EQ(page.accountEmail(), "ana@example.org");
    EXPECT_EQ(storedSession(server.baseURL().toString()), page.identity());
    EXPECT_EQ(page.password(), QString()) << "the password leaves the form";
    EXPECT_EQ(page.email(), "ana@example.org");
    EXPECT_EQ(page.status(), QStringLiteral("Compte Zudev connecté."));
    EXPECT_FALSE(page.busy());

    const qsizetype requestsBefore = server.requests().size();
    QFile::remove(cloudSSHRoutesPath());
    run(&CloudSettingsViewState::signOut);
    EXPECT_EQ(server.requests().size(), requestsBefore) << "sign-out sends nothing";
    EXPECT_FALSE(page.signedIn());
    EXPECT_FALSE(storedSession(server.baseURL().toString()).has_value());
    EXPECT_EQ(page.status(), QStringLiteral("Déconnecté du compte Zudev."));
    QFile routes(cloudSSHRoutesPath());
    ASSERT_TRUE(routes.open(QIODevice::ReadOnly));
    EXPECT_EQ(QJsonDocument::fromJson(routes.readAll()).array().size(), 0);

    // A wrong password: the form stays as typed and nothing is stored.
    ASSERT_NO_FATAL_FAILURE(signIn(false, QStringLiteral("faux")));
    EXPECT_EQ(server.lastRequest()["path"].toString(), "/v1/auth/login");
    EXPECT_FALSE(page.signedIn());
    EXPECT_TRUE(page.error().has_value());
    EXPECT_EQ(page.email(), "ana@example.org");
    EXPECT_EQ(page.password(), "faux");
    EXPECT_FALSE(storedSession(server.baseURL().toString()).has_value());
    EXPECT_FALSE(page.busy());

    ASSERT_NO_FATAL_FAILURE(signIn(false));
    EXPECT_TRUE(page.signedIn());
    EXPECT_FALSE(page.error().has_value()) << "a new sign-in clears the old failure";
}

TEST_F(CloudSettingsViewTest, EachAddressKeepsItsOwnSession)
{
    page.initialize();
    ASSERT_NO_FATAL_FAILURE(signIn(true));
    const QString first = server.baseURL().toString();

    page.setEndpoint(QStringLiteral("http://localhost:%1/").arg(server.port()));
    run(&CloudSettingsViewState::saveEndpoint);
    EXPECT_FALSE(page.signedIn()) << "another address has no session";
    EXPECT_EQ(page.status(), QStringLiteral("Serveur Zudev enregistré."));

    page.setEndpoint(first + "/");
    run(&CloudSettingsViewState::saveEndpoint);
    EXPECT_TRUE(page.signedIn()) << "back on the first address without a password";
    EXPECT_EQ(page.endpoint(), first);

    // A later page start finds the same session through the stored form.
    CloudSettingsViewState again;
    again.initialize();
    EXPECT_TRUE(again.signedIn());
}

TEST_F(CloudSettingsViewTest, ASignInAnsweredAfterTheUserLeftTheServerChangesNothing)
{
    page.initialize();
    page.setEmail(QStringLiteral("ana@example.org"));
    page.setPassword(QStringLiteral("mot de passe"));
    page.setCreateAccount(true);
    server.hold("auth/register", true);
    page.authenticate();
    ASSERT_TRUE(waitUntil([&] { return server.held() == 1; }, 10000));

    page.setEndpoint(QStringLiteral("http://localhost:%1").arg(server.port()));
    run(&CloudSettingsViewState::saveEndpoint);
    server.release();
    ASSERT_TRUE(waitUntil([&] { return !page.busy(); }, 20000));
    QTest::qWait(50);
    EXPECT_FALSE(page.signedIn());
    EXPECT_EQ(page.status(), QStringLiteral("Serveur Zudev enregistré."));
    EXPECT_EQ(page.password(), "mot de passe") << "the old answer wrote nothing";
}

TEST_F(CloudSettingsViewTest, AnUnreadableSessionShowsTheErrorSignedOut)
{
    page.initialize();
    ASSERT_NO_FATAL_FAILURE(signIn(true));
    QFile session(PrivateCredentialFile::credentialsDirectory() + "/" +
                  FileCloudSessionStorage::fileName(server.baseURL()));
    ASSERT_TRUE(session.exists());
    ASSERT_TRUE(session.open(QIODevice::WriteOnly | QIODevice::Truncate));
    session.write("{pas du json");
    session.close();

    CloudSettingsViewState fresh;
    fresh.initialize();
    EXPECT_FALSE(fresh.signedIn());
    EXPECT_TRUE(fresh.error().has_value());
    EXPECT_NE(fresh.api(), nullptr);
}

} // namespace
