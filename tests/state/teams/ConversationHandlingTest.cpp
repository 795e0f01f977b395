/*
 * Drives the bridge's request handler with hand-built requests and compares its JSON answers, the
 * calls left in the store and the rows shown in the asking chat. Each test first stores the chats,
 * machines and teams it needs, then calls begin(), which starts the model and keeps the running
 * turn's message id in turn. The ask() helper stamps S and that id on a request, and call() adds
 * target, task and hint on top of it. Requests from another chat or machine are built with
 * request() and passed to handle() directly. Limits are tested on both sides, and refusals are
 * matched by their exact French text.
 */
#include "model/StoreFixture.h"
#include "state/teams/ConversationFixture.h"

// What the bridge answers to "list", "call", "ping", "status" and "team_status", and what it
// stores, for a source chat "S" (title "Source") whose turn runs message `turn`.
namespace {
class ConversationHandlingTest : public ConversationTest {
protected:
    // The base version comes first because chat() needs the store it prepares. S is dated
    // 1'800'000'100, later than chat()'s default (…000) and the members made by team() (…050), so
    // when S is absent from a list, the 40-entry cut is not the reason.
    void SetUp() override
    {
        ConversationTest::SetUp();
        chat("S", "Source", 1'800'000'100.0);
    }
    // Starts the model with the source chat's turn running.
    void begin()
    {
        // The model must exist before a message can be sent through it. startTurn() returns once
        // the scripted runtime has been called, and that turn then stays open until a test calls
        // endTurn("S", …), so requests made in between count as made during the turn.
        start();
        turn = startTurn("S");
    }
    // Reads turn at the moment of the call, so begin() must have run. The fill function runs after
    // the source, kind and id are set and can override them. Each call without an explicit id gets
    // a new one and is therefore a new request, not a repeat.
    QJsonObject ask(const QString& kind, const std::function<void(ConversationBridgeRequest&)>& fill = {},
                    const QString& id = newIdentifier())
    {
        ConversationBridgeRequest asked = request(kind, "S", turn, id);
        if (fill) fill(asked);
        return handle(asked);
    }
    // The kind is a parameter because "ping" and the team kinds are sent with the same three
    // fields. The lambda captures the arguments by reference, which works because ask() runs it
    // before returning.
    QJsonObject call(const QString& target, const QString& task, const std::optional<QString>& context = std::nullopt,
                     const QString& id = newIdentifier(), const QString& kind = QStringLiteral("call"))
    {
        return ask(kind, [&](ConversationBridgeRequest& r) {
            r.target = target;
            r.prompt = task;
            r.context = context;
        }, id);
    }
    // A team rooted at S whose members are chats made here ("lead" in a role makes a lead).
    AgentTeam team(const QList<AgentTeamMember>& members, const QString& root = QStringLiteral("S"))
    {
        // The root chat must be stored by the caller beforehand: S comes from SetUp(), other roots
        // from chat(). The team's rootMessageID is generated here, and a user message with that id
        // is stored in the root chat below, before the team is created.
        AgentTeam team{newIdentifier(), root, newIdentifier(), "Équipe", "Pour aller plus vite", Date{1'800'000'000.0}, {}};
        QList<ChatThread> threads;
        // Each member is copied because the list is const and its teamID can be filled in only now
        // that the team has an id.
        for (AgentTeamMember member : members) {
            member.teamID = team.id;
            team.members.append(member);
            // Dated between chat()'s default and S, so a member sorts ahead of ordinary chats in
            // "list".
            ChatThread thread = addThread(member.threadID, 1'800'000'050.0);
            thread.title = member.name;
            threads.append(thread);
        }
        message(root, team.rootMessageID, "user", "Monte une équipe");
        store().createAgentTeam(team, threads, {});
        return team;
    }
    // The team id stays empty until team() sets it. The parent is a chat id: "S" for a direct
    // member, another member's id for a deeper one. The name becomes the chat's title, so "DEV" is
    // addressed as "Agent DEV".
    static AgentTeamMember member(const QString& id, const QString& parent, const QString& role = QStringLiteral("Dev"))
    {
        return {QString(), id, parent, QStringLiteral("Agent ") + id, role, Date{1'800'000'000.0}};
    }
    // Returns the ids in the order of the answer. A null query leaves the field unset, while a
    // blank one such as "   " is really sent, which lets a test compare the two. An error answer
    // has no conversations and gives an empty list.
    QStringList listed(const QString& query = QString())
    {
        QStringList ids;
        const QJsonObject answer = ask("list", [&](ConversationBridgeRequest& r) {
            if (!query.isNull()) r.query = query;
        });
        for (const QJsonValue& entry : answer.value("conversations").toArray())
            ids.append(entry.toObject().value("id").toString());
        return ids;
    }

    // Null until begin(). It keeps its value after endTurn(), which is how a test asks on behalf
    // of a finished turn.
    QString turn;
};
} // namespace

// Six bad sources get one identical answer, and the whole object is compared, so nothing besides
// the error is returned. The unknown kind sent from another machine gets this answer too, which
// shows that the source is checked before the kind.
TEST_F(ConversationHandlingTest, TheAskingTurnMustBeThisMachinesUserMessageOfTheChat)
{
    chat("OTHER", "Autre");
    // Each message breaks one condition: this one is in the right chat but has the wrong role, the
    // next has the right role but is in another chat.
    message("S", "S-ANSWER", "assistant", "Réponse");
    message("OTHER", "OTHER-M", "user", "Question");
    // Must precede the table, whose rows copy turn when they are built.
    begin();
    const QString missing = "Tour source Zudev introuvable sur cette machine.";
    const struct {
        const char* name;
        QString source;
        QString sourceMessage;
        bool remote;
        QString kind;
    } cases[] = {
        {"another machine's folder", "S", turn, true, "list"},
        {"another machine's folder, unknown kind", "S", turn, true, "bonjour"},
        {"the assistant's reply", "S", "S-ANSWER", false, "list"},
        {"a message of another chat", "S", "OTHER-M", false, "list"},
        {"no such message", "S", newIdentifier(), false, "list"},
        {"no such chat", "GONE", turn, false, "list"},
    };
    for (const auto& c : cases) {
        const QJsonObject answer =
            handle(request(c.kind, c.source, c.sourceMessage), c.remote ? remoteHost() : localHost());
        EXPECT_EQ(answer, QJsonObject({{"error", missing}})) << c.name;
    }
    // With a valid source the kind is finally looked at and has its own error.
    EXPECT_EQ(error(ask("bonjour")), "Méthode de conversation inconnue.");
    EXPECT_EQ(error(ask("List")), "Méthode de conversation inconnue.") << "kinds are compared exactly";
}

// Two turns run side by side, a local one in S and one on another machine in FAR. A local chat's
// changes are refused as soon as its turn ends, while the remote chat's are still accepted for a
// short while.
TEST_F(ConversationHandlingTest, ChangesAreAcceptedOnlyDuringTheAskingTurn)
{
    chat("T", "Cible");
    QDir().mkpath(project());
    // A name that never resolves: nothing reaches a machine, and a Claude account without token
    // goes straight to its runtime.
    store().save(Host{"HOST-FAR", "Loin", QStringLiteral("zudev-far.invalid"), "/srv"});
    // The account is set on the returned copy, so the chat has to be saved a second time before
    // the model starts.
    ChatThread far = chat("FAR", "Lointain", 1'800'000'000.0, "HOST-FAR", "/srv/projet");
    far.accountID = claudeAccountID;
    store().save(far);
    begin();
    const QString farTurn = startTurn("FAR");

    EXPECT_EQ(call("Cible", "Regarde les tests").value("status"), "queued");
    endTurn("S", "Fini.");
    const QString over = "Ce tour Zudev est terminé : une demande qui modifie les chats n'est acceptée que pendant son tour.";
    // The team kinds are sent with a plain call's fields, yet they get the turn's error, so the
    // turn is checked before anything specific to those kinds.
    for (const char* kind : {"call", "ping", "team_plan", "team_add", "team_message"})
        EXPECT_EQ(error(call("Cible", "Regarde les tests", std::nullopt, newIdentifier(), kind)), over) << kind;
    EXPECT_TRUE(ask("list").contains("conversations")) << "reading stays open";
    // The ordinary "not found" error is the proof here: the request got past the turn check and
    // reached the lookup.
    EXPECT_EQ(error(ask("status", [](ConversationBridgeRequest& r) { r.callID = newIdentifier(); })),
              "Appel introuvable pour ce chat.");

    // A remote agent's last request may reach the bridge after its turn ended.
    endTurn("FAR", "Fini.");
    // Sent as coming from HOST-FAR, since the source chat must belong to the asking machine.
    // request() makes a new id on each run, so the second call is not answered as a repeat of the
    // first.
    const auto farCall = [&] {
        ConversationBridgeRequest asked = request("call", "FAR", farTurn);
        asked.target = "Cible";
        asked.prompt = "Relis la doc";
        return handle(asked, machine("HOST-FAR"));
    };
    // About 30 seconds after the end the call is still queued; one second more and it is refused.
    clock.advance(30);
    EXPECT_EQ(farCall().value("status"), "queued");
    clock.advance(1);
    EXPECT_EQ(error(farCall()), over);
}

TEST_F(ConversationHandlingTest, ListShowsTheChatsTheAgentMayAddress)
{
    QList<ChatThread> many;
    // C44 is the newest and C00 the oldest. The two-digit ids keep "C04" distinct from "C40".
    for (int i = 0; i < 45; ++i)
        many.append(chat(QStringLiteral("C%1").arg(i, 2, 10, QLatin1Char('0')), QStringLiteral("Chat %1").arg(i),
                         1'700'000'000.0 + i));
    // Newer than the other chats, so without the archive rule it would head the list.
    ChatThread archived = chat("ARCH", "Archivé", 1'900'000'000.0);
    archived.archivedAt = Date{1'800'000'000.0};
    store().save(archived);
    const AgentTeam own = team({member("MINE", "S")});
    chat("ROOT2", "Autre racine", 1'600'000'000.0);
    team({member("THEIRS", "ROOT2")}, "ROOT2");
    begin();

    // 47 chats may be addressed: MINE, the 45 numbered ones and ROOT2. The 40 shown are MINE and
    // then C44 down to C06.
    const QStringList all = listed();
    ASSERT_EQ(all.size(), 40) << "at most 40";
    EXPECT_EQ(all.first(), "MINE") << "newest first, and the members of its own team are shown";
    EXPECT_EQ(all[1], "C44");
    EXPECT_FALSE(all.contains("S")) << "never itself";
    EXPECT_FALSE(all.contains("ARCH"));
    EXPECT_FALSE(all.contains("THEIRS")) << "another chat's team member";
    EXPECT_EQ(listed("   "), all) << "a blank query is no query";
    // C04 would be 42nd in the full list, beyond the cut, yet it is found here: the query filters
    // first and the limit of 40 applies afterwards.
    EXPECT_EQ(listed("CHAT 4"), (QStringList{"C44", "C43", "C42", "C41", "C40", "C04"}));
    EXPECT_EQ(listed("project").size(), 40) << "the folder matches too";
    EXPECT_TRUE(listed("introuvable").isEmpty());

    // A member sees only whom the team lets it address.
    const QString memberTurn = newIdentifier();
    // Storing a user message is enough to ask as MINE, with no turn started, because "list" only
    // reads.
    message("MINE", memberTurn, "user", "Ta tâche");
    QStringList seen;
    for (const QJsonValue& entry :
         handle(request("list", "MINE", memberTurn)).value("conversations").toArray())
        seen.append(entry.toObject().value("id").toString());
    EXPECT_EQ(seen, QStringList{"S"});
}

// "list" and the hint of "call" compare as the locale does, ignoring case but not accents: one
// letter written precomposed or with a combining accent is the same.
TEST_F(ConversationHandlingTest, QueriesAndHintsMatchByTheLocaleIgnoringCaseOnly)
{
    // The name carries the cedilla and the address does not. The hint "facade" finds nothing
    // below, so a hint is compared with the machine's name and not with this address.
    store().save(Host{"HOST-2", "Serveur Façade", QStringLiteral("-facade"), "/srv"});
    chat("CAFE", QStringLiteral("Cafe\u0301 du coin"), 1'800'000'000.0, hostID, project() + "/cuisine");
    chat("RUE", "Rue", 1'800'000'000.0, hostID, project() + "/Épicerie");
    chat("FACADE", "Cible", 1'800'000'000.0, "HOST-2", "/srv/site");
    chat("LOCAL", "Cible", 1'800'000'000.0, hostID, project() + "/Épicerie");
    begin();
    // The stored title spells é as e plus a combining accent, so its raw characters do begin with
    // "Cafe". The query "cafe" must still find nothing, which a plain substring search would get
    // wrong. RUE and LOCAL are found through their folder.
    const struct {
        const char* query;
        QStringList listed;
    } lists[] = {
        {"CAFÉ", {"CAFE"}},
        {"café du", {"CAFE"}},
        {"cafe", {}},
        {"épicerie", {"RUE", "LOCAL"}},
        {"EPICERIE", {}},
    };
    for (const auto& c : lists) {
        QStringList found = listed(QString::fromUtf8(c.query));
        // Both sides are sorted because these chats share one date and their order is not what is
        // tested.
        found.sort();
        QStringList expected = c.listed;
        expected.sort();
        EXPECT_EQ(found, expected) << c.query;
    }

    // Two chats are titled "Cible", so the hint has to choose: by machine for FACADE, by folder
    // for LOCAL. RUE shares LOCAL's folder but not the title. A hint that fits neither chat gives
    // "not found"; it is not ignored in favour of the ambiguity answer.
    const struct {
        const char* hint;
        const char* target;
    } hints[] = {
        {"FAÇADE", "FACADE"},
        {"serveur fac\u0327ade", "FACADE"},
        {"ÉPICERIE", "LOCAL"},
        {"facade", nullptr},
        {"epicerie", nullptr},
    };
    for (const auto& c : hints) {
        const QJsonObject answer = call("Cible", "Tâche", QString::fromUtf8(c.hint));
        if (c.target) EXPECT_EQ(answer.value("target_id"), c.target) << c.hint << " " << qPrintable(error(answer));
        else EXPECT_EQ(error(answer), "Chat cible introuvable.") << c.hint;
    }
}

// A store that cannot read its calls does not refuse a new one: the repeated-request check
// finds nothing and the call is stored.
TEST_F(ConversationHandlingTest, ACallWhoseRepeatCheckCannotReadIsStored)
{
    chat("T", "Cible");
    begin();
    {
        // The table is swapped for a view of the same name, so the model's own statements meet the
        // failure unchanged. SQLite views accept writes only through a trigger, hence the INSTEAD
        // OF INSERT that passes each new row on to kept_calls. The block ends this connection
        // before the bridge is asked.
        RawConnection raw(Database::defaultPath());
        // Reading the calls fails (abs() of the smallest integer overflows); writing them works.
        ASSERT_TRUE(raw.exec("ALTER TABLE conversation_calls RENAME TO kept_calls;"
                             "CREATE VIEW conversation_calls AS SELECT * FROM kept_calls"
                             " WHERE abs(-9223372036854775807 - 1) >= 0;"
                             "CREATE TRIGGER conversation_calls_insert INSTEAD OF INSERT ON conversation_calls BEGIN"
                             " INSERT OR IGNORE INTO kept_calls VALUES (NEW.id, NEW.source_thread_id,"
                             " NEW.source_message_id, NEW.target_thread_id, NEW.prompt, NEW.mode, NEW.status,"
                             " NEW.result, NEW.created_at, NEW.updated_at); END;"))
            << qPrintable(raw.lastError);
        // Checks the setup itself: no call has been made yet, so the read fails even without a row
        // to return.
        ASSERT_FALSE(raw.exec("SELECT id FROM conversation_calls")) << "reads fail";
    }
    const QString id = newIdentifier();
    const QJsonObject answer = call("Cible", "Tâche", std::nullopt, id);
    EXPECT_EQ(answer.value("status"), "queued") << qPrintable(error(answer));
    RawConnection raw(Database::defaultPath());
    // Read from the renamed table, since the view cannot be read. Exactly one row must carry the
    // id that was sent.
    EXPECT_EQ(raw.rows("SELECT id FROM kept_calls"), QList<QStringList>{{id}});
}

TEST_F(ConversationHandlingTest, ListedChatsCarryTheirProjectMachineAndLastTwoMessages)
{
    // The last part of the folder, "api", is what the answer gives as the project.
    chat("T", "Cible", 1'800'000'000.0, hostID, project() + "/api");
    message("T", "T-1", "user", "Première");
    // 130 letters are cut to 120 in the answer. With three messages stored, the absence of
    // "Première" shows that the last two are taken, and they are joined oldest first.
    message("T", "T-2", "assistant", QString(130, u'é'), 1'700'000'001.0);
    message("T", "T-3", "user", "Dernière ✨", 1'700'000'002.0);
    chat("EMPTY", "Vide", 1'700'000'000.0);
    begin();
    const QJsonArray conversations = ask("list").value("conversations").toArray();
    ASSERT_EQ(conversations.size(), 2);
    EXPECT_EQ(conversations[0].toObject(),
              QJsonObject({{"id", "T"},
                           {"title", "Cible"},
                           {"project", "api"},
                           {"host", "Local"},
                           {"context", "assistant: " + QString(120, u'é') + " | user: Dernière ✨"}}));
    // A chat without messages has an empty context, not a missing one: an undefined JSON value
    // would not equal "".
    EXPECT_EQ(conversations[1].toObject().value("context"), "");
}

TEST_F(ConversationHandlingTest, CallChecksItsTargetAndTaskLengthsInCharacters)
{
    const QString longTitle = QString(200, u'x');
    chat("LONG", longTitle);
    begin();
    const QString refused = "Indique un chat cible et une tâche de 8 000 caractères maximum.";
    // Three emoji and two joiners make 8 UTF-16 units, so 8,000 of these are 64,000 units and
    // still fit. Counting with QString::size() would refuse them.
    const QString family = "👨‍👩‍👧"; // one character, several code points
    // The accepted row with spaces is 203 units of target and 8,002 of task before trimming, 200
    // and 8,000 after. The target of 201 matches no chat either, but gets the length error, so
    // lengths are checked before the search.
    const struct {
        const char* name;
        QString target;
        QString task;
        bool accepted;
    } cases[] = {
        {"200 and 8,000 characters", longTitle, QString(8000, u'a'), true},
        {"8,000 characters of several code units each", longTitle, family.repeated(8000), true},
        {"trimmed before counting", "  " + longTitle + "\n", " " + QString(8000, u'a') + "\n", true},
        {"a target of 201", longTitle + "y", "Tâche", false},
        {"a task of 8,001", longTitle, QString(8001, u'a'), false},
        {"an empty target", "  ", "Tâche", false},
        {"an empty task", longTitle, "\n\t", false},
    };
    for (const auto& c : cases) {
        const QJsonObject answer = call(c.target, c.task);
        if (c.accepted) EXPECT_EQ(answer.value("status"), "queued") << c.name << " " << qPrintable(error(answer));
        else EXPECT_EQ(answer, QJsonObject({{"error", refused}})) << c.name;
    }
    // An unset target is treated like an empty one.
    EXPECT_EQ(error(ask("call", [](ConversationBridgeRequest& r) { r.prompt = "Tâche"; })), refused) << "no target";
}

TEST_F(ConversationHandlingTest, CallFindsExactlyOneTargetByIdOrWholeTitle)
{
    // The machine's name holds "build", which the folders and titles of the two backend chats do
    // not, so that hint can only select BACK-2.
    store().save(Host{"HOST-2", "Serveur build", QStringLiteral("-build"), "/srv"});
    chat("BACK-1", "Backend", 1'800'000'000.0, hostID, project() + "/api");
    chat("BACK-2", "backend", 1'800'000'000.0, "HOST-2", "/srv/web");
    ChatThread archived = chat("OLD", "Ancien");
    archived.archivedAt = Date{1'800'000'000.0};
    store().save(archived);
    // Ten chats with one title, to exceed the limit of 8 candidates.
    for (int i = 0; i < 10; ++i) chat(QStringLiteral("DUP%1").arg(i), "Doublon");
    begin();
    const auto target = [](const QJsonObject& answer) { return answer.value("target_id").toString(); };
    const auto candidates = [](const QJsonObject& answer) {
        QStringList ids;
        for (const QJsonValue& entry : answer.value("candidates").toArray()) ids.append(entry.toObject().value("id").toString());
        return ids;
    };

    EXPECT_EQ(target(call("back-1", "Tâche")), "BACK-1") << "an id in another letter case";
    EXPECT_EQ(target(call("Backend", "Tâche", "build")), "BACK-2") << "the machine's name narrows";
    EXPECT_EQ(target(call("Backend", "Tâche", "/API")), "BACK-1") << "the folder narrows";

    // The two titles differ only in letter case and no hint is given, so both match and neither is
    // picked.
    const QJsonObject ambiguous = call("BACKEND", "Tâche");
    EXPECT_EQ(error(ambiguous), "Titre ambigu : précise le projet, l'hôte ou l'ID.");
    EXPECT_EQ(candidates(ambiguous), (QStringList{"BACK-1", "BACK-2"}));
    EXPECT_EQ(ambiguous.value("candidates").toArray()[0].toObject(),
              QJsonObject({{"id", "BACK-1"}, {"title", "Backend"}, {"project", "api"}}));
    EXPECT_EQ(candidates(call("Doublon", "Tâche")).size(), 8) << "at most 8 candidates";

    // In turn: part of a title, the asking chat itself, then an archived chat by id and by title.
    // The answer keeps an empty candidates array, so a reader finds the same field as in the
    // ambiguous case.
    for (const char* missing : {"Back", "Source", "OLD", "Ancien"}) {
        const QJsonObject answer = call(missing, "Tâche");
        EXPECT_EQ(answer, QJsonObject({{"error", "Chat cible introuvable."}, {"candidates", QJsonArray()}})) << missing;
    }
}

TEST_F(ConversationHandlingTest, AcceptedCallsAreStoredQueuedAndShownInTheAskingTurn)
{
    chat("T", "Cible");
    begin();
    const QString id = newIdentifier();
    // The spaces around the task are there to be trimmed: the stored prompt is a heading naming
    // the source chat, a blank line, then the bare task.
    const QJsonObject answer = call("Cible", "  Lance les tests  ", std::nullopt, id);
    EXPECT_EQ(answer, QJsonObject({{"call_id", id},
                                   {"target_id", "T"},
                                   {"title", "Cible"},
                                   {"status", "queued"},
                                   {"message", "Le chat cible gardera son historique Zudev."}}));
    // storedCall() opens its own read-only connection, so this sees what was written to the
    // database and not what the model holds in memory.
    const auto stored = storedCall(id);
    ASSERT_TRUE(stored);
    // The creation time is copied from the stored call, so it is left out of the comparison; the
    // other fields are checked.
    EXPECT_EQ(*stored, (ConversationCall{id, "S", turn, "T", "Appel de l'agent du chat « Source » :\n\nLance les tests",
                                         "call", "queued", std::nullopt, stored->createdAt}));
    // liveRows() first moves the clock past the display's batching delay, without which the new
    // row might not show yet.
    const QList<ActivityTimelineEvent> rows = liveRows("S");
    ASSERT_FALSE(rows.isEmpty());
    EXPECT_EQ(rows.last().id, "conversation:" + id);
    EXPECT_EQ(rows.last().title, "Appelle « Cible »");

    const QString pingID = newIdentifier();
    call("Cible", "Réveille-toi", std::nullopt, pingID, "ping");
    EXPECT_EQ(storedCall(pingID)->mode, "ping");
    EXPECT_TRUE(storedCall(pingID)->prompt.startsWith("Ping de l'agent du chat « Source » :"));
}

TEST_F(ConversationHandlingTest, ARepeatedCallIsAnsweredFromTheStoredCallAndForeignIdsAreRefused)
{
    chat("T", "Cible");
    chat("X", "Autre");
    message("X", "X-MESSAGE", "user", "Un message à moi");
    begin();
    const QString id = newIdentifier();
    call("Cible", "Tâche", std::nullopt, id);
    // The repeat has no title or message, unlike the first answer, and the queue still holds a
    // single call afterwards.
    EXPECT_EQ(call("Cible", "Tâche", std::nullopt, id),
              QJsonObject({{"call_id", id}, {"target_id", "T"}, {"status", "queued"}}));
    EXPECT_EQ(reader()->queuedOrRunningConversationCalls().size(), 1);

    // Ids an agent chooses never reach another chat's call or message.
    const QString foreignCall = newIdentifier();
    // Written straight to the store, since through the bridge it would have to come from X's own
    // running turn.
    store().saveConversationCall({foreignCall, "X", "X-MESSAGE", "T", "À moi", "call", "queued", std::nullopt, Date{}});
    const QString taken = "Cet identifiant de demande est déjà pris : réécris la demande avec un nouvel id.";
    EXPECT_EQ(error(call("Cible", "Tâche", std::nullopt, foreignCall)), taken) << "another chat's call";
    EXPECT_EQ(error(call("Cible", "Tâche", std::nullopt, id, "ping")), taken) << "a call of another kind";
    // Call ids and message ids must not collide: an id already used by a message is refused even
    // though no call has it.
    store().save(ChatMessage{"AAAAAAAA-0000-4000-8000-000000000001", "X", "user", "Secret", Date{}});
    EXPECT_EQ(error(call("Cible", "Tâche", std::nullopt, "AAAAAAAA-0000-4000-8000-000000000001")), taken)
        << "another chat's message";
    // The refused request must also leave the other chat's call as it was.
    EXPECT_EQ(storedCall(foreignCall)->sourceThreadID, "X");
}

// The tree is S over LEAD and PEER, with DEV under LEAD. Reach is not symmetric: S may call DEV
// two levels down, but DEV may not call S.
TEST_F(ConversationHandlingTest, TeamRulesLimitWhomACallReaches)
{
    chat("OUT", "Dehors");
    chat("ROOT2", "Autre racine");
    const AgentTeam own = team({member("LEAD", "S", "Lead"), member("DEV", "LEAD"), member("PEER", "S")});
    begin();
    // The member's turn must run for it to call anyone.
    ASSERT_TRUE(model().sendMessage("Continue", "DEV", false, {}, newIdentifier()));
    // Read right after sending, without waiting for the runtime: the chat's state must already
    // hold the turn's message id. The assertion above stops the test if the send failed, before
    // this dereference.
    const QString devTurn = *model().chatState("DEV").turnMessageID;
    // Returns the error text, so an empty string means the call was accepted.
    const auto memberCall = [&](const QString& target) {
        ConversationBridgeRequest asked = request("call", "DEV", devTurn);
        asked.target = target;
        asked.prompt = "Tâche";
        return error(handle(asked));
    };
    EXPECT_EQ(memberCall("Agent LEAD"), "") << "its lead";
    EXPECT_EQ(memberCall("Dehors"),
              "Ce rôle peut contacter uniquement son responsable direct, ses pairs et ses propres agents.");
    EXPECT_EQ(memberCall("Source"),
              "Ce rôle peut contacter uniquement son responsable direct, ses pairs et ses propres agents.")
        << "the root is reached through the lead";
    EXPECT_EQ(error(call("Agent DEV", "Tâche")), "") << "the root reaches every member";

    // ROOT2 has no team here. Its own turn runs, so the refusal comes from the target's membership
    // and not from the turn check.
    ASSERT_TRUE(model().sendMessage("Go", "ROOT2", false, {}, newIdentifier()));
    ConversationBridgeRequest outsider = request("call", "ROOT2", *model().chatState("ROOT2").turnMessageID);
    outsider.target = "Agent PEER";
    outsider.prompt = "Tâche";
    EXPECT_EQ(error(handle(outsider)), "Ce rôle d'équipe n'est accessible que depuis son arbre.");
}

TEST_F(ConversationHandlingTest, StatusShowsOnlyTheAskersOwnCalls)
{
    chat("T", "Cible");
    chat("X", "Autre");
    begin();
    const QString id = newIdentifier();
    call("Cible", "Tâche", std::nullopt, id);
    const auto status = [&](const QString& callID) {
        return ask("status", [&](ConversationBridgeRequest& r) { r.callID = callID; });
    };
    EXPECT_EQ(status(id), QJsonObject({{"call_id", id}, {"status", "queued"}, {"result", ""}}));
    // Changed directly in the store, which shows that "status" reads the stored call. The
    // 12,500-character result comes back cut to 12,000.
    store().updateConversationCall(id, "complete", QString(12'500, u'r'));
    EXPECT_EQ(status(id).value("result").toString().size(), 12'000);

    const QString foreign = newIdentifier();
    store().saveConversationCall({foreign, "X", "X-M", "T", "À moi", "call", "queued", std::nullopt, Date{}});
    // This call does belong to S and its turn, so the refusal can only come from the form of its
    // id. The same id wrapped in braces, a form QUuid would parse, is refused as well.
    store().saveConversationCall({"not-a-uuid", "S", turn, "T", "Tâche", "call", "queued", std::nullopt, Date{}});
    for (const QString& missing : {foreign, QStringLiteral("not-a-uuid"), "{" + id + "}", newIdentifier()})
        EXPECT_EQ(error(status(missing)), "Appel introuvable pour ce chat.") << qPrintable(missing);
    EXPECT_EQ(error(ask("status")), "Appel introuvable pour ce chat.");
}

TEST_F(ConversationHandlingTest, TeamStatusDescribesTheTeamToItsRootAndMembers)
{
    chat("OUT", "Dehors");
    const AgentTeam own = team({member("LEAD", "S", "Lead"), member("DEV", "LEAD")});
    // Fourteen calls one second apart, CALL-00 to CALL-13. Keeping the last 12 drops the first
    // two, so the answer runs from CALL-02 to CALL-13.
    for (int i = 0; i < 14; ++i)
        store().saveConversationCall({QStringLiteral("CALL-%1").arg(i, 2, 10, QLatin1Char('0')), "S", own.rootMessageID,
                                      "DEV", "Tâche", "team_message", i < 13 ? "complete" : "queued", std::nullopt,
                                      Date{1'800'000'000.0 + i}});
    // Newer than the others and from the same root message, so it would come last if calls to
    // chats outside the team were counted.
    store().saveConversationCall({"OUTSIDE", "S", own.rootMessageID, "OUT", "Tâche", "call", "queued", std::nullopt,
                                  Date{1'800'000'100.0}});
    begin();
    // Gives DEV a running turn while LEAD has none, so both values of running appear. They are the
    // strings "true" and "false", not JSON booleans.
    ASSERT_TRUE(model().sendMessage("Continue", "DEV", false, {}, newIdentifier()));

    const QJsonObject status = ask("team_status", [&](ConversationBridgeRequest& r) { r.teamID = own.id; });
    EXPECT_EQ(status.value("team_id"), own.id);
    EXPECT_EQ(status.value("title"), "Équipe");
    EXPECT_EQ(status.value("members").toArray(),
              QJsonArray({QJsonObject({{"id", "LEAD"}, {"name", "Agent LEAD"}, {"role", "Lead"}, {"parent_id", "S"},
                                       {"running", "false"}}),
                          QJsonObject({{"id", "DEV"}, {"name", "Agent DEV"}, {"role", "Dev"}, {"parent_id", "LEAD"},
                                       {"running", "true"}})}));
    const QJsonArray calls = status.value("calls").toArray();
    ASSERT_EQ(calls.size(), 12) << "the last 12 calls between the team's chats";
    EXPECT_EQ(calls.first().toObject(),
              QJsonObject({{"id", "CALL-02"}, {"from", "S"}, {"to", "DEV"}, {"status", "complete"}}));
    EXPECT_EQ(calls.last().toObject().value("id"), "CALL-13");

    // A stored user message makes OUT a valid source, so the refusal is about the team. An unknown
    // team id gets the same answer as a team the asker does not belong to.
    const QString outTurn = newIdentifier();
    message("OUT", outTurn, "user", "Go");
    ConversationBridgeRequest outsider = request("team_status", "OUT", outTurn);
    outsider.teamID = own.id;
    EXPECT_EQ(error(handle(outsider)), "Équipe introuvable pour ce chat.");
    EXPECT_EQ(error(ask("team_status", [](ConversationBridgeRequest& r) { r.teamID = "NONE"; })),
              "Équipe introuvable pour ce chat.");
}
