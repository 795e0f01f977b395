/*
 * Builds a SQLite file in two stages and caches it by name. largeStorePath() returns an existing
 * file at once; otherwise generate() fills a partial file, which is renamed when complete.
 * Database sets up the tables, then a raw connection does the bulk inserts with prepared
 * statements in large transactions. The file name is the only cache key, so each shape needs a
 * name of its own.
 */
#pragma once

// A large store for benchmarks: chats spread over project folders, messages handed out in turn
// to every chat but the first, which takes every `bigChatEvery`-th message. Generated once per
// shape into the folder of the benchmark executable and reused.
#include "model/database/Database.h"
#include "platform/Identifiers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <cstdlib>
#include <sqlite3.h>

// With the defaults chat 0 gets 1,000,000 / 20 = 50,000 messages and the other 1,999 chats share
// 950,000, about 475 each. bigChatEvery must not be 0, and chats must be at least 2 unless
// bigChatEvery is 1, because both end up in a divisor.
struct LargeStoreShape {
    int chats = 2000;
    int messages = 1'000'000;
    int bigChatEvery = 20;
    int projects = 1;
};

// Chat i's id; chat 0 is the big one.
inline QString largeStoreChatID(int index)
{
    return QStringLiteral("CHAT-%1").arg(index, 4, 10, QLatin1Char('0'));
}

inline QString benchCacheFolder()
{
    // Resolved from the running executable, so the cache doesn't depend on the current directory.
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath() + QStringLiteral("/bench-cache");
}

namespace LargeStoreDetail {
inline void check(int result, sqlite3* db)
{
    // DONE and ROW are accepted because results of sqlite3_step() come through here too.
    if (result != SQLITE_OK && result != SQLITE_DONE && result != SQLITE_ROW) {
        std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
        std::exit(1);
    }
}

inline void generate(const QString& path, const LargeStoreShape& shape)
{
    { Database schema(path); }
    sqlite3* db = nullptr;
    check(sqlite3_open(path.toUtf8().constData(), &db), db);
    check(sqlite3_exec(db,
                       "PRAGMA synchronous=OFF; PRAGMA cache_size=-400000; BEGIN;"
                       "INSERT INTO accounts VALUES ('ACCOUNT','Ravev','Ravev','/profiles/ravev',1);"
                       "INSERT INTO hosts VALUES ('HOST','Ce Mac',NULL,'/home/me');",
                       nullptr, nullptr, nullptr),
          db);
    sqlite3_stmt* insertChat = nullptr;
    check(sqlite3_prepare_v2(db,
                             "INSERT INTO threads (id,title,account_id,host_id,work_directory,created_at,updated_at) "
                             "VALUES (?,?,'ACCOUNT','HOST',?,?,?)",
                             -1, &insertChat, nullptr),
          db);
    const double start = 1'700'000'000.0;
    for (int i = 0; i < shape.chats; ++i) {
        const QByteArray id = largeStoreChatID(i).toUtf8();
        const QByteArray title = QStringLiteral("Chat numéro %1").arg(i).toUtf8();
        const QByteArray folder = (shape.projects <= 1 ? QStringLiteral("/home/me/project")
                                                       : QStringLiteral("/home/me/projet-%1").arg(i % shape.projects))
                                      .toUtf8();
        sqlite3_bind_text(insertChat, 1, id.constData(), int(id.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(insertChat, 2, title.constData(), int(title.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(insertChat, 3, folder.constData(), int(folder.size()), SQLITE_TRANSIENT);
        sqlite3_bind_double(insertChat, 4, start);
        // Rises with the index, so each chat has a distinct update time and the last chat is the
        // most recent.
        sqlite3_bind_double(insertChat, 5, start + shape.messages + i);
        check(sqlite3_step(insertChat), db);
        sqlite3_reset(insertChat);
    }
    sqlite3_finalize(insertChat);

    sqlite3_stmt* insertMessage = nullptr;
    check(sqlite3_prepare_v2(db, "INSERT INTO messages (id,thread_id,role,text,created_at) VALUES (?,?,?,?,?)", -1,
                             &insertMessage, nullptr),
          db);
    const QString words = QStringLiteral(
        "Voici la suite du travail : j’ai relu le fichier, corrigé la fonction de tri et ajouté un test qui couvre le cas "
        "des dates égales. ");
    int otherChat = 1;
    for (int i = 0; i < shape.messages; ++i) {
        int chat = 0;
        if (i % shape.bigChatEvery != 0) {
            chat = otherChat;
            // Cycles through 1 to chats - 1 and never returns to 0. With 4 chats the sequence is
            // 1, 2, 3, 1.
            otherChat = otherChat % (shape.chats - 1) + 1;
        }
        const QByteArray id = newIdentifier().toUtf8();
        const QByteArray thread = largeStoreChatID(chat).toUtf8();
        const QByteArray text = words.repeated(1 + i % 5).toUtf8();
        sqlite3_bind_text(insertMessage, 1, id.constData(), int(id.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(insertMessage, 2, thread.constData(), int(thread.size()), SQLITE_TRANSIENT);
        // The literals outlive the statement, so SQLite can keep the pointer; the temporary
        // buffers around it are bound as TRANSIENT to be copied.
        sqlite3_bind_text(insertMessage, 3, i % 2 ? "assistant" : "user", -1, SQLITE_STATIC);
        sqlite3_bind_text(insertMessage, 4, text.constData(), int(text.size()), SQLITE_TRANSIENT);
        sqlite3_bind_double(insertMessage, 5, start + i * 1.5);
        check(sqlite3_step(insertMessage), db);
        sqlite3_reset(insertMessage);
        // Commits after messages 99,999, 199,999 and so on, to bound the size of a transaction.
        // BEGIN follows at once, so the final COMMIT has a transaction to close.
        if (i % 100'000 == 99'999) check(sqlite3_exec(db, "COMMIT; BEGIN;", nullptr, nullptr, nullptr), db);
    }
    sqlite3_finalize(insertMessage);
    check(sqlite3_exec(db, "COMMIT; PRAGMA wal_checkpoint(TRUNCATE); ANALYZE;", nullptr, nullptr, nullptr), db);
    // Both statements are finalized by now, without which the close would be refused. In WAL mode,
    // closing the last connection also checkpoints what ANALYZE wrote, so the main file can be
    // renamed alone.
    sqlite3_close(db);
}
} // namespace LargeStoreDetail

// The store file `fileName` in the bench folder, generated on first use.
inline QString largeStorePath(const QString& fileName, const LargeStoreShape& shape)
{
    const QString folder = benchCacheFolder();
    QDir().mkpath(folder);
    const QString file = folder + QLatin1Char('/') + fileName;
    if (!QFileInfo::exists(file)) {
        // Generated under another name, so an interrupted run is never taken for a finished one.
        const QString partial = file + QStringLiteral(".partial");
        // The companions go too: a stale write-ahead log must not be paired with a new database.
        for (const char* suffix : {"", "-wal", "-shm"}) QFile::remove(partial + QLatin1String(suffix));
        std::fprintf(stderr, "Generating %s (once)...\n", qPrintable(file));
        LargeStoreDetail::generate(partial, shape);
        for (const char* suffix : {"-wal", "-shm"}) QFile::remove(partial + QLatin1String(suffix));
        QFile::rename(partial, file);
    }
    return file;
}
