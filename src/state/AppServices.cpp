#include "state/AppServices.h"

#include "runtime/ImageGeneration.h"
#include "runtime/OpenRouterSupport.h"
#include "state/CloudSyncIntentReconciler.h"

#include <QDesktopServices>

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

// Memory off: no context is remembered or recorded and no skill is shared.
class MemoryOff final : public CloudMemoryService {
public:
    CloudMemoryContext context(const ChatThread&, const Host&) override { return {}; }
    void retrieve(const MemoryTurnInput&, std::function<void(std::optional<QString>)> done) override
    {
        done(std::nullopt);
    }
    void record(const MemoryTurnInput&, const QString&) override {}
    void prepareRemoteSkills(const Account&, const QString&) override {}
};

class NoBrowserSessions final : public BrowserSessionService {
public:
    void remove(const QString&) override {}
};
} // namespace

AppServices AppServices::defaults()
{
    AppServices services;
    services.openRouter = std::make_shared<OpenRouterHTTP>();
    services.conversationBridge = std::make_shared<BridgeFolders>();
    services.cloudChatSync = std::make_shared<CloudAccountChatSync>();
    services.memory = std::make_shared<MemoryOff>();
    services.browserSessions = std::make_shared<NoBrowserSessions>();
    services.imageRuntimeFactory = [](const ChatThread&, const Account&, const Host&,
                                      const ImageGenerationRequest& request, RuntimeEmit emitEvent) {
        return std::make_unique<ImageGenerationRuntime>(request, std::move(emitEvent));
    };
    services.openURL = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    return services;
}
