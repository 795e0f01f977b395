/*
 * Loads small pictures of attachments off the main thread, keeps them in a shared cache and paints
 * them as rounded tiles. A tile asks the cache for its path; a miss queues the tile's callback and
 * starts a worker that returns PNG bytes, which finish() decodes before it calls the waiting
 * callbacks. The tile then checks that it still shows the requested path, stores the picture and
 * repaints.
 */
#include "window/composer/AttachmentThumbnail.h"

#include "app/ImageDecoder.h"
#include "code/source/SymbolIcons.h"

#include <QBuffer>
#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QtConcurrent/QtConcurrentRun>

QByteArray thumbnailPNGData(const QString& path)
{
    const QImage image = ImageDecoder::thumbnail(path, AttachmentThumbnailCache::maxPixelSize);
    if (image.isNull()) return {};
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) return {};
    return bytes;
}

// The cache

AttachmentThumbnailCache& AttachmentThumbnailCache::shared()
{
    static AttachmentThumbnailCache cache;
    return cache;
}

void AttachmentThumbnailCache::image(const QString& path, QObject* context, std::function<void(const QImage&)> done)
{
    if (const QImage* cached = m_images.object(path)) {
        // On a hit the callback runs before image() returns, so a caller must have its own state
        // ready first.
        done(*cached);
        return;
    }
    // The waiter is queued before the in-flight test, so a later request joins the running load.
    // The flag is needed because a QPointer is null both for a caller that gave no context and for
    // one whose context is gone.
    m_waiters[path].append({context, context != nullptr, std::move(done)});
    if (m_inFlight.contains(path)) return;
    // The file is read and scaled once, off the main thread, however many tiles ask for it.
    QFuture<QByteArray> load = QtConcurrent::run([path] { return thumbnailPNGData(path); });
    m_inFlight.insert(path, load);
    // Naming `this` as context runs finish() in the cache's own thread, so the hashes need no
    // lock.
    load.then(this, [this, path](const QByteArray& png) { finish(path, png); });
}

QImage AttachmentThumbnailCache::cachedImage(const QString& path) const
{
    const QImage* cached = m_images.object(path);
    return cached ? *cached : QImage();
}

void AttachmentThumbnailCache::finish(const QString& path, const QByteArray& png)
{
    m_inFlight.remove(path);
    QImage image;
    if (!png.isEmpty()) image.loadFromData(png, "PNG");
    // A failure is not kept: the next request tries again.
    if (!image.isNull()) m_images.insert(path, new QImage(image), 1);
    // The list is taken out before the callbacks run, so one that asks for the same path again
    // does not alter the list being walked.
    const QList<Waiter> waiters = m_waiters.take(path);
    for (const Waiter& waiter : waiters)
        if (!waiter.hadContext || waiter.context) waiter.done(image);
}

// The tile

AttachmentThumbnailItem::AttachmentThumbnailItem(QQuickItem* parent) : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void AttachmentThumbnailItem::setPath(const QString& path)
{
    if (m_path == path) return;
    m_path = path;
    Q_EMIT pathChanged();
    // While QML is still setting the initial properties nothing loads; componentComplete() does it
    // once.
    if (isComponentComplete()) load();
}

void AttachmentThumbnailItem::setRadius(double radius)
{
    if (m_radius == radius) return;
    m_radius = radius;
    Q_EMIT appearanceChanged();
    update();
}

void AttachmentThumbnailItem::setPlaceholderColor(const QColor& color)
{
    if (m_placeholderColor == color) return;
    m_placeholderColor = color;
    Q_EMIT appearanceChanged();
    update();
}

void AttachmentThumbnailItem::setPlaceholderSize(double size)
{
    if (m_placeholderSize == size) return;
    m_placeholderSize = size;
    Q_EMIT appearanceChanged();
    update();
}

void AttachmentThumbnailItem::componentComplete()
{
    QQuickPaintedItem::componentComplete();
    load();
}

void AttachmentThumbnailItem::load()
{
    // A tile that changes path shows the placeholder, not the old picture, until the new one.
    const bool wasLoaded = loaded();
    m_image = QImage();
    if (wasLoaded) Q_EMIT loadedChanged();
    update();
    const QString requested = m_path;
    if (requested.isEmpty()) return;
    AttachmentThumbnailCache::shared().image(requested, this, [this, requested](const QImage& image) {
        if (requested != m_path || image.isNull()) return;
        m_image = image;
        Q_EMIT loadedChanged();
        update();
    });
}

void AttachmentThumbnailItem::paint(QPainter* painter)
{
    const QRectF bounds = boundingRect();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath shape;
    shape.addRoundedRect(bounds, m_radius, m_radius);
    painter->setClipPath(shape);
    if (!m_image.isNull()) {
        // Scaled to fill: the picture's middle part that has the tile's proportions.
        const double factor = std::min(m_image.width() / bounds.width(), m_image.height() / bounds.height());
        // A 128×64 picture in a 32×32 tile gives a factor of min(4, 2) = 2, so the crop is 64×64
        // and starts at x = 32, y = 0.
        const QSizeF crop = bounds.size() * factor;
        const QRectF cropRect((m_image.width() - crop.width()) / 2, (m_image.height() - crop.height()) / 2,
                              crop.width(), crop.height());
        painter->drawImage(bounds, m_image, cropRect);
        return;
    }
    QFont font(SymbolIcons::fontFamily);
    const double glyphSize = m_placeholderSize > 0 ? m_placeholderSize : 0.4 * std::min(bounds.width(), bounds.height());
    // QFont needs a pixel size above 0, hence the lower bound for tiny tiles. A 40-pixel tile with
    // no size set gets a 16-pixel glyph.
    font.setPixelSize(std::max(1, int(std::round(glyphSize))));
    painter->setFont(font);
    painter->setPen(m_placeholderColor);
    painter->drawText(bounds, Qt::AlignCenter, SymbolIcons::glyph(QStringLiteral("photo")));
}
