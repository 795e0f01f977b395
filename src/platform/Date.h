#pragma once

#include <QString>
#include <compare>

// A point in time as double seconds since 1970, like the stored REAL columns.
// Not QDateTime: copied messages are bumped by one microsecond, which milliseconds lose.
struct Date {
    // Seconds between 1970-01-01 and 2001-01-01, the origin of dates inside stored JSON.
    static constexpr double referenceOffset = 978307200.0;

    double secondsSince1970 = 0;

    static Date now();
    static Date fromSecondsSince1970(double seconds) { return Date{seconds}; }
    static Date fromReferenceSeconds(double secondsSince2001) { return Date{secondsSince2001 + referenceOffset}; }

    double referenceSeconds() const { return secondsSince1970 - referenceOffset; }
    Date addingSeconds(double seconds) const { return Date{secondsSince1970 + seconds}; }
    double secondsSince(Date other) const { return secondsSince1970 - other.secondsSince1970; }
    qint64 millisecondsSince1970() const;

    // ISO 8601 in UTC with milliseconds, for messages shown to developers only.
    QString debugText() const;

    auto operator<=>(const Date&) const = default;
};
