/*
 * Builds the application's state model and carries it through start-up, its repeating background
 * passes and its shutdown. Both constructors install the collaborators first, then pass a store to
 * the start step, which reads the lists, fills the queue caches, restores the selection and
 * interrupted turns, and starts the loops only for the application's own store. The setters for
 * machines, projects and chats drop the derived sidebar values before they signal, and the next
 * read rebuilds them. Background chains carry a BackgroundTask that their callbacks test, so
 * cancelling it ends the chain.
 */
#include "state/AppModel.h"

#include "model/ZudevError.h"
#include "platform/Clock.h"
#include "platform/UserDefaults.h"
#include "runtime/claude/ClaudeRuntime.h"
#include "runtime/openrouter/OpenRouterRuntime.h"
#include "runtime/process/LineProcess.h"
#include "runtime/process/PtyProcess.h"
#include "runtime/ravev/RavevAppServer.h"
#include "runtime/ravev/RavevRuntime.h"
#include "runtime/RuntimeDisplay.h"

#include <QFileInfo>
#include <QLocale>
#include <QThread>
#include <QThreadPool>

namespace {
const QString folderBookmarkPrefix = QStringLiteral("folderBookmark:");
const QString lastSelectedThreadKey = QStringLiteral("lastSelectedThreadID");

// The pending-compaction pass: how many chats, the first wait, then the checks for a moment
// without a running turn.
constexpr qint64 pendingCompactionLimit = 10;
constexpr double pendingCompactionDelay = 30;
constexpr double pendingCompactionCheckInterval = 10;
constexpr int pendingCompactionChecks = 60;

// Both cloud intervals count from the end of a pass, because the wait is armed in its completion
// callback. A slow pass therefore pushes the next one back instead of overlapping it.
constexpr double cloudRetryInterval = 30;
constexpr double cloudImportRefreshInterval = 12;

QSet<QString> stringSet(const QStringList& list)
{
    return QSet<QString>(list.begin(), list.end());
}

} // namespace

AppModel::AppModel(std::unique_ptr<Database> database, RuntimeFactory runtimeFactory, AccountPreparer accountPreparer,
                   ModelCatalogPreparation modelCatalogPreparation, AppServices services, QObject* parent)
    : QObject(parent)
{
    // Has to come before start(), whose loops already call into m_services.
    configure(std::move(runtimeFactory), std::move(accountPreparer), std::move(modelCatalogPreparation),
              std::move(services));
    // Read before the pointer is moved out below: a moved-from unique_ptr is null and would turn
    // polling on for a store the caller handed in. The other constructor leaves the member at its
    // default, true.
    m_cloudAutoRefreshEnabled = !database;
    if (database)
        start(OpenedStore{std::move(database), {}}, false);
    else
        start(openApplicationStore(), true);
}

AppModel::AppModel(OpenedStore store, QObject* parent) : QObject(parent)
{
    configure({}, {}, {}, AppServices::defaults());
    start(std::move(store), true);
}

// Fails at two levels. A ZudevError while opening returns no database and the error text, which
// start() shows. A ZudevError while reading keeps the open database and leaves the sidebar absent,
// so reload() reads the chats itself and reports an error that persists.
AppModel::OpenedStore AppModel::openApplicationStore()
{
    OpenedStore store;
    try {
        store.database = std::make_unique<Database>();
    } catch (const ZudevError& error) {
        store.failure = error.errorDescription();
        return store;
    }
    try {
        // Filled as a local and moved in only once complete, so a read that throws halfway leaves
        // no partial sidebar behind.
        OpenedStore::Sidebar sidebar;
        sidebar.threads = store.database->threads();
        sidebar.hosts = store.database->hosts();
        sidebar.configurations = store.database->projectConfigurations();
        for (const AgentTeam& team : store.database->agentTeams())
            for (const AgentTeamMember& member : team.members) sidebar.teamMemberIDs.insert(member.threadID);
        sidebar.groups =
            groupedProjects(sidebar.hosts, sidebar.threads, sidebar.teamMemberIDs, sidebar.configurations, {});
        store.sidebar = std::move(sidebar);
    } catch (const ZudevError&) {
    }
    return store;
}

void AppModel::configure(RuntimeFactory runtimeFactory, AccountPreparer accountPreparer,
                         ModelCatalogPreparation modelCatalogPreparation, AppServices services)
{
    m_accountPreparationQueue = std::make_unique<QThreadPool>();
    m_accountPreparationQueue->setObjectName(QStringLiteral("Zudev.accountPreparation"));
    // A single worker makes queued preparations run one at a time, so two of them never work on a
    // machine's credentials at once.
    m_accountPreparationQueue->setMaxThreadCount(1);
    m_accountPreparationQueue->setThreadPriority(QThread::LowPriority);

    UserDefaults& defaults = UserDefaults::shared();
    // Both removal sets are read back from the user defaults, so a credential removal still
    // pending when the program last quit is not forgotten.
    m_pendingOpenRouterCredentialRemovalIDs =
        stringSet(defaults.stringList(QStringLiteral("pendingOpenRouterCredentialRemovalIDs")));
    m_pendingClaudeCredentialRemovalIDs =
        stringSet(defaults.stringList(QStringLiteral("pendingClaudeCredentialRemovalIDs")));

    // Calling an empty std::function throws, so each missing collaborator gets a stand-by here;
    // for the catalogue preparation it is a function that does nothing.
    m_accountPreparer = accountPreparer ? std::move(accountPreparer) : AccountPreparer(&AppModel::prepareAccount);
    m_modelCatalogPreparation =
        modelCatalogPreparation ? std::move(modelCatalogPreparation) : ModelCatalogPreparation([] {});
    m_runtimeFactory = runtimeFactory ? std::move(runtimeFactory) : RuntimeFactory(&AppModel::makeRuntime);

    // A caller may hand only the services it replaces.
    const AppServices fallback = AppServices::defaults();
    m_services = std::move(services);
    if (!m_services.openRouter) m_services.openRouter = fallback.openRouter;
    if (!m_services.openURL) m_services.openURL = fallback.openURL;
    if (!m_services.conversationBridge) m_services.conversationBridge = fallback.conversationBridge;
    if (!m_services.cloudChatSync) m_services.cloudChatSync = fallback.cloudChatSync;
    if (!m_services.memory) m_services.memory = fallback.memory;
    if (!m_services.browserSessions) m_services.browserSessions = fallback.browserSessions;
    if (!m_services.imageRuntimeFactory) m_services.imageRuntimeFactory = fallback.imageRuntimeFactory;
}

// The waits stand in the body because members are destroyed only after it: work that is still
// ending finds the store and the services alive.
AppModel::~AppModel()
{
    // A user quitting during an SSH preparation or a catalogue lookup: what has not begun is
    // dropped, and nothing that reads the model's collaborators outlives it.
    m_poolWork.cancelAndWait();
    // A finished answer handed to the store is in it before the model is gone.
    Database::waitForBackgroundWrites();
    // Interactive programs would otherwise wait for input that never comes.
    terminateLoginProcess();
    for (const auto& session : std::as_const(m_modelCatalogProcesses)) session->terminate();
}

std::unique_ptr<ChatRuntime> AppModel::makeRuntime(const ChatThread& thread, const Account& account, const Host& host,
                                                   RuntimeEmit emitEvent)
{
    switch (account.provider) {
    case Provider::ravev:
        return std::make_unique<RavevRuntime>(thread, account, host, std::move(emitEvent));
    case Provider::claude:
        return std::make_unique<ClaudeRuntime>(thread, account, host, std::move(emitEvent));
    case Provider::openrouter:
        return std::make_unique<OpenRouterRuntime>(thread, account, host, std::move(emitEvent));
    }
    // Reached only by a provider value outside the three cases above.
    return nullptr;
}

// Start-up

void AppModel::start(OpenedStore store, bool ownsStore)
{
    if (!store.database) {
        failStart(store.failure);
        return;
    }
    m_database = std::move(store.database);
    m_openedSidebar = std::move(store.sidebar);
    restoreFolderAccess();
    try {
        // The order counts: reload() publishes the chats and machines that fillQueueCaches() and
        // restoreLastSelection() then search.
        reload();
        fillQueueCaches();
    } catch (const ZudevError& error) {
        // Leaving here keeps turns from being restored, and loops from starting, on lists that may
        // be only partly read.
        failStart(error.errorDescription());
        return;
    }
    restoreLastSelection();
    restoreInterruptedTurns();
    dispatchQueuedMessages();
    // A store handed in through the first constructor stops here, so it gets no remote queue
    // retry, archive compaction, cloud pass or bridge loop.
    if (!ownsStore) return;
    retryRemoteQueueSyncs();
    schedulePendingArchiveCompactions();
    startCloudRetry();
    startConversationBridge();
}

void AppModel::failStart(const QString& text)
{
    setErrorText(text);
}

void AppModel::restoreFolderAccess()
{
    // Folders need no grant here: a recorded folder that still exists is simply accessible.
    UserDefaults& defaults = UserDefaults::shared();
    for (const QString& key : defaults.keys(folderBookmarkPrefix)) {
        const QString folder = defaults.value(key).toString();
        // A folder that is missing now is skipped but its key stays, so it counts again at a later
        // start if it has come back.
        if (folder.isEmpty() || !QFileInfo(folder).isDir()) continue;
        m_accessedFolders.append(folder);
    }
}

void AppModel::reload()
{
    if (!m_database) return;
    setAccounts(m_database->accounts());
    setHosts(m_database->hosts());
    QList<AgentTeam> teams = m_database->agentTeams();
    // Refilled before the teams and chats are announced, because an observer of those signals may
    // ask for projectGroups(), which leaves these members out.
    m_agentTeamMemberIDs.clear();
    for (const AgentTeam& team : teams)
        for (const AgentTeamMember& member : team.members) m_agentTeamMemberIDs.insert(member.threadID);
    setAgentTeams(std::move(teams));
    // Taken out of the member so that only the first reload uses the chats read at opening; later
    // ones read the store again.
    std::optional<OpenedStore::Sidebar> opened = std::exchange(m_openedSidebar, std::nullopt);
    setThreads(opened ? opened->threads : m_database->threads());

    QSet<QString> requested;
    const QHash<QString, bool> desires = m_database->cloudSyncDesires();
    for (auto it = desires.begin(); it != desires.end(); ++it)
        if (it.value()) requested.insert(it.key());
    if (requested != m_cloudRequestedThreadIDs) {
        m_cloudRequestedThreadIDs = std::move(requested);
        Q_EMIT cloudRequestedThreadIDsChanged();
    }

    setProjectConfigurations(m_database->projectConfigurations());

    const QList<ThreadGoal> goals = m_database->goals();
    QHash<QString, ThreadGoal> byThread;
    for (const ThreadGoal& goal : goals) byThread.insert(goal.threadID, goal);
    QStringList changed;
    // The first loop clears goals that are gone from the store, the second sets those that are new
    // or different. Signals wait until both are done: a handler that added a chat state during the
    // first loop would invalidate its iterator over m_chats.
    for (auto it = m_chats.begin(); it != m_chats.end(); ++it) {
        if (it->goal && !byThread.contains(it.key())) {
            it->goal.reset();
            changed.append(it.key());
        }
    }
    for (auto it = byThread.begin(); it != byThread.end(); ++it) {
        ChatState& state = mutableChatState(it.key());
        if (state.goal == *it) continue;
        state.goal = *it;
        changed.append(it.key());
    }
    for (const QString& id : changed) Q_EMIT chatStateChanged(id);
    reconcileGoalTimers();

    // The groups made while the store opened stand when they were made from what was read here.
    if (opened && !m_projectGroupsCache.cached && m_hosts == opened->hosts &&
        m_projectConfigurations == opened->configurations && m_agentTeamMemberIDs == opened->teamMemberIDs)
        m_projectGroupsCache.cached = std::move(opened->groups);

    // Only an absent selection is filled, so a reload does not move the user to another machine.
    if (!m_selectedHostID && !m_hosts.isEmpty()) setSelectedHostID(m_hosts.first().id);
}

void AppModel::fillQueueCaches()
{
    m_queuedThreadIDsCache = stringSet(m_database->queuedThreadIDs());
    const QStringList dirty = m_database->queuedMessageSyncPendingThreadIDs();
    m_remoteQueueDirtyIDsCache.clear();
    for (const QString& id : dirty) {
        const auto thread = std::find_if(m_threads.begin(), m_threads.end(),
                                         [&](const ChatThread& candidate) { return candidate.id == id; });
        // A pending id whose chat is no longer listed is passed over, as is one whose machine has
        // no ssh alias, since there is no remote copy of the queue to push to.
        if (thread == m_threads.end()) continue;
        const std::optional<Host> machine = host(*thread);
        if (machine && machine->sshAlias) m_remoteQueueDirtyIDsCache.insert(id);
    }
}

void AppModel::restoreLastSelection()
{
    const std::optional<QString> id = UserDefaults::shared().string(lastSelectedThreadKey);
    if (!id) return;
    // A chat that was archived or deleted since is not reopened. The stored key is left alone, and
    // the start simply goes on without restoring a selection.
    const bool selectable = std::any_of(m_threads.begin(), m_threads.end(), [&](const ChatThread& thread) {
        return thread.id == *id && !thread.archivedAt;
    });
    if (selectable) selectThread(*id);
}

// Loops

void AppModel::schedulePendingArchiveCompactions()
{
    if (!m_database) return;
    m_archiveCompactionTask.cancel();
    m_archiveCompactionTask = BackgroundTask::make();
    // The callbacks hold this copy rather than the member: after a reschedule the member names the
    // new run, while an old callback must still see that its own was cancelled.
    const BackgroundTask task = m_archiveCompactionTask;
    // The search goes through every archived chat: it is made once the wait is over, not
    // while the window opens.
    task.setWaiting(Clock::shared().after(pendingCompactionDelay, this, [this, task] {
        if (task.isCancelled() || !m_database) return;
        QStringList pending;
        try {
            pending = m_database->pendingArchiveCompactions(pendingCompactionLimit);
        } catch (const ZudevError&) {
            // A store error ends this pass without a message; the chats stay pending in the store
            // for a later search.
            return;
        }
        if (!pending.isEmpty()) checkPendingArchiveCompactions(pending, pendingCompactionChecks, task);
    }));
}

// Looks for an idle moment and calls itself again while a chat is busy. Starting with 60 checks,
// the first look comes 30 s after scheduling and the sixtieth at 30 + 59 × 10 = 620 s; if a turn
// still runs then, the call 10 s later finds 0 checks left and gives up.
void AppModel::checkPendingArchiveCompactions(const QStringList& threadIDs, int checksLeft, BackgroundTask task)
{
    if (task.isCancelled() || checksLeft <= 0) return;
    if (!busyThreads().isEmpty()) {
        // Compaction rewrites many rows; it waits for a moment without a running turn.
        task.setWaiting(Clock::shared().after(pendingCompactionCheckInterval, this, [this, threadIDs, checksLeft, task] {
            checkPendingArchiveCompactions(threadIDs, checksLeft - 1, task);
        }));
        return;
    }
    for (const QString& id : threadIDs) {
        // Looked up again because minutes may have passed since the search, and a chat restored or
        // deleted meanwhile must not be compacted.
        const bool archived = std::any_of(m_threads.begin(), m_threads.end(), [&](const ChatThread& thread) {
            return thread.id == id && thread.archivedAt;
        });
        if (archived) scheduleArchiveCompaction(id);
    }
}

void AppModel::startCloudRetry()
{
    m_cloudRetryTask.cancel();
    m_cloudRetryTask = BackgroundTask::make();
    runCloudRetryPass(m_cloudRetryTask);
}

// One round of the loop: reconcile the intents, then what is pending, then wait and start over.
// Each step begins in the callback of the one before it, so within one chain the steps do not
// overlap.
void AppModel::runCloudRetryPass(BackgroundTask task)
{
    if (task.isCancelled()) return;
    // The callbacks may arrive after the model is gone, so this is tested before any member is
    // used. The task is tested as well, because a restart cancels the chain while the model lives
    // on.
    QPointer<AppModel> self(this);
    m_services.cloudChatSync->reconcileIntents(*this, [self, task] {
        if (!self || task.isCancelled()) return;
        self->m_services.cloudChatSync->reconcilePending(*self, task, [self, task] {
            if (!self || task.isCancelled()) return;
            // The pause counts the time the computer sleeps: the pass after a resume is not late.
            task.setWaiting(Clock::shared().afterCountingSleep(cloudRetryInterval, self,
                                                               [self, task] { self->runCloudRetryPass(task); }));
        });
    });
}

void AppModel::restartActiveCloudImportPolling()
{
    m_activeCloudImportTask.cancel();
    // Reset before the early returns below, so when there is nothing to poll the member holds no
    // task of an earlier chat.
    m_activeCloudImportTask = BackgroundTask();
    if (!m_cloudAutoRefreshEnabled || m_sharedChatsVisible || !m_selectedThreadID || !m_database) return;
    std::optional<Database::CloudIdentity> identity;
    try {
        identity = m_database->importedCloudIdentity(*m_selectedThreadID);
    } catch (const ZudevError&) {
        return;
    }
    // A chat that was not imported from the cloud has no identity stored and therefore nothing to
    // refresh.
    if (!identity) return;
    m_activeCloudImportTask = BackgroundTask::make();
    runCloudImportRefresh(m_activeCloudImportTask, *m_selectedThreadID, identity->chatID, identity->userID);
}

void AppModel::runCloudImportRefresh(BackgroundTask task, const QString& threadID, const QString& cloudChatID,
                                     const QString& cloudUserID)
{
    // Comparing the ids ends the loop once another chat is selected, even if nobody cancelled the
    // task.
    if (task.isCancelled() || m_selectedThreadID != threadID) return;
    QPointer<AppModel> self(this);
    m_services.cloudChatSync->refreshImportedChat(*this, cloudChatID, cloudUserID, task,
                                                  [self, task, threadID, cloudChatID, cloudUserID] {
        if (!self || task.isCancelled()) return;
        task.setWaiting(Clock::shared().afterCountingSleep(cloudImportRefreshInterval, self, [=] {
            self->runCloudImportRefresh(task, threadID, cloudChatID, cloudUserID);
        }));
    });
}

QList<ChatMessage> AppModel::cloudMessages(const QString& threadID)
{
    if (!m_database || !containsThread(threadID)) throw ZudevError::processFailed(QStringLiteral("Chat Zudev introuvable."));
    return m_database->messages(threadID);
}

QList<ChatAttachment> AppModel::cloudAttachments(const QString& threadID)
{
    if (!m_database || !containsThread(threadID)) throw ZudevError::processFailed(QStringLiteral("Chat Zudev introuvable."));
    return m_database->attachments(threadID);
}

void AppModel::setSharedChatsVisible(bool visible)
{
    if (visible == m_sharedChatsVisible) return;
    m_sharedChatsVisible = visible;
    // Serves both directions: showing the shared chats cancels the polling, hiding them starts it
    // again when the selected chat is an imported one.
    restartActiveCloudImportPolling();
}

// Assignments and their observers

void AppModel::setAccounts(QList<Account> accounts)
{
    // No sidebar value is dropped here, since neither the project groups nor the search index is
    // built from the accounts.
    m_accounts = std::move(accounts);
    Q_EMIT accountsChanged();
}

// The derived values (projects, search index, selected chat) are dropped before the change is
// announced, so an observer that reads them sees the new lists.
void AppModel::setHosts(QList<Host> hosts)
{
    m_hosts = std::move(hosts);
    sidebarInputsChanged(false);
    Q_EMIT hostsChanged();
}

void AppModel::setProjectConfigurations(QList<ProjectConfiguration> configurations)
{
    m_projectConfigurations = std::move(configurations);
    sidebarInputsChanged(false);
    Q_EMIT projectConfigurationsChanged();
}

void AppModel::setThreads(QList<ChatThread> threads)
{
    m_threads = std::move(threads);
    sidebarInputsChanged(true);
    Q_EMIT threadsChanged();
}

void AppModel::setAgentTeams(QList<AgentTeam> teams)
{
    // Leaves the sidebar caches as they are, although team membership decides which chats are
    // grouped. In reload() the setThreads() call that follows drops them.
    m_agentTeams = std::move(teams);
    Q_EMIT agentTeamsChanged();
}

void AppModel::sidebarInputsChanged(bool threadsChanged)
{
    m_projectGroupsCache.clear();
    m_searchIndexCache.cached.reset();
    // New machines or project settings cannot alter the selected chat's record, so its cached copy
    // is dropped only when the chats themselves are replaced.
    if (threadsChanged) m_selectedThreadCache.cached.reset();
    ++m_sidebarRevision;
    Q_EMIT sidebarRevisionChanged();
}

// Published values

void AppModel::setErrorText(const std::optional<QString>& text)
{
    // An equal value is not announced, which keeps a two-way binding from echoing. It also means
    // that the same error twice in a row signals once, unless it was cleared in between. The
    // setters below follow the same pattern.
    if (text == m_errorText) return;
    m_errorText = text;
    Q_EMIT errorTextChanged();
}

void AppModel::setErrorTextValue(const QString& text)
{
    // The property has no absent value, so writing an empty string clears the error, matching
    // errorTextValue(), which reads an absent one as empty.
    setErrorText(text.isEmpty() ? std::nullopt : std::optional<QString>(text));
}

void AppModel::setSearch(const QString& search)
{
    if (search == m_search) return;
    m_search = search;
    Q_EMIT searchChanged();
}

void AppModel::setLoginInput(const QString& text)
{
    if (text == m_loginInput) return;
    m_loginInput = text;
    Q_EMIT loginInputChanged();
}

void AppModel::setComposer(const QString& text)
{
    if (text == m_composer) return;
    m_composer = text;
    Q_EMIT composerChanged();
}

QSet<QString> AppModel::busyThreads() const
{
    QSet<QString> busy;
    for (auto it = m_chats.begin(); it != m_chats.end(); ++it)
        if (it->busy) busy.insert(it.key());
    return busy;
}

const ChatState& AppModel::chatState(const QString& threadID) const
{
    // One shared default state answers for unknown ids, so a read never creates an entry. For a
    // known id the result refers into m_chats and must not be kept across an insertion there.
    static const ChatState empty;
    const auto it = m_chats.constFind(threadID);
    return it == m_chats.constEnd() ? empty : *it;
}

ChatState& AppModel::mutableChatState(const QString& threadID)
{
    // Inserts a default entry for an unknown id, so use it for writing only. The insertion can
    // move the other entries, which makes references obtained earlier unusable.
    return m_chats[threadID];
}

// Lookups

std::optional<Host> AppModel::host(const ChatThread& thread) const
{
    // A chat can name a machine that is not in the list, so callers have to handle an empty
    // result; the account lookup below works the same way.
    for (const Host& machine : m_hosts)
        if (machine.id == thread.hostID) return machine;
    return std::nullopt;
}

std::optional<Account> AppModel::account(const ChatThread& thread) const
{
    for (const Account& candidate : m_accounts)
        if (candidate.id == thread.accountID) return candidate;
    return std::nullopt;
}

std::optional<Host> AppModel::selectedHost() const
{
    if (!m_selectedHostID) return std::nullopt;
    for (const Host& machine : m_hosts)
        if (machine.id == *m_selectedHostID) return machine;
    return std::nullopt;
}

std::optional<ChatThread> AppModel::selectedThread() const
{
    return m_selectedThreadCache.selected(m_selectedThreadID, m_threads);
}

const QList<ProjectGroup>& AppModel::projectGroups() const
{
    if (!m_projectGroupsCache.cached) {
        // The groups kept as `previous` are passed in for this one rebuild and emptied right
        // after, so they are not used for a second.
        m_projectGroupsCache.cached = groupedProjects(m_hosts, m_threads, m_agentTeamMemberIDs, m_projectConfigurations,
                                                      m_projectGroupsCache.previous);
        m_projectGroupsCache.previous.clear();
    }
    // Refers into the cache, so it holds only until the next change of chats, machines or project
    // settings. Copy the list before doing anything that may replace those.
    return *m_projectGroupsCache.cached;
}

QList<ProjectGroup> AppModel::groupedProjects(const QList<Host>& hosts, const QList<ChatThread>& threads,
                                              const QSet<QString>& teamMemberIDs,
                                              const QList<ProjectConfiguration>& configurations,
                                              const QList<ProjectGroup>& previous)
{
    // Team members are reached through their team, not through the sidebar; without teams the
    // chat list is grouped as it stands rather than copied first.
    if (teamMemberIDs.isEmpty()) return groupProjects(hosts, threads, configurations, previous);
    QList<ChatThread> visible;
    visible.reserve(threads.size());
    for (const ChatThread& thread : threads)
        if (!teamMemberIDs.contains(thread.id)) visible.append(thread);
    return groupProjects(hosts, visible, configurations, previous);
}

const SearchIndex& AppModel::searchIndex() const
{
    // Asked for first because the index is built from these groups; on a rebuild, both then come
    // from the same chats and machines.
    const QList<ProjectGroup>& projects = projectGroups();
    if (!m_searchIndexCache.cached) {
        // The groups already leave team members out, but the index also takes the plain chat list,
        // which has to be filtered the same way or members would turn up in a search.
        QList<ChatThread> visible;
        for (const ChatThread& thread : m_threads)
            if (!m_agentTeamMemberIDs.contains(thread.id)) visible.append(thread);
        m_searchIndexCache.cached = std::make_shared<SearchIndex>(projects, visible, m_hosts, QLocale());
    }
    return *m_searchIndexCache.cached;
}

// The unseen-reply flag

void AppModel::setThreadReady(const QString& threadID, bool ready)
{
    const auto it = std::find_if(m_threads.begin(), m_threads.end(),
                                 [&](const ChatThread& thread) { return thread.id == threadID; });
    // An unknown chat or an unchanged flag returns before the store is touched, so repeated calls
    // cost no write and no signal.
    if (it == m_threads.end() || it->isReady == ready) return;
    // The change is made on a copy because the save can be refused; the listed chat must keep its
    // old flag until the store has accepted the new one.
    ChatThread copy = *it;
    copy.isReady = ready;
    saveChangedThread(copy);
}

