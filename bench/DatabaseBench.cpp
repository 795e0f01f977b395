// Paging and counting on a large store, next to the same SQL run by the sqlite3 shell on the
// same file. The store of 2,000 chats and 1,000,000 messages (one chat with 50,000) is
// generated once into the build folder and reused.
#include "model/Database.h"
#include "platform/Identifiers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <benchmark/benchmark.h>
#include <sqlite3.h>

namespace {
constexpr int chatCount = 2000;
constexpr int messageCount = 1'000'000;
constexpr int bigChatEvery = 20; // every 20th message goes to the big chat: 50,000 of them
constexpr int pageSize = 80;
const QString bigChat = QStringLiteral("CHAT-0000");

QString chatID(int index)
{
    return QStringLiteral("CHAT-%1").arg(index, 4, 10, QLatin1Char('0'));
}

void check(int result, sqlite3* db)
{
    if (result != SQLITE_OK && result != SQLITE_DONE && result != SQLITE_ROW) {
        std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
        std::exit(1);
    }
}

void generate(const QString& path)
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
                             "VALUES (?,?,'ACCOUNT','HOST','/home/me/project',?,?)",
                             -1, &insertChat, nullptr),
          db);
    const double start = 1'700'000'000.0;
    for (int i = 0; i < chatCount; ++i) {
        const QByteArray id = chatID(i).toUtf8();
        const QByteArray title = QStringLiteral("Chat numéro %1").arg(i).toUtf8();
        sqlite3_bind_text(insertChat, 1, id.constData(), int(id.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(insertChat, 2, title.constData(), int(title.size()), SQLITE_TRANSIENT);
        sqlite3_bind_double(insertChat, 3, start);
        sqlite3_bind_double(insertChat, 4, start + messageCount);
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
    for (int i = 0; i < messageCount; ++i) {
        int chat = 0;
        if (i % bigChatEvery != 0) {
            chat = otherChat;
            otherChat = otherChat % (chatCount - 1) + 1;
        }
        const QByteArray id = newIdentifier().toUtf8();
        const QByteArray thread = chatID(chat).toUtf8();
        const QByteArray text = words.repeated(1 + i % 5).toUtf8();
        sqlite3_bind_text(insertMessage, 1, id.constData(), int(id.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(insertMessage, 2, thread.constData(), int(thread.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(insertMessage, 3, i % 2 ? "assistant" : "user", -1, SQLITE_STATIC);
        sqlite3_bind_text(insertMessage, 4, text.constData(), int(text.size()), SQLITE_TRANSIENT);
        sqlite3_bind_double(insertMessage, 5, start + i * 1.5);
        check(sqlite3_step(insertMessage), db);
        sqlite3_reset(insertMessage);
        if (i % 100'000 == 99'999) check(sqlite3_exec(db, "COMMIT; BEGIN;", nullptr, nullptr, nullptr), db);
    }
    sqlite3_finalize(insertMessage);
    check(sqlite3_exec(db, "COMMIT; PRAGMA wal_checkpoint(TRUNCATE); ANALYZE;", nullptr, nullptr, nullptr), db);
    sqlite3_close(db);
}

// The bench store, generated on first use under the folder of this executable.
const QString& storePath()
{
    static const QString path = [] {
        const QString folder = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath() + QStringLiteral("/bench-cache");
        QDir().mkpath(folder);
        const QString file = folder + QStringLiteral("/database-bench.sqlite");
        if (!QFileInfo::exists(file)) {
            // Generated under another name, so an interrupted run is never taken for a finished one.
            const QString partial = file + QStringLiteral(".partial");
            for (const char* suffix : {"", "-wal", "-shm"}) QFile::remove(partial + QLatin1String(suffix));
            std::fprintf(stderr, "Generating %s (once)...\n", qPrintable(file));
            generate(partial);
            for (const char* suffix : {"-wal", "-shm"}) QFile::remove(partial + QLatin1String(suffix));
            QFile::rename(partial, file);
        }
        return file;
    }();
    return path;
}

Database& store()
{
    static Database database(storePath());
    return database;
}

// The message 25,000 places into the big chat: the cursor of an older page in the middle.
const ChatMessage& middleCursor()
{
    static const ChatMessage cursor = [] {
        const QList<ChatMessage> newest = store().recentMessages(bigChat, 25'000);
        return newest.first();
    }();
    return cursor;
}

QString quoted(const QString& text)
{
    return QLatin1Char('\'') + QString(text).replace(QLatin1Char('\''), QStringLiteral("''")) + QLatin1Char('\'');
}

QString number(double value)
{
    return QString::number(value, 'g', 17);
}

// The store's statements with their values written in.
QString newestPageSQL()
{
    return QStringLiteral("SELECT id,thread_id,role,text,created_at,text_encoding,text_original_length FROM messages "
                          "WHERE thread_id=%1 ORDER BY created_at DESC,id DESC LIMIT %2;")
        .arg(quoted(bigChat))
        .arg(pageSize);
}

QString olderPageSQL()
{
    const ChatMessage& cursor = middleCursor();
    return QStringLiteral("SELECT id,thread_id,role,text,created_at,text_encoding,text_original_length FROM messages "
                          "WHERE thread_id=%1 AND (created_at,id) < (%2,%3) ORDER BY created_at DESC,id DESC LIMIT %4;")
        .arg(quoted(bigChat), number(cursor.createdAt.secondsSince1970), quoted(cursor.id))
        .arg(pageSize);
}

QString countSQL()
{
    return QStringLiteral("SELECT COUNT(*) FROM messages WHERE thread_id=%1;").arg(quoted(bigChat));
}

// Wall time of one shell process running `sql` `times` times, its rows going to /dev/null.
double shellSeconds(const QString& sql, int times)
{
    QByteArray script = ".output /dev/null\n";
    const QByteArray line = sql.toUtf8() + '\n';
    for (int i = 0; i < times; ++i) script += line;
    QProcess shell;
    QElapsedTimer timer;
    timer.start();
    shell.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), QStringLiteral("-readonly"), storePath()});
    shell.write(script);
    shell.closeWriteChannel();
    shell.waitForFinished(-1);
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (shell.exitCode() != 0) {
        std::fprintf(stderr, "sqlite3: %s\n", shell.readAllStandardError().constData());
        std::exit(1);
    }
    return seconds;
}

// One query's time in the shell: a run of many minus a run of as many "SELECT 1", so process
// start and script parsing cancel out.
void shellBenchmark(benchmark::State& state, const QString& sql)
{
    const double single = shellSeconds(sql, 20) / 20;
    const int times = std::clamp(int(0.3 / std::max(single, 1e-6)), 50, 5000);
    for (auto _ : state) {
        const double perQuery = (shellSeconds(sql, times) - shellSeconds(QStringLiteral("SELECT 1;"), times)) / times;
        state.SetIterationTime(std::max(perQuery, 0.0));
    }
}

void StoreNewestPage(benchmark::State& state)
{
    Database& database = store();
    for (auto _ : state) benchmark::DoNotOptimize(database.recentMessages(bigChat, pageSize));
}

void StoreOlderPage(benchmark::State& state)
{
    Database& database = store();
    const ChatMessage cursor = middleCursor();
    for (auto _ : state) benchmark::DoNotOptimize(database.olderMessages(bigChat, cursor, pageSize));
}

void StoreChatCount(benchmark::State& state)
{
    Database& database = store();
    for (auto _ : state) benchmark::DoNotOptimize(database.messageCount(bigChat));
}

void ShellNewestPage(benchmark::State& state)
{
    shellBenchmark(state, newestPageSQL());
}

void ShellOlderPage(benchmark::State& state)
{
    shellBenchmark(state, olderPageSQL());
}

void ShellChatCount(benchmark::State& state)
{
    shellBenchmark(state, countSQL());
}
} // namespace

BENCHMARK(StoreNewestPage)->Unit(benchmark::kMicrosecond);
BENCHMARK(ShellNewestPage)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(5);
BENCHMARK(StoreOlderPage)->Unit(benchmark::kMicrosecond);
BENCHMARK(ShellOlderPage)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(5);
BENCHMARK(StoreChatCount)->Unit(benchmark::kMicrosecond);
BENCHMARK(ShellChatCount)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(5);
