#pragma once

#include "platform/Date.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <concepts>
#include <optional>
#include <variant>

struct sqlite3;
struct sqlite3_stmt;

// A value bound to a statement parameter. Integers are always bound as 64-bit (byte counts
// pass 2 GiB), texts with their byte length (a NUL inside a text is kept), dates as their
// REAL seconds since 1970, booleans as 0 or 1, absent optionals as NULL.
class SQLValue {
public:
    // Text already in UTF-8, bound as it is: a long text can be encoded before a transaction
    // begins, so the write lock is not held while it is.
    struct UTF8 {
        QByteArray bytes;
    };
    SQLValue() = default;
    SQLValue(std::nullopt_t) {}
    SQLValue(const QString& text) : m_value(text) {}
    SQLValue(double number) : m_value(number) {}
    SQLValue(bool flag) : m_value(qint64(flag ? 1 : 0)) {}
    template <std::integral Integer>
    SQLValue(Integer integer) : m_value(qint64(integer))
    {
    }
    SQLValue(Date date) : m_value(date.secondsSince1970) {}
    SQLValue(UTF8 text) : m_value(std::move(text)) {}
    template <typename Value>
    SQLValue(const std::optional<Value>& value)
    {
        if (value) *this = SQLValue(*value);
    }
    SQLValue(const char*) = delete; // say QStringLiteral: the encoding must be explicit

    const std::variant<std::monostate, QString, double, qint64, UTF8>& value() const { return m_value; }

private:
    std::variant<std::monostate, QString, double, qint64, UTF8> m_value;
};

using SQLValues = QList<SQLValue>;

// A connection's prepared statements kept by SQL text, so a query run again skips parsing and
// planning. Like the connection it serves, used by one thread at a time; it must be destroyed
// before the connection is closed (closing fails while statements are left).
class StatementCache {
public:
    explicit StatementCache(sqlite3* connection) : m_connection(connection) {}
    ~StatementCache();
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;

    sqlite3* connection() const { return m_connection; }
    // Statements kept, in use or not.
    qsizetype size() const { return m_entries.size(); }
    // Statements built from SQL in a loop (a list of placeholders per slice size) would grow
    // the cache without bound; past this the least recently used idle one is dropped.
    static constexpr qsizetype capacity = 256;

private:
    friend class Statement;
    struct Entry {
        sqlite3_stmt* statement = nullptr;
        bool inUse = false;
        quint64 lastUse = 0;
    };

    // The kept statement for `sql`, or a fresh one when that is still in use by an outer
    // caller (a nested query): the same handle is never stepped by two callers.
    sqlite3_stmt* acquire(const QString& sql);
    // Resets the statement and clears its bindings, then keeps it, or finalizes it when it
    // was the fresh one of a nested use.
    void release(const QString& sql, sqlite3_stmt* statement);

    sqlite3* m_connection;
    QHash<QString, Entry> m_entries;
    quint64 m_clock = 0;
};

// One prepared statement, finalized or handed back to its cache when it goes out of scope on
// every path. Failures throw ZudevError::processFailed with the connection's message.
class Statement {
public:
    Statement(sqlite3* connection, const QString& sql);
    // Taken from the cache, reset and unbound when handed back.
    Statement(StatementCache& cache, const QString& sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Binds value i to parameter i + 1. Texts are bound without a copy of SQLite's own: their
    // UTF-8 is kept here until the statement is reset or handed back.
    void bind(const SQLValues& values);
    // True while a row is available; false once the statement is done.
    bool step();
    // Ready to run again with new values.
    void reset();

    bool isNull(int column) const;
    // NULL reads as empty text.
    QString text(int column) const;
    std::optional<QString> optionalText(int column) const;
    // As text(), but a value met before in `seen` is that same string, shared: for columns whose
    // values repeat from row to row (an account, a folder), read by the thousand.
    QString sharedText(int column, QHash<QByteArray, QString>& seen) const;
    std::optional<QString> optionalSharedText(int column, QHash<QByteArray, QString>& seen) const;
    double real(int column) const;
    qint64 integer(int column) const;
    // Any value other than 0 is true.
    bool boolean(int column) const;
    Date date(int column) const;
    std::optional<Date> optionalDate(int column) const;

private:
    sqlite3* m_connection;
    sqlite3_stmt* m_statement = nullptr;
    StatementCache* m_cache = nullptr;
    QString m_sql; // the cache's key, kept only for a cached statement
    QList<QByteArray> m_bound;
};
