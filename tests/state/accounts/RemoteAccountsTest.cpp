#include "platform/Identifiers.h"
#include "platform/UserDefaults.h"
#include "runtime/claude/ClaudeCredentialStore.h"
#include "runtime/openrouter/OpenRouterSupport.h"
#include "runtime/usage/AccountUsageService.h"
#include "runtime/Utilities.h"
#include "state/AppModelFixture.h"
#include "support/AgentTurn.h"
#include "support/SshServer.h"

#include <QJsonDocument>
#include <QThreadPool>

// Accounts on the test sshd: preparation, checks, logins, the catalogue, usage and the Claude
// setup, with the fake agents installed on the machine. Each test has accounts of its own, so
// their remote profiles are theirs alone.
class RemoteAccounts : public AppModelTest {
protected:
    void SetUp() override
    {
        AppModelTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(SshServer::require());
        ASSERT_NO_FATAL_FAILURE(SshServer::installAgent(QStringLiteral("ravev")));
        ASSERT_NO_FATAL_FAILURE(SshServer::installAgent(QStringLiteral("claude")));
        for (Provider provider : allProviders()) {
            const Account account{newIdentifier(), rawText(provider) + " distant", provider, {}, false};
            store().save(account);
            accounts.insert(provider, account);
        }
    }
    void TearDown() override
    {
        if (hasModel()) model().cancelLogin();
        destroyModel();
        QThreadPool::globalInstance()->waitForDone();
        for (const Account& account : accounts) SshServer::runAsUser("rm -rf .zudev/profiles/" + account.id);
        SshServer::closeMasterConnections();
        AppModelTest::TearDown();
    }

    const Account& ravev() const { return *accounts.constFind(Provider::ravev); }
    const Account& claude() const { return *accounts.constFind(Provider::claude); }
    const Account& openRouterAccount() const { return *accounts.constFind(Provider::openrouter); }
    Host remote() const { return Host{remoteHostID, "Distant", SshServer::alias(), SshServer::home()}; }
    Host closed() const { return Host{"HOST-CLOSED", "Fermé", SshServer::closedAlias(), SshServer::home()}; }
    Host here() const { return Host{hostID, "Local", std::nullopt, Sandbox::home()}; }
    // The account's profile on the machine, and its files there.
    QString profile(const Account& account) const
    {
        return SshServer::home() + "/.zudev/profiles/" + account.id + "/" + providerFolderName(account.provider);
    }
    void signInHere(const Account& account) const
    {
        Sandbox::writeFile(localProfileDirectory(account.id, Provider::ravev) + "/auth.json", R"({"token":"t"})");
    }
    QString storeToken(const Account& account) const
    {
        const QString token = "sk-ant-oat01-" + QString(95, u'r');
        ClaudeCredentialStore::save(token, account);
        return token;
    }
    bool waitForOutput(const QString& part)
    {
        return waitUntil([&] { return model().loginOutput().contains(part); }, 60000);
    }
    // The calls the fake agent recorded on the machine for the account.
    QList<QJsonObject> remoteCalls(const Account& account) const
    {
        QList<QJsonObject> calls;
        const QString file = profile(account) + "/" + providerFolderName(account.provider) + ".calls";
        for (const QByteArray& line : SshServer::runAsUser("cat " + shellQuoted(file)).output.split('\n'))
            if (line.startsWith('{')) calls.append(QJsonDocument::fromJson(line).object());
        return calls;
    }

    QHash<Provider, Account> accounts;
};

TEST_F(RemoteAccounts, TheBuiltInPreparerReadiesEachProviderOnTheMachine)
{
    struct Case {
        const char* name;
        Account account;
        Host host;
        std::function<void()> arrange;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {"Ravev without a login anywhere", ravev(), remote(), [] {}, "Connexion Ravev distante à préparer"},
        {"Ravev behind a closed port", ravev(), closed(), [&] { signInHere(ravev()); }, "Connexion Ravev distante à préparer"},
        {"Ravev signed in here", ravev(), remote(), [] {}, std::nullopt},
        {"Claude without a token", claude(), remote(), [] {}, "Connexion distante nécessaire"},
        {"Claude with a token here", claude(), remote(), [&] { storeToken(claude()); }, std::nullopt},
        {"OpenRouter without a key", openRouterAccount(), remote(), [] {}, "Connexion OpenRouter distante à préparer"},
        {"OpenRouter with a key", openRouterAccount(), remote(), [] { OpenRouterCredentialStore::file().save("sk-or-v1"); },
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        EXPECT_EQ(AppModel::prepareAccount(c.account, c.host), c.expected);
    }
    EXPECT_TRUE(SshServer::exists(profile(ravev()) + "/auth.json"));
    EXPECT_EQ(SshServer::runAsUser("stat -c %a " + shellQuoted(profile(claude()) + "/oauth-token")).output.trimmed(), "600");
    EXPECT_TRUE(SshServer::exists(profile(openRouterAccount()) + "/api-key"));
    // The token reached the agent through its environment only.
    const QString token = *ClaudeCredentialStore::load(claude());
    const QList<QJsonObject> calls = remoteCalls(claude());
    ASSERT_FALSE(calls.isEmpty());
    EXPECT_EQ(calls.last().value("env").toObject().value("CLAUDE_CODE_OAUTH_TOKEN").toString(), token);
    for (const QJsonObject& call : calls) EXPECT_FALSE(call.value("argv").toVariant().toStringList().join(' ').contains(token));
}

TEST_F(RemoteAccounts, ChecksAnswerInOneLine)
{
    AppModel& model = makeModel();
    QStringList answers;
    auto ask = [&](const std::function<void(std::function<void(const QString&)>)>& check) {
        answers.clear();
        check([&](const QString& answer) { answers.append(answer); });
        return answers.isEmpty() ? std::optional<QString>() : std::optional<QString>(answers.first());
    };
    auto answer = [&] {
        waitUntil([&] { return !answers.isEmpty(); }, 60000);
        return answers.value(0, "(no answer)");
    };

    // Without a probe the answer comes before the call returns.
    EXPECT_EQ(ask([&](auto done) { model.checkHost(here(), done); }), "Ce Mac est disponible.");
    EXPECT_EQ(ask([&](auto done) { model.checkHost(Host{"H", "VPS", QString("-oProxyCommand=x"), "/"}, done); }),
              "Alias SSH invalide.");
    EXPECT_EQ(ask([&](auto done) { model.checkAccount(claude(), here(), done); }),
              "Non connecté : ajoute un jeton OAuth Claude dans Paramètres → Comptes.");
    EXPECT_EQ(ask([&](auto done) { model.checkAccount(openRouterAccount(), remote(), done); }),
              "Non connecté : ajoute une clé dans Paramètres → OpenRouter.");

    struct Case {
        const char* name;
        std::function<void(std::function<void(const QString&)>)> check;
        std::function<void()> arrange;
        QString expected; // a prefix when it ends with "…"
    };
    const Case cases[] = {
        {"a reachable machine", [&](auto done) { model.checkHost(remote(), done); }, [] {},
         "Connexion OK\n/usr/games/ravev\n/usr/games/claude"},
        {"a closed port", [&](auto done) { model.checkHost(closed(), done); }, [] {}, "Échec SSH : …"},
        {"Ravev without a login", [&](auto done) { model.checkAccount(ravev(), remote(), done); }, [] {},
         "Non connecté : Connecte ce compte Ravev dans Zudev sur ce Mac ou sur ce serveur."},
        {"Ravev signed in here", [&](auto done) { model.checkAccount(ravev(), remote(), done); },
         [&] { signInHere(ravev()); }, "Logged in using ChatGPT"},
        {"Claude without a token: the machine decides", [&](auto done) { model.checkAccount(claude(), remote(), done); },
         [] {}, "Non connecté : Not logged in · Run /login"},
        {"Claude with a token", [&](auto done) { model.checkAccount(claude(), remote(), done); },
         [&] { storeToken(claude()); }, "Logged in"},
        {"OpenRouter with a key", [&](auto done) { model.checkAccount(openRouterAccount(), remote(), done); },
         [] { OpenRouterCredentialStore::file().save("sk-or-v1"); }, "Clé OpenRouter valide."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        EXPECT_EQ(ask(c.check), std::nullopt) << "probes answer later";
        if (c.expected.endsWith(u'…'))
            EXPECT_TRUE(answer().startsWith(c.expected.chopped(1))) << qPrintable(answers.value(0));
        else
            EXPECT_EQ(answer(), c.expected);
    }
    EXPECT_EQ(openRouter->keys(), QStringList{"sk-or-v1"});
    EXPECT_TRUE(SshServer::exists(profile(openRouterAccount()) + "/api-key"));
}

TEST_F(RemoteAccounts, AClaudeDisconnectionStaysPendingWhereAMachineIsUnreachable)
{
    store().save(closed());
    storeToken(claude());
    AppModel& model = makeModel({.builtInPreparer = true});
    model.prepareAccountOnAllHosts(claude());
    model.accountPreparationQueue().waitForDone();
    ASSERT_TRUE(SshServer::exists(profile(claude()) + "/oauth-token"));

    model.disconnectClaudeAccount(claude());
    model.accountPreparationQueue().waitForDone();
    ASSERT_TRUE(waitUntil([&] { return !model.accountPreparationStatuses().value(claude().id).running; }));
    EXPECT_EQ(model.accountPreparationStatuses().value(claude().id),
              (AccountPreparationStatus{3, 4, false,
                                        "Claude déconnecté ici ; 3/4 machines nettoyées. Réessaie quand les autres VPS "
                                        "sont joignables.",
                                        false}));
    EXPECT_FALSE(SshServer::exists(profile(claude()) + "/oauth-token"));
    EXPECT_TRUE(UserDefaults::shared().stringList("pendingClaudeCredentialRemovalIDs").contains(claude().id));

    // Once the last machine is gone from the list, the next run finishes the removal.
    model.removeHost(closed().id);
    model.prepareAccountOnAllHosts(claude().id);
    model.accountPreparationQueue().waitForDone();
    ASSERT_TRUE(waitUntil([&] { return !model.accountPreparationStatuses().value(claude().id).running; }));
    EXPECT_EQ(model.accountPreparationStatuses().value(claude().id).message, "Claude déconnecté sur toutes les machines.");
    EXPECT_TRUE(UserDefaults::shared().stringList("pendingClaudeCredentialRemovalIDs").isEmpty());
}

TEST_F(RemoteAccounts, ARemoteCatalogueFirstGetsTheLoginThenAsks)
{
    const QString pair = AppModel::modelKey(ravev().id, remoteHostID);
    store().save(Host{"HOST-BAD", "Bad", QString("-oProxyCommand=x"), "/"});
    AppModel& model = makeModel();

    // An unsafe alias never reaches ssh.
    model.loadRavevModels(ravev().id, "HOST-BAD");
    EXPECT_FALSE(model.ravevModelLoading().contains(AppModel::modelKey(ravev().id, "HOST-BAD")));
    EXPECT_EQ(model.ravevModelErrors().value(AppModel::modelKey(ravev().id, "HOST-BAD")), "Alias SSH invalide.");

    ASSERT_NO_FATAL_FAILURE(SshServer::writeFile(
        profile(ravev()) + "/ravev.app-server",
        "{\"fake\": \"read\"}\n{\"id\": 1, \"result\": {}}\n{\"fake\": \"read\"}\n{\"fake\": \"read\"}\n"
        "{\"id\": 2, \"result\": {\"data\": [{\"model\": \"remote-model\"}]}}\n"));

    // Without a login here to copy, the preparation fails, and the next load prepares again.
    model.loadRavevModels(ravev().id, remoteHostID);
    EXPECT_TRUE(model.ravevModelLoading().contains(pair));
    ASSERT_TRUE(waitUntil([&] { return !model.ravevModelLoading().contains(pair); }, 60000));
    EXPECT_EQ(model.ravevModelErrors().value(pair), "Connecte ce compte Ravev dans Zudev sur ce Mac ou sur ce serveur.");
    signInHere(ravev());
    model.loadRavevModels(ravev().id, remoteHostID);
    ASSERT_TRUE(waitUntil([&] { return model.ravevModels().contains(pair); }, 60000));
    EXPECT_EQ(model.ravevModels().value(pair).value(0).id, "remote-model");
    EXPECT_FALSE(model.ravevModelErrors().contains(pair));
    EXPECT_TRUE(SshServer::exists(profile(ravev()) + "/auth.json"));
}

TEST_F(RemoteAccounts, UsageComesFromTheFirstMachineWithFigures)
{
    makeModel();
    signInHere(ravev());
    ASSERT_NO_FATAL_FAILURE(SshServer::writeFile(
        profile(ravev()) + "/ravev.app-server",
        "{\"fake\": \"read\"}\n{\"id\": 1, \"result\": {}}\n{\"fake\": \"read\"}\n{\"fake\": \"read\"}\n"
        "{\"id\": 2, \"result\": {\"rateLimits\": {\"primary\": {\"usedPercent\": 64}}}}\n"));
    std::optional<AccountUsageSnapshot> snapshot;
    // No agent on this machine: its answer is passed over for the remote figures.
    AccountUsageService::fetch(ravev(), QList<Host>{remote(), here()}, &model(),
                               [&](const AccountUsageSnapshot& answer) { snapshot = answer; });
    ASSERT_TRUE(waitUntil([&] { return snapshot.has_value(); }, 60000));
    EXPECT_EQ(snapshot->hostID, remoteHostID);
    ASSERT_EQ(snapshot->state.buckets.size(), 1);
    EXPECT_EQ(snapshot->state.buckets.first().primary->usedPercent, 64);
}

TEST_F(RemoteAccounts, LoginsRunTheAgentsOwnCommandOnTheMachine)
{
    AppModel& model = makeModel();
    // Ravev's device login: no terminal, the code read as a line.
    model.connectAccount(ravev(), remote());
    ASSERT_TRUE(waitForOutput("FAKE-2468\n"));
    EXPECT_TRUE(model.loginOutput().startsWith("Ouverture de la connexion Ravev sur Distant…\n"));
    model.setLoginInput("CODE-R");
    model.submitLoginInput();
    ASSERT_TRUE(waitForOutput("Compte connecté sur Distant"));
    EXPECT_EQ(SshServer::runAsUser("cat " + shellQuoted(profile(ravev()) + "/ravev.login.received")).output, "CODE-R\n");
    EXPECT_TRUE(SshServer::exists(profile(ravev()) + "/auth.json"));

    // Claude's login in a terminal on the machine.
    model.connectAccount(claude(), remote());
    ASSERT_TRUE(waitForOutput("claude.ai/login"));
    model.setLoginInput("CODE-C");
    model.submitLoginInput();
    ASSERT_TRUE(waitForOutput("Compte connecté sur Distant"));
    EXPECT_TRUE(model.loginOutput().startsWith("Ouverture de la connexion Claude sur Distant…\n"));
    EXPECT_TRUE(SshServer::exists(profile(claude()) + "/.credentials.json"));
    EXPECT_EQ(model.accountLoginCompletion()->accountID, claude().id);
}

TEST_F(RemoteAccounts, TheClaudeSetupRunsOnTheFirstMachineThatHasTheAgent)
{
    // No agent here; the closed machine comes first in the list and is passed over.
    store().save(Host{"HOST-CLOSED", "Atelier fermé", SshServer::closedAlias(), SshServer::home()});
    const QString token = "sk-ant-oat01-" + QString(95, u's');
    ASSERT_NO_FATAL_FAILURE(
        SshServer::writeFile(profile(claude()) + "/claude.setup-token", R"({"token": ")" + token.toUtf8() + R"("})"));
    AppModel& model = makeModel();
    model.connectClaudeSubscription(claude());
    ASSERT_TRUE(waitForOutput("Connexion non utilisable"));
    EXPECT_TRUE(model.loginOutput().startsWith("Connexion Claude sur Distant… Le navigateur va s’ouvrir.\n"
                                              "Ouvre la page Claude et autorise la connexion. Saisis le code ici si demandé.\n"
                                              "Jeton Claude enregistré dans Zudev. Vérification…\n"))
        << qPrintable(model.loginOutput());
    EXPECT_TRUE(model.loginOutput().endsWith("Le jeton Claude ne peut pas être vérifié sur ce Mac"));
    EXPECT_FALSE(model.loginOutput().contains(token.left(30)));
    EXPECT_EQ(openedURLs.size(), 1);
    EXPECT_EQ(ClaudeCredentialStore::load(claude()), token);
}
