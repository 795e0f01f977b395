#pragma once

#include "model/AccountModels.h"
#include "model/AccountUsage.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <functional>
#include <optional>

// Each account's rate-limit figures: Ravev's from its agent's app-server on a machine, Claude's
// from the last figures its agent reported during a turn (stored by the turn engine).
namespace AccountUsageService {

using Completion = std::function<void(AccountUsageSnapshot)>;

// Seconds the app-server has to answer.
inline constexpr double usageTimeLimit = 18;

// The account's usage on one machine. Called on the main thread; `done` is called exactly once,
// later, on the main thread, unless `context` is destroyed first; every problem is an
// unavailable state with its French reason.
void fetch(const Account& account, const Host& host, QObject* context, Completion done);
// The account's usage from the most suitable machine: Claude's newest figures over all machines;
// otherwise the machines without an alias first, tried one after the other, the first with
// figures winning (or the last answer when none has any).
void fetch(const Account& account, const QList<Host>& hosts, QObject* context, Completion done);

// The usage bucket of one object of the Claude agent's stream whose "type" is
// "rate_limit_event": the five-hour window as primary, the seven-day one as secondary.
// Nothing for any other object, or when no window can be read.
std::optional<AccountUsageBucket> parseClaudeRateLimitEvent(const QJsonObject& object);

// The app-server's whole answer with id 2 to "account/rateLimits/read".
AccountUsageState parseRavevRateLimits(const QJsonObject& reply);

} // namespace AccountUsageService
