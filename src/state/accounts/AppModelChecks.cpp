// Connection checks: is a machine reachable, and is an account logged in on a machine.
#include "state/AppModel.h"

#include "model/ZudevError.h"
#include "platform/MainQueue.h"
#include "runtime/claude/ClaudeCredentialStore.h"
#include "runtime/openrouter/OpenRouterSupport.h"
#include "runtime/Utilities.h"

#include <QThreadPool>

namespace {

const QString sshProgram = QStringLiteral("/usr/bin/ssh");
// Above both connection limits below, 8 and 15, so a probe still has time left to run its command
// after a slow connection.
constexpr double checkTimeout = 20;
constexpr int hostCheckConnectTimeout = 8;
constexpr int accountCheckConnectTimeout = 15;

// The answer of a probe: its output when it succeeded, else `failurePrefix` and the output.
QString probeAnswer(const ShortRunResult& result, const QString& failurePrefix)
{
    // The tool's own message is kept on failure: status 255 with output "timed out" and the prefix
    // "Échec SSH : " gives "Échec SSH : timed out".
    return result.status == 0 ? result.output : failurePrefix + result.output;
}

// Works out an account check's answer off the main thread; every problem is an answer.
QString accountCheckAnswer(const Account& account, const Host& host)
{
    const QString notConnected = QStringLiteral("Non connecté : ");
    if (host.sshAlias) {
        const QString alias = *host.sshAlias;
        // The alias becomes part of an ssh command line, so it is checked before any step uses it.
        if (!validSSHAlias(alias)) return QStringLiteral("Alias SSH invalide.");
        QString command;
        try {
            if (account.provider == Provider::claude) {
                // The remote profile is prepared before the status is asked. If that throws, no
                // probe runs and the catch below gives the answer.
                ensureRemoteClaudeAuthentication(account, alias, sshProgram);
                command = remoteProviderEnvironment(account) + QStringLiteral(" claude auth status --text");
            } else {
                ensureRemoteRavevAuthentication(account, alias, sshProgram);
                command = remoteRavevCommand(account,
                                             ravevFileCredentialArguments({QStringLiteral("login"), QStringLiteral("status")}));
            }
        } catch (const std::exception& error) {
            // Claude gets a fixed sentence here, without the error's own text, while the other
            // provider's answer includes it.
            if (account.provider == Provider::claude)
                return QStringLiteral("Non connecté : préparation Claude distante impossible.");
            return notConnected + QString::fromUtf8(error.what());
        }
        const QStringList arguments = zudevSSHArguments(alias, command, false, accountCheckConnectTimeout, true, true);
        // No environment is passed here: the profile's settings travel inside the remote command
        // text.
        return probeAnswer(runShort(sshProgram, arguments, std::nullopt, checkTimeout), notConnected);
    }

    if (account.provider == Provider::claude) {
        const std::optional<QString> claude = executable(QStringLiteral("claude"));
        if (!claude) return QStringLiteral("CLI introuvable");
        QProcessEnvironment environment;
        try {
            // This runs in a pool task, where an escaping exception would end the program, so it
            // is turned into an answer.
            environment = claudeLocalEnvironment(account);
        } catch (const std::exception& error) {
            return notConnected + QString::fromUtf8(error.what());
        }
        return probeAnswer(runShort(*claude, {QStringLiteral("auth"), QStringLiteral("status"), QStringLiteral("--text")},
                                    environment, checkTimeout),
                           notConnected);
    }
    // Reached for a local account that is not Claude. OpenRouter accounts never get this far,
    // because checkAccount answers them itself.
    const std::optional<QString> ravev = ravevExecutable();
    if (!ravev) return QStringLiteral("CLI introuvable");
    return probeAnswer(runShort(*ravev, ravevFileCredentialArguments({QStringLiteral("login"), QStringLiteral("status")}),
                                processEnvironment(account), checkTimeout),
                       notConnected);
}

} // namespace

// A local machine or an invalid alias is answered at once, before this returns. Otherwise the
// answer comes later on the main thread, so callers must accept both orders.
void AppModel::checkHost(const Host& host, std::function<void(const QString&)> completion)
{
    if (!host.sshAlias) {
        completion(QStringLiteral("Ce Mac est disponible."));
        return;
    }
    if (!validSSHAlias(*host.sshAlias)) {
        completion(QStringLiteral("Alias SSH invalide."));
        return;
    }
    // The model may be destroyed while ssh runs. The worker only carries this pointer, and it is
    // tested on the main thread just before the completion is called.
    QPointer<AppModel> self(this);
    // The alias is copied because `host` is a reference that may be gone when the task runs. In
    // the command, `|| true` keeps the status at 0 when an agent is absent, so a reachable machine
    // without agents still answers "Connexion OK".
    QThreadPool::globalInstance()->start([self, alias = *host.sshAlias, completion = std::move(completion)] {
        // printf turns the backslash and n into a line break on the machine.
        const QStringList arguments = zudevSSHArguments(
            alias, QStringLiteral("printf 'Connexion OK\\n'; command -v ravev || true; command -v claude || true"), false,
            hostCheckConnectTimeout, true, true);
        const QString answer =
            probeAnswer(runShort(sshProgram, arguments, std::nullopt, checkTimeout), QStringLiteral("Échec SSH : "));
        postToMain([self, completion, answer] {
            if (self) completion(answer);
        });
    });
}

void AppModel::checkHost(const QString& hostID)
{
    const std::optional<Host> machine = hostWithID(hostID);
    if (!machine) return;
    // Capturing `this` holds because the other overload calls the completion either immediately or
    // after checking that the model still exists.
    checkHost(*machine, [this, hostID](const QString& text) { Q_EMIT hostChecked(hostID, text); });
}

void AppModel::checkAccount(const Account& account, const Host& host, std::function<void(const QString&)> completion)
{
    QPointer<AppModel> self(this);
    // Brings a worker's answer back to the main thread, and drops it if the model is gone by then.
    auto answerLater = [self, completion](const QString& answer) {
        postToMain([self, completion, answer] {
            if (self) completion(answer);
        });
    };

    if (account.provider == Provider::openrouter) {
        QString key;
        try {
            // The key is read before any task starts, so a missing key is answered immediately.
            key = OpenRouterCredentialStore::load();
        } catch (const std::exception&) {
            completion(QStringLiteral("Non connecté : ajoute une clé dans Paramètres → OpenRouter."));
            return;
        }
        // The service is copied into the task, so the worker never reaches into the model.
        QThreadPool::globalInstance()->start([account, host, key, answerLater, service = m_services.openRouter] {
            try {
                service->validate(key);
                // The remote machine is touched only once the key has passed validation; a throw
                // from either step becomes the answer.
                if (host.sshAlias) ensureRemoteOpenRouterAuthentication(account, *host.sshAlias);
            } catch (const std::exception& error) {
                answerLater(QStringLiteral("Non connecté : ") + QString::fromUtf8(error.what()));
                return;
            }
            answerLater(QStringLiteral("Clé OpenRouter valide."));
        });
        return;
    }

    if (account.provider == Provider::claude && !host.sshAlias) {
        std::optional<QString> token;
        try {
            // A load error leaves `token` empty and so counts as no token. Only local Claude
            // accounts are tested here, since remote ones are prepared in accountCheckAnswer.
            token = ClaudeCredentialStore::load(account);
        } catch (const ZudevError&) {
        }
        if (!token) {
            completion(QStringLiteral("Non connecté : ajoute un jeton OAuth Claude dans Paramètres → Comptes."));
            return;
        }
    }
    QThreadPool::globalInstance()->start([account, host, answerLater] { answerLater(accountCheckAnswer(account, host)); });
}

void AppModel::checkAccount(const QString& accountID, const QString& hostID)
{
    const std::optional<Account> account = accountWithID(accountID);
    const std::optional<Host> machine = hostWithID(hostID);
    // An unknown account or machine emits no signal.
    if (!account || !machine) return;
    checkAccount(*account, *machine,
                 [this, accountID, hostID](const QString& text) { Q_EMIT accountChecked(accountID, hostID, text); });
}
