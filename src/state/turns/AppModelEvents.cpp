// Applying a running turn's events: the live display, stored timeline rows, debounced
// checkpoints, live change metrics, and the hand-over of a completed turn.

#include "state/AppModel.h"

#include "code/workspace/TurnTrees.h"
#include "model/ZudevError.h"
#include "platform/Clock.h"
#include "platform/MainQueue.h"
#include "runtime/RuntimeDisplay.h"
#include "state/turns/TurnRecords.h"

#include <QThreadPool>
#include <utility>

namespace {
// In seconds, counted from the first change not yet saved; whatever arrives during the wait shares
// the same write.
constexpr double checkpointSaveDelay = 0.45;
// The reply's units one checkpoint save writes at most (a few ms of the main thread): a flood
// is written a slice per turn of the event loop.
constexpr qsizetype checkpointSliceUnits = qsizetype(128) << 10;
constexpr double liveMetricsLookInterval = 0.6;
// Counted from the moment a scan's result reaches the main thread, so a slow scan cannot overlap
// the next one. The look interval is added on top: 3.4 + 0.6 gives about 4 s between the end of
// one scan and the start of the next.
constexpr double liveMetricsScanPause = 3.4;
} // namespace

// Applies one event to the chat's state and picks how soon it is stored. Streamed text, status and
// activity can wait for the debounced save, whereas final text, the session and a generated image
// are written at once.
void AppModel::receive(const RuntimeEvent& event, const QString& threadID)
{
    {
        const ChatState& state = chatState(threadID);
        // Events for a chat with no running turn are dropped here, a late completion included. The
        // dereference of the display below relies on this check, and so does applyTimelineRow.
        if (!state.busy || !state.runtimeDisplay) return;
    }
    ChatState& state = mutableChatState(threadID);
    RuntimeDisplay& display = *state.runtimeDisplay;
    using namespace RuntimeEvents;
    if (const auto* delta = std::get_if<Delta>(&event)) {
        display.append(delta->text);
        scheduleCheckpointSave(threadID, false);
    } else if (const auto* finalText = std::get_if<FinalText>(&event)) {
        display.setFinal(finalText->text);
        scheduleCheckpointSave(threadID, true);
    } else if (const auto* candidate = std::get_if<FinalCandidate>(&event)) {
        state.providerFinalCandidate = candidate->text;
        // Only a remote turn's checkpoint keeps it (see currentCheckpoint).
        if (state.remoteOffset) scheduleCheckpointSave(threadID, true);
    } else if (const auto* status = std::get_if<Status>(&event)) {
        display.setStatus(status->text);
        scheduleCheckpointSave(threadID, false);
    } else if (const auto* activity = std::get_if<Activity>(&event)) {
        display.addActivity(activity->text);
        scheduleCheckpointSave(threadID, false);
    } else if (const auto* timeline = std::get_if<Timeline>(&event)) {
        // This flag opens the gate for the live change scans: scheduleLiveMetricsLook polls it and
        // scans nothing until it is set.
        if (timeline->event.kind == ActivityTimelineEvent::Kind::tool) state.turnHadToolAction = true;
        applyTimelineRow(threadID, timeline->event);
    } else if (const auto* subagent = std::get_if<Subagent>(&event)) {
        // One instant serves both the record and its timeline row, so the two carry the same time.
        const Date now = Date::now();
        const auto record = applySubagentUpdate(state.subagents, subagent->update, now);
        // An update that yields no record emits no signal and adds no row.
        if (!record) return;
        Q_EMIT chatStateChanged(threadID);
        applyTimelineRow(threadID, subagentTimelineEvent(*record, now));
    } else if (const auto* usage = std::get_if<AccountUsage>(&event)) {
        applyAccountUsage(threadID, usage->bucket);
    } else if (const auto* session = std::get_if<ProviderSession>(&event)) {
        state.providerSessionID = session->id;
        scheduleCheckpointSave(threadID, true);
    } else if (const auto* offset = std::get_if<RemoteOffset>(&event)) {
        applyRemoteOffset(threadID, offset->offset);
    } else if (const auto* image = std::get_if<GeneratedImage>(&event)) {
        state.generatedImage = image->result;
        scheduleCheckpointSave(threadID, true);
    } else if (const auto* completed = std::get_if<Completed>(&event)) {
        applyCompletion(threadID, completed->success, completed->error);
    } else if (const auto* agent = std::get_if<AgentProcess>(&event)) {
        // Stored at once: the agent outlives a quit or a kill from now on, and the next start
        // must find it before it runs the turn again.
        state.agentProcess = agent->process;
        // Called directly, so a debounced write that is already pending stays scheduled and later
        // stores the state as it is then.
        persistCheckpointNow(threadID);
    }
}

void AppModel::applyTimelineRow(const QString& threadID, const ActivityTimelineEvent& incoming)
{
    // Every row a runtime reports comes through here: its detail is bounded once, for the store
    // and for every view that lays it out.
    ActivityTimelineEvent row = incoming;
    row.detail = boundedTimelineDetail(incoming.detail);
    ChatState& state = mutableChatState(threadID);
    // A row is stored under the turn's message, so without one it is shown but not written. A
    // failed write sets the error text and the row still reaches the display below.
    if (state.turnMessageID && m_database) {
        try {
            m_database->saveTurnCheckpointEvent(*state.turnMessageID, row);
        } catch (const ZudevError& error) {
            setErrorText(error.errorDescription());
        }
    }
    state.runtimeDisplay->addTimelineEvent(row);
    scheduleCheckpointSave(threadID, false);
}

// Usage is stored per account and host, and just for Claude accounts; an unknown thread or another
// provider is ignored.
void AppModel::applyAccountUsage(const QString& threadID, const AccountUsageBucket& bucket)
{
    const auto thread = std::find_if(m_threads.begin(), m_threads.end(),
                                     [&](const ChatThread& candidate) { return candidate.id == threadID; });
    if (thread == m_threads.end()) return;
    const std::optional<Account> account = this->account(*thread);
    if (!account || account->provider != Provider::claude) return;
    if (m_database) {
        try {
            m_database->saveClaudeUsage(account->id, thread->hostID, bucket, Date::now());
        } catch (const ZudevError& error) {
            setErrorText(error.errorDescription());
            // Leaving here keeps the signal below from announcing figures that were not stored.
            return;
        }
    }
    Q_EMIT accountUsageUpdated(account->id, thread->hostID);
}

void AppModel::applyRemoteOffset(const QString& threadID, qint64 offset)
{
    ChatState& state = mutableChatState(threadID);
    // Must be read before the assignment below. It tests presence, not value: if offsets 0 and
    // then 512 arrive, the 0 counts as the first one.
    const bool first = !state.remoteOffset;
    state.remoteOffset = offset;
    // The first offset is the cue to send queue changes still marked dirty for this chat; the
    // retry delay is cleared before the sync is requested.
    if (first && m_remoteQueueDirtyIDsCache.contains(threadID)) {
        state.remoteQueueRetryAfter.reset();
        syncRemoteQueue(threadID);
    }
    const auto thread = std::find_if(m_threads.begin(), m_threads.end(),
                                     [&](const ChatThread& candidate) { return candidate.id == threadID; });
    // Looked up again instead of reusing the earlier reference, because syncRemoteQueue may have
    // run in between.
    ChatState& current = mutableChatState(threadID);
    // Starts the live metrics if no loop exists yet for this turn; later offsets find a valid task
    // and skip this.
    if (!current.liveMetricTask.isValid() && current.turnBaseline && thread != m_threads.end()) {
        // startLiveTurnMetrics resets the flag, so a tool row seen before this offset is
        // remembered and put back afterwards. Otherwise scans would wait for another tool.
        const bool hadTool = current.turnHadToolAction;
        // A copy, since the call below takes its arguments by reference while it changes the chat
        // state.
        const TurnBaseline baseline = *current.turnBaseline;
        startLiveTurnMetrics(threadID, baseline.messageID, baseline.host, thread->workDirectory, baseline.tree);
        if (hadTool) mutableChatState(threadID).turnHadToolAction = true;
    }
    // The first offset is written at once because a checkpoint without it does not describe a
    // remote run; the following ones are debounced.
    scheduleCheckpointSave(threadID, first);
}

// A failure is first offered to session recovery, then to the transport retry; if either takes it,
// the turn does not complete here. Otherwise the outcome is saved, the folder is compared on a
// pool thread, and finishTurn runs back on the main thread.
void AppModel::applyCompletion(const QString& threadID, bool success, const std::optional<QString>& error)
{
    if (!success) {
        // Runs while the resuming flag still has its value; the flag is cleared just after, before
        // the transport retry is tried.
        if (recoverUnavailableProviderSession(threadID, error)) return;
        mutableChatState(threadID).resuming = false;
        if (retryAfterTransportFailure(threadID, error)) return;
    } else {
        mutableChatState(threadID).resuming = false;
    }
    ChatState& state = mutableChatState(threadID);
    // A second completion for the same turn stops here, so the comparison and finishTurn are not
    // started twice.
    if (state.completing) return;
    state.completing = true;
    const Date completedAt = Date::now();
    state.providerCompletion = ProviderCompletion{success, error, completedAt};
    // Must come before the message id is moved out below: currentCheckpoint returns nothing
    // without it, so later saves of this turn would not record the outcome.
    scheduleCheckpointSave(threadID, true);

    ChatState& current = mutableChatState(threadID);
    // A scan already running on the pool is not interrupted; its result is discarded when it sees
    // the cancelled task.
    current.liveMetricTask.cancel();
    current.liveMetricTask = BackgroundTask();
    current.turnHadToolAction = false;
    const std::optional<TurnBaseline> baseline = std::exchange(current.turnBaseline, std::nullopt);
    const std::optional<QString> messageID = std::exchange(current.turnMessageID, std::nullopt);
    // The exchange clears the flag in either case, but the result is true only if there is also an
    // error text. The worker dereferences the error on the strength of this.
    const bool startRefused = std::exchange(current.startRefused, false) && error;
    current.endedTurnMessageID = messageID;
    current.endedTurnAt = Clock::shared().monotonic();
    // Read here because the worker works from copies and does not touch the chat state.
    const bool imageTurn = current.imageRequest.has_value();
    if (baseline && current.runtimeDisplay)
        current.runtimeDisplay->setStatus(QStringLiteral("Analyse des modifications…"));

    QPointer<AppModel> self(this);
    QThreadPool::globalInstance()->start([self, threadID, baseline, messageID, imageTurn, success, error, completedAt,
                                          startRefused] {
        // Filled from the first source that applies: the refused start, the comparison of the
        // trees before and after, then the placeholder.
        std::optional<TurnChanges> changes;
        // No agent ran: whatever moved in the folder meanwhile is not the turn's.
        if (startRefused && messageID) {
            changes = startRefusedTurnChanges(*messageID, threadID, Date::now(), *error);
        } else if (baseline) {
            // If the tree cannot be captured, changes stays empty and the placeholder below takes
            // over.
            if (const auto after = captureTurnTree(baseline->host, baseline->directory))
                changes = loadTurnChanges(baseline->host, baseline->directory, baseline->tree, *after,
                                          baseline->messageID, threadID);
        }
        if (!changes && messageID) changes = placeholderTurnChanges(*messageID, threadID, Date::now(), imageTurn);
        postToMain([self, threadID, changes, success, error, completedAt, messageID] {
            if (!self) return;
            // Holding the shared pointer keeps the display alive through finishTurn, even if the
            // chat state lets go of it meanwhile.
            const std::shared_ptr<RuntimeDisplay> display = self->chatState(threadID).runtimeDisplay;
            if (!display) return;
            self->finishTurn(threadID, display, success, error, changes, completedAt, messageID);
        });
    });
}

// Checkpoints

void AppModel::scheduleCheckpointSave(const QString& threadID, bool immediate, bool soon)
{
    ChatState& state = mutableChatState(threadID);
    if (immediate) {
        // The immediate write covers everything the pending one would have stored, so the pending
        // one is dropped.
        state.checkpointSaveTask.cancel();
        state.checkpointSaveTask = BackgroundTask();
        persistCheckpointNow(threadID);
        return;
    }
    // A pending write is not pushed back: a steady stream is still saved every 0.45 s.
    if (state.checkpointSaveTask.isValid()) return;
    const BackgroundTask task = BackgroundTask::make();
    state.checkpointSaveTask = task;
    // With soon the delay is 0, which still goes through the timer, so other events get their turn
    // between two slices of a long reply.
    task.setWaiting(Clock::shared().after(soon ? 0 : checkpointSaveDelay, this, [this, threadID, task] {
        if (task.isCancelled()) return;
        ChatState& current = mutableChatState(threadID);
        // Cleared before the save: persistCheckpointNow may schedule the next slice, which would
        // be refused while this task still fills the slot. The comparison spares a newer task.
        if (current.checkpointSaveTask == task) current.checkpointSaveTask = BackgroundTask();
        persistCheckpointNow(threadID);
    }));
}

std::optional<TurnCheckpoint> AppModel::currentCheckpoint(const QString& threadID) const
{
    const ChatState& state = chatState(threadID);
    if (!state.busy || !state.turnMessageID || !state.runtimeDisplay) return std::nullopt;
    // The reply is left out: the save reads only its part not yet written from the display.
    TurnCheckpoint checkpoint = state.runtimeDisplay->checkpoint(*state.turnMessageID, threadID, state.providerSessionID,
                                                                 state.subagents, state.recoveryAttempts, false, false);
    checkpoint.remoteOffset = state.remoteOffset;
    // A baseline left from another message must not be stored as this turn's starting tree.
    if (state.turnBaseline && state.turnBaseline->messageID == *state.turnMessageID)
        checkpoint.baselineGitTree = state.turnBaseline->tree;
    // The provider's final result, as long as the whole answer, is read back only to reattach to a
    // remote run that is still going: a local turn relaunches its session, and a completed one
    // finishes from the reply's text. Anywhere else each save would write the answer once more.
    if (state.remoteOffset && !state.providerCompletion)
        checkpoint.providerFinalCandidate = state.providerFinalCandidate;
    if (state.providerCompletion) {
        checkpoint.providerCompletedAt = state.providerCompletion->at;
        checkpoint.providerSucceeded = state.providerCompletion->success;
        checkpoint.providerError = state.providerCompletion->error;
    }
    checkpoint.isScheduledGoal = state.automaticGoalTurn;
    checkpoint.imageRequest = state.imageRequest;
    checkpoint.agentProcess = state.agentProcess;
    return checkpoint;
}

void AppModel::persistCheckpointNow(const QString& threadID)
{
    const std::optional<TurnCheckpoint> checkpoint = currentCheckpoint(threadID);
    if (!checkpoint || !m_database) return;
    const std::shared_ptr<RuntimeDisplay> display = chatState(threadID).runtimeDisplay;
    try {
        // The reply is handed over as a length and a reader, so that a save copies just what is
        // missing. With 300000 unwritten units, the slices are at most 131072, 131072 and 37856.
        // The reader refers to a local variable and must not be kept after the call.
        const bool whole = m_database->save(
            *checkpoint, Database::GrowingText{display->textLineage(), display->textLength(),
                                               [&display](qsizetype from, qsizetype count) {
                                                   return display->textFrom(from, count);
                                               },
                                               checkpointSliceUnits});
        // False means part of the reply is still unwritten, so another slice is scheduled without
        // the usual delay. An exception skips this, and the next scheduled save tries again.
        if (!whole) scheduleCheckpointSave(threadID, false, true);
    } catch (const ZudevError& error) {
        setErrorText(error.errorDescription());
    }
}

// Live change metrics

void AppModel::startLiveTurnMetrics(const QString& threadID, const QString& messageID, const Host& host,
                                    const QString& directory, const QString& beforeTree)
{
    ChatState& state = mutableChatState(threadID);
    // Ends the previous loop first, so that a chat has a single one at a time.
    state.liveMetricTask.cancel();
    state.turnHadToolAction = false;
    state.liveTurnMetrics = LiveTurnMetrics::empty;
    // Each step of the loop carries this task, so cancelling the copy kept in the state stops the
    // loop wherever it is.
    const BackgroundTask task = BackgroundTask::make();
    state.liveMetricTask = task;
    Q_EMIT chatStateChanged(threadID);
    scheduleLiveMetricsLook(LiveMetricsScan{threadID, messageID, host, directory, beforeTree, task});
}

// One round of a loop: wait, check for a tool row, scan on a pool thread, return to the main
// thread, pause, then call this again. Cancelling the task is what ends it.
void AppModel::scheduleLiveMetricsLook(const LiveMetricsScan& scan)
{
    if (scan.task.isCancelled()) return;
    scan.task.setWaiting(Clock::shared().after(liveMetricsLookInterval, this, [this, scan] {
        if (scan.task.isCancelled()) return;
        // Scans wait for the first tool row: until then the agent has only been talking.
        if (!chatState(scan.threadID).turnHadToolAction) {
            scheduleLiveMetricsLook(scan);
            return;
        }
        QPointer<AppModel> self(this);
        QThreadPool::globalInstance()->start([self, scan] {
            if (scan.task.isCancelled()) return;
            const std::optional<LiveTurnMetrics> metrics = scanLiveTurnMetrics(scan.host, scan.directory, scan.beforeTree);
            postToMain([self, scan, metrics] {
                if (!self || scan.task.isCancelled()) return;
                // A scan without a result leaves the last figures on display, and the loop goes
                // on.
                if (metrics) self->acceptLiveTurnMetrics(*metrics, scan.threadID, scan.messageID);
                scan.task.setWaiting(Clock::shared().after(liveMetricsScanPause, self,
                                                           [self, scan] { self->scheduleLiveMetricsLook(scan); }));
            });
        });
    }));
}

void AppModel::acceptLiveTurnMetrics(const LiveTurnMetrics& metrics, const QString& threadID, const QString& messageID)
{
    const ChatState& state = chatState(threadID);
    // The turn may have ended or been replaced while the scan ran; comparing the message id keeps
    // old figures off the new turn.
    if (!state.busy || state.turnMessageID != messageID || !state.turnHadToolAction) return;
    // Unchanged figures emit no signal, which spares the views a refresh after each scan.
    if (state.liveTurnMetrics == metrics) return;
    mutableChatState(threadID).liveTurnMetrics = metrics;
    Q_EMIT chatStateChanged(threadID);
}
