#include "runtime/Utilities.h"

#include "model/ZudevError.h"
#include "runtime/claude/ClaudeCredentialStore.h"
#include "runtime/openrouter/OpenRouterSupport.h"

#include <QFile>
#include <QStringDecoder>

namespace {

constexpr double probeTimeout = 15;
constexpr double uploadTimeout = 25;
constexpr double removalTimeout = 20;

struct SSH {
    QString alias;
    QString executable;
    std::optional<QProcessEnvironment> environment;

    ShortRunResult run(const QString& command, double timeout, const std::optional<QByteArray>& input = std::nullopt) const
    {
        return runShort(executable, zudevSSHArguments(alias, command, false, 8, false, true), environment, timeout, input);
    }
};

void requireProvider(const Account& account, Provider provider)
{
    if (account.provider == provider) return;
    throw ZudevError::processFailed(provider == Provider::claude ? QStringLiteral("Compte Claude requis.")
                                                                 : QStringLiteral("Compte OpenRouter requis."));
}

void requireAlias(const QString& alias)
{
    if (!validSSHAlias(alias)) throw ZudevError::invalidHost();
}

void requireSuccess(const ShortRunResult& result, const QString& failure)
{
    if (result.status != 0) throw ZudevError::processFailed(failure);
}

QString profileFile(const Account& account, const QString& name)
{
    return remotePathExpression(remoteProfileDirectory(account) + u'/' + name);
}

// Writes standard input to `variable`'s file through a private temporary file renamed over it.
QString replaceFileScript(const Account& account, const QString& variable, const QString& name)
{
    const QString target = QStringLiteral("\"$") + variable + u'"';
    return remoteProfileSetupCommand(account) + QStringLiteral(" && ") + variable + u'=' + profileFile(account, name)
        + QStringLiteral(" && tmp=\"$(mktemp ") + QStringLiteral("\"$") + variable + QStringLiteral(".XXXXXXXX\")\" || exit 1; ")
        + QStringLiteral("trap 'rm -f \"$tmp\"' EXIT; ") + QStringLiteral("cat >\"$tmp\" && chmod 600 \"$tmp\" && mv -f \"$tmp\" ")
        + target;
}

} // namespace

void ensureRemoteRavevAuthentication(const Account& account, const QString& alias, const QString& sshExecutable,
                                     const std::optional<QProcessEnvironment>& aliasEnvironment)
{
    requireAlias(alias);
    const SSH ssh{alias, sshExecutable, aliasEnvironment};
    const QString remoteAuth = profileFile(account, QStringLiteral("auth.json"));

    const ShortRunResult probe = ssh.run(QStringLiteral("test -s ") + remoteAuth, probeTimeout);
    if (probe.status == 0) return;
    if (probe.status != 1)
        throw ZudevError::processFailed(QStringLiteral("Connexion SSH indisponible pour le compte Ravev."));

    QFile local(localProfileDirectory(account.id, account.provider) + QStringLiteral("/auth.json"));
    const QByteArray auth = local.open(QIODevice::ReadOnly) ? local.readAll() : QByteArray();
    if (auth.isEmpty())
        throw ZudevError::processFailed(QStringLiteral("Connecte ce compte Ravev dans Zudev sur ce Mac ou sur ce serveur."));

    // Never replaces a non-empty auth.json: a hard link publishes the new file only where none
    // is, and losing that race to another writer still counts as success. An empty file left
    // there is replaced by a rename, since the link cannot take its name.
    const QString upload = remoteProfileSetupCommand(account) + QStringLiteral(" && auth=") + remoteAuth
        + QStringLiteral(" && if [ -s \"$auth\" ]; then cat >/dev/null; else tmp=\"$(mktemp \"$auth.XXXXXXXX\")\" || exit 1; "
                         "trap 'rm -f \"$tmp\"' EXIT; cat >\"$tmp\" && chmod 600 \"$tmp\" && "
                         "(ln \"$tmp\" \"$auth\" 2>/dev/null || [ -s \"$auth\" ] || mv -f \"$tmp\" \"$auth\"); fi");
    requireSuccess(ssh.run(upload, uploadTimeout, auth),
                   QStringLiteral("Impossible de préparer l’authentification Ravev sur ce serveur."));
}

void ensureRemoteClaudeAuthentication(const Account& account, const QString& alias, const QString& sshExecutable,
                                      const std::optional<QProcessEnvironment>& aliasEnvironment)
{
    requireProvider(account, Provider::claude);
    requireAlias(alias);
    const std::optional<QString> token = ClaudeCredentialStore::load(account);
    if (!token) return;
    const SSH ssh{alias, sshExecutable, aliasEnvironment};
    requireSuccess(ssh.run(replaceFileScript(account, QStringLiteral("token"), QStringLiteral("oauth-token")), uploadTimeout,
                           token->toUtf8()),
                   QStringLiteral("Impossible de préparer Claude sur ce serveur."));
}

void ensureRemoteOpenRouterAuthentication(const Account& account, const QString& alias)
{
    requireProvider(account, Provider::openrouter);
    const QString key = OpenRouterCredentialStore::load();
    if (key.isEmpty()) throw OpenRouterError(OpenRouterError::Kind::missingKey);
    uploadRemoteOpenRouterCredential(key.toUtf8(), account, alias);
}

void uploadRemoteOpenRouterCredential(const QByteArray& credential, const Account& account, const QString& alias,
                                      const QString& sshExecutable, const std::optional<QProcessEnvironment>& sshEnvironment)
{
    requireProvider(account, Provider::openrouter);
    requireAlias(alias);
    if (credential.isEmpty()) throw ZudevError::processFailed(QStringLiteral("Identifiants Zudev invalides."));
    const SSH ssh{alias, sshExecutable, sshEnvironment};
    requireSuccess(ssh.run(replaceFileScript(account, QStringLiteral("key"), QStringLiteral("api-key")), uploadTimeout, credential),
                   QStringLiteral("Impossible de préparer OpenRouter sur ce serveur."));
}

void removeRemoteClaudeAuthentication(const Account& account, const QString& alias, const QString& sshExecutable,
                                      const std::optional<QProcessEnvironment>& aliasEnvironment)
{
    requireProvider(account, Provider::claude);
    requireAlias(alias);
    const SSH ssh{alias, sshExecutable, aliasEnvironment};
    requireSuccess(ssh.run(QStringLiteral("rm -f -- ") + profileFile(account, QStringLiteral("oauth-token")) + u' '
                               + profileFile(account, QStringLiteral(".credentials.json")),
                           removalTimeout),
                   QStringLiteral("Impossible de déconnecter Claude de ce serveur."));
}

void removeRemoteOpenRouterAuthentication(const Account& account, const QString& alias)
{
    requireProvider(account, Provider::openrouter);
    requireAlias(alias);
    const SSH ssh{alias, QStringLiteral("/usr/bin/ssh"), std::nullopt};
    requireSuccess(ssh.run(QStringLiteral("rm -f -- ") + profileFile(account, QStringLiteral("api-key")), removalTimeout),
                   QStringLiteral("Impossible de retirer la clé OpenRouter de ce serveur."));
}
