#include "model/database/Database.h"

#include "model/ZudevError.h"
#include "platform/FreedMemory.h"
#include "platform/Paths.h"

#include <QFileInfo>
#include <QThreadPool>
#include <QUrl>
#include <atomic>
#include <memory>
#include <sqlite3.h>
#include <filesystem>
#include <system_error>

namespace {
// How long a statement waits for another connection's write lock (a compaction batch, a
// background read during a checkpoint) before it gives up with SQLite's busy message.
constexpr int busyTimeoutMilliseconds = 5000;

// A full disk and a refused write say in French what was lost and what to do; other failures
// keep SQLite's own words, which name the fault exactly (a constraint, a lock).
[[noreturn]] void failWithMessage(sqlite3* connection)
{
    const int code = sqlite3_extended_errcode(connection) & 0xff;
    if (code == SQLITE_FULL) throw ZudevError::storeFull();
    // The system's error number behind an I/O error is not kept reliably (a later call may have
    // replaced it): an I/O error is told as such.
    if (code == SQLITE_IOERR) throw ZudevError::storeUnwritable();
    throw ZudevError::processFailed(QString::fromUtf8(sqlite3_errmsg(connection)));
}
} // namespace

// MARK: statements

Statement::Statement(sqlite3* connection, const QString& sql) : m_connection(connection)
{
    const QByteArray utf8 = sql.toUtf8();
    const int result = sqlite3_prepare_v2(connection, utf8.constData(), int(utf8.size()), &m_statement, nullptr);
    if (result != SQLITE_OK || !m_statement) failWithMessage(connection);
}

Statement::Statement(StatementCache& cache, const QString& sql)
    : m_connection(cache.connection()), m_statement(cache.acquire(sql)), m_cache(&cache), m_sql(sql)
{
}

Statement::~Statement()
{
    if (m_cache)
        m_cache->release(m_sql, m_statement);
    else
        sqlite3_finalize(m_statement);
}

void Statement::bind(const SQLValues& values)
{
    for (int index = 0; index < values.size(); ++index) {
        const int parameter = index + 1;
        std::visit(
            [&](const auto& value) {
                using Value = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<Value, std::monostate>) {
                    sqlite3_bind_null(m_statement, parameter);
                } else if constexpr (std::is_same_v<Value, QString> || std::is_same_v<Value, SQLValue::UTF8>) {
                    if constexpr (std::is_same_v<Value, QString>) m_bound.append(value.toUtf8());
                    else m_bound.append(value.bytes);
                    const QByteArray& utf8 = m_bound.constLast();
                    // An empty QByteArray may have no data: SQLite would bind NULL.
                    sqlite3_bind_text64(m_statement, parameter, utf8.isNull() ? "" : utf8.constData(),
                                        sqlite3_uint64(utf8.size()), SQLITE_STATIC, SQLITE_UTF8);
                } else if constexpr (std::is_same_v<Value, double>) {
                    sqlite3_bind_double(m_statement, parameter, value);
                } else {
                    sqlite3_bind_int64(m_statement, parameter, value);
                }
            },
            values[index].value());
    }
}

bool Statement::step()
{
    const int result = sqlite3_step(m_statement);
    if (result == SQLITE_ROW) return true;
    if (result == SQLITE_DONE) return false;
    failWithMessage(m_connection);
}

void Statement::reset()
{
    sqlite3_reset(m_statement);
    sqlite3_clear_bindings(m_statement);
    m_bound.clear();
}

bool Statement::isNull(int column) const
{
    return sqlite3_column_type(m_statement, column) == SQLITE_NULL;
}

QString Statement::text(int column) const
{
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
    if (!bytes) return QString();
    return QString::fromUtf8(bytes, sqlite3_column_bytes(m_statement, column));
}

std::optional<QString> Statement::optionalText(int column) const
{
    if (isNull(column)) return std::nullopt;
    return text(column);
}

QString Statement::sharedText(int column, QHash<QByteArray, QString>& seen) const
{
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
    if (!bytes) return QString();
    const int length = sqlite3_column_bytes(m_statement, column);
    // The lookup's key points into SQLite's row: only a new value is copied.
    const auto found = seen.constFind(QByteArray::fromRawData(bytes, length));
    if (found != seen.constEnd()) return *found;
    QString value = QString::fromUtf8(bytes, length);
    seen.insert(QByteArray(bytes, length), value);
    return value;
}

std::optional<QString> Statement::optionalSharedText(int column, QHash<QByteArray, QString>& seen) const
{
    if (isNull(column)) return std::nullopt;
    return sharedText(column, seen);
}

double Statement::real(int column) const
{
    return sqlite3_column_double(m_statement, column);
}

qint64 Statement::integer(int column) const
{
    return sqlite3_column_int64(m_statement, column);
}

bool Statement::boolean(int column) const
{
    return sqlite3_column_int64(m_statement, column) != 0;
}

Date Statement::date(int column) const
{
    return Date::fromSecondsSince1970(real(column));
}

std::optional<Date> Statement::optionalDate(int column) const
{
    if (isNull(column)) return std::nullopt;
    return date(column);
}

// MARK: statement cache

namespace {
sqlite3_stmt* prepare(sqlite3* connection, const QString& sql, unsigned flags)
{
    const QByteArray utf8 = sql.toUtf8();
    sqlite3_stmt* statement = nullptr;
    const int result = sqlite3_prepare_v3(connection, utf8.constData(), int(utf8.size()), flags, &statement, nullptr);
    if (result != SQLITE_OK || !statement) {
        sqlite3_finalize(statement);
        failWithMessage(connection);
    }
    return statement;
}
} // namespace

StatementCache::~StatementCache()
{
    for (const Entry& entry : std::as_const(m_entries)) sqlite3_finalize(entry.statement);
}

sqlite3_stmt* StatementCache::acquire(const QString& sql)
{
    const auto found = m_entries.find(sql);
    if (found != m_entries.end()) {
        if (found->inUse) return prepare(m_connection, sql, 0);
        found->inUse = true;
        found->lastUse = ++m_clock;
        return found->statement;
    }
    // Persistent: kept statements stay out of the connection's small lookaside memory.
    sqlite3_stmt* statement = prepare(m_connection, sql, SQLITE_PREPARE_PERSISTENT);
    if (m_entries.size() >= capacity) {
        auto oldest = m_entries.end();
        for (auto entry = m_entries.begin(); entry != m_entries.end(); ++entry)
            if (!entry->inUse && (oldest == m_entries.end() || entry->lastUse < oldest->lastUse)) oldest = entry;
        if (oldest != m_entries.end()) {
            sqlite3_finalize(oldest->statement);
            m_entries.erase(oldest);
        }
    }
    m_entries.insert(sql, Entry{statement, true, ++m_clock});
    return statement;
}

void StatementCache::release(const QString& sql, sqlite3_stmt* statement)
{
    const auto found = m_entries.find(sql);
    if (found == m_entries.end() || found->statement != statement) {
        sqlite3_finalize(statement);
        return;
    }
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    found->inUse = false;
}

// MARK: connection

void Database::ConnectionCloser::operator()(sqlite3* connection) const
{
    sqlite3_close(connection);
}

QString Database::defaultPath()
{
    return applicationSupportDirectory() + QStringLiteral("/zudev.sqlite");
}

Database::Database(const std::optional<QString>& path, bool readOnly) : m_path(path.value_or(defaultPath()))
{
    if (readOnly) {
        // Nothing is created or changed: a reader of a missing file fails here.
        open(SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX, QStringLiteral("Impossible de lire la base locale."));
        return;
    }
    openReadWrite(Purpose::application);
}

std::unique_ptr<Database> Database::openForMaintenance(const QString& path)
{
    return std::unique_ptr<Database>(new Database(path, Purpose::maintenance));
}

Database::Database(const QString& path, Purpose purpose) : m_path(path)
{
    openReadWrite(purpose);
}

void Database::openReadWrite(Purpose purpose)
{
    const QString folder = QFileInfo(m_path).absolutePath();
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(folder.toStdString()), error);
    if (error)
        throw ZudevError::processFailed(QStringLiteral("Impossible de créer le dossier %1 : %2")
                                            .arg(folder, QString::fromLocal8Bit(error.message().c_str())));
    // Upkeep connections belong to an application that has already looked.
    if (purpose == Purpose::application) refuseNewerFormat();
    open(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, QStringLiteral("Impossible d’ouvrir la base locale."));
    execute(QStringLiteral("PRAGMA foreign_keys = ON"));
    execute(QStringLiteral("PRAGMA journal_mode = WAL"));
    // With WAL, NORMAL syncs at checkpoints only: one fsync per timeline event would stall
    // the main thread, and a power cut can lose at most the last commits, never corrupt.
    execute(QStringLiteral("PRAGMA synchronous = NORMAL"));
    foldWALInBackground();
    prepareSchema(purpose);
    watchDroppedTurnTexts();
    if (purpose == Purpose::application) sweepTurnTexts();
}

namespace {
// The format the file at `path` records, read without changing any of its files, so that a newer
// application finds its store as it left it: nullopt when there is no file or it cannot be read,
// the open that follows then saying what is wrong.
std::optional<int> recordedSchemaVersion(const QString& path)
{
    if (!QFileInfo::exists(path)) return std::nullopt;
    // Without a log the file alone is the store: as immutable, SQLite takes no lock and makes no
    // log or index beside it. A log that a process left unfolded (it was killed) may hold the
    // newest header: it is read, and its index only read too.
    const bool logged = QFileInfo(path + QStringLiteral("-wal")).size() > 0;
    const QByteArray uri = QUrl::fromLocalFile(path).toEncoded() +
                           (logged ? QByteArrayLiteral("?mode=ro&readonly_shm=1") : QByteArrayLiteral("?immutable=1"));
    sqlite3* connection = nullptr;
    const int opened = sqlite3_open_v2(uri.constData(), &connection, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    const std::unique_ptr<sqlite3, int (*)(sqlite3*)> closer(connection, &sqlite3_close);
    if (opened != SQLITE_OK) return std::nullopt;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(connection, "PRAGMA user_version", -1, &statement, nullptr) != SQLITE_OK) return std::nullopt;
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> finalizer(statement, &sqlite3_finalize);
    if (sqlite3_step(statement) != SQLITE_ROW) return std::nullopt;
    return sqlite3_column_int(statement, 0);
}
} // namespace

void Database::refuseNewerFormat() const
{
    const std::optional<int> recorded = recordedSchemaVersion(m_path);
    if (recorded && *recorded > schemaVersion) throw ZudevError::storeFromNewerVersion();
}

namespace {
// Past this many pages the WAL is folded into the file, as SQLite would do by itself.
constexpr int walFoldPages = 1000;

struct WALFolding {
    QString path;
    std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(false);
};

int walCommitted(void* context, sqlite3*, const char*, int pages)
{
    const auto* folding = static_cast<const WALFolding*>(context);
    if (pages < walFoldPages || folding->running->exchange(true)) return SQLITE_OK;
    QThreadPool::globalInstance()->start([path = folding->path, running = folding->running] {
        sqlite3* connection = nullptr;
        if (sqlite3_open_v2(path.toUtf8().constData(), &connection, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK)
            sqlite3_wal_checkpoint_v2(connection, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        sqlite3_close(connection);
        running->store(false);
    });
    return SQLITE_OK;
}
} // namespace

// SQLite folds the WAL into the file inside the commit that crosses the threshold: a few MB
// copied and two syncs, tens of ms on the writer's thread (the main thread's, a few times a
// minute under a streaming answer). A connection of its own does it in the background; a
// passive fold never waits for, nor holds up, this connection.
void Database::foldWALInBackground()
{
    auto folding = std::make_shared<WALFolding>();
    folding->path = m_path;
    sqlite3_wal_autocheckpoint(m_db.get(), 0);
    sqlite3_wal_hook(m_db.get(), &walCommitted, folding.get());
    m_walFolding = folding;
}

Database::~Database() = default;

namespace {
QThreadPool& backgroundWrites()
{
    // One thread: writes reach the store in the order they were handed over.
    static QThreadPool* pool = [] {
        auto* made = new QThreadPool;
        made->setMaxThreadCount(1);
        return made;
    }();
    return *pool;
}
} // namespace

void Database::writeInBackground(const QString& path, BackgroundWrite write, bool large)
{
    backgroundWrites().start([path, write = std::move(write), large] {
        std::unique_ptr<Database> connection;
        write([&]() -> Database& {
            if (!connection) {
                connection = openForMaintenance(path);
                // Its writes are one-off rows, a long answer of megabytes among them: with a small
                // cache their pages go to the log as they fill instead of all waiting for the commit.
                connection->execute(QStringLiteral("PRAGMA cache_size = -256"));
            }
            return *connection;
        });
        connection.reset();
        if (large) returnFreedMemory();
    });
}

void Database::waitForBackgroundWrites()
{
    backgroundWrites().waitForDone();
}

void Database::open(int flags, const QString& failure)
{
    sqlite3* connection = nullptr;
    const int result = sqlite3_open_v2(m_path.toUtf8().constData(), &connection, flags, nullptr);
    // SQLite hands out a handle even when opening fails; it is closed with the instance.
    m_db.reset(connection);
    if (result != SQLITE_OK) throw ZudevError::processFailed(failure);
    m_statements = std::make_unique<StatementCache>(connection);
    sqlite3_busy_timeout(connection, busyTimeoutMilliseconds);
}

// MARK: patterns

void Database::execute(const QString& sql)
{
    if (sqlite3_exec(m_db.get(), sql.toUtf8().constData(), nullptr, nullptr, nullptr) != SQLITE_OK)
        failWithMessage(m_db.get());
    if (!m_droppedTexts.messages.isEmpty() && sqlite3_get_autocommit(m_db.get())) removeDroppedTurnTexts();
}

void Database::run(const QString& sql, const SQLValues& values)
{
    {
        Statement statement(*m_statements, sql);
        statement.bind(values);
        while (statement.step()) {
        }
    }
    // A deletion is committed once no transaction is open any more.
    if (!m_droppedTexts.messages.isEmpty() && sqlite3_get_autocommit(m_db.get())) removeDroppedTurnTexts();
}

void Database::read(const QString& sql, const SQLValues& values, const std::function<void(const Statement&)>& row)
{
    Statement statement(*m_statements, sql);
    statement.bind(values);
    while (statement.step()) row(statement);
}

void Database::transaction(const std::function<void()>& body)
{
    execute(QStringLiteral("BEGIN IMMEDIATE"));
    try {
        body();
        execute(QStringLiteral("COMMIT"));
    } catch (...) {
        // The caller wants the first error, not the rollback's.
        sqlite3_exec(m_db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
        // Texts noted as written inside the body were not: the next saves write them whole.
        m_checkpointTexts.clear();
        throw;
    }
}

void Database::forEachSlice(const QStringList& ids, const std::function<void(const QStringList&)>& each)
{
    // 400 keeps every statement far below SQLite's limit on bound parameters.
    constexpr qsizetype sliceSize = 400;
    for (qsizetype start = 0; start < ids.size(); start += sliceSize) each(ids.mid(start, sliceSize));
}

QString Database::placeholders(qsizetype count)
{
    QString text;
    text.reserve(count * 2);
    for (qsizetype i = 0; i < count; ++i) text += i == 0 ? QStringLiteral("?") : QStringLiteral(",?");
    return text;
}
