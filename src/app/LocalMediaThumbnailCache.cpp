/*
 * Serves a thumbnail from the cache, joins a decode already running for the same key, or starts
 * one on the utility pool. The pool thread only decodes; its result is posted to the main thread,
 * which fills the cache and answers the waiters, so the class holds no lock.
 */
#include "app/LocalMediaThumbnailCache.h"

#include "app/ImageDecoder.h"
#include "platform/MainQueue.h"
#include "platform/UtilityPool.h"

#include <QFile>
#include <QThreadPool>
#include <sys/stat.h>

LocalMediaThumbnailCache& LocalMediaThumbnailCache::shared()
{
    static LocalMediaThumbnailCache cache;
    return cache;
}

QString LocalMediaThumbnailCache::key(const QString& path)
{
    struct stat status {};
    qint64 size = 0;
    QString modified = QStringLiteral("0");
    if (::stat(QFile::encodeName(path).constData(), &status) == 0) {
        size = status.st_size;
        // Nanoseconds are padded to nine digits: 5 s and 42 ns give "5.000000042".
        modified = QStringLiteral("%1.%2").arg(qint64(status.st_mtim.tv_sec)).arg(qint64(status.st_mtim.tv_nsec), 9, 10,
                                                                                     QChar(u'0'));
    }
    return path + QChar(0) + QString::number(size) + QChar(0) + modified;
}

void LocalMediaThumbnailCache::image(const QString& path, QObject* context, std::function<void(const QImage&)> done)
{
    const QString cacheKey = key(path);
    if (auto cached = m_images.value(cacheKey)) {
        done(*cached);
        return;
    }
    Waiter waiter{context, context != nullptr, std::move(done)};
    auto running = m_inFlight.find(cacheKey);
    if (running != m_inFlight.end()) {
        running->append(std::move(waiter));
        return;
    }
    m_inFlight.insert(cacheKey, {std::move(waiter)});
    ++m_decodeCount;
    utilityPool().start([this, path, cacheKey] {
        const QImage decoded = ImageDecoder::thumbnail(path, maxPixelSize);
        postToMain([this, cacheKey, decoded] {
            // Taken out before the callbacks run, so one that asks for the same key again does not
            // join a finished decode.
            const QList<Waiter> waiters = m_inFlight.take(cacheKey);
            // Failures are not kept: the next request tries again.
            if (!decoded.isNull()) m_images.insert(cacheKey, decoded, entryCost);
            for (const Waiter& waiter : waiters) {
                // A null pointer alone could also mean that no context was given.
                if (waiter.hadContext && !waiter.context) continue;
                waiter.done(decoded);
            }
        });
    });
}
