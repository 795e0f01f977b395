// The usage figures as the agents report them, apart from the fetching so they can be read alone.
#include "runtime/usage/AccountUsageService.h"

#include "model/ModelsJSON.h"

#include <QJsonValue>
#include <algorithm>
#include <cmath>
#include <map>

namespace {

// The Claude windows are read without a duration of their own, so these supply it in minutes: 5 ×
// 60 = 300 and 7 × 24 × 60 = 10080.
constexpr qint64 fiveHourMinutes = 300;
constexpr qint64 sevenDayMinutes = 10080;

// A fraction of the limit, 0 to 1, as a whole percentage rounded half away from zero.
std::optional<qint64> claudeUsedPercent(const QJsonValue& value)
{
    if (!value.isDouble()) return std::nullopt;
    const double fraction = value.toDouble();
    // A value out of range is refused, not clamped: 1.02 gives nothing, while 0.125 becomes 12.5
    // and then 13.
    if (!std::isfinite(fraction) || fraction < 0 || fraction > 1) return std::nullopt;
    return std::llround(fraction * 100);
}

// Seconds since 1970, fractions allowed. Zero, a negative number or a value that is not a number
// gives no date, which callers accept as a window whose reset is unknown.
std::optional<Date> claudeResetDate(const QJsonValue& value)
{
    if (!value.isDouble()) return std::nullopt;
    const double seconds = value.toDouble();
    if (!std::isfinite(seconds) || seconds <= 0) return std::nullopt;
    return Date::fromSecondsSince1970(seconds);
}

std::optional<AccountUsageWindow> claudeWindow(const QJsonValue& value, qint64 durationMinutes)
{
    if (!value.isObject()) return std::nullopt;
    const QJsonObject object = value.toObject();
    const std::optional<qint64> percent = claudeUsedPercent(object.value(QLatin1String("utilization")));
    // The percentage is what makes a window: without a readable one there is none, whereas a
    // missing reset date only leaves that field empty.
    if (!percent) return std::nullopt;
    return AccountUsageWindow{*percent, durationMinutes, claudeResetDate(object.value(QLatin1String("resetsAt")))};
}

// Unlike claudeWindow, this takes a percentage that is already whole and applies no range check to
// it. The duration comes from the reply itself and stays empty when it cannot be read as an
// integer.
std::optional<AccountUsageWindow> parseWindow(const QJsonValue& value)
{
    if (!value.isObject()) return std::nullopt;
    const QJsonObject object = value.toObject();
    const std::optional<qint64> used = jsonInteger(object.value(QLatin1String("usedPercent")));
    if (!used) return std::nullopt;
    std::optional<Date> reset;
    if (const std::optional<qint64> seconds = jsonInteger(object.value(QLatin1String("resetsAt"))))
        reset = Date::fromSecondsSince1970(double(*seconds));
    return AccountUsageWindow{*used, jsonInteger(object.value(QLatin1String("windowDurationMins"))), reset};
}

} // namespace

namespace AccountUsageService {

std::optional<AccountUsageBucket> parseClaudeRateLimitEvent(const QJsonObject& object)
{
    const QJsonValue type = object.value(QLatin1String("type"));
    const QJsonValue infoValue = object.value(QLatin1String("rate_limit_info"));
    if (!type.isString() || type.toString() != QLatin1String("rate_limit_event") || !infoValue.isObject())
        return std::nullopt;
    const QJsonObject info = infoValue.toObject();

    std::optional<AccountUsageWindow> five, seven;
    const QJsonValue windows = info.value(QLatin1String("unifiedWindows"));
    // The list is read first because its windows take precedence. Each is read separately, so a
    // malformed one leaves the other usable.
    if (windows.isObject()) {
        five = claudeWindow(windows.toObject().value(QLatin1String("five_hour")), fiveHourMinutes);
        seven = claudeWindow(windows.toObject().value(QLatin1String("seven_day")), sevenDayMinutes);
    }
    // The single window of the event's own type fills only a window the list did not give.
    if (const std::optional<qint64> percent = claudeUsedPercent(info.value(QLatin1String("utilization")))) {
        const std::optional<Date> reset = claudeResetDate(info.value(QLatin1String("resetsAt")));
        const QJsonValue limitType = info.value(QLatin1String("rateLimitType"));
        // With 0.4 listed for five_hour and the event's own figure 0.9 typed seven_day, five stays
        // at 40 and seven becomes 90. A missing or different rateLimitType matches neither test,
        // and the single figure is dropped.
        if (limitType == QJsonValue(QStringLiteral("five_hour")) && !five)
            five = AccountUsageWindow{*percent, fiveHourMinutes, reset};
        if (limitType == QJsonValue(QStringLiteral("seven_day")) && !seven)
            seven = AccountUsageWindow{*percent, sevenDayMinutes, reset};
    }
    if (!five && !seven) return std::nullopt;
    return AccountUsageBucket{QStringLiteral("claude"), QStringLiteral("Claude"), five, seven};
}

AccountUsageState parseRavevRateLimits(const QJsonObject& reply)
{
    const QJsonValue resultValue = reply.value(QLatin1String("result"));
    if (!resultValue.isObject())
        return AccountUsageState::unavailable(QStringLiteral("Consommation Ravev indisponible pour ce compte."));
    const QJsonObject result = resultValue.toObject();

    // Keys in text order: std::map sorts as the limits are listed.
    std::map<QString, QJsonObject> limits;
    const QJsonValue byID = result.value(QLatin1String("rateLimitsByLimitId"));
    if (byID.isObject()) {
        const QJsonObject object = byID.toObject();
        // One entry that is not an object discards the whole map, and the single "rateLimits"
        // object is tried instead. An empty map passes this test but adds nothing, so it ends in
        // the same fallback.
        const bool allObjects = std::all_of(object.begin(), object.end(), [](const QJsonValue& v) { return v.isObject(); });
        if (allObjects)
            for (auto it = object.begin(); it != object.end(); ++it) limits.emplace(it.key(), it.value().toObject());
    }
    if (limits.empty()) {
        const QJsonValue single = result.value(QLatin1String("rateLimits"));
        if (!single.isObject())
            return AccountUsageState::unavailable(QStringLiteral("Aucune limite Ravev fournie par ce compte."));
        const QJsonValue limitID = single.toObject().value(QLatin1String("limitId"));
        // The bucket needs a key even when the single limit does not name itself, hence the fixed
        // one.
        limits.emplace(limitID.isString() ? limitID.toString() : QStringLiteral("ravev"), single.toObject());
    }

    QList<AccountUsageBucket> buckets;
    // One readable window in one bucket is enough for an available state. Buckets without any
    // window are still listed beside it; only when all of them lack one is the whole reply
    // unavailable.
    bool anyWindow = false;
    for (const auto& [key, limit] : limits) {
        const QJsonValue name = limit.value(QLatin1String("limitName"));
        // A limit without a text name is shown under its key.
        AccountUsageBucket bucket{key, name.isString() ? name.toString() : key,
                                  parseWindow(limit.value(QLatin1String("primary"))),
                                  parseWindow(limit.value(QLatin1String("secondary")))};
        anyWindow = anyWindow || bucket.primary || bucket.secondary;
        buckets.append(bucket);
    }
    if (!anyWindow)
        return AccountUsageState::unavailable(QStringLiteral("Aucune fenêtre de consommation fournie par Ravev."));
    return AccountUsageState::available(buckets);
}

} // namespace AccountUsageService
