#include "state/cloud/CloudChatBridge.h"

#include "cloud/api/CloudAPIEndpoint.h"
#include "cloud/api/CloudSyncAPI.h"
#include "cloud/sync/CloudSyncCoordinator.h"
#include "model/database/Database.h"
#include "model/ZudevError.h"
#include "platform/Cancellation.h"
#include "platform/Clock.h"
#include "platform/UserDefaults.h"
#include "state/AppModel.h"
#include "state/cloud/CloudImportedChatRefresh.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>
#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace {


// Where one listed chat's history is, found on the main thread: the chat among the model's
// and the store it lives in. The history itself is read on the worker through a read-only
// connection, so the main thread's share does not grow with the chat.
struct Listed {
    enum class Outcome { found, deleted, failed };
    Outcome outcome = Outcome::failed;
    QString threadID; // as stored: the server knows the chat under this id
    QString storePath;
};

Listed findChat(AppModel& model, const QString& listedID)
{
    Listed listed;
    if (!model.database()) return listed;
    // Listed ids are canonical, while chats made here keep upper-case ids.
    const QList<ChatThread>& threads = model.threads();
    const auto thread = std::find_if(threads.begin(), threads.end(), [&](const ChatThread& t) {
        return CloudSyncCache::canonical(t.id) == listedID;
    });
    if (thread == threads.end()) {
        // Deleted here: nothing is left to send, and failing it would keep every pass a sweep.
        listed.outcome = Listed::Outcome::deleted;
        return listed;
    }
    listed.outcome = Listed::Outcome::found;
    listed.threadID = thread->id;
    listed.storePath = model.database()->path();
    return listed;
}

} // namespace

bool CloudChatBridge::onMainThread(const QPointer<AppModel>& model,
                                   const std::function<void(AppModel&)>& work)
{
    if (!model) return false;
    bool ran = false;
    QMetaObject::invokeMethod(
        model.data(),
        [&] {
            if (!model) return;
            work(*model);
            ran = true;
        },
        Qt::BlockingQueuedConnection);
    return ran;
}

void CloudChatBridge::reconcilePending(AppModel& model, BackgroundTask task, std::function<void()> done)
{
    QPointer<AppModel> guarded(&model);
    QThreadPool::globalInstance()->start([guarded, task, done = std::move(done)] {
        const auto finish = [&] { QMetaObject::invokeMethod(qApp, [done] { done(); }); };
        std::shared_ptr<CloudSyncCoordinator> coordinator;
        try {
            coordinator = CloudChatBridge::coordinator();
        } catch (...) {
            coordinator = nullptr;
        }
        if (!coordinator) return finish();

        const CloudSyncCoordinator::Reconciliation listed =
            coordinator->reconciliationThreadIDs(Clock::shared().now());
        bool succeeded = true;
        std::unique_ptr<Database> reader;
        for (const QString& id : listed.ids) {
            if (task.isCancelled()) return finish();
            Listed chat;
            if (!onMainThread(guarded, [&](AppModel& m) { chat = findChat(m, id); })) return finish();
            if (chat.outcome == Listed::Outcome::deleted) continue;
            try {
                if (chat.outcome == Listed::Outcome::failed) throw ZudevError::processFailed(u"Chat Zudev introuvable."_s);
                if (!reader || reader->path() != chat.storePath) reader = std::make_unique<Database>(chat.storePath, true);
                const QList<ChatMessage> messages = reader->messages(chat.threadID);
                const QList<ChatAttachment> attachments = reader->attachments(chat.threadID);
                coordinator->reconcileHistory(chat.threadID, messages, attachments);
            } catch (...) {
                succeeded = false;
            }
        }
        if (listed.fullSweep && succeeded && !task.isCancelled())
            coordinator->completeEnabledSweep(Clock::shared().now());
        finish();
    });
}

void CloudChatBridge::refreshImportedChat(AppModel& model, const QString& cloudChatID, const QString& cloudUserID,
                                          BackgroundTask task, std::function<void(std::exception_ptr)> done)
{
    Database* database = model.database();
    if (!database) return done(nullptr);
    try {
        if (!database->importedThreadID(cloudChatID, cloudUserID)) return done(nullptr);
    } catch (const ZudevError&) {
        return done(nullptr);
    }

    QPointer<AppModel> guarded(&model);
    QThreadPool::globalInstance()->start([guarded, cloudChatID, cloudUserID, task, done] {
        std::shared_ptr<CloudSyncCoordinator> coordinator;
        std::optional<CloudSharedChat> chat;
        std::exception_ptr failure;
        try {
            const QUrl address = CloudAPIEndpoint::configuredURL(UserDefaults::shared());
            auto api = std::make_unique<CloudSyncAPIClient>(address, nullptr, nullptr,
                                                            CloudSyncAPIClient::defaultMaxResponseBytes);
            const std::optional<CloudAuthSession> session = api->currentSession();
            // Signed out, or signed in with another account: nothing to refresh.
            if (session && session->user.id.compare(cloudUserID, Qt::CaseInsensitive) == 0) {
                coordinator = CloudSyncRegistry::shared().coordinator(std::move(api), *session, address);
                // The store keeps the id in lower case; the server knows the chat under the id
                // its device gave, which the cached copy kept.
                QString remoteID = cloudChatID;
                if (const std::optional<CloudSharedChat> cached = coordinator->cache().chat(cloudChatID))
                    remoteID = cached->id;
                chat = coordinator->refreshChat(remoteID);
            }
        } catch (...) {
            failure = std::current_exception();
        }
        QMetaObject::invokeMethod(qApp, [=] {
            if (failure || !chat || !guarded) return done(failure);
            if (task.isCancelled()) return done(std::make_exception_ptr(CancellationError()));
            // The coordinator's client, kept alive with its coordinator while the import runs.
            std::shared_ptr<CloudSyncAPIClient> api(coordinator, &coordinator->api());
            CloudImportedChatRefresh::perform(*chat, cloudUserID, std::move(api), *guarded, task,
                                              [done](bool, std::exception_ptr error) { done(error); });
        });
    });
}
