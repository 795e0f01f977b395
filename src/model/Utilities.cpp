/*
 * Builds the paths of agent profiles and lists the host aliases of an SSH config. Only
 * discoveredSSHAliases reads a file, and it leaves the parsing to sshConfigAliases; a config that
 * cannot be opened gives an empty list.
 */
#include "model/Utilities.h"

#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

QString providerFolderName(Provider provider)
{
    return rawText(provider).toLower();
}

QString localProfileDirectory(const QString& id, Provider provider)
{
    return applicationSupportDirectory() + QStringLiteral("/Profiles/") + id + u'/' + providerFolderName(provider);
}

QStringList discoveredSSHAliases()
{
    QFile file(QDir::homePath() + QStringLiteral("/.ssh/config"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return sshConfigAliases(file.readAll());
}

QStringList sshConfigAliases(const QByteArray& config)
{
    QStringList aliases;
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"));
    for (const QString& line : QString::fromUtf8(config).split(u'\n', Qt::SkipEmptyParts)) {
        const QStringList words = line.split(whiteSpace, Qt::SkipEmptyParts);
        // The whole first word must match, in any case, so "HostName" lines are passed over. "Host
        // dev *.lan web" yields "dev" and "web"; an alias named twice is listed twice.
        if (words.isEmpty() || words.first().toLower() != QStringLiteral("host")) continue;
        for (const QString& word : words.mid(1))
            if (!word.contains(u'*') && !word.contains(u'?')) aliases << word;
    }
    return aliases;
}
