#pragma once

#include "model/AccountModels.h"
#include "model/AccountUsage.h"

#include <QObject>
#include <functional>

namespace AccountUsageService {
// The usage of `account` on `host`, handed to `done` once, on the main thread, always later;
// never a failure: what cannot be read is an unavailable state with its French reason. A Claude
// account reads the last measure stored for it on that machine (its time is the measure's).
// Nothing is called once `context` is destroyed. Main thread.
void fetch(const Account& account, const Host& host, QObject* context, std::function<void(AccountUsageSnapshot)> done);
} // namespace AccountUsageService
