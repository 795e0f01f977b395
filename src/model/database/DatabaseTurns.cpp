#include "model/database/Database.h"
#include "model/ModelsJSON.h"
#include "model/TurnTextFile.h"
#include "model/ZudevError.h"

#include <algorithm>
#include <sqlite3.h>
#include <utility>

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
    // The steady save of a streaming answer only extends the text's file: it takes no write lock,
    // so a long write of another connection (a finished answer being stored) does not hold it up.
    const auto onlyExtends = [&] {
        if (text.lineage == 0 || !checkpoint.timelineEvents.isEmpty() || !TurnTextFile::path(m_path, checkpoint.messageID))
            return false;
        const auto noted = m_checkpointTexts.constFind(checkpoint.messageID);
        if (noted == m_checkpointTexts.constEnd() || noted->lineage != text.lineage) return false;
        TurnCheckpoint state = checkpoint;
        state.text.clear();
        state.updatedAt = Date{};
        if (noted->snapshot != state) return false;
        const std::optional<StoredText> stored = writtenCheckpointText(checkpoint.messageID);
        return stored && stored->file && text.length >= stored->length;
    };
    bool whole = false;
    if (sqlite3_get_autocommit(m_db.get()) && !onlyExtends())
        transaction([&] { whole = saveCheckpointRows(checkpoint, &text); });
    else
        whole = saveCheckpointRows(checkpoint, &text);
    return whole;
}

bool Database::saveCheckpointRows(const TurnCheckpoint& checkpoint, const GrowingText* growing)
{
    // The timeline lives in its own rows, one per event, and the text in a file of its own that
    // each save extends, so the snapshot stays small while a long turn keeps adding to both.
    TurnCheckpoint snapshot = checkpoint;
    snapshot.timelineEvents.clear();
    bool whole = true;
    bool rowUnchanged = false;
    const QString& messageID = checkpoint.messageID;
    if (const std::optional<QString> file = TurnTextFile::path(m_path, messageID)) {
        snapshot.text.clear();
        TurnCheckpoint state = snapshot;
        state.updatedAt = Date{};
        const auto noted = m_checkpointTexts.constFind(messageID);
        const bool known = noted != m_checkpointTexts.constEnd();
        const bool sameState = known && noted->snapshot == state;
        const std::shared_ptr<TurnTextFile> extending = known ? noted->stored.file : nullptr;
        const qint64 length = known ? noted->stored.length : 0;
        if (growing) whole = saveCheckpointText(*file, messageID, *growing, checkpoint.updatedAt);
        else saveCheckpointText(*file, messageID, checkpoint.text, checkpoint.updatedAt);
        WrittenText& note = m_checkpointTexts[messageID];
        // A save that only adds text (the steady case of a streaming answer) writes nothing
        // but the file, which keeps its time: the row already holds everything else.
        rowUnchanged = sameState && note.stored.file && note.stored.file == extending;
        if (rowUnchanged && note.stored.length == length)
            note.stored.file->append(QStringView(), checkpoint.updatedAt.secondsSince1970);
        note.snapshot = state;
    } else {
        // An id that can name no file keeps its text in the snapshot, written whole each time.
        if (growing) snapshot.text = growing->from(0, growing->length);
    }
    if (!rowUnchanged)
        run(QStringLiteral("INSERT INTO turn_checkpoints (message_id,thread_id,snapshot_json,updated_at)\n"
                           "VALUES (?,?,?,?)\n"
                           "ON CONFLICT(message_id) DO UPDATE SET\n"
                           "    snapshot_json=excluded.snapshot_json,\n"
                           "    updated_at=excluded.updated_at"),
            {messageID, checkpoint.threadID, StoredJSON::encodeText(snapshot), checkpoint.updatedAt});
    for (const ActivityTimelineEvent& event : checkpoint.timelineEvents) saveTurnCheckpointEvent(messageID, event);
    return whole;
}

namespace {
// A piece ends on a whole character: half a surrogate pair would be stored as U+FFFD.
qsizetype wholeCharacters(QStringView text)
{
    return !text.isEmpty() && text.back().isHighSurrogate() ? text.size() - 1 : text.size();
}
} // namespace

// Only this connection extends the file it wrote: a file replaced or cut behind its back (by
// another connection, a deleted checkpoint) is written whole again.
std::optional<Database::StoredText> Database::writtenCheckpointText(const QString& messageID)
{
    const auto written = m_checkpointTexts.constFind(messageID);
    if (written == m_checkpointTexts.constEnd()) return std::nullopt;
    if (written->stored.file && !written->stored.file->isIntact()) return std::nullopt;
    return written->stored;
}

// A running answer grows at its end: each save adds the part that arrived since the previous
// one, so a turn writes its text about once instead of once per save. Any other change, or a
// file that no longer holds what was last written, rewrites the text whole.
void Database::saveCheckpointText(const QString& file, const QString& messageID, const QString& whole,
                                  Date savedAt)
{
    const QString text = whole.left(wholeCharacters(whole));
    const auto noted = m_checkpointTexts.constFind(messageID);
    const bool wasWhole = noted != m_checkpointTexts.constEnd() && noted->lineage == 0;
    const QString previous = wasWhole ? noted->text : QString();
    const std::optional<StoredText> stored = wasWhole ? writtenCheckpointText(messageID) : std::nullopt;
    const bool grows = stored && text.size() >= stored->length && text.startsWith(previous);
    const StoredText written = writeCheckpointText(file, grows ? stored : std::nullopt,
                                                   grows ? text.mid(stored->length) : text, savedAt);
    m_checkpointTexts.insert(messageID, WrittenText{0, written, text});
}

// The owner vouches for the start of the reply through its lineage: nothing is compared, and
// only the part not written yet is asked for.
bool Database::saveCheckpointText(const QString& file, const QString& messageID, const GrowingText& text,
                                  Date savedAt)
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
    const StoredText written = writeCheckpointText(file, stored, part, savedAt);
    m_checkpointTexts.insert(messageID, WrittenText{text.lineage, written, QString()});
    return from + count >= text.length;
}

Database::StoredText Database::writeCheckpointText(const QString& file, const std::optional<StoredText>& appendTo,
                                                   const QString& part, Date savedAt)
{
    if (appendTo && appendTo->file) {
        if (!part.isEmpty()) appendTo->file->append(part, savedAt.secondsSince1970);
        return StoredText{appendTo->length + part.size(), appendTo->file};
    }
    if (!appendTo && part.isEmpty()) TurnTextFile::remove(file, false);
    if (part.isEmpty()) return StoredText{};
    return StoredText{part.size(), TurnTextFile::create(file, part, savedAt.secondsSince1970)};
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
    if (const std::optional<QString> file = TurnTextFile::path(m_path, checkpoint.messageID)) {
        if (std::optional<TurnTextFile::Contents> contents = TurnTextFile::read(*file)) {
            checkpoint.text = std::move(contents->text);
            // Saves that only added text left the row's time behind (a save writing both gives
            // the file the same time, give or take the row's rounding).
            if (contents->savedAt > checkpoint.updatedAt.secondsSince1970 + 0.001)
                checkpoint.updatedAt = Date{contents->savedAt};
        }
    }
    // Stores written before the text had its file keep it in the snapshot itself.
    return checkpoint;
}

void Database::moveCheckpointTextRows()
{
    const bool present =
        firstRow<qint64>(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type='table' AND name='turn_checkpoint_text'"),
                         {}, [](const Statement& row) { return row.integer(0); })
            .has_value();
    if (!present) return;
    struct Held {
        QString messageID;
        QString snapshot;
        double updatedAt = 0;
    };
    transaction([&] {
        const QList<Held> held = rows<Held>(
            QStringLiteral("SELECT message_id,snapshot_json,updated_at FROM turn_checkpoints\n"
                           "WHERE message_id IN (SELECT message_id FROM turn_checkpoint_text)"),
            {}, [](const Statement& row) { return Held{row.text(0), row.text(1), row.real(2)}; });
        for (const Held& checkpoint : held) {
            const QString text =
                rows<QString>(QStringLiteral("SELECT chunk FROM turn_checkpoint_text WHERE message_id=? ORDER BY ordinal"),
                              {checkpoint.messageID}, [](const Statement& row) { return row.text(0); })
                    .join(QString());
            if (const std::optional<QString> file = TurnTextFile::path(m_path, checkpoint.messageID)) {
                // A file that reads was written after the rows (they were read only without one);
                // made again should the table's drop not commit, so the rows are never lost.
                if (!TurnTextFile::read(*file)) TurnTextFile::create(*file, text, checkpoint.updatedAt);
            } else {
                TurnCheckpoint snapshot = StoredJSON::decodeText<TurnCheckpoint>(checkpoint.snapshot);
                snapshot.text = text;
                run(QStringLiteral("UPDATE turn_checkpoints SET snapshot_json=? WHERE message_id=?"),
                    {StoredJSON::encodeText(snapshot), checkpoint.messageID});
            }
        }
        execute(QStringLiteral("DROP TABLE turn_checkpoint_text"));
    });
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
    // A row's time can lag behind its file's.
    std::stable_sort(checkpoints.begin(), checkpoints.end(), [](const TurnCheckpoint& a, const TurnCheckpoint& b) {
        return a.updatedAt.secondsSince1970 < b.updatedAt.secondsSince1970;
    });
    return checkpoints;
}

void Database::deleteTurnCheckpoint(const QString& messageID)
{
    // The checkpoint's text is a copy of the answer the chat keeps (a refused answer keeps its
    // checkpoint): zeroing it would write the answer's size again for nothing, so its file is
    // only removed, and of its rows only what is written anyway is cleared.
    const qint64 secureDelete =
        firstRow<qint64>(QStringLiteral("PRAGMA secure_delete"), {}, [](const Statement& row) { return row.integer(0); })
            .value_or(0);
    if (secureDelete == 1) execute(QStringLiteral("PRAGMA secure_delete=FAST"));
    m_droppedTexts.keptElsewhere = true;
    try {
        run(QStringLiteral("DELETE FROM turn_checkpoints WHERE message_id=?"), {messageID});
    } catch (...) {
        m_droppedTexts.keptElsewhere = false;
        if (secureDelete == 1) execute(QStringLiteral("PRAGMA secure_delete=ON"));
        throw;
    }
    m_droppedTexts.keptElsewhere = false;
    if (secureDelete == 1) execute(QStringLiteral("PRAGMA secure_delete=ON"));
    m_checkpointTexts.remove(messageID);
}

// A chat or message deleted by any statement takes its checkpoints with it through the foreign
// keys; a trigger of this connection alone (nothing of it is stored in the file) notes each one,
// and the note is acted on once the deletion is committed.
void Database::watchDroppedTurnTexts()
{
    const auto noteDropped = [](sqlite3_context* context, int, sqlite3_value** values) {
        auto* dropped = static_cast<DroppedTexts*>(sqlite3_user_data(context));
        const auto* id = reinterpret_cast<const char*>(sqlite3_value_text(values[0]));
        if (id) dropped->messages.append({QString::fromUtf8(id, sqlite3_value_bytes(values[0])), !dropped->keptElsewhere});
    };
    if (sqlite3_create_function_v2(m_db.get(), "zudev_turn_text_dropped", 1, SQLITE_UTF8, &m_droppedTexts, noteDropped,
                                   nullptr, nullptr, nullptr) != SQLITE_OK)
        throw ZudevError::processFailed(QString::fromUtf8(sqlite3_errmsg(m_db.get())));
    sqlite3_rollback_hook(m_db.get(), [](void* dropped) { static_cast<DroppedTexts*>(dropped)->messages.clear(); },
                          &m_droppedTexts);
    execute(QStringLiteral("CREATE TEMP TRIGGER IF NOT EXISTS turn_text_dropped AFTER DELETE ON main.turn_checkpoints\n"
                           "BEGIN SELECT zudev_turn_text_dropped(old.message_id); END"));
}

void Database::removeDroppedTurnTexts()
{
    const QList<std::pair<QString, bool>> dropped = std::exchange(m_droppedTexts.messages, {});
    QStringList scrubbed;
    for (const auto& [messageID, scrub] : dropped) {
        m_checkpointTexts.remove(messageID);
        const std::optional<QString> file = TurnTextFile::path(m_path, messageID);
        if (!file) continue;
        if (scrub) scrubbed.append(*file);
        else TurnTextFile::remove(*file, false);
    }
    // Overwriting and syncing a long text takes a while: the store's writing thread does it (no
    // row refers to the files any more).
    if (!scrubbed.isEmpty())
        writeInBackground(m_path, [scrubbed](const std::function<Database&()>&) {
            for (const QString& file : scrubbed) TurnTextFile::remove(file, true);
        });
}

void Database::sweepTurnTexts()
{
    TurnTextFile::sweep(m_path, [this](const QString& messageID) {
        return firstRow<qint64>(QStringLiteral("SELECT 1 FROM turn_checkpoints WHERE message_id=?"), {messageID},
                                [](const Statement& row) { return row.integer(0); })
            .has_value();
    });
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
