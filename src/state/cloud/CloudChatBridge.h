#pragma once

#include "state/BackgroundTask.h"

#include <QPointer>
#include <QString>
#include <exception>
#include <functional>

class AppModel;

// The background cloud work of the application model: the repair of synced chats and the
// refresh of chats imported from the cloud. Both start on the main thread, wait for the server
// on a worker and read or write the model only on the main thread.
namespace CloudChatBridge {

// Sends again what synced chats still lack on the server: the chats with pending marks, and
// every synced chat once the 300 s sweep is due. Each chat is looked up on the main thread and
// its history read on the worker through a read-only connection. Every error stays inside its
// chat; the sweep
// is recorded only when every chat succeeded. Stops between chats once `task` is cancelled.
// `done` runs on the main thread.
void reconcilePending(AppModel& model, BackgroundTask task, std::function<void()> done);

// Refreshes the shared chat behind a chat imported from the cloud and imports what the local copy
// lacks. Returns quietly (a null error) when there is nothing to refresh, when signed out or
// signed in with another account. `done` runs on the main thread with the error, if any.
void refreshImportedChat(AppModel& model, const QString& cloudChatID, const QString& cloudUserID,
                         BackgroundTask task, std::function<void(std::exception_ptr)> done);

// Runs `work` on the main thread, where the model and its store live, and waits for it; false
// when the model is gone. For the cloud workers, never the main thread itself.
bool onMainThread(const QPointer<AppModel>& model, const std::function<void(AppModel&)>& work);

} // namespace CloudChatBridge
