// Interactive logins through the agents' own login commands, and the Claude token setup.
#include "state/AppModel.h"

#include "model/ZudevError.h"
#include "platform/MainQueue.h"
#include "runtime/claude/ClaudeCredentialStore.h"
#include "runtime/process/LineProcess.h"
#include "runtime/process/PtyProcess.h"
#include "runtime/Utilities.h"
#include "state/accounts/ClaudeSetupOutputParser.h"

#include <QStringDecoder>
#include <QThreadPool>

namespace {

const QString sshProgram = QStringLiteral("/usr/bin/ssh");
constexpr int loginConnectTimeout = 15;
// Kept short because candidates are tried one after another, and each unreachable machine delays
// the next.
constexpr int setupSearchConnectTimeout = 7;
constexpr double setupSearchTimeout = 12;
// Longer than the search limit because this check waits for a real model answer.
constexpr double tokenCheckTimeout = 45;
const QString thisMachineName = QStringLiteral("Ce Mac");

// Overwrites a text that may hold a token before letting it go.
void wipe(QString& text)
{
    // The characters are overwritten first, since clear() alone would release them without erasing
    // them.
    text.fill(QChar(0));
    text.clear();
}

} // namespace

// The values shared by one setup run's handlers, all on the main thread.
struct AppModel::SetupRun {
    // A copy, so the token is saved for the account the run began with.
    Account account;
    // Must still equal m_loginID for the run's handlers to act.
    QUuid id;
    // Set when the first address is found, so the browser opens at most once per run.
    bool urlOpened = false;
    // Collects the raw output while looking for a token, and remembers whether one has been
    // stored.
    ClaudeSetupOutputBuffer output;
};

void AppModel::setLoginOutput(const QString& text)
{
    // An unchanged text emits no signal.
    if (text == m_loginOutput) return;
    m_loginOutput = text;
    Q_EMIT loginOutputChanged();
}

void AppModel::appendLoginOutput(const QString& text)
{
    setLoginOutput(m_loginOutput + text);
}

void AppModel::setLoginActive(bool active)
{
    if (active == m_loginActive) return;
    m_loginActive = active;
    Q_EMIT loginActiveChanged();
}

void AppModel::terminateLoginProcess()
{
    // Only asks the processes to stop; the pointers stay set. Callers also change or clear
    // m_loginID, so what an old process still reports is ignored.
    if (m_loginProcess && m_loginProcess->isRunning()) m_loginProcess->terminate();
    if (m_loginTerminal && m_loginTerminal->isRunning()) m_loginTerminal->terminate();
}

// Interactive login

void AppModel::connectAccount(const Account& account, const Host& host)
{
    // A local Claude account has no login command to run here: its token is pasted in the settings
    // or obtained through connectClaudeSubscription.
    if (account.provider == Provider::claude && !host.sshAlias) {
        setLoginOutput(QStringLiteral("Colle un jeton OAuth obtenu avec claude setup-token dans Paramètres → Comptes. Zudev le "
                                      "garde dans un fichier privé, sans Trousseau macOS."));
        setLoginActive(false);
        return;
    }
    if (account.provider == Provider::openrouter) {
        setLoginOutput(QStringLiteral("Saisis la clé dans Paramètres → OpenRouter, puis vérifie la connexion."));
        setLoginActive(false);
        return;
    }
    terminateLoginProcess();
    // Without this, submitLoginInput could take this login for a token setup and type the text as
    // terminal input.
    m_claudeSetupLoginID.reset();
    const QUuid loginID = QUuid::createUuid();
    // From here on, callbacks of earlier logins fail their comparison with m_loginID. Each handler
    // below keeps its own copy of the new id.
    m_loginID = loginID;
    setLoginOutput(QStringLiteral("Ouverture de la connexion ")
                   + (account.provider == Provider::ravev ? QStringLiteral("Ravev") : QStringLiteral("Claude"))
                   + QStringLiteral(" sur ") + host.name + QStringLiteral("…\n"));
    setLoginInput(QString());
    setLoginActive(true);

    // Used by both the remote and the local Ravev login, so the two run the same device login.
    const QStringList deviceLogin = ravevFileCredentialArguments({QStringLiteral("login"), QStringLiteral("--device-auth")});
    QString program;
    QStringList arguments;
    std::optional<QProcessEnvironment> environment;
    if (host.sshAlias) {
        if (!validSSHAlias(*host.sshAlias)) {
            setLoginOutput(QStringLiteral("Alias SSH invalide."));
            setLoginActive(false);
            return;
        }
        program = sshProgram;
        if (account.provider == Provider::ravev) {
            arguments = zudevSSHArguments(*host.sshAlias, remoteRavevCommand(account, deviceLogin), false,
                                          loginConnectTimeout, true, true);
        } else {
            // The profile setup is joined with `&&`, so the login does not start if the setup
            // fails.
            arguments = zudevSSHArguments(*host.sshAlias,
                                          remoteProfileSetupCommand(account) + QStringLiteral(" && ")
                                              + remoteProviderEnvironment(account) + QStringLiteral(" claude auth login"),
                                          true, loginConnectTimeout, true, true);
        }
    } else {
        // Only Ravev reaches this branch, since local Claude and OpenRouter accounts have returned
        // above.
        const std::optional<QString> ravev = ravevExecutable();
        if (!ravev) {
            appendLoginOutput(QStringLiteral("CLI introuvable."));
            return;
        }
        program = *ravev;
        arguments = deviceLogin;
        environment = processEnvironment(account);
    }

    auto process = std::make_unique<LineProcess>(program, arguments, std::nullopt, environment);
    QPointer<AppModel> self(this);
    // Lines of a login that is no longer the current one (a newer login, or a cancelled one)
    // are dropped: they could show another account's code or address.
    auto show = [self, loginID](const QString& line) {
        if (self && self->m_loginID == loginID) self->appendLoginOutput(line + u'\n');
    };
    // Both streams go to the same output, so the user sees the code or address whichever one the
    // agent writes it to.
    process->onLine = show;
    process->onStderr = show;
    process->onExit = [self, loginID, account, host](int status) {
        // The id is tested before m_loginProcess is reset; otherwise the late exit of an old login
        // would destroy the process of a newer one.
        if (!self || self->m_loginID != loginID) return;
        self->m_loginProcess.reset();
        if (status != 0) {
            self->appendLoginOutput(QStringLiteral("\nConnexion terminée avec le code %1.").arg(status));
            return;
        }
        // Exit status 0 is not yet success. The preparer decides: an empty result means the
        // account is usable, a text says why it is not.
        self->appendLoginOutput(QStringLiteral("\nVérification du profil Zudev sur ") + host.name + QStringLiteral("…"));
        // The check leaves the main thread, with account, host and preparer copied so that the
        // task does not read the model.
        self->m_poolWork.start(*QThreadPool::globalInstance(), [self, loginID, account, host,
                                                                preparer = self->m_accountPreparer] {
            std::optional<QString> failure;
            try {
                failure = preparer(account, host);
            } catch (...) {
                // Any exception becomes a failure text, so finishAccountLogin still gets a result.
                failure = QStringLiteral("Vérification impossible");
            }
            postToMain([self, loginID, account, host, failure] {
                // Compared again because the login may have been cancelled or replaced while the
                // check ran.
                if (self && self->m_loginID == loginID) self->finishAccountLogin(account, host, failure);
            });
        });
    };
    m_loginTerminal.reset();
    // Stored only after its handlers are set, and started after that, so no early line or exit is
    // missed.
    m_loginProcess = std::move(process);
    try {
        m_loginProcess->start();
    } catch (const ZudevError& error) {
        // A process that could not start is dropped, so submitLoginInput has nothing to write to.
        m_loginProcess.reset();
        appendLoginOutput(error.errorDescription());
    }
}

void AppModel::connectAccount(const QString& accountID, const QString& hostID)
{
    const std::optional<Account> account = accountWithID(accountID);
    const std::optional<Host> machine = hostWithID(hostID);
    if (account && machine) connectAccount(*account, *machine);
}

// Common end of an agent login and of a token setup. Callers run it on the main thread, after
// checking that the login is still current.
void AppModel::finishAccountLogin(const Account& account, const Host& host, const std::optional<QString>& failure)
{
    if (failure) {
        // A failure keeps the login id, so this login stays the current one until it is cancelled
        // or replaced.
        appendLoginOutput(QStringLiteral("\nConnexion non utilisable sur ") + host.name + QStringLiteral(" : ") + *failure);
        return;
    }
    appendLoginOutput(QStringLiteral("\nCompte connecté sur ") + host.name);
    // Clearing the id ends the login: any callback still queued for it is ignored.
    m_loginID.reset();
    setLoginActive(false);
    // The new id makes each completion distinct, even when the same account logs in twice on the
    // same machine.
    m_accountLoginCompletion = AccountLoginCompletion{QUuid::createUuid(), account.id, host.id};
    Q_EMIT accountLoginCompletionChanged();
    // The fresh login goes to the other machines.
    prepareAccountOnAllHosts(account);
}

void AppModel::submitLoginInput()
{
    const QString text = m_loginInput.trimmed();
    // Input made only of spaces is not sent, and stays in the field.
    if (text.isEmpty()) return;
    // The first test is needed because two empty ids would compare equal. A setup id left from an
    // earlier run does not match either, since each login creates its own id.
    if (m_claudeSetupLoginID && m_claudeSetupLoginID == m_loginID) {
        // The setup command reads a terminal: the code is typed, then Return.
        if (m_loginTerminal) m_loginTerminal->writeTerminalLine(text);
        // At most one of the two processes exists during a setup, so the code is typed once: into
        // the local terminal, or into ssh for a remote machine.
        if (m_loginProcess) m_loginProcess->writeTerminalLine(text);
        appendLoginOutput(QStringLiteral("Code transmis. En attente de la confirmation Claude…\n"));
    } else if (m_loginProcess) {
        // An ordinary login reads plain lines, not terminal keystrokes.
        m_loginProcess->writeLine(text);
    }
    setLoginInput(QString());
}

void AppModel::cancelLogin()
{
    // The ids go first, so output or an exit caused by the termination below is no longer taken as
    // current.
    m_loginID.reset();
    m_claudeSetupLoginID.reset();
    terminateLoginProcess();
    m_loginProcess.reset();
    m_loginTerminal.reset();
    setLoginActive(false);
}

// Claude token setup

void AppModel::connectClaudeSubscription(const Account& account)
{
    if (account.provider != Provider::claude) return;
    terminateLoginProcess();
    const QUuid runID = QUuid::createUuid();
    m_loginID = runID;
    // The same id in both members marks the current login as a token setup, which is what
    // submitLoginInput looks for.
    m_claudeSetupLoginID = runID;
    setLoginInput(QString());
    setLoginOutput(QStringLiteral("Recherche d’un hôte Claude disponible…"));
    setLoginActive(true);

    // Copied on the main thread, so the worker does not read m_hosts while it may change. Machines
    // without a valid alias are left out.
    QList<Host> candidates;
    for (const Host& machine : m_hosts)
        if (machine.sshAlias && validSSHAlias(*machine.sshAlias)) candidates.append(machine);
    QPointer<AppModel> self(this);
    // This machine first, when its agent can run without the keychain; then the first remote
    // machine that has the agent. Checking the local agent runs it, so it happens here too.
    QThreadPool::globalInstance()->start([self, account, runID, candidates] {
        std::optional<QString> localClaude = executable(QStringLiteral("claude"));
        std::optional<QProcessEnvironment> localEnvironment;
        try {
            // If this throws, the environment stays empty and the search moves on to the remote
            // machines.
            if (localClaude) localEnvironment = claudeLocalSetupEnvironment(account);
        } catch (const ZudevError&) {
        }
        std::optional<Host> chosen;
        if (!localEnvironment) {
            for (const Host& machine : candidates) {
                const QStringList arguments = zudevSSHArguments(*machine.sshAlias, QStringLiteral("command -v claude >/dev/null"),
                                                                false, setupSearchConnectTimeout, false, true);
                // Only the exit status matters, as the command's output is discarded. The first
                // success wins, so the order of m_hosts sets the preference: if the second of
                // three machines answers 0, the third is never contacted.
                if (runShort(sshProgram, arguments, std::nullopt, setupSearchTimeout).status == 0) {
                    chosen = machine;
                    break;
                }
            }
        }
        postToMain([self, account, runID, localClaude, localEnvironment, chosen] {
            // The search can take a while, so the run may have been cancelled or replaced
            // meanwhile; then nothing is started.
            if (!self || self->m_loginID != runID) return;
            if (localEnvironment) {
                // Dereferencing `localClaude` holds because the environment is only filled when
                // the executable was found.
                self->startClaudeSubscriptionSetup(account, *localClaude, {QStringLiteral("setup-token")}, localEnvironment,
                                                   thisMachineName, runID);
            } else if (chosen) {
                // The wide terminal keeps long lines, such as the address and the token, from
                // being wrapped into pieces. Each `&&` stops the chain at the first step that
                // fails.
                const QString command = remoteProfileSetupCommand(account) + QStringLiteral(" && stty cols 500 && ")
                    + remoteProviderEnvironment(account) + QStringLiteral(" claude setup-token");
                self->startClaudeSubscriptionSetup(
                    account, sshProgram, zudevSSHArguments(*chosen->sshAlias, command, true, loginConnectTimeout, true, true),
                    std::nullopt, chosen->name, runID);
            } else {
                self->setLoginOutput(
                    QStringLiteral("Aucun VPS Claude disponible. Vérifie la connexion SSH ou colle un jeton existant."));
            }
        });
    });
}

void AppModel::connectClaudeSubscription(const QString& accountID)
{
    if (const std::optional<Account> account = accountWithID(accountID)) connectClaudeSubscription(*account);
}

void AppModel::startClaudeSubscriptionSetup(const Account& account, const QString& program, const QStringList& arguments,
                                            const std::optional<QProcessEnvironment>& environment,
                                            const QString& hostName, const QUuid& sessionID)
{
    setLoginOutput(QStringLiteral("Connexion Claude sur ") + hostName + QStringLiteral("… Le navigateur va s’ouvrir.\n"));
    // Shared because the line, chunk and exit handlers all work on the same state, which must
    // outlive this call.
    auto run = std::make_shared<SetupRun>();
    run->account = account;
    run->id = sessionID;
    QPointer<AppModel> self(this);
    // Every handler starts with this test, so a destroyed model or a replaced run makes it do
    // nothing.
    auto current = [self, sessionID] { return self && self->m_loginID == sessionID; };
    // The command's own output is never shown: it holds the token.
    auto readLine = [self, run, current](const QString& line) {
        // Once the address has been found, later lines are of no use here. The token is looked for
        // in the raw chunks instead.
        if (!current() || run->urlOpened) return;
        const std::optional<QUrl> address = ClaudeSetupOutputParser::authorizationURL(line);
        if (!address) return;
        run->urlOpened = true;
        self->appendLoginOutput(QStringLiteral("Ouvre la page Claude et autorise la connexion. Saisis le code ici si demandé.\n"));
        self->m_services.openURL(*address);
    };
    auto readChunk = [self, run, current](const QByteArray& chunk) {
        if (current()) self->readSetupOutput(run, chunk);
    };
    auto exited = [self, run, current](int status) {
        if (current()) self->finishSetup(run, status);
    };

    // On this machine the agent gets a terminal of its own; over ssh the remote side has one.
    m_loginProcess.reset();
    m_loginTerminal.reset();
    // The program path alone tells the two cases apart, so a remote setup must be started with
    // exactly `sshProgram`.
    const bool local = program != sshProgram;
    try {
        if (local) {
            m_loginTerminal = std::make_unique<PtyProcess>(program, arguments, std::nullopt, environment);
            m_loginTerminal->onLine = readLine;
            m_loginTerminal->onStdoutChunk = readChunk;
            m_loginTerminal->onExit = exited;
            m_loginTerminal->start();
        } else {
            m_loginProcess = std::make_unique<LineProcess>(program, arguments, std::nullopt, environment);
            m_loginProcess->onLine = readLine;
            // Both streams feed the same handlers, so neither the address nor the token is missed
            // if it comes on the error stream.
            m_loginProcess->onStderr = readLine;
            m_loginProcess->onStdoutChunk = readChunk;
            m_loginProcess->onStderrChunk = readChunk;
            m_loginProcess->onExit = exited;
            m_loginProcess->start();
        }
    } catch (const ZudevError&) {
        // Whichever process was being created is dropped, leaving no half-started setup behind.
        m_loginProcess.reset();
        m_loginTerminal.reset();
        appendLoginOutput(QStringLiteral("Impossible de lancer la connexion Claude."));
    }
}

void AppModel::readSetupOutput(const std::shared_ptr<SetupRun>& run, const QByteArray& chunk)
{
    // The buffer gathers chunks because a token may be split between two of them. This copy is
    // wiped after the attempt to store it, whether or not that worked.
    if (std::optional<QString> token = run->output.append(chunk)) {
        storeSetupToken(run, *token);
        wipe(*token);
    }
}

void AppModel::storeSetupToken(const std::shared_ptr<SetupRun>& run, const QString& token)
{
    try {
        // Saved for the account held by the run. A failed save leaves the run marked as not
        // stored, which is what lets finishSetup try again.
        ClaudeCredentialStore::save(token, run->account);
    } catch (const ZudevError&) {
        // The next output, or the exit, tries again.
        appendLoginOutput(QStringLiteral("Enregistrement du compte impossible.\n"));
        return;
    }
    // Marked only after the save succeeded, since finishSetup relies on it to choose between
    // verification and an error text.
    run->output.tokenStored();
    appendLoginOutput(QStringLiteral("Jeton Claude enregistré dans Zudev. Vérification…\n"));
}

void AppModel::finishSetup(const std::shared_ptr<SetupRun>& run, int status)
{
    m_loginProcess.reset();
    m_loginTerminal.reset();
    // The text is copied before the buffer is wiped, because the last search and the diagnosis
    // below need it. The stored mark is read after the wipe, so wiping must not reset it.
    QString text = run->output.text();
    run->output.wipe();
    if (!run->output.isTokenStored()) {
        // Last attempt, on the whole output now that no more can arrive. It covers a token not
        // recognised while streaming as well as an earlier failed save.
        if (std::optional<QString> token = ClaudeSetupOutputParser::token(text, true)) {
            storeSetupToken(run, *token);
            wipe(*token);
        }
    }
    // Once a token is stored, the exit status no longer matters: the real call in verifySetupToken
    // decides.
    if (run->output.isTokenStored()) {
        wipe(text);
        verifySetupToken(run->account, run->id);
        return;
    }
    // Separates a truncated token from no token at all: 40 gives "incomplet (40 caractères
    // visibles)", while 0 gives the parser's diagnosis with the exit code.
    const int visible = ClaudeSetupOutputParser::visibleTokenPartLength(text);
    if (visible >= 1)
        appendLoginOutput(QStringLiteral("Jeton Claude affiché mais incomplet (%1 caractères visibles). Réessaie.").arg(visible));
    else
        appendLoginOutput(ClaudeSetupOutputParser::failureDiagnostic(text)
                          + QStringLiteral(" (code de sortie %1).").arg(status));
    wipe(text);
}

void AppModel::verifySetupToken(const Account& account, const QUuid& sessionID)
{
    // The token is checked on this machine, the one without an alias, even when a remote machine
    // produced it.
    const auto local = std::find_if(m_hosts.begin(), m_hosts.end(), [](const Host& machine) { return !machine.sshAlias; });
    if (local == m_hosts.end()) return;
    QPointer<AppModel> self(this);
    m_poolWork.start(*QThreadPool::globalInstance(), [self, account, sessionID, host = *local, preparer = m_accountPreparer] {
        std::optional<QString> failure;
        std::optional<QProcessEnvironment> environment;
        try {
            // An error here leaves the environment empty, which is reported below as a token that
            // cannot be verified.
            environment = claudeLocalEnvironment(account);
        } catch (const std::exception&) {
        }
        const std::optional<QString> claude = executable(QStringLiteral("claude"));
        if (!environment || !claude) {
            failure = QStringLiteral("Le jeton Claude ne peut pas être vérifié sur ce Mac");
        } else {
            // The token reaches the agent through its environment, never its arguments.
            const ShortRunResult answer =
                runShort(*claude,
                         {QStringLiteral("-p"), QStringLiteral("--no-session-persistence"), QStringLiteral("--model"),
                          QStringLiteral("haiku"), QStringLiteral("Reply OK")},
                         environment, tokenCheckTimeout);
            // Both conditions are required: status 0 with empty output counts as a refusal. Only
            // after a real answer does the preparer check the profile, and its result becomes the
            // final one.
            if (answer.status == 0 && !answer.output.isEmpty()) {
                try {
                    failure = preparer(account, host);
                } catch (...) {
                    failure = QStringLiteral("Vérification impossible");
                }
            } else {
                failure = QStringLiteral("Le jeton Claude a été refusé lors d’un appel réel. Relance la connexion");
            }
        }
        postToMain([self, account, sessionID, host, failure] {
            // Ends like an agent login, so a verified token is also passed on to the other
            // machines.
            if (self && self->m_loginID == sessionID) self->finishAccountLogin(account, host, failure);
        });
    });
}
