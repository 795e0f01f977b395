#include "runtime/Utilities.h"

#include "runtime/CloudSSHRoutes.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

namespace {

const QString cloudAliasPrefix = QStringLiteral("zudev-cloud-");

// A Unix socket path holds at most 107 bytes; ssh binds the master first under the final name
// plus a 17-character random suffix, and %C is 40 hexadecimal digits.
constexpr qsizetype socketPathLimit = 107;
constexpr qsizetype controlNameLength = 40 + 17;

// The folder of the shared connections, or nothing when it cannot be used.
std::optional<QString> controlSocketFolder()
{
    const QString folder = cachesDirectory() + QStringLiteral("/SSH");
    if (QFile::encodeName(folder).size() + 1 + controlNameLength > socketPathLimit) return std::nullopt;
    if (!createPrivateDirectory(folder)) return std::nullopt;
    return folder;
}

} // namespace

QString cloudSSHAlias(const QString& routeID)
{
    return cloudAliasPrefix + routeID.toLower().remove(u'-');
}

QString cloudSSHRoutesPath()
{
    return applicationSupportDirectory() + QStringLiteral("/cloud-ssh-routes.json");
}

QStringList zudevSSHArguments(const QString& alias, const QString& command, bool tty, int connectTimeout,
                              bool keepAlive, bool multiplex)
{
    // No "UseKeychain": Debian's OpenSSH refuses the option outright, and there is no keychain here.
    QStringList arguments{tty ? QStringLiteral("-tt") : QStringLiteral("-T"),
                          QStringLiteral("-o"), QStringLiteral("BatchMode=yes"),
                          QStringLiteral("-o"), QStringLiteral("AddKeysToAgent=no"),
                          QStringLiteral("-o"), QStringLiteral("NumberOfPasswordPrompts=0"),
                          QStringLiteral("-o"), QStringLiteral("ConnectTimeout=%1").arg(connectTimeout)};

    QString destination = alias;
    if (alias.startsWith(cloudAliasPrefix)) {
        for (const CloudSSHRoute& route : CloudSSHRoutes::load(cloudSSHRoutesPath())) {
            if (cloudSSHAlias(route.id) != alias) continue;
            if (route.port != 22) arguments << QStringLiteral("-p") << QString::number(route.port);
            if (route.username) arguments << QStringLiteral("-l") << *route.username;
            if (route.proxyJump) arguments << QStringLiteral("-J") << *route.proxyJump;
            destination = route.host;
            break;
        }
    }

    if (!multiplex) {
        arguments << QStringLiteral("-o") << QStringLiteral("ControlMaster=no") << QStringLiteral("-o")
                  << QStringLiteral("ControlPath=none") << QStringLiteral("-o") << QStringLiteral("ControlPersist=no");
    } else if (const std::optional<QString> folder = controlSocketFolder()) {
        arguments << QStringLiteral("-o") << QStringLiteral("ControlMaster=auto") << QStringLiteral("-o")
                  << QStringLiteral("ControlPersist=300") << QStringLiteral("-o")
                  << QStringLiteral("ControlPath=") + *folder + QStringLiteral("/%C");
    }

    if (keepAlive) {
        arguments << QStringLiteral("-o") << QStringLiteral("ServerAliveInterval=15") << QStringLiteral("-o")
                  << QStringLiteral("ServerAliveCountMax=12");
    }
    arguments << destination << command;
    return arguments;
}

bool validSSHAlias(const QString& alias)
{
    if (alias.isEmpty() || alias.startsWith(u'-')) return false;
    return std::none_of(alias.begin(), alias.end(), [](QChar c) { return c.isSpace(); });
}

QString shellQuoted(const QString& word)
{
    QString quoted = word;
    quoted.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + quoted + u'\'';
}

QString remotePathExpression(const QString& path)
{
    const QString home = QStringLiteral("\"$HOME\"");
    if (path == u'~') return home;
    if (path.startsWith(QStringLiteral("~/"))) return home + u'/' + shellQuoted(path.mid(2));
    return shellQuoted(path);
}
