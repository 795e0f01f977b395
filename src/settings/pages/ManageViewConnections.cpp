/*
 * Backs the connections page: the scope and search of the machine list, the form for a new
 * machine, and the rows for machines and local accounts. Rows are rebuilt from the model on each
 * call and joined with m_statuses and m_checking, which are keyed by host id for machines and by
 * checkKey for accounts. Check results are kept as French text, and the rows read that text to
 * choose dots and labels before translating it. Actions look their host or account up by id first
 * and do nothing when it is gone.
 */
#include "app/ZudevLocalization.h"
#include "runtime/Utilities.h"
#include "settings/pages/ManageView.h"
#include "state/AppModel.h"

#include <QVariantMap>
#include <algorithm>

using namespace ManageView;

void ManageViewState::setConnectionScope(ConnectionScope scope)
{
    if (scope == m_connectionScope) return;
    m_connectionScope = scope;
    Q_EMIT connectionsChanged();
}

// Text that names no known scope is ignored and the current scope stays.
void ManageViewState::setConnectionScopeText(const QString& text)
{
    if (const std::optional<ConnectionScope> scope = connectionScopeFromRawText(text)) setConnectionScope(*scope);
}

void ManageViewState::setHostQuery(const QString& query)
{
    if (query == m_hostQuery) return;
    m_hostQuery = query;
    Q_EMIT connectionsChanged();
}

void ManageViewState::setHostName(const QString& name)
{
    if (name == m_hostName) return;
    m_hostName = name;
    Q_EMIT connectionsChanged();
}

void ManageViewState::setHostAlias(const QString& alias)
{
    if (alias == m_hostAlias) return;
    m_hostAlias = alias;
    Q_EMIT connectionsChanged();
}

void ManageViewState::setHostDirectory(const QString& directory)
{
    if (directory == m_hostDirectory) return;
    m_hostDirectory = directory;
    Q_EMIT connectionsChanged();
}

// Judges trimmed values, so blanks around a field do not block it: " /srv " passes as a directory,
// while "srv" fails for lack of a leading slash.
bool ManageViewState::canAddHost() const
{
    return !m_hostName.trimmed().isEmpty() && validSSHAlias(m_hostAlias.trimmed())
           && m_hostDirectory.trimmed().startsWith(u'/');
}

QList<Host> ManageViewState::filteredHosts() const
{
    return m_model ? ManageView::filteredHosts(m_model->hosts(), m_connectionScope, m_hostQuery) : QList<Host>();
}

QString ManageViewState::hostsTitle() const
{
    return localized(m_connectionScope == ConnectionScope::ssh ? QStringLiteral("Machines SSH") : QStringLiteral("Ce Mac"));
}

// Says that no SSH machine was added only in the SSH scope with an empty query. In every other
// case an empty list is reported as lacking a match.
QString ManageViewState::hostsEmptyText() const
{
    // The untrimmed query decides: a query of blanks with no SSH machine reads as a search.
    const bool noneAdded = m_connectionScope == ConnectionScope::ssh && m_hostQuery.isEmpty();
    return localized(noneAdded ? QStringLiteral("Aucune machine SSH ajoutée") : QStringLiteral("Aucune machine correspondante"));
}

QVariantList ManageViewState::hostRows() const
{
    QVariantList rows;
    if (!m_model) return rows;
    const QString language = appLanguage();
    for (const Host& host : filteredHosts()) {
        // A missing entry means the machine has no check result yet, which differs from a failed
        // check and gives a grey dot for an SSH machine.
        const auto status = m_statuses.constFind(host.id);
        const bool hasStatus = status != m_statuses.constEnd();
        // A machine without an alias is the local one and counts as reachable without a check. An
        // SSH machine needs a status that begins with the success text, so rewording that text
        // where it is produced would turn its dot grey.
        const bool reachable = !host.sshAlias || (hasStatus && status->startsWith(QLatin1String("Connexion OK")));
        // The accented prefix is compared as UTF-16, since a Latin-1 view of the UTF-8 literal
        // would read the É as two characters and not match. This works on the stored French text,
        // so it must come before any translation.
        const bool failed = hasStatus
                            && (status->startsWith(QStringView(u"Échec SSH")) || status->startsWith(QLatin1String("Alias SSH invalide")));
        // Reachable wins over failed. For an SSH machine, "Connexion OK" gives green, "Échec SSH"
        // red, and no status or any other text grey.
        const QString dot = reachable ? QStringLiteral("green") : failed ? QStringLiteral("red") : QStringLiteral("grey");
        const QString dotLabel = reachable ? QStringLiteral("Connecté") : failed ? QStringLiteral("Déconnecté") : QStringLiteral("Non vérifié");
        // The user's unsaved directory is shown if there is one, otherwise the stored one. The row
        // carries it untrimmed, so blanks are not removed from the field during typing.
        const QString draft = m_hostDirectories.value(host.id, host.workDirectory);
        const QString trimmedDraft = draft.trimmed();
        // One thread on this machine is enough to mark it in use, archived or not, as archivedAt
        // is not looked at.
        const bool inUse = std::any_of(m_model->threads().begin(), m_model->threads().end(),
                                       [&](const ChatThread& thread) { return thread.hostID == host.id; });
        rows.append(QVariantMap{
            {QStringLiteral("id"), host.id},
            {QStringLiteral("name"), host.name},
            {QStringLiteral("remote"), host.sshAlias.has_value()},
            {QStringLiteral("symbol"), host.sshAlias ? QStringLiteral("server.rack") : QStringLiteral("laptopcomputer")},
            {QStringLiteral("subtitle"), host.sshAlias ? ZudevLocalization::format(QStringLiteral("Alias SSH · %@"), {*host.sshAlias}, language)
                                                       : ZudevLocalization::string(QStringLiteral("Ce Mac"), language)},
            {QStringLiteral("dot"), dot},
            {QStringLiteral("dotLabel"), ZudevLocalization::string(dotLabel, language)},
            {QStringLiteral("checking"), m_checking.contains(host.id)},
            {QStringLiteral("hasStatus"), hasStatus},
            {QStringLiteral("statusText"), hasStatus ? ZudevLocalization::connectionStatus(*status, language) : QString()},
            {QStringLiteral("reachable"), reachable},
            {QStringLiteral("draft"), draft},
            {QStringLiteral("canSaveDirectory"), trimmedDraft != host.workDirectory && trimmedDraft.startsWith(u'/')},
            {QStringLiteral("inUse"), inUse},
        });
    }
    return rows;
}

// Gives rows only in the local scope and only when a local host exists, since the status of an
// account belongs to an account and host pair.
QVariantList ManageViewState::localAccountRows() const
{
    QVariantList rows;
    const std::optional<Host> local = localHost();
    if (!m_model || !local || m_connectionScope != ConnectionScope::thisMac) return rows;
    const QString language = appLanguage();
    for (const Account& account : m_model->accounts()) {
        // The same key must be used for the status and for the running check, otherwise a row
        // could show the result of one pair and the spinner of another.
        const QString key = checkKey(account.id, local->id);
        const auto status = m_statuses.constFind(key);
        const bool hasStatus = status != m_statuses.constEnd();
        // Only these two outcomes ask for a login: a text starting with "Non connecté", which may
        // carry details after it, or exactly "CLI introuvable". Any other stored status gives a
        // green dot and the reconnect label, while no status gives grey and the connect label.
        const bool needsLogin = hasStatus && (status->startsWith(QStringView(u"Non connecté"))
                                              || *status == QLatin1String("CLI introuvable"));
        rows.append(QVariantMap{
            {QStringLiteral("accountID"), account.id},
            {QStringLiteral("name"), account.name},
            {QStringLiteral("symbol"), providerSymbol(account.provider)},
            {QStringLiteral("statusLine"), hasStatus ? ZudevLocalization::connectionStatus(*status, language)
                                                     : ZudevLocalization::string(QStringLiteral("État non vérifié"), language)},
            {QStringLiteral("dot"), !hasStatus ? QStringLiteral("grey") : needsLogin ? QStringLiteral("red") : QStringLiteral("green")},
            {QStringLiteral("checking"), m_checking.contains(key)},
            {QStringLiteral("connectLabel"), ZudevLocalization::string(!hasStatus || needsLogin ? QStringLiteral("Connecter")
                                                                                                : QStringLiteral("Reconnecter"),
                                                                       language)},
        });
    }
    return rows;
}

void ManageViewState::addHost()
{
    if (!m_model) return;
    // The model's answer is read from the host count: a larger list afterwards means the machine
    // was accepted.
    const qsizetype before = m_model->hosts().size();
    m_model->addHost(m_hostName, m_hostAlias, m_hostDirectory);
    // A refused machine keeps what the user typed, so it can be corrected rather than retyped.
    if (m_model->hosts().size() <= before) return;
    // The name and alias belong to one machine and are cleared, while the directory stays for the
    // next entry. Clearing the fields directly gives one signal for both instead of one from each
    // setter.
    m_hostName.clear();
    m_hostAlias.clear();
    Q_EMIT connectionsChanged();
}

// Files the check under the host id, the key hostRows looks up.
void ManageViewState::testHost(const QString& hostID)
{
    const std::optional<Host> host = hostWithID(hostID);
    if (!m_model || !host) return;
    // The check works on a copy of the host and a guarded pointer to the model, so neither a
    // change in the host list nor the end of the model leaves it with a dangling reference.
    QPointer<AppModel> model = m_model;
    startCheck(host->id, [model, host = *host](std::function<void(const QString&)> done) {
        if (model) model->checkHost(host, std::move(done));
    });
}

void ManageViewState::setHostDirectoryDraft(const QString& hostID, const QString& directory)
{
    // The contains test matters because value() gives an empty string for an unknown id. Without
    // it, clearing the field as the very first edit would look like no change, and the row would
    // go back to the stored directory.
    if (m_hostDirectories.contains(hostID) && m_hostDirectories.value(hostID) == directory) return;
    m_hostDirectories.insert(hostID, directory);
    Q_EMIT connectionsChanged();
}

// Without a draft the host's present directory is passed, so the call asks for no change. The
// draft goes over as typed, blanks included.
void ManageViewState::saveHostDirectory(const QString& hostID)
{
    const std::optional<Host> host = hostWithID(hostID);
    if (!m_model || !host) return;
    m_model->updateHostDirectory(*host, m_hostDirectories.value(hostID, host->workDirectory));
}

// Only hands the removal to setRemoval; the host stays in the model at this point.
void ManageViewState::requestHostRemoval(const QString& hostID)
{
    if (const std::optional<Host> host = hostWithID(hostID)) setRemoval(Removal::ofHost(*host));
}

void ManageViewState::checkLocalAccount(const QString& accountID)
{
    const std::optional<Account> account = accountWithID(accountID);
    const std::optional<Host> local = localHost();
    if (account && local) check(*account, *local);
}

// Claude accounts take the subscription route, which needs no host argument, and the other
// providers connect on the local host. A local host is required in both cases.
void ManageViewState::connectLocalAccount(const QString& accountID)
{
    const std::optional<Account> account = accountWithID(accountID);
    const std::optional<Host> local = localHost();
    if (!m_model || !account || !local) return;
    if (account->provider == Provider::claude)
        m_model->connectClaudeSubscription(*account);
    else
        m_model->connectAccount(*account, *local);
}
