/*
 * Drives the agent tree's state objects as a view would and checks the properties they publish.
 * The plain tests set a size on a pane without a model, or hand content straight to a dialog. The
 * fixture tests store chats, teams and calls first, then start the model, then open a pane or rail
 * card on a chat id. From there, instructions go from the pane through the model into the store,
 * and come back as reloaded calls. Previews load in the background, so that test has to wait for
 * the thread pool and the event loop.
 */
#include "state/teams/AgentNodeDialog.h"
#include "state/teams/AgentTreePane.h"
#include "state/teams/AgentTreeRailCard.h"
#include "state/teams/ConversationFixture.h"

#include <QSignalSpy>

// The agent tree's state objects without any view: the pane's zoom, pan and sizes, its calls,
// preview and instructions over the real model and store, the dialog and the rail card.
namespace {

// A pane of 600 × 500 over nothing: one card, fitting scale 1.
struct Surface {
    AgentTreeState pane;
    Surface()
    {
        // Both sides must be set before a scale or origin is read, since the fitting scale is
        // worked out from them.
        pane.setViewportWidth(600);
        pane.setViewportHeight(500);
    }
};

ConversationCall call(const QString& id, const QString& source, const QString& target, const QString& mode,
                      const QString& status)
{
    // All calls made here share one creation date; a test that depends on their order has to set
    // createdAt itself.
    return {id, source, "RM", target, "Fais " + id, mode, status, std::nullopt, Date{1'800'000'000.0}};
}

class AgentTreeTest : public ConversationTest {
protected:
    void SetUp() override
    {
        ConversationTest::SetUp();
        // "S" is the root chat that storedTeam() builds on, so it has to exist before any test
        // body runs.
        chat("S", "Source");
    }

    // A team of the root "S" stored as the team operations store it, before the model starts.
    AgentTeam storedTeam(const QStringList& members, const QList<ConversationCall>& calls = {})
    {
        AgentTeam team{"TEAM", "S", "SM", "Refonte API", "Deux pistes en parallèle", Date{1'800'000'000.0}, {}};
        message("S", team.rootMessageID, "user", "Monte une équipe");
        QList<ChatThread> threads;
        for (const QString& id : members) {
            team.members.append({team.id, id, "S", "Agent " + id, "Dev", Date{1'800'000'000.0}});
            ChatThread thread = addThread(id);
            thread.title = "Chat " + id;
            threads.append(thread);
        }
        // The team, its members' chats and its first calls go in together; the titles set above
        // travel with the chats in this list.
        store().createAgentTeam(team, threads, calls);
        return team;
    }
    void addSubagent(const QString& threadID, const QString& id, const QString& name)
    {
        // The sub-agent enters as a runtime event, not through the store, so the model must be
        // started; the tests also start a turn in that chat first.
        model().receive(RuntimeEvents::Subagent{{id, name, SubagentStatus::running, Provider::claude}}, threadID);
    }
    std::unique_ptr<AgentTreeState> pane(const QString& threadID)
    {
        // Held by pointer because a QObject can be neither copied nor moved. The pane borrows the
        // fixture's model, and being local to the test body it is gone before the fixture tears
        // down.
        auto state = std::make_unique<AgentTreeState>();
        state->setViewportWidth(900);
        state->setViewportHeight(700);
        state->setModel(&model());
        state->setThreadID(threadID);
        return state;
    }
    QList<ConversationCall> instructionsTo(const QString& threadID)
    {
        // Asks the store rather than the pane, so a test can tell what was really written from
        // what is displayed.
        return reader()->userInstructionCalls(threadID);
    }
};
} // namespace

TEST(AgentTreeState, ZoomSteps)
{
    // A press multiplies or divides by 1.2, then clamps to 0.45–2.8. Going down, 1 ÷ 2.0736 =
    // 0.482 is still allowed, but the next step would be 0.402 and gives 0.45. Going up, 2.48832 ×
    // 1.2 = 2.986 gives 2.8. The last value is repeated to show that a press at the limit stays
    // there.
    const struct {
        const char* name;
        void (AgentTreeState::*press)();
        QList<double> zooms;
    } cases[] = {
        {"minus", &AgentTreeState::zoomOut, {1 / 1.2, 1 / 1.44, 1 / 1.728, 1 / 2.0736, 0.45, 0.45}},
        {"plus", &AgentTreeState::zoomIn, {1.2, 1.44, 1.728, 2.0736, 2.48832, 2.8, 2.8}},
    };
    for (const auto& c : cases) {
        // A new pane for each row, as the presses within a row build on one another.
        Surface surface;
        for (double zoom : c.zooms) {
            (surface.pane.*c.press)();
            EXPECT_NEAR(surface.pane.zoomFactor(), zoom, 1e-9) << c.name;
        }
    }
    Surface surface;
    EXPECT_EQ(surface.pane.percentText(), "100 %");
    surface.pane.zoomOut();
    EXPECT_EQ(surface.pane.percentText(), "83 %");
    // Twenty steps down in one call would reach about 0.02 without the clamp.
    surface.pane.wheelZoom(-20);
    EXPECT_DOUBLE_EQ(surface.pane.zoomFactor(), 0.45) << "Ctrl+wheel keeps the same clamp";
    surface.pane.wheelZoom(1);
    // The next step starts from the stored 0.45, not from the value before clamping, so a single
    // step up is visible at once.
    EXPECT_DOUBLE_EQ(surface.pane.zoomFactor(), 0.45 * 1.2);
}

TEST(AgentTreeState, GesturesCommitOnceWhenTheyEnd)
{
    Surface surface;
    AgentTreeState& pane = surface.pane;
    // Later origins are compared with this starting point. The zoom is still 1 here and the origin
    // also depends on the scale, so read it before the pinch.
    const double originX = pane.originX(), originY = pane.originY();

    // A pinch shows the unclamped product while held and stores the clamped one at its end.
    pane.updatePinch(5);
    // The scale is fit × zoom × pinch, here 1 × 1 × 5.
    EXPECT_DOUBLE_EQ(pane.scale(), 5);
    EXPECT_DOUBLE_EQ(pane.zoomFactor(), 1) << "nothing stored while held";
    pane.endPinch(5);
    EXPECT_DOUBLE_EQ(pane.zoomFactor(), 2.8);
    // The multiplier must return to 1 once its product is stored; left at 5, the scale would be
    // 2.8 × 5 = 14.
    EXPECT_DOUBLE_EQ(pane.pinchMultiplier(), 1);
    EXPECT_DOUBLE_EQ(pane.scale(), 2.8);

    // A drag under 4 points changes nothing; one of 10 pans 10, written at its end.
    pane.updateDrag(3, 0);
    pane.endDrag(3, 0);
    EXPECT_EQ(pane.pan(), QPointF());
    EXPECT_EQ(pane.dragTranslation(), QPointF());
    EXPECT_DOUBLE_EQ(pane.originX(), originX);
    // The threshold applies afresh to each drag: this 3 does not start one, the following 10 does.
    pane.updateDrag(3, 0);
    pane.updateDrag(10, 0);
    EXPECT_EQ(pane.dragTranslation(), QPointF(10, 0));
    EXPECT_EQ(pane.pan(), QPointF());
    EXPECT_DOUBLE_EQ(pane.originX(), originX + 10);
    pane.updateDrag(2, 0); // once started it follows the pointer back near its start
    EXPECT_EQ(pane.dragTranslation(), QPointF(2, 0));
    // The end position counts, not the last update: the pan becomes (10, −6) although the drag
    // last showed (2, 0).
    pane.endDrag(10, -6);
    EXPECT_EQ(pane.pan(), QPointF(10, -6));
    // The translation is cleared as the pan takes it over, otherwise the move would be counted
    // twice in the origin.
    EXPECT_EQ(pane.dragTranslation(), QPointF());
    EXPECT_DOUBLE_EQ(pane.originY(), originY - 6);

    pane.showAll();
    EXPECT_EQ(pane.pan(), QPointF());
    EXPECT_DOUBLE_EQ(pane.zoomFactor(), 1);
    EXPECT_EQ(pane.percentText(), "100 %");
}

TEST(AgentTreeState, ScreenTransformAndEdges)
{
    Surface surface;
    AgentTreeState& pane = surface.pane;
    // World (0, 0) lands in the middle of the pane: 600 ÷ 2 and 500 ÷ 2.
    EXPECT_EQ(pane.screenPoint({0, 0}), QPointF(300, 250)) << "the single card is centred";
    EXPECT_EQ(pane.edgePath(), "") << "no edge without a parent";
    ASSERT_EQ(pane.nodes().size(), 1);
    // A 60 × 100 pane still gives a positive scale.
    pane.setViewportWidth(60);
    pane.setViewportHeight(100);
    EXPECT_DOUBLE_EQ(pane.scale(), 1.0 / 184);
    // The text follows the scale, not the zoom factor, which is still 1: 1 ÷ 184 is 0.54 %,
    // rounded to 1 %.
    EXPECT_EQ(pane.percentText(), "1 %");
}

TEST(AgentTreeState, SizesFollowThePane)
{
    // The expected sizes are the pane's less a margin, within limits: dialog width − 24 in
    // 280–530, dialog height − 36 in 350–390 without messages, panel height − 160 in 180–420. The
    // 400 × 420 pane hits no limit: 376, 384 and 260. The 250 × 300 one hits each lower limit, the
    // 1200 × 1000 one each upper limit.
    const struct {
        double width, height;
        double dialogWidth, dialogHeight, panelHeight;
    } cases[] = {
        {250, 300, 280, 350, 180}, {600, 500, 530, 390, 340}, {1200, 1000, 530, 390, 420}, {400, 420, 376, 384, 260},
    };
    for (const auto& c : cases) {
        AgentTreeState pane;
        pane.setViewportWidth(c.width);
        pane.setViewportHeight(c.height);
        EXPECT_DOUBLE_EQ(pane.dialogWidth(), c.dialogWidth) << c.width;
        EXPECT_DOUBLE_EQ(pane.dialogHeight(), c.dialogHeight) << c.height;
        EXPECT_DOUBLE_EQ(pane.exchangePanelHeight(), c.panelHeight) << c.height;
    }
}

TEST(AgentTreeState, ExchangeNames)
{
    const AgentTeam team{"T", "R", "RM", "Équipe", "", Date{}, {{"T", "M1", "R", "Ada", "Dev", Date{}}}};
    // The mode is looked at before the source: a user_instruction comes from "Vous" even with M1
    // as its source. Otherwise a chat id is looked up among the members, and the root as well as
    // an unknown id gives "Agent principal".
    const struct {
        const char* name;
        ConversationCall call;
        QString sender, receiver;
    } cases[] = {
        {"the user, whatever the source", call("1", "M1", "R", "user_instruction", "queued"), "Vous", "Agent principal"},
        {"the root agent's task", call("2", "R", "M1", "team_task", "running"), "Agent principal", "Ada"},
        {"a member to the root", call("3", "M1", "R", "team_message", "complete"), "Ada", "Agent principal"},
        {"unknown chats", call("4", "X", "Y", "call", "queued"), "Agent principal", "Agent principal"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AgentTreeState::senderName(c.call, team), c.sender) << c.name;
        EXPECT_EQ(AgentTreeState::receiverName(c.call, team), c.receiver) << c.name;
    }
}

TEST_F(AgentTreeTest, ATeamShowsItsHeaderNodesAndLastTwentyCalls)
{
    QList<ConversationCall> calls;
    storedTeam({"M1", "M2"});
    for (int i = 1; i <= 25; ++i) {
        // Odd calls go from S to M1 and even ones from M1 to M2, so M1's latest is C25, running,
        // and M2's latest is C24, complete. The node states below rest on this.
        ConversationCall stored = call(QString("C%1").arg(i, 2, 10, QChar('0')), i % 2 ? "S" : "M1", i % 2 ? "M1" : "M2",
                                       "team_task", i == 25 ? "running" : "complete");
        // One second apart, so that the latest call and the last twenty are well defined.
        stored.createdAt = Date{1'800'000'000.0 + i};
        // C24 gets a result that is present but empty, unlike the null of the others.
        stored.result = i == 24 ? std::optional<QString>("") : std::nullopt;
        store().saveConversationCall(stored);
    }
    chat("Z", "Seul");
    store().saveConversationCall(call("OUT", "S", "Z", "call", "queued")); // not between team chats
    // Everything is stored before the model starts, so the pane finds the team and its calls on
    // its first load.
    start();

    auto state = pane("M1"); // opened on a member: the whole team
    EXPECT_TRUE(state->hasTeam());
    EXPECT_EQ(state->headerTitle(), "Refonte API");
    EXPECT_EQ(state->headerSubtitle(), "Deux pistes en parallèle");
    EXPECT_EQ(state->agentCount(), 3);
    EXPECT_EQ(state->callCount(), 25);
    const QVariantList rows = state->exchangeRows();
    ASSERT_EQ(rows.size(), 20);
    // Of 25 calls the oldest five are left out, and the rows run from oldest to newest; row 18 is
    // therefore C24.
    EXPECT_EQ(rows.first().toMap().value("id"), "C06");
    EXPECT_EQ(rows.last().toMap().value("id"), "C25");
    EXPECT_EQ(rows.last().toMap().value("status"), "En cours");
    EXPECT_EQ(rows.last().toMap().value("sender"), "Agent principal");
    EXPECT_EQ(rows.last().toMap().value("receiver"), "Agent M1");
    EXPECT_EQ(rows[18].toMap().value("result"), "") << "an empty result shows no line";

    ASSERT_EQ(state->nodes().size(), 3);
    EXPECT_EQ(state->nodes()[0].id, "S");
    EXPECT_EQ(state->nodes()[0].role, "Source");
    EXPECT_EQ(state->nodes()[1].state, "En cours") << "its latest call runs";
    EXPECT_EQ(state->nodes()[2].state, "Terminé");
    EXPECT_NE(state->edgePath(), "");
    // Each curve opens with its own move command, the letter M in the path, so counting them
    // counts the edges.
    EXPECT_EQ(state->edgePath().count('M'), 2) << "one curve per member";

    // Switching to another chat resets everything that belonged to the first.
    state->zoomIn();
    state->updateDrag(20, 0);
    state->endDrag(20, 0);
    state->toggleExchanges();
    state->selectNode("M2");
    EXPECT_TRUE(state->dialogOpen());
    state->setThreadID("Z");
    EXPECT_FALSE(state->dialogOpen());
    EXPECT_EQ(state->selectedNodeID(), "");
    EXPECT_FALSE(state->showsExchanges());
    EXPECT_FALSE(state->exchangesAnimated()) << "the other chat's panel shows without a fade";
    EXPECT_DOUBLE_EQ(state->zoomFactor(), 1);
    EXPECT_EQ(state->pan(), QPointF());
    EXPECT_FALSE(state->hasTeam());
    EXPECT_EQ(state->headerTitle(), "Agent Tree");
    EXPECT_EQ(state->headerSubtitle(), "Organisation de ce chat");
    // The stored call "OUT" does target Z, but a chat without a team counts its own user
    // instructions and not a call from another chat.
    EXPECT_EQ(state->callCount(), 0);
}

TEST_F(AgentTreeTest, APreviewThatArrivesAfterTheSelectionMovedIsDropped)
{
    storedTeam({"M1", "M2"});
    message("M1", "A-1", "user", "Message de A");
    message("M2", "B-1", "assistant", "Message de B");
    start();
    auto state = pane("S");

    // Records each non-empty preview as it is published, so that even a brief showing of the wrong
    // messages would leave a trace.
    QList<QStringList> shown;
    QObject::connect(state.get(), &AgentTreeState::previewChanged, [&] {
        QStringList ids;
        for (const ChatMessage& message : state->selectedMessages()) ids.append(message.id);
        if (!ids.isEmpty()) shown.append(ids);
    });
    state->selectNode("M1");
    EXPECT_TRUE(state->previewLoading());
    // The selection moves without a turn of the event loop in between, while the load for M1 is
    // still pending.
    state->selectNode("M2");
    EXPECT_TRUE(state->selectedMessages().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return !state->previewLoading(); }));
    // M2's preview being ready says nothing about M1's load. Draining the pool and then the event
    // queue gives a late result its chance to arrive before the check.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_EQ(shown, QList<QStringList>({{"B-1"}})) << "A's messages never show";
    // With messages the upper limit rises from 390 to 600; the pane is 700 high, and 700 − 36 =
    // 664 is cut to it.
    EXPECT_EQ(state->dialogHeight(), 600) << "messages loaded";

    // A node absent from the graph cannot be selected.
    state->closeDialog();
    state->selectNode("nobody");
    EXPECT_FALSE(state->dialogOpen());
}

TEST_F(AgentTreeTest, InstructionsReachTheAgentsChatAndTheCallsReload)
{
    storedTeam({"M1"});
    chat("Z", "Seul");
    start();
    startTurn("S");
    addSubagent("S", "sa1", "Revue");
    auto state = pane("M1");
    ASSERT_EQ(state->nodes().size(), 3);
    // Copied, because sending reloads the pane and replaces its nodes. Natives come after the
    // members, which puts this one at index 2 behind S and M1.
    const AgentGraphNode native = state->nodes()[2];
    EXPECT_EQ(native.id, "native:sa1");
    // A native sub-agent has no chat of its own, so what is meant for it goes to the root chat,
    // even with the pane opened on M1.
    EXPECT_EQ(state->agentChat(native), "S");

    const int revision = model().agentTeamActivityRevision();
    ASSERT_TRUE(state->sendInstruction("Relis le module", native));
    EXPECT_EQ(model().agentTeamActivityRevision(), revision + 1);
    QList<ConversationCall> sent = instructionsTo("S");
    ASSERT_EQ(sent.size(), 1);
    // Two layers: the outer one addresses the main agent whose chat receives the text, the inner
    // one asks it to pass the message on to the sub-agent.
    EXPECT_EQ(sent.first().prompt, "Instruction de l’utilisateur pour agent principal :\n\n"
                                   "Pour le sous-agent Revue, merci de transmettre :\n\nRelis le module");
    EXPECT_EQ(state->callCount(), 1) << "reloaded on the activity revision";

    state->selectNode("M1");
    ASSERT_TRUE(state->sendToSelected("  Ajoute un test  "));
    sent = instructionsTo("M1");
    ASSERT_EQ(sent.size(), 1);
    // The spaces around the text are gone from the stored prompt, and the member is addressed by
    // its name.
    EXPECT_EQ(sent.first().prompt, "Instruction de l’utilisateur pour Agent M1 :\n\nAjoute un test");
    // The dialog lists the calls of the selected agent, so the earlier instruction to S is not
    // among them.
    EXPECT_EQ(state->dialogCalls().size(), 1);
    EXPECT_EQ(state->dialogCalls().first().id, sent.first().id);

    EXPECT_FALSE(state->sendToSelected(QString(4001, u'x'))) << "refused by the model";
    EXPECT_EQ(instructionsTo("M1").size(), 1);

    // A chat of no team: the chat itself receives, with the standalone form.
    state->setThreadID("Z");
    ASSERT_TRUE(state->sendInstruction("Vas-y", state->nodes().first()));
    sent = instructionsTo("Z");
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent.first().prompt, "Instruction de l’utilisateur :\n\nVas-y");
    EXPECT_EQ(state->callCount(), 1) << "the chat's own instructions";
}

TEST(AgentDialogState, PlaceholdersCardsAndCuts)
{
    const AgentGraphNode node{"M1", "R", "Ada", "Dev", "En cours", true, 1, false};
    const ChatMessage shortOne{"m1", "M1", "user", "Bonjour", Date{}};
    // 1,400 plain letters then 600 letters with a combining accent: 1,500 characters end 100
    // accented ones later, never between a letter and its accent.
    QString composed = QString(1400, u'a') + QString("e\u0301").repeated(600);
    const ChatMessage longOne{"m2", "M1", "assistant", composed, Date{}};
    const QList<ConversationCall> finished{call("F1", "R", "M1", "team_task", "complete"),
                                           call("F2", "R", "M1", "team_task", "failed")};
    // W1 and W2 are still open and get a card; W3 is complete and gets none. The label depends on
    // the mode: user_instruction gives "Votre indication", team_task "Mission / échange".
    const QList<ConversationCall> waiting{call("W1", "R", "M1", "user_instruction", "queued"),
                                          call("W2", "R", "M1", "team_task", "running"),
                                          call("W3", "R", "M1", "team_task", "complete")};
    // A placeholder needs both lists to be empty: finished calls alone remove it although they
    // produce no card. While loading, it gives way as soon as a message is there.
    const struct {
        const char* name;
        QList<ChatMessage> messages;
        bool loading;
        QList<ConversationCall> calls;
        bool hasTeam;
        QString placeholder;
        int messageCards;
        QStringList waitingLabels;
    } cases[] = {
        {"loading, nothing yet", {}, true, {}, true, "loading", 0, {}},
        {"loading with messages shown", {shortOne}, true, {}, true, "", 1, {}},
        {"empty with a team", {}, false, {}, true, "Aucun échange avec cet agent. Son chat conserve le contexte de l’équipe.", 0, {}},
        {"empty without a team", {}, false, {}, false, "Aucune indication envoyée à cet agent depuis ce panneau.", 0, {}},
        {"only finished calls", {}, false, finished, true, "", 0, {}},
        {"waiting calls", {shortOne, longOne}, false, waiting, true, "", 2, {"Votre indication", "Mission / échange"}},
    };
    for (const auto& c : cases) {
        AgentDialogState dialog;
        dialog.setContent(node, c.messages, c.loading, c.calls, c.hasTeam);
        EXPECT_EQ(dialog.placeholder(), c.placeholder) << c.name;
        EXPECT_EQ(dialog.messageCards().size(), c.messageCards) << c.name;
        QStringList labels;
        for (const QVariant& card : dialog.waitingCards()) labels.append(card.toMap().value("label").toString());
        EXPECT_EQ(labels, c.waitingLabels) << c.name;
    }

    AgentDialogState dialog;
    dialog.setContent(node, {shortOne, longOne}, false, waiting, true);
    EXPECT_EQ(dialog.messageCards()[0].toMap().value("label"), "Vous / mission");
    EXPECT_EQ(dialog.messageCards()[1].toMap().value("label"), "Agent");
    EXPECT_EQ(dialog.messageCards()[1].toMap().value("text"), QString(1400, u'a') + QString("e\u0301").repeated(100));
    EXPECT_EQ(dialog.waitingCards()[0].toMap().value("status"), "En attente");
    EXPECT_EQ(dialog.waitingCards()[0].toMap().value("prompt"), "Fais W1");
    // The pane republishes while its agents work: the same content keeps the list as it is.
    QSignalSpy republished(&dialog, &AgentDialogState::contentChanged);
    dialog.setContent(node, {shortOne, longOne}, false, waiting, true);
    EXPECT_EQ(republished.count(), 0);
    const ChatMessage huge{"m3", "M1", "assistant", QString(100'000, u'z'), Date{}};
    dialog.setContent(node, {huge}, false, {}, true);
    EXPECT_EQ(dialog.messageCards()[0].toMap().value("text").toString().size(), 1500);
}

TEST(AgentDialogState, SendingKeepsARefusedDraft)
{
    AgentDialogState dialog;
    QStringList sent;
    // The sender captures this by reference, so changing it later turns a refusal into an
    // acceptance without setting a new sender.
    bool accept = false;
    dialog.setSender([&](const QString& text) {
        sent.append(text);
        return accept;
    });
    dialog.setDraft(" \n  ");
    EXPECT_FALSE(dialog.canSend());
    EXPECT_FALSE(dialog.send());
    EXPECT_TRUE(sent.isEmpty()) << "a blank draft is not sent";

    dialog.setDraft("  Relis\n");
    EXPECT_TRUE(dialog.canSend());
    EXPECT_FALSE(dialog.send());
    EXPECT_TRUE(dialog.sendFailed());
    // The draft is emptied on acceptance alone; after a refusal it keeps even its outer spaces and
    // line break.
    EXPECT_EQ(dialog.draft(), "  Relis\n") << "kept for a retry";
    dialog.setDraft("  Relis le module\n");
    EXPECT_TRUE(dialog.sendFailed()) << "editing does not clear the failure";
    accept = true;
    EXPECT_TRUE(dialog.send());
    // Two entries for three attempts, as the blank draft did not reach the sender. Trimming is not
    // the dialog's work: the pane's instruction test shows it happening further on.
    EXPECT_EQ(sent, QStringList({"  Relis\n", "  Relis le module\n"})) << "sent as typed";
    EXPECT_EQ(dialog.draft(), "");
    EXPECT_FALSE(dialog.sendFailed());
}

TEST_F(AgentTreeTest, TheRailCardSummarisesTheTeam)
{
    chat("A", "Seul");
    chat("B", "Avec sous-agents");
    chat("E", "Liste vide");
    storedTeam({"M1", "M2", "M3", "M4", "M5"});
    start();
    AgentTreeRailState card;
    card.setModel(&model());

    card.setThreadID("A");
    EXPECT_EQ(card.summary(), "Agent principal");
    EXPECT_EQ(card.title(), "Ouvrir la carte des agents et leurs échanges");
    EXPECT_EQ(card.memberDotCount(), 0);
    EXPECT_EQ(card.activeCount(), 0);
    startTurn("A");
    // The turn starts while the card is already on this chat, so the count has to follow the model
    // without a new setThreadID.
    EXPECT_EQ(card.activeCount(), 1) << "its own turn";

    card.setThreadID("B");
    startTurn("B");
    addSubagent("B", "x", "Un");
    addSubagent("B", "y", "Deux");
    EXPECT_EQ(card.summary(), "2 sous-agents");
    EXPECT_EQ(card.memberDotCount(), 2);
    // Two sub-agents are running, yet the count is 1: it counts chats with a turn, not sub-agents.
    EXPECT_EQ(card.activeCount(), 1);

    card.setThreadID("E");
    startTurn("E");
    EXPECT_EQ(card.summary(), "Agent principal") << "an empty list";

    card.setThreadID("M4"); // a member sees its team
    // The dots stop at three for five members; the summary still gives the full number.
    EXPECT_EQ(card.memberDotCount(), 3);
    // Turns are still running in A, B and E, but chats outside the team do not count. The five
    // roles are the members, without the root.
    EXPECT_EQ(card.summary(), "5 rôles · 0 en cours");
    EXPECT_EQ(card.title(), "Refonte API");
    // Neither turn is in the displayed chat M4: activity anywhere in the team updates the card.
    startTurn("M1");
    startTurn("M2");
    EXPECT_EQ(card.activeCount(), 2);
    EXPECT_EQ(card.summary(), "5 rôles · 2 en cours");
    card.setThreadID("S");
    EXPECT_EQ(card.summary(), "5 rôles · 2 en cours") << "the root's card is the same";
}
