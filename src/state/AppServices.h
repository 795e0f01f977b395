#pragma once

#include "cloud/context/CloudMemoryBridge.h"
#include "model/Models.h"
#include "runtime/Runtime.h"
#include "state/BackgroundTask.h"
#include "state/teams/ConversationBridge.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

class AppModel;

// The services of other subsystems that the application model calls. Each is a small interface
// with a default that does the least its callers rely on, so the model runs before the real
// service exists, and tests put fakes in their place.

// Makes the runtime of one turn from the chat's account provider.
using RuntimeFactory =
    std::function<std::unique_ptr<ChatRuntime>(const ChatThread&, const Account&, const Host&, RuntimeEmit)>;
// Nothing when the account is ready on the machine, else what is missing. Any thread.
using AccountPreparer = std::function<std::optional<QString>(const Account&, const Host&)>;
// Runs at the start of every model catalogue load; may throw, which fails the load. Any thread.
using ModelCatalogPreparation = std::function<void()>;
// The runtime of an image request; it can neither resume nor reattach.
using ImageRuntimeFactory = std::function<std::unique_ptr<ChatRuntime>(
    const ChatThread&, const Account&, const Host&, const ImageGenerationRequest&, RuntimeEmit)>;

// The OpenRouter HTTP API: its model catalogue and its key check. Blocking, off the main
// thread; both throw OpenRouterError (or the key file's ZudevError).
class OpenRouterService {
public:
    virtual ~OpenRouterService() = default;
    virtual QList<ModelOption> models(const QString& key) = 0;
    virtual void validate(const QString& key) = 0;
};

// The file transport of the conversation bridge: the request files of one machine, and one
// answer back. Blocking, any thread; the default is ConversationBridgeTransport's.
class ConversationBridgeService {
public:
    virtual ~ConversationBridgeService() = default;
    virtual QList<ConversationBridgeEnvelope> fetch(const Host& host) = 0;
    virtual void respond(const QJsonObject& payload, const ConversationBridgeRequest& request, const Host& host) = 0;
};

// The chat sync of the cloud account. Failures are never reported to the model.
class CloudChatSyncService {
public:
    virtual ~CloudChatSyncService() = default;
    // Applies the stored wishes to sync or stop syncing chats.
    virtual void reconcileIntents(AppModel& model, std::function<void()> done) = 0;
    // Uploads what synced chats still miss on the server; stops between chats once `task` is
    // cancelled.
    virtual void reconcilePending(AppModel& model, BackgroundTask task, std::function<void()> done) = 0;
    // Brings the new messages of a chat imported from the cloud into it; nothing is imported
    // once `task` is cancelled.
    virtual void refreshImportedChat(AppModel& model, const QString& cloudChatID, const QString& cloudUserID,
                                     BackgroundTask task, std::function<void()> done) = 0;
    // Mirrors a new message, then its attachment files, to the server when its chat is synced;
    // nothing without a cloud session. Blocking, off the main thread.
    virtual void publishMessage(const ChatMessage& message, const QList<ChatAttachment>& attachments) = 0;
};

// Remembered context around agent turns, and the shared skills of remote profiles.
class CloudMemoryService {
public:
    virtual ~CloudMemoryService() = default;
    virtual CloudMemoryContext context(const ChatThread& thread, const Host& host) = 0;
    // `done` on the main thread with the context to hand to the runtime, or nothing.
    virtual void retrieve(const MemoryTurnInput& input, std::function<void(std::optional<QString>)> done) = 0;
    virtual void record(const MemoryTurnInput& input, const QString& assistantMessage) = 0;
    // Blocking, off the main thread; throws ZudevError or CloudSkillError (both carry their
    // French text) when the skills cannot be installed.
    virtual void prepareRemoteSkills(const Account& account, const QString& alias) = 0;
};

// The browser sessions of the chats' code workspaces.
class BrowserSessionService {
public:
    virtual ~BrowserSessionService() = default;
    // Closes and forgets the chat's session; nothing for a chat without one.
    virtual void remove(const QString& threadID) = 0;
};

// Everything the model is handed besides its store; `defaults()` is what the application uses.
struct AppServices {
    std::shared_ptr<OpenRouterService> openRouter;
    std::shared_ptr<ConversationBridgeService> conversationBridge;
    std::shared_ptr<CloudChatSyncService> cloudChatSync;
    std::shared_ptr<CloudMemoryService> memory;
    std::shared_ptr<BrowserSessionService> browserSessions;
    // Empty: image requests cannot start.
    ImageRuntimeFactory imageRuntimeFactory;
    // Opens an address in the user's web browser. Main thread.
    std::function<void(const QUrl&)> openURL;

    static AppServices defaults();
};
