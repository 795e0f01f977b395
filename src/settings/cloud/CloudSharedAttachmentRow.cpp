/*
 * Follows one shared-chat attachment from the account's file cache to a thumbnail path or a saved
 * copy. A worker asks the cache for a local path and queues the answer to the main thread; a
 * thumbnail load ends there, while a save goes on to a second worker that copies the cached file
 * to the chosen place. The row's members change on the main thread, where a load counter drops
 * outdated thumbnail answers and the busy flag holds back a second save. Access and chat id are
 * read when a fetch starts, so they must be set before appear().
 */
#include "settings/cloud/CloudSharedAttachmentRow.h"

#include "app/ZudevLocalization.h"
#include "cloud/api/CloudAPIError.h"
#include "cloud/api/CloudSyncAPI.h"
#include "cloud/sync/CloudAttachmentFileCache.h"
#include "model/ZudevError.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QThreadPool>

CloudAttachmentAccess::CloudAttachmentAccess(std::shared_ptr<CloudSyncAPIClient> api,
                                             std::shared_ptr<CloudAttachmentFileCache> cache, QObject* parent)
    : QObject(parent), m_api(std::move(api)), m_cache(std::move(cache))
{
}

namespace {

// What a worker needs of the access, held until its answer is back on the main thread: the
// client is a main-thread object and must not be released on a worker.
struct Held {
    std::shared_ptr<CloudSyncAPIClient> api;
    std::shared_ptr<CloudAttachmentFileCache> cache;
};

// Runs `fetch` on a worker and hands its path, or its failure's text, to `done` on the main
// thread while `context` lives.
void fetchOffMainThread(Held held, QString chatID, CloudAttachmentMetadata attachment, QObject* context,
                        std::function<void(const QString& path, const std::optional<QString>& failure)> done)
{
    // Becomes null when the row is destroyed, so an answer that comes too late is dropped instead
    // of calling into a dead object.
    QPointer<QObject> guarded(context);
    QThreadPool::globalInstance()->start([held = std::move(held), chatID, attachment, guarded, done]() mutable {
        QString path;
        std::optional<QString> failure;
        // An exception must not leave the worker's function, so a failure is turned into text here
        // and travels back as plain data.
        try {
            path = held.cache->file(chatID, attachment, *held.api);
        } catch (...) {
            failure = cloudErrorDescription(std::current_exception());
        }
        // Posted to the application object rather than to the context: the lambda then runs, and
        // releases the client on the main thread, even when the row is gone.
        QMetaObject::invokeMethod(
            qApp, [held = std::move(held), guarded, done, path, failure]() mutable {
                if (guarded) done(path, failure);
                held = {};
            },
            Qt::QueuedConnection);
    });
}

ZudevError copyError(const QFileDevice& file)
{
    return ZudevError::processFailed(file.errorString() + QStringLiteral(" : ") + file.fileName());
}

// The whole cached file into `to`, replacing it only once every byte is written.
void copyFile(const QString& from, const QString& to)
{
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly)) throw copyError(source);
    // QSaveFile writes to a temporary file until commit(). A throw before that destroys it
    // uncommitted, which leaves a file already at the destination untouched.
    QSaveFile target(to);
    if (!target.open(QIODevice::WriteOnly)) throw copyError(target);
    const qint64 size = source.size();
    // An empty file cannot be mapped and has nothing to write; it goes straight to commit(), which
    // creates an empty target.
    if (size > 0) {
        if (uchar* mapped = source.map(0, size)) {
            if (target.write(reinterpret_cast<const char*>(mapped), size) != size) throw copyError(target);
        } else {
            // Not mappable (a special file system): read it in pieces instead.
            QByteArray buffer;
            while (!source.atEnd()) {
                // At most 1 MiB at a time: 2.5 MiB takes reads of 1, 1 and 0.5 MiB.
                buffer = source.read(1 << 20);
                if (buffer.isEmpty() && source.error() != QFileDevice::NoError) throw copyError(source);
                if (target.write(buffer) != buffer.size()) throw copyError(target);
            }
        }
    }
    if (!target.commit()) throw copyError(target);
}

} // namespace

CloudSharedAttachmentRowState::CloudSharedAttachmentRowState(QObject* parent) : QObject(parent) {}

// The keys must match those read in attachmentFromMap(). SharedChatsCardState builds its rows with
// this too and compares the maps to detect changes.
QVariantMap CloudSharedAttachmentRowState::attachmentMap(const CloudAttachmentMetadata& attachment)
{
    return {
        {QStringLiteral("id"), attachment.id},
        {QStringLiteral("name"), attachment.name},
        {QStringLiteral("mimeType"), attachment.mimeType},
        {QStringLiteral("byteCount"), attachment.byteCount},
        {QStringLiteral("sha256"), attachment.sha256},
    };
}

// A missing key gives an empty string or a byte count of 0, not an error.
CloudAttachmentMetadata CloudSharedAttachmentRowState::attachmentFromMap(const QVariantMap& map)
{
    CloudAttachmentMetadata attachment;
    attachment.id = map.value(QStringLiteral("id")).toString();
    attachment.name = map.value(QStringLiteral("name")).toString();
    attachment.mimeType = map.value(QStringLiteral("mimeType")).toString();
    attachment.byteCount = map.value(QStringLiteral("byteCount")).toLongLong();
    attachment.sha256 = map.value(QStringLiteral("sha256")).toString();
    return attachment;
}

// The access is held through a QPointer and reads as null once its owner deletes it; a fetch
// already running has its own references to the client and cache.
void CloudSharedAttachmentRowState::setAccess(CloudAttachmentAccess* access)
{
    if (m_access == access) return;
    m_access = access;
    Q_EMIT accessChanged();
}

void CloudSharedAttachmentRowState::setChatID(const QString& chatID)
{
    if (m_chatID == chatID) return;
    m_chatID = chatID;
    Q_EMIT chatIDChanged();
}

void CloudSharedAttachmentRowState::setAttachment(const CloudAttachmentMetadata& attachment)
{
    if (m_attachment == attachment) return;
    // Compared before the old value is overwritten. The same id with a new name is announced, but
    // keeps the cached path and starts no load.
    const bool otherFile = attachment.id != m_attachment.id;
    m_attachment = attachment;
    Q_EMIT attachmentChanged();
    if (!otherFile) return;
    // Another file: what was cached for the old one says nothing about it.
    setCachedPath(QString());
    if (m_shown) load();
}

QString CloudSharedAttachmentRowState::sizeText() const
{
    return ZudevLocalization::fileSize(m_attachment.byteCount);
}

void CloudSharedAttachmentRowState::appear()
{
    m_shown = true;
    load();
}

void CloudSharedAttachmentRowState::load()
{
    // Counted up before the checks, so that switching from an image to another kind of file also
    // outdates a running load. If load 1 is running when the id changes, load 2 starts and answer
    // 1 is dropped because 1 is not 2, without a thumbnailFinished.
    const quint64 generation = ++m_loadGeneration;
    if (!isImage() || !m_access || !m_access->api() || !m_access->cache()) return;
    fetchOffMainThread({m_access->api(), m_access->cache()}, m_chatID, m_attachment, this,
                       [this, generation](const QString& path, const std::optional<QString>& failure) {
                           if (generation != m_loadGeneration) return;
                           // A failed thumbnail stays the icon, silently.
                           if (!failure) setCachedPath(path);
                           Q_EMIT thumbnailFinished();
                       });
}

QUrl CloudSharedAttachmentRowState::proposedLocation(const QUrl& folder) const
{
    QString name = m_attachment.name;
    // An attachment named "../a.png" is proposed as ".._a.png"; an empty name, "." or ".." gives
    // way to the attachment's id.
    name.replace(u'/', u'_');
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) name = m_attachment.id;
    const QString base = folder.isLocalFile() ? folder.toLocalFile() : QDir::homePath();
    return QUrl::fromLocalFile(QDir(base).filePath(name));
}

void CloudSharedAttachmentRowState::save(const QUrl& destination)
{
    // Past this check, each ending clears busy before it emits saveFinished, so a handler of that
    // signal can start the next save at once. A call refused here emits nothing.
    if (m_busy || !destination.isLocalFile()) return;
    setBusy(true);
    setError(QString());
    if (!m_access || !m_access->api() || !m_access->cache()) {
        setError(cloudErrorDescription(std::make_exception_ptr(CloudAPIError::notAuthenticated())));
        setBusy(false);
        Q_EMIT saveFinished();
        return;
    }
    const QString to = destination.toLocalFile();
    fetchOffMainThread({m_access->api(), m_access->cache()}, m_chatID, m_attachment, this,
                       [this, to](const QString& path, const std::optional<QString>& failure) {
                           if (failure) {
                               setError(*failure);
                               setBusy(false);
                               Q_EMIT saveFinished();
                               return;
                           }
                           // The path serves the thumbnail too: an image whose own load failed
                           // shows one after a save has fetched the file.
                           setCachedPath(path);
                           copy(path, to);
                       });
}

// Second stage of a save; busy stays set from save() until the answer here. If the row is
// destroyed meanwhile, the copy still runs to its end and only its answer is dropped. The client
// is not needed any more, so no reference to it is carried along.
void CloudSharedAttachmentRowState::copy(const QString& from, const QString& to)
{
    QPointer<CloudSharedAttachmentRowState> self(this);
    QThreadPool::globalInstance()->start([self, from, to] {
        std::optional<QString> failure;
        try {
            copyFile(from, to);
        } catch (...) {
            failure = cloudErrorDescription(std::current_exception());
        }
        QMetaObject::invokeMethod(
            qApp,
            [self, failure] {
                if (!self) return;
                if (failure) self->setError(*failure);
                self->setBusy(false);
                Q_EMIT self->saveFinished();
            },
            Qt::QueuedConnection);
    });
}

void CloudSharedAttachmentRowState::setCachedPath(const QString& path)
{
    if (m_cachedPath == path) return;
    m_cachedPath = path;
    Q_EMIT cachedPathChanged();
}

void CloudSharedAttachmentRowState::setBusy(bool busy)
{
    if (m_busy == busy) return;
    m_busy = busy;
    Q_EMIT busyChanged();
}

void CloudSharedAttachmentRowState::setError(const QString& error)
{
    if (m_error == error) return;
    m_error = error;
    Q_EMIT errorChanged();
}
