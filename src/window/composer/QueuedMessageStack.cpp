/*
 * Turns the queue the model holds for one chat into rows, menu lines and an edit field for QML,
 * and passes the user's choices back to the model. The queue is not cached: rows, visibility and
 * status are read from the model at each call, so changed() is enough to bring the panel up to
 * date. The state kept here is the model, the chat's id, the ids of the hovered row, the open menu
 * and the edited row, and the typed text. An edit runs from startEditing through setEditedText to
 * saveEditing or cancelEditing.
 */
#include "window/composer/QueuedMessageStack.h"

#include "app/ZudevLocalization.h"
#include "state/AppModel.h"

QueuedStackState::QueuedStackState(QObject* parent) : QObject(parent) {}

AppModel* QueuedStackState::model() const
{
    return m_model;
}

void QueuedStackState::setModel(AppModel* model)
{
    if (m_model == model) return;
    // Without this the previous model's changes would still redraw the panel. The null signal and
    // slot match every connection from that model to this object, the lambda below included, since
    // it has this object as its context.
    if (m_model) disconnect(m_model, nullptr, this, nullptr);
    m_model = model;
    if (m_model)
        connect(m_model, &AppModel::chatStateChanged, this, [this](const QString& threadID) {
            // The chat's id is read when the signal arrives, not when it is connected, so
            // setThreadID needs no new connection.
            if (threadID == m_threadID) Q_EMIT changed();
        });
    Q_EMIT modelChanged();
    Q_EMIT changed();
}

void QueuedStackState::setThreadID(const QString& threadID)
{
    if (m_threadID == threadID) return;
    m_threadID = threadID;
    // The threadID property notifies through modelChanged, the rows and the rest through changed;
    // a new chat alters both.
    Q_EMIT modelChanged();
    Q_EMIT changed();
}

QVariantList QueuedStackState::rows() const
{
    if (!m_model) return {};
    const QList<QueuedMessage>& queue = m_model->chatState(m_threadID).queuedMessages;
    QVariantList rows;
    // With three messages, showsForward is false, true, true: the front one has no place ahead of
    // it to move to.
    for (qsizetype index = 0; index < queue.size(); ++index) {
        const QueuedMessage& message = queue.at(index);
        // Held as a qlonglong to match the %lld of the label's format.
        const qlonglong attachments = message.attachments.size();
        rows.append(QVariantMap{
            {QStringLiteral("id"), message.id},
            {QStringLiteral("text"), message.text},
            {QStringLiteral("index"), int(index)},
            {QStringLiteral("showsForward"), index > 0},
            {QStringLiteral("attachmentCount"), attachments},
            {QStringLiteral("attachmentLabel"),
             attachments > 0 ? ZudevLocalization::format(QStringLiteral("%lld pièce(s) jointe(s)"), {attachments})
                             : QString()},
            {QStringLiteral("hasImage"), message.imageRequest.has_value()},
            {QStringLiteral("editing"), m_editingID == message.id},
            {QStringLiteral("menuOpen"), m_menuID == message.id},
        });
    }
    return rows;
}

bool QueuedStackState::visible() const
{
    return m_model && !m_model->chatState(m_threadID).queuedMessages.isEmpty();
}

QString QueuedStackState::remoteStatus() const
{
    if (!m_model) return {};
    return m_model->chatState(m_threadID).queuedRemoteStatus.value_or(QString());
}

void QueuedStackState::setHoveredID(const QString& id)
{
    update(m_hoveredID, id);
}

void QueuedStackState::setEditedText(const QString& text)
{
    update(m_editedText, text);
}

bool QueuedStackState::canSave() const
{
    // Trimmed for the test only: two spaces cannot be saved, while " a " can and keeps its spaces.
    return !m_editedText.trimmed().isEmpty();
}

QVariantList QueuedStackState::menuLines(const QString& id) const
{
    const QList<QueuedMessage> queue = m_model ? m_model->chatState(m_threadID).queuedMessages : QList<QueuedMessage>();
    const auto found = std::find_if(queue.begin(), queue.end(), [&](const QueuedMessage& message) { return message.id == id; });
    // An id that is not in the queue gives -1, which fails both move tests below and leaves only
    // the edit and remove lines.
    const qsizetype index = found == queue.end() ? -1 : found - queue.begin();
    const auto line = [](const char* title, const char* symbol, const char* action) {
        return QVariantMap{{QStringLiteral("title"), QString::fromUtf8(title)},
                           {QStringLiteral("symbol"), QLatin1String(symbol)},
                           {QStringLiteral("action"), QLatin1String(action)}};
    };
    QVariantList lines{line("Modifier le message", "pencil", "edit")};
    if (index > 0) lines.append(line("Monter", "arrow.up", "up"));
    // In a queue of three, index 0 gets this line but not the one above, index 1 gets both, and
    // index 2 only the one above. A lone message gets neither.
    if (index >= 0 && index < queue.size() - 1) lines.append(line("Descendre", "arrow.down", "down"));
    lines.append(line("Retirer de la file", "trash", "remove"));
    return lines;
}

void QueuedStackState::openMenu(const QString& id)
{
    update(m_menuID, id);
}

void QueuedStackState::menuClosed()
{
    update(m_menuID, QString());
}

void QueuedStackState::chooseMenuLine(const QString& id, const QString& action)
{
    update(m_menuID, QString());
    // The action names are those menuLines puts in its lines; another name only closes the menu.
    // "down" tests the model here because it calls it directly, where the other actions do so in
    // their own methods.
    if (action == QLatin1String("edit")) startEditing(id);
    else if (action == QLatin1String("up")) prioritize(id);
    else if (action == QLatin1String("down") && m_model) m_model->moveQueuedMessage(id, m_threadID, 1);
    else if (action == QLatin1String("remove")) remove(id);
}

void QueuedStackState::prioritize(const QString& id)
{
    if (m_model) m_model->moveQueuedMessage(id, m_threadID, -1);
}

void QueuedStackState::remove(const QString& id)
{
    if (m_model) m_model->removeQueuedMessage(id, m_threadID, true);
}

void QueuedStackState::startEditing(const QString& id)
{
    if (!m_model) return;
    const QList<QueuedMessage>& queue = m_model->chatState(m_threadID).queuedMessages;
    const auto found = std::find_if(queue.begin(), queue.end(), [&](const QueuedMessage& message) { return message.id == id; });
    // A message that has left the queue cannot be edited; an edit already under way on another row
    // goes on.
    if (found == queue.end()) return;
    // A row already in edit mode leaves it; its typed text is lost.
    m_editedText = found->text;
    // Text and id are both set before the single signal. Two update() calls would let a redraw
    // pair the new text with the old id.
    m_editingID = id;
    Q_EMIT changed();
}

void QueuedStackState::cancelEditing()
{
    // The typed text stays in m_editedText, but the next startEditing overwrites it.
    update(m_editingID, QString());
}

void QueuedStackState::saveEditing()
{
    // Must come before the id is cleared, as the id tells the model which message to change.
    if (m_model && !m_editingID.isEmpty()) m_model->editQueuedMessage(m_editingID, m_threadID, m_editedText);
    update(m_editingID, QString());
}
