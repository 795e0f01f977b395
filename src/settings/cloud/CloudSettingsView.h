#pragma once

#include "cloud/api/CloudAuthSession.h"
#include "cloud/api/CloudChatWireTypes.h"
#include "cloud/api/CloudJSON.h"
#include "cloud/api/CloudMemoryWireTypes.h"
#include "cloud/sync/CloudSyncCoordinator.h"
#include "model/SharedChatModels.h"
#include "platform/Date.h"
#include "settings/cloud/SharedChatsCard.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QString>
#include <QThreadPool>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

class AppModel;
class CloudAttachmentFileCache;
class CloudSyncAPIClient;
class CloudSyncPoller;

// The cloud tab of the settings: which server, the sign-in, and the signed-in account. Lives on
// the main thread; each request runs in the client, each blocking step on a worker, and the result
// comes back here. Every save, sign-in and sign-out starts a new generation: work begun under an
// older one stops before its next step and writes nothing, so nothing of a server or account the
// user left comes back.
class CloudSettingsViewState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* model READ modelObject WRITE setModelObject NOTIFY modelChanged)
    Q_PROPERTY(QString endpoint READ endpoint WRITE setEndpoint NOTIFY endpointChanged)
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY formChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY formChanged)
    Q_PROPERTY(bool createAccount READ createAccount WRITE setCreateAccount NOTIFY formChanged)
    Q_PROPERTY(bool canAuthenticate READ canAuthenticate NOTIFY formChanged)
    Q_PROPERTY(QString authButtonTitle READ authButtonTitle NOTIFY formChanged)
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY identityChanged)
    Q_PROPERTY(QString accountEmail READ accountEmail NOTIFY identityChanged)
    Q_PROPERTY(QString deviceID READ deviceID NOTIFY identityChanged)
    Q_PROPERTY(QString deviceLine READ deviceLine NOTIFY deviceLineChanged)
    Q_PROPERTY(QString lastRefreshLine READ lastRefreshLine NOTIFY deviceLineChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(QString status READ statusText NOTIFY messagesChanged)
    Q_PROPERTY(QString error READ errorText NOTIFY messagesChanged)
    Q_PROPERTY(int generation READ generation NOTIFY generationChanged)
    // The user's settings, shared with the appearance tab and the rest of the application.
    Q_PROPERTY(QString appearance READ appearance WRITE setAppearance NOTIFY appearanceChanged)
    Q_PROPERTY(QString language READ language WRITE setLanguage NOTIFY languageChanged)
    Q_PROPERTY(QString accent READ accent WRITE setAccent NOTIFY accentChanged)
    Q_PROPERTY(double fontSize READ fontSize WRITE setFontSize NOTIFY fontSizeChanged)
    Q_PROPERTY(bool memoryEnabled READ memoryEnabled WRITE setMemoryEnabled NOTIFY memoryEnabledChanged)
    // The chat selected in the main window and its sync.
    Q_PROPERTY(bool hasSelectedChat READ hasSelectedChat NOTIFY selectedChatChanged)
    Q_PROPERTY(QString selectedChatTitle READ selectedChatTitle NOTIFY selectedChatChanged)
    Q_PROPERTY(bool selectedChatShared READ selectedChatShared NOTIFY selectedChatChanged)
    Q_PROPERTY(QString selectedChatState READ selectedChatState NOTIFY selectedChatChanged)
    Q_PROPERTY(bool uploading READ uploading NOTIFY uploadProgressChanged)
    Q_PROPERTY(int uploadCompleted READ uploadCompleted NOTIFY uploadProgressChanged)
    Q_PROPERTY(int uploadTotal READ uploadTotal NOTIFY uploadProgressChanged)
    Q_PROPERTY(QString uploadStage READ uploadStage NOTIFY uploadProgressChanged)
    Q_PROPERTY(bool pollerRunning READ pollerRunning NOTIFY pollerChanged)
    // Shared chats card
    Q_PROPERTY(SharedChatsCardState* sharedChatsCard READ sharedChatsCard CONSTANT)

public:
    SharedChatsCardState* sharedChatsCard() const { return m_sharedChatsCard; }
    static constexpr char platform[] = "linux";
    static constexpr qint64 attachmentCacheBytes = 134'217'728;

    explicit CloudSettingsViewState(QObject* parent = nullptr);
    ~CloudSettingsViewState() override;

    AppModel* model() const;
    void setModel(AppModel* model);
    QObject* modelObject() const;
    void setModelObject(QObject* model);

    QString endpoint() const { return m_endpoint; }
    void setEndpoint(const QString& endpoint);
    QString email() const { return m_email; }
    void setEmail(const QString& email);
    QString password() const { return m_password; }
    void setPassword(const QString& password);
    bool createAccount() const { return m_createAccount; }
    void setCreateAccount(bool createAccount);
    // Blanks count as text: they are sent as typed.
    bool canAuthenticate() const { return !m_busy && !m_email.isEmpty() && !m_password.isEmpty(); }
    QString authButtonTitle() const;

    const std::optional<CloudAuthSession>& identity() const { return m_identity; }
    bool signedIn() const { return m_identity.has_value(); }
    QString accountEmail() const { return m_identity ? m_identity->user.email : QString(); }
    QString deviceID() const { return m_identity ? m_identity->deviceId : QString(); }
    QString deviceLine() const;
    // Empty until the poller's first successful poll.
    QString lastRefreshLine() const;
    CloudSyncAPIClient* api() const { return m_api.get(); }
    bool busy() const { return m_busy; }
    // The untranslated texts, as the operations wrote them.
    const std::optional<QString>& status() const { return m_status; }
    const std::optional<QString>& error() const { return m_error; }
    // The same in the page's language, empty when absent.
    QString statusText() const;
    QString errorText() const;
    int generation() const { return m_generation; }

    QString appearance() const;
    void setAppearance(const QString& appearance);
    QString language() const;
    void setLanguage(const QString& language);
    QString accent() const;
    void setAccent(const QString& accent);
    double fontSize() const;
    void setFontSize(double size);
    bool memoryEnabled() const;
    void setMemoryEnabled(bool enabled);

    // What the full refresh and the poller hold for the signed-in account.
    const std::shared_ptr<CloudSyncCoordinator>& coordinator() const { return m_coordinator; }
    const std::shared_ptr<CloudAttachmentFileCache>& attachmentCache() const { return m_attachmentCache; }
    const QList<CloudJSON::Object>& templates() const { return m_templates; }
    const QList<CloudJSON::Object>& skills() const { return m_skills; }
    const QList<CloudProposedMemory>& proposedMemories() const { return m_proposedMemories; }
    const QList<CloudSharedChat>& sharedChats() const { return m_sharedChats; }
    const QHash<QString, QList<CloudAttachmentMetadata>>& sharedAttachments() const { return m_sharedAttachments; }
    const std::optional<Date>& lastCloudRefresh() const { return m_lastCloudRefresh; }
    bool isReconciling() const { return m_isReconciling; }
    bool pollerRunning() const;
    CloudSyncPoller* poller() const { return m_poller.get(); }

    bool hasSelectedChat() const;
    QString selectedChatTitle() const;
    bool selectedChatShared() const { return m_selectedChatShared; }
    QString selectedChatState() const;
    const std::optional<CloudUploadProgress>& uploadProgress() const { return m_uploadProgress; }
    bool uploading() const { return m_uploadProgress.has_value(); }
    int uploadCompleted() const { return m_uploadProgress ? m_uploadProgress->completed : 0; }
    int uploadTotal() const { return m_uploadProgress ? m_uploadProgress->total : 0; }
    QString uploadStage() const;

    // Whether the application is the active one: kept on the main thread, read by the poller's.
    bool applicationActive() const { return m_applicationActive->load(); }

    // A section title or other page label in the page's language.
    Q_INVOKABLE QString translated(const QString& text) const;

    // The page shows: a client for the configured server and its stored session.
    Q_INVOKABLE void initialize();
    Q_INVOKABLE void saveEndpoint();
    Q_INVOKABLE void authenticate();
    // Local only: the server is told nothing.
    Q_INVOKABLE void signOut();
    // Loads everything the account shares and applies it here, then polls for shared chats.
    Q_INVOKABLE void refreshAll();
    // The page went out of view.
    Q_INVOKABLE void stopPoller();
    Q_INVOKABLE void refreshSelectedChat();
    Q_INVOKABLE void uploadPreferences();
    // Switches the selected chat's sync; "Reprendre l’envoi" switches it on again.
    Q_INVOKABLE void toggleSelectedChat(bool enabled);
    void toggleChat(const ChatThread& thread, bool enabled);
    // Sends what chats switched to sync still lack on the server.
    void reconcilePending(std::function<void()> done = {});
    void applyPreferences(const CloudJSON& reply);

    // The rows of a list reply: a bare array, or the first array under "items", "templates" or
    // "skills"; only its objects, in order.
    static QList<CloudJSON::Object> list(const CloudJSON& reply);
    // A failure's text: the skill installer's own, else the cloud error's description.
    static QString describeFailure(const std::exception_ptr& failure);

Q_SIGNALS:
    void modelChanged();
    void endpointChanged();
    void formChanged();
    void identityChanged();
    void deviceLineChanged();
    void busyChanged();
    void messagesChanged();
    void generationChanged();
    void appearanceChanged();
    void languageChanged();
    void accentChanged();
    void fontSizeChanged();
    void memoryEnabledChanged();
    void templatesChanged();
    void skillsChanged();
    void proposedMemoriesChanged();
    void sharedChatsChanged();
    void sharedAttachmentsChanged();
    void selectedChatChanged();
    void uploadProgressChanged();
    void pollerChanged();
    // A save, sign-in or sign-out ran to its end (success or failure).
    void operationFinished();
    // A full refresh ended: at its last step, at a failure, or because the page moved on.
    void refreshFinished();
    void reconcileFinished();
    void toggleFinished();
    void preferencesUploadFinished();

private:
    // `work` on a worker thread; the future settles with its result or its exception.
    template <typename Work>
    static auto inWorker(Work work) -> QFuture<std::invoke_result_t<Work>>
    {
        using T = std::invoke_result_t<Work>;
        auto promise = std::make_shared<QPromise<T>>();
        QFuture<T> future = promise->future();
        promise->start();
        QThreadPool::globalInstance()->start([promise, work = std::move(work)]() mutable {
            try {
                if constexpr (std::is_void_v<T>)
                    work();
                else
                    promise->addResult(work());
            } catch (...) {
                promise->setException(std::current_exception());
            }
            promise->finish();
        });
        return future;
    }
    // Calls `next` with the value, or `failed` with the failure, on the main thread; neither when
    // the page moved to another generation meanwhile (`stale` then, if given).
    template <typename T, typename Next, typename Failed>
    void await(QFuture<T> future, int generation, Next next, Failed failed, std::function<void()> stale = {})
    {
        future.then(this, [this, generation, next = std::move(next), failed = std::move(failed),
                           stale = std::move(stale)](QFuture<T> done) mutable {
            if (generation != m_generation) {
                if (stale) stale();
                return;
            }
            std::exception_ptr failure;
            if constexpr (std::is_void_v<T>) {
                try {
                    done.waitForFinished();
                } catch (...) {
                    failure = std::current_exception();
                }
                if (failure) return failed(failure);
                next();
            } else {
                std::optional<T> value;
                try {
                    value = done.result();
                } catch (...) {
                    failure = std::current_exception();
                }
                if (failure) return failed(failure);
                next(std::move(*value));
            }
        });
    }

    struct RefreshRun;
    void setBusy(bool busy);
    void setIdentity(const std::optional<CloudAuthSession>& identity);
    void setStatus(const std::optional<QString>& status);
    void setError(const std::optional<QString>& error);
    void setTemplates(QList<CloudJSON::Object> templates);
    void setSkills(QList<CloudJSON::Object> skills);
    void setProposedMemories(QList<CloudProposedMemory> memories);
    void setSharedChats(QList<CloudSharedChat> chats);
    void setSharedAttachments(QHash<QString, QList<CloudAttachmentMetadata>> attachments);
    void setSelectedChatShared(bool shared);
    void setUploadProgress(const std::optional<CloudUploadProgress>& progress);
    void setLastCloudRefresh(Date at);
    void settingChanged(const QString& key);
    int nextGeneration();
    // Installs `items` as the user's skills in every local profile off the main thread, then calls
    // `done` here with the failure's text, or none. An empty list removes them.
    void reconcileSkills(const QList<CloudJSON::Object>& items, const QString& userID,
                         std::function<void(std::optional<QString>)> done);
    void finishSave(const QUrl& saved, const QUrl& previous, const std::optional<CloudAuthSession>& previousSession);
    void finishSignOut(const std::optional<CloudAuthSession>& session);
    // `done` runs once the refresh ended, however it ended.
    void refresh(std::function<void()> done);
    void refreshPreferences(const std::shared_ptr<RefreshRun>& run);
    void refreshTemplates(const std::shared_ptr<RefreshRun>& run);
    void refreshSkills(const std::shared_ptr<RefreshRun>& run);
    void refreshChats(const std::shared_ptr<RefreshRun>& run);
    void endRefresh(const std::shared_ptr<RefreshRun>& run, const std::optional<QString>& failure);
    void startPoller();
    void applyChangedSharedChats();
    void uploadPending(const QStringList& ids, std::function<void()> done);
    void failToggle(int run, const QString& failure, bool sharedNow);
    void endToggle(int run);

    QPointer<AppModel> m_model;
    // Shared chats card: fed by the page with its list, client and attachment cache.
    SharedChatsCardState* m_sharedChatsCard = nullptr;
    QMetaObject::Connection m_selectionConnection;
    QString m_endpoint;
    QString m_email;
    QString m_password;
    bool m_createAccount = false;
    std::optional<CloudAuthSession> m_identity;
    std::shared_ptr<CloudSyncAPIClient> m_api;
    std::shared_ptr<CloudSyncCoordinator> m_coordinator;
    std::shared_ptr<CloudAttachmentFileCache> m_attachmentCache;
    std::unique_ptr<CloudSyncPoller> m_poller;
    bool m_busy = false;
    std::optional<QString> m_status;
    std::optional<QString> m_error;
    int m_generation = 0;
    QList<CloudJSON::Object> m_templates;
    QList<CloudJSON::Object> m_skills;
    QList<CloudProposedMemory> m_proposedMemories;
    QList<CloudSharedChat> m_sharedChats;
    QHash<QString, QList<CloudAttachmentMetadata>> m_sharedAttachments;
    std::optional<Date> m_lastCloudRefresh;
    bool m_isReconciling = false;
    bool m_selectedChatShared = false;
    std::optional<CloudUploadProgress> m_uploadProgress;
    std::shared_ptr<std::atomic<bool>> m_applicationActive;
    int m_pollerSerial = 0;
    int m_toggleRun = 0;

    // Memory, SSH and skills cards
    Q_PROPERTY(QVariantList memoryRows READ memoryRows NOTIFY proposedMemoriesChanged)
    Q_PROPERTY(QVariantList sshRows READ sshRows NOTIFY templatesChanged)
    Q_PROPERTY(bool showSSHForm READ showSSHForm WRITE setShowSSHForm NOTIFY sshFormChanged)
    Q_PROPERTY(QString sshLabel READ sshLabel WRITE setSSHLabel NOTIFY sshFormChanged)
    Q_PROPERTY(QString sshHost READ sshHost WRITE setSSHHost NOTIFY sshFormChanged)
    Q_PROPERTY(QString sshPort READ sshPort WRITE setSSHPort NOTIFY sshFormChanged)
    Q_PROPERTY(QString sshUsername READ sshUsername WRITE setSSHUsername NOTIFY sshFormChanged)
    Q_PROPERTY(QString sshProxyJump READ sshProxyJump WRITE setSSHProxyJump NOTIFY sshFormChanged)
    Q_PROPERTY(QString sshNetbirdPeer READ sshNetbirdPeer WRITE setSSHNetbirdPeer NOTIFY sshFormChanged)
    Q_PROPERTY(bool sshFormComplete READ sshFormComplete NOTIFY sshFormChanged)
    Q_PROPERTY(QVariantList skillRows READ skillRows NOTIFY skillsChanged)
    Q_PROPERTY(QVariantList openSkills READ openSkills NOTIFY selectedSkillChanged)
    Q_PROPERTY(int openSkillRow READ openSkillRow NOTIFY openSkillRowChanged)
    Q_PROPERTY(bool showSkillForm READ showSkillForm WRITE setShowSkillForm NOTIFY skillFormChanged)
    Q_PROPERTY(QString skillName READ skillName WRITE setSkillName NOTIFY skillFormChanged)
    Q_PROPERTY(QString skillDescription READ skillDescription WRITE setSkillDescription NOTIFY skillFormChanged)
    Q_PROPERTY(QString skillContent READ skillContent WRITE setSkillContent NOTIFY skillFormChanged)
    Q_PROPERTY(bool skillFormComplete READ skillFormComplete NOTIFY skillFormChanged)

public:
    enum class RemoteItemKind { ssh, skill };

    // Per candidate: id, content, kind and scope (with " · " and its id when it has one).
    QVariantList memoryRows() const;
    Q_INVOKABLE void refreshProposedMemories();
    // `status` is "ACTIVE" (keep) or "DISABLED" (drop); the row goes once the server agreed.
    Q_INVOKABLE void reviewMemory(const QString& memoryID, const QString& status);

    // Per row: title, host, enabled, switchable.
    QVariantList sshRows() const;
    // Per row: title, description, content, enabled, switchable.
    QVariantList skillRows() const;

    // Asks the server for the item's other state on this device, then applies the new list here.
    void toggleRemoteItem(const CloudJSON::Object& item, RemoteItemKind kind);
    Q_INVOKABLE void toggleTemplate(int row);
    Q_INVOKABLE void toggleSkill(int row);

    bool showSSHForm() const { return m_showSSHForm; }
    void setShowSSHForm(bool show);
    QString sshLabel() const { return m_sshLabel; }
    void setSSHLabel(const QString& text);
    QString sshHost() const { return m_sshHost; }
    void setSSHHost(const QString& text);
    QString sshPort() const { return m_sshPort; }
    void setSSHPort(const QString& text);
    QString sshUsername() const { return m_sshUsername; }
    void setSSHUsername(const QString& text);
    QString sshProxyJump() const { return m_sshProxyJump; }
    void setSSHProxyJump(const QString& text);
    QString sshNetbirdPeer() const { return m_sshNetbirdPeer; }
    void setSSHNetbirdPeer(const QString& text);
    // Label, host and a port that reads as a decimal integer; the range is checked at the click.
    bool sshFormComplete() const;
    // An optional sign and decimal digits, nothing else, within 64 bits.
    static std::optional<qint64> decimalInteger(const QString& text);
    Q_INVOKABLE void addSSH();

    const std::optional<QString>& selectedSkillID() const { return m_selectedSkillID; }
    // Opens the row's skill, or closes it when it is the open one.
    Q_INVOKABLE void selectSkill(int row);
    // Only a row with a text id can be open.
    bool skillIsOpen(int row) const;
    QVariantList openSkills() const;
    // The open skill's row, -1 when none is; follows the selection and the list.
    int openSkillRow() const;
    bool showSkillForm() const { return m_showSkillForm; }
    void setShowSkillForm(bool show);
    QString skillName() const { return m_skillName; }
    void setSkillName(const QString& text);
    QString skillDescription() const { return m_skillDescription; }
    void setSkillDescription(const QString& text);
    QString skillContent() const { return m_skillContent; }
    void setSkillContent(const QString& text);
    bool skillFormComplete() const { return !m_skillName.isEmpty() && !m_skillContent.isEmpty(); }
    Q_INVOKABLE void addSkill();

Q_SIGNALS:
    void selectedSkillChanged();
    void openSkillRowChanged();
    void sshFormChanged();
    void skillFormChanged();
    // A memory, SSH or skill operation ran to its end (success or failure).
    void cardOperationFinished();

private:
    void endCardOperation(bool wasBusy);
    void fetchTemplatesAfterChange(const std::shared_ptr<CloudSyncAPIClient>& api, int generation, bool resetForm);
    // Route file and machines for the rows; the failure's text, or none.
    std::optional<QString> applyRoutes(const QList<CloudJSON::Object>& rows);
    void installSwitchedSkills(const std::shared_ptr<CloudSyncAPIClient>& api, const QString& id, bool wasOn,
                               int generation);
    void revertSkill(const std::shared_ptr<CloudSyncAPIClient>& api, const QString& id, bool wasOn, int generation,
                     const QString& failure);

    std::optional<QString> m_selectedSkillID;
    bool m_showSSHForm = false;
    QString m_sshLabel;
    QString m_sshHost;
    QString m_sshPort = QStringLiteral("22");
    QString m_sshUsername;
    QString m_sshProxyJump;
    QString m_sshNetbirdPeer;
    bool m_showSkillForm = false;
    QString m_skillName;
    QString m_skillDescription;
    QString m_skillContent;
    // End of memory, SSH and skills cards
};
