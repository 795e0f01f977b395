#pragma once

#include "model/AccountModels.h"
#include "model/ChatModels.h"
#include "model/TeamModels.h"

#include <QColor>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>

class AppModel;

// The settings' rules, free of any view: its tabs and their search, the account and
// machine filters, the archived chats' groups and filters, and the removal it asks to confirm.
namespace ManageView {

// Which machines the connections tab lists.
enum class ConnectionScope { thisMac, ssh };
QString rawText(ConnectionScope scope);
std::optional<ConnectionScope> connectionScopeFromRawText(const QString& text);
QList<ConnectionScope> allConnectionScopes();

// The eight tabs in list order; the title is also the value the window's `tab` holds.
struct Tab {
    QString title;
    QString icon;
};
const QList<Tab>& tabs();
// What fills the content area for a tab title: "accounts", "usage", "openrouter",
// "connections", "cloud", "appearance", "agents" or "archived"; any other title gives "accounts".
QString content(const QString& tab);

// Whether the tab's row is listed: a blank query lists every tab; otherwise the untrimmed query
// is looked for in the title translated into `appLanguage`, ignoring case and diacritics.
bool showsSetting(const QString& title, const QString& query, const QString& appLanguage);

// "Ravev", "Claude", "OpenRouter" and the symbol of their cards.
QString providerTitle(Provider provider);
QString providerSymbol(Provider provider);

// The accounts whose name or provider title contains the trimmed query.
QList<Account> filteredAccounts(const QList<Account>& accounts, const QString& query);
// The machines of the scope; in the SSH scope the trimmed query narrows them by name, alias or
// folder.
QList<Host> filteredHosts(const QList<Host>& hosts, ConnectionScope scope, const QString& query);

// The key of an account check on a machine in the window's status table.
inline QString checkKey(const QString& accountID, const QString& hostID)
{
    return accountID + QLatin1Char(':') + hostID;
}

// One project of archived chats: machine id, U+001F, folder. The chats point into the list the
// groups were made from; it must outlive them unchanged.
struct ArchiveProject {
    QString id;
    QString title;
    std::optional<Host> host;
    QList<const ChatThread*> threads;

    bool operator==(const ArchiveProject&) const = default;
};
QString archiveProjectID(const ChatThread& thread);
// The archived chats of `threads`, most recently archived first (stable), as places in `threads`:
// chat records are large, and a page of thousands is filtered and grouped on every keystroke.
QList<const ChatThread*> archivedThreads(const QList<ChatThread>& threads);
// Groups by project, each keeping the given order; the project archived last comes first.
QList<ArchiveProject> archiveProjects(const QList<const ChatThread*>& threads, const QList<Host>& hosts);
// `archived` narrowed by account, project and the trimmed search text (title, folder, machine
// name, account name).
QList<const ChatThread*> filteredArchivedThreads(const QList<const ChatThread*>& archived, const QString& accountID,
                                                 const QString& projectID, const QString& query,
                                                 const QList<Host>& hosts, const QList<Account>& accounts);

// The chats that deleting `threadID` takes with it: the members of the teams it roots, theirs in
// turn, never the chat itself.
QStringList teamMembersDeletedWith(const QString& threadID, const QList<AgentTeam>& teams);

// A removal awaiting confirmation: a copy of the record.
struct Removal {
    enum class Kind { account, host, thread };

    Kind kind = Kind::account;
    Account account;
    Host host;
    ChatThread thread;
    // Thread removals: how many team members go with the chat.
    int teamMemberCount = 0;

    static Removal ofAccount(const Account& account);
    static Removal ofHost(const Host& host);
    static Removal ofThread(const ChatThread& thread, int teamMemberCount = 0);

    // "account-", "host-" or "thread-" followed by the record's id.
    QString id() const;
    QString title() const;
    QString detail() const;

    bool operator==(const Removal&) const = default;
};

} // namespace ManageView

// The settings' state (ManageView.qml and its tab pages): the selected tab and the
// sidebar search, the accounts, connections and archived chats pages, the status of each check,
// the two account sheets and the removal confirmation. Lives as long as the window; the stored
// settings are read from user defaults.
class ManageViewState : public QObject {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QObject* model READ model WRITE setModel NOTIFY modelChanged)
    // Frame
    Q_PROPERTY(QString tab READ tab WRITE setTab NOTIFY frameChanged)
    Q_PROPERTY(QString settingsQuery READ settingsQuery WRITE setSettingsQuery NOTIFY frameChanged)
    Q_PROPERTY(QString appLanguage READ appLanguage NOTIFY frameChanged)
    Q_PROPERTY(QString content READ content NOTIFY frameChanged)
    // {title, label, icon, selected} for each listed tab.
    Q_PROPERTY(QVariantList tabRows READ tabRows NOTIFY frameChanged)
    Q_PROPERTY(QColor accentColor READ accentColor NOTIFY frameChanged)

    // Accounts tab
    Q_PROPERTY(QString accountQuery READ accountQuery WRITE setAccountQuery NOTIFY accountsChanged)
    Q_PROPERTY(bool addingAccount READ addingAccount WRITE setAddingAccount NOTIFY accountsChanged)
    Q_PROPERTY(QString accountName READ accountName WRITE setAccountName NOTIFY accountsChanged)
    Q_PROPERTY(QString provider READ providerText WRITE setProviderText NOTIFY accountsChanged)
    Q_PROPERTY(bool canAddAccount READ canAddAccount NOTIFY accountsChanged)
    Q_PROPERTY(QVariantList accountCards READ accountCards NOTIFY accountsChanged)
    Q_PROPERTY(QString accountsEmptyText READ accountsEmptyText NOTIFY accountsChanged)

    // Claude token sheet
    Q_PROPERTY(bool claudeTokenPresented READ claudeTokenPresented NOTIFY tokenSheetChanged)
    Q_PROPERTY(QString claudeTokenInput READ claudeTokenInput WRITE setClaudeTokenInput NOTIFY tokenSheetChanged)
    Q_PROPERTY(bool claudeTokenVisible READ claudeTokenVisible WRITE setClaudeTokenVisible NOTIFY tokenSheetChanged)
    Q_PROPERTY(bool canConnectClaudeToken READ canConnectClaudeToken NOTIFY tokenSheetChanged)

    // Connections tab
    Q_PROPERTY(QString connectionScope READ connectionScopeText WRITE setConnectionScopeText NOTIFY connectionsChanged)
    Q_PROPERTY(QString hostQuery READ hostQuery WRITE setHostQuery NOTIFY connectionsChanged)
    Q_PROPERTY(QString hostName READ hostName WRITE setHostName NOTIFY connectionsChanged)
    Q_PROPERTY(QString hostAlias READ hostAlias WRITE setHostAlias NOTIFY connectionsChanged)
    Q_PROPERTY(QString hostDirectory READ hostDirectory WRITE setHostDirectory NOTIFY connectionsChanged)
    Q_PROPERTY(bool canAddHost READ canAddHost NOTIFY connectionsChanged)
    Q_PROPERTY(QString hostsTitle READ hostsTitle NOTIFY connectionsChanged)
    Q_PROPERTY(QVariantList hostRows READ hostRows NOTIFY connectionsChanged)
    Q_PROPERTY(QString hostsEmptyText READ hostsEmptyText NOTIFY connectionsChanged)
    Q_PROPERTY(QVariantList localAccountRows READ localAccountRows NOTIFY connectionsChanged)

    // Archived chats tab
    Q_PROPERTY(QString archivedQuery READ archivedQuery WRITE setArchivedQuery NOTIFY archivedChanged)
    Q_PROPERTY(QString archivedAccountID READ archivedAccountID WRITE setArchivedAccountID NOTIFY archivedChanged)
    Q_PROPERTY(QString archivedProjectID READ archivedProjectID WRITE setArchivedProjectID NOTIFY archivedChanged)
    Q_PROPERTY(bool hasArchivedThreads READ hasArchivedThreads NOTIFY archivedChanged)
    Q_PROPERTY(QVariantList archivedGroups READ archivedGroups NOTIFY archivedChanged)
    Q_PROPERTY(QString archivedEmptyText READ archivedEmptyText NOTIFY archivedChanged)
    Q_PROPERTY(QVariantList archivedAccountOptions READ archivedAccountOptions NOTIFY archivedChanged)
    Q_PROPERTY(QVariantList archivedProjectOptions READ archivedProjectOptions NOTIFY archivedChanged)
    Q_PROPERTY(bool showingDeleteAllArchived READ showingDeleteAllArchived WRITE setShowingDeleteAllArchived NOTIFY
                   archivedChanged)
    Q_PROPERTY(QString deleteAllButtonTitle READ deleteAllButtonTitle NOTIFY archivedChanged)

    // Removal confirmation
    Q_PROPERTY(bool hasRemoval READ hasRemoval NOTIFY removalChanged)
    Q_PROPERTY(QString removalID READ removalID NOTIFY removalChanged)
    Q_PROPERTY(QString removalTitle READ removalTitle NOTIFY removalChanged)
    Q_PROPERTY(QString removalDetail READ removalDetail NOTIFY removalChanged)

public:
    explicit ManageViewState(QObject* parent = nullptr);
    ~ManageViewState() override;

    QObject* model() const;
    void setModel(QObject* model);
    AppModel* appModel() const;

    // Frame
    QString tab() const { return m_tab; }
    void setTab(const QString& tab);
    // The tab given by the opener, applied when the window appears.
    Q_INVOKABLE void applyInitialTab(const QString& tab) { setTab(tab); }
    QString settingsQuery() const { return m_settingsQuery; }
    void setSettingsQuery(const QString& query);
    QString appLanguage() const;
    QString content() const { return ManageView::content(m_tab); }
    QVariantList tabRows() const;
    QColor accentColor() const;
    // Any of the window's sheets or alerts is up: Escape closes that, not the window.
    Q_INVOKABLE bool hasOpenSheet() const;

    // Account checks. Only the newest answer of a key counts.
    void check(const Account& account, const Host& host);
    // Every check enters the status table here: `run` starts it and hands its answer back.
    using CheckRun = std::function<void(std::function<void(const QString&)>)>;
    void startCheck(const QString& key, const CheckRun& run);
    const QHash<QString, QString>& statuses() const { return m_statuses; }
    const QSet<QString>& checking() const { return m_checking; }

    // Accounts tab
    QString accountQuery() const { return m_accountQuery; }
    void setAccountQuery(const QString& query);
    bool addingAccount() const { return m_addingAccount; }
    void setAddingAccount(bool adding);
    QString accountName() const { return m_accountName; }
    void setAccountName(const QString& name);
    Provider provider() const { return m_provider; }
    void setProvider(Provider provider);
    QString providerText() const { return rawText(m_provider); }
    void setProviderText(const QString& text);
    bool canAddAccount() const { return !m_accountName.trimmed().isEmpty(); }
    QList<Account> filteredAccounts() const;
    QVariantList accountCards() const;
    QString accountsEmptyText() const;
    const QSet<QString>& expandedAccountIDs() const { return m_expandedAccountIDs; }
    Q_INVOKABLE void addAccount();
    Q_INVOKABLE void toggleAccountOptions(const QString& accountID);
    // A card came on screen: an account the model never prepared is prepared now.
    Q_INVOKABLE void accountCardAppeared(const QString& accountID);
    // "connect", "connectClaude", "pasteToken", "disconnect" or "verify".
    Q_INVOKABLE void runAccountOption(const QString& accountID, const QString& option);
    Q_INVOKABLE void requestAccountRemoval(const QString& accountID);

    // Claude token sheet
    bool claudeTokenPresented() const { return m_claudeTokenAccount.has_value(); }
    const std::optional<Account>& claudeTokenAccount() const { return m_claudeTokenAccount; }
    QString claudeTokenInput() const { return m_claudeTokenInput; }
    void setClaudeTokenInput(const QString& input);
    bool claudeTokenVisible() const { return m_claudeTokenVisible; }
    void setClaudeTokenVisible(bool visible);
    bool canConnectClaudeToken() const { return !m_claudeTokenInput.trimmed().isEmpty(); }
    Q_INVOKABLE void closeClaudeToken();
    // Closes the sheet when the model stored the token; keeps it open (its reason in the model's
    // error text) otherwise.
    Q_INVOKABLE bool connectClaudeToken();

    // Login sheet: every way of closing it stops the login, so no program waits on its input.
    Q_INVOKABLE void dismissLogin();

    // Connections tab
    ManageView::ConnectionScope connectionScope() const { return m_connectionScope; }
    void setConnectionScope(ManageView::ConnectionScope scope);
    QString connectionScopeText() const { return ManageView::rawText(m_connectionScope); }
    void setConnectionScopeText(const QString& text);
    QString hostQuery() const { return m_hostQuery; }
    void setHostQuery(const QString& query);
    QString hostName() const { return m_hostName; }
    void setHostName(const QString& name);
    QString hostAlias() const { return m_hostAlias; }
    void setHostAlias(const QString& alias);
    QString hostDirectory() const { return m_hostDirectory; }
    void setHostDirectory(const QString& directory);
    bool canAddHost() const;
    QList<Host> filteredHosts() const;
    QString hostsTitle() const;
    QVariantList hostRows() const;
    QString hostsEmptyText() const;
    QVariantList localAccountRows() const;
    // Keeps name and alias when the model refused the machine.
    Q_INVOKABLE void addHost();
    Q_INVOKABLE void testHost(const QString& hostID);
    Q_INVOKABLE void setHostDirectoryDraft(const QString& hostID, const QString& directory);
    Q_INVOKABLE void saveHostDirectory(const QString& hostID);
    Q_INVOKABLE void requestHostRemoval(const QString& hostID);
    Q_INVOKABLE void checkLocalAccount(const QString& accountID);
    Q_INVOKABLE void connectLocalAccount(const QString& accountID);

    // Archived chats tab
    QString archivedQuery() const { return m_archivedQuery; }
    void setArchivedQuery(const QString& query);
    QString archivedAccountID() const { return m_archivedAccountID; }
    void setArchivedAccountID(const QString& id);
    QString archivedProjectID() const { return m_archivedProjectID; }
    void setArchivedProjectID(const QString& id);
    QList<const ChatThread*> archivedThreads() const;
    QList<const ChatThread*> filteredArchivedThreads() const;
    bool hasArchivedThreads() const;
    QVariantList archivedGroups() const;
    QString archivedEmptyText() const;
    QVariantList archivedAccountOptions() const;
    QVariantList archivedProjectOptions() const;
    bool showingDeleteAllArchived() const { return m_showingDeleteAllArchived; }
    void setShowingDeleteAllArchived(bool showing);
    // The archived chats and every team member that deleting them takes along.
    int deleteAllCount() const;
    QString deleteAllButtonTitle() const;
    Q_INVOKABLE void restoreThread(const QString& threadID);
    Q_INVOKABLE void requestThreadRemoval(const QString& threadID);
    Q_INVOKABLE void deleteAllArchived();

    // Removal confirmation
    const std::optional<ManageView::Removal>& removal() const { return m_removal; }
    void setRemoval(const std::optional<ManageView::Removal>& removal);
    bool hasRemoval() const { return m_removal.has_value(); }
    QString removalID() const { return m_removal ? m_removal->id() : QString(); }
    QString removalTitle() const { return m_removal ? m_removal->title() : QString(); }
    QString removalDetail() const { return m_removal ? m_removal->detail() : QString(); }
    // "Supprimer": performs the shown removal, then closes the alert.
    Q_INVOKABLE void confirmRemoval();
    // "Annuler" or any other dismissal.
    Q_INVOKABLE void cancelRemoval() { setRemoval(std::nullopt); }
    void performRemoval(const ManageView::Removal& removal);

Q_SIGNALS:
    void modelChanged();
    void frameChanged();
    void accountsChanged();
    void tokenSheetChanged();
    void connectionsChanged();
    void archivedChanged();
    void removalChanged();
    // The accounts page scrolls its add form into view, then focuses its name field.
    void revealAccountForm();

private:
    void modelListsChanged();
    void loginCompleted();
    void settingChanged(const QString& key);
    void checkedListsChanged();
    std::optional<Account> accountWithID(const QString& id) const;
    std::optional<Host> hostWithID(const QString& id) const;
    std::optional<Host> localHost() const;
    QString localized(const QString& text) const;

    QPointer<AppModel> m_model;
    QList<QMetaObject::Connection> m_modelConnections;

    QString m_tab = QStringLiteral("Comptes");
    QString m_settingsQuery;

    QHash<QString, QString> m_statuses;
    QSet<QString> m_checking;
    QHash<QString, quint64> m_checkGenerations;
    quint64 m_nextCheckGeneration = 0;

    QString m_accountQuery;
    bool m_addingAccount = false;
    QString m_accountName;
    Provider m_provider = Provider::ravev;
    QSet<QString> m_expandedAccountIDs;

    std::optional<Account> m_claudeTokenAccount;
    QString m_claudeTokenInput;
    bool m_claudeTokenVisible = false;

    ManageView::ConnectionScope m_connectionScope = ManageView::ConnectionScope::thisMac;
    QString m_hostQuery;
    QString m_hostName;
    QString m_hostAlias;
    QString m_hostDirectory = QStringLiteral("/home/coder");
    QHash<QString, QString> m_hostDirectories;

    QString m_archivedQuery;
    QString m_archivedAccountID;
    QString m_archivedProjectID;
    bool m_showingDeleteAllArchived = false;
    QStringList m_archiveProjectIDs;

    std::optional<ManageView::Removal> m_removal;
};
