#include "runtime/Utilities.h"

#include "model/ZudevError.h"
#include "platform/Paths.h"
#include "runtime/claude/ClaudeCredentialStore.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QRegularExpression>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Serves both as the target of the link created below and as the exact value that link is checked
// against.
const QString keychainStandIn = QStringLiteral("/usr/bin/false");

// Call it directly after the failing system call, before anything else can overwrite errno.
ZudevError systemError()
{
    return ZudevError::processFailed(QString::fromLocal8Bit(std::strerror(errno)));
}

QString toolSearchPath(const QString& previous)
{
    const QString home = QDir::homePath();
    return home + QStringLiteral("/.local/bin:") + home
        + QStringLiteral("/.local/nodejs/bin:/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin:") + previous;
}

// Where the desktop application keeps its copy of the agent, under / or the home folder.
const QString ravevApplicationFolder = QStringLiteral("/Applications/Ravev.app/Contents/Resources/ravev-cli/bin");
} // namespace

const QStringList& providerEnvironmentVariables()
{
    static const QStringList names{
        "OPENAI_API_KEY",        "RAVEV_API_KEY",           "RAVEV_ACCESS_TOKEN",      "OPENAI_BASE_URL",
        "ANTHROPIC_API_KEY",     "ANTHROPIC_AUTH_TOKEN",    "ANTHROPIC_BASE_URL",      "ZUDEV_DEEPSEEK_API_KEY",
        "DEEPSEEK_API_KEY",      "OPENROUTER_API_KEY",      "CLAUDE_CODE_OAUTH_TOKEN", "CLAUDE_CODE_USE_BEDROCK",
        "CLAUDE_CODE_USE_VERTEX", "CLAUDE_CODE_USE_FOUNDRY", "RAVEV_HOME",              "CLAUDE_CONFIG_DIR"};
    return names;
}

QProcessEnvironment processEnvironment(const Account& account)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString profile = localProfileDirectory(account.id, account.provider);
    const QString accountFolder = QFileInfo(profile).path();
    // Goes from the outermost folder inwards, so each level is created by its own call before the
    // one inside it.
    for (const QString& folder : {QFileInfo(accountFolder).path(), accountFolder, profile}) createPrivateDirectory(folder);

    environment.insert(QStringLiteral("PATH"), toolSearchPath(environment.value(QStringLiteral("PATH"))));
    // Must come before the two inserts below: RAVEV_HOME and CLAUDE_CONFIG_DIR are in the list
    // themselves, so removing later would delete the profile just set.
    for (const QString& name : providerEnvironmentVariables()) environment.remove(name);
    if (account.provider == Provider::ravev) environment.insert(QStringLiteral("RAVEV_HOME"), profile);
    if (account.provider == Provider::claude) environment.insert(QStringLiteral("CLAUDE_CONFIG_DIR"), profile);
    return environment;
}

std::optional<QString> ravevExecutable(const QStringList& candidates, const std::optional<QString>& fallback)
{
    for (const QString& candidate : candidates) {
        const QFileInfo info(candidate);
        // Folders can carry the execute permission too, hence the isFile test. The fallback is
        // returned without this check.
        if (info.isFile() && info.isExecutable()) return candidate;
    }
    return fallback;
}

std::optional<QString> ravevExecutable()
{
    const QString inApplication = ravevApplicationFolder + QStringLiteral("/ravev");
    // The application path starts with a slash, so it can be appended directly to the home folder
    // for the second candidate.
    return ravevExecutable({inApplication, QDir::homePath() + inApplication}, executable(QStringLiteral("ravev")));
}

QStringList ravevExecutableFolders()
{
    return QStringList{ravevApplicationFolder, QDir::homePath() + ravevApplicationFolder} + executableFolders();
}

QStringList ravevFileCredentialArguments(const QStringList& command)
{
    return QStringList{QStringLiteral("-c"), QStringLiteral("cli_auth_credentials_store=\"file\"")} + command;
}

QString claudeNoKeychainDirectory()
{
    return applicationSupportDirectory() + QStringLiteral("/Credentials/ClaudeNoKeychain");
}

QProcessEnvironment claudeLocalSetupEnvironment(const Account& account)
{
    if (account.provider != Provider::claude) throw ZudevError::processFailed(QStringLiteral("Compte Claude requis."));
    const std::optional<QString> claude = executable(QStringLiteral("claude"));
    if (!claude) throw ZudevError::processFailed(QStringLiteral("Claude Code est introuvable sur ce Mac."));

    const QString folder = claudeNoKeychainDirectory();
    QString folderError;
    if (!createPrivateDirectory(folder, &folderError)) throw ZudevError::processFailed(folderError);
    const QString security = folder + QStringLiteral("/security");
    const QByteArray securityPath = QFile::encodeName(security);
    // An entry that already exists is not replaced; its target is judged below.
    if (!QFileInfo::exists(security) && ::symlink(QFile::encodeName(keychainStandIn).constData(), securityPath.constData()) != 0)
        throw systemError();
    char target[4096];
    // Fails when the entry is not a symbolic link, so an ordinary file of that name ends in an
    // exception. readlink writes no terminating NUL, which is why the length is passed on.
    const ssize_t length = ::readlink(securityPath.constData(), target, sizeof target);
    if (length < 0) throw systemError();
    if (QFile::decodeName(QByteArray(target, length)) != keychainStandIn)
        throw ZudevError::processFailed(QStringLiteral("Protection du Trousseau Claude invalide."));

    QProcessEnvironment environment = processEnvironment(account);
    // The folder goes first, so looking up "security" by name finds the link before the system's
    // tool.
    environment.insert(QStringLiteral("PATH"), folder + u':' + environment.value(QStringLiteral("PATH")));

    // The agent must answer its version in this environment: a dotted version and a blank. Any
    // version passes; the keychain is out of reach on this platform whatever the version.
    // A verified answer holds until the executable changes: the check costs a process per turn.
    static QMutex verifiedLock;
    // Maps the executable's canonical path to the stamp it had when it passed; guarded by
    // verifiedLock and kept for the life of this process.
    static QHash<QString, QString> verified;
    // Links are resolved, so pointing a link at another installed version leads to another key.
    // The result is empty when the file is missing, and nothing is then cached.
    const QString claudeKey = QFileInfo(*claude).canonicalFilePath();
    struct stat status {};
    const bool known = !claudeKey.isEmpty() && ::stat(QFile::encodeName(claudeKey).constData(), &status) == 0;
    // Taken before the version run: if the executable is replaced meanwhile, the old stamp is
    // stored and the next call checks again.
    const QString stamp = QStringLiteral("%1/%2/%3.%4")
                              .arg(status.st_ino)
                              .arg(status.st_size)
                              .arg(status.st_mtim.tv_sec)
                              .arg(status.st_mtim.tv_nsec);
    {
        // Held only for the lookup, not while the agent runs. Two threads may therefore both run
        // the check, and each then stores its own result.
        QMutexLocker locker(&verifiedLock);
        if (known && verified.value(claudeKey) == stamp) return environment;
    }
    // "2.1.0 (x)" matches. "2 (x)" lacks a dotted part, and a bare "2.1.0" lacks the blank because
    // runShort trims the line break.
    static const QRegularExpression version(QStringLiteral("^\\d+(\\.\\d+)+ "));
    const ShortRunResult answer = runShort(*claude, {QStringLiteral("--version")}, environment, 5);
    // A launch failure or a time-out gives status -1 and is refused here too. Failures are not
    // stored, so the next call tries again.
    if (answer.status != 0 || !version.match(answer.output).hasMatch())
        throw ZudevError::processFailed(QStringLiteral("Version locale de Claude Code non vérifiée pour un usage sans Trousseau."));
    QMutexLocker locker(&verifiedLock);
    if (known) verified.insert(claudeKey, stamp);
    return environment;
}

QProcessEnvironment claudeLocalEnvironment(const Account& account)
{
    // Loaded first, so a missing token is reported before any folder is created or process run.
    const std::optional<QString> token = ClaudeCredentialStore::load(account);
    if (!token) throw ZudevError::processFailed(QStringLiteral("Connecte Claude dans Paramètres → Comptes."));
    QProcessEnvironment environment = claudeLocalSetupEnvironment(account);
    // Has to follow the setup, because processEnvironment removes this variable.
    environment.insert(QStringLiteral("CLAUDE_CODE_OAUTH_TOKEN"), *token);
    return environment;
}

QString remoteProfileDirectory(const Account& account)
{
    return QStringLiteral("~/.zudev/profiles/") + account.id + u'/' + providerFolderName(account.provider);
}

QString remoteProfileSetupCommand(const Account& account)
{
    const QString profile = remoteProfileDirectory(account);
    // The umask covers folders that mkdir creates; chmod also tightens those that already existed.
    return QStringLiteral("umask 077; mkdir -p ") + remotePathExpression(profile) + QStringLiteral(" && chmod 700 ")
        + remotePathExpression(QStringLiteral("~/.zudev/profiles")) + u' '
        + remotePathExpression(QStringLiteral("~/.zudev/profiles/") + account.id) + u' ' + remotePathExpression(profile);
}

QString remoteProviderEnvironment(const Account& account, bool handOver)
{
    const bool claude = account.provider == Provider::claude;
    std::optional<QString> token;
    if (claude) {
        try {
            // A store that cannot be read counts as having no token: the prefix then unsets the
            // variable instead of assigning it.
            token = ClaudeCredentialStore::load(account);
        } catch (const ZudevError&) {
        }
    }
    const QString profile = remoteProfileDirectory(account);
    // The token is read from the file uploaded beforehand and given to the agent as a shell
    // assignment, never as an argument of env, which any user could read in the process list.
    QString prefix;
    if (token)
        prefix = QStringLiteral("CLAUDE_CODE_OAUTH_TOKEN=\"$(cat ")
            + remotePathExpression(profile + QStringLiteral("/oauth-token")) + QStringLiteral(")\" ");
    // Follows the assignment because the shell would take an assignment placed after exec for the
    // command name.
    if (handOver) prefix += QStringLiteral("exec ");
    prefix += QStringLiteral(
        "env -u OPENAI_API_KEY -u RAVEV_API_KEY -u RAVEV_ACCESS_TOKEN -u OPENAI_BASE_URL -u ANTHROPIC_API_KEY "
        "-u ANTHROPIC_AUTH_TOKEN -u ANTHROPIC_BASE_URL ");
    // With a token this option is left out, as env would remove the very variable the shell has
    // just assigned.
    if (!token) prefix += QStringLiteral("-u CLAUDE_CODE_OAUTH_TOKEN ");
    prefix += QStringLiteral("-u CLAUDE_CODE_USE_BEDROCK -u CLAUDE_CODE_USE_VERTEX -u CLAUDE_CODE_USE_FOUNDRY ");
    // Comes after every -u, since env stops reading options at the first NAME=value. The prefix
    // ends here without a blank; the caller adds one and the command.
    prefix += (claude ? QStringLiteral("CLAUDE_CONFIG_DIR=") : QStringLiteral("RAVEV_HOME=")) + remotePathExpression(profile);
    return prefix;
}

QString remoteRavevCommand(const Account& account, const QStringList& arguments)
{
    // Resolves links to see which ravev the search path leads to, keeping the unresolved path if
    // readlink fails. If it is the router's copy, the runtime binary is used instead; exit status
    // 70 means that no usable binary was found.
    static const QString findRavev = QStringLiteral(
        "ravev_bin=\"$(command -v ravev)\" || exit 70;\n"
        "ravev_resolved=\"$(readlink -f \"$ravev_bin\" 2>/dev/null || printf '%s' \"$ravev_bin\")\";\n"
        "case \"$ravev_resolved\" in\n"
        "    */.local/libexec/ravev-accounts/router/bin/ravev)\n"
        "        ravev_bin=\"$HOME/.local/libexec/ravev-accounts/runtime/ravev\";\n"
        "        [ -x \"$ravev_bin\" ] || { printf 'Ravev runtime introuvable.\\n' >&2; exit 70; };;\n"
        "esac;");
    QStringList quoted;
    for (const QString& argument : arguments) quoted << shellQuoted(argument);
    // In the shell, && and || have equal precedence and group from the left, so a failed mkdir or
    // chmod also reaches "|| exit 70" and the agent is not started.
    return remoteProfileSetupCommand(account) + QStringLiteral(" && ") + findRavev + u' '
        + remoteProviderEnvironment(account, true) + QStringLiteral(" \"$ravev_bin\" ") + quoted.join(u' ');
}
