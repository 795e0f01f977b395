/*
 * Derives the comment bar from AppModel each time a property is read, storing only the model and
 * the thread's id. A single changed signal covers all properties, so whatever may alter the count
 * or the right to send raises it. send repeats the canSend test itself and then goes through the
 * model's ordinary message operation.
 */
#include "state/pane/ReviewCommentsBar.h"

#include "state/AppModel.h"

ReviewCommentsBarState::ReviewCommentsBarState(QObject* parent) : QObject(parent) {}

QObject* ReviewCommentsBarState::modelObject() const { return m_model; }

void ReviewCommentsBarState::setModelObject(QObject* model) { setModel(qobject_cast<AppModel*>(model)); }

void ReviewCommentsBarState::setModel(AppModel* model)
{
    if (model == m_model) return;
    if (m_model) disconnect(m_model, nullptr, this, nullptr);
    m_model = model;
    if (m_model) {
        connect(m_model, &AppModel::chatStateChanged, this, [this](const QString& id) {
            if (id == m_threadID) Q_EMIT changed();
        });
        // canSend depends on the selection, which can move without any change in this chat's
        // state.
        connect(m_model, &AppModel::selectedThreadIDChanged, this, &ReviewCommentsBarState::changed);
    }
    Q_EMIT changed();
}

void ReviewCommentsBarState::setThreadID(const QString& threadID)
{
    if (threadID == m_threadID) return;
    m_threadID = threadID;
    Q_EMIT changed();
}

int ReviewCommentsBarState::count() const
{
    // Zero without a model or a thread, so the view needs no separate case for them.
    return m_model && !m_threadID.isEmpty() ? int(m_model->chatState(m_threadID).reviewComments.size()) : 0;
}

QString ReviewCommentsBarState::textKey(int count)
{
    // Only exactly 1 takes the singular; 0 takes the plural key, as 2 does. QT_TR_NOOP marks the
    // text for translation and returns it unchanged, placeholder included.
    return count == 1 ? QStringLiteral(QT_TR_NOOP("%lld commentaire en attente"))
                      : QStringLiteral(QT_TR_NOOP("%lld commentaires en attente"));
}

bool ReviewCommentsBarState::canSend() const
{
    if (!m_model || m_threadID.isEmpty()) return false;
    if (m_model->selectedThreadID() != m_threadID) return false;
    return !m_model->isBusy(m_threadID);
}

void ReviewCommentsBarState::send()
{
    // Tested again because the chat may have become busy or lost the selection since the view last
    // read canSend. Passing it also proves that the selected id dereferenced below has a value,
    // equal to m_threadID.
    if (!canSend()) return;
    // The model appends the pending comments to the text and empties the list once the turn is stored.
    m_model->sendMessage(m_model->composer(), *m_model->selectedThreadID(), true);
}
