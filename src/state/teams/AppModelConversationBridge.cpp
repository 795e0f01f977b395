// The conversation bridge: the loop that reads the agents' request files on every machine and
// answers them, and the handling of "list", "call", "ping", "status" and "team_status".

#include "state/AppModel.h"

#include "platform/Clock.h"
#include "platform/Identifiers.h"
#include "platform/MainQueue.h"
#include "platform/Paths.h"
#include "platform/TextSearch.h"
#include "platform/Graphemes.h"
#include "model/ZudevError.h"

#include <QJsonArray>
#include <QThreadPool>

namespace {
// These waits run from the end of one pass to the start of the next, so a slow fetch stretches the
// rhythm and does not pile up passes.
constexpr double busyPassInterval = 1;
constexpr double idlePassInterval = 2;
constexpr double idleRemotePollInterval = 30;
// A remote agent's request written just before its turn ended is still accepted this long after.
constexpr double remoteTurnGrace = 30;
// A request read again (its answer lost on the way) gets its first answer back for this long.
constexpr double replayLifetime = 600;
// Behind the turns' own work in the pool.
constexpr int utilityPriority = -1;

constexpr int listLimit = 40;
constexpr int contextMessageLimit = 120;
constexpr int candidateLimit = 8;
constexpr int targetLimit = 200;
constexpr int taskLimit = 8000;
constexpr int statusResultLimit = 12000;
constexpr int teamStatusCallLimit = 12;

const QString sourceMissing = QStringLiteral("Tour source Zudev introuvable sur cette machine.");
const QString unknownKind = QStringLiteral("Méthode de conversation inconnue.");
const QString turnOver =
    QStringLiteral("Ce tour Zudev est terminé : une demande qui modifie les chats n'est acceptée que pendant son tour.");
const QString invalidCall = QStringLiteral("Indique un chat cible et une tâche de 8 000 caractères maximum.");
const QString targetMissing = QStringLiteral("Chat cible introuvable.");
const QString targetAmbiguous = QStringLiteral("Titre ambigu : précise le projet, l'hôte ou l'ID.");
const QString memberScope =
    QStringLiteral("Ce rôle peut contacter uniquement son responsable direct, ses pairs et ses propres agents.");
const QString treeOnly = QStringLiteral("Ce rôle d'équipe n'est accessible que depuis son arbre.");
const QString callMissing = QStringLiteral("Appel introuvable pour ce chat.");
const QString teamMissing = QStringLiteral("Équipe introuvable pour ce chat.");
const QString reusedID = QStringLiteral("Cet identifiant de demande est déjà pris : réécris la demande avec un nouvel id.");

QJsonObject refusal(const QString& text)
{
    return QJsonObject{{QStringLiteral("error"), text}};
}

// These kinds need the source's turn to be running. The others, such as status, are answered after
// it too. A new kind that writes must be added here, or handleConversationBridge lets it through
// without the turn check.
bool isMutating(const QString& kind)
{
    return kind == QLatin1StringView("call") || kind == QLatin1StringView("ping")
        || kind == QLatin1StringView("team_plan") || kind == QLatin1StringView("team_add")
        || kind == QLatin1StringView("team_message");
}

// Kinds whose first answer is replayed: handled again, they would answer differently.
bool isReplayed(const QString& kind)
{
    // team_message is left out although it writes: sendAgentTeamMessage recognises a repeat by its
    // request ID and builds the same answer again.
    return kind == QLatin1StringView("call") || kind == QLatin1StringView("ping")
        || kind == QLatin1StringView("team_plan") || kind == QLatin1StringView("team_add");
}

bool containsIgnoringCase(const QString& text, const QString& part)
{
    return localizedCaseInsensitiveContains(text, part);
}

// The bridge folder a machine's requests are read from: this computer's for every machine
// without alias, else the one its alias reaches. Two machines sharing one are read once, so no
// request is answered twice.
QString bridgeMachine(const Host& host)
{
    return host.sshAlias.value_or(QString());
}

// Request IDs are unique at best within one folder, so the machine is part of the key. ID "7"
// gives "build/7" under the alias "build" and "/7" on this computer.
QString requestKey(const ConversationBridgeEnvelope& envelope)
{
    return bridgeMachine(envelope.host) + u'/' + envelope.request.id;
}

QString trimmedField(const std::optional<QString>& field)
{
    return field.value_or(QString()).trimmed();
}
} // namespace

// MARK: the loop

void AppModel::startConversationBridge()
{
    // Cancelling first keeps a single chain of passes alive when this is called again. A fetch of
    // the old chain may still be running; its requests are answered when it returns, but it
    // schedules no further pass.
    m_conversationBridgeTask.cancel();
    m_conversationBridgeTask = BackgroundTask::make();
    runConversationBridgePass(m_conversationBridgeTask);
}

// One pass has three steps: the machines are chosen here, their folders are read in the thread
// pool, and finishConversationBridgePass answers the requests and schedules the next pass.
void AppModel::runConversationBridgePass(BackgroundTask task)
{
    if (task.isCancelled()) return;
    QSet<QString> activeHosts;
    QSet<QString> graceHosts;
    const double now = Clock::shared().monotonic();
    for (const ChatThread& thread : m_threads) {
        const ChatState& state = chatState(thread.id);
        // A machine whose chat ended its turn at most 30 seconds ago stays in the pass, so a
        // request written at the very end is read while runsConversationTurn can still accept it.
        if (state.busy) activeHosts.insert(thread.hostID);
        else if (state.endedTurnMessageID && now - state.endedTurnAt <= remoteTurnGrace) graceHosts.insert(thread.hostID);
    }
    // With no poll recorded yet, the poll is due at once. After one at 100, passes before 130
    // leave quiet remote machines out, and the first pass from 130 on takes them in again.
    const bool idlePoll = !m_lastIdleRemoteBridgePoll || now - *m_lastIdleRemoteBridgePoll >= idleRemotePollInterval;
    if (idlePoll) m_lastIdleRemoteBridgePoll = now;
    QList<Host> machines;
    QSet<QString> folders;
    for (const Host& host : m_hosts) {
        // This test must come before the folder is claimed. An idle host that is passed over would
        // otherwise take the folder from an active host with the same alias, whose requests would
        // then wait. Hosts without an alias are read in every pass.
        if (host.sshAlias && !activeHosts.contains(host.id) && !graceHosts.contains(host.id) && !idlePoll) continue;
        if (folders.contains(bridgeMachine(host))) continue;
        folders.insert(bridgeMachine(host));
        machines.append(host);
    }

    // The number lets a later step tell whether a listing may be older than an answer. Several
    // fetches can be running when startConversationBridge is called during one, hence a set and
    // not a single value.
    const quint64 fetchNumber = ++m_bridgeFetchCount;
    m_bridgeFetchesRunning.insert(fetchNumber);
    const bool busy = !activeHosts.isEmpty();
    // The job gets its own shared pointer and copies of the other values, so reading the folders
    // does not depend on the model staying alive. The model is touched again in the part posted to
    // the main queue.
    const std::shared_ptr<ConversationBridgeService> transport = m_services.conversationBridge;
    QPointer<AppModel> self(this);
    QThreadPool::globalInstance()->start(
        [self, task, fetchNumber, busy, machines, transport] {
            QList<ConversationBridgeEnvelope> envelopes;
            for (const Host& host : machines) envelopes += transport->fetch(host);
            postToMain(self, [self, task, fetchNumber, busy, envelopes] {
                self->finishConversationBridgePass(task, fetchNumber, envelopes, busy);
            });
        },
        utilityPriority);
}

void AppModel::finishConversationBridgePass(BackgroundTask task, quint64 fetchNumber,
                                            const QList<ConversationBridgeEnvelope>& envelopes, bool busy)
{
    m_bridgeFetchesRunning.remove(fetchNumber);
    const std::shared_ptr<ConversationBridgeService> transport = m_services.conversationBridge;
    QPointer<AppModel> self(this);
    for (const ConversationBridgeEnvelope& envelope : envelopes) {
        const QString key = requestKey(envelope);
        // The response to this request is still being written, so the folder may list it again.
        // Handling it now would answer it twice.
        if (m_bridgeRequestsInFlight.contains(key)) continue;
        // A note made at fetch 7 covers listings numbered 7 or lower, as they may have been read
        // before the response was there. Fetch 8 started after it, so a request it still lists did
        // not get its answer and goes through again.
        if (const auto answered = m_bridgeAnsweredAtFetch.constFind(key);
            answered != m_bridgeAnsweredAtFetch.constEnd() && fetchNumber <= *answered)
            continue;
        // The answer is worked out here, where the model may be read and changed; writing it to
        // the machine is left to the pool. The key marks the request as in flight until
        // conversationResponseWritten clears it.
        const QJsonObject answer = answerConversationRequest(envelope);
        m_bridgeRequestsInFlight.insert(key);
        QThreadPool::globalInstance()->start(
            [self, transport, answer, envelope, key] {
                transport->respond(answer, envelope.request, envelope.host);
                postToMain(self, [self, key] { self->conversationResponseWritten(key); });
            },
            utilityPriority);
    }
    // Notes that no running fetch can still list are done with.
    const quint64 oldestRunning = m_bridgeFetchesRunning.isEmpty()
        ? m_bridgeFetchCount + 1
        : *std::min_element(m_bridgeFetchesRunning.begin(), m_bridgeFetchesRunning.end());
    // With fetches 8 and 9 running, a note at 7 is dropped and one at 8 stays, since fetch 8 may
    // yet list that request. With none running the bound is the count plus one, above any note, so
    // the map is emptied.
    m_bridgeAnsweredAtFetch.removeIf([&](const auto& note) { return note.value() < oldestRunning; });

    dispatchQueuedMessages();
    retryRemoteQueueSyncs();
    // Comes after the loop over the requests, so a call queued by one of them can be dispatched in
    // the same pass and need not wait for the next.
    dispatchConversationCalls();
    // Tested after the work, not before it: a cancelled chain still answers what it has fetched,
    // then ends here.
    if (task.isCancelled()) return;
    task.setWaiting(Clock::shared().after(busy ? busyPassInterval : idlePassInterval, this,
                                          [this, task] { runConversationBridgePass(task); }));
}

// Moves the key from in flight to answered. The note takes the latest fetch number, not that of
// the fetch that brought the request, because a fetch started in the meantime may also have listed
// it before the response was written.
void AppModel::conversationResponseWritten(const QString& key)
{
    m_bridgeRequestsInFlight.remove(key);
    m_bridgeAnsweredAtFetch.insert(key, m_bridgeFetchCount);
}

QJsonObject AppModel::answerConversationRequest(const ConversationBridgeEnvelope& envelope)
{
    const double now = Clock::shared().monotonic();
    // Expired answers are cleared whenever a request comes in, so no timer is needed and the
    // lookup below can trust what it finds to be current.
    m_bridgeReplays.removeIf([&](const auto& replay) { return replay.value().expiresAt <= now; });
    const ConversationBridgeRequest& request = envelope.request;
    const QString key = requestKey(envelope);
    // Chat and kind must match as well as the key. The same ID sent by another chat or for another
    // kind goes on to the handler and does not receive this answer.
    if (const auto replay = m_bridgeReplays.constFind(key); replay != m_bridgeReplays.constEnd()
        && replay->sourceThreadID == request.sourceThreadID && replay->kind == request.kind)
        return replay->answer;
    const QJsonObject answer = handleConversationBridge(envelope);
    // Refusals are kept too. A team_plan refused as invalid gets the same refusal for 600 seconds
    // under its ID, so a corrected plan has to come with a new one.
    if (isReplayed(request.kind))
        m_bridgeReplays.insert(key, BridgeReplay{request.sourceThreadID, request.kind, answer, now + replayLifetime});
    return answer;
}

// MARK: handling

QJsonObject AppModel::handleConversationBridge(const ConversationBridgeEnvelope& envelope)
{
    const ConversationBridgeRequest& request = envelope.request;
    // This comes before anything else because the handlers judge rights by the chat it returns. It
    // also yields nothing without a database, which is why handlers such as listConversations and
    // callConversation use m_database without testing it.
    const std::optional<ChatThread> source = conversationSource(envelope);
    if (!source) return refusal(sourceMissing);
    if (isMutating(request.kind) && !runsConversationTurn(source->id, request.sourceMessageID))
        return refusal(turnOver);
    const QString& kind = request.kind;
    if (kind == QLatin1StringView("list")) return listConversations(request, *source);
    if (kind == QLatin1StringView("call") || kind == QLatin1StringView("ping")) return callConversation(request, *source);
    if (kind == QLatin1StringView("status")) return conversationCallStatus(request, *source);
    if (kind == QLatin1StringView("team_plan")) return createAgentTeam(request, *source);
    if (kind == QLatin1StringView("team_add")) return addAgentTeamMember(request, *source);
    if (kind == QLatin1StringView("team_message")) return sendAgentTeamMessage(request, *source);
    if (kind == QLatin1StringView("team_status")) return agentTeamStatus(request, *source);
    return refusal(unknownKind);
}

// A request names its own source, so the claim is checked against the model: the chat must exist
// on the machine the request was read from, and the message must be a user message of that chat. A
// failed read counts as no source.
std::optional<ChatThread> AppModel::conversationSource(const ConversationBridgeEnvelope& envelope) const
{
    const ConversationBridgeRequest& request = envelope.request;
    const auto found = std::find_if(m_threads.begin(), m_threads.end(), [&](const ChatThread& thread) {
        if (thread.id != request.sourceThreadID) return false;
        const std::optional<Host> machine = host(thread);
        // Compared by folder, not by host ID. When several hosts share a folder it is read through
        // one of them, which need not be the host this chat is set to.
        return machine && bridgeMachine(*machine) == bridgeMachine(envelope.host);
    });
    if (found == m_threads.end() || !m_database) return std::nullopt;
    std::optional<ChatMessage> message;
    try {
        message = m_database->message(request.sourceMessageID);
    } catch (const ZudevError&) {
        return std::nullopt;
    }
    if (!message || message->threadID != found->id || message->role != QLatin1StringView("user")) return std::nullopt;
    return *found;
}

// Accepts the turn now running, a turn whose answer is being stored, and a remote turn that ended
// within the grace period. The chat being busy is not enough: the message must be the one that
// started the turn, so a request left over from an earlier turn is turned down.
bool AppModel::runsConversationTurn(const QString& threadID, const QString& messageID) const
{
    const ChatState& state = chatState(threadID);
    if (state.busy && state.turnMessageID == messageID) return true;
    if (state.endedTurnMessageID != messageID) return false;
    // Ending: the answer is being stored.
    if (state.busy) return state.completing;
    const auto thread = std::find_if(m_threads.begin(), m_threads.end(),
                                     [&](const ChatThread& candidate) { return candidate.id == threadID; });
    const std::optional<Host> machine = thread == m_threads.end() ? std::nullopt : host(*thread);
    // The grace period needs a host with an alias; on this computer a request is refused as soon
    // as the turn has ended. A remote turn that ended at 100 is accepted up to and including 130.
    return machine && machine->sshAlias && Clock::shared().monotonic() - state.endedTurnAt <= remoteTurnGrace;
}

// Looks at members and not at roots, so null means the chat is in nobody's team as a member,
// though it may lead one. The pointer leads into m_agentTeams and must not be kept across a
// reload.
const AgentTeam* AppModel::teamOfMember(const QString& threadID) const
{
    for (const AgentTeam& team : m_agentTeams)
        for (const AgentTeamMember& member : team.members)
            if (member.threadID == threadID) return &team;
    return nullptr;
}

// An absent ID equals no team's ID, so callers can pass the request's optional field unchecked and
// test the result for null.
const AgentTeam* AppModel::teamWithID(const std::optional<QString>& teamID) const
{
    for (const AgentTeam& team : m_agentTeams)
        if (team.id == teamID) return &team;
    return nullptr;
}

// Finds a team through its root or a member and returns a copy, which stays valid after a reload.
// A chat that has planned several teams gets the first one in the order of m_agentTeams.
std::optional<AgentTeam> AppModel::agentTeam(const QString& threadID) const
{
    for (const AgentTeam& team : m_agentTeams) {
        if (team.rootThreadID == threadID) return team;
        for (const AgentTeamMember& member : team.members)
            if (member.threadID == threadID) return team;
    }
    return std::nullopt;
}

QJsonObject AppModel::listConversations(const ConversationBridgeRequest& request, const ChatThread& source)
{
    const QString query = trimmedField(request.query);
    const LocalizedStandardSearch matcher(query, LocalizedStandardSearch::Ignoring::caseOnly);
    const AgentTeam* sourceTeam = teamOfMember(source.id);
    QSet<QString> ledMembers;
    // Gathers the members this chat leads itself. They are the exception to the rule below that
    // hides team members from chats outside their team.
    if (!sourceTeam)
        for (const AgentTeam& team : m_agentTeams)
            if (team.rootThreadID == source.id)
                for (const AgentTeamMember& member : team.members) ledMembers.insert(member.threadID);

    QList<const ChatThread*> listed;
    for (const ChatThread& thread : m_threads) {
        if (thread.archivedAt || thread.id == source.id) continue;
        // A member sees the chats it may write to under its team's policy, and nothing else. Other
        // chats see ordinary chats and their own members.
        if (sourceTeam) {
            if (!AgentTeamPolicy::canMessage(source.id, thread.id, *sourceTeam)) continue;
        } else if (m_agentTeamMemberIDs.contains(thread.id) && !ledMembers.contains(thread.id)) {
            continue;
        }
        if (!query.isEmpty() && !matcher.matches(thread.title) && !matcher.matches(thread.workDirectory)) continue;
        listed.append(&thread);
    }
    // Newest first, chats updated at the same time in the model's order: the pointers run in
    // that order, so they break ties as a stable sort would.
    const auto newer = [](const ChatThread* a, const ChatThread* b) {
        return a->updatedAt != b->updatedAt ? a->updatedAt > b->updatedAt : a < b;
    };
    const qsizetype kept = std::min<qsizetype>(listed.size(), listLimit);
    // At most 40 entries are sent, so the rest need no order. With 100 matches the first 40 places
    // are sorted and the others cut off; with 3, kept is 3 and the whole list is sorted.
    std::partial_sort(listed.begin(), listed.begin() + kept, listed.end(), newer);
    listed.resize(kept);

    QStringList ids;
    for (const ChatThread* thread : listed) ids.append(thread->id);
    QHash<QString, QList<ChatMessage>> recent;
    try {
        // Asks for the messages of the listed chats in one read, not one per chat. If it fails,
        // the chats are still listed, with empty context.
        recent = m_database->recentMessagesByChat(ids, 2);
    } catch (const ZudevError&) {
        recent.clear();
    }
    QJsonArray conversations;
    for (const ChatThread* thread : listed) {
        QStringList context;
        for (const ChatMessage& message : recent.value(thread->id))
            context.append(message.role + QStringLiteral(": ") + characterPrefix(message.text, contextMessageLimit));
        const std::optional<Host> machine = host(*thread);
        conversations.append(QJsonObject{{QStringLiteral("id"), thread->id},
                                         {QStringLiteral("title"), thread->title},
                                         {QStringLiteral("project"), lastPathComponent(thread->workDirectory)},
                                         {QStringLiteral("host"), machine ? machine->name : QString()},
                                         {QStringLiteral("context"), context.join(QStringLiteral(" | "))}});
    }
    return QJsonObject{{QStringLiteral("conversations"), conversations}};
}

// There are three outcomes. A returned object is a refusal to pass on. Otherwise a filled repeated
// means this chat has already stored this call in this mode, and an untouched one means the ID is
// free. Callers must look at both before saving. The earlier call's target and text are not
// compared with the new request's.
std::optional<QJsonObject> AppModel::reusedCallIDRefusal(const ConversationBridgeRequest& request,
                                                         const ChatThread& source, const QString& mode,
                                                         std::optional<ConversationCall>* repeated)
{
    // A read that fails counts as nothing found.
    std::optional<ConversationCall> call;
    std::optional<ChatMessage> message;
    try {
        call = m_database->conversationCall(request.id);
    } catch (const ZudevError&) {
        call.reset();
    }
    try {
        message = m_database->message(request.id);
    } catch (const ZudevError&) {
        message.reset();
    }
    // The id becomes a message of the target chat: one naming another message, or another
    // chat's call, would hand that conversation's reply to this agent.
    if (call && call->sourceThreadID == source.id && call->mode == mode) {
        // A message with the call's ID is expected once the call has reached its target chat. In
        // another chat it is a clash.
        if (message && (message->threadID != call->targetThreadID || message->id != call->id)) return refusal(reusedID);
        *repeated = call;
        return std::nullopt;
    }
    // Here the ID belongs to another chat's call, to a call of another mode or to a message
    // without a matching call.
    if (call || message) return refusal(reusedID);
    return std::nullopt;
}

QJsonObject AppModel::callConversation(const ConversationBridgeRequest& request, const ChatThread& source)
{
    const QString target = trimmedField(request.target);
    const QString task = trimmedField(request.prompt);
    if (target.isEmpty() || task.isEmpty() || characterCount(target) > targetLimit || characterCount(task) > taskLimit)
        return refusal(invalidCall);

    std::optional<ConversationCall> repeated;
    if (const auto refused = reusedCallIDRefusal(request, source, request.kind, &repeated)) return *refused;
    // A repeat reports the status the call has by now and skips the search for the target, so it
    // still works if that chat has since been renamed or archived.
    if (repeated)
        return QJsonObject{{QStringLiteral("call_id"), repeated->id},
                           {QStringLiteral("target_id"), repeated->targetThreadID},
                           {QStringLiteral("status"), repeated->status}};

    const QString hint = trimmedField(request.context);
    QList<const ChatThread*> candidates;
    for (const ChatThread& thread : m_threads) {
        if (thread.archivedAt || thread.id == source.id) continue;
        // The target may be an ID or a whole title, in any case. Titles can be shared by several
        // chats, so matches are collected and the optional hint narrows them by directory or host
        // name.
        if (thread.id.compare(target, Qt::CaseInsensitive) != 0 && thread.title.compare(target, Qt::CaseInsensitive) != 0)
            continue;
        if (!hint.isEmpty()) {
            const std::optional<Host> machine = host(thread);
            if (!containsIgnoringCase(thread.workDirectory, hint) && !(machine && containsIgnoringCase(machine->name, hint)))
                continue;
        }
        candidates.append(&thread);
    }
    // One match is needed to go on. With several, up to 8 are returned with their IDs so the agent
    // can ask again precisely; with none, the list is empty.
    if (candidates.size() != 1) {
        QJsonArray shown;
        for (const ChatThread* thread : candidates.mid(0, candidateLimit))
            shown.append(QJsonObject{{QStringLiteral("id"), thread->id},
                                     {QStringLiteral("title"), thread->title},
                                     {QStringLiteral("project"), lastPathComponent(thread->workDirectory)}});
        return QJsonObject{{QStringLiteral("error"), candidates.isEmpty() ? targetMissing : targetAmbiguous},
                           {QStringLiteral("candidates"), shown}};
    }
    const ChatThread& chosen = *candidates.first();
    // Both ends are checked. A member calling out is held to its own team's policy, and a member
    // being called is covered by the next test. A root calling its own member passes this one,
    // being no member itself, and is judged by the second.
    if (const AgentTeam* team = teamOfMember(source.id); team && !AgentTeamPolicy::canMessage(source.id, chosen.id, *team))
        return refusal(memberScope);
    if (const AgentTeam* team = teamOfMember(chosen.id); team && !AgentTeamPolicy::canMessage(source.id, chosen.id, *team))
        return refusal(treeOnly);

    const bool ping = request.kind == QLatin1StringView("ping");
    const QString prompt = (ping ? QStringLiteral("Ping") : QStringLiteral("Appel"))
        + QStringLiteral(" de l'agent du chat « ") + source.title + QStringLiteral(" » :\n\n") + task;
    const ConversationCall call{request.id, source.id,          request.sourceMessageID,   chosen.id, prompt,
                                request.kind, QStringLiteral("queued"), std::nullopt, Date::now()};
    try {
        // Stored before the activity is updated, so a failed write leaves no trace of the call in
        // the chat and the agent gets the error's text.
        m_database->saveConversationCall(call);
    } catch (const ZudevError& error) {
        return refusal(error.errorDescription());
    }
    updateConversationCallActivity(call, std::nullopt, std::nullopt);
    return QJsonObject{{QStringLiteral("call_id"), call.id},
                       {QStringLiteral("target_id"), chosen.id},
                       {QStringLiteral("title"), chosen.title},
                       {QStringLiteral("status"), call.status},
                       {QStringLiteral("message"), QStringLiteral("Le chat cible gardera son historique Zudev.")}};
}

QJsonObject AppModel::conversationCallStatus(const ConversationBridgeRequest& request, const ChatThread& source)
{
    if (!request.callID || !isUUIDText(*request.callID)) return refusal(callMissing);
    std::optional<ConversationCall> call;
    try {
        call = m_database->conversationCall(*request.callID);
    } catch (const ZudevError&) {
        return refusal(callMissing);
    }
    // Another chat's call gets the same refusal as an unknown ID, so the answer does not reveal
    // that it exists.
    if (!call || call->sourceThreadID != source.id) return refusal(callMissing);
    // A call that has no result yet gives an empty text; a long result is cut to its first 12000
    // characters.
    return QJsonObject{{QStringLiteral("call_id"), call->id},
                       {QStringLiteral("status"), call->status},
                       {QStringLiteral("result"), characterPrefix(call->result.value_or(QString()), statusResultLimit)}};
}

QJsonObject AppModel::agentTeamStatus(const ConversationBridgeRequest& request, const ChatThread& source)
{
    const AgentTeam* team = teamWithID(request.teamID);
    if (!team) return refusal(teamMissing);
    // The root and any member may ask, and they see the whole team, not just the chats they may
    // write to. An outsider gets the same refusal as for an unknown team.
    const bool belongs = team->rootThreadID == source.id
        || std::any_of(team->members.begin(), team->members.end(),
                       [&](const AgentTeamMember& member) { return member.threadID == source.id; });
    if (!belongs) return refusal(teamMissing);

    QList<ConversationCall> calls;
    try {
        calls = m_database->agentTeamCalls(team->id);
    } catch (const ZudevError&) {
        // A failed read leaves the recent calls empty; the members are still reported, as they
        // come from the model.
        calls.clear();
    }
    const QSet<QString> busy = busyThreads();
    QJsonArray members;
    // The running state is sent as the text "true" or "false", not as a JSON boolean, so a reader
    // has to compare strings.
    for (const AgentTeamMember& member : team->members)
        members.append(QJsonObject{{QStringLiteral("id"), member.threadID},
                                   {QStringLiteral("name"), member.name},
                                   {QStringLiteral("role"), member.role},
                                   {QStringLiteral("parent_id"), member.parentThreadID},
                                   {QStringLiteral("running"), busy.contains(member.threadID) ? QStringLiteral("true")
                                                                                              : QStringLiteral("false")}});
    QJsonArray recent;
    // Takes the last 12 calls of the list. With 30 calls it starts at index 18; with 5 the
    // difference is negative, and the maximum with 0 makes it start at the first.
    for (const ConversationCall& call : calls.mid(std::max<qsizetype>(0, calls.size() - teamStatusCallLimit)))
        recent.append(QJsonObject{{QStringLiteral("id"), call.id},
                                  {QStringLiteral("from"), call.sourceThreadID},
                                  {QStringLiteral("to"), call.targetThreadID},
                                  {QStringLiteral("status"), call.status}});
    return QJsonObject{{QStringLiteral("team_id"), team->id},
                       {QStringLiteral("title"), team->title},
                       {QStringLiteral("members"), members},
                       {QStringLiteral("calls"), recent}};
}
