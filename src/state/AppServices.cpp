#include "state/AppServices.h"

#include "runtime/OpenRouterSupport.h"

#include <QDesktopServices>

namespace {
// Until the OpenRouter client exists, nothing can be fetched or checked: the catalogue keeps
// its featured models and a check says the service cannot be reached.
class UnreachableOpenRouter final : public OpenRouterService {
public:
    QList<ModelOption> models(const QString&) override { throw OpenRouterError(OpenRouterError::Kind::unavailable); }
    void validate(const QString&) override { throw OpenRouterError(OpenRouterError::Kind::unavailable); }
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

// Without a cloud session nothing is synced.
class SignedOutCloudChatSync final : public CloudChatSyncService {
public:
    void reconcileIntents(AppModel&, std::function<void()> done) override { done(); }
    void reconcilePending(AppModel&, std::function<void()> done) override { done(); }
    void refreshImportedChat(AppModel&, const QString&, const QString&, std::function<void()> done) override
    {
        done();
    }
    void publishMessage(const ChatMessage&, const QList<ChatAttachment>&) override {}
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
    services.openRouter = std::make_shared<UnreachableOpenRouter>();
    services.conversationBridge = std::make_shared<BridgeFolders>();
    services.cloudChatSync = std::make_shared<SignedOutCloudChatSync>();
    services.memory = std::make_shared<MemoryOff>();
    services.browserSessions = std::make_shared<NoBrowserSessions>();
    services.openURL = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    return services;
}
