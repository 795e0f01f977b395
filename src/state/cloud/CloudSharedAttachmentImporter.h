#pragma once

#include "model/ChatModels.h"
#include "model/SharedChatModels.h"

#include <QByteArrayView>
#include <QList>
#include <QStringList>

class CloudAttachmentFileCache;
class CloudSyncAPIClient;

// The files a shared chat's messages link, made ordinary local attachments: each one missing
// here is fetched through the account's file cache (checked there), copied into the attachments
// folder (0600) and described by a new record. Nothing is written to the store: the caller
// imports the records with the messages, and discards `createdPaths` when that import fails.
namespace CloudSharedAttachmentImporter {

struct Prepared {
    QList<ChatAttachment> attachments; // in ascending order of lower-cased id
    QStringList createdPaths;          // the files this call copied, same order; reused ones left out

    bool operator==(const Prepared&) const = default;
};

// `existing`: the records the local chat already has (empty for a first import); an attachment
// among them is skipped by id alone, in any letter case. With nothing missing no request is
// made. Throws the client's or the cache's error unchanged, CloudAPIError::invalidResponse (an
// id listed twice by the server, an attachment linked twice or not listed, an id that is no
// UUID, a size outside 0…20 MiB), CloudAPIError::conflict (another file under the name in the
// attachments folder, left as it is), or ZudevError for a file error; on any failure the files
// this call copied are deleted again. Blocking, off the main thread, with a client that lives
// on another thread (the coordinator's, for one).
Prepared prepare(const CloudSharedChat& chat, CloudSyncAPIClient& api, CloudAttachmentFileCache& cache,
                 const QList<ChatAttachment>& existing);

// Deletes each path; one that cannot be deleted is skipped silently.
void discard(const QStringList& paths);

} // namespace CloudSharedAttachmentImporter
