#include "window/transcript/LocalMediaView.h"

#include "app/ExternalUrlOpener.h"
#include "app/LocalMediaThumbnailCache.h"
#include "platform/MainQueue.h"
#include "platform/UtilityPool.h"

#include <QFileInfo>
#include <QPointer>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QThreadPool>

LocalMediaViewState::LocalMediaViewState(QObject* parent) : QObject(parent) {}

void LocalMediaViewState::setReference(const QString& reference)
{
    if (reference == m_reference) return;
    m_reference = reference;
    Q_EMIT referenceChanged();
    restart();
}

void LocalMediaViewState::setDirectory(const QString& directory)
{
    if (directory == m_directory) return;
    m_directory = directory;
    Q_EMIT directoryChanged();
    restart();
}

void LocalMediaViewState::setTitle(const QString& title)
{
    if (title == m_title) return;
    m_title = title;
    Q_EMIT titleChanged();
    Q_EMIT stateChanged();
}

void LocalMediaViewState::setConfined(bool confined)
{
    if (confined == m_confined) return;
    m_confined = confined;
    Q_EMIT confinedChanged();
    restart();
}

QString LocalMediaViewState::caption() const
{
    if (!m_title.isEmpty()) return m_title;
    if (m_asset) return QFileInfo(m_asset->path).fileName();
    return m_reference;
}

void LocalMediaViewState::restart()
{
    const quint64 generation = ++m_generation;
    m_loaded = false;
    m_asset.reset();
    m_canOpen = false;
    m_image = QImage();
    Q_EMIT stateChanged();
    QPointer<LocalMediaViewState> self(this);
    const QString reference = m_reference;
    const QString directory = m_directory;
    const bool confined = m_confined;
    utilityPool().start([self, generation, reference, directory, confined] {
        const auto asset = LocalMediaAsset::resolve(reference, directory, confined);
        const bool canOpen = asset && asset->canOpenWithDefaultApplication();
        postToMain([self, generation, asset, canOpen] {
            if (!self || generation != self->m_generation) return;
            self->m_asset = asset;
            self->m_canOpen = canOpen;
            if (!asset || asset->kind == LocalMediaKind::video) {
                self->m_loaded = true;
                Q_EMIT self->stateChanged();
                return;
            }
            Q_EMIT self->stateChanged();
            LocalMediaThumbnailCache::shared().image(asset->path, self, [self, generation](const QImage& image) {
                if (!self || generation != self->m_generation) return;
                self->m_image = image;
                self->m_loaded = true;
                Q_EMIT self->stateChanged();
            });
        });
    });
}

bool LocalMediaViewState::openWithDefaultApplication() const
{
    if (!m_asset || !m_asset->canOpenWithDefaultApplication()) return false;
    return ExternalUrlOpener::open(m_asset->url());
}

void LocalMediaThumbnail::setPath(const QString& path)
{
    if (path == m_path) return;
    m_path = path;
    Q_EMIT pathChanged();
    const quint64 generation = ++m_generation;
    m_image = QImage();
    Q_EMIT imageChanged();
    if (path.isEmpty()) return;
    LocalMediaThumbnailCache::shared().image(path, this, [this, generation](const QImage& image) {
        if (generation != m_generation) return;
        m_image = image;
        Q_EMIT imageChanged();
    });
}

LocalMediaImageItem::LocalMediaImageItem(QQuickItem* parent) : QQuickItem(parent)
{
    setFlag(ItemHasContents, true);
}

void LocalMediaImageItem::setImage(const QImage& image)
{
    if (image.cacheKey() == m_image.cacheKey()) return;
    m_image = image;
    m_imageDirty = true;
    Q_EMIT imageChanged();
    update();
}

QSGNode* LocalMediaImageItem::updatePaintNode(QSGNode* old, UpdatePaintNodeData*)
{
    auto* node = static_cast<QSGImageNode*>(old);
    if (m_image.isNull() || width() <= 0 || height() <= 0) {
        delete node;
        return nullptr;
    }
    if (!node) {
        node = window()->createImageNode();
        node->setOwnsTexture(true);
        m_imageDirty = true;
    }
    if (m_imageDirty) {
        node->setTexture(window()->createTextureFromImage(m_image));
        node->setFiltering(QSGTexture::Linear);
        m_imageDirty = false;
    }
    const QSizeF fitted = QSizeF(m_image.size()).scaled(size(), Qt::KeepAspectRatio);
    node->setRect(QRectF(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted));
    return node;
}
