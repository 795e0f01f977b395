// Finishing a turn: the answer and its image, the change record, the checkpoint, the chat's
// per-turn state; the stop command.

#include "state/AppModel.h"
#include "state/chats/MessageMarkdown.h"

#include "model/database/ArchiveCompactionCoordinator.h"
#include "model/ZudevError.h"
#include "platform/Identifiers.h"
#include "platform/MainQueue.h"
#include "runtime/remote/RemoteTurnProcess.h"
#include "runtime/RuntimeDisplay.h"
#include "state/turns/TurnRecords.h"

#include <QThreadPool>

// A finished turn as it is handed to the store, and what the main thread does with it once
// the store is done.
struct FinishedTurn {
    QString threadID;
    ChatThread thread;
    QString text;
    std::optional<MemoryTurnInput> memoryInput;
    std::optional<ImageGenerationRequest> imageRequest;
    std::optional<ChatMessage> message;
    QList<ChatAttachment> attachments;
    std::optional<TurnChanges> record;
    bool success = false;
    std::optional<QString> error;
    std::optional<QString> delegatedMessageID;
};

struct FinishedTurnWrites {
    bool answerStored = false;
    bool recordStored = false;
    bool checkpointDropped = false;
    QStringList errors; // in the order they happened
};

namespace {
// From this length (UTF-16 units) on, the answer's encoding and row leave megabytes freed in
// the writing thread's heap.
constexpr qsizetype longAnswer = qsizetype(1) << 18;

// The same steps, each on its own, as a failure of one must not undo the others: the answer,
// the change record, then the checkpoint, which is the only copy of an answer the store refused
// and stays for the next start, which stores the answer from it without running the agent again.
FinishedTurnWrites writeFinishedTurn(const std::function<Database&()>& store, const FinishedTurn& turn)
{
    FinishedTurnWrites writes;
    if (turn.message) {
        try {
            store().saveAssistantMessage(*turn.message, turn.attachments);
            writes.answerStored = true;
        } catch (const ZudevError& failure) {
            writes.errors.append(failure.errorDescription());
        }
    }
    if (turn.record) {
        try {
            store().save(*turn.record);
            writes.recordStored = true;
        } catch (const ZudevError& failure) {
            writes.errors.append(failure.errorDescription());
        }
    }
    const bool answerLost = turn.message && !writes.answerStored;
    const bool imageTurnUnanswered = turn.imageRequest && !(turn.success && writes.answerStored);
    if (writes.recordStored && !answerLost && !imageTurnUnanswered) {
        try {
            store().deleteTurnCheckpoint(turn.record->messageID);
            writes.checkpointDropped = true;
        } catch (const ZudevError& failure) {
            writes.errors.append(failure.errorDescription());
        }
    }
    return writes;
}
} // namespace

// The store's writes grow with the answer (its row, then its checkpoint's rows freed): they run
// on the store's writing thread while the chat stays busy, so nothing of the chat is written
// between them, and the turn is settled on the main thread once they are done.
void AppModel::finishTurn(const QString& threadID, const std::shared_ptr<RuntimeDisplay>& display, bool success,
                          const std::optional<QString>& error, const std::optional<TurnChanges>& changes,
                          Date providerCompletedAt, const std::optional<QString>& delegatedMessageID)
{
    const auto found = std::find_if(m_threads.begin(), m_threads.end(),
                                    [&](const ChatThread& thread) { return thread.id == threadID; });
    if (!chatState(threadID).busy || found == m_threads.end()) return;

    FinishedTurn turn;
    turn.threadID = threadID;
    turn.thread = *found;
    turn.success = success;
    turn.error = error;
    turn.delegatedMessageID = delegatedMessageID;
    turn.text = display->takeText();
    const QStringList activities = display->takeActivities();
    const QList<ActivityTimelineEvent> timeline = display->takeTimelineEvents();
    ChatState& state = mutableChatState(threadID);
    turn.memoryInput = std::exchange(state.memoryTurnInput, std::nullopt);
    turn.imageRequest = state.imageRequest;
    const std::optional<GeneratedImageResult> image = std::exchange(state.generatedImage, std::nullopt);

    if (!turn.text.isEmpty() || image) {
        turn.message = ChatMessage{newIdentifier(), threadID, QStringLiteral("assistant"),
                                   turn.text.isEmpty() ? QStringLiteral("Image créée") : turn.text, Date::now()};
        if (image)
            turn.attachments.append(ChatAttachment{newIdentifier(), turn.message->id, threadID,
                                                   generatedImageAttachmentName(image->path), image->path,
                                                   image->mimeType, image->byteCount});
    }
    if (changes) {
        QList<SubagentRecord> subagents = settledSubagents(chatState(threadID).subagents, success);
        mutableChatState(threadID).subagents = subagents;
        turn.record = finishedTurnChanges(
            *changes, TurnFinishFacts{activities, timeline, subagents, display->startedAt(), providerCompletedAt,
                                      turn.imageRequest});
    }
    // Nothing saves the checkpoint again once the writes are handed over, and a Stop meanwhile
    // does not finish the turn a second time.
    ChatState& handing = mutableChatState(threadID);
    handing.checkpointSaveTask.cancel();
    handing.checkpointSaveTask = BackgroundTask();
    handing.turnMessageID.reset();
    handing.completing = true;

    if (!m_database) {
        settleFinishedTurn(turn, FinishedTurnWrites{turn.message.has_value(), turn.record.has_value(), false, {}});
        return;
    }
    // The live rows are taken: a call of this turn that changes from now on waits for the record.
    if (turn.record) m_callActivityAwaitingRecord.insert(turn.record->messageID, {});
    QPointer<AppModel> self(this);
    Database::writeInBackground(
        m_database->path(),
        [self, turn](const std::function<Database&()>& store) {
            const FinishedTurnWrites writes = writeFinishedTurn(store, turn);
            postToMain([self, turn, writes] {
                if (self) self->settleFinishedTurn(turn, writes);
            });
        },
        turn.text.size() >= longAnswer);
}

void AppModel::settleFinishedTurn(const FinishedTurn& turn, const FinishedTurnWrites& writes)
{
    const QString& threadID = turn.threadID;
    const ChatThread& thread = turn.thread;
    const QString& text = turn.text;
    const bool success = turn.success;
    const std::optional<QString>& error = turn.error;
    const bool answerStored = writes.answerStored;
    const bool recordStored = writes.recordStored;
    for (const QString& failure : writes.errors) setErrorText(failure);
    // The writing connection dropped the rows; this one forgets what it had written of them.
    if (writes.checkpointDropped && m_database) {
        try {
            m_database->deleteTurnCheckpoint(turn.record->messageID);
        } catch (const ZudevError&) {
        }
    }
    if (answerStored) {
        const ChatMessage& message = *turn.message;
        publishToCloud(message, turn.attachments);
        if (!turn.attachments.isEmpty()) {
            m_attachmentsByMessage.insert(message.id, turn.attachments);
            Q_EMIT attachmentsByMessageChanged();
        }
        if (m_selectedThreadID == threadID) setMessages(m_messages + QList<ChatMessage>{message});
        if (success && turn.memoryInput) m_services.memory->record(*turn.memoryInput, text);
    }
    if (recordStored) {
        const TurnChanges& record = *turn.record;
        mutableChatState(threadID).latestTurnChanges = record;
        if (m_selectedThreadID == threadID) {
            m_turnChangesByMessage.insert(record.messageID, record);
            Q_EMIT turnChangesByMessageChanged();
        }
    }

    ChatState& current = mutableChatState(threadID);
    current.busy = false;
    if (thread.archivedAt && m_database) {
        const QString path = m_database->path();
        // A chat archived while its turn ran is compacted once the turn is over.
        postToMain(this, [path, threadID] { ArchiveCompactionCoordinator::shared().schedule(path, threadID); });
    }
    current.interruptedCheckpoint.reset();
    current.checkpointSaveTask.cancel();
    current.checkpointSaveTask = BackgroundTask();
    current.recoveryTask.cancel();
    current.recoveryTask = BackgroundTask();
    current.providerSessionID.reset();
    current.providerFinalCandidate.reset();
    current.remoteOffset.reset();
    current.resuming = false;
    current.recoveryAttempts = 0;
    current.providerCompletion.reset();
    current.imageRequest.reset();
    current.agentProcess.reset();

    const std::optional<Host> machine = host(thread);
    if (recordStored && success && answerStored && machine && machine->sshAlias) {
        const QString alias = *machine->sshAlias;
        const QString messageID = turn.record->messageID;
        QThreadPool::globalInstance()->start([alias, threadID, messageID] {
            RemoteTurnProcess::cleanup(alias, threadID, messageID);
        });
    }
    if (answerStored && m_selectedThreadID != threadID) setThreadReady(threadID, true);
    if (turn.delegatedMessageID)
        answerDelegatedCall(threadID, *turn.delegatedMessageID, success && answerStored, text, error);

    ChatState& last = mutableChatState(threadID);
    last.preparationTask.cancel();
    last.preparationTask = BackgroundTask();
    last.liveTurnMetrics.reset();
    last.remoteAuthenticationPreparationID.reset();
    const bool automaticGoalTurn = std::exchange(last.automaticGoalTurn, false);
    last.automaticGoalID.reset();
    last.completing = false;
    last.runtimeDisplay.reset();
    // The live view's parse belongs to the stream that just ended, unless the selected chat
    // still streams its own.
    const bool selectedStreams = m_selectedThreadID && chatState(*m_selectedThreadID).runtimeDisplay;
    if (!selectedStreams) StreamingMessageBlockCache::shared().clear();
    if (automaticGoalTurn && last.goal && last.goal->status == GoalStatus::active && last.goal->autoContinueEnabled) {
        ThreadGoal goal = *last.goal;
        goal.nextRunAt = Date::now().addingSeconds(goal.continuationInterval);
        persistGoal(goal);
    }
    Q_EMIT chatStateChanged(threadID);
    if (turn.record) {
        // Now against the stored record, the turn being over.
        for (const CallActivity& waiting : m_callActivityAwaitingRecord.take(turn.record->messageID))
            updateConversationCallActivity(waiting.call, waiting.status, waiting.result);
    }

    if (success) {
        releaseRuntime(threadID, false);
        if (answerStored) dispatchQueuedMessages();
    } else {
        if (error) setErrorText(*error);
        releaseRuntime(threadID, true);
    }
}

void AppModel::preservePartialReply(const TurnCheckpoint& checkpoint, const QString& threadID)
{
    const std::optional<ActivityTimelineEvent> row = partialReplyEvent(checkpoint);
    if (!row) return;
    const bool present = std::any_of(checkpoint.timelineEvents.begin(), checkpoint.timelineEvents.end(),
                                     [&](const ActivityTimelineEvent& event) { return event.id == row->id; });
    const std::shared_ptr<RuntimeDisplay> display = chatState(threadID).runtimeDisplay;
    if (present || !display) return;
    if (m_database) {
        try {
            m_database->saveTurnCheckpointEvent(checkpoint.messageID, *row);
        } catch (const ZudevError& error) {
            setErrorText(error.errorDescription());
        }
    }
    display->addTimelineEvent(*row);
}

void AppModel::publishToCloud(const ChatMessage& message, const QList<ChatAttachment>& attachments)
{
    // Behind the turn's own work in the pool.
    constexpr int utilityPriority = -1;
    std::shared_ptr<CloudChatSyncService> cloud = m_services.cloudChatSync;
    QThreadPool::globalInstance()->start([cloud, message, attachments] { cloud->publishMessage(message, attachments); },
                                         utilityPriority);
}

void AppModel::stopSelected()
{
    if (!m_selectedThreadID) return;
    const QString threadID = *m_selectedThreadID;
    ChatState& state = mutableChatState(threadID);
    state.preparationTask.cancel();
    state.preparationTask = BackgroundTask();
    state.remoteAuthenticationPreparationID.reset();
    if (const std::shared_ptr<ChatRuntime> runtime = state.runtime) {
        // The kill after the grace period would die with the application: noted, it is finished
        // by the next start if the application quits first.
        if (state.agentProcess && state.agentProcess->isAlive()) endAgentProcess(*state.agentProcess);
        runtime->cancel();
        return;
    }
    if (state.busy) receive(RuntimeEvents::Completed{false, std::nullopt}, threadID);
}
