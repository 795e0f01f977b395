#pragma once

#include <QObject>
#include <QPointer>
#include <functional>

// Posts `call` to the main thread's event loop. Calls posted from one thread run in the
// order they were posted, always later (never inside the caller), like an asynchronous dispatch.
void postToMain(std::function<void()> call);

// Same, but the call is dropped when `context` is destroyed before it runs.
// `context` must live on the main thread.
void postToMain(QObject* context, std::function<void()> call);

// From a worker, whose raw pointer could already be freed by the time the post reaches the
// context: the guard is read on the main thread, where the context is destroyed.
template <typename T>
void postToMain(const QPointer<T>& context, std::function<void()> call)
{
    postToMain([context, call = std::move(call)] {
        if (context) call();
    });
}
