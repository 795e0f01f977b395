/*
 * Turns a request for an account's usage into a snapshot passed to a callback, choosing the source
 * by provider: the local database for Claude, an app-server session for Ravev, a fixed message for
 * OpenRouter. The public overloads first wrap the callback so that it falls silent with its
 * context, then ask one machine or walk an ordered list of them from callback to callback. Reading
 * the database and sending a login to a remote machine run on the global thread pool, and their
 * results are posted back to the main thread.
 */
#include "runtime/usage/AccountUsageService.h"

#include "model/database/Database.h"
#include "model/ZudevError.h"
#include "platform/Clock.h"
#include "platform/MainQueue.h"
#include "runtime/ravev/RavevAppServer.h"
#include "runtime/Utilities.h"

#include <QCoreApplication>
#include <QJsonValue>
#include <QPointer>
#include <QThreadPool>
#include <algorithm>

namespace {

// The first text is for a store that was read and held no figures, the second for a store that
// could not be opened or read.
const QString noClaudeMeasure = QStringLiteral("Aucune mesure Claude reçue. Envoyez un message pour actualiser.");
const QString claudeUnavailable = QStringLiteral("Consommation Claude indisponible pour ce compte.");

// Stamped with the current time, since there is no measure whose date could be used.
AccountUsageSnapshot unavailable(const QString& accountID, const QString& hostID, const QString& message)
{
    return {accountID, hostID, Clock::shared().now(), AccountUsageState::unavailable(message)};
}

// Answers later, never inside the caller.
void answerLater(AccountUsageService::Completion done, AccountUsageSnapshot snapshot)
{
    postToMain([done = std::move(done), snapshot = std::move(snapshot)] { done(snapshot); });
}

// Reads the store off the main thread with a connection of its own, then answers on the main thread.
void readClaudeUsage(const Account& account, const QString& hostID,
                     std::function<std::optional<AccountUsageSnapshot>(Database&)> read,
                     AccountUsageService::Completion done)
{
    // Everything the task needs is captured by value, because it runs after this function has
    // returned and its reference parameters may be gone.
    QThreadPool::globalInstance()->start([accountID = account.id, hostID, read = std::move(read), done = std::move(done)] {
        AccountUsageSnapshot snapshot;
        try {
            // Opened inside the try, so a store that fails to open becomes an unavailable answer
            // instead of an exception escaping a pool thread.
            Database store(Database::defaultPath(), true);
            const std::optional<AccountUsageSnapshot> stored = read(store);
            snapshot = stored ? *stored : unavailable(accountID, hostID, noClaudeMeasure);
        } catch (const std::exception&) {
            snapshot = unavailable(accountID, hostID, claudeUnavailable);
        }
        answerLater(done, snapshot);
    });
}

// One exchange with the app-server, answering exactly once: the reply, a refused
// initialisation, the exit, a failed start or the time limit, whichever comes first.
void runUsageSession(const Account& account, const Host& host, const RavevAppServer::Command& command,
                     AccountUsageService::Completion done)
{
    // The flag is shared because `deliver` is copied into each callback below: a plain captured
    // bool would be separate in every copy, and each could then answer once.
    auto delivered = std::make_shared<bool>(false);
    auto deliver = [delivered, done = std::move(done), accountID = account.id, hostID = host.id](const AccountUsageState& state) {
        if (*delivered) return;
        *delivered = true;
        done({accountID, hostID, Clock::shared().now(), state});
    };
    const auto session = RavevAppServerSession::make(command, RavevAppServer::rateLimitsRequest,
                                                     AccountUsageService::usageTimeLimit);
    // The callbacks are stored in the session itself, so a strong pointer captured in them would
    // form a cycle and the session would never be freed.
    const std::weak_ptr<RavevAppServerSession> weak = session;
    auto stop = [weak] {
        if (const auto strong = weak.lock()) strong->terminate();
    };
    session->onInitialized = [deliver, stop](const QJsonObject& answer) {
        // An initialisation answer without an "error" key lets the exchange go on to the
        // rate-limit request.
        if (!answer.contains(QLatin1String("error"))) return true;
        deliver(AccountUsageState::unavailable(QStringLiteral("Initialisation Ravev impossible.")));
        stop();
        return false;
    };
    session->onReply = [deliver, stop](const QJsonObject& reply) {
        // Delivered before stopping: if terminate() leads to onExit, the flag is already set and
        // the exit's failure message is dropped instead of replacing the figures.
        deliver(AccountUsageService::parseRavevRateLimits(reply));
        stop();
    };
    // The exit status is ignored: ending before any answer is a failure even with status 0, and
    // ending after one changes nothing.
    session->onExit = [deliver](int) {
        deliver(AccountUsageState::unavailable(QStringLiteral("Impossible de lire la consommation Ravev pour ce compte.")));
    };
    session->onTimeLimit = [deliver, stop] {
        deliver(AccountUsageState::unavailable(QStringLiteral("Délai dépassé pour la consommation Ravev.")));
        stop();
    };
    session->configure(QCoreApplication::instance());
    try {
        // Started only once all the callbacks are set, so that an early reply or exit is not
        // missed.
        session->start();
        session->initialize();
    } catch (const ZudevError& error) {
        deliver(AccountUsageState::unavailable(QStringLiteral("Impossible de lancer Ravev : ") + error.errorDescription()));
    }
}

// Asks the machines one at a time, each callback starting the next request. The index must be
// valid on entry, so the caller deals with an empty list. With three machines where the second is
// the first to have figures, the third is never asked. The list is shared, not copied, from step
// to step.
void fetchInOrder(const Account& account, std::shared_ptr<const QList<Host>> hosts, qsizetype index,
                  AccountUsageService::Completion done)
{
    // No context here: `done` was already wrapped by the public overload that starts the chain.
    AccountUsageService::fetch(account, hosts->at(index), nullptr,
                               [account, hosts, index, done](const AccountUsageSnapshot& snapshot) {
                                   if (snapshot.state.kind == AccountUsageState::Kind::available
                                       || index + 1 == hosts->size()) {
                                       done(snapshot);
                                       return;
                                   }
                                   fetchInOrder(account, hosts, index + 1, done);
                               });
}

} // namespace

namespace AccountUsageService {

namespace {

// `done`, made silent once `context` is gone.
Completion guarded(QObject* context, Completion done)
{
    // `guard` records whether a context was given at all. A null QPointer alone could not tell a
    // caller that passed none, who must still be answered, from one whose object has since been
    // destroyed.
    return [context = QPointer<QObject>(context), guard = bool(context), done = std::move(done)](AccountUsageSnapshot snapshot) {
        if (guard && !context) return;
        done(std::move(snapshot));
    };
}

void fetchFrom(const Account& account, const Host& host, Completion done)
{
    switch (account.provider) {
    case Provider::claude:
        readClaudeUsage(account, host.id,
                        [accountID = account.id, hostID = host.id](Database& store) {
                            return store.claudeUsage(accountID, hostID);
                        },
                        std::move(done));
        return;
    case Provider::openrouter:
        answerLater(std::move(done),
                    unavailable(account.id, host.id,
                                QStringLiteral("La consommation OpenRouter n’est pas encore affichée ici.")));
        return;
    case Provider::ravev:
        break;
    }
    // No alias means this machine, where the executable can be looked up before a session is
    // attempted.
    if (!host.sshAlias) {
        if (!ravevExecutable()) {
            answerLater(std::move(done), unavailable(account.id, host.id, QStringLiteral("CLI Ravev introuvable.")));
            return;
        }
        try {
            runUsageSession(account, host, RavevAppServer::command(account, host, 8, false), std::move(done));
        } catch (const ZudevError& error) {
            answerLater(std::move(done), unavailable(account.id, host.id, error.errorDescription()));
        }
        return;
    }
    if (!validSSHAlias(*host.sshAlias)) {
        answerLater(std::move(done), unavailable(account.id, host.id, QStringLiteral("Alias SSH invalide.")));
        return;
    }
    // The account's login goes to the machine first, off the main thread.
    QThreadPool::globalInstance()->start([account, host, done = std::move(done)] {
        // The failure is carried to the main thread as text; the session is created there too, and
        // only after the login has been sent without error.
        std::optional<QString> failure;
        try {
            ensureRemoteRavevAuthentication(account, *host.sshAlias);
        } catch (const std::exception& error) {
            failure = QString::fromUtf8(error.what());
        }
        postToMain([account, host, done, failure] {
            if (failure) {
                done(unavailable(account.id, host.id, *failure));
                return;
            }
            runUsageSession(account, host, RavevAppServer::command(account, host, 8, false), done);
        });
    });
}

} // namespace

void fetch(const Account& account, const Host& host, QObject* context, Completion done)
{
    fetchFrom(account, host, guarded(context, std::move(done)));
}

void fetch(const Account& account, const QList<Host>& hosts, QObject* context, Completion done)
{
    done = guarded(context, std::move(done));
    // The machine named in answers that come from no particular machine: the first without an
    // alias, else the first listed, else an empty identifier. For a remote A followed by a local
    // B, it is B.
    const auto local = std::find_if(hosts.begin(), hosts.end(), [](const Host& host) { return !host.sshAlias; });
    const QString fallbackHostID = local != hosts.end() ? local->id : hosts.isEmpty() ? QString() : hosts.first().id;
    // Handled before the empty-list check, because stored Claude figures can be read with no
    // machine configured.
    if (account.provider == Provider::claude) {
        readClaudeUsage(account, fallbackHostID,
                        [accountID = account.id](Database& store) { return store.latestClaudeUsage(accountID); },
                        std::move(done));
        return;
    }
    if (hosts.isEmpty()) {
        answerLater(std::move(done), unavailable(account.id, fallbackHostID, QStringLiteral("Aucune machine configurée.")));
        return;
    }
    auto ordered = std::make_shared<QList<Host>>(hosts);
    // Stable, so each group keeps the caller's order: remote a, local b, remote c, local d are
    // tried as b, d, a, c.
    std::stable_partition(ordered->begin(), ordered->end(), [](const Host& host) { return !host.sshAlias; });
    fetchInOrder(account, ordered, 0, std::move(done));
}

} // namespace AccountUsageService
