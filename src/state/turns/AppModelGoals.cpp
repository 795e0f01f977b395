// A chat's goal: created, edited, paused, resumed, completed and deleted; one timer per goal,
// and the automatic continuation turns it starts when the chat is free.

#include "state/AppModel.h"

#include "platform/Clock.h"
#include "platform/Identifiers.h"
#include "runtime/RuntimeDisplay.h"
#include "model/ZudevError.h"

#include <QFileInfo>
#include <QPointer>
#include <cmath>

namespace {
// Seconds. It sets both a new goal's interval and the distance to its first run, so a goal created
// at 10:00 is first due at 11:00.
constexpr double goalInterval = 3600;
// A timer never sleeps longer than this; a later run is reached by waking and waiting again.
constexpr double longestTimerWait = 86'400;
// Seconds to wait when a run comes due while the chat is occupied. It replaces the goal's own
// interval for that one delay, so an hourly goal tries again after five minutes and not after an
// hour.
constexpr double busyPostponement = 300;
// Shorter intervals would chain automatic turns back to back.
constexpr double shortestGoalInterval = 60;

const QString noChatText = QStringLiteral("Choisis un chat avant de créer un objectif.");
const QString emptyGoalText = QStringLiteral("L'objectif ne peut pas être vide.");
const QString noGoalText = QStringLiteral("Aucun objectif pour ce chat.");
const QString shortIntervalText = QStringLiteral("L'intervalle de l'objectif doit être d'au moins 60 secondes.");

bool hasValidInterval(const ThreadGoal& goal)
{
    // The finite test is there for infinity, which would pass the comparison; NaN fails the
    // comparison anyway. Exactly 60 is accepted, 59.9 is not.
    return std::isfinite(goal.continuationInterval) && goal.continuationInterval >= shortestGoalInterval;
}

// The result is stored and shown as an ordinary user message of the chat, so its wording is
// visible to the user. The goal's text goes in unchanged, having been trimmed when the goal was
// created or edited.
QString continuationPrompt(const ThreadGoal& goal)
{
    return QStringLiteral("Poursuis l'objectif actif : ") + goal.text
        + QStringLiteral("\n\nVérifie ce qui reste à faire et rapporte les progrès réels.");
}
} // namespace

// An explicit id wins over the selection. The result is empty when there is neither, and an id
// that is returned has not been checked against the known chats.
std::optional<QString> AppModel::goalThreadID(const std::optional<QString>& threadID) const
{
    return threadID ? threadID : m_selectedThreadID;
}

// A goal the chat already has is replaced in its state, timer included. False means that nothing
// was changed and that an error text was set.
bool AppModel::createGoal(const QString& text, const std::optional<QString>& threadID)
{
    const std::optional<QString> id = goalThreadID(threadID);
    const bool known = id && std::any_of(m_threads.begin(), m_threads.end(),
                                         [&](const ChatThread& thread) { return thread.id == *id; });
    if (!known) {
        setErrorText(noChatText);
        return false;
    }
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        setErrorText(emptyGoalText);
        return false;
    }
    const Date now = Date::now();
    ThreadGoal goal;
    goal.id = newIdentifier();
    goal.threadID = *id;
    goal.text = trimmed;
    goal.status = GoalStatus::active;
    goal.createdAt = now;
    goal.updatedAt = now;
    goal.activeSince = now;
    goal.accumulatedSeconds = 0;
    goal.autoContinueEnabled = true;
    goal.continuationInterval = goalInterval;
    goal.nextRunAt = now.addingSeconds(goalInterval);
    // The running automatic turn, which worked for the previous goal, is stopped only once the new
    // goal is stored. A refused write leaves both the old goal and its turn as they were.
    if (!persistGoal(goal)) return false;
    cancelAutomaticGoalTurn(*id);
    return true;
}

// Only the text and the update time change. The id, status and next run are kept, so persistGoal
// arms the timer again for the same moment, and an automatic turn already running goes on.
bool AppModel::editGoal(const QString& text, const std::optional<QString>& threadID)
{
    const std::optional<QString> id = goalThreadID(threadID);
    if (!id || !chatState(*id).goal) {
        setErrorText(noGoalText);
        return false;
    }
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        setErrorText(emptyGoalText);
        return false;
    }
    ThreadGoal goal = *chatState(*id).goal;
    goal.text = trimmed;
    goal.updatedAt = Date::now();
    return persistGoal(goal);
}

bool AppModel::setGoalStatus(GoalStatus status, const std::optional<QString>& threadID)
{
    const std::optional<QString> id = goalThreadID(threadID);
    if (!id || !chatState(*id).goal) {
        setErrorText(noGoalText);
        return false;
    }
    const ThreadGoal goal = *chatState(*id).goal;
    // Asking for the status the goal already has counts as success, without a write, a signal or a
    // restarted timer.
    if (goal.status == status) return true;
    if (!persistGoal(goal.changingStatus(status, Date::now()))) return false;
    // persistGoal has already dropped the timer of a goal that is no longer active; this stops the
    // turn that timer may have started.
    if (status != GoalStatus::active) cancelAutomaticGoalTurn(*id);
    return true;
}

bool AppModel::deleteGoal(const std::optional<QString>& threadID)
{
    const std::optional<QString> id = goalThreadID(threadID);
    // Unlike editing, deleting a goal that does not exist sets no error text.
    if (!id || !chatState(*id).goal) return false;
    if (m_database) {
        try {
            // The store goes first: if it refuses, the goal and its timer stay in place and the
            // chat still matches what is stored.
            m_database->deleteGoal(*id);
        } catch (const ZudevError& error) {
            setErrorText(error.errorDescription());
            return false;
        }
    }
    ChatState& state = mutableChatState(*id);
    state.goal.reset();
    // Cancelling also covers a timer callback that still gets to run, as it checks its task before
    // doing anything.
    state.goalTimerTask.cancel();
    state.goalTimerTask = BackgroundTask();
    Q_EMIT chatStateChanged(*id);
    cancelAutomaticGoalTurn(*id);
    return true;
}

// Creating, editing, changing status and postponing all end here, which keeps the stored goal, the
// chat's copy and the timer in step. The order matters: an invalid interval or a failed write
// returns before the chat's state or timer is touched. With no database the goal lives in memory
// only.
bool AppModel::persistGoal(const ThreadGoal& goal)
{
    if (!hasValidInterval(goal)) {
        setErrorText(shortIntervalText);
        return false;
    }
    if (m_database) {
        try {
            m_database->save(goal);
        } catch (const ZudevError& error) {
            setErrorText(error.errorDescription());
            return false;
        }
    }
    mutableChatState(goal.threadID).goal = goal;
    Q_EMIT chatStateChanged(goal.threadID);
    scheduleGoalTimer(goal);
    return true;
}

void AppModel::scheduleGoalTimer(const ThreadGoal& goal)
{
    const QString threadID = goal.threadID;
    {
        ChatState& state = mutableChatState(threadID);
        // The old timer goes before the checks below, so calling this for a paused goal is also
        // the way to disarm it.
        state.goalTimerTask.cancel();
        state.goalTimerTask = BackgroundTask();
    }
    if (goal.status != GoalStatus::active || !goal.autoContinueEnabled || !goal.nextRunAt || !availableThread(threadID)
        || !hasValidInterval(goal))
        return;
    // An overdue run gives 0 and fires as soon as possible. A run three days away (259,200 s)
    // gives 86,400; the wake-up then finds the run still ahead and waits again with 172,800 s
    // left.
    const double wait = std::clamp(goal.nextRunAt->secondsSince(Date::now()), 0.0, longestTimerWait);
    const BackgroundTask task = BackgroundTask::make();
    mutableChatState(threadID).goalTimerTask = task;
    const QString goalID = goal.id;
    QPointer<AppModel> self(this);
    // The goal's id travels with the timer, so that runScheduledGoal can refuse to run if another
    // goal has taken its place in the chat.
    task.setWaiting(Clock::shared().after(wait, this, [self, threadID, goalID, task] {
        if (!self || task.isCancelled()) return;
        ChatState& state = self->mutableChatState(threadID);
        if (state.goalTimerTask == task) state.goalTimerTask = BackgroundTask();
        self->runScheduledGoal(threadID, goalID);
    }));
}

void AppModel::reconcileGoalTimers()
{
    // Chats that no longer have a goal but still hold a timer.
    for (auto it = m_chats.begin(); it != m_chats.end(); ++it) {
        if (it->goal || !it->goalTimerTask.isValid()) continue;
        it->goalTimerTask.cancel();
        it->goalTimerTask = BackgroundTask();
    }
    // Copied out first, since the calls below write to chat state and must not do so while m_chats
    // is being iterated.
    QList<ThreadGoal> goals;
    for (const ChatState& state : std::as_const(m_chats))
        if (state.goal) goals.append(*state.goal);
    const Date now = Date::now();
    for (ThreadGoal goal : goals) {
        // Inactive goals pass through here too; scheduleGoalTimer then merely clears their timer.
        // An active goal with no next run falls through and is given one.
        if (goal.status != GoalStatus::active || !goal.autoContinueEnabled || (goal.nextRunAt && *goal.nextRunAt > now)) {
            scheduleGoalTimer(goal);
            continue;
        }
        // A run missed while the application was closed comes one interval after the start.
        goal.nextRunAt = now.addingSeconds(goal.continuationInterval);
        // Missed runs are not made up one by one: an hourly goal due at 09:00 and reconciled at
        // 14:20 runs once, at 15:20.
        persistGoal(goal);
    }
}

void AppModel::runScheduledGoal(const QString& threadID, const QString& goalID)
{
    const std::optional<ThreadGoal> current = chatState(threadID).goal;
    if (!current || current->id != goalID || current->status != GoalStatus::active || !current->autoContinueEnabled
        || !current->nextRunAt)
        return;
    const ThreadGoal goal = *current;
    // Reached when the wait was cut to the longest timer, or when the run was moved later in the
    // meantime.
    if (*goal.nextRunAt > Date::now()) {
        scheduleGoalTimer(goal);
        return;
    }
    const std::optional<ChatThread> found = availableThread(threadID);
    if (!found) return;
    const ChatThread thread = *found;
    const std::optional<Account> account = this->account(thread);
    const std::optional<Host> machine = host(thread);
    if (!account || !machine || !m_database) return;
    // A chat that is completing is still having its last answer written, so a new turn must not
    // start in it yet.
    if (chatState(threadID).busy || chatState(threadID).completing) {
        postponeGoal(goal, busyPostponement);
        return;
    }
    // Local folders need no grant here; only their existence is checked.
    if (!machine->sshAlias && !QFileInfo::exists(thread.workDirectory)) {
        postponeGoal(goal, goal.continuationInterval);
        setErrorText(QStringLiteral("Dossier de l'objectif introuvable : ") + thread.workDirectory);
        return;
    }

    const Date now = Date::now();
    const ChatMessage message{newIdentifier(), threadID, QStringLiteral("user"), continuationPrompt(goal), now};
    auto display = std::make_shared<RuntimeDisplay>();
    TurnCheckpoint checkpoint =
        display->checkpoint(message.id, threadID, std::nullopt, chatState(threadID).subagents, 0, true);
    // Set before the save, so that the stored checkpoint carries the mark.
    checkpoint.isScheduledGoal = true;
    try {
        m_database->saveScheduledTurn(message, checkpoint);
    } catch (const ZudevError& error) {
        postponeGoal(goal, goal.continuationInterval);
        setErrorText(error.errorDescription());
        return;
    }
    publishToCloud(message, {});
    if (m_selectedThreadID == threadID) setMessages(m_messages + QList<ChatMessage>{message});

    ChatThread updated = thread;
    updated.updatedAt = now;
    updated.isReady = false;
    try {
        m_database->save(updated);
    } catch (const ZudevError& error) {
        postponeGoal(goal, goal.continuationInterval);
        setErrorText(error.errorDescription());
        return;
    }
    // The chat moves to the front and the others keep their order: A, B, C becomes C, A, B when C
    // runs.
    QList<ChatThread> threads{updated};
    for (const ChatThread& other : m_threads)
        if (other.id != threadID) threads.append(other);
    setThreads(std::move(threads));

    ChatState& state = mutableChatState(threadID);
    state.runtimeDisplay = display;
    // Marked busy before the launch, so neither the queue nor another goal run takes the chat
    // meanwhile.
    state.busy = true;
    state.providerSessionID.reset();
    state.providerFinalCandidate.reset();
    state.remoteOffset.reset();
    // The next run is not set here. settleFinishedTurn sees this flag and counts the interval from
    // the end of the turn: started at 10:00 and finished at 10:25, an hourly goal runs again at
    // 11:25.
    state.automaticGoalTurn = true;
    state.automaticGoalID = goal.id;
    state.turnMessageID = message.id;
    Q_EMIT chatStateChanged(threadID);
    // The ordinary launch re-checks, before the agent starts, that this goal still wants the turn.
    launchSavedTurn(message.id, updated, *account, *machine, {}, std::nullopt, std::nullopt);
}

void AppModel::postponeGoal(const ThreadGoal& goal, double seconds)
{
    const std::optional<ThreadGoal>& current = chatState(goal.threadID).goal;
    // A goal deleted or replaced since the caller took its copy must not be written back.
    if (!current || current->id != goal.id) return;
    ThreadGoal postponed = goal;
    postponed.nextRunAt = Date::now().addingSeconds(seconds);
    persistGoal(postponed);
}

// Does nothing for a turn the user started, so callers need not check what kind of turn is
// running.
void AppModel::cancelAutomaticGoalTurn(const QString& threadID)
{
    if (!chatState(threadID).automaticGoalTurn) return;
    {
        ChatState& state = mutableChatState(threadID);
        state.automaticGoalTurn = false;
        state.remoteAuthenticationPreparationID.reset();
        // The launch and the live metrics belong to the turn that stops here.
        state.preparationTask.cancel();
        state.preparationTask = BackgroundTask();
        state.liveMetricTask.cancel();
        state.liveMetricTask = BackgroundTask();
    }
    // The pointer held here keeps the runtime alive while it is cancelled.
    if (const std::shared_ptr<ChatRuntime> runtime = releaseRuntime(threadID, false)) runtime->cancel();
    ChatState& state = mutableChatState(threadID);
    state.automaticGoalID.reset();
    // With busy cleared, a late completion of the stopped turn is ignored by finishTurn, which
    // returns at once for a chat that is not busy.
    state.busy = false;
    state.completing = false;
    state.turnBaseline.reset();
    state.turnMessageID.reset();
    state.providerSessionID.reset();
    state.providerFinalCandidate.reset();
    state.remoteOffset.reset();
    state.runtimeDisplay.reset();
    Q_EMIT chatStateChanged(threadID);
}
