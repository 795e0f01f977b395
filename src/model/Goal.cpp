/*
 * Names goal states as text, counts the time a goal has been active and puts the active goal in
 * front of the model. Time is kept in two parts: the seconds already banked and the stretch
 * running since activeSince. changingStatus moves the second into the first through elapsed, so
 * both must change together.
 */
#include "model/Goal.h"

QString rawText(GoalStatus status)
{
    switch (status) {
    case GoalStatus::active: return QStringLiteral("active");
    case GoalStatus::paused: return QStringLiteral("paused");
    case GoalStatus::completed: return QStringLiteral("completed");
    case GoalStatus::cancelled: return QStringLiteral("cancelled");
    }
    return QStringLiteral("paused");
}

template <>
std::optional<GoalStatus> fromRawText<GoalStatus>(QStringView text)
{
    // Matches exactly, case included, against what rawText writes; a status left out of
    // allGoalStatuses could be written but not read back.
    for (GoalStatus status : allGoalStatuses())
        if (text == rawText(status)) return status;
    return std::nullopt;
}

QList<GoalStatus> allGoalStatuses()
{
    return {GoalStatus::active, GoalStatus::paused, GoalStatus::completed, GoalStatus::cancelled};
}

double ThreadGoal::elapsed(Date now) const
{
    double running = 0;
    // A missing activeSince counts as now, so it adds 0.
    if (status == GoalStatus::active) running = std::max(0.0, now.secondsSince(activeSince.value_or(now)));
    return std::max(0.0, running + accumulatedSeconds);
}

ThreadGoal ThreadGoal::changingStatus(GoalStatus newStatus, Date now) const
{
    ThreadGoal changed = *this;
    // With 100 seconds banked and activeSince 50 seconds ago, 150 are banked. Going from active to
    // active banks too, and activeSince restarts below, so no second counts twice.
    if (status == GoalStatus::active) changed.accumulatedSeconds = elapsed(now);
    changed.status = newStatus;
    if (newStatus == GoalStatus::active) {
        changed.activeSince = now;
        changed.nextRunAt = autoContinueEnabled ? std::optional(now.addingSeconds(continuationInterval)) : std::nullopt;
    } else {
        changed.activeSince.reset();
        changed.nextRunAt.reset();
    }
    changed.updatedAt = now;
    return changed;
}

QList<ChatMessage> historyWithActiveGoal(QList<ChatMessage> history, const std::optional<ThreadGoal>& goal)
{
    if (!goal || goal->status != GoalStatus::active || history.isEmpty()) return history;
    ChatMessage& last = history.last();
    if (last.role != QLatin1String("user")) return history;
    last.text += QStringLiteral("\n\n[Contexte de l'objectif actif dans Zudev]\n"
                                "Objectif défini par l'utilisateur pour ce chat : ")
        + goal->text
        + QStringLiteral("\nTravaille vers cet objectif au cours de ce tour. Donne un bilan honnête de ce qui a été "
                         "réellement fait et de ce qui reste à faire. Ne prétends pas avoir terminé sans vérification."
                         "\n[/Contexte de l'objectif actif dans Zudev]");
    return history;
}
