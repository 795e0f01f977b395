/*
 * Sends an account's installed skills to an SSH host as one JSON text on the standard input of a
 * Python installer. prepare runs the steps in order: it checks the alias and the account id, asks
 * CloudSkills for the local documents, and only then builds the installer command and the payload
 * and starts ssh. Its early returns come before any connection is opened.
 */
#include "cloud/context/CloudSkillsRemote.h"

#include "cloud/context/CloudSkills.h"
#include "model/Utilities.h"
#include "model/ZudevError.h"
#include "platform/Identifiers.h"
#include "runtime/Resources.h"
#include "runtime/Utilities.h"


using namespace Qt::Literals::StringLiterals;

namespace {

QString syncFailure(const QString& alias)
{
    return u"Impossible de synchroniser les skills dans le profil Zudev de "_s + alias + u'.';
}

// A JSON string literal written in one pass over the UTF-8 bytes: up to 2 MiB of skills go out
// before every fresh remote turn.
QByteArray jsonText(const QString& value)
{
    static constexpr char hex[] = "0123456789abcdef";
    const QByteArray bytes = value.toUtf8();
    QByteArray text;
    text.reserve(bytes.size() + bytes.size() / 16 + 2);
    text += '"';
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (u == '"' || u == '\\') {
            text += '\\';
            text += c;
        } else if (u == '\n') {
            text += "\\n";
        } else if (u < 0x20) {
            text += "\\u00";
            text += hex[u >> 4];
            text += hex[u & 0xf];
        } else {
            text += c;
        }
    }
    text += '"';
    return text;
}

} // namespace

namespace CloudSkillsRemote {

QByteArray payload(const Account& account, const QList<CloudSkillRemoteDocument>& documents)
{
    // Only a reservation: a tenth more than the text for its escapes, and 256 bytes a document for
    // keys and short fields, so 10000 characters count as 11256. A low guess costs a reallocation,
    // not a wrong result.
    qsizetype expected = 256;
    for (const CloudSkillRemoteDocument& document : documents) expected += document.content.size() * 11 / 10 + 256;
    QByteArray text;
    text.reserve(expected);
    text += "{\"accountID\":";
    text += jsonText(account.id);
    text += ",\"provider\":";
    text += jsonText(providerFolderName(account.provider));
    text += ",\"documents\":[";
    for (qsizetype i = 0; i < documents.size(); ++i) {
        const CloudSkillRemoteDocument& document = documents[i];
        text += i > 0 ? ",{\"folder\":" : "{\"folder\":";
        text += jsonText(document.folder);
        text += ",\"content\":";
        text += jsonText(document.content);
        text += ",\"cloudUserID\":";
        text += jsonText(document.cloudUserID);
        text += ",\"skillID\":";
        text += jsonText(document.skillID);
        text += ",\"digest\":";
        text += jsonText(document.digest);
        text += '}';
    }
    text += "]}";
    return text;
}

QString installerCommand()
{
    const std::optional<QString> path = zudevResourcePath(u"cloud-skills-installer.py"_s);
    if (!path) throw ZudevError::processFailed(u"Installateur de skills Zudev introuvable."_s);
    return u"python3 -c "_s + shellQuoted(readResourceText(*path));
}

void prepare(const Account& account, const QString& alias, const QString& sshExecutable,
             const std::optional<QString>& profilesRoot, double timeout)
{
    if (!validSSHAlias(alias) || !isUUIDText(account.id)) throw ZudevError::invalidHost();
    // The installer only knows the Ravev and Claude profiles.
    if (!CloudSkills::takesPart(account)) return;
    const std::optional<QList<CloudSkillRemoteDocument>> documents = CloudSkills::remoteDocuments(account, profilesRoot);
    // An empty list is not the same as none: it is still sent, as an empty documents array.
    if (!documents) return;

    const QStringList arguments =
        zudevSSHArguments(alias, installerCommand(), false, connectTimeout, false, true);
    // Only standard output is the installer's answer: ssh's own notices (a new host key, a
    // banner) go to standard error and must not fail the turn.
    const SeparateRunResult result =
        runShortSeparate(sshExecutable, arguments, std::nullopt, timeout, payload(account, *documents));
    // Both tests are needed: exit status 0 with any other output is a failure too.
    if (result.status != 0 || result.output != "OK"_L1) throw ZudevError::processFailed(syncFailure(alias));
}

} // namespace CloudSkillsRemote
