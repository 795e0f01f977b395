#pragma once

#include "platform/LruCache.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

// Decoded images of local media, shared by every view that shows the same file. A file is
// decoded once per state (size and modification time): callers asking while a decode runs wait
// for it, and a rewritten file is decoded again. Images are at most 1400 pixels on their longer
// side; every entry counts as a full 1400 × 1400 bitmap, so about ten are kept.
class LocalMediaThumbnailCache {
public:
    static constexpr int maxPixelSize = 1400;
    static constexpr qint64 entryCost = 1400LL * 1400 * 4;

    static LocalMediaThumbnailCache& shared();

    // Main thread. `done` runs on the main thread with the image, or a null image when the file
    // cannot be decoded: at once when cached, else once the decode ends, unless `context` is
    // gone by then. A decode is never abandoned: it fills the cache for the next view.
    void image(const QString& path, QObject* context, std::function<void(const QImage&)> done);

    // The path, its size and its modification time, NUL-separated.
    static QString key(const QString& path);
    LruCache<QString, QImage>& images() { return m_images; }
    // Decodes started since the process began.
    int decodeCount() const { return m_decodeCount; }

private:
    LocalMediaThumbnailCache() = default;

    struct Waiter {
        QPointer<QObject> context;
        bool hadContext = false;
        std::function<void(const QImage&)> done;
    };

    LruCache<QString, QImage> m_images{80LL * 1024 * 1024, 32};
    QHash<QString, QList<Waiter>> m_inFlight;
    int m_decodeCount = 0;
};
