#include "platform/Identifiers.h"
#include "runtime/claude/ClaudeCredentialStore.h"
#include "runtime/Utilities.h"
#include "state/AppModelFixture.h"
#include "support/AgentTurn.h"
#include "support/Checks.h"

#include <QFileInfo>
#include <QSemaphore>
#include <QThreadPool>

namespace {

// Every Qt log message written while it lives.
class LogCapture {
public:
    LogCapture()
    {
        s_messages.clear();
        m_previous = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture() { qInstallMessageHandler(m_previous); }
    static QStringList messages() { return s_messages; }

private:
    static void handle(QtMsgType, const QMessageLogContext&, const QString& message) { s_messages.append(message); }
    static inline QStringList s_messages;
    QtMessageHandler m_previous = nullptr;
};

} // namespace

class AccountLogin : public AppModelTest {
protected:
    void TearDown() override
    {
        if (hasModel()) model().cancelLogin();
        destroyModel();
        QThreadPool::globalInstance()->waitForDone();
        AppModelTest::TearDown();
    }
    AppModel& make() { return makeModel(); }
    bool waitForOutput(const QString& part, int timeoutMs = 20000)
    {
        return waitUntil([&] { return model().loginOutput().contains(part); }, timeoutMs);
    }
    Account ravev() { return model().accounts().value(indexOf(accountID)); }
    Host local() { return Host{hostID, "Local", std::nullopt, Sandbox::home()}; }
    // Where the fake ravev keeps the files of a login it plays by default: in the profile.
    QString profileAgent() const { return localProfileDirectory(accountID, Provider::ravev) + "/ravev"; }
    QString loginReceived() const { return QString::fromUtf8(Sandbox::readFile(profileAgent() + ".login.received")); }

private:
    qsizetype indexOf(const QString& id)
    {
        for (qsizetype i = 0; i < model().accounts().size(); ++i)
            if (model().accounts().at(i).id == id) return i;
        return -1;
    }
};

TEST_F(AccountLogin, SomeAccountsAreNotLoggedInByACommand)
{
    AppModel& model = make();
    const Account claude{claudeAccountID, "Claude", Provider::claude, {}, false};
    const Account openRouter{"OR", "OpenRouter", Provider::openrouter, {}, false};
    struct Case {
        const char* name;
        Account account;
        Host host;
        QString output;
        bool active;
    };
    const Case cases[] = {
        {"Claude on this machine", claude, local(),
         "Colle un jeton OAuth obtenu avec claude setup-token dans Paramètres → Comptes. Zudev le garde dans un fichier "
         "privé, sans Trousseau macOS.",
         false},
        {"OpenRouter", openRouter, local(), "Saisis la clé dans Paramètres → OpenRouter, puis vérifie la connexion.", false},
        {"an option as alias", ravev(), Host{"H", "VPS", QString("-oProxyCommand=x"), "/"}, "Alias SSH invalide.", false},
        {"no Ravev agent here", ravev(), local(), "Ouverture de la connexion Ravev sur Local…\nCLI introuvable.", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model.connectAccount(c.account, c.host);
        EXPECT_EQ(model.loginOutput(), c.output);
        EXPECT_EQ(model.loginActive(), c.active);
    }
    EXPECT_FALSE(model.accountLoginCompletion());
}

TEST_F(AccountLogin, ARavevLoginShowsItsTranscriptTakesTheCodeAndVerifies)
{
    FakeAgent agent("ravev", {});
    AppModel& model = make();
    model.connectAccount(accountID, hostID);
    EXPECT_TRUE(model.loginActive());
    ASSERT_TRUE(waitForOutput("FAKE-2468\n"));

    model.setLoginInput("   ");
    model.submitLoginInput();
    EXPECT_EQ(model.loginInput(), "   ") << "nothing to send: the field keeps its text";
    model.setLoginInput("  CODE-42 \n");
    model.submitLoginInput();
    EXPECT_EQ(model.loginInput(), "");
    ASSERT_TRUE(waitForOutput("Compte connecté sur Local"));
    EXPECT_EQ(loginReceived(), "CODE-42\n");
    EXPECT_EQ(model.loginOutput(), "Ouverture de la connexion Ravev sur Local…\n"
                                   "Open https://auth.example.test/device and enter this one-time code:\n"
                                   "FAKE-2468\n"
                                   "Successfully logged in\n"
                                   "\nVérification du profil Zudev sur Local…"
                                   "\nCompte connecté sur Local");
    EXPECT_FALSE(model.loginActive());
    ASSERT_TRUE(model.accountLoginCompletion());
    const AccountLoginCompletion first = *model.accountLoginCompletion();
    EXPECT_EQ(first.accountID, accountID);
    EXPECT_EQ(first.hostID, hostID);
    EXPECT_TRUE(preparedAccounts->contains(accountID + ":" + hostID)) << "verified with the preparer";
    EXPECT_TRUE(model.accountPreparationStatuses().contains(accountID)) << "then spread to the machines";
    ASSERT_FALSE(FakeAgent::calls(profileAgent()).isEmpty());
    EXPECT_EQ(FakeAgent::calls(profileAgent()).first().value("argv").toVariant().toStringList(),
              (QStringList{"-c", "cli_auth_credentials_store=\"file\"", "login", "--device-auth"}));

    // The same login again publishes another completion.
    model.connectAccount(accountID, hostID);
    ASSERT_TRUE(waitForOutput("FAKE-2468\n"));
    model.setLoginInput("CODE-43");
    model.submitLoginInput();
    ASSERT_TRUE(waitForOutput("Compte connecté sur Local"));
    ASSERT_TRUE(model.accountLoginCompletion());
    EXPECT_NE(model.accountLoginCompletion()->id, first.id);
}

TEST_F(AccountLogin, AFailedLoginStaysOpenWithItsReason)
{
    FakeAgent agent("ravev", {});
    AppModel& model = make();

    Sandbox::writeFile(agent.path + ".login", R"({"fake": "log", "text": "Error: device code expired"})"
                                              "\n"
                                              R"({"fake": "exit", "status": 1})"
                                              "\n");
    model.connectAccount(accountID, hostID);
    ASSERT_TRUE(waitForOutput("Connexion terminée"));
    EXPECT_TRUE(model.loginOutput().endsWith("Error: device code expired\n\nConnexion terminée avec le code 1."));
    EXPECT_TRUE(model.loginActive());

    QFile::remove(agent.path + ".login");
    destroyModel();
    preparerAnswer = [](const Account&, const Host&) { return std::optional<QString>("Connexion locale nécessaire"); };
    AppModel& again = make();
    again.connectAccount(accountID, hostID);
    ASSERT_TRUE(waitForOutput("FAKE-2468"));
    again.setLoginInput("CODE");
    again.submitLoginInput();
    ASSERT_TRUE(waitForOutput("Connexion non utilisable"));
    EXPECT_TRUE(again.loginOutput().endsWith("\nConnexion non utilisable sur Local : Connexion locale nécessaire"));
    EXPECT_TRUE(again.loginActive());
    EXPECT_FALSE(again.accountLoginCompletion());
}

// The lines of a login that is no longer the current one never reach the transcript: they
// could show another account's code.
TEST_F(AccountLogin, ALoginThatIsNoLongerCurrentShowsNothingMore)
{
    FakeAgent agent("ravev", {});
    Sandbox::writeFile(agent.path + ".login", R"({"fake": "ignore-term"})"
                                              "\n"
                                              R"({"fake": "log", "text": "FIRST"})"
                                              "\n"
                                              R"({"fake": "sleep", "seconds": 1})"
                                              "\n"
                                              R"({"fake": "log", "text": "OLD-CODE-123"})"
                                              "\n"
                                              R"({"fake": "read"})"
                                              "\n");
    AppModel& model = make();
    model.connectAccount(accountID, hostID);
    ASSERT_TRUE(waitForOutput("FIRST"));
    const qint64 pid = FakeAgent::calls(agent.path).value(0).value("pid").toInteger();
    // A new login that stops at once leaves the old process to its end.
    model.connectAccount(ravev(), Host{"H", "VPS", QString("my host"), "/"});
    ASSERT_TRUE(waitUntil([&] { return !processIsAlive(pid); }, 15000)) << "killed after the grace period";
    QTest::qWait(200);
    EXPECT_EQ(model.loginOutput(), "Alias SSH invalide.");
}

TEST_F(AccountLogin, CancellingStopsTheLoginAndDropsItsVerification)
{
    FakeAgent agent("ravev", {});
    auto gate = std::make_shared<QSemaphore>();
    preparerAnswer = [gate](const Account&, const Host&) {
        gate->acquire();
        return std::optional<QString>();
    };
    AppModel& model = make();

    // A running login: its process ends with the cancel, the transcript stays.
    model.connectAccount(accountID, hostID);
    ASSERT_TRUE(waitForOutput("FAKE-2468"));
    const qint64 pid = FakeAgent::calls(profileAgent()).value(0).value("pid").toInteger();
    model.cancelLogin();
    EXPECT_FALSE(model.loginActive());
    EXPECT_TRUE(model.loginOutput().contains("FAKE-2468"));
    EXPECT_TRUE(waitUntil([&] { return !processIsAlive(pid); }));

    // A login being verified: its late result publishes nothing.
    model.connectAccount(accountID, hostID);
    ASSERT_TRUE(waitForOutput("FAKE-2468"));
    model.setLoginInput("CODE");
    model.submitLoginInput();
    ASSERT_TRUE(waitForOutput("Vérification du profil Zudev sur Local…"));
    model.cancelLogin();
    gate->release();
    QThreadPool::globalInstance()->waitForDone();
    QTest::qWait(100);
    EXPECT_FALSE(model.accountLoginCompletion());
    EXPECT_FALSE(model.loginOutput().contains("Compte connecté"));
    EXPECT_FALSE(model.loginActive());
}

// The Claude token setup on this machine: the fake agent runs in a terminal of its own.
class ClaudeSetup : public AccountLogin {
protected:
    void SetUp() override
    {
        AccountLogin::SetUp();
        claude = Account{newIdentifier(), "Claude réel", Provider::claude, {}, false};
        store().save(claude);
        agent = FakeAgent("claude", {}).path;
    }
    void options(const QByteArray& json) { Sandbox::writeFile(agent + ".setup-token", json); }
    AppModel& start()
    {
        AppModel& model = make();
        model.removeHost(remoteHostID); // no machine to search
        model.connectClaudeSubscription(claude);
        return model;
    }

    Account claude;
    QString agent;
    const QString token = "sk-ant-oat01-" + QString(95, u'k');
};

TEST_F(ClaudeSetup, OpensTheBrowserOnceStoresTheTokenAndVerifiesIt)
{
    LogCapture log;
    options(R"({"token": ")" + token.toUtf8() + R"(", "askCode": true, "repeatURL": true, "chunk": 16})");
    AppModel& model = start();
    EXPECT_EQ(model.loginOutput(), "Recherche d’un hôte Claude disponible…");
    EXPECT_TRUE(model.loginActive());
    ASSERT_TRUE(waitForOutput("Saisis le code ici si demandé."));
    EXPECT_EQ(model.loginOutput(), "Connexion Claude sur Ce Mac… Le navigateur va s’ouvrir.\n"
                                   "Ouvre la page Claude et autorise la connexion. Saisis le code ici si demandé.\n");
    model.setLoginInput(" CODE-9 ");
    model.submitLoginInput();
    ASSERT_TRUE(waitForOutput("Compte connecté sur Ce Mac"));

    EXPECT_EQ(model.loginOutput(), "Connexion Claude sur Ce Mac… Le navigateur va s’ouvrir.\n"
                                   "Ouvre la page Claude et autorise la connexion. Saisis le code ici si demandé.\n"
                                   "Code transmis. En attente de la confirmation Claude…\n"
                                   "Jeton Claude enregistré dans Zudev. Vérification…\n"
                                   "\nCompte connecté sur Ce Mac")
        << "none of the command's own output";
    ASSERT_EQ(openedURLs.size(), 1) << "the address came twice";
    EXPECT_EQ(openedURLs.first().host(), "claude.ai");
    EXPECT_EQ(Sandbox::readFile(agent + ".setup-token.received"), "CODE-9\n");
    EXPECT_EQ(ClaudeCredentialStore::load(claude), token);
    EXPECT_EQ(QFileInfo(ClaudeCredentialStore::file(claude).path).permissions(),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
    EXPECT_FALSE(model.loginActive());
    ASSERT_TRUE(model.accountLoginCompletion());
    EXPECT_EQ(model.accountLoginCompletion()->accountID, claude.id);

    // The token travelled in environments only.
    // The setup's calls are kept beside the agent, the others in the account's profile.
    const QList<QJsonObject> calls =
        FakeAgent::calls(agent) + FakeAgent::calls(localProfileDirectory(claude.id, Provider::claude) + "/claude");
    EXPECT_EQ(calls.size(), 2) << "the setup, then the check of the token";
    for (const QJsonObject& call : calls) {
        EXPECT_FALSE(call.value("argv").toVariant().toStringList().join(' ').contains(token));
        if (call.value("argv").toArray().last().toString() == "Reply OK") {
            EXPECT_EQ(call.value("env").toObject().value("CLAUDE_CODE_OAUTH_TOKEN").toString(), token);
        }
    }
    for (const QString& message : LogCapture::messages()) EXPECT_FALSE(message.contains(token.mid(20)));
}

TEST_F(ClaudeSetup, EndsWithAReasonWhenNoTokenCanBeUsed)
{
    struct Case {
        const char* name;
        QByteArray options;
        QString ending;
        bool stored;
    };
    const Case cases[] = {
        {"a partial token", R"({"partial": 40, "status": 1})",
         "Jeton Claude affiché mais incomplet (40 caractères visibles). Réessaie.", false},
        {"no token", R"({"output": "OAuth error: Request failed with status code 400\n", "status": 1})",
         "Claude a rejeté l’échange OAuth (HTTP 400). Relance la connexion. (code de sortie 1).", false},
        {"a token, then a failing exit", R"({"status": 2})", "\nCompte connecté sur Ce Mac", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        options(c.options);
        ClaudeCredentialStore::clear(claude);
        if (hasModel()) destroyModel();
        AppModel& model = start();
        ASSERT_TRUE(waitUntil([&] { return model.loginOutput().endsWith(c.ending); }, 20000))
            << qPrintable(model.loginOutput());
        EXPECT_EQ(ClaudeCredentialStore::load(claude).has_value(), c.stored);
        EXPECT_EQ(model.loginActive(), !c.stored);
    }
}

TEST_F(ClaudeSetup, ATokenTheAgentRefusesStaysStored)
{
    Sandbox::writeFile(agent + ".expected-token", "another token");
    AppModel& model = start();
    ASSERT_TRUE(waitForOutput("Connexion non utilisable"));
    EXPECT_TRUE(model.loginOutput().endsWith(
        "\nConnexion non utilisable sur Ce Mac : Le jeton Claude a été refusé lors d’un appel réel. Relance la connexion"));
    EXPECT_TRUE(ClaudeCredentialStore::load(claude));
    EXPECT_TRUE(model.loginActive());
}

TEST_F(ClaudeSetup, WithoutAnyUsableMachineItSaysSo)
{
    QFile::remove(agent);
    AppModel& model = start();
    ASSERT_TRUE(waitForOutput("Aucun VPS"));
    EXPECT_EQ(model.loginOutput(), "Aucun VPS Claude disponible. Vérifie la connexion SSH ou colle un jeton existant.");
    EXPECT_TRUE(model.loginActive());
    model.connectClaudeSubscription(Account{accountID, "R", Provider::ravev, {}, false}); // not Claude: nothing
    EXPECT_TRUE(model.loginOutput().startsWith("Aucun VPS"));
}
