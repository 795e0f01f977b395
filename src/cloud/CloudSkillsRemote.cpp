/*
 * Delivers an account's cloud skill documents to a remote host over SSH and runs a Python
 * installer there. prepare() is the entry point: it checks its input, collects the documents,
 * wraps them as JSON with payload(), and runs ssh with the command built by installerCommand().
 * The installer's script comes from the application's resources. Success is a silent return; a bad
 * alias, a missing script or a failed run ends in a ZudevError.
 */
#include "cloud/CloudSkillsRemote.h"

#include "cloud/CloudSkills.h"
#include "model/Utilities.h"
#include "model/ZudevError.h"
#include "platform/Identifiers.h"
#include "runtime/Resources.h"
#include "runtime/Utilities.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::Literals::StringLiterals;

namespace {

QString syncFailure(const QString& alias)
{
    return u"Impossible de synchroniser les skills dans le profil Zudev de "_s + alias + u'.';
}

QByteArray payload(const Account& account, const QList<CloudSkillRemoteDocument>& documents)
{
    QJsonArray array;
    for (const CloudSkillRemoteDocument& document : documents)
        array.append(QJsonObject{{u"folder"_s, document.folder},
                                 {u"content"_s, document.content},
                                 {u"cloudUserID"_s, document.cloudUserID},
                                 {u"skillID"_s, document.skillID},
                                 {u"digest"_s, document.digest}});
    return QJsonDocument(QJsonObject{{u"accountID"_s, account.id},
                                     {u"provider"_s, providerFolderName(account.provider)},
                                     {u"documents"_s, array}})
        .toJson(QJsonDocument::Compact);
}

} // namespace

namespace CloudSkillsRemote {

QString installerCommand()
{
    // The script's whole text becomes one shell-quoted argument of "python3 -c", so the host needs
    // no copy of the file beforehand, only a python3.
    const std::optional<QString> path = zudevResourcePath(u"cloud-skills-installer.py"_s);
    if (!path) throw ZudevError::processFailed(u"Installateur de skills Zudev introuvable."_s);
    return u"python3 -c "_s + shellQuoted(readResourceText(*path));
}

void prepare(const Account& account, const QString& alias, const QString& sshExecutable,
             const std::optional<QString>& profilesRoot, double timeout)
{
    // These checks come first, so a malformed alias or an id that is not a UUID throws even for an
    // account that takes no part in cloud skills.
    if (!validSSHAlias(alias) || !isUUIDText(account.id)) throw ZudevError::invalidHost();
    // The installer only knows the Ravev and Claude profiles.
    if (!CloudSkills::takesPart(account)) return;
    const std::optional<QList<CloudSkillRemoteDocument>> documents = CloudSkills::remoteDocuments(account, profilesRoot);
    // No list at all means there is nothing to do. An empty list is different: it still goes out,
    // as an empty "documents" array.
    if (!documents) return;

    const QStringList arguments =
        zudevSSHArguments(alias, installerCommand(), false, connectTimeout, false, true);
    // Only standard output is the installer's answer: ssh's own notices (a new host key, a
    // banner) go to standard error and must not fail the turn.
    const SeparateRunResult result =
        runShortSeparate(sshExecutable, arguments, std::nullopt, timeout, payload(account, *documents));
    // Both conditions must hold: exit status zero with any text other than exactly "OK" still
    // counts as a failure.
    if (result.status != 0 || result.output != "OK"_L1) throw ZudevError::processFailed(syncFailure(alias));
}

} // namespace CloudSkillsRemote
