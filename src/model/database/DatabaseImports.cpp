/*
 * Brings a chat shared through the cloud into the local tables, and keeps its link to the cloud
 * and the wish to sync a chat. importSharedChat checks its arguments, then in one transaction
 * finds or creates the local chat, adds the missing messages and finally the attachments. That
 * order matters, because attachments are matched against the message ids collected just before.
 * cloud_imports ties a cloud user and cloud chat to a local thread, and the two lookups read it
 * from either side. The sync wishes are a separate table with one flag for a chat.
 */
#include "model/database/Database.h"
#include "model/ZudevError.h"
#include "platform/Graphemes.h"
#include "platform/Identifiers.h"

#include <QFileInfo>
#include <cmath>

namespace {
// Does not return, so the code after a check can rely on it without an else branch.
[[noreturn]] void refuse(const char* message)
{
    throw ZudevError::processFailed(QString::fromUtf8(message));
}
} // namespace

// Importing the same chat again is a refresh: new messages and attachments are added, while
// existing ones, the title, the account, the machine and the directory stay as they are locally.
// The account, machine and directory passed in are used only when the chat is first created.
ChatThread Database::importSharedChat(const CloudSharedChat& chat, const QString& cloudUserID, const QString& accountID,
                                      const QString& hostID, const QString& workDirectory,
                                      const QList<ChatAttachment>& attachmentList)
{
    if (!isUUIDText(chat.id) || !isUUIDText(cloudUserID) || !workDirectory.startsWith(QLatin1Char('/')))
        refuse("Copie cloud invalide.");
    for (const CloudSharedMessage& message : chat.messages)
        if (message.role != QLatin1String("user") && message.role != QLatin1String("assistant"))
            refuse("Copie cloud invalide.");

    // UUIDs may be written in either letter case. Lower-case keys give one link for a chat,
    // however its ids were spelled.
    const QString chatKey = chat.id.toLower();
    const QString userKey = cloudUserID.toLower();
    const auto hasRow = [this](const QString& sql, const SQLValues& values) {
        return firstRow<bool>(sql, values, [](const Statement&) { return true; }).has_value();
    };

    ChatThread local;
    transaction([&] {
        const std::optional<QString> linked =
            firstRow<QString>(QStringLiteral("SELECT thread_id FROM cloud_imports WHERE cloud_user_id=? AND cloud_chat_id=?"),
                              {userKey, chatKey}, [](const Statement& row) { return row.text(0); });
        // Without a link, the search uses the cloud chat's own id, so that a local chat already
        // holding it in any letter case is noticed and refused below.
        const QString wanted = linked.value_or(chat.id);
        std::optional<ChatThread> found;
        for (const ChatThread& thread : threads()) {
            if (thread.id.compare(wanted, Qt::CaseInsensitive) == 0) {
                found = thread;
                break;
            }
        }

        if (linked) {
            // The search ignores letter case, but the linked id must match exactly, since message
            // rows are compared with this id as text.
            if (!found || found->id != *linked) refuse("La copie locale de ce chat cloud est introuvable.");
            // A refresh brings an archived copy back and only ever moves its activity forward.
            local = *found;
            local.archivedAt.reset();
            // A cloud time of 10:00 does not move a local activity time of 12:00 back.
            local.updatedAt = std::max(chat.updatedAt, local.updatedAt);
            save(local);
        } else {
            if (found) refuse("Un chat local porte déjà cet identifiant. Ouvrez-le sans importer cette copie cloud.");
            if (!hasRow(QStringLiteral("SELECT id FROM accounts WHERE id=?"), {accountID})
                || !hasRow(QStringLiteral("SELECT id FROM hosts WHERE id=?"), {hostID}))
                refuse("Compte ou machine introuvable.");
            local.id = chatKey;
            // Trimmed before it is cut, so outer spaces do not use up the 300 characters and a
            // title of spaces gets the default.
            local.title = characterPrefix(chat.title.trimmed(), 300);
            if (local.title.isEmpty()) local.title = QStringLiteral("Chat partagé");
            local.accountID = accountID;
            local.hostID = hostID;
            local.workDirectory = workDirectory;
            // A time that is not finite would fail the chat row with SQLite's text; the message
            // check below refuses it with the import's own.
            std::optional<Date> earliest;
            // Messages need not be in time order. Times 30, NaN and 20 give 20, and a chat without
            // a finite time is created with the current one.
            for (const CloudSharedMessage& message : chat.messages)
                if (std::isfinite(message.createdAt.secondsSince1970))
                    earliest = std::min(earliest.value_or(message.createdAt), message.createdAt);
            local.createdAt = earliest.value_or(Date::now());
            local.updatedAt = std::max(chat.updatedAt, local.createdAt);
            save(local);
            // From here on this chat counts as linked, so the next import takes the refresh path.
            run(QStringLiteral("INSERT INTO cloud_imports (thread_id,cloud_user_id,cloud_chat_id) VALUES (?,?,?)"),
                {chatKey, userKey, chatKey});
        }

        // Attachments name their message in any letter case; they are stored under the id the
        // message row carries, so the chat's lookups and deletions find them.
        QHash<QString, QString> messageRowIDs;
        for (const CloudSharedMessage& message : chat.messages) {
            if (!isUUIDText(message.id) || !std::isfinite(message.createdAt.secondsSince1970))
                refuse("Un message cloud est invalide.");
            // Recorded before the check for existing rows, because a new attachment may belong to
            // a message that an earlier import brought in.
            if (!messageRowIDs.contains(message.id.toLower())) messageRowIDs.insert(message.id.toLower(), message.id);
            const std::optional<QString> owner =
                firstRow<QString>(QStringLiteral("SELECT thread_id FROM messages WHERE id=?"), {message.id},
                                  [](const Statement& row) { return row.text(0); });
            if (owner) {
                if (*owner == local.id) continue; // already imported; neither updated nor duplicated
                refuse("Un message cloud entre en conflit avec un autre chat local.");
            }
            run(QStringLiteral("INSERT INTO messages (id,thread_id,role,text,created_at) VALUES (?,?,?,?,?)"),
                {message.id, local.id, message.role, message.text, message.createdAt});
        }

        for (ChatAttachment attachment : attachmentList) {
            const auto messageRowID = messageRowIDs.constFind(attachment.messageID.toLower());
            const QFileInfo file(attachment.localPath);
            // The file must already be in place and readable, as only its row is stored here. The
            // message has to be part of this same import, even if its row existed before.
            if (!isUUIDText(attachment.id) || messageRowID == messageRowIDs.cend()
                || attachment.threadID.compare(local.id, Qt::CaseInsensitive) != 0 || attachment.byteCount < 0
                || !file.isFile() || !file.isReadable())
                refuse("Une pièce jointe cloud est invalide.");
            attachment.messageID = *messageRowID;
            attachment.threadID = local.id;

            struct Owner {
                QString messageID;
                QString threadID;
            };
            const std::optional<Owner> owner = firstRow<Owner>(
                QStringLiteral("SELECT message_id,thread_id FROM attachments WHERE id=?"), {attachment.id},
                [](const Statement& row) { return Owner{row.text(0), row.text(1)}; });
            if (owner) {
                // An exact comparison is enough, because both ids were just replaced by the
                // spelling used in the local rows.
                if (owner->messageID == attachment.messageID && owner->threadID == attachment.threadID) continue;
                refuse("Une pièce jointe cloud entre en conflit avec un chat local.");
            }
            save(attachment);
        }
    });
    return local;
}

std::optional<QString> Database::importedThreadID(const QString& cloudChatID, const QString& cloudUserID)
{
    // Lowers both ids in the same way as importSharedChat does when it writes the link; otherwise
    // an upper-case id would find nothing.
    return firstRow<QString>(QStringLiteral("SELECT thread_id FROM cloud_imports WHERE cloud_user_id=? AND cloud_chat_id=?"),
                             {cloudUserID.toLower(), cloudChatID.toLower()},
                             [](const Statement& row) { return row.text(0); });
}

std::optional<Database::CloudIdentity> Database::importedCloudIdentity(const QString& threadID)
{
    return firstRow<CloudIdentity>(
        QStringLiteral("SELECT cloud_chat_id,cloud_user_id FROM cloud_imports WHERE thread_id=?"), {threadID},
        [](const Statement& row) { return CloudIdentity{row.text(0), row.text(1)}; });
}

QHash<QString, bool> Database::cloudSyncDesires()
{
    // A chat that is absent from the map has no recorded wish, which callers can tell apart from a
    // stored false.
    QHash<QString, bool> desires;
    read(QStringLiteral("SELECT thread_id,requested FROM cloud_sync_desires"), {},
         [&](const Statement& row) { desires.insert(row.text(0), row.boolean(1)); });
    return desires;
}

void Database::setCloudSyncDesired(const QString& threadID, bool requested)
{
    run(QStringLiteral("INSERT INTO cloud_sync_desires (thread_id,requested) VALUES (?,?)\n"
                       "ON CONFLICT(thread_id) DO UPDATE SET requested=excluded.requested"),
        {threadID, requested});
}

void Database::deleteCloudSyncDesire(const QString& threadID)
{
    // Removes the wish altogether, so cloudSyncDesires no longer lists the chat; setting it to
    // false would keep it listed.
    run(QStringLiteral("DELETE FROM cloud_sync_desires WHERE thread_id=?"), {threadID});
}
