#include "model/Database.h"
#include "model/ModelsJSON.h"

#include <sqlite3.h>

void Database::saveUserTurn(const ChatMessage& message, const QList<ChatAttachment>& attachments,
                            const QStringList& reviewIDs, const std::optional<TurnCheckpoint>& checkpoint,
                            bool consumeDraft, const std::optional<ChatThread>& thread)
{
    transaction([&] {
        if (thread) save(*thread);
        save(message);
        // The checkpoint row refers to the message, so it comes second.
        if (checkpoint) save(*checkpoint);
        for (const ChatAttachment& attachment : attachments) save(attachment);
        for (const QString& id : reviewIDs) deleteReviewComment(id);
        if (consumeDraft) deleteDraftRows(message.threadID);
    });
}

void Database::saveScheduledTurn(const ChatMessage& message, const TurnCheckpoint& checkpoint)
{
    transaction([&] {
        save(message);
        save(checkpoint);
    });
}

void Database::save(const TurnCheckpoint& checkpoint)
{
    // The snapshot and its text go together or not at all.
    if (sqlite3_get_autocommit(m_db.get())) transaction([&] { saveCheckpointRows(checkpoint, nullptr); });
    else saveCheckpointRows(checkpoint, nullptr);
}

bool Database::save(const TurnCheckpoint& checkpoint, const GrowingText& text)
{
    bool whole = false;
    if (sqlite3_get_autocommit(m_db.get())) transaction([&] { whole = saveCheckpointRows(checkpoint, &text); });
    else whole = saveCheckpointRows(checkpoint, &text);
    return whole;
}

bool Database::saveCheckpointRows(const TurnCheckpoint& checkpoint, const GrowingText* growing)
{
    // The timeline lives in its own rows, one per event, and the text in chunks, so the snapshot
    // stays small while a long turn keeps adding events and text.
    TurnCheckpoint snapshot = checkpoint;
    snapshot.timelineEvents.clear();
    snapshot.text.clear();
    run(QStringLiteral("INSERT INTO turn_checkpoints (message_id,thread_id,snapshot_json,updated_at)\n"
                       "VALUES (?,?,?,?)\n"
                       "ON CONFLICT(message_id) DO UPDATE SET\n"
                       "    snapshot_json=excluded.snapshot_json,\n"
                       "    updated_at=excluded.updated_at"),
        {checkpoint.messageID, checkpoint.threadID, StoredJSON::encodeText(snapshot), checkpoint.updatedAt});
    bool whole = true;
    if (growing) whole = saveCheckpointText(checkpoint.messageID, *growing);
    else saveCheckpointText(checkpoint.messageID, checkpoint.text);
    for (const ActivityTimelineEvent& event : checkpoint.timelineEvents)
        saveTurnCheckpointEvent(checkpoint.messageID, event);
    return whole;
}

namespace {
// A chunk ends on a whole character: half a surrogate pair would be stored as U+FFFD.
qsizetype wholeCharacters(QStringView text)
{
    return !text.isEmpty() && text.back().isHighSurrogate() ? text.size() - 1 : text.size();
}
} // namespace

// Only this connection writes a running turn's text, so its note says what the rows hold; the
// last row is read back (one indexed step, whatever the number of rows) to see that nothing
// took them away since, a deleted chat or checkpoint for one.
std::optional<Database::StoredText> Database::writtenCheckpointText(const QString& messageID)
{
    const auto written = m_checkpointTexts.constFind(messageID);
    if (written == m_checkpointTexts.constEnd()) return std::nullopt;
    struct Last {
        qint64 ordinal;
        qint64 length;
    };
    const std::optional<Last> last = firstRow<Last>(
        QStringLiteral("SELECT ordinal,length FROM turn_checkpoint_text WHERE message_id=? ORDER BY ordinal DESC LIMIT 1"),
        {messageID}, [](const Statement& row) { return Last{row.integer(0), row.integer(1)}; });
    const StoredText& rows = written->rows;
    const bool same = last ? rows.chunks == last->ordinal + 1 && rows.lastLength == last->length : rows.chunks == 0;
    if (!same) return std::nullopt;
    return rows;
}

// A running answer grows at its end: each save adds the part that arrived since the previous
// one, so a turn writes its text about once instead of once per save. Any other change, or
// rows that no longer hold what was last written, rewrites the text whole.
void Database::saveCheckpointText(const QString& messageID, const QString& whole)
{
    const QString text = whole.left(wholeCharacters(whole));
    const auto noted = m_checkpointTexts.constFind(messageID);
    const bool wasWhole = noted != m_checkpointTexts.constEnd() && noted->lineage == 0;
    const QString previous = wasWhole ? noted->text : QString();
    const std::optional<StoredText> stored = wasWhole ? writtenCheckpointText(messageID) : std::nullopt;
    const bool grows = stored && text.size() >= stored->length && text.startsWith(previous);
    const StoredText rows = writeCheckpointText(messageID, grows ? stored : std::nullopt,
                                                grows ? text.mid(stored->length) : text);
    m_checkpointTexts.insert(messageID, WrittenText{0, rows, text});
}

// The owner vouches for the start of the reply through its lineage: nothing is compared, and
// only the part not written yet is asked for.
bool Database::saveCheckpointText(const QString& messageID, const GrowingText& text)
{
    const auto noted = m_checkpointTexts.constFind(messageID);
    const bool sameLineage =
        text.lineage != 0 && noted != m_checkpointTexts.constEnd() && noted->lineage == text.lineage;
    std::optional<StoredText> stored = sameLineage ? writtenCheckpointText(messageID) : std::nullopt;
    if (stored && text.length < stored->length) stored.reset();
    const qsizetype from = stored ? stored->length : 0;
    // Without a lineage the next save could not go on from here: the whole text then. Two
    // units at least, so that a surrogate pair always fits.
    const qsizetype count = text.lineage != 0 ? std::min(text.length - from, std::max<qsizetype>(text.most, 2))
                                              : text.length - from;
    QString part = text.from(from, count);
    part.truncate(wholeCharacters(part));
    const StoredText rows = writeCheckpointText(messageID, stored, part);
    m_checkpointTexts.insert(messageID, WrittenText{text.lineage, rows, QString()});
    return from + count >= text.length;
}

Database::StoredText Database::writeCheckpointText(const QString& messageID, const std::optional<StoredText>& appendTo,
                                                   const QString& part)
{
    StoredText rows = appendTo.value_or(StoredText{});
    if (!appendTo) run(QStringLiteral("DELETE FROM turn_checkpoint_text WHERE message_id=?"), {messageID});
    if (part.isEmpty()) return rows;
    run(QStringLiteral("INSERT INTO turn_checkpoint_text (message_id,ordinal,length,chunk) VALUES (?,?,?,?)"),
        {messageID, rows.chunks, qint64(part.size()), part});
    return StoredText{rows.chunks + 1, rows.length + part.size(), part.size()};
}

void Database::saveTurnCheckpointEvent(const QString& messageID, const ActivityTimelineEvent& event)
{
    struct StoredEvent {
        qint64 ordinal;
        QString json;
    };
    const std::optional<StoredEvent> stored = firstRow<StoredEvent>(
        QStringLiteral("SELECT ordinal,event_json FROM turn_checkpoint_events WHERE message_id=? AND event_id=?"),
        {messageID, event.id}, [](const Statement& row) { return StoredEvent{row.integer(0), row.text(1)}; });

    ActivityTimelineEvent toStore = event;
    qint64 ordinal = 0;
    if (stored) {
        // A row keeps the place and time it was first seen, and its detail until a newer one comes.
        const auto previous = StoredJSON::decodeText<ActivityTimelineEvent>(stored->json);
        ordinal = stored->ordinal;
        toStore.timestamp = previous.timestamp;
        if (!toStore.detail) toStore.detail = previous.detail;
        // A whole checkpoint saved again carries its earlier events unchanged: only new or
        // changed rows are written.
        if (toStore == previous) return;
    } else {
        ordinal = firstRow<qint64>(
                      QStringLiteral("SELECT COALESCE(MAX(ordinal),-1)+1 FROM turn_checkpoint_events WHERE message_id=?"),
                      {messageID}, [](const Statement& row) { return row.integer(0); })
                      .value_or(0);
    }
    run(QStringLiteral("INSERT OR REPLACE INTO turn_checkpoint_events VALUES (?,?,?,?)"),
        {messageID, event.id, ordinal, StoredJSON::encodeText(toStore)});
}

TurnCheckpoint Database::hydrateCheckpoint(const QString& snapshotJSON)
{
    TurnCheckpoint checkpoint = StoredJSON::decodeText<TurnCheckpoint>(snapshotJSON);
    const QStringList events =
        rows<QString>(QStringLiteral("SELECT event_json FROM turn_checkpoint_events WHERE message_id=? ORDER BY ordinal"),
                      {checkpoint.messageID}, [](const Statement& row) { return row.text(0); });
    checkpoint.timelineEvents.clear();
    for (const QString& event : events)
        checkpoint.timelineEvents.append(StoredJSON::decodeText<ActivityTimelineEvent>(event));
    // Snapshots written before the text had its own rows hold it themselves.
    const QStringList chunks =
        rows<QString>(QStringLiteral("SELECT chunk FROM turn_checkpoint_text WHERE message_id=? ORDER BY ordinal"),
                      {checkpoint.messageID}, [](const Statement& row) { return row.text(0); });
    if (!chunks.isEmpty()) checkpoint.text = chunks.join(QString());
    return checkpoint;
}

std::optional<TurnCheckpoint> Database::turnCheckpoint(const QString& messageID)
{
    const std::optional<QString> snapshot =
        firstRow<QString>(QStringLiteral("SELECT snapshot_json FROM turn_checkpoints WHERE message_id=?"), {messageID},
                          [](const Statement& row) { return row.text(0); });
    if (!snapshot) return std::nullopt;
    return hydrateCheckpoint(*snapshot);
}

QList<TurnCheckpoint> Database::activeTurnCheckpoints()
{
    const QStringList snapshots =
        rows<QString>(QStringLiteral("SELECT snapshot_json FROM turn_checkpoints ORDER BY updated_at"), {},
                      [](const Statement& row) { return row.text(0); });
    QList<TurnCheckpoint> checkpoints;
    checkpoints.reserve(snapshots.size());
    for (const QString& snapshot : snapshots) checkpoints.append(hydrateCheckpoint(snapshot));
    return checkpoints;
}

void Database::deleteTurnCheckpoint(const QString& messageID)
{
    // The checkpoint's text is a copy of the answer the chat keeps (a refused answer keeps its
    // checkpoint): zeroing its freed pages would write the answer's size again for nothing, so
    // only what is written anyway is cleared.
    const qint64 secureDelete =
        firstRow<qint64>(QStringLiteral("PRAGMA secure_delete"), {}, [](const Statement& row) { return row.integer(0); })
            .value_or(0);
    if (secureDelete == 1) execute(QStringLiteral("PRAGMA secure_delete=FAST"));
    try {
        run(QStringLiteral("DELETE FROM turn_checkpoints WHERE message_id=?"), {messageID});
    } catch (...) {
        if (secureDelete == 1) execute(QStringLiteral("PRAGMA secure_delete=ON"));
        throw;
    }
    if (secureDelete == 1) execute(QStringLiteral("PRAGMA secure_delete=ON"));
    m_checkpointTexts.remove(messageID);
}

void Database::save(const TurnChanges& changes)
{
    // turn_changes has nothing hanging off it, so a replace loses nothing.
    run(QStringLiteral("INSERT OR REPLACE INTO turn_changes VALUES (?,?,?,?)"),
        {changes.messageID, changes.threadID, StoredJSON::encodeText(changes), changes.capturedAt});
}

QHash<QString, TurnChanges> Database::turnChanges(const QStringList& messageIDs)
{
    QHash<QString, TurnChanges> byMessage;
    forEachSlice(messageIDs, [&](const QStringList& slice) {
        const QStringList records = rows<QString>(
            QStringLiteral("SELECT files_json FROM turn_changes WHERE message_id IN (%1)").arg(placeholders(slice.size())),
            SQLValues(slice.cbegin(), slice.cend()), [](const Statement& row) { return row.text(0); });
        for (const QString& record : records) {
            TurnChanges changes = StoredJSON::decodeText<TurnChanges>(record);
            const QString key = changes.messageID;
            byMessage.insert(key, std::move(changes));
        }
    });
    return byMessage;
}

std::optional<TurnChanges> Database::latestTurnChanges(const QString& threadID)
{
    const std::optional<QString> record = firstRow<QString>(
        QStringLiteral("SELECT files_json FROM turn_changes WHERE thread_id=? ORDER BY captured_at DESC LIMIT 1"),
        {threadID}, [](const Statement& row) { return row.text(0); });
    if (!record) return std::nullopt;
    return StoredJSON::decodeText<TurnChanges>(*record);
}

void Database::save(const ReviewComment& comment)
{
    run(QStringLiteral("INSERT INTO review_comments VALUES (?,?,?,?,?,?,?,?)\n"
                       "ON CONFLICT(id) DO UPDATE SET text=excluded.text"),
        {comment.id, comment.threadID, comment.filePath, comment.side, comment.lineNumber, comment.code, comment.text,
         comment.createdAt});
}

void Database::deleteReviewComment(const QString& id)
{
    run(QStringLiteral("DELETE FROM review_comments WHERE id=?"), {id});
}

QList<ReviewComment> Database::reviewComments(const QString& threadID)
{
    return rows<ReviewComment>(QStringLiteral("SELECT id,thread_id,file_path,side,line_number,code,text,created_at\n"
                                              "FROM review_comments WHERE thread_id=? ORDER BY created_at,id"),
                               {threadID}, [](const Statement& row) {
                                   return ReviewComment{row.text(0),    row.text(1), row.text(2), row.text(3),
                                                        row.integer(4), row.text(5), row.text(6), row.date(7)};
                               });
}
