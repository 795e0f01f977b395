#include "platform/UserDefaults.h"
#include "runtime/Utilities.h"
#include "settings/pages/ManageView.h"
#include "state/AppModelFixture.h"
#include "state/chats/Attachments.h"
#include "support/AgentTurn.h"
#include "support/Checks.h"
#include "support/SshServer.h"

#include <QFile>
#include <QSignalSpy>
#include <QThreadPool>

using namespace ManageView;

namespace {
// The settings window's state over the harness model and its seeded store.
class ManageViewStateTest : public AppModelTest {
protected:
    void SetUp() override
    {
        AppModelTest::SetUp();
        UserDefaults::shared().set(QStringLiteral("appLanguage"), QStringLiteral("fr"));
        keepOnlyFixtureRows();
    }
    void TearDown() override
    {
        state.reset();
        destroyModel();
        QThreadPool::globalInstance()->waitForDone();
        AppModelTest::TearDown();
    }
    ManageViewState& open()
    {
        state = std::make_unique<ManageViewState>();
        state->setModel(&model());
        return *state;
    }
    std::optional<ChatThread> thread(const QString& id)
    {
        for (const ChatThread& thread : model().threads())
            if (thread.id == id) return thread;
        return std::nullopt;
    }
    bool hasAccount(const QString& id)
    {
        return std::any_of(model().accounts().begin(), model().accounts().end(), [&](const Account& a) { return a.id == id; });
    }
    bool hasHost(const QString& id)
    {
        return std::any_of(model().hosts().begin(), model().hosts().end(), [&](const Host& h) { return h.id == id; });
    }
    static QVariantMap card(const QVariantList& cards, const QString& id)
    {
        for (const QVariant& card : cards)
            if (card.toMap().value("id") == id) return card.toMap();
        return {};
    }
    static QStringList optionsOf(const QVariantMap& card)
    {
        QStringList titles;
        for (const QVariant& option : card.value("options").toList()) titles.append(option.toMap().value("title").toString());
        return titles;
    }
    ChatThread archive(const QString& id, double archivedAt, const QString& folder = QString())
    {
        ChatThread chat = addThread(id, 1'800'000'000.0, hostID, folder);
        chat.archivedAt = Date{archivedAt};
        store().save(chat);
        return chat;
    }

    std::unique_ptr<ManageViewState> state;
};

TEST_F(ManageViewStateTest, OpeningSelectsTheGivenTabAndTheSearchLeavesItAlone)
{
    seedWorkspace();
    makeModel();
    ManageViewState& window = open();
    EXPECT_EQ(window.tab(), QStringLiteral("Comptes"));
    window.applyInitialTab(QStringLiteral("Utilisation"));
    EXPECT_EQ(window.content(), QStringLiteral("usage"));
    window.setSettingsQuery(QStringLiteral("conn"));
    ASSERT_EQ(window.tabRows().size(), 1);
    EXPECT_EQ(window.tabRows()[0].toMap().value("title"), QStringLiteral("Connexions"));
    EXPECT_FALSE(window.tabRows()[0].toMap().value("selected").toBool());
    EXPECT_EQ(window.content(), QStringLiteral("usage")) << "a filtered-out tab keeps its page";

    window.applyInitialTab(QStringLiteral("Inconnu"));
    window.setSettingsQuery(QString());
    EXPECT_EQ(window.content(), QStringLiteral("accounts"));
    for (const QVariant& row : window.tabRows()) EXPECT_FALSE(row.toMap().value("selected").toBool());

    UserDefaults::shared().set(QStringLiteral("appLanguage"), QStringLiteral("en"));
    EXPECT_EQ(window.tabRows()[2].toMap().value("label"), QStringLiteral("Accounts"));
}

TEST_F(ManageViewStateTest, AccountCardsShowMarksOptionsAndRemovability)
{
    seedWorkspace();
    preparerAnswer = [](const Account& account, const Host&) -> std::optional<QString> {
        if (account.provider == Provider::openrouter) return QStringLiteral("Clé OpenRouter manquante");
        return std::nullopt;
    };
    makeModel();
    ManageViewState& window = open();
    EXPECT_EQ(card(window.accountCards(), accountID).value("mark"), QStringLiteral("none"));
    for (const QString& id : {accountID, claudeAccountID, openRouterAccountID, secondClaudeAccountID})
        window.accountCardAppeared(id);
    EXPECT_EQ(card(window.accountCards(), accountID).value("mark"), QStringLiteral("none")) << "starts on the next turn";
    QCoreApplication::processEvents();
    EXPECT_EQ(card(window.accountCards(), accountID).value("mark"), QStringLiteral("progress"));
    ASSERT_TRUE(waitUntil([&] {
        return !model().accountPreparationStatuses().value(accountID).running
               && !model().accountPreparationStatuses().value(openRouterAccountID).running;
    }));
    const QVariantList cards = window.accountCards();
    EXPECT_EQ(card(cards, accountID).value("mark"), QStringLiteral("ready"));
    EXPECT_EQ(card(cards, openRouterAccountID).value("mark"), QStringLiteral("idle"));

    const struct {
        const char* name;
        QString id;
        QStringList options;
        bool removable;
    } cases[] = {
        {"Ravev with this machine", accountID, {"Se connecter", "Vérifier partout"}, false},
        {"Claude", claudeAccountID, {"Connecter", "Coller un jeton", "Déconnecter", "Vérifier partout"}, false},
        {"OpenRouter", openRouterAccountID, {"Vérifier partout"}, false},
        {"an unused account", secondClaudeAccountID, {"Connecter", "Coller un jeton", "Déconnecter", "Vérifier partout"}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(optionsOf(card(cards, c.id)), c.options) << c.name;
        EXPECT_EQ(card(cards, c.id).value("removable").toBool(), c.removable) << c.name;
    }

    window.setAccountQuery(QStringLiteral("zzz"));
    EXPECT_EQ(window.accountsEmptyText(), QStringLiteral("Aucun compte correspondant"));
    window.toggleAccountOptions(accountID);
    window.toggleAccountOptions(claudeAccountID);
    window.toggleAccountOptions(accountID);
    EXPECT_EQ(window.expandedAccountIDs(), QSet<QString>{claudeAccountID});
}

TEST_F(ManageViewStateTest, TheFormAddsTheAccountAndKeepsTheProvider)
{
    makeModel();
    ManageViewState& window = open();
    QSignalSpy reveal(&window, &ManageViewState::revealAccountForm);
    window.setAddingAccount(true);
    EXPECT_EQ(reveal.count(), 1);
    window.setAccountName(QStringLiteral("   "));
    EXPECT_FALSE(window.canAddAccount());
    window.setProviderText(QStringLiteral("OpenRouter"));
    window.setAccountName(QStringLiteral("  Équipe  "));
    ASSERT_TRUE(window.canAddAccount());
    window.addAccount();
    EXPECT_FALSE(window.addingAccount());
    EXPECT_EQ(window.accountName(), QString());
    EXPECT_EQ(window.provider(), Provider::openrouter);
    const auto added = std::find_if(model().accounts().begin(), model().accounts().end(),
                                    [](const Account& a) { return a.name == QStringLiteral("Équipe"); });
    ASSERT_NE(added, model().accounts().end());
    EXPECT_EQ(added->provider, Provider::openrouter);
}

TEST_F(ManageViewStateTest, OnlyTheNewestCheckOfAKeyCounts)
{
    makeModel();
    ManageViewState& window = open();
    QList<std::function<void(const QString&)>> answers;
    const auto hold = [&](std::function<void(const QString&)> done) { answers.append(std::move(done)); };
    const QString key = checkKey(QStringLiteral("a1"), QStringLiteral("h1"));
    EXPECT_EQ(key, QStringLiteral("a1:h1"));
    window.startCheck(key, [](auto done) { done(QStringLiteral("Ancien état")); });
    window.startCheck(key, hold); // the login's check
    window.startCheck(key, hold); // the user's, started while the first runs
    EXPECT_EQ(window.checking(), QSet<QString>{key});
    EXPECT_FALSE(window.statuses().contains(key)) << "a new check clears the old message at once";
    answers[1](QStringLiteral("  Connecté\n"));
    EXPECT_EQ(window.statuses().value(key), QStringLiteral("Connecté"));
    EXPECT_TRUE(window.checking().isEmpty());
    answers[0](QStringLiteral("Non connecté : périmé"));
    EXPECT_EQ(window.statuses().value(key), QStringLiteral("Connecté")) << "the older answer arrived last";
}

TEST_F(ManageViewStateTest, ALoginGetsTheTrimmedLineThenTheWindowChecksTheAccountAndDismissingStopsIt)
{
    FakeAgent agent("ravev", {});
    makeModel();
    ManageViewState& window = open();
    const QString profileAgent = localProfileDirectory(accountID, Provider::ravev) + QStringLiteral("/ravev");
    window.runAccountOption(accountID, QStringLiteral("connect"));
    ASSERT_TRUE(model().loginActive());
    ASSERT_TRUE(waitUntil([&] { return model().loginOutput().contains(QStringLiteral("FAKE-2468")); }));
    model().setLoginInput(QStringLiteral("  CODE-42 \n"));
    model().submitLoginInput();
    ASSERT_TRUE(waitUntil([&] { return model().loginOutput().contains(QStringLiteral("Compte connecté sur")); }));
    EXPECT_EQ(Sandbox::readFile(profileAgent + QStringLiteral(".login.received")), QByteArray("CODE-42\n"));
    const QString key = checkKey(accountID, hostID);
    EXPECT_TRUE(window.checking().contains(key) || window.statuses().contains(key)) << "checked right after the login";

    // Closed by any means (Escape, the window going away), the login program does not wait on.
    window.connectLocalAccount(accountID);
    ASSERT_TRUE(waitUntil([&] { return model().loginOutput().contains(QStringLiteral("FAKE-2468")); }));
    qint64 pid = 0;
    for (const auto& call : FakeAgent::calls(profileAgent))
        if (call.value("argv").toVariant().toStringList().contains(QStringLiteral("--device-auth")))
            pid = call.value("pid").toInteger();
    ASSERT_NE(pid, 0);
    window.dismissLogin();
    EXPECT_FALSE(model().loginActive());
    EXPECT_TRUE(waitUntil([&] { return !processIsAlive(pid); }));
}

TEST_F(ManageViewStateTest, ConnectionsListRowsAndTheAddRule)
{
    seedWorkspace();
    makeModel();
    ManageViewState& window = open();
    EXPECT_EQ(window.hostsTitle(), QStringLiteral("Ce Mac"));
    ASSERT_EQ(window.hostRows().size(), 1);
    const QVariantMap local = window.hostRows()[0].toMap();
    EXPECT_EQ(local.value("dot"), QStringLiteral("green")) << "this machine is reachable before any test";
    EXPECT_EQ(local.value("dotLabel"), QStringLiteral("Connecté"));
    EXPECT_EQ(window.localAccountRows().size(), model().accounts().size());
    EXPECT_EQ(window.localAccountRows()[0].toMap().value("statusLine"), QStringLiteral("État non vérifié"));

    window.checkLocalAccount(openRouterAccountID);
    ASSERT_TRUE(waitUntil([&] { return window.checking().isEmpty(); }));
    QVariantMap openRouter;
    for (const QVariant& row : window.localAccountRows())
        if (row.toMap().value("accountID") == openRouterAccountID) openRouter = row.toMap();
    EXPECT_EQ(openRouter.value("dot"), QStringLiteral("red"));
    EXPECT_EQ(openRouter.value("connectLabel"), QStringLiteral("Connecter"));

    window.setConnectionScope(ConnectionScope::ssh);
    EXPECT_EQ(window.hostsTitle(), QStringLiteral("Machines SSH"));
    EXPECT_TRUE(window.localAccountRows().isEmpty());
    window.setHostQuery(QStringLiteral("zzz"));
    EXPECT_TRUE(window.hostRows().isEmpty());
    EXPECT_EQ(window.hostsEmptyText(), QStringLiteral("Aucune machine correspondante"));
    window.setHostQuery(QString());

    const struct {
        const char* name;
        QString hostName;
        QString alias;
        QString directory;
        bool allowed;
    } cases[] = {
        {"valid", QStringLiteral("VPS"), QStringLiteral("vps"), QStringLiteral("/srv"), true},
        {"trimmed", QStringLiteral(" VPS "), QStringLiteral(" vps "), QStringLiteral("  /srv  "), true},
        {"option as alias", QStringLiteral("VPS"), QStringLiteral("-oProxyCommand=x"), QStringLiteral("/srv"), false},
        {"blank in the alias", QStringLiteral("VPS"), QStringLiteral("a b"), QStringLiteral("/srv"), false},
        {"no alias", QStringLiteral("VPS"), QString(), QStringLiteral("/srv"), false},
        {"blank name", QStringLiteral("  "), QStringLiteral("vps"), QStringLiteral("/srv"), false},
        {"relative folder", QStringLiteral("VPS"), QStringLiteral("vps"), QStringLiteral("srv"), false},
    };
    for (const auto& c : cases) {
        window.setHostName(c.hostName);
        window.setHostAlias(c.alias);
        window.setHostDirectory(c.directory);
        EXPECT_EQ(window.canAddHost(), c.allowed) << c.name;
    }
}

TEST_F(ManageViewStateTest, ARefusedMachineKeepsTheFormAnAcceptedOneClearsNameAndAlias)
{
    makeModel();
    ManageViewState& window = open();
    window.setHostName(QStringLiteral("Serveur"));
    window.setHostAlias(QStringLiteral("a b"));
    window.setHostDirectory(QStringLiteral("/srv"));
    const qsizetype before = model().hosts().size();
    window.addHost();
    EXPECT_EQ(model().hosts().size(), before);
    EXPECT_EQ(model().errorText(), QStringLiteral("Renseigne un nom, un alias SSH et un chemin absolu valides."));
    EXPECT_EQ(window.hostName(), QStringLiteral("Serveur"));
    EXPECT_EQ(window.hostAlias(), QStringLiteral("a b"));

    window.setHostAlias(QStringLiteral("vps"));
    window.addHost();
    EXPECT_EQ(model().hosts().size(), before + 1);
    EXPECT_EQ(window.hostName(), QString());
    EXPECT_EQ(window.hostAlias(), QString());
    EXPECT_EQ(window.hostDirectory(), QStringLiteral("/srv"));
}

TEST_F(ManageViewStateTest, TestingAnInvalidAliasAnswersWithoutSshAndTheFolderDraftIsSaved)
{
    store().save(Host{QStringLiteral("BAD"), QStringLiteral("Mauvais"), QStringLiteral("-oProxyCommand=x"), QStringLiteral("/srv")});
    makeModel();
    ManageViewState& window = open();
    window.setConnectionScope(ConnectionScope::ssh);
    const auto badRow = [&] {
        for (const QVariant& row : window.hostRows())
            if (row.toMap().value("id") == QStringLiteral("BAD")) return row.toMap();
        return QVariantMap();
    };
    window.testHost(QStringLiteral("BAD"));
    QVariantMap row = badRow();
    EXPECT_EQ(row.value("statusText"), QStringLiteral("Alias SSH invalide."));
    EXPECT_EQ(row.value("dot"), QStringLiteral("red"));
    EXPECT_FALSE(row.value("inUse").toBool());

    window.setHostDirectoryDraft(QStringLiteral("BAD"), QStringLiteral(" /srv "));
    EXPECT_FALSE(badRow().value("canSaveDirectory").toBool()) << "the same folder once trimmed";
    window.setHostDirectoryDraft(QStringLiteral("BAD"), QStringLiteral("srv/app"));
    EXPECT_FALSE(badRow().value("canSaveDirectory").toBool());
    window.setHostDirectoryDraft(QStringLiteral("BAD"), QStringLiteral(" /srv/app "));
    EXPECT_TRUE(badRow().value("canSaveDirectory").toBool());
    window.saveHostDirectory(QStringLiteral("BAD"));
    EXPECT_TRUE(std::any_of(model().hosts().begin(), model().hosts().end(), [](const Host& host) {
        return host.id == QStringLiteral("BAD") && host.workDirectory == QStringLiteral("/srv/app");
    }));
    EXPECT_FALSE(badRow().value("canSaveDirectory").toBool());
}

TEST_F(ManageViewStateTest, RemovalsGoThroughTheModelWhichRefusesWhatIsInUse)
{
    seedWorkspace();
    archive(QStringLiteral("ARCHIVED"), 1'750'000'100.0);
    addThread(QStringLiteral("LIVE"));
    store().save(Host{QStringLiteral("FREE"), QStringLiteral("Libre"), QStringLiteral("libre"), QStringLiteral("/srv")});
    makeModel();
    ManageViewState& window = open();

    const Account ravev = model().accounts().first();
    const struct {
        const char* name;
        Removal removal;
        std::function<bool()> stillThere;
        const char* error;
    } cases[] = {
        {"an account an archived chat uses", Removal::ofAccount(*std::find_if(model().accounts().begin(), model().accounts().end(),
                                                                               [](const Account& a) { return a.id == accountID; })),
         [&] { return hasAccount(accountID); }, "Supprime d’abord les chats de ce compte."},
        {"this machine", Removal::ofHost(model().hosts().first()), [&] { return hasHost(hostID); },
         "Le Mac local ne peut pas être supprimé."},
        {"a machine in use", Removal::ofHost(*std::find_if(model().hosts().begin(), model().hosts().end(),
                                                           [](const Host& h) { return h.id == remoteHostID; })),
         [&] { return hasHost(remoteHostID); }, "Supprime d’abord les chats de cet hôte."},
        {"a chat not archived", Removal::ofThread(*thread(QStringLiteral("LIVE"))),
         [&] { return thread(QStringLiteral("LIVE")).has_value(); }, ""},
    };
    for (const auto& c : cases) {
        model().setErrorText(std::nullopt);
        window.setRemoval(c.removal);
        window.confirmRemoval();
        EXPECT_FALSE(window.hasRemoval()) << c.name;
        EXPECT_TRUE(c.stillThere()) << c.name;
        EXPECT_EQ(model().errorText().value_or(QString()), QString::fromUtf8(c.error)) << c.name;
    }

    // Cancelling removes nothing.
    window.requestHostRemoval(QStringLiteral("FREE"));
    EXPECT_EQ(window.removalTitle(), QStringLiteral("Supprimer cette machine ?"));
    window.cancelRemoval();
    EXPECT_TRUE(hasHost(QStringLiteral("FREE")));
    window.requestHostRemoval(QStringLiteral("FREE"));
    window.confirmRemoval();
    EXPECT_FALSE(hasHost(QStringLiteral("FREE")));

    // Restored in the other window while the alert was open: the chat stays.
    window.requestThreadRemoval(QStringLiteral("ARCHIVED"));
    model().archiveThread(QStringLiteral("ARCHIVED"), false);
    window.confirmRemoval();
    EXPECT_TRUE(thread(QStringLiteral("ARCHIVED")).has_value());
    model().archiveThread(QStringLiteral("ARCHIVED"), true);
    window.requestThreadRemoval(QStringLiteral("ARCHIVED"));
    window.confirmRemoval();
    EXPECT_FALSE(thread(QStringLiteral("ARCHIVED")).has_value());
}

TEST_F(ManageViewStateTest, RestoringPutsTheChatBackAndTheProjectMenuFollows)
{
    archive(QStringLiteral("ONE"), 1'750'000'100.0, Sandbox::home() + QStringLiteral("/a"));
    archive(QStringLiteral("TWO"), 1'750'000'200.0, Sandbox::home() + QStringLiteral("/b"));
    makeModel();
    ManageViewState& window = open();
    ASSERT_EQ(window.archivedProjectOptions().size(), 3);
    EXPECT_EQ(window.archivedProjectOptions()[1].toMap().value("title"), QStringLiteral("b"));
    const QString projectA = window.archivedProjectOptions()[2].toMap().value("value").toString();
    window.setArchivedProjectID(projectA);
    ASSERT_EQ(window.archivedGroups().size(), 1);
    // One chat takes the singular in each language.
    const struct {
        const char* language;
        const char* count;
    } counts[] = {{"fr", "1 discussion"}, {"en", "1 chat"}, {"zh-Hans", "1 个对话"}};
    for (const auto& c : counts) {
        UserDefaults::shared().set(QStringLiteral("appLanguage"), QString::fromLatin1(c.language));
        EXPECT_EQ(window.archivedGroups()[0].toMap().value("countText"), QString::fromUtf8(c.count)) << c.language;
    }
    UserDefaults::shared().set(QStringLiteral("appLanguage"), QStringLiteral("fr"));

    window.restoreThread(QStringLiteral("ONE"));
    EXPECT_FALSE(thread(QStringLiteral("ONE"))->archivedAt.has_value());
    EXPECT_EQ(window.archivedProjectID(), QString()) << "its project left the menu: back to all projects";
    EXPECT_EQ(window.archivedGroups().size(), 1);

    window.setArchivedQuery(QStringLiteral("zzz"));
    EXPECT_EQ(window.archivedEmptyText(), QStringLiteral("Aucun résultat"));
    EXPECT_EQ(window.deleteAllCount(), 1) << "delete-all counts every archived chat, not the visible ones";
    EXPECT_EQ(window.deleteAllButtonTitle(), QStringLiteral("Supprimer 1 chat"));
    window.restoreThread(QStringLiteral("TWO"));
    EXPECT_EQ(window.archivedEmptyText(), QStringLiteral("Aucun chat archivé"));
    EXPECT_FALSE(window.hasArchivedThreads());
}

TEST_F(ManageViewStateTest, DeletingAllCountsTheTeamAndFreesOnlyUnsharedFiles)
{
    // An archived team root with a live member, another archived chat, and two attachment files:
    // one only the deleted chat names, one a kept chat names too.
    ChatThread root = archive(QStringLiteral("ROOT"), 1'750'000'300.0);
    store().save(ChatMessage{QStringLiteral("ROOT-m"), QStringLiteral("ROOT"), QStringLiteral("user"), QStringLiteral("Équipe"),
                             Date{1'700'000'000.0}});
    ChatThread member = addThread(QStringLiteral("MEMBER"));
    AgentTeam team{QStringLiteral("TEAM"), QStringLiteral("ROOT"), QStringLiteral("ROOT-m"), QStringLiteral("Équipe"),
                   QString(), Date{1'700'000'001.0}, {}};
    team.members.append({QStringLiteral("TEAM"), QStringLiteral("MEMBER"), QStringLiteral("ROOT"),
                         QStringLiteral("Relecteur"), QStringLiteral("relire"), Date{1'700'000'002.0}});
    store().createAgentTeam(team, {member}, {});
    archive(QStringLiteral("OTHER"), 1'750'000'100.0);
    addThread(QStringLiteral("KEPT"));
    const QString folder = AttachmentStore::directory();
    QDir().mkpath(folder);
    const QString own = folder + QStringLiteral("/own.txt");
    const QString shared = folder + QStringLiteral("/shared.txt");
    Sandbox::writeFile(own, "a");
    Sandbox::writeFile(shared, "b");
    store().save(ChatAttachment{QStringLiteral("ATT-1"), QStringLiteral("ROOT-m"), QStringLiteral("ROOT"), QStringLiteral("own.txt"),
                                own, QStringLiteral("text/plain"), 1});
    store().save(ChatMessage{QStringLiteral("OTHER-m"), QStringLiteral("OTHER"), QStringLiteral("user"), QStringLiteral("x"),
                             Date{1'700'000'000.0}});
    store().save(ChatAttachment{QStringLiteral("ATT-2"), QStringLiteral("OTHER-m"), QStringLiteral("OTHER"),
                                QStringLiteral("shared.txt"), shared, QStringLiteral("text/plain"), 1});
    store().save(ChatMessage{QStringLiteral("KEPT-m"), QStringLiteral("KEPT"), QStringLiteral("user"), QStringLiteral("y"),
                             Date{1'700'000'000.0}});
    store().save(ChatAttachment{QStringLiteral("ATT-3"), QStringLiteral("KEPT-m"), QStringLiteral("KEPT"),
                                QStringLiteral("shared.txt"), shared, QStringLiteral("text/plain"), 1});
    makeModel();
    ManageViewState& window = open();

    EXPECT_EQ(window.deleteAllCount(), 3);
    EXPECT_EQ(window.deleteAllButtonTitle(), QStringLiteral("Supprimer 3 chats"));
    window.requestThreadRemoval(QStringLiteral("ROOT"));
    EXPECT_TRUE(window.removalDetail().endsWith(QStringLiteral("Les 1 chats de son équipe seront aussi supprimés.")));
    window.cancelRemoval();

    window.setShowingDeleteAllArchived(true);
    window.deleteAllArchived();
    EXPECT_FALSE(window.showingDeleteAllArchived());
    QStringList left;
    for (const ChatThread& chat : model().threads()) left.append(chat.id);
    EXPECT_EQ(left, QStringList{QStringLiteral("KEPT")});
    EXPECT_FALSE(QFile::exists(own));
    EXPECT_TRUE(QFile::exists(shared));
}

TEST_F(ManageViewStateTest, ATokenOfTheWrongFormKeepsTheSheetOpen)
{
    // A token is only ever stored under an account id of the generated form.
    const QString accountID = QStringLiteral("6F1C2A4E-3B5D-4E7F-8A9B-0C1D2E3F4A5B");
    store().save(Account{accountID, QStringLiteral("Claude perso"), Provider::claude, Sandbox::home(), false});
    makeModel();
    ManageViewState& window = open();
    window.runAccountOption(accountID, QStringLiteral("pasteToken"));
    ASSERT_TRUE(window.claudeTokenPresented());
    EXPECT_FALSE(window.claudeTokenVisible());
    const QString prefix = QStringLiteral("sk-ant-oat");
    const struct {
        const char* name;
        QString token;
    } refused[] = {
        {"99 characters", prefix + QString(89, u'a')},
        {"a space inside", prefix + QString(50, u'a') + u' ' + QString(50, u'a')},
    };
    for (const auto& c : refused) {
        model().setErrorText(std::nullopt);
        window.setClaudeTokenInput(c.token);
        EXPECT_FALSE(window.connectClaudeToken()) << c.name;
        EXPECT_TRUE(window.claudeTokenPresented()) << c.name;
        EXPECT_EQ(window.claudeTokenInput(), c.token) << c.name;
        EXPECT_EQ(model().errorText(), QStringLiteral("Colle un jeton OAuth Claude obtenu avec claude setup-token.")) << c.name;
    }
    window.setClaudeTokenInput(QStringLiteral(" ") + prefix + QString(100, u'b') + QStringLiteral("\n"));
    EXPECT_TRUE(window.connectClaudeToken());
    EXPECT_FALSE(window.claudeTokenPresented());
    window.runAccountOption(accountID, QStringLiteral("pasteToken"));
    EXPECT_EQ(window.claudeTokenInput(), QString()) << "reopened empty and masked";
}

// "Tester" against the test sshd: its alias answers, the closed one refuses.
class RemoteSettings : public ManageViewStateTest {
protected:
    void SetUp() override
    {
        ManageViewStateTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(SshServer::require());
    }
    void TearDown() override
    {
        SshServer::closeMasterConnections();
        ManageViewStateTest::TearDown();
    }
};

TEST_F(RemoteSettings, TestingAMachineShowsTheProbeGreenOrRed)
{
    store().save(Host{QStringLiteral("CLOSED"), QStringLiteral("Fermé"), SshServer::closedAlias(), SshServer::home()});
    makeModel();
    ManageViewState& window = open();
    window.setConnectionScope(ConnectionScope::ssh);
    const struct {
        const char* name;
        QString id;
        const char* start;
        const char* dot;
    } cases[] = {
        {"answering", remoteHostID, "Connexion OK", "green"},
        {"refusing", QStringLiteral("CLOSED"), "Échec SSH : ", "red"},
    };
    for (const auto& c : cases) {
        window.testHost(c.id);
        ASSERT_TRUE(waitUntil([&] { return !window.checking().contains(c.id); }, 40000)) << c.name;
        QVariantMap row;
        for (const QVariant& candidate : window.hostRows())
            if (candidate.toMap().value("id") == c.id) row = candidate.toMap();
        EXPECT_TRUE(row.value("statusText").toString().startsWith(QString::fromUtf8(c.start))) << c.name;
        EXPECT_EQ(row.value("dot"), QLatin1String(c.dot)) << c.name << " " << row.value("statusText").toString().toStdString();
    }
}
} // namespace
