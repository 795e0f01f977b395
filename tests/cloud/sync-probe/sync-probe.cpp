// A chat-sync client without a window: an AppModel over the store, cloud session and server
// address found in the HOME and XDG folders it is started with. Tests start it and kill it in
// the middle of an upload; `signin` gives a development server's account to `make run`.
//
//   sync-probe signin EMAIL PASSWORD     signs in (or registers) at the configured address
//   sync-probe wish CHAT                 records the wish to sync the chat, waits for its pass
//   sync-probe intents                   one pass over the stored wishes
//   sync-probe history CHAT              sends what the chat's log lacks (messages, attachments)
//   sync-probe pending                   one pass of the background repair of synced chats
//   sync-probe publish CHAT ID TEXT      stores a new user message and publishes it live
//
// Prints "done" once finished; errors go to stderr with a non-zero status.

#include "cloud/api/CloudAPIEndpoint.h"
#include "cloud/api/CloudSyncAPI.h"
#include "cloud/sync/CloudSyncCoordinator.h"
#include "model/database/Database.h"
#include "platform/UserDefaults.h"
#include "state/AppModel.h"
#include "state/AppServices.h"
#include "state/BackgroundTask.h"
#include "state/cloud/CloudSyncIntentReconciler.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QTimer>
#include <cstdio>
#include <exception>
#include <functional>
#include <thread>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: sync-probe signin EMAIL PASSWORD | wish CHAT | intents | pending | history CHAT | "
                         "publish CHAT ID TEXT\n");
    return 64;
}

int finished(int status)
{
    if (status == 0) std::printf("done\n");
    std::fflush(stdout);
    return status;
}

template <typename T>
T awaited(QFuture<T> future)
{
    QFutureWatcher<T> watcher;
    QEventLoop loop;
    QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(future);
    if (!future.isFinished()) loop.exec();
    return future.result();
}

// The coordinator's operations block: they run on a thread of their own while the main loop
// turns, where the model answers the steps it must take on its own thread.
int offMainThread(const std::function<int()>& work)
{
    int status = 0;
    std::thread worker([&] {
        try {
            status = work();
        } catch (const std::exception& error) {
            std::fprintf(stderr, "%s\n", error.what());
            status = 1;
        }
        QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    });
    QCoreApplication::exec();
    worker.join();
    return status;
}

// Until the wishes' pass under way (if any) has ended.
void awaitIntentsPass()
{
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [] {
        if (!CloudSyncIntentReconciler::shared().isRunning()) QCoreApplication::exit(0);
    });
    poll.start();
    QCoreApplication::exec();
}

int signIn(const QString& email, const QString& password)
{
    CloudSyncAPIClient client(CloudAPIEndpoint::configuredURL(UserDefaults::shared()));
    CloudAuthSession session;
    try {
        session = awaited(client.login(email, password, QStringLiteral("sync-probe"), QStringLiteral("linux")));
    } catch (const CloudAPIError& error) {
        if (error.kind() != CloudAPIError::Kind::unauthorized) throw;
        // Unknown e-mail: a new account. A known one with another password stays refused.
        try {
            session = awaited(client.registerAccount(email, password, QStringLiteral("sync-probe"),
                                                     QStringLiteral("linux")));
        } catch (const CloudAPIError& refusal) {
            if (refusal.kind() == CloudAPIError::Kind::conflict) throw error;
            throw;
        }
    }
    std::printf("user %s\n", qPrintable(session.user.id));
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    if (arguments.isEmpty()) return usage();
    const QString command = arguments.first();

    try {
        if (command == QLatin1String("signin")) {
            if (arguments.size() != 3) return usage();
            return finished(signIn(arguments[1], arguments[2]));
        }

        AppServices services = AppServices::defaults();
        const std::shared_ptr<CloudChatSyncService> sync = services.cloudChatSync;
        // Handed a store, the model starts none of its loops: only what the command asks runs.
        AppModel model(std::make_unique<Database>(), {}, {}, {}, services);
        if (const std::optional<QString>& error = model.errorText()) {
            std::fprintf(stderr, "%s\n", qPrintable(*error));
            return 1;
        }

        if (command == QLatin1String("wish") && arguments.size() == 2) {
            model.setThreadCloudRequested(arguments[1], true);
            awaitIntentsPass();
            return finished(0);
        }
        if (command == QLatin1String("intents") && arguments.size() == 1) {
            sync->reconcileIntents(model, [] {});
            awaitIntentsPass();
            return finished(0);
        }
        if (command == QLatin1String("pending") && arguments.size() == 1) {
            bool over = false;
            sync->reconcilePending(model, BackgroundTask::make(), [&] {
                over = true;
                QCoreApplication::exit(0);
            });
            if (!over) QCoreApplication::exec();
            return finished(0);
        }
        if (command == QLatin1String("history") && arguments.size() == 2) {
            const QString threadID = arguments[1];
            const QList<ChatMessage> messages = model.cloudMessages(threadID);
            const QList<ChatAttachment> attachments = model.cloudAttachments(threadID);
            return finished(offMainThread([&] {
                const std::shared_ptr<CloudSyncCoordinator> coordinator = CloudChatBridge::coordinator();
                if (!coordinator) {
                    std::fprintf(stderr, "signed out\n");
                    return 2;
                }
                coordinator->reconcileHistory(threadID, messages, attachments);
                return 0;
            }));
        }
        if (command == QLatin1String("publish") && arguments.size() == 4) {
            const ChatMessage message{arguments[2], arguments[1], QStringLiteral("user"), arguments[3], Date::now()};
            model.database()->save(message);
            return finished(offMainThread([&] {
                sync->publishMessage(message, {});
                return 0;
            }));
        }
        return usage();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
