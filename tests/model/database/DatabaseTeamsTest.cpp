/*
 * Checks the store's records of agent work: the goal of a chat, teams with their member chats, and
 * the calls that chats send each other. The fixture saves a root chat with two messages, and its
 * static builders make goals, calls and members that hang on them. The tests save such records
 * through the store and compare what comes back, in content and in order. Two of them force a
 * constraint failure halfway through a compound write and check that no part of it remains.
 */
#include "model/database/Database.h"
#include "model/StoreFixture.h"
#include "support/Checks.h"
#include "support/ManualClock.h"

#include <gtest/gtest.h>

namespace {
// Reduces calls to their ids in the order received, so one comparison covers both which calls were
// selected and how they were sorted.
QStringList ids(const QList<ConversationCall>& calls)
{
    QStringList result;
    for (const ConversationCall& call : calls) result.append(call.id);
    return result;
}
} // namespace

class DatabaseTeamsTest : public StoreTest {
protected:
    // ROOT, RM1 and RM2 are saved up front because the goals, teams and calls below name them as
    // their chat or source message.
    void SetUp() override
    {
        StoreTest::SetUp();
        savedThread(QStringLiteral("ROOT"));
        store->save(message(QStringLiteral("RM1"), QStringLiteral("ROOT"), 10));
        store->save(message(QStringLiteral("RM2"), QStringLiteral("ROOT"), 20));
    }

    // Each date gets its own offset from createdAt, so two swapped columns would show: 100 gives
    // 101 for updatedAt, 102 for activeSince and 700 for nextRunAt. Auto-continue off and 600
    // seconds also differ from the values a migrated goal receives (on, 3600), so a field filled
    // from a column default would be noticed.
    static ThreadGoal goal(const QString& id, const QString& text, double createdAt)
    {
        ThreadGoal goal;
        goal.id = id;
        goal.threadID = QStringLiteral("ROOT");
        goal.text = text;
        goal.createdAt = Date{createdAt};
        goal.updatedAt = Date{createdAt + 1};
        goal.activeSince = Date{createdAt + 2};
        goal.accumulatedSeconds = 12.5;
        goal.autoContinueEnabled = false;
        goal.continuationInterval = 600;
        goal.nextRunAt = Date{createdAt + 600};
        return goal;
    }

    // Every call built here starts from message RM1 and has no result yet. The prompt is derived
    // from the id, which lets a test predict the stored text.
    static ConversationCall call(const QString& id, const QString& source, const QString& target, double createdAt,
                                 const QString& mode = QStringLiteral("call"), const QString& status = QStringLiteral("queued"))
    {
        return {id, source, QStringLiteral("RM1"), target, QStringLiteral("Tâche ") + id, mode, status, std::nullopt,
                Date{createdAt}};
    }

    static AgentTeamMember member(const QString& teamID, const QString& threadID, double createdAt)
    {
        return {teamID, threadID, QStringLiteral("ROOT"), QStringLiteral("Agent ") + threadID, QStringLiteral("Revue"),
                Date{createdAt}};
    }
};

TEST_F(DatabaseTeamsTest, AChatKeepsOnlyItsLatestGoal)
{
    const ThreadGoal first = goal(QStringLiteral("G1"), QStringLiteral("Premier"), 100);
    store->save(first);
    EXPECT_EQ(store->goals(), QList<ThreadGoal>{first});

    // Same chat, different id: saving G2 has to replace G1 because a chat holds one goal, even
    // though the ids do not clash.
    ThreadGoal second = goal(QStringLiteral("G2"), QStringLiteral("Second"), 500);
    second.status = GoalStatus::completed;
    second.activeSince.reset();
    second.nextRunAt.reset();
    store->save(second);
    EXPECT_EQ(store->goals(), QList<ThreadGoal>{second});
    RawConnection raw(path);
    // The dates that were reset must be written as NULL. Values kept from the first goal would
    // read 102.0 and 700.0 here.
    EXPECT_EQ(raw.rows(QStringLiteral("SELECT id,created_at,active_since,next_run_at FROM thread_goals")),
              (QList<QStringList>{{"G2", "500.0", "NULL", "NULL"}}));

    // The capital letter makes this a text the store does not recognise as a status. Reading then
    // falls back to paused instead of throwing or resuming the goal.
    ASSERT_TRUE(raw.exec(QStringLiteral("UPDATE thread_goals SET status='Active'")));
    EXPECT_EQ(store->goals().first().status, GoalStatus::paused);

    store->deleteGoal(QStringLiteral("ROOT"));
    EXPECT_TRUE(store->goals().isEmpty());
}

TEST_F(DatabaseTeamsTest, TeamsComeNewestFirstWithTheirMembersInJoiningOrder)
{
    const QList<ChatThread> members{thread(QStringLiteral("M1")), thread(QStringLiteral("M2"))};
    AgentTeam older{QStringLiteral("TEAM1"), QStringLiteral("ROOT"), QStringLiteral("RM1"), QStringLiteral("Équipe"),
                    QStringLiteral("Pourquoi"), Date{1000}, {}};
    // M2 is listed first but joined later (1002 against 1001), so the list read back can match
    // only if the store sorts by joining date.
    older.members = {member(older.id, QStringLiteral("M2"), 1002), member(older.id, QStringLiteral("M1"), 1001)};
    store->createAgentTeam(older, members, {call(QStringLiteral("C1"), QStringLiteral("ROOT"), QStringLiteral("M1"), 1001)});

    const AgentTeam newer{QStringLiteral("TEAM2"), QStringLiteral("ROOT"), QStringLiteral("RM2"), QStringLiteral("Vide"),
                          QStringLiteral("Rien"), Date{1001}, {}};
    // A team may be created with no members, chats or calls.
    store->createAgentTeam(newer, {}, {});

    AgentTeam expectedOlder = older;
    expectedOlder.members = {older.members[1], older.members[0]};
    // TEAM2 was created at 1001 and TEAM1 at 1000, hence newest first, while the members inside a
    // team run oldest first.
    EXPECT_EQ(store->agentTeams(), (QList<AgentTeam>{newer, expectedOlder}));
    // ROOT from the fixture plus M1 and M2: creating the team also saves the chats passed with it.
    EXPECT_EQ(store->threads().size(), 3);
    EXPECT_EQ(store->conversationCall(QStringLiteral("C1")),
              call(QStringLiteral("C1"), QStringLiteral("ROOT"), QStringLiteral("M1"), 1001));

    // One call adds the membership, the chat M3 and the opening call C2. TEAM2 is first in the
    // list, so its member count goes from 0 to 1.
    store->addAgentTeamMember(member(newer.id, QStringLiteral("M3"), 1005), thread(QStringLiteral("M3")),
                              call(QStringLiteral("C2"), QStringLiteral("ROOT"), QStringLiteral("M3"), 1005));
    EXPECT_EQ(store->agentTeams().first().members.size(), 1);

    // A chat is a member of one team at most; the whole addition rolls back.
    EXPECT_EQ(errorText([&] {
                  store->addAgentTeamMember(member(older.id, QStringLiteral("M3"), 1006), thread(QStringLiteral("M3")),
                                            call(QStringLiteral("C3"), QStringLiteral("ROOT"), QStringLiteral("M3"), 1006));
              }),
              QStringLiteral("UNIQUE constraint failed: agent_team_members.thread_id"));
    // C3 is a new id between existing chats, so nothing in the call itself would keep it out; its
    // absence comes from the refused membership.
    EXPECT_FALSE(store->conversationCall(QStringLiteral("C3")));
}

TEST_F(DatabaseTeamsTest, AFailingTeamCreationLeavesNothing)
{
    AgentTeam team{QStringLiteral("TEAM"), QStringLiteral("ROOT"), QStringLiteral("RM1"), QStringLiteral("Équipe"),
                   QStringLiteral("Pourquoi"), Date{1000}, {}};
    // The second member's chat is not among the chats created with the team.
    team.members = {member(team.id, QStringLiteral("M1"), 1001), member(team.id, QStringLiteral("MISSING"), 1002)};
    EXPECT_EQ(errorText([&] {
                  store->createAgentTeam(team, {thread(QStringLiteral("M1"))},
                                         {call(QStringLiteral("C1"), QStringLiteral("ROOT"), QStringLiteral("M1"), 1001)});
              }),
              QStringLiteral("FOREIGN KEY constraint failed"));
    EXPECT_TRUE(store->agentTeams().isEmpty());
    // Only the fixture's ROOT is left. M1 was valid by itself, but it has to go with the team that
    // could not be completed.
    EXPECT_EQ(store->threads().size(), 1);
    EXPECT_FALSE(store->conversationCall(QStringLiteral("C1")));
}

TEST_F(DatabaseTeamsTest, CallSelectionsAndUpdates)
{
    // Set to 5000, far from the creation dates 1 to 4, so a date taken from the clock cannot be
    // confused with one taken from a call.
    ManualClock clock(Date{5000});
    AgentTeam team{QStringLiteral("TEAM"), QStringLiteral("ROOT"), QStringLiteral("RM1"), QStringLiteral("Équipe"),
                   QStringLiteral("Pourquoi"), Date{1000}, {member(QStringLiteral("TEAM"), QStringLiteral("M1"), 1001)}};
    store->createAgentTeam(team, {thread(QStringLiteral("M1"))}, {});
    savedThread(QStringLiteral("OUT"));

    // The four calls are saved out of date order (3, 2, 1, 4), so the expected lists below hold
    // only if each query sorts by creation date.
    store->saveConversationCall(call(QStringLiteral("TO_MEMBER"), QStringLiteral("ROOT"), QStringLiteral("M1"), 3));
    store->saveConversationCall(call(QStringLiteral("TO_ROOT"), QStringLiteral("M1"), QStringLiteral("ROOT"), 2,
                                     QStringLiteral("call"), QStringLiteral("running")));
    store->saveConversationCall(call(QStringLiteral("TO_OUTSIDE"), QStringLiteral("M1"), QStringLiteral("OUT"), 1,
                                     QStringLiteral("user_instruction"), QStringLiteral("completed")));
    store->saveConversationCall(call(QStringLiteral("INSTRUCTION"), QStringLiteral("ROOT"), QStringLiteral("OUT"), 4,
                                     QStringLiteral("user_instruction"), QStringLiteral("queued")));

    // The two calls aimed at OUT, a chat outside the team, are left out, although they start from
    // M1 and ROOT.
    EXPECT_EQ(ids(store->agentTeamCalls(QStringLiteral("TEAM"))), (QStringList{"TO_ROOT", "TO_MEMBER"}));
    // TO_OUTSIDE is missing because it is completed. The other three are queued or running,
    // whatever their mode.
    EXPECT_EQ(ids(store->queuedOrRunningConversationCalls()), (QStringList{"TO_ROOT", "TO_MEMBER", "INSTRUCTION"}));
    // Here the status does not count: both the completed and the queued instruction to OUT are
    // returned.
    EXPECT_EQ(ids(store->userInstructionCalls(QStringLiteral("OUT"))), (QStringList{"TO_OUTSIDE", "INSTRUCTION"}));
    EXPECT_FALSE(store->conversationCall(QStringLiteral("NONE")));

    // Saving an id that already exists keeps the first version and raises no error, so a call
    // cannot be rewritten this way; later changes go through updateConversationCall.
    ConversationCall again = call(QStringLiteral("TO_MEMBER"), QStringLiteral("ROOT"), QStringLiteral("M1"), 3);
    again.prompt = QStringLiteral("Autre");
    store->saveConversationCall(again);
    EXPECT_EQ(store->conversationCall(QStringLiteral("TO_MEMBER"))->prompt, QStringLiteral("Tâche TO_MEMBER"));
    RawConnection raw(path);
    // A new call takes its own creation date as updated_at, 3.0 and not the clock's 5000.
    EXPECT_EQ(raw.value(QStringLiteral("SELECT updated_at FROM conversation_calls WHERE id='TO_MEMBER'")),
              QStringLiteral("3.0"));

    store->updateConversationCall(QStringLiteral("TO_MEMBER"), QStringLiteral("completed"), QStringLiteral("Fait"));
    EXPECT_EQ(store->conversationCall(QStringLiteral("TO_MEMBER"))->result, QStringLiteral("Fait"));
    // Passing no result erases the earlier "Fait" instead of keeping it, and the update stamps the
    // row with the clock's time.
    store->updateConversationCall(QStringLiteral("TO_MEMBER"), QStringLiteral("failed"), std::nullopt);
    EXPECT_EQ(raw.rows(QStringLiteral("SELECT status,result,updated_at FROM conversation_calls WHERE id='TO_MEMBER'")),
              (QList<QStringList>{{"failed", "NULL", "5000.0"}}));
    // Updating an unknown call must pass quietly: an exception here would fail the test.
    store->updateConversationCall(QStringLiteral("NONE"), QStringLiteral("failed"), std::nullopt);
}
