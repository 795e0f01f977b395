#include "code/workspace/GitFixture.h"
#include "model/StoreFixture.h"
#include "runtime/claude/ClaudeCredentialStore.h"
#include "runtime/process/ChildProcess.h"
#include "runtime/process/LineProcess.h"
#include "runtime/RuntimeDisplay.h"
#include "state/AppModelFixture.h"
#include "state/chats/MessageMarkdown.h"
#include "support/AgentTurn.h"
#include "support/FullDisk.h"

#include <QDir>
#include <QSemaphore>
#include <QThreadPool>
#include <atomic>
#include <csignal>
#include <sys/stat.h>

namespace {
using namespace RuntimeEvents;
using Kind = ActivityTimelineEvent::Kind;

ActivityTimelineEvent toolRow(const QString& id)
{
    ActivityTimelineEvent event;
    event.id = id;
    event.kind = Kind::tool;
    event.title = QStringLiteral("Exécute : make");
    event.timestamp = Date{1'800'000'001.0};
    return event;
}

// A model on an injected store (no background loops), whose runtimes are the fixture's scripted
// ones.
class TurnEngineTest : public AppModelTest {
protected:
    void TearDown() override
    {
        stopModel();
        AppModelTest::TearDown();
    }

    QString project() const { return Sandbox::home() + QStringLiteral("/project"); }

    ChatThread chat(const QString& id, const QString& title = QStringLiteral("Nouveau chat"))
    {
        QDir().mkpath(project());
        ChatThread thread = addThread(id);
        thread.title = title;
        store().save(thread);
        return thread;
    }

    // With `agents`, the model makes the real runtimes, which run the fake agents.
    AppModel& start(bool agents = false) { return makeModel(Options{true, agents}); }
    void stopModel()
    {
        destroyModel();
        QThreadPool::globalInstance()->waitForDone();
    }
    void restart()
    {
        stopModel();
        start();
    }
    AppModel& turns() { return model(); }

    // A signed-in Claude account. The token store names its files by account ids made by the
    // application: UUIDs.
    static inline const QString claudeUUID = QStringLiteral("1D7A4C1E-2B3F-4A5D-8E9F-112233445566");
    void addClaudeAccount()
    {
        const Account claude{claudeUUID, "Claude", Provider::claude, Sandbox::home(), false};
        store().save(claude);
        ClaudeCredentialStore::file(claude).save(("sk-ant-oat01-" + QString(100, 'a')).toUtf8());
    }

    // A read-only look at the store beside the model's own connection.
    std::unique_ptr<Database> reader() { return std::make_unique<Database>(Database::defaultPath(), true); }

    bool waitForRuntimes(int count)
    {
        return waitUntil([&] { return runtimes.made.size() >= count && !runtimes.made[count - 1]->calls.isEmpty(); });
    }
    bool waitForIdle(const QString& threadID)
    {
        return waitUntil([&] { return !turns().isBusy(threadID); });
    }
    // Lets the events already posted reach the model.
    void pump()
    {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }
    QString shownText(const QString& threadID)
    {
        clock.advance(RuntimeDisplay::batchDelay);
        const auto display = turns().chatState(threadID).runtimeDisplay;
        return display ? display->text() : QString();
    }
    QString status(const QString& threadID)
    {
        clock.advance(RuntimeDisplay::batchDelay);
        const auto display = turns().chatState(threadID).runtimeDisplay;
        return display ? display->status() : QString();
    }
    QString sentID(const QString& threadID) { return *turns().chatState(threadID).turnMessageID; }

    TurnCheckpoint checkpointFor(const ChatMessage& message)
    {
        TurnCheckpoint checkpoint;
        checkpoint.messageID = message.id;
        checkpoint.threadID = message.threadID;
        checkpoint.startedAt = Date{1'800'000'000.0};
        checkpoint.updatedAt = Date{1'800'000'030.0};
        checkpoint.status = QStringLiteral("Travaille…");
        return checkpoint;
    }
    ChatMessage userMessage(const QString& threadID, const QString& id, double at = 1'700'000'000.0)
    {
        const ChatMessage message{id, threadID, QStringLiteral("user"), QStringLiteral("Corrige le test"), Date{at}};
        store().save(message);
        return message;
    }

    // A turn restored at start-up that resumes session "S-1" and hears that the session is gone.
    QString loseSession(bool toolRan)
    {
        chat("T");
        const ChatMessage message = userMessage("T", "T-M");
        TurnCheckpoint checkpoint = checkpointFor(message);
        checkpoint.providerSessionID = "S-1";
        if (toolRan) checkpoint.timelineEvents = {toolRow("t1")};
        store().save(checkpoint);
        start();
        EXPECT_TRUE(waitForRuntimes(1));
        EXPECT_EQ(runtimes.made[0]->calls[0].name, "resume");
        EXPECT_EQ(runtimes.made[0]->calls[0].providerSessionID, "S-1");
        runtimes.emits[0](Completed{false, "Error: Session Not Found"});
        return message.id;
    }
};
} // namespace

TEST_F(TurnEngineTest, RoadOfOneMessage)
{
    GitRepo repo(project());
    repo.write("a.txt", "un\n");
    repo.commitAll();
    chat("T");
    runtimes.scripts["T"] = {Status{"Travaille…"}, Delta{"Bon"}, Delta{"jour"}, Timeline{toolRow("t1")},
                             FinalText{"Bonjour !"}};
    start();

    ASSERT_TRUE(turns().sendMessage("  Salut  ", "T", false));
    const QString id = sentID("T");
    {
        const auto stored = reader();
        EXPECT_EQ(stored->message(id)->text, "Salut");
        EXPECT_EQ(stored->turnCheckpoint(id)->status, "Prépare la requête…");
        EXPECT_EQ(stored->threads().first().title, turns().threads().first().title);
        EXPECT_NE(turns().threads().first().title, "Nouveau chat");
    }
    EXPECT_TRUE(turns().isBusy("T"));

    ASSERT_TRUE(waitForRuntimes(1));
    const ScriptedRuntime::Call& call = runtimes.made[0]->calls[0];
    EXPECT_EQ(call.name, "send");
    EXPECT_EQ(call.messages.last().id, id);
    ASSERT_TRUE(waitUntil([&] { return reader()->turnCheckpoint(id)->timelineEvents.size() == 1; }));
    EXPECT_EQ(shownText("T"), "Bonjour !");
    EXPECT_TRUE(turns().chatState("T").turnHadToolAction);

    repo.write("b.txt", "deux\ntrois\n");
    turns().receive(Completed{true, std::nullopt}, "T");
    ASSERT_TRUE(waitForIdle("T"));

    const auto stored = reader();
    const QList<ChatMessage> messages = stored->messages("T");
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[1].role, "assistant");
    EXPECT_EQ(messages[1].text, "Bonjour !");
    const TurnChanges record = stored->turnChanges({id}).value(id);
    ASSERT_EQ(record.files.size(), 1);
    EXPECT_EQ(record.files[0].path, "b.txt");
    EXPECT_EQ(record.files[0].additions, 2);
    EXPECT_EQ(record.timelineEvents->size(), 1);
    EXPECT_FALSE(stored->turnCheckpoint(id));
    EXPECT_FALSE(QFile::exists(*TurnTextFile::path(Database::defaultPath(), id))) << "its running text went with it";
    EXPECT_TRUE(stored->threads().first().isReady) << "the chat is not selected";
    EXPECT_EQ(turns().chatState("T").latestTurnChanges, record);
    EXPECT_FALSE(turns().chatState("T").runtime);
    EXPECT_TRUE(StreamingMessageBlockCache::shared().content().isEmpty()) << "no selected chat streams";

    // Both messages go to the cloud mirror, which alone knows whether the chat is synced.
    ASSERT_TRUE(waitUntil([&] { return cloud->published().size() == 2; }));
    const QStringList published = cloud->published();
    EXPECT_EQ(QSet<QString>(published.begin(), published.end()), QSet<QString>({id + " 0", messages[1].id + " 0"}));
}

TEST_F(TurnEngineTest, StreamingParseIsForgottenUnlessTheSelectedChatStillStreams)
{
    chat("S");
    chat("T");
    start();
    turns().selectThread("S");
    ASSERT_TRUE(turns().sendMessage("Un", "S", false));
    ASSERT_TRUE(turns().sendMessage("Deux", "T", false));
    ASSERT_TRUE(waitForRuntimes(2));
    StreamingMessageBlockCache& stream = StreamingMessageBlockCache::shared();
    stream.blocks(QStringLiteral("Réponse de S"));
    turns().receive(Completed{true, std::nullopt}, "T");
    ASSERT_TRUE(waitForIdle("T"));
    EXPECT_EQ(stream.content(), "Réponse de S") << "the selected chat's stream is still being shown";
    turns().receive(Completed{true, std::nullopt}, "S");
    ASSERT_TRUE(waitForIdle("S"));
    EXPECT_TRUE(stream.content().isEmpty());
}

TEST_F(TurnEngineTest, SendRefusalsChangeNothing)
{
    chat("T");
    ChatThread archived = chat("A");
    archived.archivedAt = Date{1'800'000'000.0};
    store().save(archived);
    start();
    EXPECT_FALSE(turns().sendMessage(" \n ", "T", false)) << "nothing to send";
    EXPECT_FALSE(turns().sendMessage("x", "A", false)) << "archived";
    EXPECT_FALSE(turns().sendMessage("x", "T", true)) << "composer send to a chat that is not selected";
    EXPECT_FALSE(turns().sendMessage("x", "NONE", false));
    ASSERT_TRUE(turns().sendMessage("x", "T", false));
    EXPECT_FALSE(turns().sendMessage("y", "T", false)) << "busy";
    EXPECT_EQ(reader()->messageCount("T"), 1);

    QDir(project()).removeRecursively();
    chat("L");
    QDir(project()).removeRecursively();
    restart();
    EXPECT_FALSE(turns().sendMessage("x", "L", false));
    EXPECT_EQ(turns().errorText(), "Dossier introuvable : " + project());
}

TEST_F(TurnEngineTest, ChatRowIsStoredWithTheUserTurn)
{
    chat("T");
    start();
    RawConnection raw(Database::defaultPath());
    ASSERT_TRUE(raw.exec("CREATE TRIGGER refuse BEFORE INSERT ON turn_checkpoints BEGIN SELECT RAISE(ABORT,'disque "
                         "plein'); END"));
    EXPECT_FALSE(turns().sendMessage("Salut", "T", false));
    EXPECT_EQ(turns().errorText(), "disque plein");
    EXPECT_FALSE(turns().isBusy("T"));
    const auto stored = reader();
    EXPECT_EQ(stored->messageCount("T"), 0);
    EXPECT_EQ(stored->threads().first().title, "Nouveau chat") << "no half-stored send";
}

TEST_F(TurnEngineTest, CheckpointWritesAreDebounced)
{
    chat("T");
    start();
    ASSERT_TRUE(turns().sendMessage("Salut", "T", false));
    const QString id = sentID("T");
    ASSERT_TRUE(waitForRuntimes(1));

    turns().receive(Delta{"a"}, "T");
    clock.advance(0.1);
    turns().receive(Delta{"b"}, "T");
    clock.advance(0.1);
    turns().receive(Delta{"c"}, "T");
    clock.advance(0.2);
    EXPECT_EQ(reader()->turnCheckpoint(id)->text, "");
    clock.advance(0.06);
    EXPECT_EQ(reader()->turnCheckpoint(id)->text, "abc") << "one write 0.45 s after the first";

    turns().receive(Delta{"d"}, "T");
    turns().receive(ProviderSession{"S-1"}, "T");
    const TurnCheckpoint now = *reader()->turnCheckpoint(id);
    EXPECT_EQ(now.providerSessionID, "S-1") << "a session is written at once";
    EXPECT_EQ(now.text, "abcd");
    EXPECT_FALSE(turns().chatState("T").checkpointSaveTask.isValid()) << "the pending write went with it";

    turns().receive(RemoteOffset{10}, "T");
    EXPECT_EQ(reader()->turnCheckpoint(id)->remoteOffset, 10) << "the first offset is written at once";
    turns().receive(RemoteOffset{20}, "T");
    EXPECT_EQ(reader()->turnCheckpoint(id)->remoteOffset, 10);
    clock.advance(0.5);
    EXPECT_EQ(reader()->turnCheckpoint(id)->remoteOffset, 20);
}

// A large arrival is saved a slice per turn of the event loop, in order, until the checkpoint
// holds all of it; a final text that carries the reply further only adds its end.
TEST_F(TurnEngineTest, ALargeArrivalIsCheckpointedInSlices)
{
    chat("T");
    start();
    ASSERT_TRUE(turns().sendMessage("Salut", "T", false));
    const QString id = sentID("T");
    ASSERT_TRUE(waitForRuntimes(1));

    const qsizetype slice = qsizetype(128) << 10;
    QString reply;
    for (int i = 0; reply.size() < 2 * slice + 1000; ++i) reply += QStringLiteral("mot%1 ").arg(i);
    turns().receive(Delta{reply}, "T");
    turns().receive(ProviderSession{"S-1"}, "T"); // saved at once
    EXPECT_EQ(reader()->turnCheckpoint(id)->text, reply.left(slice));
    clock.advance(0); // the next turns of the loop
    EXPECT_EQ(reader()->turnCheckpoint(id)->text, reply);

    turns().receive(FinalText{reply + "fin."}, "T");
    EXPECT_EQ(reader()->turnCheckpoint(id)->text, reply + "fin.");
    EXPECT_EQ(turnTextPieces(Database::defaultPath(), id), (TurnTextPieces{4, (reply + "fin.").toUtf8().size()}))
        << "the final text's end was added to the slices";
}

// The provider's final result, as long as the answer, is kept in the checkpoint only while a
// remote run could be reattached to; it never goes there for a local turn, nor once the
// provider completed, so that the end of a turn does not write the answer again with each save.
TEST_F(TurnEngineTest, TheFinalCandidateIsCheckpointedOnlyForAReattachableRun)
{
    for (const bool remote : {false, true}) {
        SCOPED_TRACE(remote ? "remote run" : "local run");
        const QString chatID = remote ? QStringLiteral("R") : QStringLiteral("L");
        chat(chatID);
        start();
        ASSERT_TRUE(turns().sendMessage("Salut", chatID, false));
        const QString id = sentID(chatID);
        ASSERT_TRUE(waitForRuntimes(remote ? 2 : 1));
        if (remote) turns().receive(RemoteOffset{10}, chatID);
        turns().receive(Delta{"Réponse"}, chatID);
        turns().receive(FinalCandidate{"Réponse"}, chatID);
        EXPECT_EQ(reader()->turnCheckpoint(id)->providerFinalCandidate,
                  remote ? std::optional<QString>("Réponse") : std::nullopt);
        turns().receive(FinalText{"Réponse"}, chatID);
        EXPECT_EQ(reader()->turnCheckpoint(id)->text, "Réponse");
        // Until the store has the answer, the completed checkpoint finishes from its text.
        QSemaphore gate;
        Database::writeInBackground(Database::defaultPath(), [&gate](const std::function<Database&()>&) { gate.acquire(); });
        turns().receive(Completed{true, std::nullopt}, chatID);
        ASSERT_TRUE(waitUntil([&] { return reader()->turnCheckpoint(id)->providerCompletedAt.has_value(); }));
        EXPECT_EQ(reader()->turnCheckpoint(id)->providerFinalCandidate, std::nullopt);
        gate.release();
        ASSERT_TRUE(waitForIdle(chatID));
        const QList<ChatMessage> stored = reader()->messages(chatID);
        EXPECT_TRUE(std::any_of(stored.begin(), stored.end(), [](const ChatMessage& message) {
            return message.role == "assistant" && message.text == "Réponse";
        }));
        stopModel();
    }
}

TEST_F(TurnEngineTest, EventsOfAReplacedRuntimeAreDropped)
{
    chat("T");
    start();
    ASSERT_TRUE(turns().sendMessage("Salut", "T", false));
    ASSERT_TRUE(waitForRuntimes(1));
    runtimes.emits[0](Completed{false, "Connection reset by peer"});
    pump();
    EXPECT_EQ(status("T"), "Connexion interrompue · reprise automatique…");
    EXPECT_EQ(runtimes.made[0]->calls.last().name, "stop") << "stopped before anything replaces it";

    clock.advance(3);
    ASSERT_TRUE(waitForRuntimes(2));
    runtimes.emits[0](Delta{"fantôme"});
    runtimes.emits[1](Delta{"vrai"});
    pump();
    EXPECT_EQ(shownText("T"), "vrai");
}

TEST_F(TurnEngineTest, TransportFailuresRelaunchAfterGrowingDelaysThenFail)
{
    chat("T");
    runtimes.scripts["T"] = {Completed{false, "ssh: connect to host vps: Connection timed out"}};
    start();
    ASSERT_TRUE(turns().sendMessage("Salut", "T", false));
    const QString id = sentID("T");
    const double delays[] = {3, 6, 12, 24, 48, 48, 48, 48, 48, 48};
    for (int attempt = 1; attempt <= 10; ++attempt) {
        ASSERT_TRUE(waitForRuntimes(attempt));
        ASSERT_TRUE(waitUntil([&] { return turns().chatState("T").recoveryAttempts == attempt; })) << attempt;
        EXPECT_EQ(reader()->turnCheckpoint(id)->recoveryAttempts, attempt);
        clock.advance(delays[attempt - 1] - 0.5);
        pump();
        EXPECT_EQ(runtimes.made.size(), attempt) << "too early, attempt " << attempt;
        clock.advance(0.5);
    }
    ASSERT_TRUE(waitForRuntimes(11));
    ASSERT_TRUE(waitForIdle("T")) << "the eleventh failure is final";
    EXPECT_EQ(turns().errorText(), "ssh: connect to host vps: Connection timed out");
}

TEST_F(TurnEngineTest, PermanentSSHErrorFailsAtOnce)
{
    chat("T");
    runtimes.scripts["T"] = {Completed{false, "zudev-test@vps: Permission denied (publickey). (code 255)"}};
    start();
    ASSERT_TRUE(turns().sendMessage("Salut", "T", false));
    ASSERT_TRUE(waitForIdle("T"));
    EXPECT_EQ(turns().errorText(), "zudev-test@vps: Permission denied (publickey). (code 255)");
    EXPECT_EQ(runtimes.made.size(), 1);
    EXPECT_EQ(runtimes.made[0]->calls.last().name, "stop") << "a failed runtime is stopped";
}

TEST_F(TurnEngineTest, RetryFailsWhenTheChatsAccountIsGone)
{
    store().save(Account{"ACCOUNT-GONE", "Ravev perdu", Provider::ravev, Sandbox::home(), false});
    ChatThread thread = chat("T");
    thread.accountID = "ACCOUNT-GONE";
    store().save(thread);
    chat("U");
    runtimes.scripts["T"] = {Completed{false, "ssh: connect to host vps: Connection timed out"}};
    start();
    ASSERT_TRUE(turns().sendMessage("Salut", "T", false));
    ASSERT_TRUE(waitUntil([&] { return turns().chatState("T").recoveryAttempts == 1; }));

    // The account row goes behind the model's back (the store edited outside it); the next
    // reload publishes the lists without it while the chat waits for its retry.
    RawConnection outside(Database::defaultPath());
    ASSERT_TRUE(outside.exec("PRAGMA foreign_keys = OFF; DELETE FROM accounts WHERE id='ACCOUNT-GONE'"))
        << outside.lastError.toStdString();
    turns().deleteThread("U");
    ASSERT_TRUE(std::none_of(turns().accounts().begin(), turns().accounts().end(),
                             [](const Account& account) { return account.id == "ACCOUNT-GONE"; }));

    clock.advance(3);
    ASSERT_TRUE(waitForIdle("T")) << "a chat whose account is gone must not wait for ever";
    EXPECT_EQ(turns().errorText(),
              "Le compte ou la machine de ce chat n’existe plus : la réponse ne peut pas reprendre.");
    EXPECT_EQ(runtimes.made.size(), 1) << "nothing to relaunch with";
    EXPECT_EQ(reader()->messages("T").first().text, "Salut") << "the question stays";
}

TEST_F(TurnEngineTest, LostSessionWithoutToolIsSentAgainWithoutIt)
{
    loseSession(false);
    ASSERT_TRUE(waitForRuntimes(2));
    EXPECT_EQ(runtimes.made[1]->calls[0].name, "send");
    EXPECT_EQ(status("T"), "Reprend la tâche…");
    EXPECT_TRUE(turns().isBusy("T"));
    EXPECT_FALSE(turns().chatState("T").providerSessionID);
}

TEST_F(TurnEngineTest, LostSessionAfterAToolIsShownInterrupted)
{
    const QString id = loseSession(true);
    ASSERT_TRUE(waitForIdle("T"));
    ASSERT_TRUE(turns().chatState("T").interruptedCheckpoint);
    EXPECT_FALSE(turns().chatState("T").interruptedCheckpoint->providerSessionID);
    EXPECT_TRUE(reader()->turnCheckpoint(id)) << "kept for the user's resume";
    EXPECT_EQ(turns().interruptedTurnMessageID("T"), id);
    EXPECT_EQ(runtimes.made.size(), 1);
}

TEST_F(TurnEngineTest, RestoreAtLaunch)
{
    // Answered before the quit: recorded from the checkpoint, checkpoint dropped.
    chat("ANSWERED");
    const ChatMessage answered = userMessage("ANSWERED", "ANSWERED-M");
    store().save(ChatMessage{"ANSWERED-R", "ANSWERED", "assistant", "Fait.", Date{1'700'000'001.0}});
    TurnCheckpoint answeredCheckpoint = checkpointFor(answered);
    answeredCheckpoint.activities = {"Lit a.txt"};
    store().save(answeredCheckpoint);
    // The provider had finished: finished with its outcome and the checkpoint's text.
    chat("FINISHED");
    const ChatMessage finished = userMessage("FINISHED", "FINISHED-M");
    TurnCheckpoint finishedCheckpoint = checkpointFor(finished);
    finishedCheckpoint.text = "Réponse partielle complète";
    finishedCheckpoint.providerCompletedAt = Date{1'800'000'020.0};
    finishedCheckpoint.providerSucceeded = true;
    store().save(finishedCheckpoint);
    // A tool ran and nothing can be resumed: shown as interrupted.
    chat("INTERRUPTED");
    const ChatMessage interrupted = userMessage("INTERRUPTED", "INTERRUPTED-M");
    TurnCheckpoint interruptedCheckpoint = checkpointFor(interrupted);
    interruptedCheckpoint.timelineEvents = {toolRow("t1")};
    store().save(interruptedCheckpoint);
    // A session to resume: relaunched, its partial reply kept as a row.
    chat("RESUMED");
    const ChatMessage resumed = userMessage("RESUMED", "RESUMED-M");
    TurnCheckpoint resumedCheckpoint = checkpointFor(resumed);
    resumedCheckpoint.providerSessionID = "S-9";
    resumedCheckpoint.text = "Je commence\npar lire";
    resumedCheckpoint.recoveryAttempts = 2;
    store().save(resumedCheckpoint);
    // A remote run to reattach.
    ChatThread remote = chat("REMOTE");
    remote.hostID = remoteHostID;
    store().save(remote);
    const ChatMessage remoteMessage = userMessage("REMOTE", "REMOTE-M");
    TurnCheckpoint remoteCheckpoint = checkpointFor(remoteMessage);
    remoteCheckpoint.remoteOffset = 4096;
    remoteCheckpoint.text = "Déjà lu";
    remoteCheckpoint.providerFinalCandidate = "Candidat";
    store().save(remoteCheckpoint);
    // Archived: left for a later launch.
    ChatThread archived = chat("ARCHIVED");
    archived.archivedAt = Date{1'800'000'000.0};
    store().save(archived);
    const ChatMessage archivedMessage = userMessage("ARCHIVED", "ARCHIVED-M");
    store().save(checkpointFor(archivedMessage));

    start();
    ASSERT_TRUE(waitForRuntimes(2));
    const auto stored = reader();

    EXPECT_FALSE(stored->turnCheckpoint(answered.id));
    EXPECT_EQ(stored->turnChanges({answered.id}).value(answered.id).activities, QStringList{"Lit a.txt"});
    EXPECT_EQ(stored->turnChanges({answered.id}).value(answered.id).executionDurationSeconds, 30);

    EXPECT_FALSE(stored->turnCheckpoint(finished.id));
    EXPECT_EQ(stored->messages("FINISHED").last().text, "Réponse partielle complète");
    EXPECT_EQ(stored->turnChanges({finished.id}).value(finished.id).error,
              "Résumé Git indisponible après la reprise du tour");
    EXPECT_FALSE(turns().isBusy("FINISHED"));

    EXPECT_FALSE(turns().isBusy("INTERRUPTED"));
    EXPECT_EQ(turns().chatState("INTERRUPTED").interruptedCheckpoint->messageID, interrupted.id);
    EXPECT_TRUE(stored->turnCheckpoint(interrupted.id));

    EXPECT_TRUE(turns().isBusy("RESUMED"));
    const ScriptedRuntime* resumedRuntime = runtimes.last("RESUMED");
    ASSERT_TRUE(resumedRuntime);
    EXPECT_EQ(resumedRuntime->calls[0].name, "resume");
    EXPECT_EQ(resumedRuntime->calls[0].providerSessionID, "S-9");
    const TurnCheckpoint relaunched = *stored->turnCheckpoint(resumed.id);
    EXPECT_EQ(relaunched.recoveryAttempts, 3);
    EXPECT_EQ(relaunched.status, "Reprend le travail…");
    ASSERT_EQ(relaunched.timelineEvents.size(), 1);
    EXPECT_EQ(relaunched.timelineEvents[0].id, "checkpoint:partial:RESUMED-M");
    EXPECT_EQ(relaunched.timelineEvents[0].title, "Je commence");

    const ScriptedRuntime* remoteRuntime = runtimes.last("REMOTE");
    ASSERT_TRUE(remoteRuntime);
    EXPECT_EQ(remoteRuntime->calls[0].name, "reattach");
    EXPECT_EQ(remoteRuntime->calls[0].offset, 4096);
    EXPECT_EQ(remoteRuntime->calls[0].finalCandidate, "Candidat");
    EXPECT_TRUE(stored->turnCheckpoint(remoteMessage.id)->timelineEvents.isEmpty()) << "no partial row on a reattach";

    EXPECT_FALSE(turns().isBusy("ARCHIVED"));
    EXPECT_TRUE(stored->turnCheckpoint(archivedMessage.id));
}

TEST_F(TurnEngineTest, KilledMidTurnResumesFromItsCheckpoint)
{
    chat("T");
    runtimes.scripts["T"] = {ProviderSession{"S-1"}, Delta{"Je lis"}};
    start();
    ASSERT_TRUE(turns().sendMessage("Salut", "T", false));
    const QString id = sentID("T");
    ASSERT_TRUE(waitForRuntimes(1));
    ASSERT_TRUE(waitUntil([&] { return reader()->turnCheckpoint(id)->providerSessionID == "S-1"; }));

    runtimes.scripts["T"] = {FinalText{"Terminé."}, Completed{true, std::nullopt}};
    clock.advance(1); // the answer comes after the question
    restart();
    ASSERT_TRUE(waitForRuntimes(2));
    EXPECT_EQ(runtimes.made[1]->calls[0].name, "resume");
    EXPECT_EQ(runtimes.made[1]->calls[0].messages.last().text, "Salut");
    ASSERT_TRUE(waitForIdle("T"));
    const QList<ChatMessage> messages = reader()->messages("T");
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0].text, "Salut");
    EXPECT_EQ(messages[1].text, "Terminé.");
}

TEST_F(TurnEngineTest, AnswerTheStoreRefusedStaysInTheCheckpoint)
{
    chat("T");
    runtimes.scripts["T"] = {FinalText{"Réponse précieuse"}, Completed{true, std::nullopt}};
    start();
    RawConnection raw(Database::defaultPath());
    ASSERT_TRUE(raw.exec("CREATE TRIGGER refuse BEFORE INSERT ON messages WHEN NEW.role='assistant' BEGIN SELECT "
                         "RAISE(ABORT,'disque plein'); END"));
    ASSERT_TRUE(turns().sendMessage("Salut", "T", false));
    const QString id = sentID("T");
    ASSERT_TRUE(waitForIdle("T"));
    EXPECT_EQ(turns().errorText(), "disque plein");
    const std::optional<TurnCheckpoint> kept = reader()->turnCheckpoint(id);
    ASSERT_TRUE(kept) << "the only copy of the answer";
    EXPECT_EQ(kept->text, "Réponse précieuse");
    EXPECT_TRUE(kept->providerCompletedAt);

    ASSERT_TRUE(raw.exec("DROP TRIGGER refuse"));
    clock.advance(1); // the answer comes after the question
    restart();
    ASSERT_TRUE(waitForIdle("T"));
    EXPECT_EQ(reader()->messages("T").last().text, "Réponse précieuse") << "stored at the next start";
    EXPECT_FALSE(reader()->turnCheckpoint(id));
    EXPECT_EQ(runtimes.made.size(), 1) << "without running the agent again";
}

// A Stop whose kill had not come when the application quit is finished by the next start, and only
// for the very process that was stopped.
TEST_F(TurnEngineTest, AStopLeftUnderWayByAQuitIsFinishedAtTheNextStart)
{
    // Shared with the reaper's thread, which may call after the test.
    const auto ended = std::make_shared<std::atomic<bool>>(false);
    QString error;
    ChildProcess::Launch launch;
    launch.program = QStringLiteral("/bin/sh");
    launch.arguments = {QStringLiteral("-c"), QStringLiteral("trap '' TERM; sleep 100")};
    std::optional<ChildProcess::Child> child = ChildProcess::spawn(launch, [ended](int) { *ended = true; }, &error);
    ASSERT_TRUE(child) << qPrintable(error);
    ChildProcess::closeDescriptor(child->output);
    ChildProcess::closeDescriptor(child->error);
    const std::optional<ProcessIdentity> agent = ProcessIdentity::of(child->pid);
    ASSERT_TRUE(agent);
    store().savePendingAgentStop(*agent);
    store().savePendingAgentStop(ProcessIdentity{agent->pid, agent->startTicks + 1});
    start();
    EXPECT_TRUE(waitUntil([&] { return ended->load(); }, int(LineProcess::terminationGraceSeconds * 1000) + 5000))
        << "the stop was not finished";
    EXPECT_TRUE(waitUntil([&] { return reader()->pendingAgentStops().isEmpty(); }, 5000));
    if (!*ended) ::kill(pid_t(child->pid), SIGKILL);
}

// A disk that fills up while an answer is stored: the user reads in French that the answer was not
// stored and what to do, not SQLite's English words.
TEST_F(TurnEngineTest, AnAnswerOnAFullDiskSaysWhatToDo)
{
    chat("T");
    runtimes.scripts["T"] = {FinalText{"Réponse précieuse"}, Completed{true, std::nullopt}};
    FullDisk disk;
    start();
    ASSERT_TRUE(turns().sendMessage("Salut", "T", false));
    disk.fill();
    ASSERT_TRUE(waitForIdle("T"));
    EXPECT_EQ(turns().errorText(),
              "Le disque est plein : la réponse ou la modification en cours n’a pas pu être enregistrée. Libère de "
              "l’espace disque, puis quitte et rouvre Zudev : un tour interrompu reprend au démarrage.");
    disk.freeSpace();
    EXPECT_NE(reader()->messages("T").last().text, "Réponse précieuse");
}

// A finished answer is written on the store's writing thread: until it is stored the chat stays
// busy and its checkpoint keeps the answer, and a Stop meanwhile does not finish the turn again.
TEST_F(TurnEngineTest, FinishedAnswerIsStoredOnceAwayFromTheMainThread)
{
    chat("T");
    const ChatMessage question = userMessage("T", "T-M");
    TurnCheckpoint checkpoint = checkpointFor(question);
    checkpoint.text = QStringLiteral("Réponse finie");
    checkpoint.providerCompletedAt = checkpoint.updatedAt;
    checkpoint.providerSucceeded = true;
    store().save(checkpoint);
    // The writing thread takes one write at a time: this one holds it until the gate opens.
    QSemaphore gate;
    Database::writeInBackground(Database::defaultPath(), [&gate](const std::function<Database&()>&) { gate.acquire(); });
    clock.advance(1); // the answer comes after the question
    start(); // finishes the completed turn from its checkpoint
    turns().selectThread("T");
    ASSERT_TRUE(turns().isBusy("T"));
    turns().stopSelected();
    pump();
    EXPECT_TRUE(turns().isBusy("T")) << "busy until the answer is stored";
    EXPECT_EQ(reader()->messages("T").size(), 1);
    EXPECT_EQ(reader()->turnCheckpoint(question.id)->text, "Réponse finie") << "the answer's only copy";

    gate.release();
    ASSERT_TRUE(waitForIdle("T"));
    const QList<ChatMessage> messages = reader()->messages("T");
    ASSERT_EQ(messages.size(), 2) << "stored once";
    EXPECT_EQ(messages[1].text, "Réponse finie");
    EXPECT_FALSE(reader()->turnCheckpoint(question.id));
    EXPECT_FALSE(turns().errorText());
    EXPECT_TRUE(runtimes.made.isEmpty());
}

TEST_F(TurnEngineTest, DeclinedStartLeavesNoChatBusy)
{
    chat("T");
    const ChatMessage message = userMessage("T", "T-M");
    ThreadGoal goal;
    goal.id = "G";
    goal.threadID = "T";
    goal.text = "Finir";
    goal.createdAt = goal.updatedAt = Date{1'700'000'000.0};
    goal.activeSince = goal.createdAt;
    store().save(goal);
    TurnCheckpoint checkpoint = checkpointFor(message);
    checkpoint.isScheduledGoal = true;
    store().save(checkpoint);
    start();
    ASSERT_TRUE(turns().chatState("T").automaticGoalTurn);
    ASSERT_TRUE(turns().isBusy("T"));
    // The goal is paused while the turn is being launched: its start is declined.
    turns().persistGoal(goal.changingStatus(GoalStatus::paused, clock.now()));
    ASSERT_TRUE(waitForIdle("T"));
    EXPECT_TRUE(runtimes.made.isEmpty());
    EXPECT_FALSE(turns().chatState("T").runtimeDisplay);
}

// No agent installed: the turn fails at once with a text that names where the agent was looked
// for, and its record says it never started, so the transcript warns of no command already run.
// A turn relaunched after an earlier run may have run commands then: it is not such a turn.
TEST_F(TurnEngineTest, AnAgentThatIsNotInstalledNeverStartsTheTurn)
{
    const QString home = QDir::homePath();
    const QString expected =
        "Exécutable introuvable : ravev (cherché dans /Applications/Ravev.app/Contents/Resources/ravev-cli/bin, " + home +
        "/Applications/Ravev.app/Contents/Resources/ravev-cli/bin, " + home + "/.local/bin, " + home +
        "/.local/nodejs/bin, /opt/homebrew/bin, /usr/local/bin, /usr/bin)";
    chat("T");
    chat("R");
    const ChatMessage earlier = userMessage("R", "R-M");
    TurnCheckpoint checkpoint = checkpointFor(earlier);
    checkpoint.providerSessionID = "S-1";
    store().save(checkpoint);
    start(true);
    ASSERT_TRUE(waitForIdle("R"));
    ASSERT_TRUE(turns().sendMessage("Bonjour", "T", false));
    const QString sent = sentID("T");
    ASSERT_TRUE(waitForIdle("T"));
    EXPECT_EQ(turns().errorText(), expected);
    for (int launch = 0; launch < 2; ++launch) {
        SCOPED_TRACE(launch ? "after a restart" : "at once");
        const auto stored = reader();
        ASSERT_TRUE(stored->turnChanges({sent}).contains(sent));
        EXPECT_EQ(stored->turnChanges({sent}).value(sent).error, expected);
        EXPECT_FALSE(stored->turnCheckpoint(sent));
        EXPECT_EQ(turns().unansweredTurnMessageID("T"), sent);
        EXPECT_TRUE(turns().turnNeverStarted(sent));
        EXPECT_EQ(turns().unansweredTurnMessageID("R"), earlier.id);
        EXPECT_FALSE(turns().turnNeverStarted(earlier.id));
        stopModel();
        start(true);
    }
}

TEST_F(TurnEngineTest, StopSelected)
{
    chat("T");
    start();
    turns().selectThread("T");
    ASSERT_TRUE(turns().sendMessage("Salut", "T", false));
    ASSERT_TRUE(waitForRuntimes(1));
    turns().stopSelected();
    EXPECT_EQ(runtimes.made[0]->calls.last().name, "cancel");
    ASSERT_TRUE(waitForIdle("T"));
    EXPECT_FALSE(turns().errorText()) << "a stop shows nothing";
    EXPECT_FALSE(reader()->threads().first().isReady) << "the chat is selected";
}

TEST_F(TurnEngineTest, LocalAgentTurnsFromSendToStoredAnswer)
{
    const struct {
        const char* agent;
        QString accountID;
        QList<QByteArray> scenario;
        QString answer;
    } cases[] = {
        {"ravev", accountID,
         {R"({"type":"thread.started","thread_id":"R-1"})",
          R"({"type":"item.started","item":{"id":"i1","type":"command_execution","command":"ls"}})",
          R"({"type":"item.completed","item":{"id":"i1","type":"command_execution","command":"ls","exit_code":0}})",
          R"({"type":"item.completed","item":{"id":"i2","type":"agent_message","text":"Voilà."}})"},
         "Voilà."},
        {"claude", claudeUUID,
         {R"({"type":"system","subtype":"init","session_id":"S-9"})",
          R"({"type":"result","subtype":"success","is_error":false,"result":"C’est fait.","session_id":"S-9"})"},
         "C’est fait."},
    };
    addClaudeAccount();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.agent);
        FakeAgent fake(c.agent, c.scenario);
        ChatThread thread = chat(c.agent);
        thread.accountID = c.accountID;
        store().save(thread);
        start(true);
        ASSERT_TRUE(turns().sendMessage("Liste les fichiers", c.agent, false));
        const QString id = sentID(c.agent);
        ASSERT_TRUE(waitWithClock([&] { return !turns().isBusy(c.agent); }, 20000));
        EXPECT_FALSE(turns().errorText()) << turns().errorText().value_or(QString()).toStdString();
        const auto stored = reader();
        EXPECT_EQ(stored->messages(c.agent).last().text, c.answer);
        EXPECT_TRUE(stored->turnChanges({id}).contains(id));
        EXPECT_FALSE(stored->turnCheckpoint(id));
        EXPECT_TRUE(fake.record().value("input").toString().contains("Liste les fichiers"));
        stopModel();
    }
}

// The agent's own framing of a streamed message, one "assistant" line per block: each text is
// stored once, under its block's index.
TEST_F(TurnEngineTest, AClaudeMessageSentBlockByBlockIsStoredOnce)
{
    addClaudeAccount();
    FakeAgent fake("claude",
                   {R"({"type":"system","subtype":"init","session_id":"S-9"})",
                    R"({"fake":"message","id":"msg_1","content":[{"type":"thinking","thinking":"Voyons."},)"
                    R"({"type":"text","text":"Je regarde le dépôt."},)"
                    R"({"type":"tool_use","id":"toolu_1","name":"Bash","input":{"command":"ls"}}]})",
                    R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"toolu_1","content":"a.txt"}]}})",
                    R"({"fake":"message","id":"msg_2","content":[{"type":"text","text":"C’est fait."}]})",
                    R"({"type":"result","subtype":"success","is_error":false,"result":"C’est fait.","session_id":"S-9"})"});
    ChatThread thread = chat("C");
    thread.accountID = claudeUUID;
    store().save(thread);
    start(true);
    ASSERT_TRUE(turns().sendMessage("Liste les fichiers", "C", false));
    const QString id = sentID("C");
    ASSERT_TRUE(waitWithClock([&] { return !turns().isBusy("C"); }, 20000));
    EXPECT_FALSE(turns().errorText()) << turns().errorText().value_or(QString()).toStdString();

    const auto stored = reader();
    EXPECT_EQ(stored->messages("C").last().text, "C’est fait.");
    const std::optional<QList<ActivityTimelineEvent>> rows = stored->turnChanges({id}).value(id).timelineEvents;
    ASSERT_TRUE(rows);
    QStringList shown;
    for (const ActivityTimelineEvent& row : *rows) shown.append(row.id + u' ' + row.title);
    EXPECT_EQ(shown.join(u" | ").toStdString(),
              "claude:thinking:msg_1:0 Réflexion terminée | claude:message:msg_1:1 Je regarde le dépôt. | "
              "claude:tool:toolu_1 Utilise Bash");
}

// A remote Claude chat whose account has no token that can be read (none, or a FIFO at its
// path) starts at once, without preparing the machine.
TEST_F(TurnEngineTest, ARemoteClaudeTurnWithoutAReadableTokenStartsUnprepared)
{
    const Account claude{claudeUUID, "Claude", Provider::claude, Sandbox::home(), false};
    store().save(claude);
    const struct {
        const char* name;
        std::function<void()> token;
    } cases[] = {
        {"no token", [] {}},
        {"a FIFO at the token's path",
         [&] {
             const QString path = ClaudeCredentialStore::file(claude).path;
             QDir().mkpath(QFileInfo(path).absolutePath());
             ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
         }},
    };
    runtimes.defaultScript = {FinalText{"Oui"}, Completed{true, std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(ClaudeCredentialStore::file(claude).path);
        c.token();
        const QString id = QString::fromLatin1(c.name);
        ChatThread thread = chat(id);
        thread.accountID = claudeUUID;
        thread.hostID = remoteHostID;
        store().save(thread);
        start();
        ASSERT_TRUE(turns().sendMessage("Bonjour", id, false));
        ASSERT_TRUE(waitForRuntimes(1));
        EXPECT_EQ(runtimes.made.last()->calls[0].name, "send");
        const auto display = turns().chatState(id).runtimeDisplay;
        EXPECT_FALSE(display && display->status().startsWith("Prépare claude"));
        ASSERT_TRUE(waitForIdle(id));
        stopModel();
    }
}
