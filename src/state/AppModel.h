#pragma once

#include "code/workspace/LiveTurnMetrics.h"
#include "model/database/Database.h"
#include "model/GeneratedImageResult.h"
#include "model/Goal.h"
#include "model/Models.h"
#include "model/ProjectGroup.h"
#include "runtime/Runtime.h"
#include "runtime/terminal/TerminalSession.h"
#include "state/AppServices.h"
#include "state/BackgroundTask.h"
#include "state/chats/SearchIndex.h"
#include "state/PoolWork.h"
#include "state/teams/ConversationBridge.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QProcessEnvironment>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>

class LineProcess;
class PtyProcess;
class TerminalSession;
class QJsonObject;
class RavevAppServerSession;
class QMimeData;
class QThreadPool;
class RuntimeDisplay;
struct FinishedTurn;
struct FinishedTurnWrites;

// Load state of the selected chat's transcript.
struct MessageLoadState {
    enum class Kind { idle, loading, failed };

    Kind kind = Kind::idle;
    // The failure's text; empty unless failed.
    QString text;

    static MessageLoadState idle() { return {}; }
    static MessageLoadState loading() { return {Kind::loading, {}}; }
    static MessageLoadState failed(const QString& text) { return {Kind::failed, text}; }

    bool operator==(const MessageLoadState&) const = default;
};

// Readiness of one account across the machines.
struct AccountPreparationStatus {
    int ready = 0;
    int total = 0;
    bool running = false;
    QString message;
    bool isUsable = false;

    bool operator==(const AccountPreparationStatus&) const = default;
};

// Published when an interactive login ends.
struct AccountLoginCompletion {
    QUuid id;
    QString accountID;
    QString hostID;

    bool operator==(const AccountLoginCompletion&) const = default;
};

// A composer draft as it was last written to or read from the store.
struct DraftSnapshot {
    QString text;
    QList<DraftAttachment> attachments;

    bool operator==(const DraftSnapshot&) const = default;
};

// The git tree recorded before a running turn.
struct TurnBaseline {
    QString tree;
    QString messageID;
    Host host;
    QString directory;

    bool operator==(const TurnBaseline&) const = default;
};

// What the provider reported as the outcome before the turn was finished.
struct ProviderCompletion {
    bool success = false;
    std::optional<QString> error;
    Date at;

    bool operator==(const ProviderCompletion&) const = default;
};

// Everything the model keeps about one chat. A chat without an entry has every field at its
// default; an absent optional is an absent entry of the per-chat maps the views know.
struct ChatState {
    // Published
    bool busy = false;
    QList<QueuedMessage> queuedMessages;
    std::optional<QString> queuedRemoteStatus;
    QList<ReviewComment> reviewComments;
    std::optional<ThreadGoal> goal;
    int composerClearRevision = 0;
    int composerLoadRevision = 0;
    std::optional<TurnChanges> latestTurnChanges;
    std::optional<LiveTurnMetrics> liveTurnMetrics;
    QList<SubagentRecord> subagents;
    std::optional<TurnCheckpoint> interruptedCheckpoint;
    int terminalEpoch = 0;

    // The running turn
    std::shared_ptr<RuntimeDisplay> runtimeDisplay;
    std::shared_ptr<ChatRuntime> runtime;
    // Stamped on the runtime's events: those of a runtime the chat has let go of are dropped.
    quint64 runtimeToken = 0;
    std::optional<QUuid> remoteAuthenticationPreparationID;
    std::optional<TurnBaseline> turnBaseline;
    bool turnHadToolAction = false;
    std::optional<QString> turnMessageID;
    std::optional<ImageGenerationRequest> imageRequest;
    std::optional<GeneratedImageResult> generatedImage;
    std::optional<QString> providerSessionID;
    std::optional<QString> providerFinalCandidate;
    std::optional<qint64> remoteOffset;
    bool resuming = false;
    int recoveryAttempts = 0;
    std::optional<ProviderCompletion> providerCompletion;
    // The runtime refused to start the turn because its agent is not installed, and nothing of
    // the turn ran before: its record says so, and no warning about commands already run follows.
    bool startRefused = false;
    std::optional<MemoryTurnInput> memoryTurnInput;
    // The turn's agent process on this machine, kept with its checkpoint.
    std::optional<ProcessIdentity> agentProcess;
    bool automaticGoalTurn = false;
    std::optional<QString> automaticGoalID;
    bool completing = false;
    // The user message of the turn that ended last and when (monotonic seconds): a remote
    // agent's last requests may still be on their way to the bridge.
    std::optional<QString> endedTurnMessageID;
    double endedTurnAt = 0;

    // Queue, its remote copy and delegated calls
    bool remoteQueueSyncInFlight = false;
    std::optional<Date> remoteQueueRetryAfter;
    std::optional<Date> queuedDispatchAfter;
    int queuedRevision = 0;

    // Composer kept in memory while another chat is shown
    std::optional<QString> draftText;
    std::optional<QList<DraftAttachment>> draftAttachments;
    std::optional<DraftSnapshot> lastPersistedDraft;
    int reviewRevision = 0;

    // The chat's terminal, a child of the model; absent until first shown and after a stop.
    QPointer<TerminalSession> terminalSession;

    // Background work of the chat
    BackgroundTask preparationTask;
    BackgroundTask liveMetricTask;
    BackgroundTask checkpointSaveTask;
    BackgroundTask recoveryTask;
    BackgroundTask goalTimerTask;
};

// What archiving a chat changed: the chats it archived (the chat and the team members that were
// not archived yet) and the chats whose active goal it paused.
struct ArchiveReport {
    QStringList archivedThreadIDs;
    QStringList pausedGoalThreadIDs;

    bool operator==(const ArchiveReport&) const = default;
};

// The one application state controller: every window observes its published state and calls
// its operations. Main thread only. Start-up runs in the constructor; when the store cannot be
// opened or read, `errorText` holds why and nothing after that step runs.
class AppModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString errorText READ errorTextValue WRITE setErrorTextValue NOTIFY errorTextChanged)
    Q_PROPERTY(QString selectedThreadID READ selectedThreadIDValue NOTIFY selectedThreadIDChanged)
    Q_PROPERTY(QString selectedHostID READ selectedHostIDValue NOTIFY selectedHostIDChanged)
    Q_PROPERTY(QString latestSentMessageID READ latestSentMessageIDValue NOTIFY latestSentMessageIDChanged)
    Q_PROPERTY(QString search READ search WRITE setSearch NOTIFY searchChanged)
    Q_PROPERTY(QString olderPageAnchorID READ olderPageAnchorIDValue WRITE setOlderPageAnchorIDValue NOTIFY
                   olderPageAnchorIDChanged)
    Q_PROPERTY(bool messagesLoading READ messagesLoading NOTIFY selectedMessagesLoadStateChanged)
    Q_PROPERTY(QString messagesLoadError READ messagesLoadError NOTIFY selectedMessagesLoadStateChanged)
    Q_PROPERTY(bool hasOlderMessages READ hasOlderMessages NOTIFY hasOlderMessagesChanged)
    Q_PROPERTY(int hiddenMessageCount READ hiddenMessageCount NOTIFY hiddenMessageCountChanged)
    Q_PROPERTY(bool olderMessagesLoading READ olderMessagesLoading NOTIFY olderMessagesLoadingChanged)
    Q_PROPERTY(QString composer READ composer NOTIFY composerChanged)
    Q_PROPERTY(int sidebarRevision READ sidebarRevision NOTIFY sidebarRevisionChanged)
    Q_PROPERTY(int agentTeamActivityRevision READ agentTeamActivityRevision NOTIFY agentTeamActivityRevisionChanged)
    Q_PROPERTY(QString loginOutput READ loginOutput NOTIFY loginOutputChanged)
    Q_PROPERTY(bool loginActive READ loginActive NOTIFY loginActiveChanged)
    Q_PROPERTY(QString loginInput READ loginInput WRITE setLoginInput NOTIFY loginInputChanged)

public:
    static constexpr int messagePageSize = 80;

    // `database`: nullptr opens the application's store, and only then are the background
    // loops started. `runtimeFactory` and `accountPreparer`: empty for the built-in ones.
    explicit AppModel(std::unique_ptr<Database> database = nullptr, RuntimeFactory runtimeFactory = {},
                      AccountPreparer accountPreparer = {}, ModelCatalogPreparation modelCatalogPreparation = {},
                      AppServices services = AppServices::defaults(), QObject* parent = nullptr);
    // The application's store, opened ahead of its model on any thread: SQLite may wait there on
    // another program's lock, which must not hold up the window.
    struct OpenedStore {
        std::unique_ptr<Database> database; // nullptr when it could not be opened
        QString failure;
        // The chat list and the sidebar's projects, read and grouped on the opening thread (the
        // longest work of the start); absent when that failed, and the model then does it again.
        struct Sidebar {
            QList<ChatThread> threads;
            // What the groups were made from, besides the chats.
            QList<Host> hosts;
            QList<ProjectConfiguration> configurations;
            QSet<QString> teamMemberIDs;
            QList<ProjectGroup> groups;
        };
        std::optional<Sidebar> sidebar;
    };
    static OpenedStore openApplicationStore();
    // The same as the default constructor, over a store it opened ahead.
    explicit AppModel(OpenedStore store, QObject* parent = nullptr);
    ~AppModel() override;

    // The runtime the built-in factory makes for the account's provider.
    static std::unique_ptr<ChatRuntime> makeRuntime(const ChatThread& thread, const Account& account,
                                                    const Host& host, RuntimeEmit emitEvent);
    // The built-in account preparer.
    static std::optional<QString> prepareAccount(const Account& account, const Host& host);

    // Published lists and values
    const QList<Account>& accounts() const { return m_accounts; }
    const QList<Host>& hosts() const { return m_hosts; }
    const QList<ProjectConfiguration>& projectConfigurations() const { return m_projectConfigurations; }
    const QList<ChatThread>& threads() const { return m_threads; }
    const QList<ChatMessage>& messages() const { return m_messages; }
    const std::optional<QString>& latestSentMessageID() const { return m_latestSentMessageID; }
    const MessageLoadState& selectedMessagesLoadState() const { return m_selectedMessagesLoadState; }
    bool hasOlderMessages() const { return m_hasOlderMessages; }
    int hiddenMessageCount() const { return m_hiddenMessageCount; }
    const std::optional<QString>& olderPageAnchorID() const { return m_olderPageAnchorID; }
    // The chat view sets it back to nothing once it has scrolled to that message.
    void setOlderPageAnchorID(const std::optional<QString>& id);
    const QList<DraftAttachment>& draftAttachments() const { return m_draftAttachments; }
    const std::optional<QString>& selectedThreadID() const { return m_selectedThreadID; }
    const std::optional<QString>& selectedHostID() const { return m_selectedHostID; }
    const QString& search() const { return m_search; }
    void setSearch(const QString& search);
    QSet<QString> busyThreads() const;
    bool isBusy(const QString& threadID) const { return chatState(threadID).busy; }
    const QList<AgentTeam>& agentTeams() const { return m_agentTeams; }
    int agentTeamActivityRevision() const { return m_agentTeamActivityRevision; }
    const QSet<QString>& ravevModelLoading() const { return m_ravevModelLoading; }
    const std::optional<QString>& errorText() const { return m_errorText; }
    void setErrorText(const std::optional<QString>& text);
    const QString& loginOutput() const { return m_loginOutput; }
    bool loginActive() const { return m_loginActive; }
    const QString& loginInput() const { return m_loginInput; }
    void setLoginInput(const QString& text);
    const std::optional<AccountLoginCompletion>& accountLoginCompletion() const { return m_accountLoginCompletion; }
    const QSet<QString>& cloudRequestedThreadIDs() const { return m_cloudRequestedThreadIDs; }

    // Published maps keyed by message, model key or account
    const QHash<QString, QList<ChatAttachment>>& attachmentsByMessage() const { return m_attachmentsByMessage; }
    const QHash<QString, TurnChanges>& turnChangesByMessage() const { return m_turnChangesByMessage; }
    const QHash<QString, QList<ModelOption>>& ravevModels() const { return m_ravevModels; }
    const QHash<QString, QString>& ravevModelErrors() const { return m_ravevModelErrors; }
    const QHash<QString, AccountPreparationStatus>& accountPreparationStatuses() const
    {
        return m_accountPreparationStatuses;
    }

    // Per-chat state (queues, review comments, goals, revisions, change records, the running
    // turn…): the chat's entry, or an empty one.
    const ChatState& chatState(const QString& threadID) const;
    bool hasChatState(const QString& threadID) const { return m_chats.contains(threadID); }

    // Counters and composer
    int sidebarRevision() const { return m_sidebarRevision; }
    const QString& composer() const { return m_composer; }
    // Set the selected chat's composer and its attachments and nothing else (no draft is
    // scheduled): a chat's first message is handed over this way before it is sent.
    void setComposer(const QString& text);
    void setDraftAttachments(const QList<DraftAttachment>& attachments);
    bool cloudAutoRefreshEnabled() const { return m_cloudAutoRefreshEnabled; }
    bool sharedChatsVisible() const { return m_sharedChatsVisible; }
    int composerMutationRevision() const { return m_composerMutationRevision; }
    int selectionGeneration() const { return m_selectionGeneration; }
    bool olderMessagesLoading() const { return m_olderMessagesLoading; }

    // Caches and derived sets
    const QSet<QString>& queuedThreadIDsCache() const { return m_queuedThreadIDsCache; }
    const QSet<QString>& remoteQueueDirtyIDsCache() const { return m_remoteQueueDirtyIDsCache; }
    const QSet<QString>& agentTeamMemberIDs() const { return m_agentTeamMemberIDs; }
    const QStringList& accessedFolders() const { return m_accessedFolders; }

    // The store (nullptr when it could not be opened) and the injected collaborators.
    Database* database() const { return m_database.get(); }
    const AppServices& services() const { return m_services; }
    QThreadPool& accountPreparationQueue() const { return *m_accountPreparationQueue; }
    const QSet<QString>& pendingOpenRouterCredentialRemovalIDs() const
    {
        return m_pendingOpenRouterCredentialRemovalIDs;
    }
    const QSet<QString>& pendingClaudeCredentialRemovalIDs() const { return m_pendingClaudeCredentialRemovalIDs; }

    // Lookups
    std::optional<Host> host(const ChatThread& thread) const;
    std::optional<Account> account(const ChatThread& thread) const;
    std::optional<Host> selectedHost() const;
    std::optional<ChatThread> selectedThread() const;
    // Memoised until the chats, machines or project settings are replaced.
    const QList<ProjectGroup>& projectGroups() const;
    const SearchIndex& searchIndex() const;


    // Selection and transcript paging
    Q_INVOKABLE void selectThread(const QString& id);
    Q_INVOKABLE void loadOlderMessages();
    // Sets and stores the chat's unseen-reply flag.
    void setThreadReady(const QString& threadID, bool ready);

    // Cloud hooks
    void setSharedChatsVisible(bool visible);
    // A listed chat's stored messages, oldest first, and its attachments, for the cloud; an
    // unknown chat or a closed store throws "Chat Zudev introuvable.", store errors pass through.
    QList<ChatMessage> cloudMessages(const QString& threadID);
    QList<ChatAttachment> cloudAttachments(const QString& threadID);
    // Creates the local chat of a shared chat, or refreshes the one made before, once the account,
    // machine, provider and folder pass their checks (French refusals); returns its id.
    QString importSharedChat(const CloudSharedChat& chat, const QString& cloudUserID, const QString& accountID,
                             const QString& hostID, const QString& workDirectory,
                             const QList<ChatAttachment>& attachments);
    // For the selected chat: the newest page of its transcript read again, pages the user brought
    // in before kept. Store errors pass through.
    void refreshImportedMessages(const QString& threadID);
    // Agent teams, the conversation bridge and delegated calls
    // (defined in AppModelConversationBridge.cpp, AppModelAgentTeams.cpp, AppModelConversationCalls.cpp)
    // (Re)starts the loop that reads and answers the agents' requests: a pass every second while
    // a chat runs a turn, else every 2 s; a restart leaves one loop once the pass under way ends.
    void startConversationBridge();
    // One agent request: its answer, or {"error": French text} when refused. Never throws.
    QJsonObject handleConversationBridge(const ConversationBridgeEnvelope& envelope);
    // The "team_plan", "team_add" and "team_message" requests of the source chat.
    QJsonObject createAgentTeam(const ConversationBridgeRequest& request, const ChatThread& source);
    QJsonObject addAgentTeamMember(const ConversationBridgeRequest& request, const ChatThread& source);
    QJsonObject sendAgentTeamMessage(const ConversationBridgeRequest& request, const ChatThread& source);
    // The first team whose root or member the chat is.
    std::optional<AgentTeam> agentTeam(const QString& threadID) const;
    // Starts the queued calls whose target is free and closes the running ones whose turn ended.
    void dispatchConversationCalls();
    // When each queued call may be tried again (monotonic seconds), by call id; final calls have none.
    const QHash<QString, double>& conversationDispatchAfter() const { return m_conversationDispatchAfter; }
    // Sends `text` to the chat as the user message `messageID`; true when started now or before.
    bool sendDelegatedMessage(const QString& text, const QString& threadID, const QString& messageID);
    // Shows the call's state as one row of the turn that made it. No status: the call's own.
    void updateConversationCallActivity(const ConversationCall& call, const std::optional<QString>& status,
                                        const std::optional<QString>& result);
    // Queues the user's instruction to an agent of a team, or to a chat of no team; false with
    // `errorText` set when refused.
    bool queueAgentInstruction(const QString& teamID, const QString& targetThreadID, const QString& text);
    bool queueStandaloneAgentInstruction(const QString& threadID, const QString& text);
    // The instructions sent to the chat, oldest first.
    QList<ConversationCall> userInstructions(const QString& targetThreadID) const;
    // The chat's 20 latest messages, oldest first, read off the main thread; `done` runs later
    // on the main thread (not at all once the model is gone).
    void agentConversationPreview(const QString& threadID, std::function<void(QList<ChatMessage>)> done);

    // Drafts, draft attachments and review comments
    // (declared and defined with the drafts, in AppModelDrafts.cpp)
    // The composer's text of `threadID` changed: the selected chat's draft is written 0.35 s
    // after the last change, another chat's at once.
    Q_INVOKABLE void updateComposerDraft(const QString& text, const QString& threadID);
    // Also called by the window whenever `draftAttachments` changes.
    Q_INVOKABLE void scheduleDraftSave();
    // Writes the selected chat's composer to the store when it differs from the last written draft.
    void persistCurrentDraft();
    // Each copies into the store on the copy worker and adds the stored copy to the composer's
    // attachments when it lands, if its chat is still selected; failures go to `errorText`.
    // A file shows at once among `copyingAttachments`.
    Q_INVOKABLE void addAttachment(const QUrl& url);
    // The window hands the clipboard's contents; nothing counts as a pasteboard without image.
    void addPasteboardImage(const QMimeData* pasteboard);
    Q_INVOKABLE void addPastedTextAttachment(const QString& text);
    // Runs `store` (which throws ZudevError) on the copy worker, as the three above do; `shown`
    // is the chip shown meanwhile, if any.
    void addDraftAttachment(std::function<DraftAttachment()> store,
                            const std::optional<DraftAttachment>& shown = std::nullopt);
    // Deletes the file too, unless a message, a queued message or a draft still names it. An
    // attachment still being copied is dropped, its copy deleted when it lands.
    Q_INVOKABLE void removeDraftAttachment(const QString& id);
    // The selected chat's files still being copied: name, type and size of the source, no path.
    QList<DraftAttachment> copyingAttachments() const;
    // Whether a copy asked for in `threadID`'s composer has not landed yet.
    bool copiesAttachments(const QString& threadID) const;
    // An empty remark, a line below 1, a side other than "old" or "new" or an unknown chat is
    // ignored without a message.
    Q_INVOKABLE void addReviewComment(const QString& threadID, const QString& filePath, const QString& side,
                                      qint64 lineNumber, const QString& code, const QString& text);
    Q_INVOKABLE void deleteReviewComment(const QString& id, const QString& threadID);

private:
    bool containsThread(const QString& threadID) const;
    bool draftNeedsWrite(const QString& threadID, const DraftSnapshot& draft) const;
    // Stores the chat's draft unless it is the one last written; false when the store refused it.
    bool writeDraft(const QString& threadID, const DraftSnapshot& draft);
    void attachmentCopyLanded(const QString& copyID, const std::optional<DraftAttachment>& attachment,
                              const std::optional<QString>& failure);
    // Sets the chat's comments and raises its review revision.
    void publishReviewComments(const QString& threadID, const QList<ReviewComment>& comments);
    // Empties the composer, its attachments and the chat's review comments once they were sent or queued.
    void clearSentComposer(ChatState& state);

public:
    // Creating, renaming and pinning chats
    // (declared and defined with chat creation, in AppModelChats.cpp)
    // Creates and selects a chat in an existing folder; false with `errorText` set.
    bool createThread(const QString& accountID, const QString& hostID, const QString& workDirectory,
                      const std::optional<QString>& model, const std::optional<QString>& reasoningEffort);
    // The effort in lower case when the model catalogue offers it for that model, else nothing.
    std::optional<QString> validatedReasoningEffort(const std::optional<QString>& effort,
                                                    const std::optional<QString>& modelID, const QString& accountID,
                                                    const QString& hostID) const;
    // Makes a git worktree in the background, then creates and selects its chat. `completion`
    // runs once on the main thread: nothing on success, else the text to show.
    void createWorktreeThread(const QString& accountID, const QString& hostID, const QString& sourceDirectory,
                              const std::optional<QString>& model, const std::optional<QString>& reasoningEffort,
                              const std::optional<QString>& localWorktreeRoot,
                              std::function<void(std::optional<QString>)> completion);
    // A blank title is refused silently; `updatedAt` is kept.
    Q_INVOKABLE void renameThread(const QString& threadID, const QString& title);
    // Archived chats are left as they are.
    Q_INVOKABLE void setThreadPinned(const QString& threadID, bool pinned);
    // The chat's model, trimmed (empty clears it); an effort the model does not offer is dropped.
    void setModel(const QString& modelID, const QString& threadID);
    // Stores the user's sync wish for an unarchived chat and starts one reconciliation.
    void setThreadCloudRequested(const QString& threadID, bool requested);

    // Chat terminals: a login shell in the chat's folder, here or over ssh, that outlives the
    // views showing it until it is stopped.
    // The chat's terminal, made and started on first use; the machine is read only then. A start
    // that cannot happen leaves its reason on the terminal's screen until a restart.
    TerminalSession* terminalSession(const ChatThread& thread, const Host& host);
    // The same by chat id, for the views; nullptr for a chat or machine that does not exist.
    Q_INVOKABLE TerminalSession* terminalSessionFor(const QString& threadID);
    // Moved on by each restart; the views rebuild their terminal when it changes.
    Q_INVOKABLE int terminalEpoch(const QString& threadID) const;
    Q_INVOKABLE void restartTerminal(const QString& threadID);
    // Forgets the chat's terminal and ends its shell: hang-up, then the kill signal 2 s later.
    Q_INVOKABLE void stopTerminalProcess(const QString& threadID);

private:
    ChatThread newThread(const QString& id, const QString& accountID, const QString& hostID,
                         const QString& workDirectory, const std::optional<QString>& model,
                         const std::optional<QString>& reasoningEffort) const;
    // Stores the first hidden project of the machine that the folder belongs to as visible again.
    bool showHiddenProject(const QString& hostID, const QString& folder);
    // Reloads the lists and selects the new chat.
    bool finishThreadCreation(const ChatThread& thread);
    std::optional<QString> addWorktreeThread(const QString& id, const QString& accountID, const QString& hostID,
                                             const QString& sourceDirectory, const QString& path, const QString& branch,
                                             const std::optional<QString>& model,
                                             const std::optional<QString>& reasoningEffort);
    // Saves the chat and replaces its entry in `threads`; false with `errorText` set.
    bool saveAndPublishThread(const ChatThread& thread);

public:
    // Projects and folder access
    // (declared and defined with the projects, in AppModelProjects.cpp)
    // Validates, stores and publishes; false with `errorText` set.
    bool saveProject(const ProjectConfiguration& configuration);
    // True when every chat of the project is archived afterwards.
    bool archiveProjectChats(const ProjectGroup& group);
    // Archives the project's chats, then stores the project hidden.
    void removeProjectFromSidebar(const ProjectGroup& group);
    // The configuration a project without one gets: its title, its own folder, section "Projets".
    static ProjectConfiguration defaultProjectConfiguration(const ProjectGroup& group);

    // A local chat in the home's Documents, Desktop or Downloads folder needs the user to pick
    // its folder once; the picked folders are kept under "folderBookmark:" keys.
    bool needsLocalProjectAuthorization(const ChatThread& thread, const std::optional<Host>& host) const;
    // What the window's folder panel shows, and the folder picked (nothing when cancelled).
    struct FolderPanelRequest {
        QString message;
        QString prompt;
        QString startFolder;
    };
    using FolderPanel = std::function<void(const FolderPanelRequest&, std::function<void(std::optional<QString>)>)>;
    // Installed by the main window; without one there is no window to ask in.
    void setFolderPanel(FolderPanel panel);
    // Asks the window's panel for a folder; without a window nothing happens.
    void chooseFolder(const FolderPanelRequest& request, std::function<void(std::optional<QString>)> completion);
    // `completion` runs only when the user picked exactly the chat's folder.
    void authorizeLocalProject(const ChatThread& thread, std::function<void()> completion);

private:
    FolderPanel m_folderPanel;

public:
    // Accounts and machines
    // (declared and defined with the accounts, in AppModelAccounts.cpp)
    // Each reports a refusal or a failure in `errorText` and reloads the lists from the store
    // after a change; adding starts the preparation of the accounts on the machines.
    void addAccount(const QString& name, Provider provider);
    // `provider`: "Ravev", "Claude" or "OpenRouter", in any case.
    Q_INVOKABLE void addAccount(const QString& name, const QString& provider);
    void removeAccount(const Account& account);
    Q_INVOKABLE void removeAccount(const QString& accountID);
    Q_INVOKABLE void addHost(const QString& name, const QString& alias, const QString& directory);
    struct NewHost {
        QString name, alias, directory;
    };
    // Adds the machines in order, each refused or failing as addHost would, with one list reload
    // and one preparation run per account for the whole batch.
    void addHosts(const QList<NewHost>& machines);
    void removeHost(const Host& host);
    Q_INVOKABLE void removeHost(const QString& hostID);
    void updateHostDirectory(const Host& host, const QString& directory);
    Q_INVOKABLE void updateHostDirectory(const QString& hostID, const QString& directory);
    // Moves an idle chat to another account of the same provider; true when it runs on it now.
    Q_INVOKABLE bool setExecutionAccount(const QString& accountID, const QString& threadID);

    // Installs the account's credentials on every machine (or removes them everywhere while a
    // removal is pending), one machine after the other on the preparation queue, publishing
    // its status after each machine. A newer run of the account silences this one.
    void prepareAccountOnAllHosts(const Account& account);
    Q_INVOKABLE void prepareAccountOnAllHosts(const QString& accountID);
    // Stores a pasted token, then spreads it to every machine; false with `errorText` set.
    bool connectClaudeToken(const QString& token, const Account& account);
    Q_INVOKABLE bool connectClaudeToken(const QString& token, const QString& accountID);
    // Forgets the token here, then removes it from every machine.
    void disconnectClaudeAccount(const Account& account);
    Q_INVOKABLE void disconnectClaudeAccount(const QString& accountID);

    // Connection checks (in AppModelChecks.cpp): `completion` gets one line on the main thread,
    // before returning when no probe is needed. The forms by id answer through the signals
    // hostChecked and accountChecked.
    void checkHost(const Host& host, std::function<void(const QString&)> completion);
    Q_INVOKABLE void checkHost(const QString& hostID);
    void checkAccount(const Account& account, const Host& host, std::function<void(const QString&)> completion);
    Q_INVOKABLE void checkAccount(const QString& accountID, const QString& hostID);

    // Interactive logins and the Claude token setup (in AppModelLogin.cpp). At most one runs;
    // its transcript is `loginOutput`, the line typed for it `loginInput`.
    void connectAccount(const Account& account, const Host& host);
    Q_INVOKABLE void connectAccount(const QString& accountID, const QString& hostID);
    void connectClaudeSubscription(const Account& account);
    Q_INVOKABLE void connectClaudeSubscription(const QString& accountID);
    Q_INVOKABLE void submitLoginInput();
    Q_INVOKABLE void cancelLogin();

    // Model catalogues and each chat's model and effort (in AppModelModels.cpp), keyed by
    // "account id:machine id".
    static QString modelKey(const QString& accountID, const QString& hostID);
    // Starts loading the pair's catalogue unless it is loaded or loading.
    Q_INVOKABLE void loadRavevModels(const QString& accountID, const QString& hostID);
    // Forgets the pair's catalogue and stops its load; its error text stays.
    Q_INVOKABLE void invalidateRavevModels(const QString& accountID, const QString& hostID);
    Q_INVOKABLE void reloadOpenRouterModelsForAllHosts(const QString& accountID);
    // The models offered for the account on the machine.
    QList<ModelOption> ravevModelOptions(const QString& accountID, const QString& hostID) const;
    QStringList effortOptions(const QString& accountID, const QString& hostID,
                              const std::optional<QString>& modelID) const;
    std::optional<QString> defaultReasoningEffort(const QString& accountID, const QString& hostID,
                                                  const std::optional<QString>& modelID) const;
    std::optional<QString> reasoningEffort(const QString& threadID) const;
    // A blank model means the agent's default; an effort the model does not offer is dropped.
    void setModel(const std::optional<QString>& model, const QString& threadID);
    void setReasoningEffort(const std::optional<QString>& effort, const QString& threadID);
    // Whether the OpenRouter key must still be removed from the account's machines; stored with
    // the next writePendingRemovals().
    void setOpenRouterCredentialRemovalPending(const QString& accountID, bool pending);
    void writePendingRemovals();
    // The enabled OpenRouter models changed: the views that list models read them again.
    void openRouterModelPreferencesChanged() { Q_EMIT ravevModelsChanged(); }

private:
    struct PreparationRun;
    struct SetupRun;
    std::optional<Account> accountWithID(const QString& id) const;
    std::optional<Host> hostWithID(const QString& id) const;
    void publishPreparationStatus(const QString& accountID, const AccountPreparationStatus& status);
    void applyPreparationResult(const PreparationRun& run, int ready, int failed, bool finished);
    void setLoginOutput(const QString& text);
    void appendLoginOutput(const QString& text);
    void setLoginActive(bool active);
    void terminateLoginProcess();
    void finishAccountLogin(const Account& account, const Host& host, const std::optional<QString>& failure);
    void startClaudeSubscriptionSetup(const Account& account, const QString& program, const QStringList& arguments,
                                      const std::optional<QProcessEnvironment>& environment, const QString& hostName,
                                      const QUuid& sessionID);
    void readSetupOutput(const std::shared_ptr<SetupRun>& run, const QByteArray& chunk);
    void storeSetupToken(const std::shared_ptr<SetupRun>& run, const QString& token);
    void finishSetup(const std::shared_ptr<SetupRun>& run, int status);
    void verifySetupToken(const Account& account, const QUuid& sessionID);
    void prepareRemoteModels(const Account& account, const Host& host, const QString& key);
    void launchModelCatalog(const Account& account, const Host& host, const QString& key);
    void configureModelCatalogSession(const std::shared_ptr<RavevAppServerSession>& session, const QString& key,
                                      const QUuid& launchID);
    void applyModelCatalog(const QString& key, const QJsonObject& reply);
    void endModelCatalogLoad(const QString& key, const std::optional<QString>& error);
    void loadOpenRouterModels(const QString& key);
    // Saves the changed copy (skipped without a store) and publishes it; false with `errorText` set.
    bool saveChangedThread(const ChatThread& thread);

public:
    // Turn engine
    // Stores the user's message with its first checkpoint and launches its turn. False when the
    // chat cannot take the message: nothing changed, or errorText says why.
    bool sendMessage(const QString& text, const QString& threadID, bool includeComposerDraft,
                     const std::function<void()>& onAccepted = {},
                     const std::optional<QString>& messageID = std::nullopt,
                     const std::optional<ImageGenerationRequest>& imageRequest = std::nullopt,
                     const std::optional<QList<DraftAttachment>>& attachmentsOverride = std::nullopt);
    // (Re)starts the launch of a stored user message: a new one cancels the chat's previous one.
    void launchSavedTurn(const QString& messageID, const ChatThread& thread, const Account& account,
                         const Host& host, const QSet<QString>& newAttachmentIDs,
                         const std::optional<QString>& resumeSessionID, const std::optional<qint64>& remoteOffset);
    // Applies one event of the chat's running turn; dropped when the chat runs no turn.
    void receive(const RuntimeEvent& event, const QString& threadID);
    // `soon`: on the next turn of the event loop (the rest of a reply too large for one save).
    void scheduleCheckpointSave(const QString& threadID, bool immediate, bool soon = false);
    void persistCheckpointNow(const QString& threadID);
    void startLiveTurnMetrics(const QString& threadID, const QString& messageID, const Host& host,
                              const QString& directory, const QString& beforeTree);
    void acceptLiveTurnMetrics(const LiveTurnMetrics& metrics, const QString& threadID, const QString& messageID);
    void finishTurn(const QString& threadID, const std::shared_ptr<RuntimeDisplay>& display, bool success,
                    const std::optional<QString>& error, const std::optional<TurnChanges>& changes,
                    Date providerCompletedAt, const std::optional<QString>& delegatedMessageID);
    void settleFinishedTurn(const FinishedTurn& turn, const FinishedTurnWrites& writes);
    Q_INVOKABLE void stopSelected();
    // The idle chat's newest message when it is the user's, unanswered.
    std::optional<QString> unansweredTurnMessageID(const QString& threadID) const;
    // The same, when its turn also left no change record.
    std::optional<QString> interruptedTurnMessageID(const QString& threadID) const;
    // What the store holds of the turn of that user message: no change record (cut off before
    // its changes were read), the record of an agent that never started (not installed), or
    // another record; nullopt when the store cannot say.
    enum class TurnRecord { none, startRefused, other };
    std::optional<TurnRecord> turnRecord(const QString& messageID) const;
    // Whether the turn of that user message ended before its agent started (not installed).
    bool turnNeverStarted(const QString& messageID) const { return turnRecord(messageID) == TurnRecord::startRefused; }
    bool resumeUnansweredTurn(const QString& threadID);
    // A new chat up to the edited message, whose turn is relaunched there; its id.
    std::optional<QString> branchFromMessage(const ChatMessage& message, const QString& editedText);
    // Stores the chat's goal, publishes it and re-arms its timer; false (errorText says why) when
    // the store or the goal's interval refuses it.
    bool persistGoal(const ThreadGoal& goal);

    // Queue, remote queue, goals, archiving
    // Moves the selected busy chat's composer, draft attachments and review comments into a
    // queued message; false when nothing was stored.
    bool queueComposerMessage(const QString& text, const std::optional<ImageGenerationRequest>& imageRequest);
    void editQueuedMessage(const QString& id, const QString& threadID, const QString& text);
    // `offset` -1 moves one place earlier, +1 one place later; other values do nothing.
    void moveQueuedMessage(const QString& id, const QString& threadID, int offset);
    void removeQueuedMessage(const QString& id, const QString& threadID, bool discardAttachments);
    bool isGeneratingImage(const QString& threadID) const;
    // Pushes the remote chat's whole queue to its machine; at most one push per chat at a time.
    void syncRemoteQueue(const QString& threadID);
    // The chat's goal; no chat id means the selected chat. False when nothing was stored.
    bool createGoal(const QString& text, const std::optional<QString>& threadID);
    bool editGoal(const QString& text, const std::optional<QString>& threadID);
    bool setGoalStatus(GoalStatus status, const std::optional<QString>& threadID);
    bool deleteGoal(const std::optional<QString>& threadID);
    // Archives (true) or restores (false) the chat, and the members of a team it formed. A chat
    // already in that state is left as it is (an archived one keeps its date).
    void archiveThread(const QString& threadID, bool archived);
    // Archives the chat and its team, and says what that changed, for an exact undo.
    ArchiveReport archiveThreadReporting(const QString& threadID);
    // Restores what an archive changed, and nothing else: its chats, then the goals it paused.
    // Stops at the first chat the store refuses to restore (errorText says why).
    void restoreArchive(const ArchiveReport& report);
    // Deletes the chat, its team's members, its running work, its rows and the files only it used.
    void deleteThread(const QString& threadID);

Q_SIGNALS:
    void accountsChanged();
    void hostsChanged();
    void projectConfigurationsChanged();
    void threadsChanged();
    void messagesChanged();
    void latestSentMessageIDChanged();
    void selectedMessagesLoadStateChanged();
    void hasOlderMessagesChanged();
    void hiddenMessageCountChanged();
    void olderPageAnchorIDChanged();
    void draftAttachmentsChanged();
    void attachmentCopiesChanged();
    // A copy of the chat's composer failed; a send waiting for it gives up.
    void attachmentCopyFailed(const QString& threadID);
    void selectedThreadIDChanged();
    void selectedHostIDChanged();
    void searchChanged();
    void agentTeamsChanged();
    void agentTeamActivityRevisionChanged();
    void ravevModelsChanged();
    void errorTextChanged();
    void loginOutputChanged();
    void loginActiveChanged();
    void loginInputChanged();
    void accountLoginCompletionChanged();
    void cloudRequestedThreadIDsChanged();
    void attachmentsByMessageChanged();
    void turnChangesByMessageChanged();
    void accountPreparationStatusesChanged();
    // The answers of the checks asked by id.
    void hostChecked(const QString& hostID, const QString& text);
    void accountChecked(const QString& accountID, const QString& hostID, const QString& text);
    // Any published per-chat value of the chat changed (busy, queue, comments, goal, revisions…).
    void chatStateChanged(const QString& threadID);
    void terminalEpochChanged(const QString& threadID);
    void sidebarRevisionChanged();
    void composerChanged();
    void olderMessagesLoadingChanged();
    // The stored Claude usage of the account on the machine changed.
    void accountUsageUpdated(const QString& accountID, const QString& hostID);

private:
    // Start-up steps
    void configure(RuntimeFactory runtimeFactory, AccountPreparer accountPreparer,
                   ModelCatalogPreparation modelCatalogPreparation, AppServices services);
    void start(OpenedStore store, bool ownsStore);
    void failStart(const QString& text);
    void restoreFolderAccess();
    void reload();
    // The sidebar's projects: the chats of `threads` that are no team's members, grouped.
    static QList<ProjectGroup> groupedProjects(const QList<Host>& hosts, const QList<ChatThread>& threads,
                                               const QSet<QString>& teamMemberIDs,
                                               const QList<ProjectConfiguration>& configurations,
                                               const QList<ProjectGroup>& previous);
    void fillQueueCaches();
    void restoreLastSelection();

    // The turn engine's part of start-up and of the bridge loop.
    void reconcileGoalTimers();
    void restoreInterruptedTurns();
    void dispatchQueuedMessages();
    void retryRemoteQueueSyncs();

    // Loops started when the model opened its own store
    void schedulePendingArchiveCompactions();
    void checkPendingArchiveCompactions(const QStringList& threadIDs, int checksLeft, BackgroundTask task);
    void startCloudRetry();
    void runCloudRetryPass(BackgroundTask task);
    void restartActiveCloudImportPolling();
    void runCloudImportRefresh(BackgroundTask task, const QString& threadID, const QString& cloudChatID,
                               const QString& cloudUserID);
    void runConversationBridgePass(BackgroundTask task);
    void finishConversationBridgePass(BackgroundTask task, quint64 fetchNumber,
                                      const QList<ConversationBridgeEnvelope>& envelopes, bool busy);
    // The answer of a request read again while its first answer is still fresh.
    QJsonObject answerConversationRequest(const ConversationBridgeEnvelope& envelope);
    void conversationResponseWritten(const QString& key);
    // Whether the chat runs the turn of that user message, or a remote one just ended it.
    bool runsConversationTurn(const QString& threadID, const QString& messageID) const;
    std::optional<ChatThread> conversationSource(const ConversationBridgeEnvelope& envelope) const;
    QJsonObject listConversations(const ConversationBridgeRequest& request, const ChatThread& source);
    QJsonObject callConversation(const ConversationBridgeRequest& request, const ChatThread& source);
    QJsonObject conversationCallStatus(const ConversationBridgeRequest& request, const ChatThread& source);
    QJsonObject agentTeamStatus(const ConversationBridgeRequest& request, const ChatThread& source);
    // A refusal when the request's id already names a message or another chat's call.
    std::optional<QJsonObject> reusedCallIDRefusal(const ConversationBridgeRequest& request, const ChatThread& source,
                                                   const QString& mode, std::optional<ConversationCall>* repeated);
    // The first team listing the chat as a member.
    const AgentTeam* teamOfMember(const QString& threadID) const;
    const AgentTeam* teamWithID(const std::optional<QString>& teamID) const;
    void closeConversationCall(const ConversationCall& call, const QString& status, const QString& result);
    // Stores and shows a user instruction; false with `errorText` set.
    bool saveUserInstruction(const ConversationCall& call);

    // Assignments with their observers: the caches and the sidebar follow.
    void setAccounts(QList<Account> accounts);
    void setHosts(QList<Host> hosts);
    void setProjectConfigurations(QList<ProjectConfiguration> configurations);
    void setThreads(QList<ChatThread> threads);
    void setAgentTeams(QList<AgentTeam> teams);
    void sidebarInputsChanged(bool threadsChanged);

    // Selection
    struct FirstPageRequest;
    struct FirstPage;
    struct OlderPage;
    void setSelectedThreadID(const std::optional<QString>& id);
    void setSelectedHostID(const std::optional<QString>& id);
    void setSelectedMessagesLoadState(const MessageLoadState& state);
    void setMessages(QList<ChatMessage> messages);
    void setHasOlderMessages(bool value);
    void setHiddenMessageCount(int count);
    void setOlderMessagesLoading(bool loading);
    void startFirstPageLoad(const std::shared_ptr<const FirstPageRequest>& request);
    bool isCurrentSelection(const QString& threadID, int generation) const;
    void applyStoredDraft(const FirstPageRequest& request, const Database::Draft& draft);
    void applyFirstPage(const FirstPageRequest& request, const FirstPage& page);
    void applyQueue(const FirstPageRequest& request, const QList<QueuedMessage>& queued);
    void applyReviewAndChanges(const FirstPageRequest& request, const FirstPage& page);
    void failSelectionLoad(const QString& threadID, int generation, const QString& text);
    void applyOlderPage(const QString& threadID, int generation, const ChatMessage& anchor, const OlderPage& page);
    void mergeAttachments(const QHash<QString, QList<ChatAttachment>>& attachments);
    void mergeTurnChanges(const QHash<QString, TurnChanges>& changes);

    // Turn engine
    struct TurnLaunch {
        QString messageID;
        ChatThread thread;
        Account account;
        Host host;
        QSet<QString> newAttachmentIDs;
        std::optional<QString> resumeSessionID;
        std::optional<qint64> remoteOffset;
        BackgroundTask task;
    };
    struct LaunchMaterial;
    struct RuntimeCall {
        QList<ChatMessage> history;
        QList<ChatAttachment> attachments;
        AttachmentPaths paths;
        std::optional<QString> memoryContext;
        std::optional<QString> resumeSessionID;
    };
    struct LiveMetricsScan {
        QString threadID;
        QString messageID;
        Host host;
        QString directory;
        QString beforeTree;
        BackgroundTask task;
    };
    bool isCurrentLaunch(const TurnLaunch& launch) const;
    void failLaunch(const TurnLaunch& launch, const QString& text);
    void recordLaunchBaseline(const TurnLaunch& launch, const std::shared_ptr<LaunchMaterial>& material);
    void startRuntime(const TurnLaunch& launch, const QList<ChatMessage>& history,
                      const QList<ChatAttachment>& attachments, const AttachmentPaths& paths);
    void declineStart(const TurnLaunch& launch);
    void startRuntimeWithMemory(const TurnLaunch& launch, const QList<ChatMessage>& history,
                                const QList<ChatAttachment>& attachments, const AttachmentPaths& paths,
                                const std::optional<QString>& memoryContext);
    void runCall(const QString& threadID, const std::function<void()>& call);
    void resumeOrSend(const QString& threadID, const std::shared_ptr<ChatRuntime>& runtime, const RuntimeCall& call,
                      bool markResuming);
    void prepareRemoteCredentials(const TurnLaunch& launch, const std::shared_ptr<ChatRuntime>& runtime,
                                  const RuntimeCall& call);
    // Takes the chat's runtime out (its later events are dropped), stopping it when asked.
    std::shared_ptr<ChatRuntime> releaseRuntime(const QString& threadID, bool stop);
    void applyTimelineRow(const QString& threadID, const ActivityTimelineEvent& row);
    void applyAccountUsage(const QString& threadID, const AccountUsageBucket& bucket);
    void applyRemoteOffset(const QString& threadID, qint64 offset);
    void applyCompletion(const QString& threadID, bool success, const std::optional<QString>& error);
    std::optional<TurnCheckpoint> currentCheckpoint(const QString& threadID) const;
    void scheduleLiveMetricsLook(const LiveMetricsScan& scan);
    // Closes the call that the chat's ended turn answered.
    void answerDelegatedCall(const QString& threadID, const QString& messageID, bool answered, const QString& text,
                             const std::optional<QString>& error);
    void preservePartialReply(const TurnCheckpoint& checkpoint, const QString& threadID);
    // Hands a stored message to the cloud mirror in the background; nobody waits for it.
    void publishToCloud(const ChatMessage& message, const QList<ChatAttachment>& attachments);
    // The chat when it is known and not archived.
    std::optional<ChatThread> availableThread(const QString& threadID) const;
    bool retryAfterTransportFailure(const QString& threadID, const std::optional<QString>& error);
    bool recoverUnavailableProviderSession(const QString& threadID, const std::optional<QString>& error);
    void clearTurnState(const QString& threadID);
    void restoreCheckpoint(const TurnCheckpoint& checkpoint);
    // Ends an agent process off the main thread, noted in the store until it is gone: a quit
    // meanwhile leaves the rest to the next start.
    void endAgentProcess(const ProcessIdentity& process);
    void endPendingAgentStops();
    void applyScheduledGoalRule(const TurnCheckpoint& checkpoint);
    void relaunchFromCheckpoint(const TurnCheckpoint& checkpoint, const ChatThread& thread, const Account& account,
                                const Host& host, const QString& status);

    // Queue, remote queue, goals, archiving
    void queuedMessageDidChange(const QString& threadID);
    void setQueuedRemoteStatus(const QString& threadID, const QString& status);
    void completeRemoteQueueSync(const QString& threadID, qint64 revision, const std::optional<QString>& failure);
    std::optional<QString> goalThreadID(const std::optional<QString>& threadID) const;
    void scheduleGoalTimer(const ThreadGoal& goal);
    void runScheduledGoal(const QString& threadID, const QString& goalID);
    void postponeGoal(const ThreadGoal& goal, double seconds);
    void cancelAutomaticGoalTurn(const QString& threadID);
    bool preserveProjectBeforeRemovingLastVisibleThread(const QString& threadID);
    void scheduleArchiveCompaction(const QString& threadID);
    void forgetTurnState(const QString& threadID);
    void resetSelectionAfterRemoval(bool archived);
    void deleteThread(const QString& threadID, QSet<QString>& visited);
    void archiveThread(const QString& threadID, bool archived, QSet<QString>& visited, ArchiveReport* report,
                       bool withTeam);

    // Per-chat state
    ChatState& mutableChatState(const QString& threadID);

    // Q_PROPERTY accessors: an absent value reads as "".
    QString errorTextValue() const { return m_errorText.value_or(QString()); }
    void setErrorTextValue(const QString& text);
    QString selectedThreadIDValue() const { return m_selectedThreadID.value_or(QString()); }
    QString selectedHostIDValue() const { return m_selectedHostID.value_or(QString()); }
    QString latestSentMessageIDValue() const { return m_latestSentMessageID.value_or(QString()); }
    QString olderPageAnchorIDValue() const { return m_olderPageAnchorID.value_or(QString()); }
    void setOlderPageAnchorIDValue(const QString& id);
    bool messagesLoading() const { return m_selectedMessagesLoadState.kind == MessageLoadState::Kind::loading; }
    QString messagesLoadError() const { return m_selectedMessagesLoadState.text; }

    // Published lists, values and sets
    QList<Account> m_accounts;
    QList<Host> m_hosts;
    QList<ProjectConfiguration> m_projectConfigurations;
    QList<ChatThread> m_threads;
    QList<ChatMessage> m_messages;
    std::optional<QString> m_latestSentMessageID;
    MessageLoadState m_selectedMessagesLoadState;
    bool m_hasOlderMessages = false;
    int m_hiddenMessageCount = 0;
    std::optional<QString> m_olderPageAnchorID;
    QList<DraftAttachment> m_draftAttachments;
    struct AttachmentCopy {
        QString id;
        QString threadID;
        std::optional<DraftAttachment> shown;
    };
    // In the order they were asked for, which is the order they land in.
    QList<AttachmentCopy> m_attachmentCopies;
    std::optional<QString> m_selectedThreadID;
    std::optional<QString> m_selectedHostID;
    QString m_search;
    QList<AgentTeam> m_agentTeams;
    int m_agentTeamActivityRevision = 0;
    QSet<QString> m_ravevModelLoading;
    std::optional<QString> m_errorText;
    QString m_loginOutput;
    bool m_loginActive = false;
    QString m_loginInput;
    std::optional<AccountLoginCompletion> m_accountLoginCompletion;
    QSet<QString> m_cloudRequestedThreadIDs;

    // Published maps keyed by message, model key or account
    QHash<QString, QList<ChatAttachment>> m_attachmentsByMessage;
    QHash<QString, TurnChanges> m_turnChangesByMessage;
    QHash<QString, QList<ModelOption>> m_ravevModels;
    QHash<QString, QString> m_ravevModelErrors;
    QHash<QString, AccountPreparationStatus> m_accountPreparationStatuses;

    // Per-chat state, published and private
    QHash<QString, ChatState> m_chats;

    // Per account and per model key
    // The running login: a command on pipes, or the local token setup in a terminal.
    std::unique_ptr<LineProcess> m_loginProcess;
    std::unique_ptr<PtyProcess> m_loginTerminal;
    std::optional<QUuid> m_loginID;
    std::optional<QUuid> m_claudeSetupLoginID;
    QHash<QString, QUuid> m_accountPreparationIDs;
    QSet<QString> m_pendingOpenRouterCredentialRemovalIDs;
    QSet<QString> m_pendingClaudeCredentialRemovalIDs;
    QHash<QString, std::shared_ptr<RavevAppServerSession>> m_modelCatalogProcesses;
    QHash<QString, QUuid> m_modelCatalogLaunchIDs;
    QHash<QString, QUuid> m_openRouterCatalogRequestIDs;
    QHash<QString, QUuid> m_remoteModelPreparationIDs;
    QSet<QString> m_remoteModelPrepared;

    // Model-wide background work
    BackgroundTask m_cloudRetryTask;
    BackgroundTask m_conversationBridgeTask;
    BackgroundTask m_activeCloudImportTask;
    BackgroundTask m_draftSaveTask;
    BackgroundTask m_archiveCompactionTask;
    // SSH preparations, account checks and catalogue lookups on the pools; the destructor waits.
    PoolWork m_poolWork;

    // Counters, revisions and flags
    int m_sidebarRevision = 0;
    QString m_composer;
    // Monotonic seconds; none before the first pass, which polls every machine.
    std::optional<double> m_lastIdleRemoteBridgePoll;
    bool m_cloudAutoRefreshEnabled = true;
    bool m_sharedChatsVisible = false;
    int m_composerMutationRevision = 0;
    int m_selectionGeneration = 0;
    bool m_olderMessagesLoading = false;

    // The conversation bridge: requests keyed "<machine id>/<request id>". Those whose answer is
    // on its way are not handled again; once written, a fetch that began before the write may
    // still list them, so they are skipped by fetches numbered up to the one noted.
    QSet<QString> m_bridgeRequestsInFlight;
    QHash<QString, quint64> m_bridgeAnsweredAtFetch;
    QSet<quint64> m_bridgeFetchesRunning;
    quint64 m_bridgeFetchCount = 0;
    struct BridgeReplay {
        QString sourceThreadID;
        QString kind;
        QJsonObject answer;
        double expiresAt = 0;
    };
    QHash<QString, BridgeReplay> m_bridgeReplays;
    // Queued calls not tried again before this monotonic time, by call id.
    QHash<QString, double> m_conversationDispatchAfter;
    // Calls that changed while the turn that made them was being written, by that turn's
    // message: its live rows are gone and its record is not stored yet.
    struct CallActivity {
        ConversationCall call;
        std::optional<QString> status;
        std::optional<QString> result;
    };
    QHash<QString, QList<CallActivity>> m_callActivityAwaitingRecord;

    // Caches and derived sets
    QSet<QString> m_queuedThreadIDsCache;
    QSet<QString> m_remoteQueueDirtyIDsCache;
    QSet<QString> m_agentTeamMemberIDs;
    mutable ProjectGroupsCache m_projectGroupsCache;
    mutable SearchIndexCache m_searchIndexCache;
    mutable SelectedThreadCache m_selectedThreadCache;
    QStringList m_accessedFolders;

    // The store and the injected collaborators
    std::unique_ptr<Database> m_database;
    // Read with the store, taken by the first reload.
    std::optional<OpenedStore::Sidebar> m_openedSidebar;
    RuntimeFactory m_runtimeFactory;
    AccountPreparer m_accountPreparer;
    std::unique_ptr<QThreadPool> m_accountPreparationQueue;
    ModelCatalogPreparation m_modelCatalogPreparation;
    AppServices m_services;

    // The last launch token handed to a runtime.
    quint64 m_lastRuntimeToken = 0;
    // Agent processes being ended by endAgentProcess().
    QList<ProcessIdentity> m_endingAgentProcesses;

};
