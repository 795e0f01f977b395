/*
 * Hands out local copies of chat attachments, downloading one when the cached file is missing or
 * does not match its metadata. A request first hashes the file under its final name; failing that,
 * the bytes go to a hidden temporary file in the same folder, are checked, and are renamed into
 * place, after which pruning brings the account folder back towards its limit. The mutex covers
 * all of this except the download itself, and the set of running downloads tells pruning which
 * temporary files to leave alone meanwhile.
 */
#include "cloud/sync/CloudAttachmentFileCache.h"

#include "cloud/api/CloudAPIError.h"
#include "cloud/api/CloudSyncAPI.h"
#include "cloud/sync/CloudSyncCache.h"
#include "model/ZudevError.h"
#include "platform/Paths.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Reads errno, so it must be called right after the failing system call, before another call can
// overwrite it.
ZudevError fileError(const QString& path)
{
    return ZudevError::processFailed(QString::fromLocal8Bit(std::strerror(errno)) + u" : "_s + path);
}

} // namespace

QString CloudAttachmentFileCache::defaultRoot()
{
    return QDir(cachesDirectory()).filePath(u"CloudSync/Attachments"_s);
}

CloudAttachmentFileCache::CloudAttachmentFileCache(const QString& accountKey, const QString& root, qint64 maxBytes)
    : m_directory(QDir(root).filePath(CloudSyncCache::digest(accountKey))), m_maxBytes(std::max<qint64>(1, maxBytes))
{
    CloudSyncFiles::makePrivateFolder(m_directory);
    // A folder left by an older version, or opened up by hand, is closed again.
    ::chmod(QFile::encodeName(m_directory).constData(), 0700);
}

QString CloudAttachmentFileCache::chatFolder(const QString& chatID) const
{
    // Lower-casing first gives ids that differ only in case the same folder.
    return m_directory + u'/' + CloudSyncCache::digest(chatID.toLower());
}

QString CloudAttachmentFileCache::filePath(const QString& chatID, const QString& attachmentID) const
{
    return chatFolder(chatID) + u'/' + CloudSyncCache::digest(attachmentID.toLower()) + u".bin"_s;
}

QString CloudAttachmentFileCache::digest(QByteArrayView bytes)
{
    // Every hit hashes a file of up to 20 MiB again: the library's SHA-256 uses the processor's
    // hashing instructions.
    unsigned char result[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // OpenSSL reports failure by a result other than 1; Qt's own SHA-256 then gives the same
    // digest, only slower, so the caller has no error to handle.
    if (EVP_Digest(bytes.data(), size_t(bytes.size()), result, &length, EVP_sha256(), nullptr) != 1)
        return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(result), int(length)).toHex());
}

std::optional<QString> CloudAttachmentFileCache::fileDigest(const QString& path, qint64 expectedLength)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() != expectedLength) return std::nullopt;
    // An empty file cannot be mapped, so its digest is taken from no bytes at all.
    if (expectedLength == 0) return digest({});
    if (const uchar* mapped = file.map(0, expectedLength)) {
        const QString result = digest(QByteArrayView(mapped, expectedLength));
        file.unmap(const_cast<uchar*>(mapped));
        return result;
    }
    // Some file systems cannot map: read it in pieces instead.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // The count catches a file that shrinks or grows between the size test above and the end of
    // the reading.
    qint64 total = 0;
    for (;;) {
        const QByteArray piece = file.read(1 << 20);
        if (piece.isEmpty()) break;
        total += piece.size();
        hash.addData(piece);
    }
    if (file.error() != QFileDevice::NoError || total != expectedLength) return std::nullopt;
    return QString::fromLatin1(hash.result().toHex());
}

QString CloudAttachmentFileCache::file(const QString& chatID, const CloudAttachmentMetadata& attachment,
                                       CloudSyncAPIClient& api)
{
    QMutexLocker lock(&m_mutex);
    const QString folder = chatFolder(chatID);
    CloudSyncFiles::makePrivateFolder(folder);
    const QString path = filePath(chatID, attachment.id);

    // The digests made here are in lower case, while the metadata may spell the same one in
    // capitals.
    const auto matches = [&](const std::optional<QString>& found) {
        return found && found->compare(attachment.sha256, Qt::CaseInsensitive) == 0;
    };
    if (QFileInfo::exists(path) && matches(fileDigest(path, attachment.byteCount))) {
        // Just used: the last file pruning takes.
        ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), nullptr, 0);
        return path;
    }

    // The bytes go to a temporary file beside the final one, hashed as they arrive, and take its
    // name only once checked: no reader ever finds an unchecked or partial file there.
    const QString temporary = folder + u"/."_s + QFileInfo(path).completeBaseName() + u'.'
                              + QUuid::createUuid().toString(QUuid::Id128) + u".part"_s;
    // Registered before the lock is released: another thread's pruning could otherwise delete the
    // file while it is being written.
    m_downloading.insert(temporary);
    lock.unlock();
    CloudSyncAPIClient::DownloadedFile downloaded;
    try {
        // A failed download comes out of the future as an exception, so both the wait and the
        // result stay inside the try. The catch clears the temporary file and its registration
        // before passing the error on.
        QFuture<CloudSyncAPIClient::DownloadedFile> future = api.downloadAttachment(chatID, attachment.id, temporary);
        future.waitForFinished();
        downloaded = future.result();
    } catch (...) {
        QFile::remove(temporary);
        lock.relock();
        m_downloading.remove(temporary);
        throw;
    }
    lock.relock();
    m_downloading.remove(temporary);
    if (downloaded.byteCount != attachment.byteCount || !matches(downloaded.sha256)) {
        QFile::remove(temporary);
        throw CloudAPIError::invalidResponse();
    }
    // The rename replaces an older file in one step. Two threads fetching the same attachment
    // write to different temporary names, and the later rename simply puts the same checked bytes
    // in place again.
    if (::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()) != 0) {
        // The error is built before the removal, which may change errno.
        const ZudevError error = fileError(path);
        QFile::remove(temporary);
        throw error;
    }
    if (::chmod(QFile::encodeName(path).constData(), 0600) != 0) throw fileError(path);
    prune(path);
    return path;
}

void CloudAttachmentFileCache::removeChat(const QString& id)
{
    QMutexLocker lock(&m_mutex);
    const QString folder = chatFolder(id);
    const QFileInfo info(folder);
    // exists() follows links, so a link whose target is gone looks absent; the second test lets it
    // through to be deleted.
    if (!info.exists() && !info.isSymLink()) return;
    // A link is removed as a link, without touching the folder it points to.
    const bool removed = info.isDir() && !info.isSymLink() ? QDir(folder).removeRecursively() : QFile::remove(folder);
    if (!removed) throw ZudevError::processFailed(u"Suppression impossible : "_s + folder);
}

void CloudAttachmentFileCache::prune(const QString& except)
{
    struct Candidate {
        QString path;
        qint64 bytes = 0;
        QDateTime modified; // invalid: unknown, counted as the oldest
        bool folder = false;
    };
    constexpr auto everything = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
    QList<Candidate> candidates;
    // Only the chat folders' entries count: a plain file of the account folder is never one.
    for (const QFileInfo& chat : QDir(m_directory).entryInfoList(everything, QDir::NoSort)) {
        if (!chat.isDir()) continue;
        for (const QFileInfo& entry : QDir(chat.filePath()).entryInfoList(everything, QDir::NoSort)) {
            // The comparison is by exact path. A temporary file left by a process that ended is
            // not in the set, so it is pruned like any other entry.
            if (m_downloading.contains(entry.filePath())) continue;
            // The entry may have vanished since the folder was listed; a dangling link still
            // counts.
            if (!entry.exists() && !entry.isSymLink()) continue;
            candidates.append({entry.filePath(), std::max<qint64>(0, entry.size()),
                               entry.lastModified(), entry.isDir() && !entry.isSymLink()});
        }
    }
    qint64 total = 0;
    for (const Candidate& candidate : std::as_const(candidates)) total += candidate.bytes;
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        // Unknown dates sort before known ones, and two unknown dates are equal, which keeps the
        // ordering consistent for the sort.
        if (!a.modified.isValid() || !b.modified.isValid()) return !a.modified.isValid() && b.modified.isValid();
        return a.modified < b.modified;
    });
    for (const Candidate& candidate : std::as_const(candidates)) {
        // With a limit of 100 and files of 60, 50 and 30 from oldest to newest, the total of 140
        // falls to 80 after the first one and the others stay. The file just downloaded is skipped
        // even when it alone exceeds the limit.
        if (total <= m_maxBytes || candidate.path == except) continue;
        if (candidate.folder) QDir(candidate.path).removeRecursively();
        else QFile::remove(candidate.path);
        total -= candidate.bytes;
    }
}
