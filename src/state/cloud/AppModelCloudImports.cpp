/*
 * Imports a shared cloud chat into the local database and brings the open conversation up to date
 * from stored messages. The import checks its arguments against the model's accounts and machines
 * before it writes, and reports a refusal by throwing. The refresh merges the newest stored page
 * into the messages already shown, then updates attachments and paging counts.
 */
#include "state/AppModel.h"

#include "model/ZudevError.h"
#include "runtime/Utilities.h"

#include <QFileInfo>
#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace {
// A shared chat names its provider by its display name, spelled exactly.
bool knownProvider(const QString& name)
{
    return name == "Ravev"_L1 || name == "Claude"_L1 || name == "OpenRouter"_L1;
}
} // namespace

QString AppModel::importSharedChat(const CloudSharedChat& chat, const QString& cloudUserID, const QString& accountID,
                                   const QString& hostID, const QString& workDirectory,
                                   const QList<ChatAttachment>& attachments)
{
    const bool hasAccount = std::any_of(m_accounts.begin(), m_accounts.end(),
                                        [&](const Account& account) { return account.id == accountID; });
    const auto host = std::find_if(m_hosts.begin(), m_hosts.end(), [&](const Host& h) { return h.id == hostID; });
    if (!hasAccount || host == m_hosts.end()) throw ZudevError::processFailed(u"Compte ou machine introuvable."_s);
    if (!knownProvider(chat.provider)) throw ZudevError::processFailed(u"Fournisseur du chat cloud inconnu."_s);
    const QString folder = workDirectory.trimmed();
    // Checked after trimming: "~/work" and a lone "/" are refused, "/home/work" passes.
    if (!folder.startsWith(u'/') || folder == "/"_L1)
        throw ZudevError::processFailed(u"Choisissez un dossier de travail absolu."_s);
    if (host->sshAlias) {
        // The folder on the remote machine is not looked at.
        if (!validSSHAlias(*host->sshAlias)) throw ZudevError::invalidHost();
    } else if (!QFileInfo(folder).isDir()) {
        throw ZudevError::processFailed(u"Dossier local introuvable : "_s + folder);
    }
    if (!m_database) throw ZudevError::processFailed(u"Base Zudev indisponible."_s);
    const ChatThread imported = m_database->importSharedChat(chat, cloudUserID, accountID, hostID, folder, attachments);
    // Reached only once the database import has returned; if it throws, the model is not reloaded.
    reload();
    return imported.id;
}

void AppModel::refreshImportedMessages(const QString& threadID)
{
    // The shown messages belong to the selected chat, so merging another chat's page would mix the
    // two.
    if (m_selectedThreadID != threadID || !m_database) return;
    constexpr qint64 pageSize = 80;
    // One message beyond the page tells whether older ones exist. With 81 returned, the first is
    // dropped and the last 80 form the page.
    const QList<ChatMessage> recent = m_database->recentMessages(threadID, pageSize + 1);
    const bool older = recent.size() > pageSize;
    const QList<ChatMessage> page = older ? recent.mid(recent.size() - pageSize) : recent;

    QSet<QString> pageIDs;
    for (const ChatMessage& message : page) pageIDs.insert(message.id);
    QList<ChatMessage> shown;
    // Messages outside the page stay, while those in it give way to their stored copies, so no id
    // from the page appears twice.
    for (const ChatMessage& message : std::as_const(m_messages))
        if (!pageIDs.contains(message.id)) shown.append(message);
    shown += page;
    std::stable_sort(shown.begin(), shown.end(), [](const ChatMessage& a, const ChatMessage& b) {
        // Equal creation times fall back to the id, which gives a repeatable order.
        return a.createdAt != b.createdAt ? a.createdAt < b.createdAt : a.id < b.id;
    });
    setMessages(shown);

    mergeAttachments(m_database->attachments(QStringList(pageIDs.begin(), pageIDs.end())));
    setHasOlderMessages(older);
    const qint64 count = m_database->messageCount(threadID);
    // Uses the list as it stands after setMessages: 200 stored and 120 shown leave 80 hidden. The
    // floor of zero covers a list longer than the stored count.
    setHiddenMessageCount(int(std::max<qint64>(0, count - m_messages.size())));
}
