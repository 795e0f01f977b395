/*
 * Checks how a ThreadGoal keeps time and how an active goal is added to the chat history. Time has
 * two parts, the seconds already banked and the stretch running since activeSince; a status change
 * moves the second into the first and decides the next run. The history tests then show that the
 * goal text reaches the last message when that message is from the user and the goal is active,
 * and that the history comes back unchanged in the other cases tried.
 */
#include "model/Goal.h"

#include <gtest/gtest.h>

namespace {
// A fixed instant handed to the code under test, so the expected sums do not depend on the clock.
const Date now{1'800'000'000.0};

// Builds a goal whose createdAt and updatedAt lie far before now, so a test can tell a timestamp
// that was renewed from one that was kept.
ThreadGoal goal(GoalStatus status, std::optional<Date> activeSince, double accumulated, bool autoContinue = true)
{
    ThreadGoal goal;
    goal.id = QStringLiteral("G");
    goal.threadID = QStringLiteral("T");
    goal.text = QStringLiteral("Finir la migration");
    goal.status = status;
    goal.createdAt = Date{1'700'000'000.0};
    goal.updatedAt = Date{1'700'000'100.0};
    goal.activeSince = activeSince;
    goal.accumulatedSeconds = accumulated;
    goal.autoContinueEnabled = autoContinue;
    return goal;
}
} // namespace

TEST(ThreadGoal, ElapsedCountsOnlyActiveTime)
{
    struct Case {
        const char* name;
        ThreadGoal goal;
        double expected;
    };
    // An active goal gives bank plus stretch, 120 + 30 = 150. A start 500 seconds ahead must add 0
    // rather than subtract 500, a start left on a completed goal is ignored, and a bank of -40 is
    // reported as 0.
    const Case cases[] = {
        {"paused reports its bank", goal(GoalStatus::paused, std::nullopt, 120), 120},
        {"active adds the running stretch", goal(GoalStatus::active, now.addingSeconds(-30), 120), 150},
        {"a start in the future adds nothing", goal(GoalStatus::active, now.addingSeconds(500), 120), 120},
        {"active without a start", goal(GoalStatus::active, std::nullopt, 120), 120},
        {"completed keeps a stale start out", goal(GoalStatus::completed, now.addingSeconds(-30), 10), 10},
        {"never negative", goal(GoalStatus::paused, std::nullopt, -40), 0},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(c.goal.elapsed(now), c.expected) << c.name;
}

TEST(ThreadGoal, ChangingStatusBanksTheStretchAndReschedules)
{
    // 100 seconds banked plus a 600-second stretch: leaving the active state must store 700 and
    // clear activeSince, or the stretch would be lost or counted twice.
    const ThreadGoal running = goal(GoalStatus::active, now.addingSeconds(-600), 100);
    const ThreadGoal paused = running.changingStatus(GoalStatus::paused, now);
    EXPECT_DOUBLE_EQ(paused.accumulatedSeconds, 700);
    EXPECT_EQ(paused.status, GoalStatus::paused);
    EXPECT_FALSE(paused.activeSince);
    EXPECT_FALSE(paused.nextRunAt);
    EXPECT_EQ(paused.updatedAt, now);
    EXPECT_EQ(paused.createdAt, running.createdAt);
    EXPECT_EQ(running.status, GoalStatus::active) << "the receiver is left alone";

    // With autoContinueEnabled false the goal becomes active again but gets no nextRunAt. The bank
    // stays at 700, because a paused goal has no stretch to add.
    const ThreadGoal resumedManual = goal(GoalStatus::paused, std::nullopt, 700, false).changingStatus(GoalStatus::active, now);
    EXPECT_EQ(resumedManual.activeSince, now);
    EXPECT_FALSE(resumedManual.nextRunAt);
    EXPECT_DOUBLE_EQ(resumedManual.accumulatedSeconds, 700);

    const ThreadGoal resumed = goal(GoalStatus::paused, std::nullopt, 700).changingStatus(GoalStatus::active, now);
    EXPECT_EQ(resumed.nextRunAt, now.addingSeconds(3600));

    // Going from active to active still banks the 600 seconds and starts a new stretch at now, so
    // the total neither drops nor doubles.
    const ThreadGoal restarted = running.changingStatus(GoalStatus::active, now);
    EXPECT_DOUBLE_EQ(restarted.accumulatedSeconds, 700);
    EXPECT_EQ(restarted.activeSince, now);
    EXPECT_EQ(restarted.nextRunAt, now.addingSeconds(3600));
}

TEST(GoalStatus, RawTextsAreExact)
{
    QStringList texts;
    // Each status must survive the trip to text and back. The collected texts also pin the order
    // of allGoalStatuses.
    for (GoalStatus status : allGoalStatuses()) {
        texts.append(rawText(status));
        EXPECT_EQ(fromRawText<GoalStatus>(rawText(status)), status);
    }
    EXPECT_EQ(texts, (QStringList{"active", "paused", "completed", "cancelled"}));
    // Near misses: other case, a one-l spelling, a leading space and the empty text must give no
    // status instead of a default.
    for (const char* text : {"Active", "canceled", " paused", ""})
        EXPECT_FALSE(fromRawText<GoalStatus>(QString::fromLatin1(text))) << text;
}

TEST(HistoryWithActiveGoal, AppendsTheBlockToTheLastUserMessageOnly)
{
    const QList<ChatMessage> history{{"M1", "T", "user", "Premier", Date{1}},
                                     {"M2", "T", "assistant", "Réponse", Date{2}},
                                     {"M3", "T", "user", "Continue", Date{3}}};
    const QList<ChatMessage> result = historyWithActiveGoal(history, goal(GoalStatus::active, now, 0));
    ASSERT_EQ(result.size(), 3);
    EXPECT_EQ(result[0], history[0]);
    EXPECT_EQ(result[1], history[1]);

    // The accents are written as UTF-8 bytes. Some literals are split right after an escape
    // because a hex escape swallows any hex digit that follows: without the split, the "f" of
    // "fini" would become part of \xA9.
    const QByteArray opening = "\n\n[Contexte de l'objectif actif dans Zudev]\n"
                               "Objectif d\xC3\xA9" "fini par l'utilisateur pour ce chat : ";
    const QByteArray closing = "\nTravaille vers cet objectif au cours de ce tour. Donne un bilan honn\xC3\xAAte de ce qui "
                               "a \xC3\xA9t\xC3\xA9 r\xC3\xA9" "ellement fait et de ce qui reste \xC3\xA0 faire. Ne pr\xC3\xA9tends "
                               "pas avoir termin\xC3\xA9 sans v\xC3\xA9rification.\n[/Contexte de l'objectif actif dans Zudev]";
    // Sizes are in bytes, so an accented letter counts 2. They catch an accidental edit of the
    // expected text itself.
    EXPECT_EQ(opening.size(), 94);
    EXPECT_EQ(closing.size(), 232);
    // The order is message text, opening, goal text, closing, with nothing between them beyond the
    // line feeds inside the two blocks.
    EXPECT_EQ(result[2].text.toUtf8(), QByteArray("Continue") + opening + "Finir la migration" + closing);
    EXPECT_EQ(result[2].id, history[2].id);
}

TEST(HistoryWithActiveGoal, LeavesTheHistoryAloneOtherwise)
{
    const QList<ChatMessage> endsWithUser{{"M1", "T", "user", "Bonjour", Date{1}}};
    const QList<ChatMessage> endsWithAssistant{{"M1", "T", "user", "Bonjour", Date{1}},
                                               {"M2", "T", "assistant", "Salut", Date{2}}};
    struct Case {
        const char* name;
        QList<ChatMessage> history;
        std::optional<ThreadGoal> goal;
    };
    // The first four cases fail on the goal and the last two on the history, so each reason for
    // leaving the history alone is tried by itself.
    const Case cases[] = {
        {"no goal", endsWithUser, std::nullopt},
        {"paused", endsWithUser, goal(GoalStatus::paused, std::nullopt, 0)},
        {"completed", endsWithUser, goal(GoalStatus::completed, std::nullopt, 0)},
        {"cancelled", endsWithUser, goal(GoalStatus::cancelled, std::nullopt, 0)},
        {"last message from the assistant", endsWithAssistant, goal(GoalStatus::active, now, 0)},
        {"empty history", {}, goal(GoalStatus::active, now, 0)},
    };
    for (const Case& c : cases) EXPECT_EQ(historyWithActiveGoal(c.history, c.goal), c.history) << c.name;
}
