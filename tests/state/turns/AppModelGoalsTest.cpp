/*
 * Follows a chat's goal from its creation to the automatic turns it starts. Advancing the manual
 * clock fires the goal timer, a scripted runtime receives the turn, and the test plays the agent
 * by handing the model its answer. Results are looked at twice: in the model's chat state, and in
 * the database through a connection of its own. Chats, folders and seeded goals have to be stored
 * before start(), which makes the model that loads them.
 */
#include "state/AppModelFixture.h"

#include <QDir>
#include <QThreadPool>
#include <cmath>
#include <limits>

namespace {
using namespace RuntimeEvents;

// Chat "T" in an existing folder; the model is handed its store, so only the goal timers run
// on the manual clock.
class GoalTest : public AppModelTest {
protected:
    // The folder must exist, because a due run whose folder is missing is put off instead of
    // started. The model is left to start(), so that a test can seed the store first.
    void SetUp() override
    {
        AppModelTest::SetUp();
        QDir().mkpath(Sandbox::home() + "/project");
        addThread("T");
    }
    void TearDown() override
    {
        // No background job may outlive the model and still use the fixture that the last line
        // takes down.
        destroyModel();
        QThreadPool::globalInstance()->waitForDone();
        AppModelTest::TearDown();
    }
    AppModel& start() { return makeModel(Options{true}); }
    // Chat "T" must have a goal, as the optional is dereferenced unchecked. The result is a copy,
    // which lets a test keep it as a snapshot and compare it with a later state.
    ThreadGoal goal() { return *model().chatState("T").goal; }
    // A new connection per call, so the result shows what was written and not what the model holds
    // in memory.
    std::unique_ptr<Database> reader() { return std::make_unique<Database>(Database::defaultPath(), true); }
    // The count is the total of runtimes made since the start, not the number still to come. It is
    // compared for equality, so one turn too many fails as well. The second condition waits until
    // the newest runtime has been given its work.
    bool waitForTurn(int count)
    {
        return waitUntil([&] { return runtimes.made.size() == count && !runtimes.made.last()->calls.isEmpty(); });
    }
    // Plays the end of a turn: the text first, then the completion that makes the chat idle.
    void answer()
    {
        model().receive(FinalText{"Avancé."}, "T");
        model().receive(Completed{true, std::nullopt}, "T");
        ASSERT_TRUE(waitUntil([&] { return !model().isBusy("T"); }));
    }
};
} // namespace

TEST_F(GoalTest, ActiveTimeAccumulatesOnlyWhileActive)
{
    start();
    const Date created = clock.now();
    ASSERT_FALSE(model().createGoal("  Livrer la v2 \n", std::nullopt)) << "no chat selected";
    ASSERT_TRUE(model().createGoal("  Livrer la v2 \n", QString("T")));
    EXPECT_EQ(goal().text, "Livrer la v2");
    EXPECT_EQ(goal().status, GoalStatus::active);
    // One interval after creation: 3600 s unless the goal says otherwise.
    EXPECT_EQ(goal().nextRunAt, created.addingSeconds(3600));
    EXPECT_EQ(reader()->goals(), QList<ThreadGoal>{goal()});

    clock.advance(100);
    ASSERT_TRUE(model().setGoalStatus(GoalStatus::paused, QString("T")));
    // Pausing moves the 100 s since creation into the accumulated total, and drops both the next
    // run and its timer.
    EXPECT_EQ(goal().accumulatedSeconds, 100);
    EXPECT_FALSE(goal().nextRunAt);
    EXPECT_FALSE(model().chatState("T").goalTimerTask.isValid());
    clock.advance(500);
    EXPECT_EQ(goal().elapsed(clock.now()), 100) << "paused time does not count";
    const ThreadGoal paused = goal();
    EXPECT_TRUE(model().setGoalStatus(GoalStatus::paused, QString("T")));
    EXPECT_EQ(goal(), paused) << "the same status changes nothing";

    ASSERT_TRUE(model().setGoalStatus(GoalStatus::active, QString("T")));
    // A full interval counts from the resume: with the pause ending at 600 s, the run is due at
    // 4200 s and not at the 3600 s first planned.
    EXPECT_EQ(goal().nextRunAt, clock.now().addingSeconds(3600)) << "resuming does not run at once";
    clock.advance(50);
    // 100 s from before the pause plus 50 s since the resume.
    EXPECT_EQ(goal().elapsed(clock.now()), 150);
    EXPECT_EQ(reader()->goals(), QList<ThreadGoal>{goal()});
    EXPECT_EQ(runtimes.made.size(), 0);
}

TEST_F(GoalTest, ContinuationTurnStartsAtItsTimeAndCarriesTheGoal)
{
    // A second chat, so that finding "T" first in the list after the run proves something.
    addThread("Other", 1'900'000'000.0);
    start();
    // Trimming touches the two ends only; the line break and the indent of the second line have to
    // survive.
    const QString text = "Migrer la base « clients »\n  puis vérifier l’index";
    ASSERT_TRUE(model().createGoal(text, QString("T")));
    // One second short of the interval. Pending events are processed before looking, so that a
    // turn already on its way would show.
    clock.advance(3599);
    QCoreApplication::processEvents();
    EXPECT_EQ(runtimes.made.size(), 0);
    // The second that completes the interval. The chat is busy as soon as advance returns, with no
    // wait.
    clock.advance(1);
    EXPECT_TRUE(model().isBusy("T"));
    EXPECT_TRUE(model().chatState("T").automaticGoalTurn);
    EXPECT_EQ(model().threads().first().id, "T");
    ASSERT_TRUE(waitForTurn(1));

    const QString prompt = "Poursuis l'objectif actif : " + text.trimmed()
        + "\n\nVérifie ce qui reste à faire et rapporte les progrès réels.";
    const QList<ChatMessage> stored = reader()->messages("T");
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0].text, prompt);
    EXPECT_TRUE(reader()->turnCheckpoint(stored[0].id)->isScheduledGoal);
    EXPECT_TRUE(waitUntil([&] { return cloud->published().contains(stored[0].id + " 0"); }))
        << "handed to the cloud mirror like a sent message";
    const ScriptedRuntime::Call& call = runtimes.made[0]->calls[0];
    // The transcript keeps the plain prompt, while the runtime gets the history as
    // historyWithActiveGoal rewrites it.
    EXPECT_EQ(call.messages.last().text.toUtf8(), historyWithActiveGoal(stored, goal()).last().text.toUtf8());
    EXPECT_TRUE(call.messages.last().text.contains(text.trimmed())) << "the goal text as typed, line break included";

    answer();
    EXPECT_FALSE(model().chatState("T").automaticGoalTurn);
    // Counted from the end of the turn, not from the time the run was due, so a long turn does not
    // bring the next one closer.
    EXPECT_EQ(goal().nextRunAt, clock.now().addingSeconds(3600)) << "one interval after the end";
}

TEST_F(GoalTest, RunIsPostponedWhileBusyAndStopsWhenPaused)
{
    start();
    ASSERT_TRUE(model().createGoal("Tenir la doc à jour", QString("T")));
    ASSERT_TRUE(model().sendMessage("Une question à la main", "T", false));
    ASSERT_TRUE(waitForTurn(1));
    clock.advance(3600);
    // Due at 3600 s, the run moves to 3900 s.
    EXPECT_EQ(goal().nextRunAt, clock.now().addingSeconds(300)) << "a busy chat moves the run 300 s ahead";
    EXPECT_FALSE(model().chatState("T").automaticGoalTurn);

    answer();
    // The end of a turn sent by hand leaves the postponed time alone, so 300 s more reach it
    // exactly.
    clock.advance(300);
    ASSERT_TRUE(waitForTurn(2));
    // Read before the pause, which ends the turn.
    const QString promptID = *model().chatState("T").turnMessageID;

    // The chat lets go of its runtime on pausing, but the fixture's list still has it, so its last
    // call can be read afterwards.
    const ScriptedRuntime* held = runtimes.last("T");
    ASSERT_TRUE(model().setGoalStatus(GoalStatus::paused, QString("T")));
    EXPECT_EQ(held->calls.last().name, "cancel");
    EXPECT_FALSE(model().isBusy("T"));
    EXPECT_FALSE(model().chatState("T").runtimeDisplay);
    EXPECT_FALSE(model().chatState("T").runtime);
    EXPECT_TRUE(reader()->message(promptID)) << "the prompt stays in the transcript";
    clock.advance(86'400 * 2);
    QCoreApplication::processEvents();
    EXPECT_EQ(runtimes.made.size(), 2) << "a paused goal starts nothing";
}

TEST_F(GoalTest, LongWaitsAreReachedThroughDailyWakeUps)
{
    start();
    ASSERT_TRUE(model().createGoal("Veille", QString("T")));
    // The next run is written directly to get a wait of 259,200 s, longer than a single wake-up
    // covers. The first two days just re-arm the timer; the third starts the turn.
    ThreadGoal later = goal();
    later.nextRunAt = clock.now().addingSeconds(3 * 86'400);
    ASSERT_TRUE(model().persistGoal(later));
    for (int day = 1; day < 3; ++day) {
        clock.advance(86'400);
        EXPECT_FALSE(model().isBusy("T")) << day;
        EXPECT_TRUE(model().chatState("T").goalTimerTask.isValid()) << "re-armed for the remainder";
    }
    clock.advance(86'400);
    EXPECT_TRUE(model().isBusy("T"));
}

TEST_F(GoalTest, MissingLocalFolderMovesTheRunOneInterval)
{
    start();
    ASSERT_TRUE(model().createGoal("Nettoyer", QString("T")));
    ASSERT_TRUE(QDir(Sandbox::home() + "/project").removeRecursively());
    clock.advance(3600);
    // A missing folder costs a whole interval, unlike a busy chat, which costs 300 s.
    EXPECT_EQ(model().errorText(), "Dossier de l'objectif introuvable : " + Sandbox::home() + "/project");
    EXPECT_EQ(goal().nextRunAt, clock.now().addingSeconds(3600));
    EXPECT_FALSE(model().isBusy("T"));
}

TEST_F(GoalTest, RefusalsLeaveEverythingAsItWas)
{
    start();
    EXPECT_FALSE(model().createGoal("Objectif", QString("Inconnu")));
    EXPECT_EQ(model().errorText(), "Choisis un chat avant de créer un objectif.");
    EXPECT_FALSE(model().createGoal(" \n\t", QString("T")));
    EXPECT_EQ(model().errorText(), "L'objectif ne peut pas être vide.");
    EXPECT_FALSE(model().editGoal("Autre", QString("T")));
    EXPECT_EQ(model().errorText(), "Aucun objectif pour ce chat.");
    EXPECT_FALSE(model().setGoalStatus(GoalStatus::paused, QString("T")));
    // Cleared so that a message set by deleteGoal itself would show.
    model().setErrorText(std::nullopt);
    EXPECT_FALSE(model().deleteGoal(QString("T")));
    EXPECT_FALSE(model().errorText()) << "deleting nothing says nothing";

    ASSERT_TRUE(model().createGoal("Objectif", QString("T")));
    const ThreadGoal kept = goal();
    EXPECT_FALSE(model().editGoal("   ", QString("T")));
    // Intervals that would chain automatic turns back to back are refused when saved.
    for (const double interval : {59.0, 0.0, -3600.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
        // Cleared on each round, so the message checked below belongs to this interval. NaN and
        // infinity are in the list because a plain "less than 60" test is false for both and would
        // let them through.
        model().setErrorText(std::nullopt);
        ThreadGoal quick = kept;
        quick.continuationInterval = interval;
        EXPECT_FALSE(model().persistGoal(quick)) << interval;
        EXPECT_EQ(model().errorText(), "L'intervalle de l'objectif doit être d'au moins 60 secondes.");
    }
    // Neither the model's goal nor the stored one took anything from the refused saves.
    EXPECT_EQ(goal(), kept);
    EXPECT_EQ(reader()->goals(), QList<ThreadGoal>{kept});
    ThreadGoal minute = kept;
    // The limit itself is accepted.
    minute.continuationInterval = 60;
    EXPECT_TRUE(model().persistGoal(minute));

    ASSERT_TRUE(model().deleteGoal(QString("T")));
    EXPECT_FALSE(model().chatState("T").goal);
    EXPECT_TRUE(reader()->goals().isEmpty());
    EXPECT_FALSE(model().chatState("T").goalTimerTask.isValid());
}

TEST_F(GoalTest, StartUpMovesMissedRunsAndRefusesStoredShortIntervals)
{
    struct Case {
        QString thread;
        double interval;
    };
    addThread("Short");
    // Saved straight to the store, because persistGoal would refuse the one-second interval. Both
    // goals are two hours overdue when the model loads them.
    for (const Case& seeded : {Case{"T", 3600}, Case{"Short", 1}}) {
        ThreadGoal stored;
        stored.id = "G-" + seeded.thread;
        stored.threadID = seeded.thread;
        stored.text = "Objectif";
        stored.createdAt = stored.updatedAt = Date{1'700'000'000.0};
        stored.activeSince = Date{1'700'000'000.0};
        stored.continuationInterval = seeded.interval;
        stored.nextRunAt = clock.now().addingSeconds(-7200);
        store().save(stored);
    }
    start();
    EXPECT_EQ(goal().nextRunAt, clock.now().addingSeconds(3600)) << "one interval after the start, not at once";
    EXPECT_EQ(model().errorText(), "L'intervalle de l'objectif doit être d'au moins 60 secondes.");
    EXPECT_FALSE(model().chatState("Short").goalTimerTask.isValid());
    // 10,800 s, in which a one-second goal would have come due thousands of times. "T" may well
    // run meanwhile; only "Short" is looked at.
    clock.advance(3 * 3600);
    QCoreApplication::processEvents();
    EXPECT_FALSE(model().isBusy("Short")) << "a stored one-second goal never runs";
}
