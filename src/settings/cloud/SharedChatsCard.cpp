/*
 * Keeps a model of chat rows, a model of the open chat's messages and a list of attachment rows in
 * step with one selected chat id. A new list or a click goes to the chat model first; messages and
 * attachment rows are then derived again from the selection and the stored data. Attachment lists
 * are kept under their chat's id, so a reopened chat shows its last known list while a fresh one
 * is fetched. Updates touch as few rows as they can, because a row made again would lose the state
 * it holds.
 */
#include "settings/cloud/SharedChatsCard.h"

#include "app/ZudevLocalization.h"
#include "cloud/api/CloudAPIError.h"
#include "cloud/api/CloudSyncAPI.h"
#include "cloud/sync/CloudAttachmentFileCache.h"
#include "settings/cloud/CloudSharedAttachmentRow.h"

#include <QSet>
#include <algorithm>

// Chats

int SharedChatsCardChats::rowCount(const QModelIndex& parent) const
{
    // The list is flat: a valid parent is itself a row, and rows have no children.
    return parent.isValid() ? 0 : int(m_chats.size());
}

QVariant SharedChatsCardChats::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_chats.size()) return {};
    const CloudSharedChat& chat = m_chats.at(index.row());
    switch (role) {
    case ChatIDRole:
        return chat.id;
    case TitleRole:
        return chat.title;
    case ProviderRole:
        return chat.provider;
    case ExpandedRole:
        // Null means that nothing is expanded. QString treats null and empty as equal, so without
        // the first test a chat with an empty id would look expanded.
        return !m_expanded.isNull() && chat.id == m_expanded;
    default:
        return {};
    }
}

QHash<int, QByteArray> SharedChatsCardChats::roleNames() const
{
    return {{ChatIDRole, "chatID"}, {TitleRole, "title"}, {ProviderRole, "provider"}, {ExpandedRole, "expanded"}};
}

// The expanded id is kept when its chat leaves the list, so this can be -1 while an id is set; the
// row is found again if the chat returns.
int SharedChatsCardChats::expandedRow() const
{
    if (m_expanded.isNull()) return -1;
    for (int i = 0; i < m_chats.size(); ++i)
        if (m_chats.at(i).id == m_expanded) return i;
    return -1;
}

QVariantMap SharedChatsCardChats::rowAt(int row) const
{
    if (row < 0 || row >= m_chats.size()) return {};
    const CloudSharedChat& chat = m_chats.at(row);
    return {{QStringLiteral("chatID"), chat.id}, {QStringLiteral("title"), chat.title},
            {QStringLiteral("provider"), chat.provider}};
}

void SharedChatsCardChats::bump()
{
    ++m_revision;
    Q_EMIT revisionChanged();
}

// Edits the current rows into the given order: rows whose id is gone are removed, then each
// position is moved, inserted or refreshed. A B C becoming C A D removes B, moves C from row 1 to
// row 0, finds A in place and inserts D at row 2.
void SharedChatsCardChats::setChats(const QList<CloudSharedChat>& given)
{
    // One row per id; a second entry of an id would make two rows claim one selection.
    QList<CloudSharedChat> chats;
    QSet<QString> wanted;
    for (const CloudSharedChat& chat : given)
        if (!wanted.contains(chat.id)) {
            wanted.insert(chat.id);
            chats.append(chat);
        }

    bool changed = false;
    // Goes from the end, so that a removal does not shift the rows still to be checked.
    for (int i = int(m_chats.size()) - 1; i >= 0; --i) {
        if (wanted.contains(m_chats.at(i).id)) continue;
        changed = true;
        beginRemoveRows(QModelIndex(), i, i);
        m_chats.removeAt(i);
        endRemoveRows();
    }
    // Before step i, rows 0 to i-1 already match the new list, so a chat that is present but not
    // at i can only be further down. Since ids are unique and stale rows are gone, both lists have
    // the same length at the end.
    for (int i = 0; i < chats.size(); ++i) {
        const CloudSharedChat& chat = chats.at(i);
        if (i >= m_chats.size() || m_chats.at(i).id != chat.id) {
            int from = -1;
            for (int j = i + 1; j < m_chats.size(); ++j)
                if (m_chats.at(j).id == chat.id) {
                    from = j;
                    break;
                }
            changed = true;
            if (from >= 0) {
                // The move is always upwards, so the destination passed here equals the final row;
                // a downward move would need one more.
                beginMoveRows(QModelIndex(), from, from, QModelIndex(), i);
                m_chats.move(from, i);
                endMoveRows();
            } else {
                beginInsertRows(QModelIndex(), i, i);
                m_chats.insert(i, chat);
                endInsertRows();
                continue;
            }
        }
        // Only what a row shows is compared: a chat's messages may be long.
        const bool shownChanged = m_chats.at(i).title != chat.title || m_chats.at(i).provider != chat.provider;
        // Stored even when nothing visible in the row differs, because the card reads the open
        // chat's messages out of this list.
        m_chats[i] = chat;
        if (shownChanged) Q_EMIT dataChanged(index(i), index(i), {TitleRole, ProviderRole});
        changed = changed || shownChanged;
    }
    if (changed) bump();
}

void SharedChatsCardChats::setExpanded(const QString& chatID)
{
    // Null-ness is compared as well: going from null, nothing open, to an empty id counts as a
    // change although the two strings compare equal.
    if (m_expanded == chatID && m_expanded.isNull() == chatID.isNull()) return;
    const QString previous = m_expanded;
    // Set before the signals, as a view may read ExpandedRole back while it handles dataChanged.
    m_expanded = chatID;
    for (int i = 0; i < m_chats.size(); ++i)
        if (m_chats.at(i).id == previous || m_chats.at(i).id == chatID)
            Q_EMIT dataChanged(index(i), index(i), {ExpandedRole});
    bump();
}

// Messages

int SharedChatsCardMessages::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_messages.size());
}

QVariant SharedChatsCardMessages::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_messages.size()) return {};
    const CloudSharedMessage& message = m_messages.at(index.row());
    switch (role) {
    case MessageIDRole:
        return message.id;
    case RoleLabelRole:
        return label(message);
    case TextRole:
        return message.text;
    default:
        return {};
    }
}

QHash<int, QByteArray> SharedChatsCardMessages::roleNames() const
{
    return {{MessageIDRole, "messageID"}, {RoleLabelRole, "roleLabel"}, {TextRole, "text"}};
}

QString SharedChatsCardMessages::label(const CloudSharedMessage& message) const
{
    // Exactly "user": any other role, "User" included, is the agent's.
    return message.role == QLatin1String("user") ? m_you : m_provider;
}

// Appends when the present messages are an unchanged start of the new ones, and resets otherwise:
// [a, b] to [a, b, c] inserts row 2, while [a, b] to [a, c] resets. A new provider or "you" label
// also resets, since the labels of existing rows are made from them.
void SharedChatsCardMessages::setMessages(const QList<CloudSharedMessage>& messages, const QString& provider,
                                          const QString& you)
{
    const auto same = [](const CloudSharedMessage& a, const CloudSharedMessage& b) {
        return a.id == b.id && a.role == b.role && a.text == b.text;
    };
    bool prefix = provider == m_provider && you == m_you && messages.size() >= m_messages.size();
    for (qsizetype i = 0; prefix && i < m_messages.size(); ++i) prefix = same(m_messages.at(i), messages.at(i));
    if (!prefix) {
        beginResetModel();
        m_messages = messages;
        m_provider = provider;
        m_you = you;
        endResetModel();
        return;
    }
    // Same length and same start means nothing is new; going on would announce a row range whose
    // end lies before its beginning.
    if (messages.size() == m_messages.size()) return;
    // New messages of the open chat arrive at its end: the bubbles already made stay.
    beginInsertRows(QModelIndex(), int(m_messages.size()), int(messages.size()) - 1);
    m_messages = messages;
    endInsertRows();
}

// Card

SharedChatsCardState::SharedChatsCardState(QObject* parent) : QObject(parent) {}

SharedChatsCardState::~SharedChatsCardState() = default;

void SharedChatsCardState::setLanguage(const QString& language)
{
    if (m_language == language) return;
    m_language = language;
    Q_EMIT languageChanged();
    // The message model stores the translated "you" label, so it has to be handed the new one.
    updateMessages();
}

QString SharedChatsCardState::emptyText() const
{
    return ZudevLocalization::string(QStringLiteral("Aucun chat partagé sur ce compte."), m_language);
}

// Points into the chat model's own list, so the result must be used at once and not kept across
// setChats(). Null when nothing is selected or the selected chat is not in the list.
const CloudSharedChat* SharedChatsCardState::expandedChat() const
{
    if (m_selected.isNull()) return nullptr;
    for (const CloudSharedChat& chat : m_chats.chats())
        if (chat.id == m_selected) return &chat;
    return nullptr;
}

void SharedChatsCardState::updateMessages()
{
    const CloudSharedChat* chat = expandedChat();
    const QString you = ZudevLocalization::string(QStringLiteral("Vous"), m_language);
    if (chat)
        m_messages.setMessages(chat->messages, chat->provider, you);
    else
        m_messages.setMessages({}, QString(), you);
}

void SharedChatsCardState::updateShownAttachments()
{
    QVariantList rows;
    if (m_access && expandedChat())
        for (const CloudAttachmentMetadata& attachment : m_sharedAttachments.value(m_selected))
            rows.append(CloudSharedAttachmentRowState::attachmentMap(attachment));
    if (rows == m_shownAttachments) return;
    m_shownAttachments = rows;
    Q_EMIT attachmentsChanged();
}

void SharedChatsCardState::setSharedChats(const QList<CloudSharedChat>& chats)
{
    // Read before the model changes; chatsChanged is emitted only when the list turns empty or
    // stops being so.
    const bool wasEmpty = isEmpty();
    m_chats.setChats(chats);
    if (wasEmpty != isEmpty()) Q_EMIT chatsChanged();
    updateMessages();
    updateShownAttachments();
}

// Leaves the stored attachment lists and the requests on their way alone; dropping those is the
// work of forgetAllAttachments().
void SharedChatsCardState::setAccount(std::shared_ptr<CloudSyncAPIClient> api,
                                      std::shared_ptr<CloudAttachmentFileCache> cache)
{
    if (api == m_api && cache == m_cache) return;
    m_api = std::move(api);
    m_cache = std::move(cache);
    // Rows keep the access they were made with until they go; it holds its own references.
    if (m_access) m_access->deleteLater();
    // The old object is deleted only once control is back in the event loop, so bindings can
    // switch on accessChanged while it still exists.
    m_access = m_api && m_cache ? new CloudAttachmentAccess(m_api, m_cache, this) : nullptr;
    Q_EMIT accessChanged();
    updateShownAttachments();
}

void SharedChatsCardState::forgetChats(const QStringList& ids)
{
    // The page may name a chat by its local id, which differs from the cached one in case only.
    bool changed = false;
    for (auto it = m_sharedAttachments.begin(); it != m_sharedAttachments.end();) {
        const bool gone = std::any_of(ids.cbegin(), ids.cend(),
                                      [&](const QString& id) { return id.compare(it.key(), Qt::CaseInsensitive) == 0; });
        if (gone) {
            // erase() returns the next entry, so the iterator is advanced by hand only when
            // nothing was removed.
            it = m_sharedAttachments.erase(it);
            changed = true;
        } else {
            ++it;
        }
    }
    if (changed) updateShownAttachments();
}

void SharedChatsCardState::forgetAllAttachments()
{
    // Counted up before the empty check: a request may be on its way while nothing is stored yet.
    ++m_attachmentsGeneration;
    if (m_sharedAttachments.isEmpty()) return;
    m_sharedAttachments.clear();
    updateShownAttachments();
}

void SharedChatsCardState::toggle(const QString& chatID)
{
    const bool collapse = !m_selected.isNull() && m_selected == chatID;
    // Collapsing sets a null id, which the rest of the card reads as no selection. With A open, a
    // click on B selects B directly, and a second click on B selects nothing.
    m_selected = collapse ? QString() : chatID;
    m_chats.setExpanded(m_selected);
    Q_EMIT selectionChanged();
    updateMessages();
    updateShownAttachments();
    if (!collapse) refreshSharedAttachments(chatID);
}

void SharedChatsCardState::refreshSharedAttachments(const QString& chatID)
{
    if (!m_api) return;
    // Captured below, so the client outlives its request even if setAccount() replaces m_api
    // meanwhile.
    std::shared_ptr<CloudSyncAPIClient> api = m_api;
    const quint64 generation = m_attachmentsGeneration;
    // Taking the future instead of its value lets this run after a failure too; result() then
    // rethrows the error into the catch. With `this` as context it runs on this object's thread,
    // and not after its destruction.
    api->attachments(chatID).then(this, [this, api, chatID, generation](QFuture<QList<CloudAttachmentMetadata>> done) {
        // An answer for a server or account the page has left since.
        if (generation != m_attachmentsGeneration) return;
        try {
            // Stored under the requested id even if another chat is open by now; only the selected
            // chat's list reaches the rows.
            m_sharedAttachments.insert(chatID, done.result());
            updateShownAttachments();
        } catch (...) {
            Q_EMIT failed(cloudErrorDescription(std::current_exception()));
        }
        Q_EMIT attachmentsRefreshed(chatID);
    });
}
