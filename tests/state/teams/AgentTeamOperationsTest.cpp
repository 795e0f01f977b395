/*
 * Sends team requests through the conversation bridge as a chat's running turn would, then checks
 * both the JSON answer and what was stored: teams, member chats and queued calls. Each request
 * names a source chat and the message whose turn is asking, so a test must start a turn before
 * speaking for a chat. Calls are not run to their end here; they stay open until a test marks them
 * complete, and that decides whether a team still counts as working. Refusals are compared by
 * their exact text, which tells apart the rule that was broken.
 */
#include "state/teams/ConversationFixture.h"

// "team_plan", "team_add" and "team_message" from the root chat "S" (title "Source"), whose
// turn runs message `turn`.
namespace {
class AgentTeamOperationsTest : public ConversationTest {
protected:
    void SetUp() override
    {
        ConversationTest::SetUp();
        // The model, effort and source directory are set so that the plan test can see them copied
        // to the member chats.
        ChatThread source = chat("S", "Source");
        source.model = "gpt-test";
        source.reasoningEffort = "high";
        source.sourceDirectory = "/src/origine";
        store().save(source);
        start();
        turn = startTurn("S");
    }

    // The default role holds no "lead", so a member made with it cannot add others.
    static AgentTeamMemberSpec spec(const QString& name, const QString& role = QStringLiteral("Développeur"),
                                    const QString& task = QStringLiteral("Écris les tests du module"))
    {
        return {name, role, task};
    }
    // Without a source message the request belongs to the current `turn`. When another chat is the
    // source, its own message must be passed as well, since `turn` is a message of "S".
    QJsonObject plan(const QList<AgentTeamMemberSpec>& members, const QString& title = QStringLiteral("Refonte API"),
                     const QString& rationale = QStringLiteral("Deux pistes indépendantes à mener en parallèle"),
                     const QString& source = QStringLiteral("S"), const std::optional<QString>& sourceMessage = {})
    {
        ConversationBridgeRequest asked = request("team_plan", source, sourceMessage.value_or(turn));
        asked.title = title;
        asked.rationale = rationale;
        asked.members = members;
        return handle(asked);
    }
    // Leaving the parent empty is a case of its own: the new member then goes under the chat that
    // asks.
    QJsonObject add(const QString& teamID, const QString& name, const std::optional<QString>& parent = std::nullopt,
                    const QString& source = QStringLiteral("S"), const std::optional<QString>& sourceMessage = {},
                    const QString& task = QStringLiteral("Relis la documentation"),
                    const QString& role = QStringLiteral("Relecteur"))
    {
        ConversationBridgeRequest asked = request("team_add", source, sourceMessage.value_or(turn));
        asked.teamID = teamID;
        asked.parentID = parent;
        asked.name = name;
        asked.role = role;
        asked.task = task;
        return handle(asked);
    }
    // The default id is evaluated at each call, so two plain calls are two separate requests. Pass
    // the same id twice to test a repeat.
    QJsonObject teamMessage(const QString& teamID, const QString& target, const QString& text,
                            const QString& source = QStringLiteral("S"), const std::optional<QString>& sourceMessage = {},
                            const QString& id = newIdentifier())
    {
        ConversationBridgeRequest asked = request("team_message", source, sourceMessage.value_or(turn), id);
        asked.teamID = teamID;
        asked.target = target;
        asked.prompt = text;
        return handle(asked);
    }
    // Starts a turn of a member chat, so that it may send requests; its message id.
    QString memberTurn(const QString& threadID) { return startTurn(threadID, "Continue"); }
    // Closes every open call directly in the store, without playing any runtime. A team with open
    // calls counts as working and blocks a new plan from the same chat.
    void finishAllCalls()
    {
        for (const ConversationCall& call : reader()->queuedOrRunningConversationCalls())
            store().updateConversationCall(call.id, "complete", "ok");
    }

    // Message of the current turn of "S", read by the helpers when they are called. A test that
    // starts another turn of "S" must assign it again, or its requests will still speak for the
    // old one.
    QString turn;
};
} // namespace

TEST_F(AgentTeamOperationsTest, APlanIsCheckedInCharactersBeforeAnythingIsStored)
{
    // One text answers every invalid plan, so the case name is what tells which limit failed.
    const QString refused =
        "Donne un objectif, un bénéfice concret de la parallélisation et 1 à 3 rôles aux tâches distinctes.";
    const QString rationale = "Deux pistes indépendantes à mener en parallèle";
    // Cases sit on both sides of the limits. The rocket takes two UTF-16 units, so 120 of them
    // have a QString size of 240 and still pass: length is counted in characters. The rationale of
    // 16 has 19 units with its spaces and newline, and passes because 16 remain after trimming.
    // The name " A " passes with its three raw characters, while "A" is refused.
    const struct {
        const char* name;
        QList<AgentTeamMemberSpec> members;
        QString title;
        QString rationale;
        bool accepted;
    } cases[] = {
        {"a title of 1", {spec("Ada")}, "R", rationale, false},
        {"a title of 121", {spec("Ada")}, QString(121, u't'), rationale, false},
        {"a title of 120 emoji", {spec("Ada")}, QString("🚀").repeated(120), rationale, true},
        {"a rationale of 15", {spec("Ada")}, "Refonte", QString(15, u'r'), false},
        {"a rationale of 16 after trimming", {spec("Ada")}, "Refonte", "  " + QString(16, u'r') + "\n", true},
        {"no member", {}, "Refonte", rationale, false},
        {"four members", {spec("A1"), spec("A2"), spec("A3"), spec("A4")}, "Refonte", rationale, false},
        {"names alike but for case", {spec("Ada"), spec("ADA")}, "Refonte", rationale, false},
        {"a task of 2,500", {spec("Ada", "Dev", QString(2500, u'x'))}, "Refonte", rationale, true},
        {"a task of 2,501", {spec("Ada", "Dev", QString(2501, u'x'))}, "Refonte", rationale, false},
        {"a role of 2", {spec("Ada", "QA")}, "Refonte", rationale, false},
        {"a name of 1", {spec("A")}, "Refonte", rationale, false},
        {"a task of 11", {spec("Ada", "Dev", QString(11, u'x'))}, "Refonte", rationale, false},
        {"a name padded to length", {spec(" A ")}, "Refonte", rationale, true},
    };
    for (const auto& c : cases) {
        // One team per planning turn: each accepted case plans from a fresh turn of its own.
        endTurn("S", "Fini.");
        // Without this, the calls of the last accepted case would leave its team working and the
        // next plan would be refused for that reason instead.
        finishAllCalls();
        clock.advance(1);
        turn = startTurn("S");
        const QJsonObject answer = plan(c.members, c.title, c.rationale);
        if (c.accepted) EXPECT_TRUE(answer.contains("team_id")) << c.name << " " << qPrintable(error(answer));
        else EXPECT_EQ(answer, QJsonObject({{"error", refused}})) << c.name;
    }
    // Four cases are accepted: the 120 emoji, the rationale of 16, the task of 2,500 and the
    // padded name. A refused plan that stored a team would raise the count.
    EXPECT_EQ(model().agentTeams().size(), 4);
    // Plan entries keep their spaces; only title and rationale are trimmed.
    EXPECT_EQ(model().agentTeams().first().members.first().name, " A ");
}

TEST_F(AgentTeamOperationsTest, APlanStoresTheTeamItsMemberChatsAndTheirFirstTasksAtOnce)
{
    const QJsonObject answer =
        plan({spec("Ada", "Tech lead", "Conçois le schéma"), spec("Linus", "Tests", "Écris les tests d'intégration")},
             "  Refonte API  ");
    const QString teamID = answer.value("team_id").toString();
    ASSERT_FALSE(teamID.isEmpty()) << qPrintable(error(answer));
    EXPECT_EQ(answer.value("title"), "Refonte API");
    EXPECT_EQ(answer.value("parallel_limit"), QJsonValue(2));
    EXPECT_TRUE(answer.value("parallel_limit").isDouble());
    EXPECT_EQ(answer.value("message"),
              "Chaque rôle garde son propre chat Zudev. Vérifie les résultats par call_id ; les tours coûtent du crédit.");

    ASSERT_EQ(model().agentTeams().size(), 1) << "the model is reloaded before the answer";
    const AgentTeam team = model().agentTeams().first();
    EXPECT_EQ(team.rootThreadID, "S");
    EXPECT_EQ(team.rootMessageID, turn);
    const QJsonArray members = answer.value("members").toArray();
    ASSERT_EQ(members.size(), 2);
    for (int i = 0; i < 2; ++i) {
        const QJsonObject shown = members[i].toObject();
        // Pairs the two lists by position: the answer gives the members in the order the team
        // holds them.
        const AgentTeamMember& member = team.members[i];
        EXPECT_EQ(shown.value("id"), member.threadID);
        EXPECT_EQ(shown.value("name"), member.name);
        EXPECT_EQ(shown.value("role"), member.role);
        EXPECT_EQ(member.parentThreadID, "S");
        EXPECT_TRUE(model().agentTeamMemberIDs().contains(member.threadID));

        const auto thread = std::find_if(model().threads().begin(), model().threads().end(),
                                         [&](const ChatThread& t) { return t.id == member.threadID; });
        // Must stop the test here, because the lines below dereference the iterator.
        ASSERT_NE(thread, model().threads().end());
        // The title joins the member's name to the trimmed team title, for example "Ada · Refonte
        // API".
        EXPECT_EQ(thread->title, member.name + " · Refonte API");
        EXPECT_EQ(thread->accountID, accountID);
        EXPECT_EQ(thread->hostID, hostID);
        EXPECT_EQ(thread->workDirectory, project());
        EXPECT_EQ(thread->model, "gpt-test");
        EXPECT_EQ(thread->reasoningEffort, "high");
        EXPECT_EQ(thread->sourceDirectory, "/src/origine");
        EXPECT_FALSE(thread->worktreeBranch);
        EXPECT_FALSE(thread->isPinned);

        // The call id in the answer leads to the stored first task, which waits in the queue with
        // the planning turn as its source.
        const auto call = storedCall(shown.value("call_id").toString());
        ASSERT_TRUE(call);
        EXPECT_EQ(call->mode, "team_task");
        EXPECT_EQ(call->status, "queued");
        EXPECT_EQ(call->sourceThreadID, "S");
        EXPECT_EQ(call->sourceMessageID, turn);
        EXPECT_EQ(call->targetThreadID, member.threadID);
    }
    // Compared in full, so any change to the wording has to be made here too. The request fills in
    // the name, role, title, rationale and task; the superior's title and id come from the root
    // chat "S".
    const QString brief = storedCall(members[0].toObject().value("call_id").toString())->prompt;
    EXPECT_EQ(brief, "Tu es Ada, rôle : Tech lead, dans l'équipe Zudev « Refonte API ».\nTon responsable direct est "
                     "« Source » (chat S).\nObjectif global : Deux pistes indépendantes à mener en parallèle\n"
                     "Tâche confiée : Conçois le schéma\n\nTravaille dans ce chat persistant. Inspecte le projet avant "
                     "d'agir. Évite les fichiers possédés par un autre rôle ; demande au responsable si le périmètre se "
                     "chevauche. Communique uniquement quand une décision ou un résultat le justifie : chaque message "
                     "déclenche un tour payant. Utilise team_status puis team_message pour contacter ton responsable, "
                     "tes pairs ou tes propres agents ; ne contacte pas le lead principal à travers plusieurs niveaux. "
                     "Rends un résultat vérifié et concis.");
    // One row per member task in the planning turn.
    int rows = 0;
    for (const ActivityTimelineEvent& row : liveRows("S"))
        rows += row.id.startsWith("conversation:");
    EXPECT_EQ(rows, 2);

    // A team is found from a member's chat id as well as from its root's, and an unknown id gives
    // nothing.
    EXPECT_EQ(model().agentTeam(team.members[1].threadID)->id, teamID);
    EXPECT_EQ(model().agentTeam("S")->id, teamID);
    EXPECT_FALSE(model().agentTeam("NOBODY"));
}

TEST_F(AgentTeamOperationsTest, OneTeamPerTurnAndOneWorkingTeamPerChat)
{
    const QString first = plan({spec("Ada")}).value("team_id").toString();
    // A second plan in the same turn gets the first team back and its content is ignored: two
    // members were asked for, yet the answer shows the one already there.
    const QJsonObject again = plan({spec("Autre"), spec("Encore")}, "Autre titre");
    EXPECT_EQ(again.value("team_id"), first);
    EXPECT_EQ(again.value("status"), "already_created");
    EXPECT_EQ(again.value("members").toArray().size(), 1);
    EXPECT_EQ(model().agentTeams().size(), 1);

    endTurn("S", "Fini.");
    turn = startTurn("S");
    // The turn is new, but Ada's first task is still queued, so the chat's team counts as working.
    EXPECT_EQ(error(plan({spec("Bob")})),
              "Une équipe de ce chat travaille déjà. Affine-la avec team_add ou attends sa fin.");
    finishAllCalls();
    EXPECT_TRUE(plan({spec("Bob")}).contains("team_id"));

    // A member never founds a team, even once its team rests.
    finishAllCalls();
    const QString memberID = model().agentTeams().first().members.first().threadID;
    const QString memberMessage = memberTurn(memberID);
    // Both the source and the message are the member's. With all calls finished, the working-team
    // rule cannot be the cause of this refusal.
    EXPECT_EQ(error(plan({spec("Carl")}, "Sous-équipe", "Deux pistes indépendantes à mener en parallèle", memberID,
                         memberMessage)),
              "Un spécialiste ne crée pas une seconde équipe ; seul son lead peut l'agrandir.");
}

TEST_F(AgentTeamOperationsTest, AddingAMemberFollowsTheTeamRules)
{
    // What separates the two members is the role: "Tech lead" makes Ada a lead, "Tests" does not
    // make Linus one.
    const QJsonObject planned = plan({spec("Ada", "Tech lead"), spec("Linus", "Tests")});
    const QString teamID = planned.value("team_id").toString();
    const QString lead = planned.value("members").toArray()[0].toObject().value("id").toString();
    const QString tester = planned.value("members").toArray()[1].toObject().value("id").toString();
    const QString refusedRule = "Seul le main ou un lead direct peut ajouter un rôle, avec 3 spécialistes au maximum.";
    const QString invalid = "Nom, rôle ou tâche invalide ou déjà utilisé.";

    EXPECT_EQ(add("NONE", "Grace"), QJsonObject({{"error", "Équipe introuvable."}}));
    EXPECT_EQ(error(add(teamID, "Grace", tester)), refusedRule) << "under a member that is no lead";
    const QString testerMessage = memberTurn(tester);
    // No parent is given, so Linus would add under himself, which his role does not allow.
    EXPECT_EQ(error(add(teamID, "Grace", std::nullopt, tester, testerMessage)), refusedRule) << "by a member that is no lead";
    EXPECT_EQ(error(add(teamID, "ada")), invalid) << "a name taken, in any case";
    // An added member's task may have 4,000 characters, against 2,500 for a task in a plan.
    EXPECT_EQ(error(add(teamID, "Grace", std::nullopt, "S", std::nullopt, QString(4001, u'x'))), invalid);
    EXPECT_EQ(error(add(teamID, "G")), invalid);

    const QString leadMessage = memberTurn(lead);
    // Name, role and task are all trimmed here, unlike the entries of a plan. The task is 4,004
    // characters long as sent and passes because 4,000 remain.
    const QJsonObject added =
        add(teamID, "  Grace  ", std::nullopt, lead, leadMessage, "  " + QString(4000, u'x') + "  ", " Relectrice ");
    ASSERT_EQ(added.value("status"), "queued") << qPrintable(error(added));
    EXPECT_EQ(added.value("team_id"), teamID);
    const AgentTeam team = *model().agentTeam(lead);
    ASSERT_EQ(team.members.size(), 3);
    EXPECT_EQ(team.members[2].threadID, added.value("member_id").toString());
    EXPECT_EQ(team.members[2].parentThreadID, lead) << "under the asking lead when no parent is given";
    EXPECT_EQ(team.members[2].name, "Grace");
    EXPECT_EQ(team.members[2].role, "Relectrice");
    const auto call = storedCall(added.value("call_id").toString());
    ASSERT_TRUE(call);
    EXPECT_EQ(call->sourceThreadID, lead);
    // The superior is now the lead, shown by the title of its chat, which already carries the
    // team's name.
    EXPECT_TRUE(call->prompt.contains("Ton responsable direct est « Ada · Refonte API » (chat " + lead + ")"));
    EXPECT_TRUE(call->prompt.contains("\nTâche confiée : " + QString(4000, u'x') + "\n\n"));

    // Ada, Linus and Grace fill the team, so even the root is refused. This check depends on the
    // successful addition above.
    EXPECT_EQ(error(add(teamID, "Hopper")), refusedRule) << "three members at most";
}

TEST_F(AgentTeamOperationsTest, TeamMessagesGoOnlyWhereThePolicyAllows)
{
    const QJsonObject planned = plan({spec("Ada", "Tech lead"), spec("Linus", "Tests")});
    const QString teamID = planned.value("team_id").toString();
    const QString lead = planned.value("members").toArray()[0].toObject().value("id").toString();
    const QString tester = planned.value("members").toArray()[1].toObject().value("id").toString();
    const QString refused = "Destinataire interdit ou message invalide. Un spécialiste n'écrit qu'à son lead direct, "
                            "ses pairs ou ses propres agents.";

    const QString id = newIdentifier();
    const QJsonObject sent = teamMessage(teamID, lead, "  Avance sur le schéma  ", "S", std::nullopt, id);
    // The answer returns the request's own id as the call id, which is what makes a repeat
    // recognisable.
    EXPECT_EQ(sent, QJsonObject({{"call_id", id},
                                 {"team_id", teamID},
                                 {"status", "queued"},
                                 {"message", "Ce message déclenche un tour du destinataire et consomme du crédit."}}));
    // The stored prompt is the trimmed text behind a line naming the sender by its chat title.
    EXPECT_EQ(storedCall(id)->prompt, "Message d'équipe de Source :\n\nAvance sur le schéma");
    EXPECT_EQ(storedCall(id)->mode, "team_message");
    EXPECT_EQ(teamMessage(teamID, lead, "Avance sur le schéma", "S", std::nullopt, id), sent) << "handled twice";
    // Two first tasks from the plan and one message: the repeat added no call.
    EXPECT_EQ(reader()->agentTeamCalls(teamID).size(), 3);

    const QString testerMessage = memberTurn(tester);
    // An empty error means the request was accepted. Both members sit directly under "S", which
    // makes them peers.
    EXPECT_EQ(error(teamMessage(teamID, lead, "Une question", tester, testerMessage)), "") << "a peer";
    const struct {
        const char* name;
        QString team;
        QString target;
        QString text;
    } refusals[] = {
        {"an unknown team", "NONE", lead, "Bonjour"},
        {"itself", teamID, "S", "Bonjour"},
        {"a chat outside the team", teamID, "OUT", "Bonjour"},
        {"a blank message", teamID, lead, " \n "},
        {"4,001 characters", teamID, lead, QString(4001, u'x')},
    };
    for (const auto& c : refusals) EXPECT_EQ(error(teamMessage(c.team, c.target, c.text)), refused) << c.name;
    EXPECT_EQ(error(teamMessage(teamID, lead, QString(4000, u'x'))), "");

    // The id of another chat's call is never taken for a repeat.
    const QString taken = "Cet identifiant de demande est déjà pris : réécris la demande avec un nouvel id.";
    // The repeat is recognised by its id and source chat alone: target and text differ from the
    // first request, and no error comes back.
    EXPECT_EQ(error(teamMessage(teamID, tester, "Bonjour", "S", std::nullopt, id)), "") << "its own repeat";
    // The same id from Linus is refused, because the call it names was made by "S".
    EXPECT_EQ(error(teamMessage(teamID, lead, "Bonjour", tester, testerMessage, id)), taken);
}
