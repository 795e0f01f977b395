// libFuzzer target for the usage figures the agents report: the app-server's answer to the
// rate-limits request and the Claude stream's rate-limit events.
//
// The input's first byte's low bit picks the reader; the rest is one JSON object. Claude's
// percentages come from fractions of 0 to 1, so they lie between 0 and 100; the app-server's
// figures are available only with a window to show.

#include "../src/runtime/usage/AccountUsageService.h"
#include "FuzzCheck.h"

#include <QJsonDocument>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {
void checkClaudeWindow(const std::optional<AccountUsageWindow>& window, qint64 minutes)
{
    if (!window) return;
    FUZZ_CHECK(window->usedPercent >= 0 && window->usedPercent <= 100);
    FUZZ_CHECK(window->durationMinutes == minutes);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    const QByteArray body(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject()) return 0;
    if (data[0] & 1) {
        const std::optional<AccountUsageBucket> bucket = AccountUsageService::parseClaudeRateLimitEvent(document.object());
        if (!bucket) return 0;
        FUZZ_CHECK(bucket->primary || bucket->secondary);
        checkClaudeWindow(bucket->primary, 300);
        checkClaudeWindow(bucket->secondary, 10080);
    } else {
        const AccountUsageState state = AccountUsageService::parseRavevRateLimits(document.object());
        if (state.kind == AccountUsageState::Kind::unavailable) {
            FUZZ_CHECK(state.buckets.isEmpty() && !state.message.isEmpty());
            return 0;
        }
        FUZZ_CHECK(!state.buckets.isEmpty());
        bool anyWindow = false;
        for (const AccountUsageBucket& bucket : state.buckets) anyWindow = anyWindow || bucket.primary || bucket.secondary;
        FUZZ_CHECK(anyWindow);
    }
    return 0;
}
