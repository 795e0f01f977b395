/*
 * Works through the stored sync wishes by comparing each with what the coordinator reports, and
 * passes the account's other sync calls on to CloudChatBridge or the coordinator. A pass reads the
 * wishes on the main thread, walks them on a pool worker that waits for the server, and returns
 * through onMainThread whenever it has to read the model or delete a wish. `m_running` keeps a
 * second pass out until a last step queued to the main thread clears it, so the worker must reach
 * that step on every path.
 */
#include "state/cloud/CloudSyncIntentReconciler.h"

#include "cloud/sync/CloudSyncCoordinator.h"
#include "model/database/Database.h"
#include "model/ZudevError.h"
#include "state/AppModel.h"
#include "state/cloud/CloudChatBridge.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>
#include <algorithm>

using namespace Qt::Literals::StringLiterals;
using CloudChatBridge::onMainThread;

namespace {

// What switching a chat on needs, read from the model.
struct ChatToEnable {
    ChatThread thread;
    Provider provider = Provider::ravev;
    QString hostName;
    QList<ChatMessage> messages;
    QList<ChatAttachment> attachments;
};

// Reads the model, so it belongs on the main thread. The thread, its account and its host must all
// be found, otherwise it throws; the result holds copies that the worker can use after the model
// has moved on.
ChatToEnable gather(AppModel& model, const QString& threadID)
{
    const QList<ChatThread>& threads = model.threads();
    const auto thread = std::find_if(threads.begin(), threads.end(), [&](const ChatThread& t) { return t.id == threadID; });
    const auto missing = [] { return ZudevError::processFailed(u"Chat cloud introuvable."_s); };
    if (thread == threads.end()) throw missing();
    const auto account = std::find_if(model.accounts().begin(), model.accounts().end(),
                                      [&](const Account& a) { return a.id == thread->accountID; });
    const auto host = std::find_if(model.hosts().begin(), model.hosts().end(),
                                   [&](const Host& h) { return h.id == thread->hostID; });
    if (account == model.accounts().end() || host == model.hosts().end()) throw missing();
    return {*thread, account->provider, host->name, model.cloudMessages(threadID), model.cloudAttachments(threadID)};
}

void deleteWish(AppModel& model, const QString& threadID)
{
    Database* database = model.database();
    if (!database) return;
    try {
        database->deleteCloudSyncDesire(threadID);
    } catch (const ZudevError&) {
        // The row stays; a later pass deletes it.
    }
}

} // namespace

// A single instance makes `m_running` cover all callers, and its static lifetime lets the worker
// capture `this`.
CloudSyncIntentReconciler& CloudSyncIntentReconciler::shared()
{
    static CloudSyncIntentReconciler reconciler;
    return reconciler;
}

void CloudSyncIntentReconciler::reconcile(AppModel& model, std::function<void()> done)
{
    // `done` is still called, so the caller is not left waiting. The pass under way uses wishes it
    // has already read; one stored since then needs a later call.
    if (m_running) return done();
    m_running = true;
    QHash<QString, bool> wishes;
    if (Database* database = model.database()) {
        try {
            wishes = database->cloudSyncDesires();
        } catch (const ZudevError&) {
            wishes.clear();
        }
    }
    if (wishes.isEmpty()) {
        // Cleared before `done`, which may then start a new pass itself.
        m_running = false;
        return done();
    }

    QPointer<AppModel> guarded(&model);
    QThreadPool::globalInstance()->start([this, guarded, wishes, done = std::move(done)] {
        std::shared_ptr<CloudSyncCoordinator> coordinator;
        try {
            coordinator = CloudChatBridge::coordinator();
        } catch (...) {
            // A missing coordinator, null or thrown, ends the loop at its first round; the closing
            // step below still runs and frees the flag.
            coordinator = nullptr;
        }
        QStringList ids = wishes.keys();
        // A QHash gives its keys in no fixed order; sorting makes each pass go through the chats
        // in the same order.
        ids.sort();
        for (const QString& id : std::as_const(ids)) {
            if (!coordinator || !guarded) break;
            const bool wanted = wishes.value(id);
            const bool synced = coordinator->isShared(id);
            // Four cases follow. Synced and wanted: nothing to do, and the wish stays. Neither
            // synced nor wanted: only the wish is deleted. Synced but not wanted: switched off,
            // then the wish is deleted. Wanted but not synced: the chat is gathered and switched
            // on, and the wish is kept.
            if (synced && wanted) continue;
            if (!synced && !wanted) {
                onMainThread(guarded, [&](AppModel& m) { deleteWish(m, id); });
                continue;
            }
            if (synced) {
                try {
                    // The switch-off comes before the deletion: if it throws, the wish survives
                    // for another pass. In the other order a failure would leave the chat synced
                    // with no wish left to stop it.
                    coordinator->disable(id);
                } catch (...) {
                    continue;
                }
                onMainThread(guarded, [&](AppModel& m) { deleteWish(m, id); });
                continue;
            }
            // Filled on the main thread while this worker waits, which is what makes the capture
            // by reference work. It stays empty when the model is gone or when gather threw.
            std::optional<ChatToEnable> chat;
            onMainThread(guarded, [&](AppModel& m) {
                try {
                    chat = gather(m, id);
                } catch (const ZudevError&) {
                    chat.reset();
                }
            });
            if (!chat) continue;
            try {
                coordinator->enable(chat->thread, chat->provider, chat->hostName, chat->messages, chat->attachments);
            } catch (...) {
                // Sync may be on already; what is missing goes up with the pending reconciliation.
            }
        }
        // Runs on the main thread, where the flag is also read, and clears it before `done` for
        // the same reason as above.
        QMetaObject::invokeMethod(qApp, [this, done] {
            m_running = false;
            done();
        });
    });
}

void CloudAccountChatSync::reconcileIntents(AppModel& model, std::function<void()> done)
{
    CloudSyncIntentReconciler::shared().reconcile(model, std::move(done));
}

void CloudAccountChatSync::reconcilePending(AppModel& model, BackgroundTask task, std::function<void()> done)
{
    CloudChatBridge::reconcilePending(model, std::move(task), std::move(done));
}

void CloudAccountChatSync::refreshImportedChat(AppModel& model, const QString& cloudChatID,
                                               const QString& cloudUserID, BackgroundTask task,
                                               std::function<void()> done)
{
    // The periodic refresh shows no error: the next round tries again.
    CloudChatBridge::refreshImportedChat(model, cloudChatID, cloudUserID, std::move(task),
                                         [done = std::move(done)](std::exception_ptr) { done(); });
}

void CloudAccountChatSync::publishMessage(const ChatMessage& message, const QList<ChatAttachment>& attachments)
{
    // The message goes before its files: when publishing throws, the upload is skipped too. While
    // signed out there is no coordinator and nothing is sent.
    try {
        const std::shared_ptr<CloudSyncCoordinator> coordinator = CloudChatBridge::coordinator();
        if (!coordinator) return;
        coordinator->publishMessage(message, attachments);
        if (!attachments.isEmpty()) coordinator->uploadAttachments(message.threadID, attachments);
    } catch (...) {
        // A message that did not reach the server stays marked and goes with the next pass.
    }
}
