/*
 * Makes local files and records for the attachments that a shared chat's messages link and the
 * local chat lacks. prepare gathers the links, stops early when none is missing, asks the server
 * for the chat's attachment list, then brings each missing file through the cache into the
 * attachments folder. The result is all or nothing: copied paths are noted as they appear, and on
 * an exception discard deletes them before it is passed on. Attachment ids are compared in lower
 * case, while the records keep the server's spelling.
 */
#include "state/cloud/CloudSharedAttachmentImporter.h"

#include "cloud/api/CloudAPIError.h"
#include "cloud/api/CloudSyncAPI.h"
#include "cloud/sync/CloudAttachmentFileCache.h"
#include "cloud/sync/CloudSyncCache.h"
#include "model/ZudevError.h"
#include "state/chats/Attachments.h"

#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Expects the hyphenated 8-4-4-4-12 form with hex digits in either letter case; a form in braces
// is refused. It matters because the id goes into the name of the stored file.
bool isUUID(const QString& text)
{
    static const QRegularExpression pattern(
        u"^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"_s);
    return pattern.match(text).hasMatch();
}

// Reads errno, so it has to be called straight after the failing system call, before another call
// can change the value.
ZudevError fileError(const QString& path)
{
    return ZudevError::processFailed(QString::fromLocal8Bit(std::strerror(errno)) + u" : "_s + path);
}

} // namespace

namespace CloudSharedAttachmentImporter {

Prepared prepare(const CloudSharedChat& chat, CloudSyncAPIClient& api, CloudAttachmentFileCache& cache,
                 const QList<ChatAttachment>& existing)
{
    // Attachment key (lower-cased id) → the ids of the messages linking it; the map keeps the
    // keys in ascending order, the order of fetching and of the result.
    QMap<QString, QStringList> links;
    for (const CloudSharedMessage& message : chat.messages)
        for (const QString& id : message.attachmentIDs.value_or(QStringList()))
            links[id.toLower()].append(message.id);
    if (links.isEmpty()) return {};

    QSet<QString> present;
    for (const ChatAttachment& attachment : existing) present.insert(attachment.id.toLower());
    const bool missing = std::any_of(links.keyBegin(), links.keyEnd(), [&](const QString& key) {
        return !present.contains(key);
    });
    if (!missing) return {};

    // Blocks this thread until the reply is there; an error kept in the future is thrown again
    // here. A client living on this same thread could not work on the request meanwhile.
    QFuture<QList<CloudAttachmentMetadata>> listing = api.attachments(chat.id);
    listing.waitForFinished();
    QHash<QString, CloudAttachmentMetadata> listed;
    for (const CloudAttachmentMetadata& metadata : listing.result()) {
        const QString key = metadata.id.toLower();
        if (listed.contains(key)) throw CloudAPIError::invalidResponse();
        listed.insert(key, metadata);
    }

    const QString folder = AttachmentStore::directory();
    CloudSyncFiles::makePrivateFolder(folder);

    Prepared prepared;
    try {
        for (auto link = links.cbegin(); link != links.cend(); ++link) {
            if (present.contains(link.key())) continue;
            // A record names one message. If m1 links "A1" and m2 links "a1", both gather under
            // the key "a1", the size is 2 and the chat is refused. Attachments already present
            // were skipped above and are not held to this.
            if (link->size() != 1) throw CloudAPIError::invalidResponse();
            const auto found = listed.constFind(link.key());
            if (found == listed.cend()) throw CloudAPIError::invalidResponse();
            const CloudAttachmentMetadata& metadata = *found;
            if (!isUUID(metadata.id)) throw CloudAPIError::invalidResponse();
            if (metadata.byteCount < 0 || metadata.byteCount > CloudSyncAPIClient::attachmentByteLimit)
                throw CloudAPIError::invalidResponse();

            const QString source = cache.file(chat.id, metadata, api);
            const QString destination = folder + u'/' + storedAttachmentName(metadata.id, metadata.name);
            const QFileInfo there(destination);
            // exists() follows links and is false for a dangling one, hence the second test: such
            // a link enters this branch and is refused by the isFile check.
            if (there.exists() || there.isSymLink()) {
                // Taken over only when it is this very file; anything else there stays as it is.
                if (!there.isFile() || !QFile(destination).open(QIODevice::ReadOnly))
                    throw ZudevError::processFailed(u"Lecture impossible : "_s + destination);
                // A file with the same content is reused and not added to `createdPaths`, so a
                // later discard leaves it alone.
                const std::optional<QString> digest =
                    CloudAttachmentFileCache::fileDigest(destination, metadata.byteCount);
                if (!digest || digest->compare(metadata.sha256, Qt::CaseInsensitive) != 0)
                    throw CloudAPIError::conflict();
            } else {
                QFile input(source);
                if (!input.copy(destination)) throw ZudevError::processFailed(input.errorString());
                // Noted before the chmod, so that the copy is deleted again when the chmod fails.
                prepared.createdPaths.append(destination);
                if (::chmod(QFile::encodeName(destination).constData(), 0600) != 0) throw fileError(destination);
            }
            prepared.attachments.append({metadata.id, link->first(), chat.id.toLower(), metadata.name, destination,
                                         metadata.mimeType, metadata.byteCount});
        }
    } catch (...) {
        discard(prepared.createdPaths);
        throw;
    }
    return prepared;
}

void discard(const QStringList& paths)
{
    for (const QString& path : paths) QFile::remove(path);
}

} // namespace CloudSharedAttachmentImporter
