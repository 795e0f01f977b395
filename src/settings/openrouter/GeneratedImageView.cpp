/*
 * Backs one image card: a new path starts a load through the shared thumbnail cache, and its
 * answer fills the image that copying uses. Saving and opening work from the path itself, so they
 * don't wait for that load. Copying and saving report through one message, which a later outcome
 * replaces.
 */
#include "settings/openrouter/GeneratedImageView.h"

#include "app/ExternalUrlOpener.h"
#include "app/LocalMediaThumbnailCache.h"
#include "app/ZudevLocalization.h"

#include <QClipboard>
#include <QDir>
#include <QStandardPaths>
#include <QFile>
#include <QGuiApplication>
#include <QPointer>
#include <QSaveFile>

GeneratedImageViewState::GeneratedImageViewState(QObject* parent) : QObject(parent) {}

void GeneratedImageViewState::setName(const QString& name)
{
    if (name == m_name) return;
    m_name = name;
    Q_EMIT attachmentChanged();
}

void GeneratedImageViewState::setByteCount(qint64 count)
{
    if (count == m_byteCount) return;
    m_byteCount = count;
    Q_EMIT attachmentChanged();
}

void GeneratedImageViewState::setLocalPath(const QString& path)
{
    if (path == m_localPath) return;
    m_localPath = path;
    Q_EMIT attachmentChanged();
    // Each path change takes a new number. With A then B set quickly, A's load holds 1 while the
    // counter is at 2, so its late answer cannot replace B's preview.
    const quint64 generation = ++m_generation;
    m_image = QImage();
    m_loaded = false;
    Q_EMIT imageChanged();
    // An empty path still drops the old preview and outdates a running load, but starts none, so
    // `loaded` stays false.
    if (path.isEmpty()) return;
    QPointer<GeneratedImageViewState> self(this);
    LocalMediaThumbnailCache::shared().image(path, this, [self, generation](const QImage& image) {
        // A path changed meanwhile: its own load answers for the card.
        if (!self || self->m_generation != generation) return;
        self->m_image = image;
        // Set for a null image too: `loaded` without `hasImage` means the load ended with nothing
        // to show.
        self->m_loaded = true;
        Q_EMIT self->imageChanged();
    });
}

QString GeneratedImageViewState::sizeText() const
{
    return ZudevLocalization::fileSize(m_byteCount);
}

void GeneratedImageViewState::setActionMessage(const QString& message)
{
    if (message == m_actionMessage) return;
    m_actionMessage = message;
    Q_EMIT actionMessageChanged();
}

void GeneratedImageViewState::copy()
{
    if (m_image.isNull()) return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setImage(m_image);
    if (!clipboard->image().isNull()) setActionMessage(QStringLiteral("Copiée"));
}

void GeneratedImageViewState::save(const QUrl& location)
{
    if (!location.isLocalFile()) return;
    QFile source(m_localPath);
    QSaveFile target(location.toLocalFile());
    // The chain stops at the first failure, and without commit() QSaveFile leaves an existing
    // target untouched. readAll() cannot signal an error through its result, hence the check of
    // source.error().
    const bool saved = source.open(QIODevice::ReadOnly) && target.open(QIODevice::WriteOnly)
                       && target.write(source.readAll()) >= 0 && source.error() == QFileDevice::NoError
                       && target.commit();
    setActionMessage(saved ? QStringLiteral("Enregistrée") : QStringLiteral("Enregistrement impossible"));
}

QUrl GeneratedImageViewState::proposedLocation() const
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (folder.isEmpty()) folder = QDir::homePath();
    return QUrl::fromLocalFile(folder + u'/' + m_name);
}

bool GeneratedImageViewState::open() const
{
    return ExternalUrlOpener::open(QUrl::fromLocalFile(m_localPath));
}
