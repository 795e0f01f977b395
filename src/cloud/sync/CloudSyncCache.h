#pragma once

#include "model/SharedChatModels.h"

#include <QByteArrayView>
#include <QHash>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>
#include <exception>
#include <optional>

// A cache refusal. It carries no text of its own; views show a generic one.
class CloudSyncCacheError : public std::exception {
public:
    enum class Kind { snapshotTooLarge, invalidAccountID };

    static CloudSyncCacheError snapshotTooLarge() { return CloudSyncCacheError(Kind::snapshotTooLarge); }
    static CloudSyncCacheError invalidAccountID() { return CloudSyncCacheError(Kind::invalidAccountID); }

    Kind kind() const { return m_kind; }
    const char* what() const noexcept override;
    bool operator==(const CloudSyncCacheError& other) const { return m_kind == other.m_kind; }

private:
    explicit CloudSyncCacheError(Kind kind) : m_kind(kind) {}
    Kind m_kind;
};

// The on-disk sync state of one account on this machine: its shared chats (one JSON file each,
// least recently used dropped first past the size limit) and this machine's bookkeeping (enabled
// chats, message and attachment ids still to upload, the feed's validators), in "index.json".
// Every id is put in canonical form first. One operation runs at a time, on the caller's thread;
// callers wait their turn. File errors are ZudevError with the file system's text.
class CloudSyncCache {
public:
    struct Validators {
        std::optional<QString> etag;
        std::optional<QString> cursor;

        bool operator==(const Validators&) const = default;
    };

    // Creates the account folder (0700) under `root`, named by the digest of the account key,
    // and loads its index; an unreadable index is an empty one. Limits below 1 count as 1.
    CloudSyncCache(const QString& accountID, const QString& root, qint64 maxBytes, qint64 maxChatBytes);

    // A UUID text in lower case; any other text unchanged.
    static QString canonical(const QString& id);
    // SHA-256 of the UTF-8 bytes, 64 lower-case hexadecimal digits.
    static QString digest(const QString& text);

    QString directory() const { return m_directory; }

    QSet<QString> enabledLocalThreadIDs();
    bool isEnabled(const QString& localThreadID);
    // Off also forgets the chat's pending marks; the index is written either way.
    void setEnabled(bool enabled, const QString& localThreadID);
    // Writes the index as it is in memory.
    void persistIndex();
    // Marks are kept only for an enabled chat.
    void enqueueMessage(const QString& id, const QString& localThreadID);
    void enqueueAttachment(const QString& id, const QString& localThreadID);
    QSet<QString> pendingMessageIDs(const QString& localThreadID);
    QSet<QString> pendingAttachmentIDs(const QString& localThreadID);
    void clearPendingMessageIDs(const QSet<QString>& ids, const QString& localThreadID);
    void clearPendingAttachmentIDs(const QSet<QString>& ids, const QString& localThreadID);
    // Chats with any mark, sorted.
    QStringList pendingThreadIDs();

    Validators listValidators();
    void setListValidators(const std::optional<QString>& etag, const std::optional<QString>& cursor);
    Validators chatValidators(const QString& id);

    // Never fails: a chat whose file is gone or unreadable is forgotten. A file unchanged since
    // its last read is not decoded again.
    std::optional<CloudSharedChat> chat(const QString& id);
    // Newest `updatedAt` first.
    QList<CloudSharedChat> allChats();
    // Throws snapshotTooLarge (the earlier copy stays) or a file error.
    void put(const CloudSharedChat& chat, const std::optional<QString>& etag, const std::optional<QString>& cursor);
    void removeChat(const QString& id);

    // Holds back the index writes of `put` and `removeChat` until it ends, so storing many chats
    // writes the index once, and the chat files' flush to disk, so they are flushed together
    // just before it. Until then each file waits beside its place and reads come from it. Any
    // index written meanwhile carries the held-back changes and their files; a crash leaves the
    // last index written, whose chats are all readable. `commit` throws a file error; the
    // destructor of an uncommitted batch writes what it can.
    class Batch {
    public:
        explicit Batch(CloudSyncCache& cache);
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;
        void commit();

    private:
        CloudSyncCache& m_cache;
        bool m_open = true;
    };

    // The "index.json" file, public so its decoding can be exercised on its own: whatever
    // `encodeIndex` writes, `decodeIndex` reads back the same.
    struct Entry {
        qint64 bytes = 0;
        Date lastAccess;
        std::optional<QString> etag;
        std::optional<QString> cursor;

        bool operator==(const Entry&) const = default;
    };
    struct Index {
        QSet<QString> enabledLocalThreadIDs;
        QHash<QString, QSet<QString>> pendingMessageIDs;
        QHash<QString, QSet<QString>> pendingAttachmentIDs;
        QHash<QString, Entry> chats;
        std::optional<QString> listETag;
        std::optional<QString> listCursor;

        bool operator==(const Index&) const = default;
    };
    // None for a file that does not read as a whole.
    static std::optional<Index> decodeIndex(const QByteArray& bytes);
    static QByteArray encodeIndex(const Index& index);

private:
    QString chatFile(const QString& canonicalID) const;
    // The decoded chat kept from the last read while its file is the same one; else the file
    // read whole and decoded.
    std::optional<CloudSharedChat> readChat(const QString& key);
    bool readWhole(int fd, qint64 expected);
    // Flushes the chat files a batch holds back and moves them into place; a file that cannot be
    // made durable is dropped and its chat keeps what it had before the batch.
    void commitPendingFiles();
    void dropPendingFile(const QString& key);
    void writeIndex();
    // Writes the index now, or at the end of the open batch.
    void writeIndexOrDefer();
    void endBatch();
    void enqueue(QHash<QString, QSet<QString>>& marks, const QString& id, const QString& localThreadID);
    void clear(QHash<QString, QSet<QString>>& marks, const QSet<QString>& ids, const QString& localThreadID);
    void prune(const QString& except);

    // A chat file written inside a batch, waiting beside its place for the batch's flush.
    struct Pending {
        QString temporary;
        std::optional<Entry> previous;
    };

    QMutex m_mutex;
    QString m_directory;
    qint64 m_maxBytes;
    qint64 m_maxChatBytes;
    Index m_index;
    int m_batchDepth = 0;
    bool m_indexDirty = false;
    QHash<QString, Pending> m_pending;

    // A chat file as last seen. Every write here puts a new file in place (another inode and
    // change time); a rewrite in place changes the change time too, unless it is of the same size
    // and within one tick of the file system's clock, which nothing here does.
    struct FileStamp {
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = -1;
        qint64 modified = 0;
        qint64 changed = 0;

        bool operator==(const FileStamp&) const = default;
    };
    struct Decoded {
        FileStamp stamp;
        CloudSharedChat chat;
    };
    // Decoded chats shared with the lists handed out: reading unchanged files again decodes
    // nothing. Bounded by the cache's own size limit; a write or removal here drops its entry.
    QHash<QString, Decoded> m_decoded;
    QByteArray m_readBuffer;
    QByteArray m_scratch;
};

namespace CloudSyncCacheFormat {
// A chat file's bytes: the compact JSON form of the chat, keys in Qt's sorted order.
QByteArray encodeChat(const CloudSharedChat& chat);
// The chat a file holds, exactly as the JSON parser and CloudSharedChat::fromJSON read it;
// `scratch` is a buffer reused between calls.
std::optional<CloudSharedChat> decodeChat(QByteArrayView bytes, QByteArray& scratch);
} // namespace CloudSyncCacheFormat

namespace CloudSyncFiles {
// Writes atomically (a temporary file then a rename) and gives the file mode 0600. Throws
// ZudevError with the file system's text.
void secureWrite(const QByteArray& bytes, const QString& path);
// Writes (created or emptied, mode 0600) without flushing it to disk: the caller flushes.
void writeUnsynced(const QByteArray& bytes, const QString& path);
// Creates the folder and its missing parents with mode 0700.
void makePrivateFolder(const QString& path);
} // namespace CloudSyncFiles
