/*
 * Stores the goals of chats, at most one for a chat. The chat's id is the key for writing and
 * deleting, so saving a second goal takes over the row of the first. Reading returns the goals of
 * all chats at once, without a set order, and the caller matches them through threadID.
 */
#include "model/database/Database.h"

QList<ThreadGoal> Database::goals()
{
    return rows<ThreadGoal>(
        QStringLiteral("SELECT id,thread_id,text,status,created_at,updated_at,active_since,accumulated_seconds,"
                       "auto_continue_enabled,continuation_interval,next_run_at FROM thread_goals"),
        {}, [](const Statement& row) {
            // The column numbers below follow the SELECT list, so a column added in the middle
            // shifts all those after it.
            ThreadGoal goal;
            goal.id = row.text(0);
            goal.threadID = row.text(1);
            goal.text = row.text(2);
            // A status this build does not know stops the goal rather than failing the read.
            goal.status = fromRawText<GoalStatus>(row.text(3)).value_or(GoalStatus::paused);
            goal.createdAt = row.date(4);
            goal.updatedAt = row.date(5);
            goal.activeSince = row.optionalDate(6);
            goal.accumulatedSeconds = row.real(7);
            goal.autoContinueEnabled = row.boolean(8);
            goal.continuationInterval = row.real(9);
            goal.nextRunAt = row.optionalDate(10);
            return goal;
        });
}

// If a chat holds goal g1 and g2 is saved for it, one row remains and its id is g2.
void Database::save(const ThreadGoal& goal)
{
    // A chat holds exactly its latest goal: every column is replaced, id and creation included.
    run(QStringLiteral(
            "INSERT INTO thread_goals (id,thread_id,text,status,created_at,updated_at,active_since,accumulated_seconds,"
            "auto_continue_enabled,continuation_interval,next_run_at)\n"
            "VALUES (?,?,?,?,?,?,?,?,?,?,?)\n"
            "ON CONFLICT(thread_id) DO UPDATE SET id=excluded.id,text=excluded.text,\n"
            "status=excluded.status,updated_at=excluded.updated_at,\n"
            "active_since=excluded.active_since,accumulated_seconds=excluded.accumulated_seconds,\n"
            "created_at=excluded.created_at,auto_continue_enabled=excluded.auto_continue_enabled,\n"
            "continuation_interval=excluded.continuation_interval,next_run_at=excluded.next_run_at"),
        {goal.id, goal.threadID, goal.text, rawText(goal.status), goal.createdAt, goal.updatedAt, goal.activeSince,
         goal.accumulatedSeconds, goal.autoContinueEnabled, goal.continuationInterval, goal.nextRunAt});
}

void Database::deleteGoal(const QString& threadID)
{
    // Takes the chat's id, not the goal's; a chat without a goal is left as it is.
    run(QStringLiteral("DELETE FROM thread_goals WHERE thread_id=?"), {threadID});
}
