#pragma once

#include "cloud/api/CloudChatWireTypes.h"

#include <QByteArrayView>
#include <QMutex>
#include <QSet>
#include <QString>

class CloudSyncAPIClient;

// The files of one account's shared attachments on this machine: a folder per chat and a file
// per attachment, all named by SHA-256 digests of their lower-cased ids. A file is handed out
// only once its length and SHA-256 match the attachment's metadata; past `maxBytes` the files
// used least recently go first. Everything it knows is on disk, so two objects for one account
// share the files. One operation at a time; `file` lets others run while it downloads.
// Blocking: call it off the main thread, with a client that lives on another thread.
class CloudAttachmentFileCache {
public:
    static constexpr qint64 defaultMaxBytes = 134'217'728;
    // "CloudSync/Attachments" in the caches folder.
    static QString defaultRoot();

    // Creates the account folder (0700) under `root`, named by the digest of the account key.
    // A limit below 1 counts as 1. Throws ZudevError with the file system's text.
    CloudAttachmentFileCache(const QString& accountKey, const QString& root, qint64 maxBytes = defaultMaxBytes);

    QString directory() const { return m_directory; }
    qint64 maxBytes() const { return m_maxBytes; }
    QString chatFolder(const QString& chatID) const;
    QString filePath(const QString& chatID, const QString& attachmentID) const;

    // The path of a local copy whose length and SHA-256 match `attachment`: the cached one (then
    // marked as just used), or a fresh download. Throws the client's error unchanged,
    // CloudAPIError::invalidResponse when the downloaded bytes do not match (the file already
    // there is left as it was), or ZudevError for a file error.
    QString file(const QString& chatID, const CloudAttachmentMetadata& attachment, CloudSyncAPIClient& api);
    // Deletes the chat's folder and its files; nothing when there is none. Throws ZudevError.
    void removeChat(const QString& id);

    // SHA-256 as 64 lower-case hexadecimal digits.
    static QString digest(QByteArrayView bytes);
    // The digest of a file of exactly `expectedLength` bytes, read mapped; nothing when it cannot
    // be read or has another length.
    static std::optional<QString> fileDigest(const QString& path, qint64 expectedLength);

private:
    void prune(const QString& except);

    QMutex m_mutex;
    QString m_directory;
    qint64 m_maxBytes;
    QSet<QString> m_downloading; // temporary files being written now; pruning leaves them
};
