/*
 * Builds an AppModel for tests over a store file in the sandbox, surrounded by scripted runtimes
 * and services that record their calls. A test seeds rows through store(); makeModel() then closes
 * that connection or hands it over, and wires in the fakes. When the model asks for a runtime, the
 * factory makes one that posts its script to the main queue, and keeps it after the model has
 * dropped its own handle. Fakes that may be called from worker threads guard their lists with a
 * mutex or post to the main thread, because the shared log has no lock.
 */
#include "state/AppModelFixture.h"

#include "platform/MainQueue.h"
#include "platform/UserDefaults.h"
#include "support/AgentTurn.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QThreadPool>

ScriptedRuntime::ScriptedRuntime(ChatThread thread, Account account, Host host, RuntimeEmit emitEvent,
                                 QList<RuntimeEvent> script, std::optional<QString> startFailure)
    : thread(std::move(thread)), account(std::move(account)), host(std::move(host)), m_emit(std::move(emitEvent)),
      m_script(std::move(script)), m_startFailure(std::move(startFailure))
{
}

// Events still queued hold the flag through their own shared pointer, so they can check it after
// this object is gone.
ScriptedRuntime::~ScriptedRuntime()
{
    *m_silenced = true;
}

void ScriptedRuntime::send(const QList<ChatMessage>& messages, const QList<ChatAttachment>& attachments,
                           const AttachmentPaths& paths, const std::optional<QString>& memoryContext)
{
    // Call is filled by position: the three empty values are providerSessionID, offset and
    // finalCandidate, which a plain send does not have.
    start({QStringLiteral("send"), messages, attachments, paths, memoryContext, {}, {}, {}});
}

void ScriptedRuntime::resume(const QList<ChatMessage>& messages, const QList<ChatAttachment>& attachments,
                             const AttachmentPaths& paths, const std::optional<QString>& memoryContext,
                             const QString& providerSessionID)
{
    start({QStringLiteral("resume"), messages, attachments, paths, memoryContext, providerSessionID, {}, {}});
}

void ScriptedRuntime::reattach(const QList<ChatMessage>& messages, const QList<ChatAttachment>& attachments,
                               const AttachmentPaths& paths, const std::optional<QString>& memoryContext,
                               qint64 offset, const std::optional<QString>& finalCandidate,
                               const std::optional<QString>& providerSessionID)
{
    // The order differs from the parameters: Call has the session id before the offset and the
    // final candidate.
    start({QStringLiteral("reattach"), messages, attachments, paths, memoryContext, providerSessionID, offset,
           finalCandidate});
}

// Records the call first, so that a start which throws still shows up in `calls`. A failing start
// posts no event at all. Starting does not clear the silenced flag, so a runtime that was stopped
// stays mute even if it is started again.
void ScriptedRuntime::start(Call call)
{
    calls.append(std::move(call));
    if (m_startFailure) throw ZudevError::processFailed(*m_startFailure);
    for (const RuntimeEvent& event : m_script) {
        // The task copies the flag, the callback and the event instead of capturing `this`, so it
        // does not depend on the runtime's lifetime. The flag is read when the event runs: if one
        // event makes the model cancel, the events queued behind it are dropped.
        postToMain([silenced = m_silenced, emitEvent = m_emit, event] {
            if (!*silenced) emitEvent(event);
        });
    }
}

// Emits Completed directly, within the call, rather than through the queue. The flag is set before
// the callback, so a cancel made from inside it is recorded but emits nothing more. A Completed
// played by the script does not set the flag, so a cancel after it still emits its own.
void ScriptedRuntime::cancel()
{
    calls.append({QStringLiteral("cancel"), {}, {}, {}, {}, {}, {}, {}});
    if (*m_silenced) return;
    *m_silenced = true;
    m_emit(RuntimeEvents::Completed{false, std::nullopt});
}

// Unlike cancel(), emits no Completed: the model hears nothing more from this runtime.
void ScriptedRuntime::stop()
{
    calls.append({QStringLiteral("stop"), {}, {}, {}, {}, {}, {}, {}});
    *m_silenced = true;
}

namespace {
// What the model holds of a scripted runtime.
class HeldRuntime final : public ResumableChatRuntime, public RemoteReattachableRuntime {
public:
    explicit HeldRuntime(std::shared_ptr<ScriptedRuntime> runtime) : m_runtime(std::move(runtime)) {}
    // Sets the flag without going through stop(), so `calls` lists only what the model asked for
    // and not the dropping of the handle.
    ~HeldRuntime() override { m_runtime->silence(); }

    void send(const QList<ChatMessage>& messages, const QList<ChatAttachment>& attachments,
              const AttachmentPaths& paths, const std::optional<QString>& memoryContext) override
    {
        m_runtime->send(messages, attachments, paths, memoryContext);
    }
    void resume(const QList<ChatMessage>& messages, const QList<ChatAttachment>& attachments,
                const AttachmentPaths& paths, const std::optional<QString>& memoryContext,
                const QString& providerSessionID) override
    {
        m_runtime->resume(messages, attachments, paths, memoryContext, providerSessionID);
    }
    void reattach(const QList<ChatMessage>& messages, const QList<ChatAttachment>& attachments,
                  const AttachmentPaths& paths, const std::optional<QString>& memoryContext, qint64 offset,
                  const std::optional<QString>& finalCandidate,
                  const std::optional<QString>& providerSessionID) override
    {
        m_runtime->reattach(messages, attachments, paths, memoryContext, offset, finalCandidate, providerSessionID);
    }
    void cancel() override { m_runtime->cancel(); }
    void stop() override { m_runtime->stop(); }

private:
    // Shared with the factory's `made` list, which keeps the runtime readable after this handle is
    // destroyed.
    std::shared_ptr<ScriptedRuntime> m_runtime;
};
} // namespace

RuntimeFactory ScriptedRuntimeFactory::factory()
{
    // Captures the factory by address, so the factory must outlive the model that holds this
    // function. The script and the failure are read when a runtime is made; changing them later
    // affects only the runtimes made after that.
    return [this](const ChatThread& thread, const Account& account, const Host& host, RuntimeEmit emitEvent) {
        // The presence of the key decides, not its text: an entry with an empty string still makes
        // the start throw.
        const auto failure = startFailures.constFind(thread.id);
        // Must come before the callback is moved into the runtime below.
        emits.append(emitEvent);
        auto runtime = std::make_shared<ScriptedRuntime>(
            thread, account, host, std::move(emitEvent), scripts.value(thread.id, defaultScript),
            failure == startFailures.constEnd() ? std::nullopt : std::optional<QString>(*failure));
        made.append(runtime);
        return std::make_unique<HeldRuntime>(std::move(runtime));
    };
}

// Searches from the newest back, since a chat gets a new entry each time a runtime is made for it.
// The pointer belongs to `made` and is valid only while the list holds that runtime.
ScriptedRuntime* ScriptedRuntimeFactory::last(const QString& threadID) const
{
    for (auto it = made.rbegin(); it != made.rend(); ++it)
        if ((*it)->thread.id == threadID) return it->get();
    return nullptr;
}

// The key is recorded before the failure is thrown, so refused requests are counted too. The
// locker releases the mutex when the exception leaves.
QList<ModelOption> FakeOpenRouter::models(const QString& key)
{
    QMutexLocker lock(&m_lock);
    m_keys.append(key);
    if (failure) throw OpenRouterError(*failure);
    return catalogue;
}

void FakeOpenRouter::validate(const QString& key)
{
    QMutexLocker lock(&m_lock);
    m_keys.append(key);
    if (failure) throw OpenRouterError(*failure);
}

QStringList FakeOpenRouter::keys() const
{
    QMutexLocker lock(&m_lock);
    return m_keys;
}

// An ssh alias is what makes a host remote here. Unless `reachRemote` is set, a remote fetch only
// notes the host and returns the envelopes served for it; they are not consumed, so each later
// fetch returns them again.
QList<ConversationBridgeEnvelope> FakeConversationBridge::fetch(const Host& host)
{
    if (host.sshAlias && !reachRemote) {
        QMutexLocker lock(&m_lock);
        m_polled.append(host.id);
        QList<ConversationBridgeEnvelope> served;
        for (const ConversationBridgeEnvelope& envelope : m_served)
            if (envelope.host.id == host.id) served.append(envelope);
        return served;
    }
    {
        // The lock covers only the note and is released before the real fetch, so slow file or ssh
        // work does not block the other calls.
        QMutexLocker lock(&m_lock);
        m_polled.append(host.id);
    }
    return ConversationBridgeTransport::fetch(host);
}

void FakeConversationBridge::respond(const QJsonObject& payload, const ConversationBridgeRequest& request,
                                     const Host& host)
{
    if (host.sshAlias && !reachRemote) {
        // Waiting releases the mutex, so other calls still get through while answers are held. The
        // loop checks the flag again after each wake-up, as a condition variable may wake without
        // cause. The answer is appended only after the release, so remoteAnswers() does not show
        // one that is still held.
        QMutexLocker lock(&m_lock);
        while (m_holding) m_released.wait(&m_lock);
        m_remoteAnswers.append(payload);
        return;
    }
    ConversationBridgeTransport::respond(payload, request, host);
}

void FakeConversationBridge::serveRemote(const ConversationBridgeEnvelope& envelope)
{
    QMutexLocker lock(&m_lock);
    m_served.append(envelope);
}

void FakeConversationBridge::withdrawRemote(const QString& requestID)
{
    QMutexLocker lock(&m_lock);
    m_served.removeIf([&](const ConversationBridgeEnvelope& envelope) { return envelope.request.id == requestID; });
}

QList<QJsonObject> FakeConversationBridge::remoteAnswers() const
{
    QMutexLocker lock(&m_lock);
    return m_remoteAnswers;
}

void FakeConversationBridge::holdRemoteAnswers()
{
    QMutexLocker lock(&m_lock);
    m_holding = true;
}

// Wakes all waiters, since several answers may be held on different threads.
void FakeConversationBridge::releaseRemoteAnswers()
{
    QMutexLocker lock(&m_lock);
    m_holding = false;
    m_released.wakeAll();
}

QStringList FakeConversationBridge::polled() const
{
    QMutexLocker lock(&m_lock);
    return m_polled;
}

void FakeConversationBridge::clearPolled()
{
    QMutexLocker lock(&m_lock);
    m_polled.clear();
}

// Calls `done` before returning, so the caller's continuation runs inside this call. The entry is
// logged first, which keeps it ahead of anything the continuation logs.
void FakeCloudChatSync::reconcileIntents(AppModel&, std::function<void()> done)
{
    m_log->append(QStringLiteral("cloud.intents"));
    done();
}

void FakeCloudChatSync::reconcilePending(AppModel&, BackgroundTask, std::function<void()> done)
{
    m_log->append(QStringLiteral("cloud.pending"));
    done();
}

void FakeCloudChatSync::refreshImportedChat(AppModel&, const QString& cloudChatID, const QString& cloudUserID,
                                            BackgroundTask, std::function<void()> done)
{
    m_log->append(QStringLiteral("cloud.refresh ") + cloudChatID + QLatin1Char('/') + cloudUserID);
    done();
}

// Writes to a list with its own lock instead of the shared log, because messages may be published
// from any thread.
void FakeCloudChatSync::publishMessage(const ChatMessage& message, const QList<ChatAttachment>& attachments)
{
    QMutexLocker lock(&m_publishedLock);
    m_published.append(message.id + QLatin1Char(' ') + QString::number(attachments.size()));
}

QStringList FakeCloudChatSync::published() const
{
    QMutexLocker lock(&m_publishedLock);
    return m_published;
}

CloudMemoryContext FakeCloudMemory::context(const ChatThread& thread, const Host&)
{
    return {std::nullopt, std::nullopt, thread.id};
}

// `retrieved` is empty unless a test sets it, in which case the turn gets that text as its memory.
// The answer is given within the call.
void FakeCloudMemory::retrieve(const MemoryTurnInput& input, std::function<void(std::optional<QString>)> done)
{
    m_log->append(QStringLiteral("memory.retrieve ") + input.messageID);
    done(retrieved);
}

void FakeCloudMemory::record(const MemoryTurnInput& input, const QString&)
{
    m_log->append(QStringLiteral("memory.record ") + input.messageID);
}

// The entry appears only after the main queue has run, so a test must let posted events through
// before it reads the log. The task shares ownership of the log and does not need this object.
void FakeCloudMemory::prepareRemoteSkills(const Account& account, const QString& alias)
{
    // Called on the turn's preparation worker, two turns' at once: the log is the main thread's.
    postToMain([log = m_log, line = QStringLiteral("memory.skills ") + account.id + QLatin1Char('@') + alias] {
        log->append(line);
    });
}

void FakeBrowserSessions::remove(const QString& threadID)
{
    m_log->append(QStringLiteral("browser.remove ") + threadID);
}

const QString AppModelTest::accountID = QStringLiteral("ACCOUNT-RAVEV");
const QString AppModelTest::claudeAccountID = QStringLiteral("ACCOUNT-CLAUDE");
const QString AppModelTest::hostID = QStringLiteral("HOST-LOCAL");
const QString AppModelTest::remoteHostID = QStringLiteral("HOST-REMOTE");
const QString AppModelTest::secondClaudeAccountID = QStringLiteral("ACCOUNT-CLAUDE-2");
const QString AppModelTest::openRouterAccountID = QStringLiteral("ACCOUNT-OPENROUTER");
const Date AppModelTest::claudeMeasuredAt = Date{1'799'990'000.0};

// Opens no store and makes no model, so a derived fixture can still prepare things before either
// exists.
void AppModelTest::SetUp()
{
    UserDefaults::resetShared();
}

// The settings are reset last, once the model is gone, so that whatever it wrote to them before
// that is dropped as well.
void AppModelTest::TearDown()
{
    m_model.reset();
    m_store.reset();
    UserDefaults::resetShared();
}

// The four fixture rows are saved each time a connection is opened. A call after makeModel()
// therefore opens a new connection beside the model's and saves them again under the same ids.
Database& AppModelTest::store()
{
    if (!m_store) {
        m_store = std::make_unique<Database>();
        // Fixed ids for the rows the tests use; the first-run rows stay beside them.
        m_store->save(Account{accountID, QStringLiteral("Ravev test"), Provider::ravev, Sandbox::home(), false});
        m_store->save(Account{claudeAccountID, QStringLiteral("Claude test"), Provider::claude, Sandbox::home(), false});
        m_store->save(Host{hostID, QStringLiteral("Local"), std::nullopt, Sandbox::home()});
        // The alias is what sets this host apart from the local one, whose alias is empty; the
        // fake bridge branches on it.
        m_store->save(Host{remoteHostID, QStringLiteral("Distant"), QStringLiteral("zudev-test"),
                           QStringLiteral("/home/zudev-test")});
    }
    return *m_store;
}

// Deletes every account and host except the fixture's four, including those a test added. Call it
// before seedWorkspace(), or the two accounts saved there are lost.
void AppModelTest::keepOnlyFixtureRows()
{
    for (const Account& account : store().accounts())
        if (account.id != accountID && account.id != claudeAccountID) store().deleteAccount(account.id);
    for (const Host& host : store().hosts())
        if (host.id != hostID && host.id != remoteHostID) store().deleteHost(host.id);
}

// Saves a chat on the fixture's Ravev account and returns a copy, which a test can change and save
// again under the same id. The default folder is only named here, not created.
ChatThread AppModelTest::addThread(const QString& id, double updatedAt, const QString& host,
                                   const QString& workDirectory)
{
    ChatThread thread;
    thread.id = id;
    thread.title = QStringLiteral("Chat ") + id;
    thread.accountID = accountID;
    thread.hostID = host;
    thread.workDirectory = workDirectory.isEmpty() ? Sandbox::home() + QStringLiteral("/project") : workDirectory;
    thread.createdAt = Date{1'690'000'000.0};
    thread.updatedAt = Date{updatedAt};
    store().save(thread);
    return thread;
}

// The saved checkpoint is what marks the turn as unfinished; it refers to the user message by id.
// The times step by one second from chat to message to the checkpoint's last update. Call it
// before makeModel(), because the relaunch happens when the model starts.
void AppModelTest::addInterruptedTurn(const QString& threadID, const QString& messageID, const QString& prompt)
{
    QDir().mkpath(Sandbox::home() + QStringLiteral("/project"));
    addThread(threadID, 1'700'000'000.0);
    store().save(ChatMessage{messageID, threadID, QStringLiteral("user"), prompt, Date{1'700'000'001.0}});
    TurnCheckpoint checkpoint;
    checkpoint.messageID = messageID;
    checkpoint.threadID = threadID;
    checkpoint.startedAt = Date{1'700'000'001.0};
    checkpoint.updatedAt = Date{1'700'000'002.0};
    checkpoint.status = QStringLiteral("Travaille…");
    store().save(checkpoint);
}

void AppModelTest::seedWorkspace()
{
    Database& database = store();
    database.save(Account{secondClaudeAccountID, QStringLiteral("Claude perso"), Provider::claude, Sandbox::home(), false});
    database.save(Account{openRouterAccountID, QStringLiteral("OpenRouter équipe"), Provider::openrouter, Sandbox::home(),
                          false});
    // The project and three of the chats use this same path, which is what ties them together.
    const QString api = Sandbox::home() + QStringLiteral("/api");
    database.save(ProjectConfiguration{hostID, api, QStringLiteral("Paiements"), {}, false, QStringLiteral("Projets"), false});
    // The unarchived chats are listed from the most to the least recently updated, in steps of
    // 100, 100 and 50 seconds. The archived one is far older and was archived after its last
    // update.
    const struct {
        const char* id;
        const char* title;
        QString account;
        QString host;
        QString folder;
        double updatedAt;
        bool archived;
    } chats[] = {
        {"API-REFONTE", "Refonte de l'API de paiement", accountID, hostID, api, 1'800'000'300.0, false},
        {"API-TESTS", "Tests d'intégration de l'api", claudeAccountID, hostID, api, 1'800'000'200.0, false},
        {"DOCS", "Documentation du déploiement", openRouterAccountID, remoteHostID, "/home/zudev-test/docs",
         1'800'000'100.0, false},
        {"CAFE", "Café : révision du schéma", claudeAccountID, hostID, Sandbox::home() + QStringLiteral("/schéma"),
         1'800'000'050.0, false},
        {"API-ANCIENNE", "Ancienne API", accountID, hostID, api, 1'700'000'000.0, true},
    };
    for (const auto& chat : chats) {
        ChatThread thread;
        thread.id = QString::fromUtf8(chat.id);
        // The titles hold accented letters as UTF-8 bytes; reading them as Latin-1 would garble
        // them.
        thread.title = QString::fromUtf8(chat.title);
        thread.accountID = chat.account;
        thread.hostID = chat.host;
        thread.workDirectory = chat.folder;
        thread.createdAt = Date{1'690'000'000.0};
        thread.updatedAt = Date{chat.updatedAt};
        if (chat.archived) thread.archivedAt = Date{1'750'000'000.0};
        database.save(thread);
        // Only local folders are made, since the remote path belongs to another machine.
        if (chat.host == hostID) QDir().mkpath(chat.folder);
    }
    // Each window gives the percentage used, then its length in minutes: 300 is five hours and
    // 10080 is 7 * 24 * 60, or seven days. Both window dates lie after the measure, the nearer one
    // by 13,600 seconds.
    database.saveClaudeUsage(claudeAccountID, hostID,
                             AccountUsageBucket{QStringLiteral("claude"), QStringLiteral("Claude"),
                                                AccountUsageWindow{30, 300, Date{1'800'003'600.0}},
                                                AccountUsageWindow{80, 10080, Date{1'800'400'000.0}}},
                             claudeMeasuredAt);
}

// Index 7 gives "-m000007". Without the padding "-m10" would sort before "-m9". The order holds up
// to index 999999; a seventh digit would break it, since padding never shortens a number.
QString AppModelTest::messageID(const QString& threadID, int index)
{
    return threadID + QStringLiteral("-m") + QString::number(index).rightJustified(6, QLatin1Char('0'));
}

// Even indexes are the user's, so a count of 3 ends on a user message and a count of 4 on the
// assistant's. Indexes start from 0 on each call, so a second call for the same chat produces the
// same ids again.
QList<ChatMessage> AppModelTest::addMessages(const QString& threadID, int count, double firstAt)
{
    QList<ChatMessage> messages;
    for (int i = 0; i < count; ++i) {
        ChatMessage message{messageID(threadID, i), threadID,
                            i % 2 == 0 ? QStringLiteral("user") : QStringLiteral("assistant"),
                            QStringLiteral("Message %1").arg(i), Date{firstAt + i}};
        store().save(message);
        messages.append(message);
    }
    return messages;
}

AppModel& AppModelTest::makeModel(Options options)
{
    // Called for its effect: the file gets the fixture rows even if the test seeded nothing.
    store();
    std::unique_ptr<Database> injected;
    // Once moved, the connection belongs to the model and the reset below does nothing. Otherwise
    // the reset closes it, and the null pointer passed on makes the model open its own.
    if (options.injectStore) injected = std::move(m_store);
    m_store.reset();
    AppServices services;
    services.openRouter = openRouter;
    // Captures the fixture itself, so the model must not outlive it; TearDown() destroys the model
    // first.
    services.openURL = [this](const QUrl& url) { openedURLs.append(url); };
    services.conversationBridge = bridge;
    services.cloudChatSync = cloud;
    services.memory = memory;
    if (options.builtInMemory) services.memory = AppServices::defaults().memory;
    if (options.builtInCloudSync) services.cloudChatSync = AppServices::defaults().cloudChatSync;
    services.browserSessions = browsers;
    auto prepared = preparedAccounts;
    auto mutex = std::make_shared<QMutex>();
    // May run on a background queue, so it holds copies of the shared pointers and of the answer
    // rather than the fixture. `preparerAnswer` is copied here: setting it after makeModel() has
    // no effect on this model.
    AccountPreparer preparer = [prepared, mutex, answer = preparerAnswer](const Account& account, const Host& host) {
        {
            QMutexLocker lock(mutex.get());
            prepared->append(account.id + QLatin1Char(':') + host.id);
        }
        // Called outside the lock, so an answer that blocks does not stop other preparations from
        // being recorded. With no answer set, the empty result means the account is ready.
        return answer ? answer(account, host) : std::optional<QString>();
    };
    if (options.builtInPreparer) preparer = {};
    // If a model already exists, the new one is built before the old one is destroyed. A test that
    // simulates a restart should call destroyModel() first.
    m_model = std::make_unique<AppModel>(std::move(injected),
                                         options.builtInRuntimes ? RuntimeFactory() : runtimes.factory(), preparer,
                                         catalogPreparation, services);
    return *m_model;
}

// `items` is pasted in as it is, so it must be a whole JSON array: "[]" gives
// {"id":2,"result":{"data":[]}}. An agent the test installed is not replaced, but its app-server
// exchange is set to this one. Needs a model.
bool AppModelTest::loadCatalogue(const QString& account, const QString& host, const QByteArray& items)
{
    const QString agent = Sandbox::home() + QStringLiteral("/.local/bin/ravev");
    if (!QFileInfo::exists(agent)) FakeAgent(QStringLiteral("ravev"), {});
    FakeAgent::playAppServer(agent, FakeAgent::appServerExchange(R"({"id":2,"result":{"data":)" + items + "}}"));
    const QString key = AppModel::modelKey(account, host);
    // Forgets any catalogue already held, so that the load asks the agent again.
    m_model->invalidateRavevModels(account, host);
    m_model->loadRavevModels(account, host);
    // The end of loading alone does not prove success, so the catalogue must also be there.
    // Returns false on timeout too.
    return waitUntil([&] { return !m_model->ravevModelLoading().contains(key); }, 20000)
        && m_model->ravevModels().contains(key);
}

// Does not wait for work that the applied results start in turn, which is why finishBridgePass()
// calls it twice. On timeout it returns false but still applies whatever has been posted by then.
bool AppModelTest::waitForSelectionLoad(int timeoutMs)
{
    // Background reads post their results in order; once the pool is idle, one round of
    // posted events applies all of them.
    const bool done = QThreadPool::globalInstance()->waitForDone(timeoutMs);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    return done;
}

// The timeout is in real time, while the clock moves by 0.05 before each check: a delay of 1 on
// that clock passes after 20 checks. The clock keeps its new time afterwards.
bool AppModelTest::waitWithClock(const std::function<bool()>& condition, int timeoutMs)
{
    return waitUntil(
        [&] {
            clock.advance(0.05);
            return condition();
        },
        timeoutMs);
}
