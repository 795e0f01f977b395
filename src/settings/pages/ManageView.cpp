/*
 * Holds the rules and state behind the settings window: which tabs and rows a search leaves, how
 * archived chats are sorted and grouped by machine and folder, and what a deletion takes with it.
 * The free functions work on the lists handed to them; ManageViewState feeds them from the
 * AppModel and turns model and settings signals into its own, so the lists are read again. A
 * removal is first held as pending and reaches the model on confirmation. Connection checks carry
 * a number, so a late answer cannot replace a newer one.
 */
#include "settings/pages/ManageView.h"

#include "app/ZudevLocalization.h"
#include "platform/TextSearch.h"
#include "platform/UserDefaults.h"
#include "settings/pages/Appearance.h"
#include "state/AppModel.h"

#include <QVariantMap>
#include <algorithm>
#include <limits>

namespace ManageView {

// These texts are also what connectionScopeFromRawText() compares with, so changing one changes
// what that function accepts.
QString rawText(ConnectionScope scope)
{
    return scope == ConnectionScope::ssh ? QStringLiteral("SSH") : QStringLiteral("Ce Mac");
}

std::optional<ConnectionScope> connectionScopeFromRawText(const QString& text)
{
    // The match is exact, case included: "SSH" gives a scope, "ssh" gives none.
    for (ConnectionScope scope : allConnectionScopes())
        if (rawText(scope) == text) return scope;
    return std::nullopt;
}

QList<ConnectionScope> allConnectionScopes()
{
    return {ConnectionScope::thisMac, ConnectionScope::ssh};
}

// A title is the tab's identity as well as the text to translate: content() looks it up and
// tabRows() compares it with the current tab. A renamed title must change in content() too. The
// list's order is the order of the rows.
const QList<Tab>& tabs()
{
    static const QList<Tab> list = {
        {QStringLiteral("Apparence"), QStringLiteral("paintpalette")},
        {QStringLiteral("Agents"), QStringLiteral("text.book.closed")},
        {QStringLiteral("Comptes"), QStringLiteral("person.crop.circle")},
        {QStringLiteral("OpenRouter"), QStringLiteral("network")},
        {QStringLiteral("Utilisation"), QStringLiteral("gauge")},
        {QStringLiteral("Connexions"), QStringLiteral("network")},
        {QStringLiteral("Cloud Zudev"), QStringLiteral("cloud")},
        {QStringLiteral("Chats archivés"), QStringLiteral("archivebox")},
    };
    return list;
}

QString content(const QString& tab)
{
    static const QHash<QString, QString> pages = {
        {QStringLiteral("Comptes"), QStringLiteral("accounts")},
        {QStringLiteral("Utilisation"), QStringLiteral("usage")},
        {QStringLiteral("OpenRouter"), QStringLiteral("openrouter")},
        {QStringLiteral("Connexions"), QStringLiteral("connections")},
        {QStringLiteral("Cloud Zudev"), QStringLiteral("cloud")},
        {QStringLiteral("Apparence"), QStringLiteral("appearance")},
        {QStringLiteral("Agents"), QStringLiteral("agents")},
        {QStringLiteral("Chats archivés"), QStringLiteral("archived")},
    };
    // A title without an entry opens the accounts page.
    return pages.value(tab, QStringLiteral("accounts"));
}

// The search runs on the title as translated into appLanguage, so the user finds a tab by the
// words on screen and not by its French source text.
bool showsSetting(const QString& title, const QString& query, const QString& appLanguage)
{
    if (query.trimmed().isEmpty()) return true;
    // Trimmed only to tell blank from not: "app " must not match "Apparence".
    return localizedStandardContains(ZudevLocalization::string(title, appLanguage), query);
}

QString providerTitle(Provider provider)
{
    // The global overload is named outright, as the rawText() of this namespace takes a
    // ConnectionScope.
    return ::rawText(provider);
}

QString providerSymbol(Provider provider)
{
    switch (provider) {
    case Provider::ravev: return QStringLiteral("sparkle");
    case Provider::claude: return QStringLiteral("asterisk");
    case Provider::openrouter: return QStringLiteral("network");
    }
    // Reached only by a value outside the enumerators. The switch has no default, which lets a
    // compiler point out a provider added without a symbol.
    return QStringLiteral("sparkle");
}

// An account stays when its name or its provider's title matches, so a provider's name finds its
// accounts whatever they are called. The order is kept, and a blank query returns the list as it
// is.
QList<Account> filteredAccounts(const QList<Account>& accounts, const QString& query)
{
    const QString trimmed = query.trimmed();
    if (trimmed.isEmpty()) return accounts;
    const LocalizedStandardSearch search(trimmed);
    QList<Account> result;
    for (const Account& account : accounts)
        if (search.matches(account.name) || search.matches(providerTitle(account.provider))) result.append(account);
    return result;
}

QList<Host> filteredHosts(const QList<Host>& hosts, ConnectionScope scope, const QString& query)
{
    const QString trimmed = query.trimmed();
    QList<Host> result;
    std::optional<LocalizedStandardSearch> search;
    // The query narrows only the SSH list. For this Mac the search stays unset and the scope test
    // alone decides.
    if (scope == ConnectionScope::ssh && !trimmed.isEmpty()) search.emplace(trimmed);
    for (const Host& host : hosts) {
        // An alias marks a remote machine. A host is skipped when having one disagrees with the
        // scope: no alias under ssh is false against true, so it is left out.
        if (host.sshAlias.has_value() != (scope == ConnectionScope::ssh)) continue;
        if (search && !search->matches(host.name) && !search->matches(host.sshAlias.value_or(QString()))
            && !search->matches(host.workDirectory))
            continue;
        result.append(host);
    }
    return result;
}

QString archiveProjectID(const ChatThread& thread)
{
    // The separator keeps the two parts apart: without it, "h1" with "2/x" and "h12" with "/x"
    // would both read "h12/x". inArchiveProject() relies on this same layout.
    return thread.hostID + QChar(0x1F) + thread.workDirectory;
}

namespace {
// archiveProjectID(thread) == projectID, without building the id.
bool inArchiveProject(const ChatThread& thread, QStringView projectID)
{
    const qsizetype host = thread.hostID.size();
    // The length is tested first, which keeps at(host) in range and makes prefix, separator and
    // suffix cover the whole id. With a host of 2 characters and a folder of 4, the id must have
    // 7, with the separator at index 2.
    return projectID.size() == host + 1 + thread.workDirectory.size() && projectID.at(host) == QChar(0x1F)
           && projectID.startsWith(thread.hostID) && projectID.endsWith(thread.workDirectory);
}
} // namespace

// The result points into the caller's list and owns nothing, so it must not outlive that list or a
// change to it.
QList<const ChatThread*> archivedThreads(const QList<ChatThread>& threads)
{
    QList<const ChatThread*> archived;
    for (const ChatThread& thread : threads)
        if (thread.archivedAt) archived.append(&thread);
    // Newest first, and chats with equal dates keep their incoming order. Both dates can be
    // dereferenced because the loop above took only chats that have one.
    std::stable_sort(archived.begin(), archived.end(),
                     [](const ChatThread* a, const ChatThread* b) { return *b->archivedAt < *a->archivedAt; });
    return archived;
}

// Groups chats by machine and folder in one pass, then sorts the groups by their first chat.
// Within a group the incoming order is kept, so threads must come newest first, as
// archivedThreads() gives them, for the first chat to stand for the group's latest archiving.
QList<ArchiveProject> archiveProjects(const QList<const ChatThread*>& threads, const QList<Host>& hosts)
{
    QList<ArchiveProject> groups;
    QHash<QString, qsizetype> indexByID;
    for (const ChatThread* thread : threads) {
        const QString id = archiveProjectID(*thread);
        const auto found = indexByID.constFind(id);
        if (found != indexByID.constEnd()) {
            // The stored positions hold because groups are only appended during this loop; the
            // sort comes after the last lookup.
            groups[*found].threads.append(thread);
            continue;
        }
        indexByID.insert(id, groups.size());
        ArchiveProject group;
        group.id = id;
        const auto host = std::find_if(hosts.begin(), hosts.end(), [&](const Host& h) { return h.id == thread->hostID; });
        // A chat whose machine is no longer listed still gets its group, with no host set.
        if (host != hosts.end()) group.host = *host;
        // Empty parts are skipped, so "/work/app/" gives "app". The root folder "/" gives nothing
        // and falls back to the whole path on the next line.
        group.title = thread->workDirectory.section(u'/', -1, -1, QString::SectionSkipEmpty);
        if (group.title.isEmpty()) group.title = thread->workDirectory;
        // The same folder name can exist on several machines, so a remote group adds its machine:
        // "app · server".
        if (group.host && group.host->sshAlias) group.title += QStringLiteral(" · ") + group.host->name;
        group.threads.append(thread);
        groups.append(std::move(group));
    }
    // A chat without archive date counts as archived in the most distant past.
    const auto archivedAt = [](const ArchiveProject& group) {
        // first() has a chat to return in each group, since a group is created together with its
        // first one.
        const std::optional<Date>& date = group.threads.first()->archivedAt;
        return date ? date->secondsSince1970 : -std::numeric_limits<double>::infinity();
    };
    std::stable_sort(groups.begin(), groups.end(),
                     [&](const ArchiveProject& a, const ArchiveProject& b) { return archivedAt(b) < archivedAt(a); });
    return groups;
}

// Account, project and search text must all agree for a chat to stay; an empty one sets no limit.
// The order of archived is kept, and the result holds the same pointers, so it depends on the same
// chat list.
QList<const ChatThread*> filteredArchivedThreads(const QList<const ChatThread*>& archived, const QString& accountID,
                                                 const QString& projectID, const QString& query,
                                                 const QList<Host>& hosts, const QList<Account>& accounts)
{
    const QString trimmed = query.trimmed();
    // Nothing to leave out: the same list, shared.
    if (accountID.isEmpty() && projectID.isEmpty() && trimmed.isEmpty()) return archived;
    std::optional<LocalizedStandardSearch> search;
    // Machines, accounts and folders repeat across thousands of chats: each distinct text is
    // searched once per query.
    QHash<QString, bool> hostMatches;
    QHash<QString, bool> accountMatches;
    QHash<QString, bool> folderMatches;
    if (!trimmed.isEmpty()) {
        search.emplace(trimmed);
        // The tables are filled before the chats are walked. When an id occurs twice, its first
        // entry decides.
        for (const Host& host : hosts)
            if (!hostMatches.contains(host.id)) hostMatches.insert(host.id, search->matches(host.name));
        for (const Account& account : accounts)
            if (!accountMatches.contains(account.id)) accountMatches.insert(account.id, search->matches(account.name));
    }
    // Folders are known only from the chats themselves, so each one is searched when first met and
    // then remembered, a miss included.
    const auto folderMatchesSearch = [&](const QString& folder) {
        auto found = folderMatches.constFind(folder);
        if (found == folderMatches.constEnd()) found = folderMatches.insert(folder, search->matches(folder));
        return *found;
    };

    QList<const ChatThread*> result;
    result.reserve(archived.size());
    for (const ChatThread* place : archived) {
        const ChatThread& thread = *place;
        if (!accountID.isEmpty() && thread.accountID != accountID) continue;
        if (!projectID.isEmpty() && !inArchiveProject(thread, projectID)) continue;
        if (search) {
            // value() gives false for an id that is not listed, so a chat whose machine or account
            // is gone can still be found by folder or title. The title comes last because it is
            // the one text searched afresh for each chat.
            const bool found = hostMatches.value(thread.hostID) || accountMatches.value(thread.accountID)
                               || folderMatchesSearch(thread.workDirectory) || search->matches(thread.title);
            if (!found) continue;
        }
        result.append(place);
    }
    return result;
}

QStringList teamMembersDeletedWith(const QString& threadID, const QList<AgentTeam>& teams)
{
    // The same walk as the model's deletion: a member that roots a team of its own takes it too.
    QStringList members;
    // Starting with the root itself keeps it out of the result and, with the test below, ends the
    // walk when teams refer to each other. If A leads B and C, and B leads D and A, the result is
    // B, C, D.
    QSet<QString> visited{threadID};
    QStringList pending{threadID};
    while (!pending.isEmpty()) {
        const QString root = pending.takeFirst();
        for (const AgentTeam& team : teams) {
            if (team.rootThreadID != root) continue;
            for (const AgentTeamMember& member : team.members) {
                if (visited.contains(member.threadID)) continue;
                visited.insert(member.threadID);
                members.append(member.threadID);
                pending.append(member.threadID);
            }
        }
    }
    return members;
}

// A Removal carries its own copy of what is to go, so the question can still be worded if the
// model's lists change meanwhile. Only the field that belongs to kind is filled, and the methods
// below read no other.
Removal Removal::ofAccount(const Account& account)
{
    Removal removal;
    removal.kind = Kind::account;
    removal.account = account;
    return removal;
}

Removal Removal::ofHost(const Host& host)
{
    Removal removal;
    removal.kind = Kind::host;
    removal.host = host;
    return removal;
}

Removal Removal::ofThread(const ChatThread& thread, int teamMemberCount)
{
    Removal removal;
    removal.kind = Kind::thread;
    removal.thread = thread;
    // The count is the caller's to supply; here it serves only the warning in detail().
    removal.teamMemberCount = teamMemberCount;
    return removal;
}

QString Removal::id() const
{
    switch (kind) {
    // The prefix keeps an account, a machine and a chat with the same id from sharing one removal
    // id.
    case Kind::account: return QStringLiteral("account-") + account.id;
    case Kind::host: return QStringLiteral("host-") + host.id;
    case Kind::thread: return QStringLiteral("thread-") + thread.id;
    }
    return QString();
}

QString Removal::title() const
{
    switch (kind) {
    case Kind::account: return QStringLiteral("Supprimer ce compte ?");
    case Kind::host: return QStringLiteral("Supprimer cette machine ?");
    case Kind::thread: return QStringLiteral("Supprimer définitivement ce chat ?");
    }
    return QString();
}

QString Removal::detail() const
{
    switch (kind) {
    case Kind::account:
        return QStringLiteral("Le compte ") + account.name
               + QStringLiteral(" sera retiré de Zudev. Ses profils de connexion ne sont pas modifiés.");
    case Kind::host: return QStringLiteral("La connexion ") + host.name + QStringLiteral(" sera retirée de Zudev.");
    case Kind::thread: {
        QString text = QStringLiteral("Le chat « ") + thread.title
                       + QStringLiteral(" », ses messages et ses pièces jointes seront supprimés définitivement.");
        // Deleting a team's root deletes its members too: the user is told before, not after.
        if (teamMemberCount > 0)
            text += u' '
                    + ZudevLocalization::fill(QStringLiteral("Les %lld chats de son équipe seront aussi supprimés."),
                                              QStringLiteral("Les %lld chats de son équipe seront aussi supprimés."),
                                              {teamMemberCount});
        return text;
    }
    }
    return QString();
}

} // namespace ManageView

using namespace ManageView;

ManageViewState::ManageViewState(QObject* parent) : QObject(parent)
{
    connect(&UserDefaults::shared(), &UserDefaults::changed, this, &ManageViewState::settingChanged);
    // The archive's search then finds its shortcut (and the collation data) ready at the first key.
    LocalizedStandardSearch::prepareLatinShortcutInBackground();
}

// The login sheet belongs to the window: a window that goes away, however it went, leaves no
// login program waiting for a line.
ManageViewState::~ManageViewState()
{
    dismissLogin();
}

QObject* ManageViewState::model() const
{
    return m_model.data();
}

AppModel* ManageViewState::appModel() const
{
    return m_model.data();
}

void ManageViewState::setModel(QObject* object)
{
    // An object of another type casts to null and is treated like no model at all.
    auto* model = qobject_cast<AppModel*>(object);
    if (model == m_model) return;
    // The handles are kept so that exactly these connections are cut; otherwise the former model
    // would go on refreshing this view.
    for (const QMetaObject::Connection& connection : std::as_const(m_modelConnections)) disconnect(connection);
    m_modelConnections.clear();
    m_model = model;
    if (model) {
        for (auto signal : {&AppModel::accountsChanged, &AppModel::hostsChanged, &AppModel::threadsChanged,
                            &AppModel::agentTeamsChanged, &AppModel::accountPreparationStatusesChanged})
            m_modelConnections.append(connect(model, signal, this, &ManageViewState::modelListsChanged));
        m_modelConnections.append(
            connect(model, &AppModel::accountLoginCompletionChanged, this, &ManageViewState::loginCompleted));
        // Filled before modelListsChanged() runs below, which then finds the ids equal and leaves
        // the chosen project alone.
        m_archiveProjectIDs.clear();
        for (const ArchiveProject& group : archiveProjects(archivedThreads(), model->hosts()))
            m_archiveProjectIDs.append(group.id);
    }
    Q_EMIT modelChanged();
    modelListsChanged();
}

// Takes any text; content() sends an unknown title to the accounts page.
void ManageViewState::setTab(const QString& tab)
{
    if (tab == m_tab) return;
    m_tab = tab;
    Q_EMIT frameChanged();
}

void ManageViewState::setSettingsQuery(const QString& query)
{
    if (query == m_settingsQuery) return;
    m_settingsQuery = query;
    Q_EMIT frameChanged();
}

QString ManageViewState::appLanguage() const
{
    const QString language = UserDefaults::shared().string(QStringLiteral("appLanguage")).value_or(QString());
    // A missing language and an empty one both mean "system".
    return language.isEmpty() ? QStringLiteral("system") : language;
}

QString ManageViewState::localized(const QString& text) const
{
    return ZudevLocalization::string(text, appLanguage());
}

// Each row carries the untranslated title as its identity and the translated label for display.
// The search only hides rows: the current tab stays current even when its own row is filtered out.
QVariantList ManageViewState::tabRows() const
{
    const QString language = appLanguage();
    QVariantList rows;
    for (const Tab& tab : ManageView::tabs()) {
        if (!showsSetting(tab.title, m_settingsQuery, language)) continue;
        rows.append(QVariantMap{{QStringLiteral("title"), tab.title},
                                {QStringLiteral("label"), ZudevLocalization::string(tab.title, language)},
                                {QStringLiteral("icon"), tab.icon},
                                {QStringLiteral("selected"), tab.title == m_tab}});
    }
    return rows;
}

QColor ManageViewState::accentColor() const
{
    // The fallbacks "blue" and "#339CFF" repeat those of AppearanceState and must change with
    // them, or the window and the appearance tab would disagree while nothing is stored.
    const UserDefaults& defaults = UserDefaults::shared();
    return resolvedAccentColor(defaults.string(QStringLiteral("accent")).value_or(QStringLiteral("blue")),
                               defaults.string(QStringLiteral("accentHex")).value_or(QStringLiteral("#339CFF")));
}

bool ManageViewState::hasOpenSheet() const
{
    // Three of the sheets are this object's own state; the login's lives in the model, so it
    // counts only while a model is set.
    return m_removal || m_claudeTokenAccount || m_showingDeleteAllArchived || (m_model && m_model->loginActive());
}

void ManageViewState::settingChanged(const QString& key)
{
    // The accent touches the frame alone. A language change goes on to signal every list below, as
    // their texts may be translated.
    if (key == QLatin1String("accent") || key == QLatin1String("accentHex")) Q_EMIT frameChanged();
    if (key != QLatin1String("appLanguage")) return;
    Q_EMIT frameChanged();
    Q_EMIT accountsChanged();
    Q_EMIT connectionsChanged();
    Q_EMIT archivedChanged();
}

// The project filter is settled before the signals go out, so whatever reads the archive on
// archivedChanged() does not filter by a project that has just vanished.
void ManageViewState::modelListsChanged()
{
    if (m_model) {
        // The project menu falls back to all projects once its project has no archived chat left.
        QStringList ids;
        for (const ArchiveProject& group : archiveProjects(archivedThreads(), m_model->hosts())) ids.append(group.id);
        // The order counts in this comparison, so a mere reordering enters the branch too, but the
        // filter is cleared only when its id is really missing.
        if (ids != m_archiveProjectIDs) {
            m_archiveProjectIDs = ids;
            if (!m_archivedProjectID.isEmpty() && !ids.contains(m_archivedProjectID)) m_archivedProjectID.clear();
        }
    }
    Q_EMIT accountsChanged();
    Q_EMIT connectionsChanged();
    Q_EMIT archivedChanged();
}

// A finished login is followed by a check of that account on that machine. Nothing runs when the
// completion is empty or when either of the two is no longer in the model.
void ManageViewState::loginCompleted()
{
    if (!m_model) return;
    const std::optional<AccountLoginCompletion>& completion = m_model->accountLoginCompletion();
    if (!completion) return;
    const std::optional<Account> account = accountWithID(completion->accountID);
    const std::optional<Host> host = hostWithID(completion->hostID);
    if (account && host) check(*account, *host);
}

void ManageViewState::check(const Account& account, const Host& host)
{
    if (!m_model) return;
    QPointer<AppModel> model = m_model;
    // The run keeps copies of the account and the machine and a guarded pointer to the model. The
    // key is built from both ids, since a status belongs to an account on one machine.
    startCheck(checkKey(account.id, host.id), [model, account, host](std::function<void(const QString&)> done) {
        if (model) model->checkAccount(account, host, std::move(done));
    });
}

void ManageViewState::startCheck(const QString& key, const CheckRun& run)
{
    // Two checks of one key can overlap (a login's and the user's): only the newest answers.
    const quint64 generation = ++m_nextCheckGeneration;
    m_checkGenerations.insert(key, generation);
    m_checking.insert(key);
    // The former result goes away at once, so it is not taken for the outcome of the check now
    // running.
    m_statuses.remove(key);
    Q_EMIT connectionsChanged();
    // An answer may come after this object is gone; the guarded pointer turns it into nothing.
    QPointer<ManageViewState> self = this;
    // Started last, once number and marks are in place, so that even an answer given during the
    // call is accepted.
    run([self, key, generation](const QString& text) {
        if (!self || self->m_checkGenerations.value(key) != generation) return;
        self->m_checking.remove(key);
        self->m_statuses.insert(key, text.trimmed());
        Q_EMIT self->connectionsChanged();
    });
}

// Hands out a copy, which stays valid when the model's list changes.
std::optional<Account> ManageViewState::accountWithID(const QString& id) const
{
    if (!m_model) return std::nullopt;
    for (const Account& account : m_model->accounts())
        if (account.id == id) return account;
    return std::nullopt;
}

std::optional<Host> ManageViewState::hostWithID(const QString& id) const
{
    if (!m_model) return std::nullopt;
    for (const Host& host : m_model->hosts())
        if (host.id == id) return host;
    return std::nullopt;
}

std::optional<Host> ManageViewState::localHost() const
{
    if (!m_model) return std::nullopt;
    // The first machine without an SSH alias counts as the local one.
    for (const Host& host : m_model->hosts())
        if (!host.sshAlias) return host;
    return std::nullopt;
}

void ManageViewState::dismissLogin()
{
    // Does nothing without a model or a running login, which is why the destructor can call it
    // unconditionally.
    if (m_model && m_model->loginActive()) m_model->cancelLogin();
}

void ManageViewState::setRemoval(const std::optional<Removal>& removal)
{
    if (removal == m_removal) return;
    m_removal = removal;
    Q_EMIT removalChanged();
}

void ManageViewState::confirmRemoval()
{
    if (!m_removal) return;
    // Copied before the pending removal is cleared, since clearing destroys the original. The
    // question is thus already closed when the model starts to change its lists.
    const Removal removal = *m_removal;
    setRemoval(std::nullopt);
    performRemoval(removal);
}

void ManageViewState::performRemoval(const Removal& removal)
{
    if (!m_model) return;
    // Accounts and machines go to the model as they were when the question was asked; only a chat
    // is looked up again.
    switch (removal.kind) {
    case Removal::Kind::account: m_model->removeAccount(removal.account); return;
    case Removal::Kind::host: m_model->removeHost(removal.host); return;
    case Removal::Kind::thread: {
        // Read the chat as it is now: restored in the other window meanwhile, it stays.
        for (const ChatThread& thread : m_model->threads()) {
            if (thread.id != removal.thread.id) continue;
            if (thread.archivedAt) m_model->deleteThread(thread.id);
            // Leaves at once because deleting may change the very list being walked.
            return;
        }
        return;
    }
    }
}
