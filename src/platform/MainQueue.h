#pragma once

#include <QObject>
#include <functional>

// Posts `call` to the main thread's event loop. Calls posted from one thread run in the
// order they were posted, always later (never inside the caller), like an asynchronous dispatch.
void postToMain(std::function<void()> call);

// Same, but the call is dropped when `context` is destroyed before it runs.
// `context` must live on the main thread.
void postToMain(QObject* context, std::function<void()> call);
