/*
 * Adapts the concrete OpenRouter, bridge, cloud memory and browser code to the service interfaces
 * the application model calls, and assembles them in `defaults()`. The OpenRouter, bridge and
 * browser adapters forward each call on the caller's thread, so a blocking call stays blocking.
 * The memory adapter instead moves retrievals and recordings to two separate thread pools, and a
 * retrieval's answer returns through the main queue.
 */
#include "state/AppServices.h"

#include "cloud/context/CloudSkillsRemote.h"
#include "code/browser/BrowserSessionStore.h"
#include "platform/MainQueue.h"
#include "platform/UserDefaults.h"
#include "runtime/openrouter/ImageGeneration.h"
#include "runtime/openrouter/OpenRouterSupport.h"
#include "state/cloud/CloudSyncIntentReconciler.h"

#include <QDesktopServices>
#include <QThread>
#include <QThreadPool>

namespace {
class OpenRouterHTTP final : public OpenRouterService {
public:
    QList<ModelOption> models(const QString& key) override { return OpenRouterAPI::models(key); }
    void validate(const QString& key) override { OpenRouterAPI::validate(key); }
};

class BridgeFolders final : public ConversationBridgeService {
public:
    QList<ConversationBridgeEnvelope> fetch(const Host& host) override
    {
        return ConversationBridgeTransport::fetch(host);
    }
    void respond(const QJsonObject& payload, const ConversationBridgeRequest& request, const Host& host) override
    {
        ConversationBridgeTransport::respond(payload, request, host);
    }
};

// The cloud account's memory around turns. Retrievals hold a turn back, so they get threads of
// their own instead of queueing behind other background work; recordings nobody waits for run
// at low priority.
class CloudMemory final : public CloudMemoryService {
public:
    CloudMemoryContext context(const ChatThread& thread, const Host& host) override
    {
        return CloudMemoryBridge::context(thread, host);
    }
    void retrieve(const MemoryTurnInput& input, std::function<void(std::optional<QString>)> done) override
    {
        // Memory off costs one settings read and no thread.
        if (!UserDefaults::shared().boolean(QString::fromLatin1(CloudMemoryBridge::enabledKey))) {
            // Here `done` runs before retrieve() returns, while the path below runs it later from
            // the main queue, so a caller must cope with both orders.
            done(std::nullopt);
            return;
        }
        // The work owns copies of the input and the callback, since the caller's references may be
        // gone by the time a thread takes it.
        retrievals().start([input, done = std::move(done)] {
            std::optional<QString> block = CloudMemoryBridge::retrieve(input, UserDefaults::shared());
            // Posted because this is a pool thread and the interface promises `done` on the main
            // thread.
            postToMain([done, block] { done(block); });
        });
    }
    void record(const MemoryTurnInput& input, const QString& assistantMessage) override
    {
        recordings().start([input, assistantMessage] {
            CloudMemoryBridge::record(input, assistantMessage, UserDefaults::shared());
        });
    }
    void prepareRemoteSkills(const Account& account, const QString& alias) override
    {
        CloudSkillsRemote::prepare(account, alias, QStringLiteral("/usr/bin/ssh"));
    }

private:
    static QThreadPool& retrievals()
    {
        // The pool is never deleted: destroying a QThreadPool waits for its threads, so a slow
        // retrieval could hold up the end of the process.
        static QThreadPool* pool = [] {
            auto* made = new QThreadPool;
            // A fifth simultaneous retrieval queues until one of the four ends.
            made->setMaxThreadCount(4);
            return made;
        }();
        return *pool;
    }
    static QThreadPool& recordings()
    {
        static QThreadPool* pool = [] {
            auto* made = new QThreadPool;
            made->setMaxThreadCount(2);
            made->setThreadPriority(QThread::LowPriority);
            return made;
        }();
        return *pool;
    }
};

class StoredBrowserSessions final : public BrowserSessionService {
public:
    void remove(const QString& threadID) override { BrowserSessionStore::shared().remove(threadID); }
};
} // namespace

AppServices AppServices::defaults()
{
    AppServices services;
    services.openRouter = std::make_shared<OpenRouterHTTP>();
    services.conversationBridge = std::make_shared<BridgeFolders>();
    services.cloudChatSync = std::make_shared<CloudAccountChatSync>();
    services.memory = std::make_shared<CloudMemory>();
    services.browserSessions = std::make_shared<StoredBrowserSessions>();
    // Only the request and the event sink reach the image runtime; the chat, account and machine
    // are ignored.
    services.imageRuntimeFactory = [](const ChatThread&, const Account&, const Host&,
                                      const ImageGenerationRequest& request, RuntimeEmit emitEvent) {
        return std::make_unique<ImageGenerationRuntime>(request, std::move(emitEvent));
    };
    services.openURL = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    return services;
}
