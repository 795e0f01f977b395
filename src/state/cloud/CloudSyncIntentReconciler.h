#pragma once

#include "state/AppServices.h"

#include <QString>
#include <functional>
#include <memory>

class AppModel;
class CloudSyncCoordinator;

// Turns the user's stored wishes to sync or stop syncing chats into server state: a chat wished
// synced is switched on with its whole history, one wished no longer synced is switched off and
// its wish deleted. One pass at a time; a call during a pass returns at once. The model and its
// store are read on the main thread, the server is waited for on a worker; every error is
// dropped and leaves the wish for a later pass.
class CloudSyncIntentReconciler {
public:
    static CloudSyncIntentReconciler& shared();

    // Main thread; `done` runs on the main thread once the pass is over.
    void reconcile(AppModel& model, std::function<void()> done);
    bool isRunning() const { return m_running; }

private:
    bool m_running = false; // main thread only
};

// The chat sync of the signed-in cloud account, or nothing while signed out.
class CloudAccountChatSync final : public CloudChatSyncService {
public:
    void reconcileIntents(AppModel& model, std::function<void()> done) override;
    void reconcilePending(AppModel& model, BackgroundTask task, std::function<void()> done) override;
    void refreshImportedChat(AppModel& model, const QString& cloudChatID, const QString& cloudUserID,
                             BackgroundTask task, std::function<void()> done) override;
    void publishMessage(const ChatMessage& message, const QList<ChatAttachment>& attachments) override;
};
