// Agent teams: planning, growing and messaging a team from an agent's request, and the user's
// instructions to agents.

#include "state/AppModel.h"

#include "platform/Identifiers.h"
#include "platform/MainQueue.h"
#include "platform/Graphemes.h"
#include "model/ZudevError.h"

#include <QJsonArray>
#include <QThreadPool>

namespace {
constexpr int instructionLimit = 4000;
constexpr int teamMessageLimit = 4000;
constexpr int previewLimit = 20;
// Behind the turns' own work in the pool, ahead of the bridge.
constexpr int userInitiatedPriority = 0;

const QString memberCannotPlan =
    QStringLiteral("Un spécialiste ne crée pas une seconde équipe ; seul son lead peut l'agrandir.");
const QString teamAtWork =
    QStringLiteral("Une équipe de ce chat travaille déjà. Affine-la avec team_add ou attends sa fin.");
const QString invalidPlan = QStringLiteral(
    "Donne un objectif, un bénéfice concret de la parallélisation et 1 à 3 rôles aux tâches distinctes.");
const QString unknownTeam = QStringLiteral("Équipe introuvable.");
const QString addRefused =
    QStringLiteral("Seul le main ou un lead direct peut ajouter un rôle, avec 3 spécialistes au maximum.");
const QString invalidMember = QStringLiteral("Nom, rôle ou tâche invalide ou déjà utilisé.");
const QString messageRefused = QStringLiteral("Destinataire interdit ou message invalide. Un spécialiste n'écrit "
                                              "qu'à son lead direct, ses pairs ou ses propres agents.");
const QString teamInstructionRefused =
    QStringLiteral("Choisis un agent actif et une instruction de 4 000 caractères maximum.");
const QString standaloneInstructionRefused = QStringLiteral("Chat introuvable ou instruction invalide.");
const QString closingBrief = QStringLiteral(
    "Travaille dans ce chat persistant. Inspecte le projet avant d'agir. Évite les fichiers possédés par un autre "
    "rôle ; demande au responsable si le périmètre se chevauche. Communique uniquement quand une décision ou un "
    "résultat le justifie : chaque message déclenche un tour payant. Utilise team_status puis team_message pour "
    "contacter ton responsable, tes pairs ou tes propres agents ; ne contacte pas le lead principal à travers "
    "plusieurs niveaux. Rends un résultat vérifié et concis.");

QJsonObject refusal(const QString& text)
{
    return QJsonObject{{QStringLiteral("error"), text}};
}

bool lengthWithin(const QString& text, qsizetype minimum, qsizetype maximum)
{
    // A text shorter in UTF-16 units than the minimum has fewer characters still.
    if (text.size() < minimum) return false;
    const qsizetype count = characterCount(text);
    // Both bounds are inclusive: with 2 and 120, a title of two characters passes and one of 121
    // fails.
    return count >= minimum && count <= maximum;
}

// Expects title and rationale already trimmed. An absent member list fails like an empty one, and
// createAgentTeam relies on that: it dereferences request.members right after this returns true.
bool isValidPlan(const QString& title, const QString& rationale, const std::optional<QList<AgentTeamMemberSpec>>& members)
{
    if (!lengthWithin(title, 2, 120) || !lengthWithin(rationale, 16, 500)) return false;
    if (!members || members->isEmpty() || members->size() > 3) return false;
    QSet<QString> names;
    for (const AgentTeamMemberSpec& member : *members) {
        // Plan entries are taken as written, spaces included.
        if (!lengthWithin(member.name, 2, 80) || !lengthWithin(member.role, 3, 160) || !lengthWithin(member.task, 12, 2500))
            return false;
        // Lower case makes "Testeur" and "testeur" duplicates, in keeping with the
        // case-insensitive comparison in addAgentTeamMember.
        const QString folded = member.name.toLower();
        if (names.contains(folded)) return false;
        names.insert(folded);
    }
    return true;
}

// Builds the prompt of a member's first call: who it is, who leads it, the shared goal, its own
// task, then the working rules common to the roles. The new chat has no earlier messages to draw
// on, so whatever the agent must know at the start has to be in this text.
QString roleBrief(const AgentTeamMember& member, const QString& teamTitle, const QString& rationale,
                  const QString& managerTitle, const QString& task)
{
    return QStringLiteral("Tu es ") + member.name + QStringLiteral(", rôle : ") + member.role
        + QStringLiteral(", dans l'équipe Zudev « ") + teamTitle + QStringLiteral(" ».\nTon responsable direct est « ")
        + managerTitle + QStringLiteral(" » (chat ") + member.parentThreadID + QStringLiteral(").\nObjectif global : ")
        + rationale + QStringLiteral("\nTâche confiée : ") + task + QStringLiteral("\n\n") + closingBrief;
}

// The member's chat takes its account, host, directories, model and effort from the requesting
// chat, so it works on the same project on the same machine. Its ID is the member's threadID,
// which is how team entries and chats are matched elsewhere.
ChatThread memberThread(const AgentTeamMember& member, const QString& teamTitle, const ChatThread& source, Date now)
{
    ChatThread thread;
    thread.id = member.threadID;
    thread.title = member.name + QStringLiteral(" · ") + teamTitle;
    thread.accountID = source.accountID;
    thread.hostID = source.hostID;
    thread.workDirectory = source.workDirectory;
    thread.createdAt = now;
    thread.updatedAt = now;
    thread.model = source.model;
    thread.reasoningEffort = source.reasoningEffort;
    thread.sourceDirectory = source.sourceDirectory;
    thread.isPinned = false;
    thread.isReady = false;
    return thread;
}

// The member's first turn, sent by the chat that planned or grew the team.
ConversationCall firstTask(const ChatThread& source, const QString& sourceMessageID, const AgentTeamMember& member,
                           const QString& brief, Date now)
{
    // The fields are given by position and must keep the order of the struct. The call starts as
    // queued and without a result.
    return ConversationCall{newIdentifier(), source.id, sourceMessageID, member.threadID, brief,
                            QStringLiteral("team_task"), QStringLiteral("queued"), std::nullopt, now};
}
} // namespace

QJsonObject AppModel::createAgentTeam(const ConversationBridgeRequest& request, const ChatThread& source)
{
    if (!m_database) return refusal(invalidPlan);
    if (m_agentTeamMemberIDs.contains(source.id)) return refusal(memberCannotPlan);
    // One source message yields one team. A plan sent again from the same message gets the
    // existing team back, whatever its new title or roles. This has to come before the check for
    // work in progress: the first team's own queued tasks would otherwise turn the repeat into a
    // refusal.
    for (const AgentTeam& team : m_agentTeams) {
        if (team.rootMessageID != request.sourceMessageID) continue;
        QJsonArray members;
        for (const AgentTeamMember& member : team.members)
            members.append(QJsonObject{{QStringLiteral("id"), member.threadID}, {QStringLiteral("name"), member.name}});
        return QJsonObject{{QStringLiteral("team_id"), team.id},
                           {QStringLiteral("status"), QStringLiteral("already_created")},
                           {QStringLiteral("members"), members}};
    }
    for (const AgentTeam& team : m_agentTeams) {
        // A chat may plan another team from a later message once none of its earlier teams has a
        // queued or running call.
        if (team.rootThreadID != source.id) continue;
        QList<ConversationCall> calls;
        try {
            calls = m_database->agentTeamCalls(team.id);
        } catch (const ZudevError&) {
            // A failed read counts as no work in progress, so it does not block the new plan.
            calls.clear();
        }
        const bool working = std::any_of(calls.begin(), calls.end(), [](const ConversationCall& call) {
            return call.status == QLatin1StringView("queued") || call.status == QLatin1StringView("running");
        });
        if (working) return refusal(teamAtWork);
    }
    const QString title = request.title.value_or(QString()).trimmed();
    const QString rationale = request.rationale.value_or(QString()).trimmed();
    if (!isValidPlan(title, rationale, request.members)) return refusal(invalidPlan);

    const Date now = Date::now();
    AgentTeam team{newIdentifier(), source.id, request.sourceMessageID, title, rationale, now, {}};
    QList<ChatThread> threads;
    QList<ConversationCall> calls;
    // Each round appends one entry to team.members, threads and calls, so the same index means the
    // same role in all three. The answer below pairs team.members[i] with calls[i] on that basis.
    for (const AgentTeamMemberSpec& spec : *request.members) {
        const AgentTeamMember member{team.id, newIdentifier(), source.id, spec.name, spec.role, now};
        team.members.append(member);
        threads.append(memberThread(member, title, source, now));
        calls.append(firstTask(source, request.sourceMessageID, member,
                               roleBrief(member, title, rationale, source.title, spec.task), now));
    }
    try {
        // Team, chats and first tasks go to the database together, and the model reloads
        // afterwards. A ZudevError from either step returns its text and skips the activity
        // updates below.
        m_database->createAgentTeam(team, threads, calls);
        reload();
    } catch (const ZudevError& error) {
        return refusal(error.errorDescription());
    }
    for (const ConversationCall& call : calls) updateConversationCallActivity(call, std::nullopt, std::nullopt);

    QJsonArray members;
    for (qsizetype i = 0; i < team.members.size(); ++i)
        members.append(QJsonObject{{QStringLiteral("id"), team.members[i].threadID},
                                   {QStringLiteral("name"), team.members[i].name},
                                   {QStringLiteral("role"), team.members[i].role},
                                   {QStringLiteral("call_id"), calls[i].id}});
    return QJsonObject{{QStringLiteral("team_id"), team.id},
                       {QStringLiteral("title"), title},
                       {QStringLiteral("members"), members},
                       {QStringLiteral("parallel_limit"), 2},
                       {QStringLiteral("message"), QStringLiteral("Chaque rôle garde son propre chat Zudev. Vérifie les "
                                                                  "résultats par call_id ; les tours coûtent du crédit.")}};
}

QJsonObject AppModel::addAgentTeamMember(const ConversationBridgeRequest& request, const ChatThread& source)
{
    const AgentTeam* found = teamWithID(request.teamID);
    if (!m_database || !found) return refusal(unknownTeam);
    // Copied because reload below may replace the list that found points into, while the answer
    // still needs the team's ID.
    const AgentTeam team = *found;
    // Without a parent ID the requesting chat becomes the new member's manager. The policy judges
    // the requester and the parent together, so an explicit parent is checked as well.
    const QString parent = request.parentID.value_or(source.id);
    if (!AgentTeamPolicy::mayAddMember(source.id, parent, team)) return refusal(addRefused);

    const QString name = request.name.value_or(QString()).trimmed();
    const QString role = request.role.value_or(QString()).trimmed();
    const QString task = request.task.value_or(QString()).trimmed();
    // Compares the trimmed name with the current members, ignoring case. The result is used in the
    // combined check below, so a taken name and a bad length get the same refusal.
    const bool nameTaken = std::any_of(team.members.begin(), team.members.end(), [&](const AgentTeamMember& member) {
        return member.name.compare(name, Qt::CaseInsensitive) == 0;
    });
    // A task may have 4000 characters here, against 2500 for a role inside a plan.
    if (!lengthWithin(name, 2, 80) || !lengthWithin(role, 3, 160) || !lengthWithin(task, 12, 4000) || nameTaken)
        return refusal(invalidMember);

    const Date now = Date::now();
    const AgentTeamMember member{team.id, newIdentifier(), parent, name, role, now};
    const ChatThread thread = memberThread(member, team.title, source, now);
    const ConversationCall call = firstTask(source, request.sourceMessageID, member,
                                            roleBrief(member, team.title, team.rationale, source.title, task), now);
    try {
        m_database->addAgentTeamMember(member, thread, call);
        reload();
    } catch (const ZudevError& error) {
        return refusal(error.errorDescription());
    }
    updateConversationCallActivity(call, std::nullopt, std::nullopt);
    return QJsonObject{{QStringLiteral("team_id"), team.id},
                       {QStringLiteral("member_id"), member.threadID},
                       {QStringLiteral("call_id"), call.id},
                       {QStringLiteral("status"), call.status}};
}

QJsonObject AppModel::sendAgentTeamMessage(const ConversationBridgeRequest& request, const ChatThread& source)
{
    const AgentTeam* team = teamWithID(request.teamID);
    const QString text = request.prompt.value_or(QString()).trimmed();
    // The order of these tests matters: canMessage dereferences the target and the team, so both
    // must have been found present before it runs.
    if (!m_database || !team || !request.target
        || !AgentTeamPolicy::canMessage(source.id, *request.target, *team) || text.isEmpty()
        || characterCount(text) > teamMessageLimit)
        return refusal(messageRefused);

    const QString mode = QStringLiteral("team_message");
    std::optional<ConversationCall> repeated;
    // The request's ID becomes the call's ID, so a request read twice finds its first call and
    // starts no second turn. An ID already taken by something else is refused.
    if (const auto refused = reusedCallIDRefusal(request, source, mode, &repeated)) return *refused;
    if (!repeated) {
        const ConversationCall call{request.id,
                                    source.id,
                                    request.sourceMessageID,
                                    *request.target,
                                    QStringLiteral("Message d'équipe de ") + source.title + QStringLiteral(" :\n\n") + text,
                                    mode,
                                    QStringLiteral("queued"),
                                    std::nullopt,
                                    Date::now()};
        try {
            m_database->saveConversationCall(call);
        } catch (const ZudevError& error) {
            return refusal(error.errorDescription());
        }
        updateConversationCallActivity(call, std::nullopt, std::nullopt);
    }
    return QJsonObject{{QStringLiteral("call_id"), request.id},
                       {QStringLiteral("team_id"), team->id},
                       {QStringLiteral("status"), QStringLiteral("queued")},
                       {QStringLiteral("message"),
                        QStringLiteral("Ce message déclenche un tour du destinataire et consomme du crédit.")}};
}

// MARK: the user's instructions

bool AppModel::queueAgentInstruction(const QString& teamID, const QString& targetThreadID, const QString& text)
{
    const QString instruction = text.trimmed();
    const AgentTeam* team = teamWithID(teamID);
    // Stays null when the target is the team's root. That is a valid target too, which is why
    // inTeam accepts either case and agentName has a fallback.
    const AgentTeamMember* member = nullptr;
    if (team)
        for (const AgentTeamMember& candidate : team->members)
            if (candidate.threadID == targetThreadID) member = &candidate;
    const bool inTeam = team && (team->rootThreadID == targetThreadID || member);
    // A missing team makes inTeam false, so the code after this block can use team without another
    // test. The text was trimmed first, so one made of spaces counts as empty.
    if (!m_database || !inTeam || !availableThread(targetThreadID) || instruction.isEmpty()
        || characterCount(instruction) > instructionLimit) {
        setErrorText(teamInstructionRefused);
        return false;
    }
    const QString agentName = member ? member->name : QStringLiteral("agent principal");
    // The instruction is filed under the team's root chat and root message even when a member
    // receives it. If the root is the target, source and target are the same chat.
    return saveUserInstruction(ConversationCall{
        newIdentifier(), team->rootThreadID, team->rootMessageID, targetThreadID,
        QStringLiteral("Instruction de l’utilisateur pour ") + agentName + QStringLiteral(" :\n\n") + instruction,
        QStringLiteral("user_instruction"), QStringLiteral("queued"), std::nullopt, Date::now()});
}

bool AppModel::queueStandaloneAgentInstruction(const QString& threadID, const QString& text)
{
    const QString instruction = text.trimmed();
    // agentTeam finds roots and members alike, so a chat belonging to a team is refused here and
    // has to be reached through queueAgentInstruction.
    if (!m_database || agentTeam(threadID) || !availableThread(threadID) || instruction.isEmpty()
        || characterCount(instruction) > instructionLimit) {
        setErrorText(standaloneInstructionRefused);
        return false;
    }
    // There is no source message to point to, so a fresh identifier fills that field, and the chat
    // is both source and target.
    return saveUserInstruction(ConversationCall{
        newIdentifier(), threadID, newIdentifier(), threadID,
        QStringLiteral("Instruction de l’utilisateur :\n\n") + instruction, QStringLiteral("user_instruction"),
        QStringLiteral("queued"), std::nullopt, Date::now()});
}

// Common end of both instruction paths. The callers have already checked m_database, which is used
// here without a test. When the write fails, the error text is set and the revision stays as it
// was, so no listener is told of an instruction that was not stored.
bool AppModel::saveUserInstruction(const ConversationCall& call)
{
    try {
        m_database->saveConversationCall(call);
    } catch (const ZudevError& error) {
        setErrorText(error.errorDescription());
        return false;
    }
    // The number rises before the signal, so a listener reading it sees the new value. Dispatching
    // comes after the write, when the call can be found in the database. The bridge loop
    // dispatches as well at the end of a pass; doing it here spares the user that wait.
    ++m_agentTeamActivityRevision;
    Q_EMIT agentTeamActivityRevisionChanged();
    dispatchConversationCalls();
    return true;
}

// A missing database and a failed read both look like an empty list, so callers cannot tell them
// from a chat without instructions.
QList<ConversationCall> AppModel::userInstructions(const QString& targetThreadID) const
{
    if (!m_database) return {};
    try {
        return m_database->userInstructionCalls(targetThreadID);
    } catch (const ZudevError&) {
        return {};
    }
}

// Reads the latest messages in the thread pool and hands them to done through postToMain. The case
// without a database takes the same way back, so the caller has one form of delivery to deal with.
void AppModel::agentConversationPreview(const QString& threadID, std::function<void(QList<ChatMessage>)> done)
{
    if (!m_database) {
        postToMain(this, [done] { done({}); });
        return;
    }
    // Taken here so that the pool job works from a copied path and leaves the model's members
    // alone. The job passes self on to postToMain and does not dereference it.
    const QString path = m_database->path();
    QPointer<AppModel> self(this);
    QThreadPool::globalInstance()->start(
        [self, path, threadID, done] {
            QList<ChatMessage> messages;
            try {
                // The job opens its own Database instead of sharing m_database with the main
                // thread. It asks for at most 20 messages, and a failed read still reaches done,
                // as an empty list.
                Database reader(path, true);
                messages = reader.recentMessages(threadID, previewLimit);
            } catch (const ZudevError&) {
                messages.clear();
            }
            postToMain(self, [done, messages] { done(messages); });
        },
        userInitiatedPriority);
}
