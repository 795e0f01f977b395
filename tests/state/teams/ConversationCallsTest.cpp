/*
 * Follows calls that one chat delegates to another, from the queue to their end. Tests seed the
 * store, start the model and dispatch by hand; a served call becomes a user message in the target
 * chat, and the end of that turn closes the call. The call's id is also the id of that message,
 * which is how an answer finds its way back. Outcomes are read from two places: the status in the
 * store, and a timeline row that is live while the asking turn runs and part of its stored record
 * afterwards.
 */
#include "state/teams/ConversationFixture.h"

#include <QScopeGuard>
#include <QSemaphore>

// Delegated calls from the source chat "S" to other chats: the dispatcher, the closing of a
// call when its turn ends, the row that mirrors it in the asking turn, and the user's
// instructions.
namespace {
// The model isn't running after SetUp. A test calls start() itself, once the store holds what the
// model should find.
class ConversationCallsTest : public ConversationTest {
protected:
    void SetUp() override
    {
        ConversationTest::SetUp();
        chat("S", "Source");
    }

    // Writes the call straight into the store, past whatever the model checks when it queues one,
    // so tests can use an id that is no UUID or a source message that doesn't exist.
    ConversationCall queued(const QString& target, const QString& sourceMessage, const QString& mode = "call",
                            const QString& id = newIdentifier(), const QString& source = QStringLiteral("S"))
    {
        const ConversationCall call{id,   source, sourceMessage, target, "Fais la tâche " + id.left(4), mode, "queued",
                                    std::nullopt, Date::now()};
        store().saveConversationCall(call);
        clock.advance(0.001); // served in creation order
        return call;
    }
    QString status(const QString& id) { return storedCall(id) ? storedCall(id)->status : QStringLiteral("(gone)"); }
    std::optional<QString> result(const QString& id) { return storedCall(id)->result; }
    // A row is tied to its call by the id "conversation:" plus the call's id. This looks at the
    // chat's live rows; storedRow below looks in the record saved for a given message, and finds
    // nothing when there is none.
    std::optional<ActivityTimelineEvent> liveRow(const QString& threadID, const QString& callID)
    {
        for (const ActivityTimelineEvent& row : liveRows(threadID))
            if (row.id == "conversation:" + callID) return row;
        return std::nullopt;
    }
    std::optional<ActivityTimelineEvent> storedRow(const QString& messageID, const QString& callID)
    {
        const TurnChanges record = reader()->turnChanges({messageID}).value(messageID);
        for (const ActivityTimelineEvent& row : record.timelineEvents.value_or(QList<ActivityTimelineEvent>()))
            if (row.id == "conversation:" + callID) return row;
        return std::nullopt;
    }
    // The team hangs from a user message in S, whose id tests pass as the source message of team
    // calls. Members are chats of their own, titled "Agent" plus their id, and the team and its
    // chats reach the store in one call.
    AgentTeam team(const QStringList& members)
    {
        AgentTeam team{"TEAM", "S", newIdentifier(), "Équipe", "Pour aller plus vite", Date{1'800'000'000.0}, {}};
        message("S", team.rootMessageID, "user", "Monte une équipe");
        QList<ChatThread> threads;
        for (const QString& id : members) {
            team.members.append({team.id, id, "S", "Agent " + id, "Dev", Date{1'800'000'000.0}});
            ChatThread thread = addThread(id);
            thread.title = "Agent " + id;
            threads.append(thread);
        }
        store().createAgentTeam(team, threads, {});
        return team;
    }
};
} // namespace

TEST_F(ConversationCallsTest, AQueuedCallBecomesATurnOfItsIdleTarget)
{
    chat("T", "Cible");
    start();
    const QString turn = startTurn("S");
    const ConversationCall first = queued("T", turn);
    // Same target on purpose: T can run one turn at a time, so the second call has to wait for the
    // first.
    const ConversationCall second = queued("T", turn);

    model().dispatchConversationCalls();
    EXPECT_EQ(status(first.id), "running");
    EXPECT_EQ(status(second.id), "queued") << "the target is busy with the first";
    EXPECT_TRUE(model().isBusy("T"));
    const auto delegated = reader()->message(first.id);
    ASSERT_TRUE(delegated);
    EXPECT_EQ(delegated->threadID, "T");
    EXPECT_EQ(delegated->role, "user");
    EXPECT_EQ(delegated->text, first.prompt);
    const auto row = liveRow("S", first.id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->title, "Appelle « Cible »");
    EXPECT_EQ(row->detail, first.prompt);
    EXPECT_EQ(row->symbolName, "person.2");
    EXPECT_EQ(row->kind, ActivityTimelineEvent::Kind::tool);
    EXPECT_FALSE(row->isComplete);
    EXPECT_FALSE(row->succeeded);

    // No dispatch follows before the checks: the end of the turn closes the call and updates the
    // row in S by itself.
    endTurn("T", "Voici la réponse.");
    EXPECT_EQ(status(first.id), "complete");
    EXPECT_EQ(result(first.id), "Voici la réponse.");
    EXPECT_TRUE(liveRow("S", first.id)->isComplete);
    EXPECT_EQ(liveRow("S", first.id)->succeeded, true);
    EXPECT_EQ(liveRow("S", first.id)->detail, "Voici la réponse.");
    EXPECT_FALSE(model().conversationDispatchAfter().contains(first.id)) << "a final call keeps no wait";

    model().dispatchConversationCalls();
    EXPECT_EQ(status(second.id), "running");
}

TEST_F(ConversationCallsTest, TheEndOfTheTargetsTurnClosesItsCall)
{
    const struct {
        const char* name;
        std::optional<QString> reply;
        std::optional<QString> error;
        QString status;
        QString result;
    } cases[] = {
        {"an answer", QStringLiteral("Fait."), std::nullopt, "complete", "Fait."},
        {"a failure", std::nullopt, QStringLiteral("Quota dépassé"), "failed", "Quota dépassé"},
        {"a failure without text", std::nullopt, std::nullopt, "failed", "Le chat cible n'a pas répondu."},
    };
    for (const auto& c : cases) chat(c.name, c.name);
    start();
    const QString turn = startTurn("S");
    for (const auto& c : cases) {
        const ConversationCall call = queued(c.name, turn);
        model().dispatchConversationCalls();
        ASSERT_EQ(status(call.id), "running") << c.name;
        // With neither reply nor error the call still needs a result, which is then the fixed
        // sentence of the third row.
        endTurn(c.name, c.reply, c.error);
        EXPECT_EQ(status(call.id), c.status) << c.name;
        EXPECT_EQ(result(call.id), c.result) << c.name;
        EXPECT_EQ(liveRow("S", call.id)->succeeded, c.status == "complete") << c.name;
    }
}

TEST_F(ConversationCallsTest, ARefusedStartIsTriedAgainAfterTwentySeconds)
{
    // The chat's work folder doesn't exist yet, which is what makes the start fail.
    ChatThread target = chat("T", "Cible", 1'800'000'000.0, hostID, Sandbox::home() + "/pas-encore");
    start();
    const QString turn = startTurn("S");
    const ConversationCall call = queued("T", turn);

    model().dispatchConversationCalls();
    EXPECT_EQ(status(call.id), "queued") << "the folder is missing: the send is refused";
    // From here the start could succeed, so only the wait counted from the refusal still holds the
    // call: 19 seconds are too few, one more makes exactly 20 and it is served.
    QDir().mkpath(target.workDirectory);
    clock.advance(19);
    model().dispatchConversationCalls();
    EXPECT_EQ(status(call.id), "queued");
    clock.advance(1);
    model().dispatchConversationCalls();
    EXPECT_EQ(status(call.id), "running");

    // An id that is no UUID never becomes a message.
    const ConversationCall odd = queued("T", turn, "call", "pas-un-uuid");
    // T is freed first, otherwise its being busy would explain why the odd call stays queued.
    endTurn("T", "Fait.");
    model().dispatchConversationCalls();
    EXPECT_EQ(status(odd.id), "queued");
    EXPECT_FALSE(model().isBusy("T"));
}

TEST_F(ConversationCallsTest, AtMostTwoMembersOfATeamWorkAtOnce)
{
    const AgentTeam own = team({"A", "B", "C"});
    start();
    // Calls are served in creation order, so A and B take the two places and C, though idle, has
    // to wait.
    const ConversationCall toA = queued("A", own.rootMessageID);
    const ConversationCall toB = queued("B", own.rootMessageID);
    const ConversationCall toC = queued("C", own.rootMessageID);
    chat("T", "Hors équipe");
    // Created last and still started: it targets the team's root chat, and the two busy members
    // don't hold it back.
    const ConversationCall toRoot = queued("S", own.rootMessageID, "call", newIdentifier(), "T");

    model().dispatchConversationCalls();
    EXPECT_EQ(status(toA.id), "running");
    EXPECT_EQ(status(toB.id), "running");
    EXPECT_EQ(status(toC.id), "queued");
    EXPECT_EQ(status(toRoot.id), "running") << "the root chat is not counted";

    endTurn("A", "Fait.");
    model().dispatchConversationCalls();
    EXPECT_EQ(status(toC.id), "running");
}

TEST_F(ConversationCallsTest, ACallWhoseTargetWentAwayFails)
{
    chat("ARCH", "Archivé");
    chat("RUN", "En cours");
    start();
    const QString turn = startTurn("S");
    const ConversationCall running = queued("RUN", turn);
    model().dispatchConversationCalls();
    ASSERT_EQ(status(running.id), "running");
    // Ended now, so that the failure below has no live row to go to and must reach the stored
    // record of this turn.
    endTurn("S", "Fini.");
    const ConversationCall waiting = queued("ARCH", turn);
    model().archiveThread("ARCH", true);
    model().archiveThread("RUN", true);

    model().dispatchConversationCalls();
    EXPECT_EQ(status(waiting.id), "failed");
    EXPECT_EQ(result(waiting.id), "Chat cible archivé ou supprimé.");
    const auto row = storedRow(turn, waiting.id);
    ASSERT_TRUE(row) << "the ended turn's record shows it";
    EXPECT_TRUE(row->isComplete);
    EXPECT_EQ(row->succeeded, false);
    EXPECT_EQ(status(running.id), "failed") << "a running call too, once its target is archived";

    // A target the model no longer lists is named in general terms.
    const ConversationCall unknown{newIdentifier(), "S", turn, "GONE", "Tâche", "call", "failed", "x", Date::now()};
    model().updateConversationCallActivity(unknown, std::nullopt, std::nullopt);
    EXPECT_EQ(storedRow(turn, unknown.id)->title, "Appelle « un chat »");
}

TEST_F(ConversationCallsTest, ARunningCallWhoseTurnEndedUnseenIsClosedFromTheStore)
{
    const QString delegated = "Délégué";
    // Each case is a call left running with no live turn behind it, to be settled from the store.
    // A checkpoint keeps it running even with an answer present. Otherwise the delegated message
    // must still be there, and the message after it is the result only when the assistant wrote
    // it.
    const struct {
        const char* name;
        bool checkpoint;
        bool storeMessage;
        std::optional<QString> followingRole;
        QString status;
        std::optional<QString> result;
    } cases[] = {
        {"answered", false, true, QStringLiteral("assistant"), "complete", QStringLiteral("Réponse retrouvée")},
        {"interrupted without answer", false, true, std::nullopt, "failed",
         QStringLiteral("Le tour délégué s'est interrompu sans réponse. Ouvre le chat cible pour le reprendre.")},
        {"followed by the user", false, true, QStringLiteral("user"), "failed",
         QStringLiteral("Le tour délégué s'est interrompu sans réponse. Ouvre le chat cible pour le reprendre.")},
        {"resumable from its checkpoint", true, true, QStringLiteral("assistant"), "running", std::nullopt},
        {"its message deleted", false, false, std::nullopt, "failed",
         QStringLiteral("Le message délégué a disparu du chat cible : l'appel ne peut plus aboutir.")},
    };
    QList<ConversationCall> calls;
    for (const auto& c : cases) {
        chat(c.name, c.name);
        ConversationCall call = queued(c.name, "S-TURN");
        store().updateConversationCall(call.id, "running", std::nullopt);
        if (c.storeMessage) message(c.name, call.id, "user", delegated, 1'700'000'000.0);
        // One second after the delegated message, so it is the next one in the chat. The text is
        // the same for both roles, which leaves the role alone to tell an answer from a new user
        // message.
        if (c.followingRole) message(c.name, newIdentifier(), *c.followingRole, "Réponse retrouvée", 1'700'000'001.0);
        calls.append(call);
    }
    start();
    // Written once the model runs, which would otherwise take the turn up from it at start.
    for (qsizetype i = 0; i < calls.size(); ++i) {
        if (!cases[i].checkpoint) continue;
        TurnCheckpoint checkpoint;
        checkpoint.messageID = calls[i].id;
        checkpoint.threadID = cases[i].name;
        checkpoint.startedAt = Date{1'700'000'000.0};
        checkpoint.updatedAt = Date{1'700'000'000.0};
        store().save(checkpoint);
    }
    model().dispatchConversationCalls();
    for (qsizetype i = 0; i < calls.size(); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(status(calls[i].id), c.status) << c.name;
        EXPECT_EQ(result(calls[i].id), c.result) << c.name;
    }
}

TEST_F(ConversationCallsTest, ADelegatedMessageAlreadyStoredIsTheCallsOwnOrNothing)
{
    chat("T", "Cible");
    chat("X", "Autre");
    start();
    // Stopped after storing the message, before marking the call running: no second turn.
    const ConversationCall resumed = queued("T", "S-TURN");
    // Same id, same chat and a user message: the dispatcher takes it as already delivered and only
    // marks the call running, so no runtime is made.
    message("T", resumed.id, "user", resumed.prompt);
    model().dispatchConversationCalls();
    EXPECT_EQ(status(resumed.id), "running");
    EXPECT_FALSE(model().isBusy("T"));
    EXPECT_TRUE(runtimes.made.isEmpty());
    // The text differs from the stored one and the send still reports success.
    EXPECT_TRUE(model().sendDelegatedMessage("Encore", "T", resumed.id));

    // An id naming another chat's message would hand that chat's next answer to the caller.
    const QString foreign = newIdentifier();
    message("X", foreign, "user", "Secret de X");
    EXPECT_FALSE(model().sendDelegatedMessage("Tâche", "T", foreign));
    const ConversationCall hijack = queued("T", "S-TURN", "call", foreign);
    model().dispatchConversationCalls();
    EXPECT_EQ(status(hijack.id), "failed");
    EXPECT_EQ(result(hijack.id), "L'identifiant de cet appel désigne déjà un autre message : l'appel n'est pas envoyé.");
    // This would pass for the answer if the call were matched by id once more; a failed call has
    // to stay failed.
    message("X", newIdentifier(), "assistant", "Réponse de X", 1'800'000'000.0);
    model().dispatchConversationCalls();
    EXPECT_EQ(status(hijack.id), "failed");
    EXPECT_EQ(result(hijack.id), "L'identifiant de cet appel désigne déjà un autre message : l'appel n'est pas envoyé.");
}

TEST_F(ConversationCallsTest, TheRowFollowsTheCallIntoTheStoredRecordOfItsTurn)
{
    chat("T", "Cible");
    start();
    model().selectThread("S");
    const QString turn = startTurn("S");
    const ConversationCall call = queued("T", turn, "ping");
    // Called before any dispatch: the row exists while the call is still queued, and the mode
    // "ping" picks the verb of its title.
    model().updateConversationCallActivity(call, std::nullopt, std::nullopt);
    EXPECT_EQ(liveRow("S", call.id)->title, "Ping « Cible »");
    endTurn("S", "Fini.");
    ASSERT_TRUE(storedRow(turn, call.id)) << "the live row was kept with the turn";

    // A later turn of the chat is another turn: the row stays in the one that made the call.
    const QString later = startTurn("S");
    // S now runs a second turn, so the update has to find the first one by the call's source
    // message.
    model().dispatchConversationCalls();
    // 500 characters over the row's limit: the row keeps 2,000 of them, the call's result all
    // 2,500.
    endTurn("T", QString(2500, u'r'));
    EXPECT_FALSE(liveRow("S", call.id));
    const auto row = storedRow(turn, call.id);
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->isComplete);
    EXPECT_EQ(row->detail->size(), 2000) << "the row is cut";
    EXPECT_EQ(result(call.id)->size(), 2500) << "the result is kept whole";
    EXPECT_EQ(model().turnChangesByMessage().value(turn).timelineEvents->last().id, "conversation:" + call.id)
        << "the open transcript shows it at once";
    endTurn("S", "Fini aussi.");
    EXPECT_FALSE(storedRow(later, call.id));

    // A turn that stored no record gets no row.
    const ConversationCall orphan = queued("T", "NO-RECORD");
    model().updateConversationCallActivity(orphan, "failed", "x");
    EXPECT_FALSE(model().errorText());
}

TEST_F(ConversationCallsTest, ACallThatEndsWhileItsTurnIsStoredReachesTheStoredRecord)
{
    chat("T", "Cible");
    start();
    const QString turn = startTurn("S");
    const ConversationCall call = queued("T", turn, "ping");
    model().updateConversationCallActivity(call, std::nullopt, std::nullopt);
    ASSERT_TRUE(liveRow("S", call.id));

    // The store's writing thread is held: the turn's rows are taken and its record not written yet.
    QSemaphore gate;
    // Lets the writer go on when an ASSERT leaves the test early; after the normal release below
    // it merely adds a spare permit.
    const auto release = qScopeGuard([&] { gate.release(); });
    // Background writes run one after the other, so this waiting job holds back the turn's record
    // queued after it.
    Database::writeInBackground(store().path(), [&gate](const std::function<Database&()>&) { gate.acquire(); });
    // Goes back from the newest runtime to the last one made for S. The loop has no lower bound
    // and relies on startTurn having made one.
    qsizetype index = runtimes.made.size() - 1;
    while (runtimes.made[index]->thread.id != "S") --index;
    // The turn is ended by raw events, since the test has to step in between its end and the
    // writing of its record.
    runtimes.emits[index](RuntimeEvents::FinalText{"Fini."});
    runtimes.emits[index](RuntimeEvents::Completed{true, std::nullopt});
    // Once ended, the turn's changes are read on a worker, which hands the finished turn to the
    // main thread.
    ASSERT_TRUE(waitUntil([&] { return model().chatState("S").endedTurnMessageID == turn; }));
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(10000));
    // Delivers what the worker posted to the main thread. After it the turn's rows have been
    // collected, yet S stays busy until the record is written.
    QCoreApplication::processEvents();
    ASSERT_TRUE(model().isBusy("S"));

    // The update arrives in the gap: the rows already taken still show the call as unfinished, and
    // no record exists to correct. It has to be kept and applied to the record, or the row would
    // stay incomplete for good.
    model().updateConversationCallActivity(call, "complete", "Pong");
    gate.release();
    ASSERT_TRUE(waitUntil([&] { return !model().isBusy("S"); }));
    const auto row = storedRow(turn, call.id);
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->isComplete);
    EXPECT_EQ(row->succeeded, true);
    EXPECT_EQ(row->detail, "Pong");
}

TEST_F(ConversationCallsTest, TeamCallsAndInstructionsRaiseTheActivityRevision)
{
    const AgentTeam own = team({"A"});
    chat("T", "Hors équipe");
    chat("U", "Autre");
    start();
    // The call is already queued when this runs, being its argument, so the difference counts only
    // what the update itself adds.
    const auto raised = [&](const ConversationCall& call) {
        const int before = model().agentTeamActivityRevision();
        model().updateConversationCallActivity(call, std::nullopt, std::nullopt);
        return model().agentTeamActivityRevision() - before;
    };
    EXPECT_EQ(raised(queued("A", own.rootMessageID)), 1);
    EXPECT_EQ(raised(queued("S", "x", "call", newIdentifier(), "T")), 1) << "the team's root is targeted";
    EXPECT_EQ(raised(queued("U", "x", "call", newIdentifier(), "T")), 0);
    // U belongs to no team, as in the line above, so the mode alone makes this one count.
    const ConversationCall instruction = queued("U", "x", "user_instruction", newIdentifier(), "U");
    EXPECT_EQ(raised(instruction), 1);
    EXPECT_FALSE(storedRow("x", instruction.id));
}

TEST_F(ConversationCallsTest, InstructionsToATeamsAgents)
{
    const AgentTeam own = team({"A", "ARCHIVED"});
    chat("OUT", "Dehors");
    ChatThread archived = reader()->threads().last();
    for (const ChatThread& thread : reader()->threads())
        if (thread.id == "ARCHIVED") archived = thread;
    archived.archivedAt = Date{1'800'000'000.0};
    store().save(archived);
    start();
    const QString refused = "Choisis un agent actif et une instruction de 4 000 caractères maximum.";
    // The limit is inclusive: 4,000 characters pass and 4,001 don't. Spaces around the text are
    // dropped, so a blank one counts as no instruction, and the root chat is a valid target beside
    // the members.
    const struct {
        const char* name;
        QString team;
        QString target;
        QString text;
        bool accepted;
    } cases[] = {
        {"4,000 characters", "TEAM", "A", QString(4000, u'i'), true},
        {"4,001 characters", "TEAM", "A", QString(4001, u'i'), false},
        {"blank", "TEAM", "A", " \n\t ", false},
        {"an unknown team", "NONE", "A", "Fais-le", false},
        {"a chat outside the team", "TEAM", "OUT", "Fais-le", false},
        {"an archived member", "TEAM", "ARCHIVED", "Fais-le", false},
        {"the root", "TEAM", "S", "  Résume l'avancement  ", true},
    };
    for (const auto& c : cases) {
        model().setErrorText(std::nullopt);
        const int revision = model().agentTeamActivityRevision();
        const qsizetype before = model().userInstructions(c.target).size();
        EXPECT_EQ(model().queueAgentInstruction(c.team, c.target, c.text), c.accepted) << c.name;
        EXPECT_EQ(model().userInstructions(c.target).size(), before + (c.accepted ? 1 : 0)) << c.name;
        if (c.accepted) EXPECT_GT(model().agentTeamActivityRevision(), revision) << c.name;
        else EXPECT_EQ(model().errorText(), refused) << c.name;
    }
    // The root is addressed as "agent principal", a member by its chat title. No other chat asked
    // for the instruction, so S stands as its own source, together with the team's root message.
    const ConversationCall toRoot = model().userInstructions("S").last();
    EXPECT_EQ(toRoot.prompt, "Instruction de l’utilisateur pour agent principal :\n\nRésume l'avancement");
    EXPECT_EQ(toRoot.sourceThreadID, "S");
    EXPECT_EQ(toRoot.sourceMessageID, own.rootMessageID);
    const ConversationCall toMember = model().userInstructions("A").last();
    EXPECT_TRUE(toMember.prompt.startsWith("Instruction de l’utilisateur pour Agent A :\n\n"));
    EXPECT_EQ(toMember.mode, "user_instruction");
    // Nothing in this test dispatches by hand: queuing the instruction does it.
    EXPECT_EQ(toMember.status, "running") << "an idle agent starts on it at once";
    EXPECT_TRUE(model().isBusy("A"));
}

TEST_F(ConversationCallsTest, InstructionsToAChatOfNoTeam)
{
    team({"A"});
    chat("SOLO", "Seul");
    start();
    const QString refused = "Chat introuvable ou instruction invalide.";
    for (const char* teamChat : {"S", "A", "GONE"}) {
        EXPECT_FALSE(model().queueStandaloneAgentInstruction(teamChat, "Fais-le")) << teamChat;
        EXPECT_EQ(model().errorText(), refused);
    }
    EXPECT_FALSE(model().queueStandaloneAgentInstruction("SOLO", QString(4001, u'x')));

    // 3,999 plus one makes 4,000 characters but 4,002 bytes in UTF-8, as ✨ takes three: the limit
    // counts characters.
    EXPECT_TRUE(model().queueStandaloneAgentInstruction("SOLO", QString(3999, u'x') + "✨"));
    const ConversationCall call = model().userInstructions("SOLO").last();
    EXPECT_EQ(call.sourceThreadID, "SOLO");
    // Without a team there is no root message to refer to, so the source message gets a UUID of
    // its own, distinct from the call's id.
    EXPECT_TRUE(isUUIDText(call.sourceMessageID));
    EXPECT_NE(call.sourceMessageID, call.id);
    EXPECT_TRUE(call.prompt.startsWith("Instruction de l’utilisateur :\n\n"));
    EXPECT_EQ(reader()->message(call.id)->threadID, "SOLO") << "delivered as the chat's next turn";
}

TEST_F(ConversationCallsTest, APreviewReadsTheLatestTwentyMessagesOffTheMainThread)
{
    addMessages("S", 50);
    start();
    QList<ChatMessage> preview;
    bool done = false;
    model().agentConversationPreview("S", [&](QList<ChatMessage> messages) {
        preview = messages;
        done = true;
    });
    EXPECT_FALSE(done) << "the answer comes later";
    ASSERT_TRUE(waitUntil([&] { return done; }));
    ASSERT_EQ(preview.size(), 20);
    // Messages are numbered 0 to 49; the latest twenty are 30 to 49, handed over oldest first.
    EXPECT_EQ(preview.first().id, messageID("S", 30));
    EXPECT_EQ(preview.last().id, messageID("S", 49));

    done = false;
    model().agentConversationPreview("NONE", [&](QList<ChatMessage> messages) {
        preview = messages;
        done = true;
    });
    ASSERT_TRUE(waitUntil([&] { return done; }));
    // The list still held twenty messages from the first read, so its being empty shows that the
    // callback replaced it.
    EXPECT_TRUE(preview.isEmpty());
}
