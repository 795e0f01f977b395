/*
 * Keeps a copy of one chat's goal for the view and the text of its elapsed time. A new model, a
 * new thread or a chatStateChanged for this thread leads to reload(), which copies the goal,
 * signals a difference and calls redraw(); redraw() then books its own next run while there is a
 * goal. The button operations only forward to the model, so the bar changes once the model reports
 * the chat as changed.
 */
#include "state/turns/GoalBar.h"

#include "state/AppModel.h"

#include <cmath>
#include <limits>

GoalBarState::GoalBarState(QObject* parent) : QObject(parent) {}

GoalBarState::~GoalBarState() { m_refresh.cancel(); }

QObject* GoalBarState::model() const { return m_model; }

void GoalBarState::setModel(QObject* model)
{
    // An object of another type casts to null and detaches the bar, as null itself does.
    auto* appModel = qobject_cast<AppModel*>(model);
    if (appModel == m_model) return;
    disconnect(m_connection);
    m_model = appModel;
    if (m_model)
        m_connection = connect(m_model, &AppModel::chatStateChanged, this, [this](const QString& threadID) {
            if (threadID == m_threadID) reload();
        });
    reload();
}

void GoalBarState::setThreadID(const QString& threadID)
{
    if (threadID == m_threadID) return;
    m_threadID = threadID;
    reload();
}

void GoalBarState::reload()
{
    std::optional<ThreadGoal> goal;
    if (m_model && !m_threadID.isEmpty()) goal = m_model->chatState(m_threadID).goal;
    const bool changed = goal != m_goal;
    m_goal = goal;
    if (changed) Q_EMIT goalChanged();
    // The pending call was timed for the previous goal: a resumed goal could otherwise wait up to
    // 60 seconds for its next redraw.
    m_refresh.cancel();
    redraw();
}

void GoalBarState::redraw()
{
    // Without a goal the text empties and nothing is booked below, which ends the cycle.
    const QString text = m_goal ? duration(m_goal->elapsed(Clock::shared().now())) : QString();
    if (text != m_durationText) {
        m_durationText = text;
        Q_EMIT durationTextChanged();
    }
    if (m_goal) m_refresh = Clock::shared().after(refreshInterval(), this, [this] { redraw(); });
}

QString GoalBarState::status() const { return m_goal ? rawText(m_goal->status) : QString(); }

QString GoalBarState::label() const
{
    if (!m_goal) return QString();
    switch (m_goal->status) {
    case GoalStatus::active: return QStringLiteral("Objectif en cours");
    case GoalStatus::paused: return QStringLiteral("Objectif en pause");
    case GoalStatus::completed:
    case GoalStatus::cancelled: break;
    }
    return QStringLiteral("Objectif terminé");
}

double GoalBarState::refreshInterval() const { return m_goal && m_goal->status == GoalStatus::active ? 1 : 60; }

QString GoalBarState::duration(double seconds)
{
    // Converting NaN or an out-of-range double to qint64 is undefined, so both are caught before
    // the cast. Fractions are cut: 3725.9 becomes 3725, shown as "1h 2m 5s".
    const qint64 s = std::isnan(seconds) || seconds < 0 ? 0
                     : seconds >= 9.2e18                ? std::numeric_limits<qint64>::max()
                                                        : qint64(seconds);
    const qint64 h = s / 3600;
    const qint64 m = (s % 3600) / 60;
    const qint64 r = s % 60;
    if (s < 3600) return QStringLiteral("%1m %2s").arg(m).arg(r);
    return QStringLiteral("%1h %2m %3s").arg(h).arg(m).arg(r);
}

void GoalBarState::edit(const QString& text)
{
    if (m_model) m_model->editGoal(text, m_threadID);
}

void GoalBarState::pause()
{
    if (m_model) m_model->setGoalStatus(GoalStatus::paused, m_threadID);
}

void GoalBarState::resume()
{
    if (m_model) m_model->setGoalStatus(GoalStatus::active, m_threadID);
}

void GoalBarState::remove()
{
    if (m_model) m_model->deleteGoal(m_threadID);
}
