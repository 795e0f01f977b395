#include "model/database/Database.h"
#include "model/Utilities.h"
#include "platform/Identifiers.h"

#include <QDir>

namespace {
// Remote workspaces of a hosted development deployment, recognised by ".coder" in the alias
// ("projet.coder" becomes the machine "projet"). Nothing happens without such an alias.
const QString remoteWorkspaceMarker = QStringLiteral(".coder");
const QString remoteWorkspaceSuffix = QStringLiteral(".coder");
const QString remoteWorkspaceStagingName = QStringLiteral("staging");
const QString remoteWorkspaceFolder = QStringLiteral("/home/coder/workspace");
const QString remoteWorkspaceStagingFolder = QStringLiteral("/home/coder/workspace-staging");
// The bare home folder and the name "main" mark machines an older seeding created.
const QString bareRemoteHome = QStringLiteral("/home/coder");
} // namespace

bool Database::hasMetadataFlag(const QString& key)
{
    return firstRow<bool>(QStringLiteral("SELECT key FROM metadata WHERE key='%1'").arg(key), {},
                          [](const Statement&) { return true; })
        .has_value();
}

void Database::seedAccounts()
{
    if (hasMetadataFlag(QStringLiteral("did_seed_accounts"))) return;
    // The flag, not the rows, decides: accounts the user deleted never come back.
    if (accounts().isEmpty()) {
        for (const auto& [name, provider] : {std::pair{QStringLiteral("Ravev Zudev"), Provider::ravev},
                                             std::pair{QStringLiteral("Claude Zudev"), Provider::claude}}) {
            const QString id = newIdentifier();
            save(Account{id, name, provider, localProfileDirectory(id, provider), true});
        }
    }
    run(QStringLiteral("INSERT INTO metadata (key,value) VALUES ('did_seed_accounts','1')"));
}

void Database::refreshAccounts()
{
    // Profile folders follow the application folder, which may have moved since the last open.
    for (Account account : accounts()) {
        account.configDirectory = localProfileDirectory(account.id, account.provider);
        if (account.name == QLatin1String("Ravev actuel")) account.name = QStringLiteral("Ravev Zudev");
        if (account.name == QLatin1String("Claude actuel")) account.name = QStringLiteral("Claude Zudev");
        save(account);
    }
}

void Database::seedHosts()
{
    if (hasMetadataFlag(QStringLiteral("did_seed_hosts"))) return;
    if (hosts().isEmpty()) save(Host{newIdentifier(), QStringLiteral("Ce Mac"), std::nullopt, QDir::homePath()});

    for (const QString& alias : discoveredSSHAliases()) {
        if (!alias.contains(remoteWorkspaceMarker)) continue;
        const QString name = QString(alias).remove(remoteWorkspaceSuffix);
        const QString folder =
            alias.contains(remoteWorkspaceStagingName) ? remoteWorkspaceStagingFolder : remoteWorkspaceFolder;
        std::optional<Host> existing;
        for (const Host& host : hosts()) {
            if (host.sshAlias == alias) {
                existing = host;
                break;
            }
        }
        if (!existing) {
            save(Host{newIdentifier(), name, alias, folder});
        } else if (existing->name == QLatin1String("main") || existing->workDirectory == bareRemoteHome) {
            const QString keptFolder = existing->workDirectory == bareRemoteHome ? folder : existing->workDirectory;
            save(Host{existing->id, name, alias, keptFolder});
        }
    }
    run(QStringLiteral("INSERT INTO metadata (key,value) VALUES ('did_seed_hosts','1')"));
}
