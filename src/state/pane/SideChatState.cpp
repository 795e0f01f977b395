/*
 * Mirrors the model's loaded messages into a list model and sends the side chat's draft. Model
 * signals and a new thread id all lead to sync, which first moves the rows through apply, then
 * compares last message, selection, busy state and display with the values of the previous run and
 * signals just the differences. apply looks for one list inside the other by message id, so that a
 * page growing or shrinking at its ends becomes row insertions and removals instead of a reset.
 */
#include "state/pane/SideChatState.h"

#include "runtime/RuntimeDisplay.h"
#include "state/AppModel.h"

#include <QSet>

int SideChatMessagesModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : int(m_messages.size());
}

QVariant SideChatMessagesModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_messages.size()) return {};
    const ChatMessage& message = m_messages[index.row()];
    switch (role) {
    case IDRole: return message.id;
    case RoleRole: return message.role;
    case TextRole: return message.text;
    case IsUserRole: return message.role == QLatin1String("user");
    default: return {};
    }
}

QHash<int, QByteArray> SideChatMessagesModel::roleNames() const
{
    return {{IDRole, "messageID"}, {RoleRole, "role"}, {TextRole, "text"}, {IsUserRole, "isUser"}};
}

namespace {
// Where `inner`'s ids sit as one run inside `outer`'s, or -1.
qsizetype runStart(const QList<ChatMessage>& outer, const QList<ChatMessage>& inner)
{
    // An empty run fits anywhere and gives 0, so both callers also test for emptiness before
    // trusting the result.
    if (inner.isEmpty()) return 0;
    qsizetype start = -1;
    for (qsizetype i = 0; i < outer.size(); ++i) {
        if (outer[i].id == inner.first().id) {
            start = i;
            break;
        }
    }
    // Also keeps outer[start + i] below within range.
    if (start < 0 || start + inner.size() > outer.size()) return -1;
    for (qsizetype i = 0; i < inner.size(); ++i)
        if (outer[start + i].id != inner[i].id) return -1;
    return start;
}
} // namespace

void SideChatMessagesModel::apply(const QList<ChatMessage>& messages)
{
    // First case: all current rows are still in the new list. With rows c, d and messages a, b, c,
    // d, e, start is 2, so 2 rows go in before and 5 - 2 - 2 = 1 after.
    if (const qsizetype start = runStart(messages, m_messages); start >= 0 && !m_messages.isEmpty()) {
        // The rows stay; older messages come before them, newer ones after.
        const qsizetype before = start;
        const qsizetype after = messages.size() - start - m_messages.size();
        if (before > 0) {
            // The range is inclusive, and the data must change between the begin and end calls, or
            // attached views lose track of their rows.
            beginInsertRows({}, 0, int(before - 1));
            m_messages = messages.mid(0, before) + m_messages;
            endInsertRows();
        }
        // After the insertion in front, row i and messages[i] carry the same id, so comparing by
        // index finds the messages whose content changed.
        for (qsizetype i = 0; i < m_messages.size(); ++i) {
            if (m_messages[i] == messages[i]) continue;
            m_messages[i] = messages[i];
            Q_EMIT dataChanged(index(int(i)), index(int(i)));
        }
        if (after > 0) {
            beginInsertRows({}, int(m_messages.size()), int(m_messages.size() + after - 1));
            // Here m_messages.size() equals before plus the old row count, so mid returns exactly
            // the new tail.
            m_messages.append(messages.mid(m_messages.size()));
            endInsertRows();
        }
        return;
    }
    if (const qsizetype start = runStart(m_messages, messages); start >= 0 && !messages.isEmpty()) {
        // A shorter page of the same chat: rows outside it go.
        const qsizetype after = m_messages.size() - start - messages.size();
        // The tail goes first, while start still counts from the old first row. With rows a to e
        // and messages b, c, start is 1 and after is 2: rows 3 to 4 go, then row 0.
        if (after > 0) {
            beginRemoveRows({}, int(start + messages.size()), int(m_messages.size() - 1));
            m_messages.resize(start + messages.size());
            endRemoveRows();
        }
        if (start > 0) {
            beginRemoveRows({}, 0, int(start - 1));
            m_messages.remove(0, start);
            endRemoveRows();
        }
        for (qsizetype i = 0; i < m_messages.size(); ++i) {
            if (m_messages[i] == messages[i]) continue;
            m_messages[i] = messages[i];
            Q_EMIT dataChanged(index(int(i)), index(int(i)));
        }
        return;
    }
    if (m_messages.isEmpty() && messages.isEmpty()) return;
    // Neither list holds the other: another chat, a first load, a list that became empty, or a
    // partial overlap such as a, b, c becoming b, c, d.
    beginResetModel();
    m_messages = messages;
    endResetModel();
}

SideChatState::SideChatState(QObject* parent)
    : QObject(parent)
{
}

QObject* SideChatState::modelObject() const
{
    return m_model;
}

void SideChatState::setModelObject(QObject* model)
{
    setModel(qobject_cast<AppModel*>(model));
}

void SideChatState::setModel(AppModel* model)
{
    if (m_model == model) return;
    if (m_model) disconnect(m_model, nullptr, this, nullptr);
    m_model = model;
    if (m_model) {
        connect(m_model, &AppModel::messagesChanged, this, &SideChatState::sync);
        connect(m_model, &AppModel::selectedThreadIDChanged, this, &SideChatState::sync);
        connect(m_model, &AppModel::chatStateChanged, this, [this](const QString& id) {
            if (id == m_threadID) sync();
        });
    }
    Q_EMIT modelChanged();
    sync();
}

void SideChatState::setThreadID(const QString& id)
{
    if (id == m_threadID) return;
    m_threadID = id;
    Q_EMIT threadIDChanged();
    sync();
}

bool SideChatState::isSelected() const
{
    // An empty id never counts as selected.
    return m_model && !m_threadID.isEmpty() && m_model->selectedThreadID() == m_threadID;
}

bool SideChatState::busy() const
{
    return m_model && !m_threadID.isEmpty() && m_model->isBusy(m_threadID);
}

QObject* SideChatState::workingDisplay() const
{
    // A true busy() also implies a live model, which the next line uses untested.
    if (!busy()) return nullptr;
    return m_model->chatState(m_threadID).runtimeDisplay.get();
}

QList<ChatMessage> SideChatState::threadMessages() const
{
    if (!isSelected()) return {};
    const QList<ChatMessage>& messages = m_model->messages();
    // Right after the selection moved the model may still hold the other chat's page.
    if (messages.isEmpty() || messages.first().threadID != m_threadID) return {};
    return messages;
}

QString SideChatState::lastMessageID() const
{
    const QList<ChatMessage>& rows = m_messages.messages();
    return rows.isEmpty() ? QString() : rows.last().id;
}

void SideChatState::sync()
{
    m_messages.apply(threadMessages());
    const QString last = lastMessageID();
    if (last != m_lastMessageID) {
        // Stored before the signal, so a slot that leads back into sync finds no difference and
        // does not signal again. The three fields below follow the same order.
        m_lastMessageID = last;
        Q_EMIT lastMessageIDChanged();
    }
    const bool selected = isSelected();
    const bool nowBusy = busy();
    QObject* display = workingDisplay();
    if (selected != m_lastSelected || nowBusy != m_lastBusy || display != m_lastDisplay) {
        // Taken before m_lastBusy is overwritten, since the start of a turn is the step from idle
        // to busy.
        const bool started = nowBusy && !m_lastBusy;
        m_lastSelected = selected;
        m_lastBusy = nowBusy;
        m_lastDisplay = display;
        Q_EMIT stateChanged();
        Q_EMIT draftChanged(); // canSend follows enabled
        // Last, so listeners already read the new busy state and display when they react.
        if (started) Q_EMIT turnStarted();
    }
}

void SideChatState::setDraft(const QString& draft)
{
    if (draft == m_draft) return;
    m_draft = draft;
    Q_EMIT draftChanged();
}

void SideChatState::send()
{
    if (!enabled() || m_draft.trimmed().isEmpty()) return;
    const QString sent = m_draft;
    // Acceptance may come after this object is destroyed; the callback then sees null and does
    // nothing.
    QPointer<SideChatState> self(this);
    // The text goes out as typed, with its leading and trailing blanks; its result is not used:
    // only the acceptance empties the field.
    m_model->sendMessage(sent, m_threadID, false, [self, sent] {
        // Text typed while the send was pending differs from what was sent and is kept.
        if (self && self->m_draft == sent) self->setDraft(QString());
    });
}
