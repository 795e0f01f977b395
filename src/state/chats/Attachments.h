#pragma once

#include "model/AccountModels.h"
#include "model/ChatModels.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <stop_token>

class Database;
class QMimeData;

// The private copies of everything attached to a draft, a queued message or a sent message:
// one folder, mode 0700, files 0600, each named by a fresh id. The store keeps no list; the
// callers hold the returned records. Every operation blocks and throws ZudevError (file
// errors carry the system's text).
namespace AttachmentStore {

// "Attachments" under the application's data folder; computing it creates nothing.
QString directory();

// Copies a readable regular file.
DraftAttachment add(const QString& sourcePath);
// The "image/png" bytes of the pasteboard, else its "image/jpeg" bytes, stored unchanged; else
// any other image it holds, re-encoded as PNG.
DraftAttachment addPasteboardImage(const QMimeData& pasteboard);
// A long pasted text kept as a UTF-8 file, named after its first non-empty line.
DraftAttachment addText(const QString& text);

// The one way an attachment file is deleted. Deletes `path` only when it is a regular file (not
// a link) lying, once links and ".." of its folders are resolved, under the attachments folder
// or the cloud attachment cache, and when no message attachment, draft or queued message of
// any chat still names it. Returns whether the file was deleted; a refusal or a failed deletion
// leaves it in place. Store errors are thrown (nothing is deleted then). Drafts held only in
// memory are not seen: save them before asking.
bool removeUnreferencedFile(const QString& path, Database& database);

} // namespace AttachmentStore

// The id, then "." and the lower-cased extension of `originalName` when it has 1 to 16 ASCII
// letters or digits; otherwise the id alone.
QString storedAttachmentName(const QString& id, const QString& originalName);

struct AttachmentDigest {
    qint64 byteCount = 0;
    QString sha256; // 64 lower-case hex digits

    bool operator==(const AttachmentDigest&) const = default;
};

// Streams the file in 1 MiB chunks; throws the file error, or CancellationError between chunks.
AttachmentDigest attachmentDigest(const QString& path, const std::stop_token& cancel = {});

// Makes each attachment readable by an agent on `host` and returns id → path for the agent.
// This machine (no ssh alias): the local paths, nothing run. An ssh host: the files live under
// the remote user's own ~/.zudev/attachments/<chat>, a folder made with umask 077 and refused
// when it (or a folder above it up to the home) is a link or belongs to someone else. One ssh
// run finds the older attachments already there intact (size and SHA-256); every other one is
// uploaded and verified before it is moved into place. Blocks: background work only. Throws
// ZudevError (invalid alias, changed local file, failed upload), a file error, or
// CancellationError (a running upload is stopped first).
QHash<QString, QString> stageRemoteAttachments(const QList<ChatAttachment>& attachments, const QString& threadID,
                                               const Host& host, const QSet<QString>& newAttachmentIDs,
                                               const std::stop_token& cancel = {},
                                               const QString& sshExecutable = QStringLiteral("/usr/bin/ssh"));
