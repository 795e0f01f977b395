// The model catalogue of each account on each machine, and each chat's model and effort.
#include "state/AppModel.h"

#include "model/ZudevError.h"
#include "platform/MainQueue.h"
#include "platform/UserDefaults.h"
#include "runtime/openrouter/OpenRouterSupport.h"
#include "runtime/ravev/RavevAppServer.h"
#include "runtime/Utilities.h"
#include "state/accounts/ClaudeModelCatalog.h"

#include <QThreadPool>

namespace {

// The limit goes to the session, whose onTimeLimit handler ends the load; the connect timeout goes
// into the agent command built on the pool thread.
constexpr double catalogueTimeLimit = 25;
constexpr int catalogueConnectTimeout = 15;

// effortOptions falls back on these lists when the chosen model names no efforts of its own or its
// catalogue has not been loaded.
const QStringList ravevFallbackEfforts{QStringLiteral("low"), QStringLiteral("medium"), QStringLiteral("high"),
                                       QStringLiteral("xhigh")};
const QStringList claudeFallbackEfforts{QStringLiteral("low"), QStringLiteral("medium"), QStringLiteral("high")};

// The option of the model, or the catalogue's default one when no model is chosen.
const ModelOption* chosenOption(const QList<ModelOption>& options, const std::optional<QString>& modelID)
{
    // A model missing from the list gives null rather than the default option, so a chat on an
    // unlisted model does not inherit another model's efforts. The result points into the caller's
    // list, which must outlive it.
    const auto found = std::find_if(options.begin(), options.end(), [&](const ModelOption& option) {
        return modelID ? option.id == *modelID : option.isDefault;
    });
    return found == options.end() ? nullptr : &*found;
}

} // namespace

// Shared by the maps and sets of lists, errors, loading flags and launch IDs: account "a" on host
// "b" gives "a:b".
QString AppModel::modelKey(const QString& accountID, const QString& hostID)
{
    return accountID + QLatin1Char(':') + hostID;
}

// Loading

void AppModel::loadRavevModels(const QString& accountID, const QString& hostID)
{
    const std::optional<Account> account = accountWithID(accountID);
    const std::optional<Host> machine = hostWithID(hostID);
    if (!account || !machine || account->provider == Provider::claude) return;
    const QString key = modelKey(accountID, hostID);
    // A present key counts as loaded even when its list is empty, so an empty reply is not asked
    // for again until invalidateRavevModels drops the key. A failed agent load leaves no list, and
    // the next call tries again.
    if (m_ravevModels.contains(key) || m_ravevModelLoading.contains(key)) return;
    if (account->provider == Provider::openrouter) {
        loadOpenRouterModels(key);
        return;
    }
    // An SSH machine takes this detour until its key is marked as prepared; prepareRemoteModels
    // then calls back here and the load falls through to the launch below.
    if (machine->sshAlias && !m_remoteModelPrepared.contains(key)) {
        prepareRemoteModels(*account, *machine, key);
        return;
    }
    launchModelCatalog(*account, *machine, key);
}

// The host must have an SSH alias, since it is dereferenced without a test; loadRavevModels checks
// that first.
void AppModel::prepareRemoteModels(const Account& account, const Host& host, const QString& key)
{
    // This is refused before the key is marked as loading, so there is no flag to clear and a
    // later call can try again.
    if (!validSSHAlias(*host.sshAlias)) {
        m_ravevModelErrors.insert(key, QStringLiteral("Alias SSH invalide."));
        Q_EMIT ravevModelsChanged();
        return;
    }
    // The result counts while this ID is still the stored one. Once invalidation has removed it,
    // value() yields a null QUuid, which differs from a created one.
    const QUuid preparationID = QUuid::createUuid();
    m_remoteModelPreparationIDs.insert(key, preparationID);
    m_ravevModelLoading.insert(key);
    Q_EMIT ravevModelsChanged();
    // The model may be destroyed while the work waits or runs, so the pool thread just carries
    // this pointer and the main thread tests it.
    QPointer<AppModel> self(this);
    m_poolWork.start(*QThreadPool::globalInstance(), [self, account, host, key, preparationID] {
        std::optional<QString> failure;
        try {
            ensureRemoteRavevAuthentication(account, *host.sshAlias, QStringLiteral("/usr/bin/ssh"));
        } catch (const std::exception& error) {
            failure = QString::fromUtf8(error.what());
        }
        postToMain([self, account, host, key, preparationID, failure] {
            if (!self || self->m_remoteModelPreparationIDs.value(key) != preparationID) return;
            self->m_remoteModelPreparationIDs.remove(key);
            // The loading flag must go before loadRavevModels is called below, or that call would
            // return at once and the catalogue would not be launched.
            self->m_ravevModelLoading.remove(key);
            if (failure) {
                self->m_ravevModelErrors.insert(key, *failure);
                Q_EMIT self->ravevModelsChanged();
                return;
            }
            // Without this mark the call below would prepare the machine again, in an endless
            // loop.
            self->m_remoteModelPrepared.insert(key);
            Q_EMIT self->ravevModelsChanged();
            // Going through the IDs looks up the account and the host afresh, so one removed
            // during the preparation ends the load quietly.
            self->loadRavevModels(account.id, host.id);
        });
    });
}

// Works in two stages: the pool thread builds the command, then the main thread creates, registers
// and starts the session. The launch ID ties the stages together, and the load ends in
// applyModelCatalog or endModelCatalogLoad.
void AppModel::launchModelCatalog(const Account& account, const Host& host, const QString& key)
{
    const QUuid launchID = QUuid::createUuid();
    m_modelCatalogLaunchIDs.insert(key, launchID);
    m_ravevModelLoading.insert(key);
    m_ravevModelErrors.remove(key);
    Q_EMIT ravevModelsChanged();
    QPointer<AppModel> self(this);
    // The preparation and the lookup of the agent may block; the process itself starts on the
    // main thread, where its handlers live.
    m_poolWork.start(*QThreadPool::globalInstance(), [self, account, host, key, launchID,
                                                      preparation = m_modelCatalogPreparation] {
        // The command stays empty when either call below throws, and that is how the main thread
        // tells failure from success.
        std::optional<RavevAppServer::Command> command;
        QString failure;
        try {
            // The function is a copy captured with the task, so the pool thread reads no member of
            // the model.
            preparation();
            command = RavevAppServer::command(account, host, catalogueConnectTimeout, true);
        } catch (const std::exception& error) {
            failure = QString::fromUtf8(error.what());
        }
        postToMain([self, key, launchID, command, failure] {
            // An invalidation or a newer launch for this key has changed the ID, so this command
            // is dropped without touching the state that now belongs to the other.
            if (!self || self->m_modelCatalogLaunchIDs.value(key) != launchID) return;
            if (!command) {
                self->m_modelCatalogLaunchIDs.remove(key);
                self->endModelCatalogLoad(key, failure);
                return;
            }
            const auto session = RavevAppServerSession::make(*command, RavevAppServer::modelListRequest, catalogueTimeLimit);
            // Registered and given its handlers before it starts, so an early exit already finds
            // them. The map entry also holds the session once this local pointer is gone.
            self->configureModelCatalogSession(session, key, launchID);
            try {
                session->start();
            } catch (const ZudevError& error) {
                // The ID and the session go before the error is reported, so a late callback of
                // the failed session does not pass the current() test and cannot replace this
                // message.
                self->m_modelCatalogLaunchIDs.remove(key);
                self->m_modelCatalogProcesses.remove(key);
                self->endModelCatalogLoad(key, error.errorDescription());
                return;
            }
            session->initialize();
        });
    });
}

void AppModel::configureModelCatalogSession(const std::shared_ptr<RavevAppServerSession>& session, const QString& key,
                                            const QUuid& launchID)
{
    m_modelCatalogProcesses.insert(key, session);
    QPointer<AppModel> self(this);
    // The session holds the handlers set below. A shared pointer captured in them would make it
    // own itself, and it would not be freed.
    const std::weak_ptr<RavevAppServerSession> weak = session;
    // Everything of a launch that was invalidated or replaced is ignored.
    auto current = [self, weak, key, launchID] {
        const auto strong = weak.lock();
        // Both must match: the launch ID and the registered session. Taking either out of its map
        // is enough to silence the handlers.
        return self && strong && self->m_modelCatalogLaunchIDs.value(key) == launchID
            && self->m_modelCatalogProcesses.value(key) == strong;
    };
    session->onInitialized = [current](const QJsonObject&) { return current(); };
    session->onReply = [self, current, key](const QJsonObject& reply) {
        if (current()) self->applyModelCatalog(key, reply);
    };
    session->onExit = [self, current, key](int) {
        // An exit is an error just while the load is pending; after a reply has been applied the
        // flag is gone and the exit is expected.
        if (!current() || !self->m_ravevModelLoading.contains(key)) return;
        self->m_modelCatalogLaunchIDs.remove(key);
        self->m_modelCatalogProcesses.remove(key);
        self->endModelCatalogLoad(key, QStringLiteral("Impossible de charger les modèles Ravev."));
    };
    session->onTimeLimit = [self, weak, current, key] {
        if (!current() || !self->m_ravevModelLoading.contains(key)) return;
        // The ID is removed before the session is terminated, so an exit that follows is no longer
        // current and cannot replace the time limit message with the general one.
        self->m_modelCatalogLaunchIDs.remove(key);
        if (const auto strong = weak.lock()) strong->terminate();
        self->m_modelCatalogProcesses.remove(key);
        self->endModelCatalogLoad(key, QStringLiteral("Délai dépassé pour le catalogue Ravev."));
    };
    session->configure(this);
}

void AppModel::applyModelCatalog(const QString& key, const QJsonObject& reply)
{
    const QList<ModelOption> options = RavevAppServer::modelListOptions(reply);
    // An empty list is stored too, along with an error text; it marks the key as loaded, so menus
    // that ask again do not start the agent each time.
    m_ravevModels.insert(key, options);
    m_ravevModelLoading.remove(key);
    if (options.isEmpty()) m_ravevModelErrors.insert(key, QStringLiteral("Aucun modèle disponible pour ce compte."));
    // Removed before the session is terminated, so its exit is not taken for a failed load.
    m_modelCatalogLaunchIDs.remove(key);
    if (const auto session = m_modelCatalogProcesses.take(key)) session->terminate();
    Q_EMIT ravevModelsChanged();
}

// Common end of the agent and OpenRouter loads. Callers drop their own launch or request ID first;
// no error means success and clears an older message.
void AppModel::endModelCatalogLoad(const QString& key, const std::optional<QString>& error)
{
    m_ravevModelLoading.remove(key);
    if (error)
        m_ravevModelErrors.insert(key, *error);
    else
        m_ravevModelErrors.remove(key);
    Q_EMIT ravevModelsChanged();
}

void AppModel::loadOpenRouterModels(const QString& key)
{
    // The featured models are offered at once, and stay when the request fails.
    m_ravevModels.insert(key, OpenRouterSupport::featuredModels());
    // The same guard as a launch ID: after an invalidation, or a newer request for the key, the
    // answer finds another ID or none and is dropped.
    const QUuid requestID = QUuid::createUuid();
    m_openRouterCatalogRequestIDs.insert(key, requestID);
    m_ravevModelLoading.insert(key);
    m_ravevModelErrors.remove(key);
    Q_EMIT ravevModelsChanged();
    QPointer<AppModel> self(this);
    m_poolWork.start(
        *QThreadPool::globalInstance(),
        [self, key, requestID, preparation = m_modelCatalogPreparation, service = m_services.openRouter] {
            // Stays empty when the preparation, the credential load or the request throws; the
            // main thread then leaves the featured list in place and reports the text.
            std::optional<QList<ModelOption>> models;
            QString failure;
            try {
                preparation();
                models = service->models(OpenRouterCredentialStore::load());
            } catch (const std::exception& error) {
                failure = QString::fromUtf8(error.what());
            }
            postToMain([self, key, requestID, models, failure] {
                if (!self || self->m_openRouterCatalogRequestIDs.value(key) != requestID) return;
                self->m_openRouterCatalogRequestIDs.remove(key);
                if (models) self->m_ravevModels.insert(key, *models);
                self->endModelCatalogLoad(key, models ? std::nullopt : std::optional<QString>(failure));
            });
        });
}

void AppModel::invalidateRavevModels(const QString& accountID, const QString& hostID)
{
    const QString key = modelKey(accountID, hostID);
    // take() empties the entry before terminate() runs, so an exit reported meanwhile already
    // fails the current() test.
    if (const auto session = m_modelCatalogProcesses.take(key)) session->terminate();
    m_modelCatalogLaunchIDs.remove(key);
    m_openRouterCatalogRequestIDs.remove(key);
    m_remoteModelPreparationIDs.remove(key);
    // The next load on an SSH machine therefore goes through the remote authentication again.
    m_remoteModelPrepared.remove(key);
    const bool changed = m_ravevModels.remove(key) > 0;
    // The loading flag stands first so that it is removed even when a list was dropped; the other
    // way round, || would skip the removal and the stale flag would block later loads.
    if (m_ravevModelLoading.remove(key) || changed) Q_EMIT ravevModelsChanged();
}

void AppModel::reloadOpenRouterModelsForAllHosts(const QString& accountID)
{
    // The loop runs over a copy, since each invalidation may emit a signal whose receivers could
    // change m_hosts.
    const QList<Host> machines = m_hosts;
    for (const Host& machine : machines) invalidateRavevModels(accountID, machine.id);
    // Just the first machine without an SSH alias is reloaded now; the others are left empty until
    // loadRavevModels is called for them.
    const auto local = std::find_if(machines.begin(), machines.end(), [](const Host& machine) { return !machine.sshAlias; });
    if (local != machines.end()) loadRavevModels(accountID, local->id);
}

// The rules of models and efforts

QList<ModelOption> AppModel::ravevModelOptions(const QString& accountID, const QString& hostID) const
{
    const std::optional<Account> account = accountWithID(accountID);
    if (account && account->provider == Provider::claude) return ClaudeModelCatalog::options();
    const QList<ModelOption> loaded = m_ravevModels.value(modelKey(accountID, hostID));
    // The user's selection is applied on reading, not on loading, so m_ravevModels keeps the full
    // list and a changed preference needs no new request.
    if (account && account->provider == Provider::openrouter)
        return OpenRouterModelPreferences::visible(loaded, UserDefaults::shared());
    return loaded;
}

QStringList AppModel::effortOptions(const QString& accountID, const QString& hostID,
                                    const std::optional<QString>& modelID) const
{
    const std::optional<Account> account = accountWithID(accountID);
    const QList<ModelOption> options = ravevModelOptions(accountID, hostID);
    // The model's own efforts come first. Otherwise a Ravev account gets low to xhigh, a Claude
    // account without a model gets low to high, and a Claude account with an unlisted model gets
    // an empty list, as does OpenRouter.
    if (const ModelOption* option = chosenOption(options, modelID); option && !option->supportedReasoningEfforts.isEmpty())
        return option->supportedReasoningEfforts;
    if (account && account->provider == Provider::ravev) return ravevFallbackEfforts;
    if (account && account->provider == Provider::claude && !modelID) return claudeFallbackEfforts;
    return {};
}

std::optional<QString> AppModel::defaultReasoningEffort(const QString& accountID, const QString& hostID,
                                                        const std::optional<QString>& modelID) const
{
    const QList<ModelOption> options = ravevModelOptions(accountID, hostID);
    const ModelOption* option = chosenOption(options, modelID);
    return option ? option->defaultReasoningEffort : std::nullopt;
}

// An unknown chat and a chat without an effort both give no value; callers cannot tell them apart
// here.
std::optional<QString> AppModel::reasoningEffort(const QString& threadID) const
{
    for (const ChatThread& thread : m_threads)
        if (thread.id == threadID) return thread.reasoningEffort;
    return std::nullopt;
}

void AppModel::setModel(const std::optional<QString>& model, const QString& threadID)
{
    const auto chat = std::find_if(m_threads.begin(), m_threads.end(),
                                   [&](const ChatThread& thread) { return thread.id == threadID; });
    if (chat == m_threads.end()) return;
    ChatThread changed = *chat;
    // Blank text means no model: "  " is trimmed to nothing and stored as no value, so the chat
    // goes back to the default.
    const QString trimmed = model.value_or(QString()).trimmed();
    changed.model = trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
    // Runs after the model is set, because the old effort has to be checked against the new model,
    // not the one being left.
    changed.reasoningEffort = validatedReasoningEffort(changed.reasoningEffort, changed.model, changed.accountID, changed.hostID);
    saveChangedThread(changed);
}

void AppModel::setReasoningEffort(const std::optional<QString>& effort, const QString& threadID)
{
    const auto chat = std::find_if(m_threads.begin(), m_threads.end(),
                                   [&](const ChatThread& thread) { return thread.id == threadID; });
    if (chat == m_threads.end()) return;
    const std::optional<QString> validated = validatedReasoningEffort(effort, chat->model, chat->accountID, chat->hostID);
    // An effort that validates to the present one ends here, without a database write or a change
    // of the thread list.
    if (validated == chat->reasoningEffort) return;
    ChatThread changed = *chat;
    changed.reasoningEffort = validated;
    saveChangedThread(changed);
}

// Writes the database first and the list in memory second, so a failed save leaves both as they
// were and returns false. Without a database the change lives in memory alone.
bool AppModel::saveChangedThread(const ChatThread& thread)
{
    if (m_database) {
        try {
            m_database->save(thread);
        } catch (const ZudevError& error) {
            setErrorText(error.errorDescription());
            return false;
        }
    }
    QList<ChatThread> threads = m_threads;
    for (ChatThread& entry : threads) {
        if (entry.id != thread.id) continue;
        entry = thread;
        break;
    }
    setThreads(std::move(threads));
    return true;
}
