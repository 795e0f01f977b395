#include "model/archive/ArchivedTextCodec.h"
#include "model/database/Database.h"
#include "platform/Utf8.h"

#include <sqlite3.h>

namespace {
const QString messageColumns = QStringLiteral("id,thread_id,role,text,created_at,text_encoding,text_original_length");

// `seen`: the texts that repeat from chat to chat (accounts, machines, folders, models), each
// read once and shared by every chat that has it.
ChatThread threadFromRow(const Statement& row, QHash<QByteArray, QString>& seen)
{
    ChatThread thread;
    thread.id = row.text(0);
    thread.title = row.text(1);
    thread.accountID = row.sharedText(2, seen);
    thread.hostID = row.sharedText(3, seen);
    thread.workDirectory = row.sharedText(4, seen);
    thread.createdAt = row.date(5);
    thread.updatedAt = row.date(6);
    thread.archivedAt = row.optionalDate(7);
    thread.model = row.optionalSharedText(8, seen);
    thread.sourceDirectory = row.optionalSharedText(9, seen);
    thread.worktreeBranch = row.optionalText(10);
    thread.isPinned = row.boolean(11);
    thread.isReady = row.boolean(12);
    thread.reasoningEffort = row.optionalSharedText(13, seen);
    return thread;
}

// Compacted rows are decoded here, so no caller ever sees the stored form.
ChatMessage messageFromRow(const Statement& row)
{
    return {row.text(0), row.text(1), row.text(2),
            ArchivedTextCodec::decode(row.text(3), row.text(5), row.integer(6)), row.date(4)};
}

// A chat's `limit` newest messages, newest first. Built once: the text is the statement cache's
// key, looked up on every page read.
const QString& newestMessages()
{
    static const QString sql =
        QStringLiteral("SELECT %1 FROM messages WHERE thread_id=? ORDER BY created_at DESC,id DESC LIMIT ?")
            .arg(messageColumns);
    return sql;
}

// The page of `limit` messages before a cursor, newest first.
const QString& olderMessagesText()
{
    static const QString sql = QStringLiteral("SELECT %1 FROM messages\n"
                                              "WHERE thread_id=? AND (created_at,id) < (?,?)\n"
                                              "ORDER BY created_at DESC,id DESC LIMIT ?")
                                   .arg(messageColumns);
    return sql;
}

ChatAttachment attachmentFromRow(const Statement& row)
{
    return {row.text(0), row.text(1), row.text(2), row.text(3), row.text(4), row.text(5), row.integer(6)};
}

QList<ChatMessage> reversed(QList<ChatMessage> messages)
{
    std::reverse(messages.begin(), messages.end());
    return messages;
}
} // namespace

QList<ChatThread> Database::threads()
{
    QHash<QByteArray, QString> seen;
    return rows<ChatThread>(
        QStringLiteral("SELECT id,title,account_id,host_id,work_directory,created_at,updated_at,archived_at,model,"
                       "source_directory,worktree_branch,is_pinned,is_ready,reasoning_effort FROM threads ORDER BY "
                       "updated_at DESC"),
        {}, [&seen](const Statement& row) { return threadFromRow(row, seen); });
}

void Database::save(const ChatThread& thread)
{
    run(QStringLiteral(
            "INSERT INTO threads (id,title,account_id,host_id,work_directory,created_at,updated_at,archived_at,model,"
            "source_directory,worktree_branch,is_pinned,is_ready,reasoning_effort)\n"
            "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?)\n"
            "ON CONFLICT(id) DO UPDATE SET title=excluded.title, account_id=excluded.account_id,\n"
            "host_id=excluded.host_id, work_directory=excluded.work_directory,\n"
            "updated_at=excluded.updated_at, archived_at=excluded.archived_at, model=excluded.model,\n"
            "reasoning_effort=excluded.reasoning_effort,\n"
            "source_directory=excluded.source_directory, worktree_branch=excluded.worktree_branch,\n"
            "is_pinned=excluded.is_pinned, is_ready=excluded.is_ready"),
        {thread.id, thread.title, thread.accountID, thread.hostID, thread.workDirectory, thread.createdAt,
         thread.updatedAt, thread.archivedAt, thread.model, thread.sourceDirectory, thread.worktreeBranch,
         thread.isPinned, thread.isReady, thread.reasoningEffort});
}

void Database::deleteThread(const QString& threadID)
{
    run(QStringLiteral("DELETE FROM threads WHERE id=?"), {threadID});
}

QList<ChatMessage> Database::messages(const QString& threadID)
{
    return rows<ChatMessage>(
        QStringLiteral("SELECT %1 FROM messages WHERE thread_id=? ORDER BY created_at,id").arg(messageColumns),
        {threadID}, messageFromRow);
}

QList<ChatMessage> Database::recentMessages(const QString& threadID, qint64 limit)
{
    return reversed(rows<ChatMessage>(newestMessages(), {threadID, limit}, messageFromRow));
}

// id is in the cursor index and role precedes text in the row, so a long text's overflow
// pages are never touched.
QList<MessageHead> Database::recentMessageHeads(const QString& threadID, qint64 limit)
{
    QList<MessageHead> heads = rows<MessageHead>(
        QStringLiteral("SELECT id,role FROM messages WHERE thread_id=? ORDER BY created_at DESC,id DESC LIMIT ?"),
        {threadID, limit}, [](const Statement& row) { return MessageHead{row.text(0), row.text(1)}; });
    std::reverse(heads.begin(), heads.end());
    return heads;
}

QHash<QString, QList<ChatMessage>> Database::recentMessagesByChat(const QStringList& threadIDs, qint64 limit)
{
    QHash<QString, QList<ChatMessage>> byChat;
    // One statement prepared once, in one read transaction: preparing, and taking and dropping
    // the read lock, cost more than reads this small.
    const bool ownTransaction = sqlite3_get_autocommit(m_db.get()) != 0;
    if (ownTransaction) execute(QStringLiteral("BEGIN"));
    try {
        Statement statement(*m_statements, newestMessages());
        for (const QString& threadID : threadIDs) {
            statement.reset();
            statement.bind({threadID, limit});
            QList<ChatMessage> messages;
            while (statement.step()) messages.prepend(messageFromRow(statement));
            if (!messages.isEmpty()) byChat.insert(threadID, messages);
        }
    } catch (...) {
        if (ownTransaction) sqlite3_exec(m_db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    if (ownTransaction) sqlite3_exec(m_db.get(), "COMMIT", nullptr, nullptr, nullptr);
    return byChat;
}

// The cursor is compared as a row value: with "created_at < ? OR (created_at = ? AND id < ?)"
// and bound values SQLite cannot see one range in the OR, walks the whole chat from its end and,
// going forwards, sorts it; the row value is the same order and one index range.
QList<ChatMessage> Database::olderMessages(const QString& threadID, const ChatMessage& before, qint64 limit)
{
    return reversed(
        rows<ChatMessage>(olderMessagesText(), {threadID, before.createdAt, before.id, limit}, messageFromRow));
}

std::optional<ChatMessage> Database::messageFollowing(const ChatMessage& message)
{
    return firstRow<ChatMessage>(QStringLiteral("SELECT %1 FROM messages\n"
                                                "WHERE thread_id=? AND (created_at,id) > (?,?)\n"
                                                "ORDER BY created_at,id LIMIT 1")
                                     .arg(messageColumns),
                                 {message.threadID, message.createdAt, message.id}, messageFromRow);
}

qint64 Database::messageCount(const QString& threadID)
{
    return firstRow<qint64>(QStringLiteral("SELECT COUNT(*) FROM messages WHERE thread_id=?"), {threadID},
                            [](const Statement& row) { return row.integer(0); })
        .value_or(0);
}

std::optional<ChatMessage> Database::message(const QString& id)
{
    return firstRow<ChatMessage>(QStringLiteral("SELECT %1 FROM messages WHERE id=?").arg(messageColumns), {id},
                                 messageFromRow);
}

void Database::save(const ChatMessage& message)
{
    saveMessageRow(message, SQLValue(message.text));
}

void Database::saveMessageRow(const ChatMessage& message, const SQLValue& text)
{
    // An upsert, not a replace: replacing deletes the row first, and the cascades would take
    // the message's attachments, turn record, checkpoint and teams with it. A saved message
    // is plain text again, as a fresh row would be.
    run(QStringLiteral("INSERT INTO messages (id,thread_id,role,text,created_at,text_encoding,text_original_length)\n"
                       "VALUES (?,?,?,?,?,'plain',0)\n"
                       "ON CONFLICT(id) DO UPDATE SET thread_id=excluded.thread_id, role=excluded.role,\n"
                       "text=excluded.text, created_at=excluded.created_at,\n"
                       "text_encoding='plain', text_original_length=0"),
        {message.id, message.threadID, message.role, text, message.createdAt});
}

void Database::saveAssistantMessage(const ChatMessage& message, const QList<ChatAttachment>& attachments)
{
    // Encoded before the write lock is taken: a long answer's encoding holds up no other writer.
    const SQLValue text(SQLValue::UTF8{utf8Bytes(message.text)});
    transaction([&] {
        saveMessageRow(message, text);
        for (const ChatAttachment& attachment : attachments) save(attachment);
    });
}

QList<ChatAttachment> Database::attachments(const QString& threadID)
{
    return rows<ChatAttachment>(QStringLiteral("SELECT id,message_id,thread_id,name,local_path,mime_type,byte_count "
                                               "FROM attachments WHERE thread_id=?"),
                                {threadID}, attachmentFromRow);
}

QHash<QString, QList<ChatAttachment>> Database::attachments(const QStringList& messageIDs)
{
    QHash<QString, QList<ChatAttachment>> byMessage;
    forEachSlice(messageIDs, [&](const QStringList& slice) {
        read(QStringLiteral("SELECT id,message_id,thread_id,name,local_path,mime_type,byte_count\n"
                            "FROM attachments WHERE message_id IN (%1) ORDER BY rowid")
                 .arg(placeholders(slice.size())),
             SQLValues(slice.cbegin(), slice.cend()), [&](const Statement& row) {
                 ChatAttachment attachment = attachmentFromRow(row);
                 byMessage[attachment.messageID].append(std::move(attachment));
             });
    });
    return byMessage;
}

void Database::save(const ChatAttachment& attachment)
{
    run(QStringLiteral("INSERT OR REPLACE INTO attachments VALUES (?,?,?,?,?,?,?)"),
        {attachment.id, attachment.messageID, attachment.threadID, attachment.name, attachment.localPath,
         attachment.mimeType, attachment.byteCount});
}

bool Database::isAttachmentPathReferenced(const QString& localPath)
{
    return firstRow<bool>(QStringLiteral("SELECT 1 FROM attachments WHERE local_path=? LIMIT 1"), {localPath},
                          [](const Statement&) { return true; })
        .has_value();
}
