// Relaunching a turn after a broken connection or a lost provider session; restoring
// interrupted turns at start-up; resuming an unanswered turn; branching from an edited message.

#include "state/AppModel.h"

#include "model/ZudevError.h"
#include "platform/Clock.h"
#include "platform/MainQueue.h"
#include "runtime/process/ChildProcess.h"
#include "runtime/process/LineProcess.h"
#include "runtime/RuntimeDisplay.h"
#include "state/turns/TurnRecords.h"
#include "state/turns/TurnRecovery.h"

#include <QFileInfo>
#include <thread>

namespace {
// Brings a turn back after a failure or a restart by rebuilding its ChatState and handing it to
// launchSavedTurn, which does the start. Two methods react to a live failure,
// restoreInterruptedTurns works from stored checkpoints, and resumeUnansweredTurn from a chat's
// newest message. They share the per-chat state, where turnMessageID names the turn and busy holds
// the chat, and the TurnCheckpoint in the database. State is filled in first, then persisted, then
// launched, because the launch worker reads the checkpoint back from the database. Leftover agent
// processes are ended separately, with a stored record that outlives a quit.
const QString accountOrMachineGone =
    QStringLiteral("Le compte ou la machine de ce chat n’existe plus : la réponse ne peut pas reprendre.");
} // namespace

// An archived chat counts as missing here. The result is a copy, so callers can keep it across
// later changes to m_threads.
std::optional<ChatThread> AppModel::availableThread(const QString& threadID) const
{
    for (const ChatThread& thread : m_threads)
        if (thread.id == threadID && !thread.archivedAt) return thread;
    return std::nullopt;
}

// True means a retry is scheduled and the turn stays open. Both false returns come before any
// change to the state, so the caller can still end the turn as an ordinary failure.
bool AppModel::retryAfterTransportFailure(const QString& threadID, const std::optional<QString>& error)
{
    const ChatState& state = chatState(threadID);
    const TurnRecovery::TransportContext context{state.providerSessionID.has_value(), state.remoteOffset.has_value(),
                                                 state.turnHadToolAction, state.recoveryAttempts};
    if (!TurnRecovery::shouldRetryTransportFailure(error, context)) return false;
    const std::optional<ChatThread> thread = availableThread(threadID);
    if (!thread || !state.turnMessageID) return false;
    // Copied out because the delayed retry compares it with the state as it is then, to tell
    // whether the chat still waits for this same turn.
    const QString messageID = *state.turnMessageID;

    // Releasing zeroes the runtime token, so late events of the broken runtime are dropped by its
    // relay instead of ending the turn that is about to be retried.
    releaseRuntime(threadID, true);
    ChatState& current = mutableChatState(threadID);
    // A launch may still be staging. Cancelling its task makes isCurrentLaunch false for it, and
    // resetting the preparation ID makes a pending credential preparation drop its result, so
    // neither can start a second runtime beside the retry.
    current.preparationTask.cancel();
    current.preparationTask = BackgroundTask();
    current.remoteAuthenticationPreparationID.reset();
    if (current.runtimeDisplay)
        current.runtimeDisplay->setStatus(QStringLiteral("Connexion interrompue · reprise automatique…"));
    // Counted before the checkpoint is persisted, and also the input of the delay: the first
    // failure takes the count from 0 to 1 and waits retryDelay(1).
    const int attempt = ++current.recoveryAttempts;
    current.checkpointSaveTask.cancel();
    current.checkpointSaveTask = BackgroundTask();
    persistCheckpointNow(threadID);

    ChatState& waiting = mutableChatState(threadID);
    // An earlier timer is cancelled before the new task takes its place, so a single pending retry
    // can relaunch the turn.
    waiting.recoveryTask.cancel();
    const BackgroundTask task = BackgroundTask::make();
    waiting.recoveryTask = task;
    const ChatThread chat = *thread;
    task.setWaiting(Clock::shared().after(TurnRecovery::retryDelay(attempt), this, [this, task, chat, messageID] {
        if (task.isCancelled()) return;
        const ChatState& now = chatState(chat.id);
        // The chat may have been stopped or have moved on to another message during the delay; the
        // retry then ends without a trace.
        if (!now.busy || now.turnMessageID != messageID) return;
        mutableChatState(chat.id).recoveryTask = BackgroundTask();
        // Looked up when the timer fires, not when the failure came in, since the account or the
        // machine can be removed during the wait.
        const std::optional<Account> account = this->account(chat);
        const std::optional<Host> host = this->host(chat);
        if (!account || !host) {
            // Waiting on would leave the chat busy for good with nothing to wake it.
            receive(RuntimeEvents::Completed{false, accountOrMachineGone}, chat.id);
            return;
        }
        const ChatState& latest = chatState(chat.id);
        // Session and offset are read at this moment too. With an offset the runtime can reattach
        // to the remote run, with only a session it can resume, and with neither the history is
        // sent again. The empty set says that no attachment is new.
        launchSavedTurn(messageID, chat, *account, *host, {}, latest.providerSessionID, latest.remoteOffset);
    }));
    return true;
}

// Handles a provider that no longer knows the session a turn tried to resume. The turn is either
// sent again without a session or, once a tool has acted, stopped and shown as interrupted. True
// means the failure has been dealt with.
bool AppModel::recoverUnavailableProviderSession(const QString& threadID, const std::optional<QString>& error)
{
    // The resuming flag is set by resumeOrSend just before a marked resume, so the same error text
    // in a turn that resumed nothing is left to the ordinary failure path.
    if (!error || !chatState(threadID).resuming) return false;
    if (!TurnRecovery::isLostSession(TurnRecovery::folded(*error))) return false;
    const std::optional<ChatThread> thread = availableThread(threadID);
    const std::optional<QString> messageID = chatState(threadID).turnMessageID;
    if (!thread || !messageID) return false;

    // Cleared first: the relaunch below resumes no session, so a further failure must not be read
    // as another lost session.
    mutableChatState(threadID).resuming = false;
    releaseRuntime(threadID, true);
    ChatState& state = mutableChatState(threadID);
    // Dropped before the checkpoint is persisted, so that a later restore does not go back to the
    // session that was just refused.
    state.providerSessionID.reset();

    // Sending the prompt again from the start could make the agent repeat actions whose effects
    // are already there, so a turn with a tool action stops here.
    if (state.turnHadToolAction) {
        if (state.runtimeDisplay) state.runtimeDisplay->setStatus(QStringLiteral("Session du fournisseur indisponible"));
        state.checkpointSaveTask.cancel();
        state.checkpointSaveTask = BackgroundTask();
        // The checkpoint is persisted and read back before clearTurnState, which discards the
        // display and the message ID. If the read fails, stored stays empty and the chat is still
        // released, only without an interrupted checkpoint to show.
        persistCheckpointNow(threadID);
        std::optional<TurnCheckpoint> stored;
        if (m_database) {
            try {
                stored = m_database->turnCheckpoint(*messageID);
            } catch (const ZudevError&) {
            }
        }
        ChatState& stopped = mutableChatState(threadID);
        stopped.interruptedCheckpoint = stored;
        stopped.busy = false;
        clearTurnState(threadID);
        ChatState& goalState = mutableChatState(threadID);
        // The flag is read and cleared in one step. A goal that started this turn by itself is
        // paused, because startRuntime lets automatic turns run only for an active goal.
        const bool automatic = std::exchange(goalState.automaticGoalTurn, false);
        goalState.automaticGoalID.reset();
        if (automatic && goalState.goal && goalState.goal->status == GoalStatus::active)
            persistGoal(goalState.goal->changingStatus(GoalStatus::paused, Date::now()));
        Q_EMIT chatStateChanged(threadID);
        return true;
    }

    if (state.runtimeDisplay) state.runtimeDisplay->setStatus(QStringLiteral("Reprend la tâche…"));
    state.checkpointSaveTask.cancel();
    state.checkpointSaveTask = BackgroundTask();
    persistCheckpointNow(threadID);
    const std::optional<Account> account = this->account(*thread);
    const std::optional<Host> host = this->host(*thread);
    // The runtime is already released but the chat is still busy at this point, so false leaves
    // the ending of the turn to the caller.
    if (!account || !host) return false;
    // No session and no offset: the launch takes the path that sends the whole history.
    launchSavedTurn(*messageID, *thread, *account, *host, {}, std::nullopt, std::nullopt);
    return true;
}

// Resets what belongs to one turn. The busy flag, the runtime, the provider session and the goal
// flags are not touched, so a caller that ends a turn has to deal with those itself.
void AppModel::clearTurnState(const QString& threadID)
{
    ChatState& state = mutableChatState(threadID);
    // Cancelling stops work that still holds the old handle; the new task then leaves the state
    // with nothing that counts as cancelled.
    for (BackgroundTask* task : {&state.checkpointSaveTask, &state.recoveryTask, &state.preparationTask,
                                 &state.liveMetricTask}) {
        task->cancel();
        *task = BackgroundTask();
    }
    state.liveTurnMetrics.reset();
    state.turnBaseline.reset();
    state.turnMessageID.reset();
    state.turnHadToolAction = false;
    state.memoryTurnInput.reset();
    // The next turn counts its retries from zero instead of inheriting those of this one.
    state.recoveryAttempts = 0;
    state.providerCompletion.reset();
    state.runtimeDisplay.reset();
    // This only forgets the process and stops nothing. releaseRuntime reads the field to end the
    // agent, so it has to run before this.
    state.agentProcess.reset();
}

// Restore at start-up

void AppModel::restoreInterruptedTurns()
{
    if (!m_database) return;
    // Runs after the null check above because it uses m_database without a check of its own. Stops
    // left over from an earlier run are taken up again before any turn is relaunched.
    endPendingAgentStops();
    QList<TurnCheckpoint> checkpoints;
    try {
        checkpoints = m_database->activeTurnCheckpoints();
    } catch (const ZudevError&) {
        return;
    }
    for (const TurnCheckpoint& checkpoint : checkpoints) restoreCheckpoint(checkpoint);
}

// Gathers what is known about the chat, lets TurnRecovery::restoreOutcome choose, and carries out
// the choice. It expects an open database, which restoreInterruptedTurns has checked.
void AppModel::restoreCheckpoint(const TurnCheckpoint& checkpoint)
{
    const std::optional<ChatThread> thread = availableThread(checkpoint.threadID);
    const std::optional<Account> account = thread ? this->account(*thread) : std::nullopt;
    const std::optional<Host> host = thread ? this->host(*thread) : std::nullopt;
    TurnRecovery::RestoreContext context{thread.has_value(), account && host, std::nullopt};
    // The newest message is read only when the chat could go on at all. A failed read leaves it
    // empty, and the decision is then made without it.
    if (context.chatAvailable && context.accountAndHostKnown) {
        try {
            const QList<MessageHead> newest = m_database->recentMessageHeads(checkpoint.threadID, 1);
            if (!newest.isEmpty()) context.newestMessage = newest.first();
        } catch (const ZudevError&) {
        }
    }
    const QString threadID = checkpoint.threadID;
    const TurnRecovery::RestoreOutcome outcome = TurnRecovery::restoreOutcome(checkpoint, context);
    // The turn's agent of the earlier run, left running by the quit or a kill, goes; a relaunch
    // waits for it to be gone before it starts another (launchSavedTurn).
    using Outcome = TurnRecovery::RestoreOutcome;
    if (checkpoint.agentProcess && outcome != Outcome::leave && outcome != Outcome::relaunch)
        endAgentProcess(*checkpoint.agentProcess);
    switch (outcome) {
    case TurnRecovery::RestoreOutcome::leave:
        return;
    case TurnRecovery::RestoreOutcome::recordAnswered: {
        bool recorded = false;
        try {
            // A failed lookup counts as not recorded, so the record is written again rather than
            // lost.
            recorded = m_database->turnChanges({checkpoint.messageID}).contains(checkpoint.messageID);
        } catch (const ZudevError&) {
        }
        try {
            // Saving comes before deleting, within one try: if the save throws, the checkpoint
            // stays and the next start can try again.
            if (!recorded) m_database->save(answeredTurnChanges(checkpoint));
            m_database->deleteTurnCheckpoint(checkpoint.messageID);
        } catch (const ZudevError&) {
        }
        return;
    }
    // The provider had finished but the app had not. The busy state is rebuilt and finishTurn is
    // run with the stored result; a missing success flag counts as a failure. providerCompletedAt
    // is dereferenced, so this outcome requires a checkpoint that has it.
    case TurnRecovery::RestoreOutcome::finish: {
        auto display = std::make_shared<RuntimeDisplay>(checkpoint);
        ChatState& state = mutableChatState(threadID);
        state.runtimeDisplay = display;
        state.subagents = checkpoint.subagents;
        applyScheduledGoalRule(checkpoint);
        ChatState& busy = mutableChatState(threadID);
        busy.busy = true;
        busy.turnMessageID = checkpoint.messageID;
        Q_EMIT chatStateChanged(threadID);
        finishTurn(threadID, display, checkpoint.providerSucceeded.value_or(false), checkpoint.providerError,
                   restoredFinishChanges(checkpoint), *checkpoint.providerCompletedAt, std::nullopt);
        return;
    }
    // The stored checkpoint is kept and the chat is not made busy, so the turn can still be
    // resumed on request.
    case TurnRecovery::RestoreOutcome::showInterrupted:
        mutableChatState(threadID).interruptedCheckpoint = checkpoint;
        Q_EMIT chatStateChanged(threadID);
        return;
    // Thread, account and host are dereferenced here, so this outcome may only be chosen when all
    // three were found.
    case TurnRecovery::RestoreOutcome::relaunch:
        relaunchFromCheckpoint(checkpoint, *thread, *account, *host, QStringLiteral("Reprend le travail…"));
        return;
    }
}

// A scheduled turn becomes automatic again only while its goal is active and continues by itself.
// The goal's ID is kept so that startRuntime can refuse the turn if another goal has taken its
// place by then.
void AppModel::applyScheduledGoalRule(const TurnCheckpoint& checkpoint)
{
    ChatState& state = mutableChatState(checkpoint.threadID);
    if (checkpoint.isScheduledGoal && state.goal && state.goal->status == GoalStatus::active
        && state.goal->autoContinueEnabled) {
        state.automaticGoalTurn = true;
        state.automaticGoalID = state.goal->id;
    }
}

void AppModel::relaunchFromCheckpoint(const TurnCheckpoint& checkpoint, const ChatThread& thread,
                                      const Account& account, const Host& host, const QString& status)
{
    const QString threadID = thread.id;
    auto display = std::make_shared<RuntimeDisplay>(checkpoint);
    ChatState& state = mutableChatState(threadID);
    state.runtimeDisplay = display;
    state.subagents = checkpoint.subagents;
    // Reattaching to a remote run captures no new tree, so the saved one remains the point from
    // which its changes are measured.
    if (checkpoint.baselineGitTree)
        state.turnBaseline = TurnBaseline{*checkpoint.baselineGitTree, checkpoint.messageID, host, thread.workDirectory};
    applyScheduledGoalRule(checkpoint);
    ChatState& busy = mutableChatState(threadID);
    busy.busy = true;
    busy.turnMessageID = checkpoint.messageID;
    // Worked out again from the timeline, so that a lost session still stops this turn instead of
    // sending it a second time.
    if (TurnRecovery::hasToolEvent(checkpoint.timelineEvents)) busy.turnHadToolAction = true;
    busy.providerSessionID = checkpoint.providerSessionID;
    busy.providerFinalCandidate = checkpoint.providerFinalCandidate;
    if (checkpoint.remoteOffset) busy.remoteOffset = checkpoint.remoteOffset;
    if (checkpoint.imageRequest) busy.imageRequest = checkpoint.imageRequest;
    // The relaunch counts as an attempt: a checkpoint saved with 2 comes back as 3. Repeated
    // restarts therefore add up instead of starting over at zero.
    busy.recoveryAttempts = int(checkpoint.recoveryAttempts) + 1;
    // The launch worker finds the old agent through the stored checkpoint, so its identity must be
    // in the state before the checkpoint is persisted below.
    busy.agentProcess = checkpoint.agentProcess;
    // With an offset the run is picked up from that point, so the partial reply is handled here
    // only when there is none.
    if (!checkpoint.remoteOffset) preservePartialReply(checkpoint, threadID);
    display->setStatus(status);
    persistCheckpointNow(threadID);
    Q_EMIT chatStateChanged(threadID);
    launchSavedTurn(checkpoint.messageID, thread, account, host, {}, checkpoint.providerSessionID,
                    checkpoint.remoteOffset);
}

// Ends a leftover agent without blocking the main thread. The stop is stored before the wait
// begins, so if the app quits meanwhile, endPendingAgentStops finds it at the next start.
void AppModel::endAgentProcess(const ProcessIdentity& process)
{
    // One thread per process is enough; the entry stays until that thread has reported back on the
    // main thread.
    if (m_endingAgentProcesses.contains(process)) return;
    if (!process.isPresent()) return;
    m_endingAgentProcesses.append(process);
    if (m_database) {
        try {
            m_database->savePendingAgentStop(process);
        } catch (const ZudevError&) {
        }
    }
    QPointer<AppModel> self(this);
    // A thread of its own: the wait lasts the grace period, and nothing should wait for it at a quit.
    std::thread([self, process] {
        // Blocks for up to the grace period. The worker touches only its copy of the identity, and
        // the model is reached again through the posted call, where self may be null by then.
        ChildProcess::endStaleGroup(process, LineProcess::terminationGraceSeconds);
        postToMain([self, process] {
            if (!self) return;
            self->m_endingAgentProcesses.removeAll(process);
            // A process that is still there keeps its stored stop, so the next start tries again.
            if (!self->m_database || process.isPresent()) return;
            try {
                self->m_database->deletePendingAgentStop(process);
            } catch (const ZudevError&) {
            }
        });
    }).detach();
}

void AppModel::endPendingAgentStops()
{
    QList<ProcessIdentity> stops;
    try {
        stops = m_database->pendingAgentStops();
    } catch (const ZudevError&) {
        return;
    }
    for (const ProcessIdentity& process : stops) {
        // A process that has gone in the meantime needs only its row removed; if that fails, the
        // row is simply looked at again at the next start.
        if (process.isPresent()) {
            endAgentProcess(process);
            continue;
        }
        try {
            m_database->deletePendingAgentStop(process);
        } catch (const ZudevError&) {
        }
    }
}

// The interrupted-turn banner and its actions

std::optional<QString> AppModel::unansweredTurnMessageID(const QString& threadID) const
{
    // A turn is unanswered when the newest message of an idle chat is the user's. Archived chats
    // pass this test too, as only the ID is compared; resumeUnansweredTurn turns them away later
    // through availableThread.
    if (chatState(threadID).busy || !m_database) return std::nullopt;
    const bool known = std::any_of(m_threads.begin(), m_threads.end(),
                                   [&](const ChatThread& thread) { return thread.id == threadID; });
    if (!known) return std::nullopt;
    try {
        const QList<MessageHead> newest = m_database->recentMessageHeads(threadID, 1);
        if (newest.isEmpty() || newest.first().role != QStringLiteral("user")) return std::nullopt;
        return newest.first().id;
    } catch (const ZudevError&) {
        return std::nullopt;
    }
}

std::optional<QString> AppModel::interruptedTurnMessageID(const QString& threadID) const
{
    const std::optional<QString> messageID = unansweredTurnMessageID(threadID);
    // An empty result from turnRecord also differs from none, so a failed read shows no
    // interruption rather than a false one.
    if (!messageID || turnRecord(*messageID) != TurnRecord::none) return std::nullopt;
    return messageID;
}

// Empty means unknown, because there is no database or the read failed; none means that the lookup
// worked and found no record. Callers need the two kept apart.
std::optional<AppModel::TurnRecord> AppModel::turnRecord(const QString& messageID) const
{
    if (!m_database) return std::nullopt;
    try {
        const auto records = m_database->turnChanges({messageID});
        const auto record = records.constFind(messageID);
        if (record == records.cend()) return TurnRecord::none;
        return turnStartWasRefused(*record) ? TurnRecord::startRefused : TurnRecord::other;
    } catch (const ZudevError&) {
        return std::nullopt;
    }
}

bool AppModel::resumeUnansweredTurn(const QString& threadID)
{
    const std::optional<QString> messageID = unansweredTurnMessageID(threadID);
    if (!messageID) return false;
    const std::optional<ChatThread> thread = availableThread(threadID);
    const std::optional<Account> account = thread ? this->account(*thread) : std::nullopt;
    const std::optional<Host> host = thread ? this->host(*thread) : std::nullopt;
    // completing is checked besides busy because a turn may still be being wrapped up, and a new
    // one would share its state.
    if (!thread || !account || !host || !m_database || chatState(threadID).completing) return false;
    // Only a local folder can be tested this way; for a chat over ssh the test is left out.
    if (!host->sshAlias && !QFileInfo::exists(thread->workDirectory)) {
        setErrorText(missingFolderText(thread->workDirectory));
        return false;
    }
    std::optional<ChatMessage> message;
    std::optional<TurnCheckpoint> checkpoint;
    try {
        const QList<ChatMessage> newest = m_database->recentMessages(threadID, 1);
        // The ID came from a separate read, so the full message is compared with it: if a newer
        // one has arrived, nothing is resumed. A missing checkpoint is no obstacle, as the turn
        // then starts afresh.
        if (newest.isEmpty() || newest.first().id != *messageID) return false;
        message = newest.first();
        checkpoint = m_database->turnCheckpoint(*messageID);
    } catch (const ZudevError& error) {
        setErrorText(error.errorDescription());
        return false;
    }

    auto display = std::make_shared<RuntimeDisplay>(checkpoint);
    ChatState& state = mutableChatState(threadID);
    state.runtimeDisplay = display;
    if (checkpoint && checkpoint->baselineGitTree)
        state.turnBaseline = TurnBaseline{*checkpoint->baselineGitTree, *messageID, *host, thread->workDirectory};
    state.interruptedCheckpoint.reset();
    if (checkpoint) applyScheduledGoalRule(*checkpoint);
    // Sub-agents already in memory win; otherwise those of the latest recorded turn are used, or
    // none if that read fails.
    if (chatState(threadID).subagents.isEmpty()) {
        QList<SubagentRecord> subagents;
        try {
            if (const auto latest = m_database->latestTurnChanges(threadID))
                subagents = latest->subagents.value_or(QList<SubagentRecord>());
        } catch (const ZudevError&) {
        }
        mutableChatState(threadID).subagents = subagents;
    }
    mutableChatState(threadID).busy = true;
    setThreadReady(threadID, false);
    ChatState& busy = mutableChatState(threadID);
    busy.turnMessageID = *messageID;
    busy.providerSessionID = checkpoint ? checkpoint->providerSessionID : std::nullopt;
    if (checkpoint && checkpoint->imageRequest) busy.imageRequest = checkpoint->imageRequest;
    busy.providerFinalCandidate = checkpoint ? checkpoint->providerFinalCandidate : std::nullopt;
    if (checkpoint && checkpoint->remoteOffset) busy.remoteOffset = checkpoint->remoteOffset;
    // Without a checkpoint this is attempt 1; one saved with 0 gives 1 as well, and one saved with
    // 2 gives 3.
    busy.recoveryAttempts = checkpoint ? int(checkpoint->recoveryAttempts) + 1 : 1;
    busy.agentProcess = checkpoint ? checkpoint->agentProcess : std::nullopt;
    if (checkpoint && !checkpoint->remoteOffset) preservePartialReply(*checkpoint, threadID);
    persistCheckpointNow(threadID);
    // startRuntime fetches memory only if this input carries the ID of the launched message, so it
    // has to be set before the launch.
    mutableChatState(threadID).memoryTurnInput =
        MemoryTurnInput{*messageID, threadID, rawText(account->provider).toLower(), message->text,
                        m_services.memory->context(*thread, *host), message->createdAt};
    Q_EMIT chatStateChanged(threadID);
    launchSavedTurn(*messageID, *thread, *account, *host, {}, checkpoint ? checkpoint->providerSessionID : std::nullopt,
                    checkpoint ? checkpoint->remoteOffset : std::nullopt);
    return true;
}

// A returned ID means that the branch is stored, not that its reply has started; if the start
// fails, the error text says so and the chat is kept.
std::optional<QString> AppModel::branchFromMessage(const ChatMessage& message, const QString& editedText)
{
    const QString refused = QStringLiteral("Ce chat est indisponible ou une réponse est encore en cours.");
    const std::optional<ChatThread> source = availableThread(message.threadID);
    if (message.role != QStringLiteral("user") || !source || chatState(message.threadID).busy || !m_database) {
        setErrorText(refused);
        return std::nullopt;
    }
    Database::Branch branch;
    try {
        branch = m_database->branchFromMessage(*source, message.id, editedText);
        // The list is refreshed before the resume because availableThread searches m_threads and
        // would not find the new chat otherwise.
        setThreads(m_database->threads());
    } catch (const ZudevError& error) {
        setErrorText(error.errorDescription());
        return std::nullopt;
    }
    selectThread(branch.thread.id);
    if (!resumeUnansweredTurn(branch.thread.id))
        setErrorText(QStringLiteral("Le message modifié est enregistré. Reconnecte le compte ou le dossier, puis relance "
                                    "la réponse dans ce chat."));
    return branch.thread.id;
}
