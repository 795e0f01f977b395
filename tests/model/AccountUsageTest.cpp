/*
 * Feeds small JSON events to the rate-limit parser and compares the usage bucket it returns. The
 * cases cover where a figure may come from, how it becomes a percentage, and which input yields no
 * bucket at all.
 */
#include "model/AccountUsage.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

TEST(AccountUsageService, ParsesClaudeRateLimitEvents)
{
    auto parse = [](const char* json) {
        return AccountUsageService::parseClaudeRateLimitEvent(QJsonDocument::fromJson(json).object());
    };
    // Fills in the identifier and name shared by the expected buckets, so a case states only its
    // two windows; an empty one means the event gave no usable figure for it.
    auto bucket = [](std::optional<AccountUsageWindow> five, std::optional<AccountUsageWindow> seven) {
        return std::optional<AccountUsageBucket>(AccountUsageBucket{"claude", "Claude", five, seven});
    };
    // The half second shows that the fraction of a reset time is kept.
    const Date reset = Date::fromSecondsSince1970(1800000000.5);
    struct Case {
        const char* name;
        const char* json;
        // Empty when the parser must return nothing, not a bucket without windows.
        std::optional<AccountUsageBucket> expected;
    };
    // Utilization is a share from 0 to 1 turned into a rounded percentage: 0.125 is 12.5 and gives
    // 13, 0.005 is 0.5 and gives 1. The second number is the window's length in minutes: 5 x 60 =
    // 300 and 7 x 24 x 60 = 10080. A figure listed under unifiedWindows wins over the event's own,
    // so 0.1 gives 10 although the event says 0.9. Values outside the range, booleans and text are
    // refused, not clamped or converted.
    const Case cases[] = {
        {"another type", R"({"type": "system", "rate_limit_info": {"utilization": 0.5, "rateLimitType": "five_hour"}})", {}},
        {"info not an object", R"({"type": "rate_limit_event", "rate_limit_info": 3})", {}},
        {"both windows listed",
         R"({"type": "rate_limit_event", "rate_limit_info": {"unifiedWindows": {
             "five_hour": {"utilization": 0.125, "resetsAt": 1800000000.5}, "seven_day": {"utilization": 1}}}})",
         bucket(AccountUsageWindow{13, 300, reset}, AccountUsageWindow{100, 10080, {}})},
        {"the event's own five-hour figure",
         R"({"type": "rate_limit_event", "rate_limit_info": {"utilization": 0.4, "rateLimitType": "five_hour", "resetsAt": 1800000000.5}})",
         bucket(AccountUsageWindow{40, 300, reset}, {})},
        {"the event's own seven-day figure, reset 0 dropped",
         R"({"type": "rate_limit_event", "rate_limit_info": {"utilization": 0.005, "rateLimitType": "seven_day", "resetsAt": 0}})",
         bucket({}, AccountUsageWindow{1, 10080, {}})},
        {"a listed window is never replaced",
         R"({"type": "rate_limit_event", "rate_limit_info": {"utilization": 0.9, "rateLimitType": "five_hour",
             "unifiedWindows": {"five_hour": {"utilization": 0.1}}}})",
         bucket(AccountUsageWindow{10, 300, {}}, {})},
        {"utilization above 1", R"({"type": "rate_limit_event", "rate_limit_info": {"utilization": 1.2, "rateLimitType": "five_hour"}})", {}},
        {"negative utilization", R"({"type": "rate_limit_event", "rate_limit_info": {"utilization": -0.1, "rateLimitType": "five_hour"}})", {}},
        {"boolean utilization", R"({"type": "rate_limit_event", "rate_limit_info": {"utilization": true, "rateLimitType": "five_hour"}})", {}},
        {"text utilization", R"({"type": "rate_limit_event", "rate_limit_info": {"utilization": "0.5", "rateLimitType": "five_hour"}})", {}},
        {"unknown window type", R"({"type": "rate_limit_event", "rate_limit_info": {"utilization": 0.5, "rateLimitType": "hourly"}})", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse(c.json), c.expected);
    }
}
