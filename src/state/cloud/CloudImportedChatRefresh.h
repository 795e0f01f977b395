#pragma once

#include "model/SharedChatModels.h"
#include "state/BackgroundTask.h"

#include <QSet>
#include <QString>
#include <exception>
#include <functional>
#include <memory>

class AppModel;
class CloudSyncAPIClient;

// Brings what a refreshed shared chat holds and its imported local copy lacks (messages, and
// attachment files linked since) into that copy. Two refreshes of one chat never run at once:
// a caller that finds one under way is answered "nothing imported" at once.
class CloudImportedChatRefresh {
public:
    using Done = std::function<void(bool imported, std::exception_ptr error)>;

    // Main thread. `api` is the account's client, living on a thread of its own; `done` runs on
    // the main thread with whether anything was imported, or the error (the key is released
    // first). Nothing is imported once `task` is cancelled.
    static void perform(const CloudSharedChat& chat, const QString& userID, std::shared_ptr<CloudSyncAPIClient> api,
                        AppModel& model, BackgroundTask task, Done done);

    // The refreshes under way, by key; main thread only.
    static QSet<QString>& inFlight();
    // The user id and the chat id, each in lower case, joined by ":".
    static QString key(const QString& userID, const QString& chatID);
    static constexpr qint64 fileCacheBytes = 134'217'728;
};
