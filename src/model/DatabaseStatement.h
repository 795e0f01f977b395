#pragma once

#include "platform/Date.h"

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
    template <typename Value>
    SQLValue(const std::optional<Value>& value)
    {
        if (value) *this = SQLValue(*value);
    }
    SQLValue(const char*) = delete; // say QStringLiteral: the encoding must be explicit

    const std::variant<std::monostate, QString, double, qint64>& value() const { return m_value; }

private:
    std::variant<std::monostate, QString, double, qint64> m_value;
};

using SQLValues = QList<SQLValue>;

// One prepared statement, finalized when it goes out of scope on every path.
// Failures throw ZudevError::processFailed with the connection's message.
class Statement {
public:
    Statement(sqlite3* connection, const QString& sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Binds value i to parameter i + 1.
    void bind(const SQLValues& values);
    // True while a row is available; false once the statement is done.
    bool step();
    // Ready to run again with new values.
    void reset();

    bool isNull(int column) const;
    // NULL reads as empty text.
    QString text(int column) const;
    std::optional<QString> optionalText(int column) const;
    double real(int column) const;
    qint64 integer(int column) const;
    // Any value other than 0 is true.
    bool boolean(int column) const;
    Date date(int column) const;
    std::optional<Date> optionalDate(int column) const;

private:
    sqlite3* m_connection;
    sqlite3_stmt* m_statement = nullptr;
};
