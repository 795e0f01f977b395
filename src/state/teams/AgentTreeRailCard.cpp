/*
 * Turns the model's team and chat state into the few values a QML card binds to. The getters hold
 * no copy of what they derive: they read the model again when called, and the single signal
 * changed tells QML to re-read them. A new model, a new thread ID and the two connected model
 * signals lead to that signal. The model is held by a QPointer, so once it is destroyed the
 * getters fall back to their values for no model.
 */
#include "state/teams/AgentTreeRailCard.h"

#include "state/AppModel.h"

AgentTreeRailState::AgentTreeRailState(QObject* parent) : QObject(parent) {}

QObject* AgentTreeRailState::modelObject() const { return m_model.data(); }

void AgentTreeRailState::setModelObject(QObject* model) { setModel(qobject_cast<AppModel*>(model)); }

void AgentTreeRailState::setModel(AppModel* model)
{
    if (m_model == model) return;
    // Without this the replaced model would go on emitting changed through this object.
    for (const QMetaObject::Connection& connection : m_connections) disconnect(connection);
    m_connections.clear();
    m_model = model;
    if (model) {
        const auto changed = [this] { Q_EMIT this->changed(); };
        m_connections = {connect(model, &AppModel::agentTeamsChanged, this, changed),
                         connect(model, &AppModel::chatStateChanged, this, changed)};
    }
    Q_EMIT changed();
}

void AgentTreeRailState::setThreadID(const QString& threadID)
{
    if (m_threadID == threadID) return;
    m_threadID = threadID;
    Q_EMIT changed();
}

bool AgentTreeRailState::hasTeam() const { return m_model && m_model->agentTeam(m_threadID).has_value(); }

int AgentTreeRailState::activeCount() const
{
    if (!m_model) return 0;
    const std::optional<AgentTeam> team = m_model->agentTeam(m_threadID);
    // Without a team the chat itself stands in for the root, so a lone busy chat gives 1. With a
    // team, the root and one busy member out of three give 2, even when m_threadID is a member's.
    QStringList chats{team ? team->rootThreadID : m_threadID};
    if (team)
        for (const AgentTeamMember& member : team->members) chats.append(member.threadID);
    const QSet<QString> busy = m_model->busyThreads();
    int count = 0;
    for (const QString& chat : chats)
        if (busy.contains(chat)) ++count;
    return count;
}

int AgentTreeRailState::memberDotCount() const
{
    if (!m_model) return 0;
    qsizetype count = 0;
    if (const std::optional<AgentTeam> team = m_model->agentTeam(m_threadID)) count = team->members.size();
    else if (m_model->hasChatState(m_threadID)) count = m_model->chatState(m_threadID).subagents.size();
    // Five members give min(5, 3) = 3 dots; the cap also makes the cast to int lossless.
    return int(std::min<qsizetype>(count, dotLimit));
}

QString AgentTreeRailState::summary() const
{
    if (m_model) {
        if (const std::optional<AgentTeam> team = m_model->agentTeam(m_threadID))
            return QString::number(team->members.size()) + QStringLiteral(" rôles · ") + QString::number(activeCount()) +
                   QStringLiteral(" en cours");
        if (m_model->hasChatState(m_threadID) && !m_model->chatState(m_threadID).subagents.isEmpty())
            return QString::number(m_model->chatState(m_threadID).subagents.size()) + QStringLiteral(" sous-agents");
    }
    return tr("Agent principal");
}

QString AgentTreeRailState::title() const
{
    if (m_model)
        if (const std::optional<AgentTeam> team = m_model->agentTeam(m_threadID)) return team->title;
    return QStringLiteral("Ouvrir la carte des agents et leurs échanges");
}
