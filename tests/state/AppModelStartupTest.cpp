#include "state/AppModelFixture.h"

#include "model/database/ArchiveCompactionCoordinator.h"
#include "platform/UserDefaults.h"
#include "runtime/claude/ClaudeRuntime.h"
#include "runtime/openrouter/OpenRouterRuntime.h"
#include "runtime/ravev/RavevRuntime.h"

#include <QDir>

namespace {
QSet<QString> ids(const QList<ChatThread>& threads)
{
    QSet<QString> result;
    for (const ChatThread& thread : threads) result.insert(thread.id);
    return result;
}
} // namespace

class AppModelStartup : public AppModelTest {
protected:
    // Chats A (remembered), B (cloud wish), R (remote, queued), L (local, queued), C (archived,
    // long text waiting for compaction); a goal on A; two recorded folders, one gone.
    void seed()
    {
        addThread(QStringLiteral("A"), 1'800'000'005.0);
        addThread(QStringLiteral("B"), 1'800'000'004.0);
        addThread(QStringLiteral("R"), 1'800'000'003.0, remoteHostID, QStringLiteral("/home/zudev-test/app"));
        addThread(QStringLiteral("L"), 1'800'000'002.0);
        ChatThread archived = addThread(QStringLiteral("C"), 1'800'000'001.0);
        archived.archivedAt = Date{1'800'000'100.0};
        store().save(archived);
        store().save(ChatMessage{QStringLiteral("C-long"), QStringLiteral("C"), QStringLiteral("assistant"),
                                 QString(600, QLatin1Char('x')), Date{1'700'000'000.0}});
        // Their newest message is the user's, unanswered: the dispatcher keeps their queues.
        store().save(ChatMessage{QStringLiteral("R-m"), QStringLiteral("R"), QStringLiteral("user"),
                                 QStringLiteral("question"), Date{1'700'000'000.0}});
        store().save(ChatMessage{QStringLiteral("L-m"), QStringLiteral("L"), QStringLiteral("user"),
                                 QStringLiteral("question"), Date{1'700'000'000.0}});
        store().enqueueMessage(QStringLiteral("R"), QStringLiteral("plus tard"), {}, std::nullopt, {}, false);
        store().enqueueMessage(QStringLiteral("L"), QStringLiteral("ensuite"), {}, std::nullopt, {}, false);
        store().setCloudSyncDesired(QStringLiteral("B"), true);
        store().setCloudSyncDesired(QStringLiteral("L"), false);
        ThreadGoal goal;
        goal.id = QStringLiteral("GOAL");
        goal.threadID = QStringLiteral("A");
        goal.text = QStringLiteral("Finir");
        goal.createdAt = goal.updatedAt = Date{1'800'000'000.0};
        goal.activeSince = goal.createdAt;
        store().save(goal);

        QDir().mkpath(Sandbox::home() + QStringLiteral("/granted"));
        UserDefaults::shared().set(QStringLiteral("folderBookmark:") + Sandbox::home() + QStringLiteral("/granted"),
                                   Sandbox::home() + QStringLiteral("/granted"));
        UserDefaults::shared().set(QStringLiteral("folderBookmark:") + Sandbox::home() + QStringLiteral("/gone"),
                                   Sandbox::home() + QStringLiteral("/gone"));
        UserDefaults::shared().set(QStringLiteral("lastSelectedThreadID"), QStringLiteral("A"));
    }
};

TEST_F(AppModelStartup, RestoresTheStoredStateThenSelectsThenStartsTheLoops)
{
    seed();

    AppModel& model = makeModel();

    EXPECT_FALSE(model.errorText()) << qPrintable(model.errorText().value_or(QString()));
    ASSERT_NE(model.database(), nullptr);
    EXPECT_TRUE(model.cloudAutoRefreshEnabled());
    EXPECT_EQ(ids(model.threads()), (QSet<QString>{"A", "B", "R", "L", "C"}));
    EXPECT_EQ(model.threads().first().id, QStringLiteral("A")) << "newest activity first";
    EXPECT_FALSE(model.hosts().first().sshAlias) << "machines without alias come first";
    EXPECT_GE(model.accounts().size(), 2);
    EXPECT_EQ(model.cloudRequestedThreadIDs(), QSet<QString>{"B"});
    ASSERT_TRUE(model.chatState(QStringLiteral("A")).goal);
    EXPECT_EQ(model.chatState(QStringLiteral("A")).goal->id, QStringLiteral("GOAL"));
    EXPECT_EQ(model.queuedThreadIDsCache(), (QSet<QString>{"R", "L"}));
    EXPECT_EQ(model.remoteQueueDirtyIDsCache(), QSet<QString>{"R"}) << "a chat on this machine has no remote copy";
    EXPECT_EQ(model.accessedFolders(), QStringList{Sandbox::home() + QStringLiteral("/granted")});

    EXPECT_EQ(model.selectedThreadID(), QStringLiteral("A"));
    EXPECT_EQ(model.selectedHostID(), hostID);
    // Selection loads the remembered chat's catalogue, then the cloud loop starts, and the bridge
    // last: its first pass reads every machine's requests.
    EXPECT_TRUE(model.ravevModelLoading().contains(QStringLiteral("ACCOUNT-RAVEV:HOST-LOCAL")));
    EXPECT_EQ(*log, (QStringList{"cloud.intents", "cloud.pending"}));
    ASSERT_TRUE(finishBridgePass());
    // This computer's folder once, whichever machines have no alias.
    QStringList everyMachine;
    QSet<QString> aliases;
    for (const Host& host : model.hosts())
        if (!aliases.contains(host.sshAlias.value_or(QString()))) {
            aliases.insert(host.sshAlias.value_or(QString()));
            everyMachine.append(host.id);
        }
    EXPECT_EQ(bridge->polled(), everyMachine);

    log->clear();
    for (int pass = 0; pass < 15; ++pass) {
        clock.advance(2);
        ASSERT_TRUE(finishBridgePass());
    }
    EXPECT_EQ(log->count(QStringLiteral("cloud.intents")), 1) << "the cloud pass comes back every 30 s";
    EXPECT_TRUE(ArchiveCompactionCoordinator::shared().pending().value(model.database()->path()).contains(
        QStringLiteral("C")))
        << "the archived chat is handed to compaction 30 s after start";
}

TEST_F(AppModelStartup, ArchiveCompactionWaitsForAMomentWithoutRunningTurn)
{
    seed();
    AppModel& model = makeModel();
    const QString path = model.database()->path();
    clock.advance(29);
    EXPECT_FALSE(ArchiveCompactionCoordinator::shared().pending().contains(path));
    clock.advance(1);
    EXPECT_TRUE(ArchiveCompactionCoordinator::shared().pending().value(path).contains(QStringLiteral("C")));
}

TEST_F(AppModelStartup, RememberedSelectionIsRestoredOnlyForAnExistingActiveChat)
{
    struct Case {
        const char* name;
        std::optional<QString> remembered;
        std::optional<QString> selected;
    };
    const Case cases[] = {
        {"active chat", QStringLiteral("B"), QStringLiteral("B")},
        {"archived chat", QStringLiteral("C"), std::nullopt},
        {"unknown chat", QStringLiteral("GONE"), std::nullopt},
        {"nothing remembered", std::nullopt, std::nullopt},
    };
    seed();
    closeStore();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.remembered) UserDefaults::shared().set(QStringLiteral("lastSelectedThreadID"), *c.remembered);
        else UserDefaults::shared().remove(QStringLiteral("lastSelectedThreadID"));
        AppModel& model = makeModel({.injectStore = true});
        EXPECT_EQ(model.selectedThreadID(), c.selected);
        // Without a selection the current machine is the first one.
        EXPECT_EQ(model.selectedHostID(), c.selected ? hostID : model.hosts().first().id);
        destroyModel();
    }
}

TEST_F(AppModelStartup, UnopenableStorePublishesTheErrorAndStartsNothing)
{
    // A folder where the store file should be.
    ASSERT_TRUE(QDir().mkpath(Database::defaultPath()));
    UserDefaults::shared().set(QStringLiteral("lastSelectedThreadID"), QStringLiteral("A"));

    AppModel model(nullptr, runtimes.factory(), {}, {},
                   AppServices{openRouter, bridge, cloud, memory, browsers, {}, {}});

    EXPECT_EQ(model.errorText(), QStringLiteral("Impossible d’ouvrir la base locale."));
    EXPECT_EQ(model.database(), nullptr);
    EXPECT_TRUE(model.threads().isEmpty());
    EXPECT_TRUE(model.hosts().isEmpty());
    EXPECT_FALSE(model.selectedThreadID());
    EXPECT_FALSE(model.selectedHostID());
    clock.advance(120);
    EXPECT_TRUE(waitForSelectionLoad());
    EXPECT_TRUE(log->isEmpty()) << qPrintable(log->join(QLatin1Char(',')));
    EXPECT_TRUE(bridge->polled().isEmpty());
    EXPECT_TRUE(runtimes.made.isEmpty());
}

TEST_F(AppModelStartup, InjectedStoreRestoresButStartsNoLoop)
{
    seed();
    AppModel& model = makeModel({.injectStore = true});
    EXPECT_FALSE(model.cloudAutoRefreshEnabled());
    EXPECT_EQ(model.selectedThreadID(), QStringLiteral("A"));
    EXPECT_TRUE(model.ravevModelLoading().contains(QStringLiteral("ACCOUNT-RAVEV:HOST-LOCAL")));
    clock.advance(120);
    EXPECT_TRUE(log->isEmpty()) << qPrintable(log->join(QLatin1Char(',')));
    EXPECT_FALSE(ArchiveCompactionCoordinator::shared().pending().contains(model.database()->path()));
}

// Each project with its chats, in order.
QStringList sidebarLines(const QList<ProjectGroup>& groups)
{
    QStringList lines;
    for (const ProjectGroup& group : groups) {
        QStringList chats;
        for (const ChatThread& thread : group.threads) chats.append(thread.id);
        lines.append(group.id() + QStringLiteral(": ") + chats.join(u','));
    }
    return lines;
}

// The store's opening thread groups the sidebar ahead; the model takes those groups only when
// they were made from the machines, settings and teams it read itself.
TEST_F(AppModelStartup, TheSidebarGroupedWhileTheStoreOpensStandsOnlyForWhatTheModelRead)
{
    addThread(QStringLiteral("A"), 1'800'000'003.0);
    addThread(QStringLiteral("B"), 1'800'000'002.0, hostID, Sandbox::home() + QStringLiteral("/api"));
    addThread(QStringLiteral("R"), 1'800'000'001.0, remoteHostID, QStringLiteral("/home/zudev-test/app"));
    closeStore();
    const struct {
        const char* name;
        std::function<void(AppModel::OpenedStore::Sidebar&)> change;
    } cases[] = {
        {"as read", {}},
        {"another machine", [](auto& sidebar) { sidebar.hosts.append(Host{QStringLiteral("H2"), QStringLiteral("Autre"), std::nullopt, QStringLiteral("/")}); }},
        {"a team member", [](auto& sidebar) { sidebar.teamMemberIDs.insert(QStringLiteral("A")); }},
        {"a setting", [](auto& sidebar) { sidebar.configurations.append(ProjectConfiguration{}); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppModel::OpenedStore opened = AppModel::openApplicationStore();
        ASSERT_TRUE(opened.sidebar);
        const QList<ProjectGroup> made = opened.sidebar->groups;
        QSet<QString> grouped;
        for (const ProjectGroup& group : made) grouped.unite(ids(group.threads));
        ASSERT_EQ(grouped, (QSet<QString>{"A", "B", "R"}));
        if (c.change) {
            c.change(*opened.sidebar);
            opened.sidebar->groups.clear();
        }
        AppModel model(std::move(opened));
        EXPECT_EQ(sidebarLines(model.projectGroups()), sidebarLines(made));
        EXPECT_EQ(model.projectGroups().constData() == made.constData(), !c.change) << "taken as made";
    }
}

TEST_F(AppModelStartup, TeamMembersStayOutOfTheSidebarAndSearch)
{
    addThread(QStringLiteral("ROOT"));
    store().save(ChatMessage{QStringLiteral("ROOT-m"), QStringLiteral("ROOT"), QStringLiteral("user"),
                             QStringLiteral("Forme une équipe"), Date{1'700'000'000.0}});
    ChatThread member = addThread(QStringLiteral("MEMBER"));
    AgentTeam team{QStringLiteral("TEAM"), QStringLiteral("ROOT"), QStringLiteral("ROOT-m"),
                   QStringLiteral("Équipe"), QString(), Date{1'700'000'001.0}, {}};
    team.members.append({QStringLiteral("TEAM"), QStringLiteral("MEMBER"), QStringLiteral("ROOT"),
                         QStringLiteral("Relecteur"), QStringLiteral("relire"), Date{1'700'000'002.0}});
    store().createAgentTeam(team, {member}, {});

    // Handed a store, or opening its own (which groups the sidebar while it opens).
    for (const bool injectStore : {true, false}) {
        SCOPED_TRACE(injectStore ? "handed" : "opened");
        AppModel& model = makeModel({.injectStore = injectStore});

        EXPECT_TRUE(ids(model.threads()).contains(QStringLiteral("MEMBER")));
        EXPECT_EQ(model.agentTeamMemberIDs(), QSet<QString>{"MEMBER"});
        QSet<QString> grouped;
        for (const ProjectGroup& group : model.projectGroups()) grouped.unite(ids(group.threads));
        EXPECT_EQ(grouped, QSet<QString>{"ROOT"});
        EXPECT_EQ(ids(model.searchIndex().matches(QStringLiteral("chat")).threads), QSet<QString>{"ROOT"});
        destroyModel();
    }
}

TEST_F(AppModelStartup, ReplacingTheChatsRebuildsTheMemoisedSidebar)
{
    addThread(QStringLiteral("A"));
    ChatThread ready = addThread(QStringLiteral("B"));
    ready.isReady = true;
    store().save(ready);
    AppModel& model = makeModel({.injectStore = true});

    const QList<ProjectGroup>* groups = &model.projectGroups();
    ASSERT_TRUE(model.searchIndex().matches(QStringLiteral("chat b")).threads.first().isReady);
    EXPECT_EQ(&model.projectGroups(), groups) << "memoised";
    const int revision = model.sidebarRevision();

    model.selectThread(QStringLiteral("B"));
    EXPECT_EQ(model.sidebarRevision(), revision + 1) << "clearing the unseen-reply flag replaces the chats";
    EXPECT_FALSE(model.selectedThread()->isReady);
    // A new index, built from the new chats (an address compare could meet a reused allocation).
    EXPECT_FALSE(model.searchIndex().matches(QStringLiteral("chat b")).threads.first().isReady);
    waitForSelectionLoad();

    // Reselecting the shown chat changes nothing more.
    model.selectThread(QStringLiteral("B"));
    EXPECT_EQ(model.sidebarRevision(), revision + 1);
    // The flag was stored.
    destroyModel();
    AppModel& reopened = makeModel({.injectStore = false});
    EXPECT_FALSE(reopened.selectedThread()->isReady);
}

TEST(AppModelRuntimeFactory, BuiltInFactoryMakesTheProvidersRuntime)
{
    ChatThread thread;
    thread.id = QStringLiteral("T");
    const Host host{QStringLiteral("H"), QStringLiteral("Local"), std::nullopt, QDir::homePath()};
    const auto make = [&](Provider provider) {
        return AppModel::makeRuntime(thread, Account{QStringLiteral("A"), QString(), provider, QString(), false}, host,
                                     [](const RuntimeEvent&) {});
    };
    EXPECT_NE(dynamic_cast<RavevRuntime*>(make(Provider::ravev).get()), nullptr);
    EXPECT_NE(dynamic_cast<ClaudeRuntime*>(make(Provider::claude).get()), nullptr);
    EXPECT_NE(dynamic_cast<OpenRouterRuntime*>(make(Provider::openrouter).get()), nullptr);
}
