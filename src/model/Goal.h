#pragma once

#include "model/ChatModels.h"
#include "model/RawText.h"
#include "platform/Date.h"

#include <QList>
#include <QString>
#include <optional>

enum class GoalStatus { active, paused, completed, cancelled };

QString rawText(GoalStatus status);
template <>
std::optional<GoalStatus> fromRawText<GoalStatus>(QStringView text);
QList<GoalStatus> allGoalStatuses();

// A chat's standing objective. activeSince is present only while active; nextRunAt only while
// active with automatic continuation on.
struct ThreadGoal {
    QString id;
    QString threadID;
    QString text;
    GoalStatus status = GoalStatus::active;
    Date createdAt;
    Date updatedAt;
    std::optional<Date> activeSince;
    double accumulatedSeconds = 0;
    bool autoContinueEnabled = true;
    double continuationInterval = 3600;
    std::optional<Date> nextRunAt;

    // Active seconds so far, never negative: a start in the future (clock set back) adds nothing.
    double elapsed(Date now) const;
    // The running stretch is banked before the status changes.
    ThreadGoal changingStatus(GoalStatus newStatus, Date now) const;

    bool operator==(const ThreadGoal&) const = default;
};

// The history with the active goal appended to its last message when that message is the
// user's; unchanged otherwise. The stored message is never touched.
QList<ChatMessage> historyWithActiveGoal(QList<ChatMessage> history, const std::optional<ThreadGoal>& goal);
