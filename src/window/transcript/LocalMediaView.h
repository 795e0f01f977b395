#pragma once

#include "state/chats/LocalMedia.h"

#include <QImage>
#include <QObject>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>
#include <optional>

// One media box: resolves its reference off the main thread, then decodes an image through
// the shared cache; a video waits for the user. A new reference or folder drops the work of
// the old one.
class LocalMediaViewState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString reference READ reference WRITE setReference NOTIFY referenceChanged)
    Q_PROPERTY(QString directory READ directory WRITE setDirectory NOTIFY directoryChanged)
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)
    // Only a file inside `directory` once links are resolved (a project's file in its pane).
    Q_PROPERTY(bool confined READ confined WRITE setConfined NOTIFY confinedChanged)
    Q_PROPERTY(bool loaded READ loaded NOTIFY stateChanged)
    Q_PROPERTY(bool hasAsset READ hasAsset NOTIFY stateChanged)
    Q_PROPERTY(bool isVideo READ isVideo NOTIFY stateChanged)
    Q_PROPERTY(QImage image READ image NOTIFY stateChanged)
    Q_PROPERTY(bool hasImage READ hasImage NOTIFY stateChanged)
    Q_PROPERTY(QSize imageSize READ imageSize NOTIFY stateChanged)
    Q_PROPERTY(QUrl assetUrl READ assetUrl NOTIFY stateChanged)
    Q_PROPERTY(QString caption READ caption NOTIFY stateChanged)
    Q_PROPERTY(bool canOpen READ canOpen NOTIFY stateChanged)

public:
    explicit LocalMediaViewState(QObject* parent = nullptr);

    QString reference() const { return m_reference; }
    void setReference(const QString& reference);
    QString directory() const { return m_directory; }
    void setDirectory(const QString& directory);
    QString title() const { return m_title; }
    void setTitle(const QString& title);
    bool confined() const { return m_confined; }
    void setConfined(bool confined);

    bool loaded() const { return m_loaded; }
    bool hasAsset() const { return m_asset.has_value(); }
    bool isVideo() const { return m_asset && m_asset->kind == LocalMediaKind::video; }
    QImage image() const { return m_image; }
    bool hasImage() const { return !m_image.isNull(); }
    QSize imageSize() const { return m_image.size(); }
    QUrl assetUrl() const { return m_asset ? m_asset->url() : QUrl(); }
    const std::optional<LocalMediaAsset>& asset() const { return m_asset; }
    // The title, else the resolved file's name, else the reference as written.
    QString caption() const;
    // Offered only for a resolved file that is itself media and a regular file.
    bool canOpen() const { return m_canOpen; }

    // Hands the file to the desktop's default application.
    Q_INVOKABLE bool openWithDefaultApplication() const;

Q_SIGNALS:
    void referenceChanged();
    void directoryChanged();
    void titleChanged();
    void confinedChanged();
    void stateChanged();

private:
    void restart();

    QString m_reference;
    QString m_directory;
    QString m_title;
    bool m_confined = false;
    bool m_loaded = false;
    std::optional<LocalMediaAsset> m_asset;
    bool m_canOpen = false;
    QImage m_image;
    quint64 m_generation = 0;
};

// The shared cache's image of one file, for small views (tiles, cards).
class LocalMediaThumbnail : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString path READ path WRITE setPath NOTIFY pathChanged)
    Q_PROPERTY(QImage image READ image NOTIFY imageChanged)
    Q_PROPERTY(bool hasImage READ hasImage NOTIFY imageChanged)

public:
    using QObject::QObject;

    QString path() const { return m_path; }
    void setPath(const QString& path);
    QImage image() const { return m_image; }
    bool hasImage() const { return !m_image.isNull(); }

Q_SIGNALS:
    void pathChanged();
    void imageChanged();

private:
    QString m_path;
    QImage m_image;
    quint64 m_generation = 0;
};

// Draws a QImage scaled to fit, centred, as one texture.
class LocalMediaImageItem : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QImage image READ image WRITE setImage NOTIFY imageChanged)

public:
    explicit LocalMediaImageItem(QQuickItem* parent = nullptr);

    QImage image() const { return m_image; }
    void setImage(const QImage& image);

Q_SIGNALS:
    void imageChanged();

protected:
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData*) override;

private:
    QImage m_image;
    bool m_imageDirty = false;
};
