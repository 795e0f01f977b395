#pragma once

#include "platform/Date.h"

#include <QList>
#include <QString>
#include <optional>

// One rate-limit window.
struct AccountUsageWindow {
    qint64 usedPercent = 0;
    std::optional<qint64> durationMinutes;
    std::optional<Date> resetsAt;

    bool operator==(const AccountUsageWindow&) const = default;
};

// One named usage limit of an account seen on one machine.
struct AccountUsageBucket {
    QString id;
    QString name;
    std::optional<AccountUsageWindow> primary;
    std::optional<AccountUsageWindow> secondary;

    bool operator==(const AccountUsageBucket&) const = default;
};

// Either figures, or the French sentence that says why there are none.
struct AccountUsageState {
    enum class Kind { available, unavailable };

    Kind kind = Kind::unavailable;
    QList<AccountUsageBucket> buckets; // when available
    QString message;                   // when unavailable

    static AccountUsageState available(QList<AccountUsageBucket> buckets) { return {Kind::available, std::move(buckets), {}}; }
    static AccountUsageState unavailable(QString message) { return {Kind::unavailable, {}, std::move(message)}; }

    bool operator==(const AccountUsageState&) const = default;
};

struct AccountUsageSnapshot {
    QString accountID;
    QString hostID;
    Date fetchedAt;
    AccountUsageState state;

    bool operator==(const AccountUsageSnapshot&) const = default;
};
