/*
 * Shrinks archived chats by rewriting their long messages as LZFSE data in base64.
 * pendingArchiveCompactions lists the chats whose current archiving is not yet marked as done, and
 * compactArchivedThread works through one of them in steps of 32 messages before writing that
 * mark. The archiving time identifies the run: if it changes because the chat was restored or
 * archived again, the updates stop and the mark is not written. Disk space is given back at the
 * end, and only for a large enough saving.
 */
#include "model/archive/ArchivedTextCodec.h"
#include "model/archive/Lzfse.h"
#include "model/database/Database.h"

#include <sqlite3.h>

namespace {
// Counted in UTF-8 bytes, while the 512 in pendingArchiveCompactions counts characters. Text never
// has fewer bytes than characters, so a message that makes a chat pending also reaches this
// minimum. Change both together.
constexpr qsizetype smallestCompacted = 512;
constexpr qsizetype largestCompacted = ArchivedTextCodec::maximumOriginalLength;
// The encoder may grow incompressible input by a little; more than this counts as failure.
constexpr qsizetype encoderRoom = 1024;
// A compacted row must save more than this to be worth its decoding on every read.
constexpr qsizetype requiredSaving = 40;

// Both lengths are in bytes: originalLength is the size of the UTF-8 text, and saving is that size
// minus the size of the base64 text.
struct Compacted {
    QString messageID;
    QString base64;
    qint64 originalLength;
    qint64 saving;
};

// An empty result leaves the message plain. That happens when its size is out of range, when
// encoding fails, or when too little would be gained.
std::optional<Compacted> compacted(const QString& messageID, const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    if (utf8.size() < smallestCompacted || utf8.size() > largestCompacted) return std::nullopt;
    const std::vector<std::uint8_t> encoded =
        lzfse::encode(reinterpret_cast<const std::uint8_t*>(utf8.constData()), std::size_t(utf8.size()));
    if (encoded.empty() || qsizetype(encoded.size()) > utf8.size() + encoderRoom) return std::nullopt;
    const QByteArray base64 =
        QByteArray::fromRawData(reinterpret_cast<const char*>(encoded.data()), qsizetype(encoded.size())).toBase64();
    // Base64 turns 3 bytes into 4, so the gain is measured after it. A 1200-byte text encoded to
    // 600 bytes takes 800 and saves 400; encoded to 870 it takes 1160, and 1160 + 40 reaches 1200,
    // so it stays plain.
    if (base64.size() + requiredSaving >= utf8.size()) return std::nullopt;
    return Compacted{messageID, QString::fromLatin1(base64), utf8.size(), utf8.size() - base64.size()};
}
} // namespace

QStringList Database::pendingArchiveCompactions(qint64 limit)
{
    // The left join also finds chats that have no compaction row at all. The limit is raised to at
    // least 0 because SQLite reads a negative LIMIT as no limit.
    return rows<QString>(QStringLiteral("SELECT t.id FROM threads t\n"
                                        "LEFT JOIN archive_compactions c ON c.thread_id=t.id\n"
                                        "WHERE t.archived_at IS NOT NULL\n"
                                        "  AND (c.archived_at IS NULL OR c.archived_at!=t.archived_at)\n"
                                        "  AND EXISTS (\n"
                                        "      SELECT 1 FROM messages m\n"
                                        "      WHERE m.thread_id=t.id AND m.text_encoding='plain'\n"
                                        "        AND LENGTH(m.text)>=512\n"
                                        "  )\n"
                                        "ORDER BY t.archived_at DESC LIMIT ?"),
                         {std::max<qint64>(0, limit)}, [](const Statement& row) { return row.text(0); });
}

std::optional<double> Database::archivingTime(const QString& threadID)
{
    return firstRow<double>(QStringLiteral("SELECT archived_at FROM threads WHERE id=? AND archived_at IS NOT NULL"),
                            {threadID}, [](const Statement& row) { return row.real(0); });
}

qint64 Database::compactArchivedThread(const QString& threadID, bool reclaimDisk)
{
    const std::optional<double> archivedAt = archivingTime(threadID);
    if (!archivedAt) return 0;

    QString cursor;
    qint64 saved = 0;
    for (bool stillArchived = true; stillArchived;) {
        struct Row {
            QString id;
            QString text;
        };
        const QList<Row> step = rows<Row>(QStringLiteral("SELECT id,text FROM messages\n"
                                                         "WHERE thread_id=? AND id>? AND text_encoding='plain'\n"
                                                         "ORDER BY id LIMIT 32"),
                                          {threadID, cursor},
                                          [](const Statement& row) { return Row{row.text(0), row.text(1)}; });
        if (step.isEmpty()) break;
        // Moves on even when nothing in the step was worth compacting. Those messages stay
        // 'plain', so without the cursor the same 32 would be fetched forever.
        cursor = step.last().id;

        // Compressed outside the transaction, so the write lock is held only for the updates.
        QList<Compacted> worthIt;
        for (const Row& row : step)
            if (std::optional<Compacted> result = compacted(row.id, row.text)) worthIt.append(std::move(*result));
        if (worthIt.isEmpty()) continue;

        transaction([&] {
            // Restored or archived again meanwhile: leave the rest of the chat alone.
            if (archivingTime(threadID) != archivedAt) {
                stillArchived = false;
                return;
            }
            for (const Compacted& row : worthIt) {
                run(QStringLiteral("UPDATE messages SET text=?, text_encoding=?, text_original_length=?\n"
                                   "WHERE id=? AND text_encoding='plain'"),
                    {row.base64, ArchivedTextCodec::lzfseEncoding(), row.originalLength, row.messageID});
                saved += row.saving;
            }
        });
    }

    // Inserts nothing if the archiving time has changed, which leaves the chat pending. The mark
    // is written even when no message shrank, so the chat is not offered again for the same
    // archiving.
    run(QStringLiteral("INSERT OR REPLACE INTO archive_compactions(thread_id,archived_at,completed_at)\n"
                       "SELECT id,archived_at,? FROM threads WHERE id=? AND archived_at=?"),
        {Date::now(), threadID, *archivedAt});
    // Runs after the transactions above, because SQLite refuses VACUUM inside one.
    if (reclaimDisk && saved > archiveReclaimThreshold) reclaimArchiveSpace();
    return saved;
}

// The first checkpoint moves the write-ahead log into the database file, and VACUUM rebuilds that
// file without its free pages. In WAL mode the rebuilt pages go through the log as well, so the
// second checkpoint is what shortens the file.
void Database::reclaimArchiveSpace()
{
    // Each is tried whatever became of the one before; failures only mean less space back.
    for (const char* sql : {"PRAGMA wal_checkpoint(TRUNCATE)", "VACUUM", "PRAGMA wal_checkpoint(TRUNCATE)"})
        sqlite3_exec(m_db.get(), sql, nullptr, nullptr, nullptr);
}
