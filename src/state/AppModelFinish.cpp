// Finishing a turn: the answer and its image, the change record, the checkpoint, the chat's
// per-turn state; the stop command.

#include "state/AppModel.h"
#include "state/MessageMarkdown.h"

#include "model/ArchiveCompactionCoordinator.h"
#include "platform/Identifiers.h"
#include "platform/MainQueue.h"
#include "runtime/RemoteTurnProcess.h"
#include "runtime/RuntimeDisplay.h"
#include "model/ZudevError.h"
#include "state/TurnRecords.h"
#include "state/MessageMarkdown.h"

#include <QThreadPool>

// Ends a turn in a fixed order: store the answer, store the change record, reset the per-turn
// state, drop the checkpoint, then release the runtime. A storage failure is reported but does not
// stop the sequence; answerStored and recordStored carry the outcome to the later steps, which
// decide from them what may be discarded.
void AppModel::finishTurn(const QString& threadID, const std::shared_ptr<RuntimeDisplay>& display, bool success,
                          const std::optional<QString>& error, const std::optional<TurnChanges>& changes,
                          Date providerCompletedAt, const std::optional<QString>& delegatedMessageID)
{
    const auto found = std::find_if(m_threads.begin(), m_threads.end(),
                                    [&](const ChatThread& thread) { return thread.id == threadID; });
    // busy is cleared further down, so a second completion for the same turn stops here instead of
    // storing the answer twice.
    if (!chatState(threadID).busy || found == m_threads.end()) return;
    // A copy, so the later steps do not depend on the iterator into m_threads staying valid.
    const ChatThread thread = *found;

    const QString text = display->takeText();
    const QStringList activities = display->takeActivities();
    const QList<ActivityTimelineEvent> timeline = display->takeTimelineEvents();
    ChatState& state = mutableChatState(threadID);
    // Taken out of the state so the next turn cannot pick up this turn's memory input; the
    // generated image is handled the same way.
    const std::optional<MemoryTurnInput> memoryInput = std::exchange(state.memoryTurnInput, std::nullopt);
    const std::optional<ImageGenerationRequest> imageRequest = state.imageRequest;
    const std::optional<GeneratedImageResult> image = std::exchange(state.generatedImage, std::nullopt);

    // An image alone counts as an answer. Its message gets a fixed caption, while memory and a
    // delegated call still receive the raw, empty text.
    const bool hasAnswer = !text.isEmpty() || image;
    bool answerStored = false;
    if (hasAnswer) {
        const ChatMessage message{newIdentifier(), threadID, QStringLiteral("assistant"),
                                  text.isEmpty() ? QStringLiteral("Image créée") : text, Date::now()};
        QList<ChatAttachment> attachments;
        if (image)
            attachments.append(ChatAttachment{newIdentifier(), message.id, threadID,
                                              generatedImageAttachmentName(image->path), image->path, image->mimeType,
                                              image->byteCount});
        // Without a database the answer counts as stored, so it is still shown and published.
        answerStored = true;
        if (m_database) {
            try {
                m_database->saveAssistantMessage(message, attachments);
            } catch (const ZudevError& failure) {
                setErrorText(failure.errorDescription());
                answerStored = false;
            }
        }
        // An answer the database refused is not published, shown or recorded in memory.
        if (answerStored) {
            publishToCloud(message, attachments);
            if (!attachments.isEmpty()) {
                m_attachmentsByMessage.insert(message.id, attachments);
                Q_EMIT attachmentsByMessageChanged();
            }
            // m_messages holds the selected chat's messages, so an answer for another chat must
            // not be appended to it.
            if (m_selectedThreadID == threadID) setMessages(m_messages + QList<ChatMessage>{message});
            if (success && memoryInput) m_services.memory->record(*memoryInput, text);
        }
    }

    bool recordStored = false;
    std::optional<TurnChanges> record;
    // Without changes there is no record and recordStored stays false, which also skips the
    // checkpoint deletion and the remote cleanup below.
    if (changes) {
        // Settled before the record is built, so the record and the chat state hold the same list.
        QList<SubagentRecord> subagents = settledSubagents(chatState(threadID).subagents, success);
        mutableChatState(threadID).subagents = subagents;
        record = finishedTurnChanges(
            *changes, TurnFinishFacts{activities, timeline, subagents, display->startedAt(), providerCompletedAt,
                                      imageRequest});
        recordStored = true;
        if (m_database) {
            try {
                m_database->save(*record);
            } catch (const ZudevError& failure) {
                setErrorText(failure.errorDescription());
                recordStored = false;
            }
        }
        if (recordStored) {
            mutableChatState(threadID).latestTurnChanges = record;
            if (m_selectedThreadID == threadID) {
                m_turnChangesByMessage.insert(record->messageID, *record);
                Q_EMIT turnChangesByMessageChanged();
            }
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
    // The pending checkpoint save is cancelled before the deletion below, because a save running
    // afterwards would bring the checkpoint back.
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

    // The checkpoint is the only copy of an answer the store refused: it stays for the next
    // start, which stores the answer from it without running the agent again.
    const bool answerLost = hasAnswer && !answerStored;
    // Covers an image turn that ended with no answer at all: answerLost is false there because
    // nothing was produced, yet the checkpoint is kept. A text turn that fails without output does
    // not meet this condition, so its checkpoint goes.
    const bool imageTurnUnanswered = imageRequest && !(success && answerStored);
    if (recordStored && !answerLost && !imageTurnUnanswered && m_database) {
        try {
            m_database->deleteTurnCheckpoint(record->messageID);
        } catch (const ZudevError& failure) {
            setErrorText(failure.errorDescription());
        }
    }
    const std::optional<Host> machine = host(thread);
    // Stricter than the checkpoint deletion: after a failed turn or a refused answer, the cleanup
    // on the remote machine is not started. It runs on a pool thread with copied strings, so it
    // does not touch the model.
    if (recordStored && success && answerStored && machine && machine->sshAlias) {
        const QString alias = *machine->sshAlias;
        const QString messageID = record->messageID;
        QThreadPool::globalInstance()->start([alias, threadID, messageID] {
            RemoteTurnProcess::cleanup(alias, threadID, messageID);
        });
    }
    // A stored answer in a chat that is not on screen marks that chat as ready.
    if (answerStored && m_selectedThreadID != threadID) setThreadReady(threadID, true);
    // The caller is told of success only if the answer was also stored.
    if (delegatedMessageID) answerDelegatedCall(threadID, *delegatedMessageID, success && answerStored, text, error);

    ChatState& last = mutableChatState(threadID);
    last.preparationTask.cancel();
    last.preparationTask = BackgroundTask();
    last.liveTurnMetrics.reset();
    last.remoteAuthenticationPreparationID.reset();
    const bool automaticGoalTurn = std::exchange(last.automaticGoalTurn, false);
    last.automaticGoalID.reset();
    // Until this point setExecutionAccount still refuses a chat marked as completing, even though
    // busy is already false.
    last.completing = false;
    last.runtimeDisplay.reset();
    // The live view's parse belongs to the stream that just ended, unless the selected chat
    // still streams its own.
    const bool selectedStreams = m_selectedThreadID && chatState(*m_selectedThreadID).runtimeDisplay;
    if (!selectedStreams) StreamingMessageBlockCache::shared().clear();
    if (automaticGoalTurn && last.goal && last.goal->status == GoalStatus::active && last.goal->autoContinueEnabled) {
        ThreadGoal goal = *last.goal;
        // The interval counts from the end of the turn, not its start: a turn ending at 10:05 with
        // an interval of 600 seconds sets the next run to 10:15. A failed turn is rescheduled too.
        goal.nextRunAt = Date::now().addingSeconds(goal.continuationInterval);
        persistGoal(goal);
    }
    Q_EMIT chatStateChanged(threadID);

    if (success) {
        releaseRuntime(threadID, false);
        // Queued messages go out only after a successful turn whose answer was stored, and after
        // the runtime has been released.
        if (answerStored) dispatchQueuedMessages();
    } else {
        if (error) setErrorText(*error);
        releaseRuntime(threadID, true);
    }
}

// Adds the partial answer held in a checkpoint to the live timeline as an event. It needs a
// runtime display, and does nothing when the checkpoint yields no event.
void AppModel::preservePartialReply(const TurnCheckpoint& checkpoint, const QString& threadID)
{
    const std::optional<ActivityTimelineEvent> row = partialReplyEvent(checkpoint);
    if (!row) return;
    // The event id is compared with those already in the checkpoint, so resuming from the same
    // checkpoint again does not add a second row.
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
    // Shown even if saving the event failed, so the partial text stays visible for this run.
    display->addTimelineEvent(*row);
}

void AppModel::publishToCloud(const ChatMessage& message, const QList<ChatAttachment>& attachments)
{
    // Behind the turn's own work in the pool.
    constexpr int utilityPriority = -1;
    // The shared pointer is copied into the task and keeps the service alive until the upload has
    // run. Pool tasks start at priority 0 by default, so -1 places this one behind them in the
    // queue.
    std::shared_ptr<CloudChatSyncService> cloud = m_services.cloudChatSync;
    QThreadPool::globalInstance()->start([cloud, message, attachments] { cloud->publishMessage(message, attachments); },
                                         utilityPriority);
}

// Stops whatever stage the selected chat is in: preparation is cancelled first, then the runtime
// if there is one.
void AppModel::stopSelected()
{
    if (!m_selectedThreadID) return;
    const QString threadID = *m_selectedThreadID;
    ChatState& state = mutableChatState(threadID);
    state.preparationTask.cancel();
    state.preparationTask = BackgroundTask();
    state.remoteAuthenticationPreparationID.reset();
    // With a runtime, only the cancellation is requested here, and busy is left as it is.
    if (const std::shared_ptr<ChatRuntime> runtime = state.runtime) {
        runtime->cancel();
        return;
    }
    // With no runtime to cancel, a busy chat is ended by handing in an unsuccessful completion
    // without error text.
    if (state.busy) receive(RuntimeEvents::Completed{false, std::nullopt}, threadID);
}
