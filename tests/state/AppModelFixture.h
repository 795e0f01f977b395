#pragma once

#include "model/database/Database.h"
#include "model/ZudevError.h"
#include "runtime/openrouter/OpenRouterSupport.h"
#include "state/AppModel.h"
#include "support/ManualClock.h"
#include "support/Sandbox.h"
#include "support/Wait.h"

#include <gtest/gtest.h>
#include <QMutex>
#include <QWaitCondition>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

// A runtime that plays a table of events when it is started and records every call made to it.
// Events reach the callback one by one through the main queue, like a real runtime's output.
class ScriptedRuntime final : public ResumableChatRuntime, public RemoteReattachableRuntime {
public:
    struct Call {
        QString name; // "send", "resume", "reattach", "cancel", "stop"
        QList<ChatMessage> messages;
        QList<ChatAttachment> attachments;
        AttachmentPaths paths;
        std::optional<QString> memoryContext;
        std::optional<QString> providerSessionID;
        std::optional<qint64> offset;
        std::optional<QString> finalCandidate;
    };

    ScriptedRuntime(ChatThread thread, Account account, Host host, RuntimeEmit emitEvent, QList<RuntimeEvent> script,
                    std::optional<QString> startFailure);
    ~ScriptedRuntime() override;

    void send(const QList<ChatMessage>& messages, const QList<ChatAttachment>& attachments,
              const AttachmentPaths& paths, const std::optional<QString>& memoryContext) override;
    void resume(const QList<ChatMessage>& messages, const QList<ChatAttachment>& attachments,
                const AttachmentPaths& paths, const std::optional<QString>& memoryContext,
                const QString& providerSessionID) override;
    void reattach(const QList<ChatMessage>& messages, const QList<ChatAttachment>& attachments,
                  const AttachmentPaths& paths, const std::optional<QString>& memoryContext, qint64 offset,
                  const std::optional<QString>& finalCandidate,
                  const std::optional<QString>& providerSessionID) override;
    // Like a real runtime's cancel: silent afterwards except for its own `completed`.
    void cancel() override;
    void stop() override;
    // No event of it reaches the model any more.
    void silence() { *m_silenced = true; }

    const ChatThread thread;
    const Account account;
    const Host host;
    QList<Call> calls;

private:
    void start(Call call);

    RuntimeEmit m_emit;
    QList<RuntimeEvent> m_script;
    std::optional<QString> m_startFailure;
    // Shared with the queued events, which check it before they are emitted.
    std::shared_ptr<bool> m_silenced = std::make_shared<bool>(false);
};

// Hands out scripted runtimes: the script of the chat when one was given, else the default one.
// The model gets a handle that silences its runtime when dropped, as a real runtime stops when
// let go; the factory keeps every runtime it made, and the callback each was handed, so that a
// test can read a runtime's calls, or play one, after the model has let go of it.
class ScriptedRuntimeFactory {
public:
    QList<RuntimeEvent> defaultScript;
    QHash<QString, QList<RuntimeEvent>> scripts;      // by chat id
    QHash<QString, QString> startFailures;            // by chat id: the start throws this text
    QList<std::shared_ptr<ScriptedRuntime>> made;
    QList<RuntimeEmit> emits;                         // in the order the runtimes were made

    RuntimeFactory factory();
    // The last runtime made for the chat, or nullptr.
    ScriptedRuntime* last(const QString& threadID) const;
};

// Every call the fake services receive, in order, as short texts ("bridge.pass", "cloud.intents"…).
using ServiceLog = std::shared_ptr<QStringList>;

// The OpenRouter API: answers a fixed catalogue and key check, from any thread.
class FakeOpenRouter final : public OpenRouterService {
public:
    // Set before the model makes its first request.
    QList<ModelOption> catalogue;
    std::optional<OpenRouterError::Kind> failure;

    QList<ModelOption> models(const QString& key) override;
    void validate(const QString& key) override;
    // The keys each call was given, in order.
    QStringList keys() const;

private:
    mutable QMutex m_lock;
    QStringList m_keys;
};

// The bridge's file transport: this machine's real bridge folder (in the sandbox home); remote
// machines are only noted, unless `reachRemote` lets their fetches and answers through to ssh.
class FakeConversationBridge final : public ConversationBridgeService {
public:
    std::atomic<bool> reachRemote = false;

    QList<ConversationBridgeEnvelope> fetch(const Host& host) override;
    void respond(const QJsonObject& payload, const ConversationBridgeRequest& request, const Host& host) override;
    // The id of each machine fetched, in order, from any thread.
    QStringList polled() const;
    void clearPolled();

    // A request that the remote machine's fetches return until it is withdrawn, as a request
    // file whose removal failed; the answers given to remote requests, in order.
    void serveRemote(const ConversationBridgeEnvelope& envelope);
    void withdrawRemote(const QString& requestID);
    QList<QJsonObject> remoteAnswers() const;
    // While held, answers to remote requests wait (on their background thread) until released.
    void holdRemoteAnswers();
    void releaseRemoteAnswers();

private:
    mutable QMutex m_lock;
    QWaitCondition m_released;
    bool m_holding = false;
    QStringList m_polled;
    QList<ConversationBridgeEnvelope> m_served;
    QList<QJsonObject> m_remoteAnswers;
};

class FakeCloudChatSync final : public CloudChatSyncService {
public:
    explicit FakeCloudChatSync(ServiceLog log) : m_log(std::move(log)) {}
    void reconcileIntents(AppModel& model, std::function<void()> done) override;
    void reconcilePending(AppModel& model, BackgroundTask task, std::function<void()> done) override;
    void refreshImportedChat(AppModel& model, const QString& cloudChatID, const QString& cloudUserID,
                             BackgroundTask task, std::function<void()> done) override;
    void publishMessage(const ChatMessage& message, const QList<ChatAttachment>& attachments) override;
    // "<message id> <attachment count>" for each message published, from any thread.
    QStringList published() const;

private:
    ServiceLog m_log;
    mutable QMutex m_publishedLock;
    QStringList m_published;
};

class FakeCloudMemory final : public CloudMemoryService {
public:
    explicit FakeCloudMemory(ServiceLog log) : m_log(std::move(log)) {}
    std::optional<QString> retrieved;
    CloudMemoryContext context(const ChatThread& thread, const Host& host) override;
    void retrieve(const MemoryTurnInput& input, std::function<void(std::optional<QString>)> done) override;
    void record(const MemoryTurnInput& input, const QString& assistantMessage) override;
    void prepareRemoteSkills(const Account& account, const QString& alias) override;

private:
    ServiceLog m_log;
};

class FakeBrowserSessions final : public BrowserSessionService {
public:
    explicit FakeBrowserSessions(ServiceLog log) : m_log(std::move(log)) {}
    void remove(const QString& threadID) override;

private:
    ServiceLog m_log;
};

// A model over a store file in the sandbox, a manual clock, scripted runtimes and fake services.
//   seed the store (accounts, hosts, chats, messages…) through `store()`, then makeModel().
// The model opens its own store by default (loops started), or is handed one with injectStore.
class AppModelTest : public testing::Test {
protected:
    static const QString accountID;      // a Ravev account
    static const QString claudeAccountID;
    static const QString hostID;         // this machine, folder Sandbox::home()
    static const QString remoteHostID;   // alias "zudev-test"

    void SetUp() override;
    void TearDown() override;

    // The seeding connection to the application's store file, opened on first use. Closed by
    // makeModel() so the model is the only writer, as in the application.
    Database& store();
    void closeStore() { m_store.reset(); }
    // Deletes the accounts and machines the store seeds on its first opening, leaving the
    // fixture's own two accounts and two machines.
    void keepOnlyFixtureRows();

    ChatThread addThread(const QString& id, double updatedAt = 1'800'000'000.0, const QString& host = hostID,
                         const QString& workDirectory = QString());
    // A chat on this machine (its folder <home>/project, made) whose last message `messageID`
    // started a turn that ran no tool and never finished: a start relaunches it.
    void addInterruptedTurn(const QString& threadID, const QString& messageID, const QString& prompt);
    // A store as the views see it: a second Claude account and an OpenRouter one beside the
    // Ravev and Claude accounts; a named project "Paiements" on this machine (its folder
    // <home>/api) and a remote one; chats of the three providers with accented titles, one
    // archived; a Claude measure of the Claude account on this machine (five hours 30 % used,
    // seven days 80 %).
    void seedWorkspace();
    static const QString secondClaudeAccountID;
    static const QString openRouterAccountID;
    static const Date claudeMeasuredAt;
    // `count` messages alternating user and assistant, one second apart; ids "<thread>-m<i>"
    // with i zero-padded so that id order is time order.
    QList<ChatMessage> addMessages(const QString& threadID, int count, double firstAt = 1'700'000'000.0);
    static QString messageID(const QString& threadID, int index);

    struct Options {
        bool injectStore = false;
        // The model makes the real runtimes (which run whatever agents the test installed).
        bool builtInRuntimes = false;
        // The model prepares accounts with its built-in preparer instead of the recording one.
        bool builtInPreparer = false;
        // The model's memory is the application's own (cloud memory and remote skills).
        bool builtInMemory = false;
        // The model's chat sync is the application's own (the signed-in cloud account's).
        bool builtInCloudSync = false;
    };
    AppModel& makeModel(Options options);
    AppModel& makeModel() { return makeModel(Options{}); }
    void destroyModel() { m_model.reset(); }
    bool hasModel() const { return bool(m_model); }
    AppModel& model() { return *m_model; }

    // Installs the fake ravev agent (when the test has not) answering "model/list" with these
    // items, and waits until the model has loaded the pair's catalogue.
    bool loadCatalogue(const QString& account, const QString& host, const QByteArray& items);

    // Waits until every background read of the model has run and applies their results.
    bool waitForSelectionLoad(int timeoutMs = 5000);
    // The same for a bridge pass: its fetch, the handling of what it read, then the answers it
    // started writing.
    bool finishBridgePass(int timeoutMs = 20000)
    {
        return waitForSelectionLoad(timeoutMs) && waitForSelectionLoad(timeoutMs);
    }
    // Waits with the manual clock moving on, for work whose own delays run on it too (real
    // runtimes' reconnections, the display's batching, checkpoint debounces).
    bool waitWithClock(const std::function<bool()>& condition, int timeoutMs = 60000);

    ManualClock clock;
    ServiceLog log = std::make_shared<QStringList>();
    ScriptedRuntimeFactory runtimes;
    std::shared_ptr<FakeOpenRouter> openRouter = std::make_shared<FakeOpenRouter>();
    // The addresses the model asked the browser to open.
    QList<QUrl> openedURLs;
    std::shared_ptr<FakeConversationBridge> bridge = std::make_shared<FakeConversationBridge>();
    std::shared_ptr<FakeCloudChatSync> cloud = std::make_shared<FakeCloudChatSync>(log);
    std::shared_ptr<FakeCloudMemory> memory = std::make_shared<FakeCloudMemory>(log);
    std::shared_ptr<FakeBrowserSessions> browsers = std::make_shared<FakeBrowserSessions>(log);
    // What the account preparer was asked, "account:host", from any thread.
    std::shared_ptr<QStringList> preparedAccounts = std::make_shared<QStringList>();
    // What the recording preparer answers (ready when empty); called on the preparation queue.
    AccountPreparer preparerAnswer;
    // Runs before each catalogue load (nothing when empty).
    ModelCatalogPreparation catalogPreparation;

private:
    std::unique_ptr<Database> m_store;
    std::unique_ptr<AppModel> m_model;
};
