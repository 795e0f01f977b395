#include "model/database/ArchiveCompactionCoordinator.h"
#include "model/StoreFixture.h"
#include "platform/Identifiers.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"
#include "runtime/ravev/RavevRuntime.h"
#include "state/AppModelFixture.h"
#include "state/chats/Attachments.h"

#include <QDir>
#include <QFile>
#include <QThreadPool>

namespace {
using namespace RuntimeEvents;

class ArchiveTest : public AppModelTest {
protected:
    void SetUp() override
    {
        AppModelTest::SetUp();
        QDir().mkpath(Sandbox::home() + "/project");
    }
    void TearDown() override
    {
        destroyModel();
        QThreadPool::globalInstance()->waitForDone();
        AppModelTest::TearDown();
    }
    AppModel& start() { return makeModel(Options{true}); }
    std::unique_ptr<Database> reader() { return std::make_unique<Database>(Database::defaultPath(), true); }
    std::optional<ChatThread> storedThread(const QString& id)
    {
        for (const ChatThread& thread : reader()->threads())
            if (thread.id == id) return thread;
        return std::nullopt;
    }
    DraftAttachment file(const QString& name)
    {
        Sandbox::writeFile(Sandbox::root() + "/" + name, name.toUtf8());
        return AttachmentStore::add(Sandbox::root() + "/" + name);
    }
    void attach(const QString& threadID, const QString& messageID, const DraftAttachment& attachment)
    {
        store().save(ChatAttachment{newIdentifier(), messageID, threadID, attachment.name, attachment.localPath,
                                    attachment.mimeType, attachment.byteCount});
    }
    bool compactionPending(const QString& threadID)
    {
        return ArchiveCompactionCoordinator::shared().pending().value(Database::defaultPath()).contains(threadID);
    }
    bool busyWithRuntime(const QString& threadID, int runtimeCount)
    {
        return waitUntil([&] {
            return runtimes.made.size() == runtimeCount && !runtimes.made.last()->calls.isEmpty()
                && model().isBusy(threadID);
        });
    }
};
} // namespace

TEST_F(ArchiveTest, DeletingARunningChatStopsItAndRemovesItsRowsAndOwnFiles)
{
    const QString id = newIdentifier();
    addThread(id);
    addThread("Branch");
    const DraftAttachment own = file("own.txt"), shared = file("shared.txt"), drafted = file("draft.txt"),
                          queued = file("queued.txt");
    store().save(ChatMessage{"M1", id, "user", "Regarde", Date{1'700'000'000.0}});
    attach(id, "M1", own);
    attach(id, "M1", shared);
    // A branch copied the message with its file: the file is the branch's too.
    store().save(ChatMessage{"B1", "Branch", "user", "Regarde", Date{1'700'000'000.0}});
    attach("Branch", "B1", shared);
    store().saveDraft(id, "Brouillon", {drafted});
    // Held in the queue: the chat's newest message has no answer yet.
    store().enqueueMessage(id, "Plus tard", {queued}, std::nullopt, {}, false);
    Sandbox::writeFile(computerCaptureDirectory(id) + "/latest.png", "png");

    start();
    model().selectThread(id);
    ASSERT_TRUE(waitForSelectionLoad());
    ASSERT_TRUE(model().sendMessage("Travaille", id, false));
    ASSERT_TRUE(busyWithRuntime(id, 1));

    const ScriptedRuntime* held = runtimes.last(id);
    model().deleteThread(id);
    EXPECT_EQ(held->calls.last().name, "cancel");
    const ChatState& state = model().chatState(id);
    EXPECT_FALSE(model().isBusy(id));
    EXPECT_FALSE(state.runtime);
    EXPECT_FALSE(state.runtimeDisplay);
    EXPECT_FALSE(state.turnMessageID);
    EXPECT_FALSE(state.preparationTask.isValid());
    EXPECT_TRUE(log->contains("browser.remove " + id));
    EXPECT_FALSE(model().selectedThreadID());
    EXPECT_TRUE(model().messages().isEmpty());
    EXPECT_FALSE(UserDefaults::shared().string("lastSelectedThreadID"));

    EXPECT_FALSE(storedThread(id));
    EXPECT_TRUE(reader()->messages(id).isEmpty());
    EXPECT_TRUE(reader()->queuedMessages(id).isEmpty());
    EXPECT_EQ(reader()->draft(id), Database::Draft());
    EXPECT_TRUE(std::none_of(model().threads().begin(), model().threads().end(),
                             [&](const ChatThread& thread) { return thread.id == id; }));
    for (const DraftAttachment& gone : {own, drafted, queued}) EXPECT_FALSE(QFile::exists(gone.localPath)) << gone.name.toStdString();
    EXPECT_TRUE(QFile::exists(shared.localPath)) << "the branch still uses it";
    EXPECT_FALSE(QFileInfo::exists(computerCaptureDirectory(id)));
}

TEST_F(ArchiveTest, CaptureFolderIsRemovedOnlyWhenItIsExactlyTheChatsOwn)
{
    // A chat id that is no UUID never names a folder to remove whole.
    addThread("T");
    Sandbox::writeFile(computerCaptureDirectory("T") + "/latest.png", "png");
    // A capture folder that is a link: the link goes, never what it points to.
    const QString linked = newIdentifier();
    addThread(linked);
    Sandbox::writeFile(Sandbox::root() + "/elsewhere/keep.txt", "garde");
    QDir().mkpath(applicationSupportDirectory() + "/ComputerCaptures");
    ASSERT_TRUE(QFile::link(Sandbox::root() + "/elsewhere", computerCaptureDirectory(linked)));
    start();

    model().deleteThread("T");
    EXPECT_FALSE(storedThread("T"));
    EXPECT_TRUE(QFile::exists(computerCaptureDirectory("T") + "/latest.png"));
    model().deleteThread(linked);
    EXPECT_FALSE(QFileInfo(computerCaptureDirectory(linked)).isSymLink());
    EXPECT_TRUE(QFile::exists(Sandbox::root() + "/elsewhere/keep.txt"));
}

TEST_F(ArchiveTest, ArchivingAnIdleChatHandsItToCompactionAndRestoringKeepsItUnselected)
{
    addThread("T");
    store().saveDraft("T", "Brouillon", {});
    start();
    model().selectThread("T");
    ASSERT_TRUE(waitForSelectionLoad());
    ASSERT_TRUE(model().projectConfigurations().isEmpty());

    model().archiveThread("T", true);
    ASSERT_TRUE(storedThread("T")->archivedAt);
    EXPECT_EQ(storedThread("T")->archivedAt, model().threads().first().archivedAt);
    EXPECT_TRUE(compactionPending("T"));
    EXPECT_TRUE(log->contains("browser.remove T"));
    EXPECT_FALSE(model().selectedThreadID());
    EXPECT_TRUE(model().composer().isEmpty());
    EXPECT_FALSE(UserDefaults::shared().string("lastSelectedThreadID"));
    EXPECT_EQ(reader()->draft("T").text, "Brouillon") << "the draft is kept with the chat";
    // The project would leave the sidebar with its last visible chat: it is stored first.
    const QList<ProjectConfiguration> configurations = reader()->projectConfigurations();
    ASSERT_EQ(configurations.size(), 1);
    EXPECT_EQ(configurations[0].directory, Sandbox::home() + "/project");
    EXPECT_EQ(configurations[0].section, "Projets");
    EXPECT_EQ(configurations[0].sourceDirectories, QStringList{Sandbox::home() + "/project"});
    EXPECT_FALSE(configurations[0].isHidden);
    EXPECT_EQ(model().projectConfigurations(), configurations);

    model().archiveThread("T", false);
    EXPECT_FALSE(storedThread("T")->archivedAt);
    EXPECT_FALSE(model().threads().first().archivedAt);
    EXPECT_FALSE(model().selectedThreadID());
}

TEST_F(ArchiveTest, ArchivingKeepsAHandStartedTurnButStopsAnAutomaticGoalTurn)
{
    addThread("Hand");
    addThread("Goal");
    start();
    ASSERT_TRUE(model().sendMessage("Longue tâche", "Hand", false));
    ASSERT_TRUE(busyWithRuntime("Hand", 1));
    ASSERT_TRUE(model().createGoal("Avancer", QString("Goal")));
    clock.advance(3600);
    ASSERT_TRUE(busyWithRuntime("Goal", 2));

    model().archiveThread("Hand", true);
    EXPECT_TRUE(model().isBusy("Hand")) << "a turn the user started runs to its end";
    EXPECT_EQ(runtimes.made[0]->calls.size(), 1);
    EXPECT_FALSE(compactionPending("Hand")) << "compacted once the turn ends";
    EXPECT_TRUE(log->contains("browser.remove Hand"));

    const ScriptedRuntime* held = runtimes.last("Goal");
    model().archiveThread("Goal", true);
    EXPECT_EQ(model().chatState("Goal").goal->status, GoalStatus::paused);
    EXPECT_EQ(held->calls.last().name, "cancel");
    EXPECT_FALSE(model().isBusy("Goal"));
    EXPECT_FALSE(model().chatState("Goal").runtimeDisplay);
    EXPECT_TRUE(compactionPending("Goal"));
    EXPECT_FALSE(model().chatState("Goal").goalTimerTask.isValid());
}

TEST_F(ArchiveTest, TeamsThatNameEachOtherAreHandledOnce)
{
    addThread("Root");
    addThread("Member");
    store().save(ChatMessage{"R-m", "Root", "user", "Forme une équipe", Date{1'700'000'000.0}});
    store().save(ChatMessage{"M-m", "Member", "user", "Forme une équipe", Date{1'700'000'000.0}});
    closeStore();
    {
        // Two stored teams, each the other's member: a circle no operation should make, but a store can hold.
        RawConnection raw(Database::defaultPath());
        ASSERT_TRUE(raw.exec("INSERT INTO agent_teams VALUES ('A','Root','R-m','A','',1),('B','Member','M-m','B','',1);"
                             "INSERT INTO agent_team_members VALUES ('Member','A','Root','m','r',1),"
                             "('Root','B','Member','r','r',1);"))
            << raw.lastError.toStdString();
    }
    start();
    ASSERT_EQ(model().agentTeams().size(), 2);

    model().archiveThread("Root", true);
    EXPECT_TRUE(storedThread("Root")->archivedAt);
    EXPECT_TRUE(storedThread("Member")->archivedAt);
    model().archiveThread("Root", false);
    EXPECT_FALSE(storedThread("Root")->archivedAt);
    EXPECT_FALSE(storedThread("Member")->archivedAt);

    model().deleteThread("Root");
    EXPECT_TRUE(reader()->threads().isEmpty());
}
