#pragma once

#include <QByteArray>
#include <QCache>
#include <QColor>
#include <QFuture>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <functional>

// PNG bytes of the file's picture, upright, at most 128 pixels on its longer side; empty when the
// file cannot be read or is no image. Blocking, any thread.
QByteArray thumbnailPNGData(const QString& path);

// The one process-wide cache of attachment thumbnails: at most 256 decoded pictures, keyed by
// the path text as given. Concurrent requests for one path share one load; a failed load is not
// remembered. Main thread only.
class AttachmentThumbnailCache : public QObject {
    Q_OBJECT

public:
    static constexpr int maxPixelSize = 128;
    static constexpr int countLimit = 256;

    static AttachmentThumbnailCache& shared();

    // `done` gets the thumbnail, or a null image, on the main thread: at once when it is
    // cached, else when its load ends; never when `context` is gone by then. A load runs to
    // its end, and its picture enters the cache, even when nobody waits for it any more.
    void image(const QString& path, QObject* context, std::function<void(const QImage&)> done);
    // The cached thumbnail, or a null image.
    QImage cachedImage(const QString& path) const;
    bool isLoading(const QString& path) const { return m_inFlight.contains(path); }
    int cachedCount() const { return int(m_images.count()); }

private:
    struct Waiter {
        QPointer<QObject> context;
        bool hadContext = false;
        std::function<void(const QImage&)> done;
    };
    void finish(const QString& path, const QByteArray& png);

    QCache<QString, QImage> m_images{countLimit};
    QHash<QString, QFuture<QByteArray>> m_inFlight;
    QHash<QString, QList<Waiter>> m_waiters;
};

// A square image tile of an attachment: its thumbnail scaled to fill and clipped to rounded
// corners, or the "photo" symbol until the thumbnail is there (and for files that are no
// image). A result that arrives for a path the tile no longer shows is dropped.
class AttachmentThumbnailItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(AttachmentThumbnail)
    Q_PROPERTY(QString path READ path WRITE setPath NOTIFY pathChanged)
    Q_PROPERTY(double radius READ radius WRITE setRadius NOTIFY appearanceChanged)
    // The placeholder's colour and pixel size; 0 means 0.4 × the tile's edge.
    Q_PROPERTY(QColor placeholderColor READ placeholderColor WRITE setPlaceholderColor NOTIFY appearanceChanged)
    Q_PROPERTY(double placeholderSize READ placeholderSize WRITE setPlaceholderSize NOTIFY appearanceChanged)
    Q_PROPERTY(bool loaded READ loaded NOTIFY loadedChanged)

public:
    explicit AttachmentThumbnailItem(QQuickItem* parent = nullptr);

    const QString& path() const { return m_path; }
    void setPath(const QString& path);
    double radius() const { return m_radius; }
    void setRadius(double radius);
    const QColor& placeholderColor() const { return m_placeholderColor; }
    void setPlaceholderColor(const QColor& color);
    double placeholderSize() const { return m_placeholderSize; }
    void setPlaceholderSize(double size);
    bool loaded() const { return !m_image.isNull(); }

    void paint(QPainter* painter) override;

Q_SIGNALS:
    void pathChanged();
    void appearanceChanged();
    void loadedChanged();

protected:
    void componentComplete() override;

private:
    void load();

    QString m_path;
    double m_radius = 12;
    QColor m_placeholderColor = Qt::black;
    double m_placeholderSize = 0;
    QImage m_image;
};
