/*
 * Stores what a chat has not sent yet: one draft per thread, and an ordered queue of messages.
 * Enqueuing writes the queue row and clears the draft and review comments it absorbs in one
 * transaction, so a failure part way leaves them all as they were. Each change to a queue also
 * raises that thread's revision and marks it dirty. A sync reads the revision, does its work, then
 * hands the same number back to clear the mark, which succeeds only if the queue has not changed
 * since.
 */
#include "model/database/Database.h"
#include "model/ModelsJSON.h"
#include "platform/Identifiers.h"

// MARK: drafts

Database::Draft Database::draft(const QString& threadID)
{
    Draft draft;
    // A thread without a draft row yields empty text rather than an error, so callers cannot tell
    // it from a draft that holds only attachments.
    draft.text = firstRow<QString>(QStringLiteral("SELECT text FROM drafts WHERE thread_id=?"), {threadID},
                                   [](const Statement& row) { return row.text(0); })
                     .value_or(QString());
    // Rowid order is insertion order here, since saveDraft rewrites the whole list one by one.
    // That is how the attachments keep the order they were given in.
    draft.attachments = rows<DraftAttachment>(QStringLiteral("SELECT id,name,local_path,mime_type,byte_count FROM "
                                                             "draft_attachments\nWHERE thread_id=? ORDER BY rowid"),
                                              {threadID}, [](const Statement& row) {
                                                  return DraftAttachment{row.text(0), row.text(1), row.text(2),
                                                                         row.text(3), row.integer(4)};
                                              });
    return draft;
}

void Database::saveDraft(const QString& threadID, const QString& text, const QList<DraftAttachment>& attachments)
{
    transaction([&] {
        // Blanks are kept as typed: only a draft with nothing at all goes away.
        if (!text.isEmpty() || !attachments.isEmpty())
            run(QStringLiteral("INSERT INTO drafts (thread_id,text) VALUES (?,?)\n"
                               "ON CONFLICT(thread_id) DO UPDATE SET text=excluded.text"),
                {threadID, text});
        else
            run(QStringLiteral("DELETE FROM drafts WHERE thread_id=?"), {threadID});
        // The old list goes before the new one is written: ids are primary keys, so an attachment
        // kept from the last save would otherwise collide with its own row. With the transaction
        // around both, no reader sees the draft stripped of its files.
        run(QStringLiteral("DELETE FROM draft_attachments WHERE thread_id=?"), {threadID});
        for (const DraftAttachment& attachment : attachments)
            run(QStringLiteral("INSERT INTO draft_attachments (id,thread_id,name,local_path,mime_type,byte_count)\n"
                               "VALUES (?,?,?,?,?,?)"),
                {attachment.id, threadID, attachment.name, attachment.localPath, attachment.mimeType,
                 attachment.byteCount});
    });
}

// Looks across the drafts of all threads and compares the path as an exact string, so a different
// spelling of the same file does not match.
bool Database::isDraftAttachmentPathReferenced(const QString& localPath)
{
    return firstRow<bool>(QStringLiteral("SELECT 1 FROM draft_attachments WHERE local_path=? LIMIT 1"), {localPath},
                          [](const Statement&) { return true; })
        .has_value();
}

bool Database::isQueuedAttachmentPathReferenced(const QString& localPath)
{
    // A queue row whose attachment list cannot be read makes the query fail rather than
    // count as naming nothing, so its files are never taken for unused.
    return firstRow<bool>(QStringLiteral("SELECT 1 FROM queued_messages, json_each(queued_messages.attachments_json) AS item\n"
                                         "WHERE json_extract(item.value,'$.localPath')=? LIMIT 1"),
                          {localPath}, [](const Statement&) { return true; })
        .has_value();
}

// Opens no transaction of its own; enqueueMessage calls it inside one. Both deletes are needed
// because neither table refers to the other: each cascades only from threads.
void Database::deleteDraftRows(const QString& threadID)
{
    run(QStringLiteral("DELETE FROM draft_attachments WHERE thread_id=?"), {threadID});
    run(QStringLiteral("DELETE FROM drafts WHERE thread_id=?"), {threadID});
}

// MARK: queue

QList<QueuedMessage> Database::queuedMessages(const QString& threadID)
{
    // The row as stored, with its JSON still text. The query runs to its end first, and the
    // decoding follows in the loop below.
    struct Row {
        QString id, text, attachments;
        std::optional<QString> imageRequest;
        Date createdAt;
        qint64 position;
    };
    // created_at and id break ties between equal positions, so the order is the same on every
    // read.
    const QList<Row> stored = rows<Row>(QStringLiteral("SELECT id,text,attachments_json,image_request_json,created_at,position\n"
                                                       "FROM queued_messages WHERE thread_id=? ORDER BY position,created_at,id"),
                                        {threadID}, [](const Statement& row) {
                                            return Row{row.text(0),         row.text(1), row.text(2),
                                                       row.optionalText(3), row.date(4), row.integer(5)};
                                        });
    QList<QueuedMessage> messages;
    messages.reserve(stored.size());
    for (const Row& row : stored) {
        QueuedMessage message{row.id, threadID, row.text, StoredJSON::decodeDraftAttachmentsText(row.attachments),
                              std::nullopt, row.createdAt, row.position};
        if (row.imageRequest) message.imageRequest = StoredJSON::decodeText<ImageGenerationRequest>(*row.imageRequest);
        messages.append(std::move(message));
    }
    return messages;
}

// Appends to the end of the thread's queue and returns the message as stored, with its new id,
// time and position. With consumeDraft false the saved draft stays untouched.
QueuedMessage Database::enqueueMessage(const QString& threadID, const QString& text,
                                       const QList<DraftAttachment>& attachments,
                                       const std::optional<ImageGenerationRequest>& imageRequest,
                                       const QStringList& reviewIDs, bool consumeDraft)
{
    QueuedMessage message;
    transaction([&] {
        const qint64 position =
            firstRow<qint64>(QStringLiteral("SELECT COALESCE(MAX(position),0)+1 FROM queued_messages WHERE thread_id=?"),
                             {threadID}, [](const Statement& row) { return row.integer(0); })
                .value_or(1);
        // Position is one above the highest still queued, and 1 for an empty queue. Gaps are not
        // refilled: with 1, 2, 3 and 2 deleted, the next message gets 4. Only the order of
        // positions matters, not their values.
        message = {newIdentifier(), threadID, text, attachments, imageRequest, Date::now(), position};
        // Stays empty without an image request, which stores NULL; queuedMessages turns that back
        // into nullopt.
        std::optional<QString> imageRequestJSON;
        if (imageRequest) imageRequestJSON = StoredJSON::encodeText(*imageRequest);
        run(QStringLiteral("INSERT INTO queued_messages\n"
                           "    (id,thread_id,text,attachments_json,image_request_json,created_at,position)\n"
                           "VALUES (?,?,?,?,?,?,?)"),
            {message.id, threadID, text, StoredJSON::encodeListText(attachments), imageRequestJSON, message.createdAt,
             position});
        // The comments and the draft travel with the queued message.
        for (const QString& id : reviewIDs) deleteReviewComment(id);
        if (consumeDraft) deleteDraftRows(threadID);
        bumpQueuedMessageRevision(threadID);
    });
    return message;
}

namespace {
// Callers that edit by message id need the thread as well, because revisions are kept per thread.
const QString ownerLookup = QStringLiteral("SELECT thread_id FROM queued_messages WHERE id=?");
}

// Changes the text only; attachments, image request and position stay. An id no longer in the
// queue is ignored and leaves the revision alone.
void Database::updateQueuedMessage(const QString& id, const QString& text)
{
    transaction([&] {
        const std::optional<QString> threadID =
            firstRow<QString>(ownerLookup, {id}, [](const Statement& row) { return row.text(0); });
        if (!threadID) return;
        run(QStringLiteral("UPDATE queued_messages SET text=? WHERE id=?"), {text, id});
        bumpQueuedMessageRevision(*threadID);
    });
}

// Swaps the message with the one `offset` places away, negative being towards the front. Messages
// between the two keep their places.
void Database::moveQueuedMessage(const QString& id, const QString& threadID, qint64 offset)
{
    const QList<QueuedMessage> queue = queuedMessages(threadID);
    const auto moved = std::find_if(queue.cbegin(), queue.cend(), [&](const QueuedMessage& m) { return m.id == id; });
    if (moved == queue.cend()) return;
    // The target is an index in the sorted list, not a stored position. With positions 1, 4, 7,
    // moving the first by +1 gives index 1, so the two rows trade 1 and 4.
    const qint64 target = (moved - queue.cbegin()) + offset;
    // A move past either end is dropped without a revision change.
    if (target < 0 || target >= queue.size()) return;
    const QueuedMessage& other = queue.at(target);
    transaction([&] {
        run(QStringLiteral("UPDATE queued_messages SET position=? WHERE id=?"), {other.position, moved->id});
        run(QStringLiteral("UPDATE queued_messages SET position=? WHERE id=?"), {moved->position, other.id});
        bumpQueuedMessageRevision(threadID);
    });
}

void Database::deleteQueuedMessage(const QString& id)
{
    transaction([&] {
        // The owner has to be read before the delete, since the row is the only link from this id
        // to its thread.
        const std::optional<QString> threadID =
            firstRow<QString>(ownerLookup, {id}, [](const Statement& row) { return row.text(0); });
        if (!threadID) return;
        run(QStringLiteral("DELETE FROM queued_messages WHERE id=?"), {id});
        bumpQueuedMessageRevision(*threadID);
    });
}

// Called inside the transaction that changes the queue, so the change and its dirty mark are
// committed together. The first change creates the row at revision 1, later ones count up.
void Database::bumpQueuedMessageRevision(const QString& threadID)
{
    run(QStringLiteral("INSERT INTO queued_message_sync(thread_id,revision,dirty) VALUES (?,1,1)\n"
                       "ON CONFLICT(thread_id) DO UPDATE SET revision=revision+1,dirty=1"),
        {threadID});
}

// Returns 0 for a thread whose queue has never changed, a value no bump writes, as those start at
// 1.
qint64 Database::queuedMessageSyncRevision(const QString& threadID)
{
    return firstRow<qint64>(QStringLiteral("SELECT revision FROM queued_message_sync WHERE thread_id=?"), {threadID},
                            [](const Statement& row) { return row.integer(0); })
        .value_or(0);
}

// Clears the mark only while the revision is still the one that was synced. If a sync began at 5
// and an edit made it 6 meanwhile, nothing matches and the thread stays pending.
void Database::markQueuedMessagesSynced(const QString& threadID, qint64 revision)
{
    run(QStringLiteral("UPDATE queued_message_sync SET dirty=0 WHERE thread_id=? AND revision=?"), {threadID, revision});
}

QStringList Database::queuedThreadIDs()
{
    return rows<QString>(QStringLiteral("SELECT DISTINCT thread_id FROM queued_messages"), {},
                         [](const Statement& row) { return row.text(0); });
}

// Differs from queuedThreadIDs in that a queue emptied since its last sync is still listed: its
// messages are gone, but its dirty row remains.
QStringList Database::queuedMessageSyncPendingThreadIDs()
{
    return rows<QString>(QStringLiteral("SELECT thread_id FROM queued_message_sync WHERE dirty=1"), {},
                         [](const Statement& row) { return row.text(0); });
}
