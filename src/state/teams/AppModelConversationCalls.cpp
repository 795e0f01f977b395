// Delegated calls: the dispatcher that turns each queued call into a turn of its target chat,
// the closing of calls when those turns end, and the row that shows each call in the turn
// that made it.

#include "state/AppModel.h"

#include "platform/Clock.h"
#include "platform/Identifiers.h"
#include "platform/Graphemes.h"
#include "model/ZudevError.h"

namespace {
// A refused or slow start is not sent again before this many seconds.
constexpr double dispatchRetryDelay = 20;
// A queued call waits while this many members of its target's team are busy. Targets that belong
// to no team are not held back by it.
constexpr int busyMembersPerTeam = 2;
// Caps only what a row displays; closeConversationCall hands the database the whole result.
constexpr int rowDetailLimit = 2000;

const QString queuedStatus = QStringLiteral("queued");
const QString runningStatus = QStringLiteral("running");
const QString completeStatus = QStringLiteral("complete");
const QString failedStatus = QStringLiteral("failed");

const QString targetGone = QStringLiteral("Chat cible archivé ou supprimé.");
const QString interrupted =
    QStringLiteral("Le tour délégué s'est interrompu sans réponse. Ouvre le chat cible pour le reprendre.");
const QString noAnswer = QStringLiteral("Le chat cible n'a pas répondu.");
const QString messageGone =
    QStringLiteral("Le message délégué a disparu du chat cible : l'appel ne peut plus aboutir.");
const QString idTaken =
    QStringLiteral("L'identifiant de cet appel désigne déjà un autre message : l'appel n'est pas envoyé.");

// Decides two things: whether answerDelegatedCall may still close a call, and whether a row shows
// the result or the prompt.
bool isFinal(const QString& status)
{
    return status == completeStatus || status == failedStatus;
}

// The delegated message is the call's own only when it is the user message it put in the target.
bool isDelegatedMessage(const ChatMessage& message, const ConversationCall& call)
{
    return message.threadID == call.targetThreadID && message.role == QLatin1StringView("user");
}
} // namespace

// Makes one pass over the open calls. A queued call is sent once its target is idle, its retry
// delay is over and its team has room. A running call gets past the busy check only when its
// target has gone idle without answerDelegatedCall having closed it, so its end is worked out from
// the stored messages. A failed database read leaves the call as it is for another pass.
void AppModel::dispatchConversationCalls()
{
    if (!m_database) return;
    QList<ConversationCall> calls;
    try {
        calls = m_database->queuedOrRunningConversationCalls();
    } catch (const ZudevError&) {
        return;
    }
    for (const ConversationCall& call : calls) {
        // Tested before the status, so a missing target fails a running call as well as a queued
        // one.
        const std::optional<ChatThread> target = availableThread(call.targetThreadID);
        if (!target) {
            closeConversationCall(call, failedStatus, targetGone);
            continue;
        }
        // The target may be working on this very call or on an unrelated turn; either way the call
        // keeps its status.
        if (isBusy(target->id)) continue;

        // A call's id is also the id of the user message it put in the target. The stored message
        // that follows that one is therefore the answer if the assistant wrote it, and anything
        // else means the turn stopped before answering.
        if (call.status == runningStatus) {
            std::optional<ChatMessage> message;
            std::optional<ChatMessage> following;
            try {
                // An interrupted turn that the turn engine can still resume keeps its checkpoint.
                if (m_database->turnCheckpoint(call.id)) continue;
                message = m_database->message(call.id);
                if (message) following = m_database->messageFollowing(*message);
            } catch (const ZudevError&) {
                continue;
            }
            if (!message || !isDelegatedMessage(*message, call)) {
                closeConversationCall(call, failedStatus, messageGone);
            } else if (following && following->role == QLatin1StringView("assistant")) {
                closeConversationCall(call, completeStatus, following->text);
            } else {
                closeConversationCall(call, failedStatus, interrupted);
            }
            continue;
        }

        if (call.status != queuedStatus) continue;
        const double now = Clock::shared().monotonic();
        // A call without an entry falls back to now, and now < now is false, so a first attempt is
        // not delayed. After an attempt at 100 the entry is 120: a pass at 119 skips the call and
        // one at 120 tries again.
        if (now < m_conversationDispatchAfter.value(call.id, now)) continue;
        if (const AgentTeam* team = teamOfMember(target->id)) {
            // The target itself is idle at this point, so the count covers its teammates: with one
            // busy the call may go, with two it waits.
            const auto busyMembers = std::count_if(team->members.begin(), team->members.end(),
                                                   [&](const AgentTeamMember& member) { return isBusy(member.threadID); });
            if (busyMembers >= busyMembersPerTeam) continue;
        }
        // Recorded before the attempt, so a failed read or a refused send also waits out the
        // delay. Calls held back by the busy checks above never get here and are looked at again
        // on the next pass.
        m_conversationDispatchAfter.insert(call.id, now + dispatchRetryDelay);
        std::optional<ChatMessage> existing;
        try {
            existing = m_database->message(call.id);
        } catch (const ZudevError&) {
            continue;
        }
        if (existing && !isDelegatedMessage(*existing, call)) {
            closeConversationCall(call, failedStatus, idTaken);
            continue;
        }
        // On false the call stays queued, with its retry delay already running.
        if (!sendDelegatedMessage(call.prompt, target->id, call.id)) continue;
        try {
            // If this write fails, the stored status stays queued. A later pass then finds the
            // message already in the target, does not send it twice, and writes the status again.
            m_database->updateConversationCall(call.id, runningStatus, std::nullopt);
        } catch (const ZudevError&) {
        }
        // The local copy of the call still says queued, so the new status is passed beside it.
        updateConversationCallActivity(call, runningStatus, std::nullopt);
    }
}

// Stores the call's id as the message id, which is what later ties the turn back to its call. True
// means the message is in the chat, whether sent now or found there.
bool AppModel::sendDelegatedMessage(const QString& text, const QString& threadID, const QString& messageID)
{
    if (!isUUIDText(messageID) || !m_database) return false;
    std::optional<ChatMessage> stored;
    try {
        stored = m_database->message(messageID);
    } catch (const ZudevError&) {
        return false;
    }
    // Started on an earlier attempt, which stopped before the call was marked running. A
    // message of another chat under that id is never taken for it.
    if (stored) return stored->threadID == threadID && stored->role == QLatin1StringView("user");
    return sendMessage(text, threadID, false, {}, messageID, std::nullopt, std::nullopt);
}

// Looks the message id up as a call id, since a delegated message carries the id of its call. A
// call still marked queued is closed too; one already final is left alone, so a second end cannot
// overwrite the first result.
void AppModel::answerDelegatedCall(const QString& threadID, const QString& messageID, bool answered,
                                   const QString& text, const std::optional<QString>& error)
{
    if (!m_database) return;
    std::optional<ConversationCall> call;
    try {
        call = m_database->conversationCall(messageID);
    } catch (const ZudevError&) {
        return;
    }
    // Only the call that put this message in this chat is answered by its turn.
    if (!call || call->targetThreadID != threadID || isFinal(call->status)) return;
    if (answered) closeConversationCall(*call, completeStatus, text);
    else closeConversationCall(*call, failedStatus, error.value_or(noAnswer));
}

// Callers must have checked m_database, which is used here without a test. If the write fails, the
// row still shows the end, while the call stays open in the database and a later pass can close
// it.
void AppModel::closeConversationCall(const ConversationCall& call, const QString& status, const QString& result)
{
    try {
        m_database->updateConversationCall(call.id, status, result);
    } catch (const ZudevError&) {
    }
    m_conversationDispatchAfter.remove(call.id);
    updateConversationCallActivity(call, status, result);
}

// Builds the call's row and puts it in one of three places: the list waiting for the turn's
// record, the live timeline, or the record already stored. An absent status means the one the call
// holds.
void AppModel::updateConversationCallActivity(const ConversationCall& call, const std::optional<QString>& status,
                                              const std::optional<QString>& result)
{
    const auto raiseRevision = [this] {
        ++m_agentTeamActivityRevision;
        Q_EMIT agentTeamActivityRevisionChanged();
    };
    // Calls in this mode get no row; only the revision changes.
    if (call.mode == QLatin1StringView("user_instruction")) {
        raiseRevision();
        return;
    }
    if (agentTeam(call.sourceThreadID) || agentTeam(call.targetThreadID)) raiseRevision();

    const QString shown = status.value_or(call.status);
    const bool finished = isFinal(shown);
    const auto target = std::find_if(m_threads.begin(), m_threads.end(),
                                     [&](const ChatThread& thread) { return thread.id == call.targetThreadID; });
    ActivityTimelineEvent row;
    // The same for each update of a call, so a later row replaces the earlier one in the stored
    // record instead of being added beside it.
    row.id = QStringLiteral("conversation:") + call.id;
    row.kind = ActivityTimelineEvent::Kind::tool;
    row.title = (call.mode == QLatin1StringView("ping") ? QStringLiteral("Ping") : QStringLiteral("Appelle"))
        + QStringLiteral(" « ") + (target == m_threads.end() ? QStringLiteral("un chat") : target->title)
        + QStringLiteral(" »");
    row.detail = characterPrefix(finished ? result.value_or(QString()) : call.prompt, rowDetailLimit);
    row.symbolName = QStringLiteral("person.2");
    row.timestamp = Date::now();
    row.isComplete = finished;
    // Left unset while the call is open, so an unfinished row claims neither success nor failure.
    if (finished) row.succeeded = shown == completeStatus;

    // Its turn's rows are being written: the row joins the record once it is stored.
    if (const auto awaiting = m_callActivityAwaitingRecord.find(call.sourceMessageID);
        awaiting != m_callActivityAwaitingRecord.end()) {
        awaiting->append(CallActivity{call, status, result});
        return;
    }
    // Live only in the very turn that made the call; a later turn of the chat is another turn.
    if (runsConversationTurn(call.sourceThreadID, call.sourceMessageID) && isBusy(call.sourceThreadID)) {
        receive(RuntimeEvents::Timeline{row}, call.sourceThreadID);
        return;
    }
    if (!m_database) return;
    QHash<QString, TurnChanges> records;
    try {
        records = m_database->turnChanges({call.sourceMessageID});
    } catch (const ZudevError&) {
        return;
    }
    const auto found = records.constFind(call.sourceMessageID);
    // With no stored record for that message there is nothing to attach the row to, and it is
    // dropped.
    if (found == records.constEnd()) return;
    std::optional<TurnChanges> record = *found;
    QList<ActivityTimelineEvent> rows = record->timelineEvents.value_or(QList<ActivityTimelineEvent>());
    const auto existing =
        std::find_if(rows.begin(), rows.end(), [&](const ActivityTimelineEvent& event) { return event.id == row.id; });
    if (existing != rows.end()) *existing = row;
    else rows.append(row);
    record->timelineEvents = rows;
    try {
        m_database->save(*record);
    } catch (const ZudevError& error) {
        // Returning here keeps the copies in memory from showing a row that was not saved.
        setErrorText(error.errorDescription());
        return;
    }
    ChatState& source = mutableChatState(call.sourceThreadID);
    // The call may belong to an older turn, whose record must not take the place of the latest
    // one.
    if (source.latestTurnChanges && source.latestTurnChanges->messageID == record->messageID) {
        source.latestTurnChanges = record;
        Q_EMIT chatStateChanged(call.sourceThreadID);
    }
    if (m_selectedThreadID == call.sourceThreadID) {
        m_turnChangesByMessage.insert(call.sourceMessageID, *record);
        Q_EMIT turnChangesByMessageChanged();
    }
}
