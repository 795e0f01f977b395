// Accounts and machines: adding and removing them, moving a chat to another account, and the
// preparation of every account's credentials on every machine.
#include "state/AppModel.h"

#include "model/ZudevError.h"
#include "platform/Identifiers.h"
#include "platform/MainQueue.h"
#include "platform/UserDefaults.h"
#include "runtime/claude/ClaudeCredentialStore.h"
#include "runtime/openrouter/OpenRouterSupport.h"
#include "runtime/Utilities.h"

#include <QFile>
#include <QThreadPool>

namespace {

// writePendingRemovals() stores under these two keys the ids of accounts whose credentials are
// still to be deleted from the machines.
const QString pendingClaudeKey = QStringLiteral("pendingClaudeCredentialRemovalIDs");
const QString pendingOpenRouterKey = QStringLiteral("pendingOpenRouterCredentialRemovalIDs");
const QString sshProgram = QStringLiteral("/usr/bin/ssh");
constexpr double preparationRunTimeout = 18;
constexpr int preparationConnectTimeout = 8;

bool containsWhiteSpace(const QString& text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.isSpace(); });
}

// A QSet has no stable order; sorting gives the same stored list for the same ids.
QStringList sortedList(const QSet<QString>& set)
{
    QStringList list(set.begin(), set.end());
    list.sort();
    return list;
}

// A command run by the built-in preparer: its exit status decides, its output is dropped.
bool succeeds(const QString& program, const QStringList& arguments, const std::optional<QProcessEnvironment>& environment)
{
    return runShort(program, arguments, environment, preparationRunTimeout).status == 0;
}

bool remoteProbeSucceeds(const QString& alias, const QString& command)
{
    return succeeds(sshProgram, zudevSSHArguments(alias, command, false, preparationConnectTimeout, false, true), std::nullopt);
}

template <typename Call>
bool succeedsWithoutError(Call call)
{
    // Reduces a throwing call to yes or no. The error's own text is lost here, so callers supply
    // their wording.
    try {
        call();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

// What a preparation run publishes under, fixed when it starts.
struct AppModel::PreparationRun {
    // In the two removal modes a machine counted as ready is one that was cleaned, not one that
    // can run a turn.
    enum class Mode { prepare, claudeRemoval, openRouterRemoval };

    Account account;
    // Compared with the id last stored for the account; once they differ, the run's results are
    // void.
    QUuid id;
    int total = 0;
    Mode mode = Mode::prepare;
};

std::optional<Account> AppModel::accountWithID(const QString& id) const
{
    for (const Account& account : m_accounts)
        if (account.id == id) return account;
    return std::nullopt;
}

std::optional<Host> AppModel::hostWithID(const QString& id) const
{
    for (const Host& machine : m_hosts)
        if (machine.id == id) return machine;
    return std::nullopt;
}

// Adding and removing

void AppModel::addAccount(const QString& name, Provider provider)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty()) {
        setErrorText(QStringLiteral("Nom requis."));
        return;
    }
    // The id is made before the save because the profile directory is derived from it.
    const QString id = newIdentifier();
    const Account account{id, trimmed, provider, localProfileDirectory(id, provider), false};
    try {
        if (m_database) m_database->save(account);
        reload();
    } catch (const ZudevError& error) {
        setErrorText(error.errorDescription());
        return;
    }
    // The account is looked up again in the reloaded list, so one that reload() did not bring back
    // starts no run.
    prepareAccountOnAllHosts(account);
}

void AppModel::addAccount(const QString& name, const QString& provider)
{
    const QList<Provider> providers = allProviders();
    const auto known = std::find_if(providers.begin(), providers.end(), [&](Provider candidate) {
        // Case is ignored, and a text that matches no provider is refused instead of falling back
        // to a default.
        return rawText(candidate).compare(provider, Qt::CaseInsensitive) == 0;
    });
    if (known == providers.end()) {
        setErrorText(QStringLiteral("Fournisseur inconnu."));
        return;
    }
    addAccount(name, *known);
}

void AppModel::removeAccount(const Account& account)
{
    // Chats refer to their account by id, so deleting it first would leave them pointing at
    // nothing.
    if (std::any_of(m_threads.begin(), m_threads.end(),
                    [&](const ChatThread& thread) { return thread.accountID == account.id; })) {
        setErrorText(QStringLiteral("Supprime d’abord les chats de ce compte."));
        return;
    }
    try {
        // The store goes first: if it fails, the return below leaves the account's preparation and
        // its status as they were.
        if (m_database) m_database->deleteAccount(account.id);
    } catch (const ZudevError& error) {
        setErrorText(error.errorDescription());
        return;
    }
    // A run still going for the account finds its id gone and publishes nothing more.
    m_accountPreparationIDs.remove(account.id);
    // The signal is sent only when a status was really there to remove.
    if (m_accountPreparationStatuses.remove(account.id) > 0) Q_EMIT accountPreparationStatusesChanged();
    try {
        // The account is already deleted at this point, so a failure here is reported but undoes
        // nothing.
        reload();
    } catch (const ZudevError& error) {
        setErrorText(error.errorDescription());
    }
}

void AppModel::removeAccount(const QString& accountID)
{
    if (const std::optional<Account> account = accountWithID(accountID)) removeAccount(*account);
}

void AppModel::addHost(const QString& name, const QString& alias, const QString& directory)
{
    // A single machine is a batch of one and passes through the same checks.
    addHosts({{name, alias, directory}});
}

void AppModel::addHosts(const QList<NewHost>& machines)
{
    // Errors are kept in the machines' order so the last one shown is the one a series of single
    // adds would leave.
    QStringList errors;
    // True once at least one machine is saved, or when there is no database to save to; it decides
    // whether the batch reloads and prepares.
    bool added = false;
    // Each machine's place in `errors`, so refusals and store failures keep the machines' order.
    QList<Host> valid;
    QList<qsizetype> places;
    for (const NewHost& machine : machines) {
        const QString trimmedName = machine.name.trimmed();
        const QString trimmedAlias = machine.alias.trimmed();
        const QString trimmedDirectory = machine.directory.trimmed();
        // A leading dash would make ssh read the alias as an option, and a space would break it as
        // a single host name. The directory must be absolute.
        if (trimmedName.isEmpty() || trimmedAlias.isEmpty() || trimmedDirectory.isEmpty()
            || containsWhiteSpace(trimmedAlias) || trimmedAlias.startsWith(u'-') || !trimmedDirectory.startsWith(u'/')) {
            errors.append(QStringLiteral("Renseigne un nom, un alias SSH et un chemin absolu valides."));
            continue;
        }
        valid.append(Host{newIdentifier(), trimmedName, trimmedAlias, trimmedDirectory});
        places.append(errors.size());
        // Reserves an empty slot that a failed save fills in. With one refused machine followed by
        // two valid ones, `errors` is [text, "", ""] and `places` is [1, 2]; if the last one then
        // fails to save, its text lands in slot 2.
        errors.append(QString());
    }
    // One transaction: a commit per machine costs the main thread more than the rows themselves.
    if (!valid.isEmpty()) {
        if (!m_database) {
            added = true;
        } else {
            try {
                // Entry k of the answer belongs to `valid[k]`, so one refused row does not hide
                // the success of others. An exception instead stands for the whole batch and
                // leaves `added` false.
                const QList<std::optional<ZudevError>> failures = m_database->save(valid);
                for (qsizetype k = 0; k < failures.size(); ++k) {
                    if (failures[k]) errors[places[k]] = failures[k]->errorDescription();
                    else added = true;
                }
            } catch (const ZudevError& error) {
                errors.append(error.errorDescription());
            }
        }
    }
    // Slots still empty belong to machines that were saved.
    errors.removeAll(QString());
    // Reloading and preparing once per batch: both cost the same for one machine as for a hundred.
    if (added) {
        try {
            reload();
        } catch (const ZudevError& error) {
            errors.append(error.errorDescription());
            // Preparation reads `m_hosts`, which a failed reload may not have brought up to date,
            // so it is skipped.
            added = false;
        }
    }
    for (const QString& error : std::as_const(errors)) setErrorText(error);
    if (!added) return;
    // Every account gets its credentials on the new machines.
    const QList<Account> accounts = m_accounts;
    for (const Account& account : accounts) prepareAccountOnAllHosts(account);
}

void AppModel::removeHost(const Host& host)
{
    // A machine without an SSH alias is the local one, which must stay.
    if (!host.sshAlias) {
        setErrorText(QStringLiteral("Le Mac local ne peut pas être supprimé."));
        return;
    }
    // As with accounts, chats hold the machine's id and have to go first.
    if (std::any_of(m_threads.begin(), m_threads.end(), [&](const ChatThread& thread) { return thread.hostID == host.id; })) {
        setErrorText(QStringLiteral("Supprime d’abord les chats de cet hôte."));
        return;
    }
    try {
        if (m_database) m_database->deleteHost(host.id);
        reload();
    } catch (const ZudevError& error) {
        setErrorText(error.errorDescription());
    }
}

void AppModel::removeHost(const QString& hostID)
{
    if (const std::optional<Host> machine = hostWithID(hostID)) removeHost(*machine);
}

void AppModel::updateHostDirectory(const Host& host, const QString& directory)
{
    const QString trimmed = directory.trimmed();
    // An empty text fails this test too.
    if (!trimmed.startsWith(u'/')) {
        setErrorText(QStringLiteral("Le dossier doit être un chemin absolu."));
        return;
    }
    // The id is kept, and it is what chats use to refer to their machine.
    Host changed = host;
    changed.workDirectory = trimmed;
    try {
        if (m_database) m_database->save(changed);
        reload();
    } catch (const ZudevError& error) {
        setErrorText(error.errorDescription());
    }
}

void AppModel::updateHostDirectory(const QString& hostID, const QString& directory)
{
    if (const std::optional<Host> machine = hostWithID(hostID)) updateHostDirectory(*machine, directory);
}

// Moves a chat to another account of the same provider. Each refusal below sets an error text and
// returns false; true means that the chat is on the requested account, including when it already
// was.
bool AppModel::setExecutionAccount(const QString& accountID, const QString& threadID)
{
    const auto chat = std::find_if(m_threads.begin(), m_threads.end(),
                                   [&](const ChatThread& thread) { return thread.id == threadID; });
    const std::optional<Account> target = accountWithID(accountID);
    auto refuse = [this](const QString& text) {
        setErrorText(text);
        return false;
    };
    if (chat == m_threads.end() || !target) return refuse(QStringLiteral("Compte ou chat introuvable."));
    if (chat->archivedAt) return refuse(QStringLiteral("Désarchive ce chat avant de changer de compte."));
    if (chatState(threadID).busy || chatState(threadID).completing)
        return refuse(QStringLiteral("Attends la fin de la réponse avant de changer de compte."));
    const std::optional<Account> current = accountWithID(chat->accountID);
    // A chat whose current account no longer exists is refused as well, since there is no provider
    // to compare.
    if (!current || current->provider != target->provider)
        return refuse(QStringLiteral("Choisis un autre compte du même fournisseur pour conserver ce chat."));
    // Placed after the checks, so an archived or busy chat is refused even when it already uses
    // this account.
    if (current->id == target->id) return true;

    // The edits go to a copy, and the chat in `m_threads` is not modified here.
    ChatThread changed = *chat;
    changed.accountID = target->id;
    // An empty list is a catalogue not loaded yet: the model stays until it is known.
    const QList<ModelOption> options = ravevModelOptions(target->id, changed.hostID);
    // A model the target account does not offer is cleared. If the chat uses model A and the list
    // holds only B and C, the chat is left without a chosen model.
    if (changed.model && !options.isEmpty()
        && std::none_of(options.begin(), options.end(), [&](const ModelOption& option) { return option.id == *changed.model; }))
        changed.model.reset();
    // Must follow the model check: the effort is validated against the model that remains,
    // possibly none.
    changed.reasoningEffort = validatedReasoningEffort(changed.reasoningEffort, changed.model, target->id, changed.hostID);
    if (!saveChangedThread(changed)) return false;
    // Requests the target account's catalogue on this machine, the list that may still have been
    // empty above.
    loadRavevModels(target->id, changed.hostID);
    return true;
}

// Preparing accounts on the machines

void AppModel::writePendingRemovals()
{
    // Both lists are written each time, so a caller that changed one of them needs no separate
    // path.
    UserDefaults& defaults = UserDefaults::shared();
    defaults.set(pendingClaudeKey, sortedList(m_pendingClaudeCredentialRemovalIDs));
    defaults.set(pendingOpenRouterKey, sortedList(m_pendingOpenRouterCredentialRemovalIDs));
}

// Changes the set in memory only; the mark reaches the settings at the next
// writePendingRemovals().
void AppModel::setOpenRouterCredentialRemovalPending(const QString& accountID, bool pending)
{
    if (pending)
        m_pendingOpenRouterCredentialRemovalIDs.insert(accountID);
    else
        m_pendingOpenRouterCredentialRemovalIDs.remove(accountID);
}

void AppModel::publishPreparationStatus(const QString& accountID, const AccountPreparationStatus& status)
{
    m_accountPreparationStatuses.insert(accountID, status);
    Q_EMIT accountPreparationStatusesChanged();
}

void AppModel::prepareAccountOnAllHosts(const Account& given)
{
    // The caller's copy may be outdated or its account removed, so the current entry is used, and
    // without one nothing starts.
    const std::optional<Account> account = accountWithID(given.id);
    if (!account) return;
    PreparationRun run;
    run.account = *account;
    run.id = QUuid::createUuid();
    // Takes the place of an earlier run's id. That run still goes through its machines, but
    // applyPreparationResult() ignores what it reports from now on.
    m_accountPreparationIDs.insert(account->id, run.id);
    // The pool thread works on this copy and never reads `m_hosts`; it also keeps `total` equal to
    // the number of machines visited.
    const QList<Host> machines = m_hosts;
    run.total = int(machines.size());
    // A pending removal turns any preparation of the account into a removal, even one started
    // because a machine was added. Otherwise a disconnected account would get its credentials
    // installed again.
    if (account->provider == Provider::claude && m_pendingClaudeCredentialRemovalIDs.contains(account->id))
        run.mode = PreparationRun::Mode::claudeRemoval;
    if (account->provider == Provider::openrouter && m_pendingOpenRouterCredentialRemovalIDs.contains(account->id))
        run.mode = PreparationRun::Mode::openRouterRemoval;
    const bool removal = run.mode != PreparationRun::Mode::prepare;
    // Published before the work is queued, so the account shows as in progress even while runs of
    // other accounts are ahead of it.
    publishPreparationStatus(account->id,
                             {0, run.total, true,
                              removal ? QStringLiteral("Déconnexion sur toutes les machines…")
                                      : QStringLiteral("Vérification de ce compte sur toutes les machines…"),
                              !removal});

    // One work item per run: runs of any account follow one another, machine after machine.
    QPointer<AppModel> self(this);
    // The work holds copies and a guarded pointer. PoolWork makes the model's teardown wait for a
    // running item, but results already posted to the main thread can arrive after the model is
    // gone, hence the test of `self` in each.
    m_poolWork.start(*m_accountPreparationQueue, [self, run, machines, preparer = m_accountPreparer](
                                                     const std::function<bool()>& cancelled) {
        int ready = 0;
        int failed = 0;
        for (const Host& machine : machines) {
            // Looked at between machines, so a teardown waits for the current machine at most, not
            // for the rest of the list. A cancelled run posts no final result.
            if (cancelled()) return;
            bool done = true;
            switch (run.mode) {
            case PreparationRun::Mode::openRouterRemoval:
                // The local machine has no alias, so there is nothing to clean over SSH and it
                // counts as done; the same holds for the Claude removal below.
                if (machine.sshAlias)
                    done = succeedsWithoutError([&] { removeRemoteOpenRouterAuthentication(run.account, *machine.sshAlias); });
                break;
            case PreparationRun::Mode::claudeRemoval:
                if (machine.sshAlias)
                    done = succeedsWithoutError(
                        [&] { removeRemoteClaudeAuthentication(run.account, *machine.sshAlias, sshProgram); });
                break;
            case PreparationRun::Mode::prepare:
                try {
                    // The preparer returns nothing when the account is ready, hence the negation.
                    // The text saying what is missing is dropped; only the count survives.
                    done = !preparer(run.account, machine);
                } catch (...) {
                    // An exception costs this machine only, and the loop goes on with the next
                    // one.
                    done = false;
                }
                break;
            }
            done ? ++ready : ++failed;
            // The counts are captured by value, so each post reports the state just after its
            // machine.
            postToMain([self, run, ready, failed] {
                if (self) self->applyPreparationResult(run, ready, failed, false);
            });
        }
        // A separate last post closes the run: three machines give three progress posts and this
        // one. With no machine at all it is the only post, and it still ends the in-progress
        // status.
        postToMain([self, run, ready, failed] {
            if (self) self->applyPreparationResult(run, ready, failed, true);
        });
    });
}

void AppModel::prepareAccountOnAllHosts(const QString& accountID)
{
    if (const std::optional<Account> account = accountWithID(accountID)) prepareAccountOnAllHosts(*account);
}

void AppModel::applyPreparationResult(const PreparationRun& run, int ready, int failed, bool finished)
{
    const auto current = m_accountPreparationIDs.constFind(run.account.id);
    // Drops results that no longer count. If run A is going and a second call stores id B, the
    // next result of A finds B and stops here; a removed account has no id left at all.
    if (current == m_accountPreparationIDs.constEnd() || *current != run.id || !accountWithID(run.account.id)) return;
    const bool removal = run.mode != PreparationRun::Mode::prepare;
    // Failures do not show in this count: two successes and one failure out of three give "2/3".
    const QString count = QStringLiteral("%1/%2").arg(ready).arg(run.total);
    if (!finished) {
        publishPreparationStatus(run.account.id, {ready, run.total, true,
                                                  count + (removal ? QStringLiteral(" machines nettoyées…")
                                                                   : QStringLiteral(" machines prêtes…")),
                                                  !removal});
        return;
    }
    QString message;
    switch (run.mode) {
    case PreparationRun::Mode::openRouterRemoval:
        // The mark is cleared only when no machine failed. Otherwise it stays in the set, so the
        // next prepareAccountOnAllHosts() for this account tries the removal again on all
        // machines.
        if (failed == 0) {
            m_pendingOpenRouterCredentialRemovalIDs.remove(run.account.id);
            writePendingRemovals();
            message = QStringLiteral("Clé OpenRouter supprimée sur toutes les machines.");
        } else {
            message = QStringLiteral("Clé locale supprimée ; ") + count
                + QStringLiteral(" machines nettoyées. Réessaie quand les autres VPS sont joignables.");
        }
        break;
    case PreparationRun::Mode::claudeRemoval:
        // Same rule as for OpenRouter: with three machines and one unreachable, the text says
        // "2/3" and the mark stays for a retry.
        if (failed == 0) {
            m_pendingClaudeCredentialRemovalIDs.remove(run.account.id);
            writePendingRemovals();
            message = QStringLiteral("Claude déconnecté sur toutes les machines.");
        } else {
            message = QStringLiteral("Claude déconnecté ici ; ") + count
                + QStringLiteral(" machines nettoyées. Réessaie quand les autres VPS sont joignables.");
        }
        break;
    case PreparationRun::Mode::prepare:
        switch (run.account.provider) {
        case Provider::openrouter:
            message = failed == 0 ? QStringLiteral("Clé OpenRouter installée sur toutes les machines.")
                                  : count + QStringLiteral(" machines prêtes. Vérifie la clé OpenRouter et les accès SSH.");
            break;
        case Provider::claude:
            message = failed == 0 ? QStringLiteral("Compte prêt sur toutes les machines.")
                                  : count + QStringLiteral(" machines prêtes. Claude demande une connexion supplémentaire sur les autres machines.");
            break;
        case Provider::ravev:
            message = failed == 0 ? QStringLiteral("Compte prêt sur toutes les machines.")
                                  : count + QStringLiteral(" machines prêtes. Connecte le compte sur ce Mac, puis relance la synchronisation.");
            break;
        }
        break;
    }
    // The third value turns false here, after being true in each progress status of the run.
    publishPreparationStatus(run.account.id, {ready, run.total, false, message, !removal});
}

// Returns nothing when the account is ready on the machine, else a text for what is missing.
// OpenRouter only needs its key in place. For the other two providers the credentials or the
// program are checked first, then the provider's command line tool is asked for its login status.
// It waits for external commands, so it belongs off the main thread.
std::optional<QString> AppModel::prepareAccount(const Account& account, const Host& host)
{
    if (account.provider == Provider::openrouter) {
        if (host.sshAlias) {
            // The reason for a failure is not passed on; one text covers them all.
            if (succeedsWithoutError([&] { ensureRemoteOpenRouterAuthentication(account, *host.sshAlias); })) return std::nullopt;
            return QStringLiteral("Connexion OpenRouter distante à préparer");
        }
        // A missing, unreadable or non-UTF-8 key file is no key.
        if (succeedsWithoutError([] { OpenRouterCredentialStore::load(); })) return std::nullopt;
        return QStringLiteral("Clé OpenRouter absente");
    }

    if (host.sshAlias) {
        const QString alias = *host.sshAlias;
        // Tested before the alias goes into the Claude and Ravev commands below.
        if (!validSSHAlias(alias)) return QStringLiteral("Alias SSH invalide");
        if (account.provider == Provider::claude) {
            // The credentials are put in place before the probe, which could not succeed without
            // them.
            if (!succeedsWithoutError([&] { ensureRemoteClaudeAuthentication(account, alias, sshProgram); }))
                return QStringLiteral("Connexion Claude distante à préparer");
            // Because of the `&&`, the status check runs only if the profile setup worked, so a
            // failure of either makes the probe fail.
            const QString command = remoteProfileSetupCommand(account) + QStringLiteral(" && ")
                + remoteProviderEnvironment(account) + QStringLiteral(" claude auth status --text");
            if (!remoteProbeSucceeds(alias, command)) return QStringLiteral("Connexion distante nécessaire");
            return std::nullopt;
        }
        // The same two steps as for Claude: install the credentials, then ask for the login
        // status.
        if (!succeedsWithoutError([&] { ensureRemoteRavevAuthentication(account, alias, sshProgram); }))
            return QStringLiteral("Connexion Ravev distante à préparer");
        const QString command =
            remoteRavevCommand(account, ravevFileCredentialArguments({QStringLiteral("login"), QStringLiteral("status")}));
        if (!remoteProbeSucceeds(alias, command)) return QStringLiteral("Connexion distante nécessaire");
        return std::nullopt;
    }

    if (account.provider == Provider::claude) {
        std::optional<QString> token;
        // A failed load leaves `token` empty and is treated like a missing token, so the user is
        // told to connect the account.
        try {
            token = ClaudeCredentialStore::load(account);
        } catch (const ZudevError&) {
        }
        if (!token) return QStringLiteral("Connecte Claude dans Paramètres → Comptes.");
        const std::optional<QString> claude = executable(QStringLiteral("claude"));
        std::optional<QProcessEnvironment> environment;
        // The environment is built only when the program was found. A missing program and a failed
        // environment both end in the same answer below.
        try {
            if (claude) environment = claudeLocalEnvironment(account);
        } catch (const ZudevError&) {
        }
        if (!claude || !environment) return QStringLiteral("Claude local non prêt sans Trousseau");
        if (!succeeds(*claude, {QStringLiteral("auth"), QStringLiteral("status"), QStringLiteral("--text")}, environment))
            return QStringLiteral("Connexion Claude locale à vérifier");
        return std::nullopt;
    }

    // Only a local Ravev account gets this far, since the branches above all return.
    const std::optional<QString> ravev = ravevExecutable();
    if (!ravev) return QStringLiteral("CLI absente");
    if (!succeeds(*ravev, ravevFileCredentialArguments({QStringLiteral("login"), QStringLiteral("status")}),
                  processEnvironment(account)))
        return QStringLiteral("Connexion locale nécessaire");
    return std::nullopt;
}

// Connecting and disconnecting Claude

bool AppModel::connectClaudeToken(const QString& token, const Account& account)
{
    try {
        // Saved first, so a refused token leaves the pending removal mark and the machines
        // untouched.
        ClaudeCredentialStore::save(token, account);
    } catch (const ZudevError& error) {
        setErrorText(error.errorDescription());
        return false;
    }
    // Must come before the preparation: with the mark still set, prepareAccountOnAllHosts() would
    // choose the removal mode and delete the credentials instead of installing them.
    m_pendingClaudeCredentialRemovalIDs.remove(account.id);
    writePendingRemovals();
    prepareAccountOnAllHosts(account);
    // True says that the token is stored here. Whether the machines accept it shows later, in the
    // preparation status.
    return true;
}

bool AppModel::connectClaudeToken(const QString& token, const QString& accountID)
{
    const std::optional<Account> account = accountWithID(accountID);
    if (!account) {
        setErrorText(QStringLiteral("Compte Claude invalide."));
        return false;
    }
    return connectClaudeToken(token, *account);
}

void AppModel::disconnectClaudeAccount(const Account& account)
{
    if (account.provider != Provider::claude) return;
    try {
        // The local credentials go first; if that fails, no removal is marked and the other
        // machines keep theirs.
        ClaudeCredentialStore::clear(account);
    } catch (const ZudevError& error) {
        setErrorText(error.errorDescription());
        return;
    }
    // The agent's own login in the private profile goes too; it is usually not there.
    QFile::remove(localProfileDirectory(account.id, Provider::claude) + QStringLiteral("/.credentials.json"));
    // Marked and stored before the run starts, because the mark is what selects the removal mode.
    // It remains until a run cleans each machine without failure, so an interrupted or partial
    // removal is not forgotten.
    m_pendingClaudeCredentialRemovalIDs.insert(account.id);
    writePendingRemovals();
    prepareAccountOnAllHosts(account);
}

void AppModel::disconnectClaudeAccount(const QString& accountID)
{
    // An unknown id is ignored without an error text, unlike in connectClaudeToken().
    if (const std::optional<Account> account = accountWithID(accountID)) disconnectClaudeAccount(*account);
}
