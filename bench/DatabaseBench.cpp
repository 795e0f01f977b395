// Paging and counting on a large store, next to the same SQL run by the sqlite3 shell on the
// same file, and a page read by the store next to the SQLite C API with one statement prepared
// once and reused (Raw*Page: the same rows into the same records, compacted texts decoded as
// the store does; Raw*PageColumns: the columns touched, no records). The store of 2,000 chats
// and 1,000,000 messages (one chat with 50,000) is generated once into the build folder and
// reused.
#include "LargeStore.h"
#include "model/archive/ArchivedTextCodec.h"
#include "model/database/Database.h"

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

// The bench store, generated on first use under the folder of this executable.
const QString& storePath()
{
    static const QString path = largeStorePath(QStringLiteral("database-bench.sqlite"),
                                               LargeStoreShape{chatCount, messageCount, bigChatEvery, 1});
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

// A second connection to the store file with the store's page statements prepared once.
struct RawConnection {
    sqlite3* db = nullptr;
    sqlite3_stmt* newest = nullptr;
    sqlite3_stmt* older = nullptr;

    RawConnection()
    {
        if (sqlite3_open_v2(storePath().toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK
            || sqlite3_prepare_v3(db,
                                  "SELECT id,thread_id,role,text,created_at,text_encoding,text_original_length "
                                  "FROM messages WHERE thread_id=? ORDER BY created_at DESC,id DESC LIMIT ?",
                                  -1, SQLITE_PREPARE_PERSISTENT, &newest, nullptr)
                != SQLITE_OK
            || sqlite3_prepare_v3(db,
                                  "SELECT id,thread_id,role,text,created_at,text_encoding,text_original_length "
                                  "FROM messages WHERE thread_id=? AND (created_at,id) < (?,?) "
                                  "ORDER BY created_at DESC,id DESC LIMIT ?",
                                  -1, SQLITE_PREPARE_PERSISTENT, &older, nullptr)
                != SQLITE_OK) {
            std::fprintf(stderr, "raw connection: %s\n", sqlite3_errmsg(db));
            std::exit(1);
        }
    }
};

RawConnection& raw()
{
    static RawConnection connection;
    return connection;
}

QString columnText(sqlite3_stmt* statement, int column)
{
    return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, column)),
                             sqlite3_column_bytes(statement, column));
}

void bindText(sqlite3_stmt* statement, int parameter, const QByteArray& utf8)
{
    sqlite3_bind_text(statement, parameter, utf8.constData(), int(utf8.size()), SQLITE_STATIC);
}

// Runs the bound statement to its end, oldest first, as the store hands pages out.
QList<ChatMessage> rawRecords(sqlite3_stmt* statement)
{
    QList<ChatMessage> page;
    page.reserve(pageSize);
    while (sqlite3_step(statement) == SQLITE_ROW)
        page.append({columnText(statement, 0), columnText(statement, 1), columnText(statement, 2),
                     ArchivedTextCodec::decode(columnText(statement, 3), columnText(statement, 5),
                                               sqlite3_column_int64(statement, 6)),
                     Date::fromSecondsSince1970(sqlite3_column_double(statement, 4))});
    sqlite3_reset(statement);
    std::reverse(page.begin(), page.end());
    return page;
}

qint64 rawColumns(sqlite3_stmt* statement)
{
    qint64 bytes = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        for (int column : {0, 1, 2, 3, 5}) {
            sqlite3_column_text(statement, column);
            bytes += sqlite3_column_bytes(statement, column);
        }
        bytes += qint64(sqlite3_column_double(statement, 4)) + sqlite3_column_int64(statement, 6);
    }
    sqlite3_reset(statement);
    return bytes;
}

void bindNewest(sqlite3_stmt* statement, const QByteArray& chat)
{
    bindText(statement, 1, chat);
    sqlite3_bind_int64(statement, 2, pageSize);
}

void bindOlder(sqlite3_stmt* statement, const QByteArray& chat, const QByteArray& cursorID)
{
    bindText(statement, 1, chat);
    sqlite3_bind_double(statement, 2, middleCursor().createdAt.secondsSince1970);
    bindText(statement, 3, cursorID);
    sqlite3_bind_int64(statement, 4, pageSize);
}

void RawNewestPage(benchmark::State& state)
{
    sqlite3_stmt* statement = raw().newest;
    const QByteArray chat = bigChat.toUtf8();
    for (auto _ : state) {
        bindNewest(statement, chat);
        benchmark::DoNotOptimize(rawRecords(statement));
    }
}

void RawNewestPageColumns(benchmark::State& state)
{
    sqlite3_stmt* statement = raw().newest;
    const QByteArray chat = bigChat.toUtf8();
    for (auto _ : state) {
        bindNewest(statement, chat);
        benchmark::DoNotOptimize(rawColumns(statement));
    }
}

void RawOlderPage(benchmark::State& state)
{
    sqlite3_stmt* statement = raw().older;
    const QByteArray chat = bigChat.toUtf8();
    const QByteArray cursorID = middleCursor().id.toUtf8();
    for (auto _ : state) {
        bindOlder(statement, chat, cursorID);
        benchmark::DoNotOptimize(rawRecords(statement));
    }
}

void RawOlderPageColumns(benchmark::State& state)
{
    sqlite3_stmt* statement = raw().older;
    const QByteArray chat = bigChat.toUtf8();
    const QByteArray cursorID = middleCursor().id.toUtf8();
    for (auto _ : state) {
        bindOlder(statement, chat, cursorID);
        benchmark::DoNotOptimize(rawColumns(statement));
    }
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
BENCHMARK(RawNewestPage)->Unit(benchmark::kMicrosecond);
BENCHMARK(RawNewestPageColumns)->Unit(benchmark::kMicrosecond);
BENCHMARK(ShellNewestPage)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(5);
BENCHMARK(StoreOlderPage)->Unit(benchmark::kMicrosecond);
BENCHMARK(RawOlderPage)->Unit(benchmark::kMicrosecond);
BENCHMARK(RawOlderPageColumns)->Unit(benchmark::kMicrosecond);
BENCHMARK(ShellOlderPage)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(5);
BENCHMARK(StoreChatCount)->Unit(benchmark::kMicrosecond);
BENCHMARK(ShellChatCount)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(5);
