#include "platform/Identifiers.h"
#include "platform/UserDefaults.h"
#include "runtime/claude/ClaudeCredentialStore.h"
#include "runtime/openrouter/OpenRouterSupport.h"
#include "runtime/Utilities.h"
#include "state/AppModelFixture.h"
#include "support/AgentTurn.h"
#include "support/ClaudeToken.h"
#include "support/FakePrograms.h"

#include <QDir>
#include <QSemaphore>
#include <QThreadPool>

// Accounts and machines added, changed and removed through the model, with the recording preparer
// (no machine is reached).
class AppModelAccounts : public AppModelTest {
protected:
    void TearDown() override
    {
        destroyModel();
        QThreadPool::globalInstance()->waitForDone();
        AppModelTest::TearDown();
    }

    // Every status the account's runs publish from now on, in order.
    const QList<AccountPreparationStatus>& follow(const QString& id)
    {
        QObject::connect(&model(), &AppModel::accountPreparationStatusesChanged, &model(), [this, id] {
            const auto status = model().accountPreparationStatuses().constFind(id);
            if (status != model().accountPreparationStatuses().constEnd()) m_followed[id].append(*status);
        });
        return m_followed[id];
    }
    bool waitForFinalStatus(const QString& id)
    {
        return waitUntil(
            [&] {
                const auto status = model().accountPreparationStatuses().constFind(id);
                return status != model().accountPreparationStatuses().constEnd() && !status->running;
            },
            30000);
    }
    std::optional<Account> accountNamed(const QString& name)
    {
        for (const Account& account : model().accounts())
            if (account.name == name) return account;
        return std::nullopt;
    }
    std::optional<Host> hostNamed(const QString& name)
    {
        for (const Host& host : model().hosts())
            if (host.name == name) return host;
        return std::nullopt;
    }
    std::optional<ChatThread> storedThread(const QString& id)
    {
        for (const ChatThread& thread : Database(Database::defaultPath(), true).threads())
            if (thread.id == id) return thread;
        return std::nullopt;
    }
    // The model without the remote machine, so that no run reaches for it.
    AppModel& makeLocalModel()
    {
        AppModel& made = makeModel();
        made.removeHost(remoteHostID);
        return made;
    }

private:
    QHash<QString, QList<AccountPreparationStatus>> m_followed;
};

TEST_F(AppModelAccounts, AnAccountGetsATrimmedNameThenAPreparation)
{
    AppModel& model = makeModel();
    const qsizetype accounts = model.accounts().size();
    model.addAccount(QStringLiteral(" \n "), Provider::claude);
    EXPECT_EQ(model.errorText(), "Nom requis.");
    model.addAccount(QStringLiteral("Autre"), QStringLiteral("bogus"));
    EXPECT_EQ(model.errorText(), "Fournisseur inconnu.");
    EXPECT_EQ(model.accounts().size(), accounts);

    model.setErrorText(std::nullopt);
    model.addAccount(QStringLiteral("  Perso \n"), QStringLiteral("claude"));
    EXPECT_FALSE(model.errorText());
    const std::optional<Account> added = accountNamed("Perso");
    ASSERT_TRUE(added);
    EXPECT_EQ(added->provider, Provider::claude);
    EXPECT_TRUE(isUUIDText(added->id));
    EXPECT_EQ(added->id, added->id.toUpper());
    EXPECT_EQ(added->configDirectory, localProfileDirectory(added->id, Provider::claude));
    EXPECT_FALSE(added->isDefault);
    const int total = int(model.hosts().size());
    EXPECT_EQ(model.accountPreparationStatuses().value(added->id),
              (AccountPreparationStatus{0, total, true, "Vérification de ce compte sur toutes les machines…", true}));
    ASSERT_TRUE(waitForFinalStatus(added->id));
    EXPECT_EQ(model.accountPreparationStatuses().value(added->id),
              (AccountPreparationStatus{total, total, false, "Compte prêt sur toutes les machines.", true}));
    QStringList expected;
    for (const Host& host : model.hosts()) expected << added->id + ":" + host.id;
    EXPECT_EQ(*preparedAccounts, expected) << "every machine, in the list's order";
}

TEST_F(AppModelAccounts, AMachineNeedsANameASafeAliasAndAnAbsoluteFolder)
{
    AppModel& model = makeModel();
    const QString refused = QStringLiteral("Renseigne un nom, un alias SSH et un chemin absolu valides.");
    struct Case {
        const char* name;
        QString hostName, alias, folder;
    };
    const Case cases[] = {
        {"blank name", "  ", "box", "/srv"},
        {"no alias", "VPS", "", "/srv"},
        {"no folder", "VPS", "box", " "},
        {"an option as alias", "VPS", "-oProxyCommand=x", "/srv"},
        {"a space in the alias", "VPS", "my host", "/srv"},
        {"a line break in the alias", "VPS", "my\nhost", "/srv"},
        {"a no-break space in the alias", "VPS", QStringLiteral("my\u00A0host"), "/srv"},
        {"a folder under the home sign", "VPS", "box", "~/projects"},
    };
    const qsizetype machines = model.hosts().size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model.setErrorText(std::nullopt);
        model.addHost(c.hostName, c.alias, c.folder);
        EXPECT_EQ(model.errorText(), refused);
        EXPECT_EQ(model.hosts().size(), machines);
    }
    EXPECT_TRUE(model.accountPreparationStatuses().isEmpty()) << "no preparation for a refused machine";

    model.setErrorText(std::nullopt);
    model.addHost(QStringLiteral(" Box "), QStringLiteral(" box "), QStringLiteral(" /srv/app "));
    EXPECT_FALSE(model.errorText());
    const std::optional<Host> added = hostNamed("Box");
    ASSERT_TRUE(added);
    EXPECT_EQ(added->sshAlias, QStringLiteral("box"));
    EXPECT_EQ(added->workDirectory, QStringLiteral("/srv/app"));
    EXPECT_TRUE(isUUIDText(added->id));
    // Every account starts again from no machine ready, the new one counted.
    for (const Account& account : model.accounts())
        EXPECT_EQ(model.accountPreparationStatuses().value(account.id).ready, 0) << qPrintable(account.name);
    for (const Account& account : model.accounts())
        EXPECT_EQ(model.accountPreparationStatuses().value(account.id).total, machines + 1);

    // The store refuses a second machine behind the same alias.
    model.addHost(QStringLiteral("Again"), QStringLiteral("box"), QStringLiteral("/srv"));
    EXPECT_TRUE(model.errorText());
    EXPECT_FALSE(hostNamed("Again"));
}

TEST_F(AppModelAccounts, ABatchOfMachinesRefusesLikeSingleAddsAndPreparesOnce)
{
    AppModel& model = makeLocalModel();
    model.addHost(QStringLiteral("Box"), QStringLiteral("box"), QStringLiteral("/srv"));
    const QString accountID = model.accounts().first().id;
    ASSERT_TRUE(waitForFinalStatus(accountID));
    const QList<AccountPreparationStatus>& statuses = follow(accountID);
    model.setErrorText(std::nullopt);

    const QString refused = QStringLiteral("Renseigne un nom, un alias SSH et un chemin absolu valides.");
    // Every account's change republishes this one's status too: a run counts once, by its first status.
    const auto runsIn = [](const QList<AccountPreparationStatus>& seen) {
        qsizetype runs = 0;
        for (qsizetype i = 0; i < seen.size(); ++i)
            if (seen[i].running && seen[i].ready == 0
                && seen[i].message == QStringLiteral("Vérification de ce compte sur toutes les machines…")
                && (i == 0 || seen[i] != seen[i - 1]))
                ++runs;
        return runs;
    };
    struct Case {
        const char* name;
        QList<AppModel::NewHost> batch;
        QStringList added;
        bool storeRefusalLast;
    };
    const Case cases[] = {
        {"a refused machine between two good ones",
         {{"Un", "un", "/srv"}, {" ", "deux", "/srv"}, {" Trois ", "trois", "/srv"}},
         {"Un", "Trois"},
         false},
        {"an alias the store already has, then an invalid one",
         {{"Quatre", "quatre", "/srv"}, {"Encore", "box", "/srv"}, {"Cinq", "cinq", "~/x"}},
         {"Quatre"},
         false},
        {"an alias the store already has last", {{"Six", "six", "/srv"}, {"Encore", "box", "/srv"}}, {"Six"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model.setErrorText(std::nullopt);
        const QStringList before = [&] {
            QStringList names;
            for (const Host& host : model.hosts()) names << host.name;
            return names;
        }();
        const qsizetype runsBefore = runsIn(statuses);
        model.addHosts(c.batch);
        QStringList names;
        for (const Host& host : model.hosts()) names << host.name;
        QStringList expected = before + c.added;
        names.sort();
        expected.sort();
        EXPECT_EQ(names, expected) << "the good ones and only them";
        ASSERT_TRUE(model.errorText());
        if (c.storeRefusalLast)
            EXPECT_NE(*model.errorText(), refused);
        else
            EXPECT_EQ(*model.errorText(), refused) << "the last refusal of the batch shows";
        const qsizetype runs = runsIn(statuses);
        EXPECT_EQ(runs - runsBefore, 1) << "one preparation for the whole batch";
        EXPECT_EQ(model.accountPreparationStatuses().value(accountID).total, model.hosts().size());
        ASSERT_TRUE(waitForFinalStatus(accountID));
    }
}

TEST_F(AppModelAccounts, RemovalsWaitForTheirChatsEvenArchivedOnes)
{
    ChatThread archived = addThread("ARCHIVED", 1'800'000'000.0, remoteHostID, "/home/zudev-test");
    archived.archivedAt = Date{1'800'000'100.0};
    store().save(archived);
    AppModel& model = makeModel();
    const Host thisMachine = *hostNamed("Ce Mac");

    struct Case {
        const char* name;
        std::function<void()> remove;
        QString error;
    };
    const Case cases[] = {
        {"an account with an archived chat", [&] { model.removeAccount(accountID); }, "Supprime d’abord les chats de ce compte."},
        {"a machine with an archived chat", [&] { model.removeHost(remoteHostID); }, "Supprime d’abord les chats de cet hôte."},
        {"this machine, unused", [&] { model.removeHost(thisMachine); }, "Le Mac local ne peut pas être supprimé."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model.setErrorText(std::nullopt);
        c.remove();
        EXPECT_EQ(model.errorText(), c.error);
    }
    EXPECT_TRUE(hostNamed("Distant"));
    EXPECT_TRUE(accountNamed("Ravev test"));

    // Unused ones go, with the account's preparation.
    model.setErrorText(std::nullopt);
    model.addAccount(QStringLiteral("Jetable"), Provider::openrouter);
    const Account added = *accountNamed("Jetable");
    ASSERT_TRUE(model.accountPreparationStatuses().contains(added.id));
    model.removeAccount(added);
    model.addHost(QStringLiteral("Box"), QStringLiteral("box"), QStringLiteral("/srv"));
    model.removeHost(hostNamed("Box")->id);
    EXPECT_FALSE(model.errorText());
    EXPECT_FALSE(accountNamed("Jetable"));
    EXPECT_FALSE(hostNamed("Box"));
    EXPECT_FALSE(model.accountPreparationStatuses().contains(added.id));
    QThreadPool::globalInstance()->waitForDone();
    model.accountPreparationQueue().waitForDone();
    QCoreApplication::processEvents();
    EXPECT_FALSE(model.accountPreparationStatuses().contains(added.id)) << "its run publishes nothing more";
}

TEST_F(AppModelAccounts, AMachineFolderMustBeAbsolute)
{
    AppModel& model = makeModel();
    model.updateHostDirectory(remoteHostID, QStringLiteral("srv/app"));
    EXPECT_EQ(model.errorText(), "Le dossier doit être un chemin absolu.");
    model.setErrorText(std::nullopt);
    model.updateHostDirectory(remoteHostID, QStringLiteral("  /srv/app \n"));
    model.updateHostDirectory(hostID, QStringLiteral("/tmp/here"));
    EXPECT_FALSE(model.errorText());
    for (const Host& host : Database(Database::defaultPath(), true).hosts()) {
        if (host.id == remoteHostID) {
            EXPECT_EQ(host.workDirectory, "/srv/app");
        }
        if (host.id == hostID) {
            EXPECT_EQ(host.workDirectory, "/tmp/here") << "this machine may change its folder too";
        }
    }
}

TEST_F(AppModelAccounts, AChatMovesOnlyToAnotherAccountOfItsProviderWhileIdle)
{
    QDir().mkpath(Sandbox::home() + "/project");
    ChatThread deep = addThread("DEEP");
    deep.model = QStringLiteral("deep");
    deep.reasoningEffort = QStringLiteral("high");
    store().save(deep);
    ChatThread archived = addThread("ARCHIVED");
    archived.archivedAt = Date{1'800'000'100.0};
    store().save(archived);
    addThread("BUSY");
    AppModel& model = makeModel();
    ASSERT_TRUE(model.sendMessage("Premier", "BUSY", false));
    ASSERT_TRUE(model.isBusy("BUSY"));
    model.addAccount(QStringLiteral("Ravev catalogue"), Provider::ravev);
    model.addAccount(QStringLiteral("Ravev vide"), Provider::ravev);
    const QString listed = accountNamed("Ravev catalogue")->id;
    const QString unlisted = accountNamed("Ravev vide")->id;
    ASSERT_TRUE(loadCatalogue(listed, hostID,
                              R"([{"model": "fast", "isDefault": true, "supportedReasoningEfforts": ["low"]}])"));

    struct Case {
        const char* name;
        QString account;
        QString thread;
        bool moved;
        QString error;
    };
    const Case refusals[] = {
        {"unknown chat", listed, "NOBODY", false, "Compte ou chat introuvable."},
        {"unknown account", "NOBODY", "DEEP", false, "Compte ou chat introuvable."},
        {"archived chat", listed, "ARCHIVED", false, "Désarchive ce chat avant de changer de compte."},
        {"running turn", listed, "BUSY", false, "Attends la fin de la réponse avant de changer de compte."},
        {"another provider", claudeAccountID, "DEEP", false,
         "Choisis un autre compte du même fournisseur pour conserver ce chat."},
        {"its own account", accountID, "DEEP", true, ""},
    };
    for (const Case& c : refusals) {
        SCOPED_TRACE(c.name);
        model.setErrorText(std::nullopt);
        EXPECT_EQ(model.setExecutionAccount(c.account, c.thread), c.moved);
        EXPECT_EQ(model.errorText().value_or(""), c.error);
        EXPECT_EQ(storedThread("DEEP")->accountID, accountID);
    }
    EXPECT_FALSE(model.ravevModelLoading().contains(AppModel::modelKey(accountID, hostID)))
        << "staying on its account loads no catalogue";

    // An account whose catalogue is not loaded yet keeps the model and the effort it allows.
    EXPECT_TRUE(model.setExecutionAccount(unlisted, "DEEP"));
    EXPECT_EQ(storedThread("DEEP")->accountID, unlisted);
    EXPECT_EQ(storedThread("DEEP")->model, "deep");
    EXPECT_EQ(storedThread("DEEP")->reasoningEffort, "high");
    EXPECT_TRUE(model.ravevModelLoading().contains(AppModel::modelKey(unlisted, hostID))
                || model.ravevModelErrors().contains(AppModel::modelKey(unlisted, hostID)))
        << "the new account's catalogue loads";

    // A catalogue without the model clears it; the effort then follows the default model.
    // Observers of the chat list already read the moved chat as the selected one.
    model.selectThread("DEEP");
    std::optional<QString> seen;
    const auto watch = QObject::connect(&model, &AppModel::threadsChanged, &model,
                                        [&] { seen = model.selectedThread()->accountID; });
    EXPECT_TRUE(model.setExecutionAccount(listed, "DEEP"));
    QObject::disconnect(watch);
    EXPECT_EQ(seen, listed);
    const std::optional<ChatThread> moved = storedThread("DEEP");
    EXPECT_EQ(moved->accountID, listed);
    EXPECT_EQ(moved->model, std::nullopt);
    EXPECT_EQ(moved->reasoningEffort, std::nullopt);
    EXPECT_EQ(*std::find_if(model.threads().begin(), model.threads().end(),
                            [](const ChatThread& thread) { return thread.id == "DEEP"; }),
              *moved)
        << "the published chat is the stored one";
}

TEST_F(AppModelAccounts, APreparationPublishesEachMachineThenItsSummary)
{
    // The second machine without an alias fails, whatever the account.
    preparerAnswer = [](const Account&, const Host& host) {
        return host.id == hostID ? std::optional<QString>("Connexion locale nécessaire") : std::nullopt;
    };
    AppModel& model = makeModel();
    const int total = int(model.hosts().size());
    ASSERT_EQ(total, 3);
    struct Case {
        const char* name;
        Provider provider;
        QString summary;
    };
    const Case cases[] = {
        {"Ravev", Provider::ravev, "2/3 machines prêtes. Connecte le compte sur ce Mac, puis relance la synchronisation."},
        {"Claude", Provider::claude, "2/3 machines prêtes. Claude demande une connexion supplémentaire sur les autres machines."},
        {"OpenRouter", Provider::openrouter, "2/3 machines prêtes. Vérifie la clé OpenRouter et les accès SSH."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model.addAccount(QString::fromUtf8(c.name) + " suivi", c.provider);
        const Account account = *accountNamed(QString::fromUtf8(c.name) + " suivi");
        ASSERT_TRUE(waitForFinalStatus(account.id)); // the run adding it started
        const QList<AccountPreparationStatus>& statuses = follow(account.id);
        model.prepareAccountOnAllHosts(account.id);
        ASSERT_TRUE(waitForFinalStatus(account.id));
        QCoreApplication::processEvents();
        // "Ce Mac", then "Local" (failing), then "Distant".
        EXPECT_EQ(statuses,
                  (QList<AccountPreparationStatus>{
                      {0, 3, true, "Vérification de ce compte sur toutes les machines…", true},
                      {1, 3, true, "1/3 machines prêtes…", true},
                      {1, 3, true, "1/3 machines prêtes…", true},
                      {2, 3, true, "2/3 machines prêtes…", true},
                      {2, 3, false, c.summary, true}}));
    }
}

TEST_F(AppModelAccounts, OnlyTheNewestRunOfAnAccountIsPublished)
{
    // The first run's first machine waits until the second run has started.
    auto gate = std::make_shared<QSemaphore>();
    auto calls = std::make_shared<std::atomic<int>>(0);
    preparerAnswer = [gate, calls](const Account&, const Host&) {
        if ((*calls)++ == 0) gate->acquire();
        return std::optional<QString>();
    };
    AppModel& model = makeModel();
    const Account ravev = *accountNamed("Ravev test");
    const QList<AccountPreparationStatus>& statuses = follow(ravev.id);
    ASSERT_TRUE(model.accountPreparationStatuses().isEmpty());
    model.prepareAccountOnAllHosts(ravev);
    model.prepareAccountOnAllHosts(ravev);
    gate->release();
    model.accountPreparationQueue().waitForDone();
    QCoreApplication::processEvents();
    EXPECT_EQ(calls->load(), 6) << "both runs went over the three machines";
    const AccountPreparationStatus start{0, 3, true, "Vérification de ce compte sur toutes les machines…", true};
    EXPECT_EQ(statuses, (QList<AccountPreparationStatus>{start, start, {1, 3, true, "1/3 machines prêtes…", true},
                                                          {2, 3, true, "2/3 machines prêtes…", true},
                                                          {3, 3, true, "3/3 machines prêtes…", true},
                                                          {3, 3, false, "Compte prêt sur toutes les machines.", true}}))
        << "the start of each run, then only the second run's progress";

    // An account no longer (or never) in the list publishes nothing.
    const Account unknown{QStringLiteral("NOBODY"), "X", Provider::ravev, {}, false};
    model.prepareAccountOnAllHosts(unknown);
    EXPECT_FALSE(model.accountPreparationStatuses().contains("NOBODY"));
}

TEST_F(AppModelAccounts, APastedTokenIsStoredThenSpread)
{
    AppModel& model = makeLocalModel();
    const Account claude = *accountNamed("Claude test");
    const Account real = [&] {
        model.addAccount(QStringLiteral("Claude réel"), Provider::claude);
        return *accountNamed("Claude réel");
    }();
    model.accountPreparationQueue().waitForDone();
    preparedAccounts->clear();

    // The fixture's Claude account has no UUID id: its token has no file name.
    EXPECT_FALSE(model.connectClaudeToken(validClaudeToken(), claude));
    EXPECT_EQ(model.errorText(), "Compte Claude invalide.");
    struct Case {
        const char* name;
        QString token;
    };
    const Case refused[] = {
        {"99 characters", validClaudeToken().chopped(1)},
        {"a space inside", validClaudeToken().left(40) + " " + validClaudeToken().mid(41)},
        {"another prefix", "sk-ant-api03-" + validClaudeToken().mid(13)},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        model.setErrorText(std::nullopt);
        EXPECT_FALSE(model.connectClaudeToken(c.token, real.id));
        EXPECT_EQ(model.errorText(), "Colle un jeton OAuth Claude obtenu avec claude setup-token.");
    }
    model.accountPreparationQueue().waitForDone();
    EXPECT_TRUE(preparedAccounts->isEmpty()) << "a refused token starts no run";

    model.disconnectClaudeAccount(real);
    EXPECT_TRUE(model.pendingClaudeCredentialRemovalIDs().contains(real.id));
    EXPECT_TRUE(model.connectClaudeToken("  " + validClaudeToken() + "\n", real.id));
    EXPECT_EQ(ClaudeCredentialStore::load(real), validClaudeToken());
    EXPECT_FALSE(model.pendingClaudeCredentialRemovalIDs().contains(real.id));
    EXPECT_FALSE(UserDefaults::shared().stringList("pendingClaudeCredentialRemovalIDs").contains(real.id));
    ASSERT_TRUE(waitForFinalStatus(real.id));
    EXPECT_EQ(model.accountPreparationStatuses().value(real.id).message, "Compte prêt sur toutes les machines.");
}

TEST_F(AppModelAccounts, ADisconnectionStaysPendingAcrossRestarts)
{
    AppModel& first = makeLocalModel();
    first.addAccount(QStringLiteral("Claude réel"), Provider::claude);
    const Account claude = *accountNamed("Claude réel");
    ClaudeCredentialStore::save(validClaudeToken(), claude);
    const QString agentLogin = localProfileDirectory(claude.id, Provider::claude) + "/.credentials.json";
    Sandbox::writeFile(agentLogin, "{}");

    first.disconnectClaudeAccount(*accountNamed("Ravev test")); // not Claude: nothing
    EXPECT_TRUE(first.pendingClaudeCredentialRemovalIDs().isEmpty());
    first.disconnectClaudeAccount(claude.id);
    EXPECT_EQ(ClaudeCredentialStore::load(claude), std::nullopt);
    EXPECT_FALSE(QFile::exists(agentLogin));
    EXPECT_EQ(first.accountPreparationStatuses().value(claude.id).message, "Déconnexion sur toutes les machines…");
    EXPECT_FALSE(first.accountPreparationStatuses().value(claude.id).isUsable);
    // With only this machine, the removal ends at once and is no longer pending.
    ASSERT_TRUE(waitForFinalStatus(claude.id));
    EXPECT_EQ(first.accountPreparationStatuses().value(claude.id),
              (AccountPreparationStatus{2, 2, false, "Claude déconnecté sur toutes les machines.", false}));
    EXPECT_FALSE(first.pendingClaudeCredentialRemovalIDs().contains(claude.id));

    // A removal written before quitting is read again at the next start.
    UserDefaults::shared().set("pendingClaudeCredentialRemovalIDs", QStringList{claude.id});
    UserDefaults::shared().set("pendingOpenRouterCredentialRemovalIDs", QStringList{"OR-1", "OR-2"});
    destroyModel();
    UserDefaults::resetShared();
    AppModel& second = makeModel();
    EXPECT_EQ(second.pendingClaudeCredentialRemovalIDs(), QSet<QString>{claude.id});
    EXPECT_EQ(second.pendingOpenRouterCredentialRemovalIDs(), (QSet<QString>{"OR-1", "OR-2"}));
    second.removeHost(remoteHostID);
    second.prepareAccountOnAllHosts(claude.id);
    EXPECT_EQ(second.accountPreparationStatuses().value(claude.id).message, "Déconnexion sur toutes les machines…");
}

// The built-in preparer on this machine, with the fake agents standing in for the real ones.
TEST_F(AppModelAccounts, TheBuiltInPreparerChecksEachProviderOnThisMachine)
{
    const Host here{hostID, "Local", std::nullopt, Sandbox::home()};
    const Account ravev{newIdentifier(), "R", Provider::ravev, {}, false};
    const Account claude{newIdentifier(), "C", Provider::claude, {}, false};
    const Account openRouter{newIdentifier(), "O", Provider::openrouter, {}, false};
    const QString agents = Sandbox::home() + "/.local/bin/";
    struct Case {
        const char* name;
        Account account;
        std::function<void()> arrange;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {"Ravev without its agent", ravev, [] {}, "CLI absente"},
        {"Ravev not logged in", ravev, [] { FakeAgent("ravev", {}); }, "Connexion locale nécessaire"},
        {"Ravev logged in", ravev,
         [&] { Sandbox::writeFile(localProfileDirectory(ravev.id, Provider::ravev) + "/auth.json", "{}"); }, std::nullopt},
        {"Claude without token", claude, [] {}, "Connecte Claude dans Paramètres → Comptes."},
        {"Claude with a damaged token file", claude, [&] { ClaudeCredentialStore::file(claude).save("damaged"); },
         "Connecte Claude dans Paramètres → Comptes."},
        {"Claude without its agent", claude, [&] { ClaudeCredentialStore::save(validClaudeToken(), claude); },
         "Claude local non prêt sans Trousseau"},
        {"Claude whose agent gives no version", claude, [&] { FakePrograms::install("claude", "banana\n"); },
         "Claude local non prêt sans Trousseau"},
        {"Claude refused by its agent", claude,
         [&] {
             FakeAgent agent("claude", {});
             Sandbox::writeFile(agent.path + ".expected-token", "another token");
         },
         "Connexion Claude locale à vérifier"},
        {"Claude ready", claude, [&] { QFile::remove(agents + "claude.expected-token"); }, std::nullopt},
        {"OpenRouter without key", openRouter, [] {}, "Clé OpenRouter absente"},
        {"OpenRouter key not UTF-8", openRouter, [] { OpenRouterCredentialStore::file().save("\xff\xfe"); },
         "Clé OpenRouter absente"},
        {"OpenRouter key", openRouter, [] { OpenRouterCredentialStore::file().save("sk-or-v1-key"); }, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        EXPECT_EQ(AppModel::prepareAccount(c.account, here), c.expected);
    }
    // An unsafe alias is refused before anything runs.
    for (const char* alias : {"-oProxyCommand=x", "my host", "a\nb"}) {
        const Host remote{"R", "VPS", alias, "/srv"};
        EXPECT_EQ(AppModel::prepareAccount(ravev, remote), "Alias SSH invalide");
        EXPECT_EQ(AppModel::prepareAccount(claude, remote), "Alias SSH invalide");
    }
}
