#include "state/teams/ConversationFixture.h"
#include "support/AgentTurn.h"

#include <QFile>

// The bridge loop of a model that opened its own store: which machines each pass reads, how
// often, requests read again while or after they are answered, and one team planned end to end
// by a fake agent through the real conversation script.
namespace {
// A machine whose name never resolves: the fixture's transport only notes it, and turns there
// reach no machine.
const QString farHostID = QStringLiteral("HOST-FAR");

// A scenario step written over several lines, as the one line the fake agent reads.
QByteArray oneLine(const char* json)
{
    return QJsonDocument::fromJson(json).toJson(QJsonDocument::Compact);
}

class ConversationBridgeLoopTest : public ConversationTest {
protected:
    void SetUp() override
    {
        ConversationTest::SetUp();
        store().save(Host{farHostID, "Loin", QStringLiteral("zudev-far.invalid"), "/srv"});
    }
    // A chat on the far machine whose turns start without sending anything there (a Claude
    // account without token).
    void farChat(const QString& id, const QString& title)
    {
        ChatThread thread = chat(id, title, 1'800'000'000.0, farHostID, "/srv/projet");
        thread.accountID = claudeAccountID;
        store().save(thread);
    }
    AppModel& startLoops() { return makeModel(Options{false, false}); }
    int polls(const QString& host) const { return int(bridge->polled().count(host)); }
    // The machine this computer's folder is read for: the first without alias.
    QString thisComputer() { return model().hosts().first().id; }
    // Whether a pass began in the last `seconds` of the manual clock.
    bool passAfter(double seconds)
    {
        const QString local = thisComputer();
        const int before = polls(local);
        clock.advance(seconds);
        EXPECT_TRUE(finishBridgePass());
        return polls(local) > before;
    }
};
} // namespace

TEST_F(ConversationBridgeLoopTest, ThisMachineEveryPassBusyMachinesEveryPassIdleOnesEveryThirtySeconds)
{
    farChat("FAR", "Lointain");
    startLoops();
    ASSERT_TRUE(finishBridgePass());
    EXPECT_EQ(polls(remoteHostID), 1) << "the first pass reads every machine";
    EXPECT_EQ(polls(farHostID), 1);
    ASSERT_FALSE(model().hosts()[1].sshAlias) << "two machines without alias";
    EXPECT_EQ(bridge->polled().size(), 3) << "this computer's folder once";

    EXPECT_FALSE(passAfter(1.9));
    EXPECT_TRUE(passAfter(0.1)) << "2 s apart while nothing runs";
    EXPECT_EQ(polls(remoteHostID), 1);

    startTurn("FAR");
    EXPECT_TRUE(passAfter(2));
    EXPECT_TRUE(passAfter(1)) << "1 s apart while a chat runs";
    EXPECT_EQ(polls(farHostID), 3) << "the busy machine on every pass";
    EXPECT_EQ(polls(remoteHostID), 1);
    for (int pass = 0; pass < 26; ++pass) ASSERT_TRUE(passAfter(1));
    EXPECT_EQ(polls(remoteHostID), 2) << "an idle machine again once 30 s have gone by";
}

TEST_F(ConversationBridgeLoopTest, ARestartLeavesOneLoopAndAGoneModelNone)
{
    startLoops();
    ASSERT_TRUE(finishBridgePass());
    model().startConversationBridge();
    model().startConversationBridge();
    ASSERT_TRUE(finishBridgePass());
    bridge->clearPolled();
    EXPECT_TRUE(passAfter(2));
    EXPECT_EQ(polls(thisComputer()), 1) << "one loop polls once a pass";
    EXPECT_TRUE(passAfter(2));
    EXPECT_EQ(polls(thisComputer()), 2);

    destroyModel();
    bridge->clearPolled();
    clock.advance(10);
    ASSERT_TRUE(finishBridgePass());
    EXPECT_TRUE(bridge->polled().isEmpty());
}

TEST_F(ConversationBridgeLoopTest, ARequestIsHandledOnceWhileItsAnswerIsOnItsWayThenGetsItsFirstAnswerAgain)
{
    farChat("FAR", "Lointain");
    chat("T", "Cible");
    startLoops();
    ASSERT_TRUE(finishBridgePass());
    const QString turn = startTurn("FAR");
    ConversationBridgeRequest call = request("call", "FAR", turn);
    call.target = "Cible";
    call.prompt = "Lance les tests";
    EXPECT_TRUE(passAfter(2)) << "now a pass each second";
    bridge->serveRemote({machine(farHostID), call});
    bridge->holdRemoteAnswers();

    const auto passWhileHeld = [&](int farPolls) {
        clock.advance(1);
        EXPECT_TRUE(waitUntil([&] {
            return polls(farHostID) >= farPolls && QThreadPool::globalInstance()->activeThreadCount() <= 1;
        }));
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    };
    passWhileHeld(3);
    ASSERT_TRUE(waitUntil([&] { return storedCall(call.id).has_value(); }));
    passWhileHeld(4);
    EXPECT_TRUE(bridge->remoteAnswers().isEmpty());
    EXPECT_EQ(reader()->queuedOrRunningConversationCalls().size(), 1);

    bridge->releaseRemoteAnswers();
    ASSERT_TRUE(waitUntil([&] { return bridge->remoteAnswers().size() == 1; }));
    ASSERT_TRUE(finishBridgePass());
    const QJsonObject first = bridge->remoteAnswers().first();
    EXPECT_EQ(first.value("status"), "queued");
    EXPECT_EQ(first.value("title"), "Cible");

    // The request was not removed (its answer reached the machine, the removal did not): it is
    // read again and gets the same answer, not a different one.
    EXPECT_TRUE(passAfter(1));
    ASSERT_EQ(bridge->remoteAnswers().size(), 2);
    EXPECT_EQ(bridge->remoteAnswers()[1], first);
    bridge->withdrawRemote(call.id);
}

TEST_F(ConversationBridgeLoopTest, AnAgentPlansATeamThroughTheConversationScriptAndGetsItsAnswersBack)
{
    // The planning turn asks for a team of two, then follows the first task; the members'
    // turns (the same agent, told by their role brief) answer at once.
    const FakeAgent agent("ravev", {
        R"({"type":"thread.started","thread_id":"R-1"})",
        oneLine(R"({"fake":"if","prompt_contains":"Tu es ","then":[
              {"type":"item.completed","item":{"id":"m1","type":"agent_message","text":"Rapport : fait."}}
           ],"else":[
              {"fake":"conversation","args":["team-plan","Refonte API","Deux pistes indépendantes à mener en parallèle",
                 "--member","Ada::Tech lead::Conçois le schéma de données","--member","Linus::Tests::Écris les tests d'intégration"],
               "save":"plan","print":{"type":"item.completed","item":{"id":"c1","type":"agent_message","text":"{answer}"}}},
              {"fake":"conversation","args":["status","{plan.members.0.call_id}"],"save":"status"},
              {"fake":"conversation","args":["list"],"save":"list",
               "print":{"type":"item.completed","item":{"id":"c2","type":"agent_message","text":"Équipe lancée : {plan.team_id}"}}}
           ]})")});
    chat("S", "Source");
    makeModel(Options{false, true});
    ASSERT_TRUE(model().sendMessage("Monte une équipe pour la refonte", "S", false));
    const QString turn = *model().chatState("S").turnMessageID;

    ASSERT_TRUE(waitWithClock([&] { return model().agentTeams().size() == 1; }, 60000));
    const AgentTeam team = model().agentTeams().first();
    ASSERT_EQ(team.members.size(), 2);
    const QList<ConversationCall> calls = reader()->agentTeamCalls(team.id);
    ASSERT_EQ(calls.size(), 2);
    ASSERT_TRUE(waitWithClock(
        [&] {
            return !model().isBusy("S") && !model().isBusy(team.members[0].threadID)
                && !model().isBusy(team.members[1].threadID) && storedCall(calls[0].id)->status == "complete"
                && storedCall(calls[1].id)->status == "complete";
        },
        90000))
        << qPrintable(storedCall(calls[0].id)->status + " " + storedCall(calls[1].id)->status + " "
                      + model().errorText().value_or(QString()));

    // What the agent read through the script.
    QList<QJsonObject> answers;
    for (const QByteArray& line : Sandbox::readFile(agent.path + ".conversations").split('\n'))
        if (!line.isEmpty()) answers.append(QJsonDocument::fromJson(line).object());
    ASSERT_EQ(answers.size(), 3);
    const QJsonObject plan = QJsonDocument::fromJson(answers[0].value("answer").toString().toUtf8()).object();
    EXPECT_EQ(answers[0].value("status"), 0);
    EXPECT_EQ(plan.value("team_id"), team.id);
    EXPECT_EQ(plan.value("parallel_limit"), 2);
    EXPECT_EQ(plan.value("members").toArray().size(), 2);
    const QJsonObject status = QJsonDocument::fromJson(answers[1].value("answer").toString().toUtf8()).object();
    EXPECT_EQ(status.value("call_id"), plan.value("members").toArray()[0].toObject().value("call_id"));
    const QJsonObject list = QJsonDocument::fromJson(answers[2].value("answer").toString().toUtf8()).object();
    EXPECT_EQ(list.value("conversations").toArray().size(), 2) << "its own members";

    // The members answered as ordinary turns of their chats, and their answers closed the calls.
    for (const ConversationCall& call : calls) {
        EXPECT_EQ(storedCall(call.id)->result, "Rapport : fait.");
        const QList<ChatMessage> messages = reader()->messages(call.targetThreadID);
        ASSERT_EQ(messages.size(), 2);
        EXPECT_EQ(messages[0].id, call.id);
        EXPECT_TRUE(messages[0].text.startsWith("Tu es "));
        EXPECT_EQ(messages[1].text, "Rapport : fait.");
    }
    EXPECT_EQ(reader()->messages("S").last().text, "Équipe lancée : " + team.id);

    // The planning turn's stored record holds one finished row per member task.
    const TurnChanges record = reader()->turnChanges({turn}).value(turn);
    ASSERT_TRUE(record.timelineEvents);
    for (const ConversationCall& call : calls) {
        const auto row = std::find_if(record.timelineEvents->begin(), record.timelineEvents->end(),
                                      [&](const ActivityTimelineEvent& event) { return event.id == "conversation:" + call.id; });
        ASSERT_NE(row, record.timelineEvents->end());
        EXPECT_TRUE(row->isComplete);
        EXPECT_EQ(row->succeeded, true);
        EXPECT_EQ(row->detail, "Rapport : fait.");
    }
    EXPECT_TRUE(QDir(Sandbox::home() + "/.zudev/chat-bridge/requests").entryList(QDir::Files).isEmpty());
}
