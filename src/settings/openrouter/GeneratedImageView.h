#pragma once

#include <QImage>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

// The card of one stored image in the transcript: its preview, loaded through the shared local
// media cache, and the copy, save and open actions with the outcome shown in its caption.
class GeneratedImageViewState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY attachmentChanged)
    Q_PROPERTY(QString localPath READ localPath WRITE setLocalPath NOTIFY attachmentChanged)
    Q_PROPERTY(qint64 byteCount READ byteCount WRITE setByteCount NOTIFY attachmentChanged)
    Q_PROPERTY(bool loaded READ loaded NOTIFY imageChanged)
    Q_PROPERTY(bool hasImage READ hasImage NOTIFY imageChanged)
    Q_PROPERTY(QImage image READ image NOTIFY imageChanged)
    Q_PROPERTY(QSize imageSize READ imageSize NOTIFY imageChanged)
    Q_PROPERTY(QString actionMessage READ actionMessage NOTIFY actionMessageChanged)
    Q_PROPERTY(QString sizeText READ sizeText NOTIFY attachmentChanged)

public:
    explicit GeneratedImageViewState(QObject* parent = nullptr);

    QString name() const { return m_name; }
    void setName(const QString& name);
    QString localPath() const { return m_localPath; }
    // A new path loads its image anew.
    void setLocalPath(const QString& path);
    qint64 byteCount() const { return m_byteCount; }
    void setByteCount(qint64 count);

    bool loaded() const { return m_loaded; }
    bool hasImage() const { return !m_image.isNull(); }
    QImage image() const { return m_image; }
    QSize imageSize() const { return m_image.size(); }
    QString actionMessage() const { return m_actionMessage; }
    QString sizeText() const;

    // Puts the image on the clipboard; nothing while there is none.
    Q_INVOKABLE void copy();
    // The file the save dialog proposes: the attachment's name in the pictures folder.
    Q_INVOKABLE QUrl proposedLocation() const;
    // Writes a copy of the file at `location` (chosen in the save dialog), atomically.
    Q_INVOKABLE void save(const QUrl& location);
    // Hands the file to the desktop's default viewer.
    Q_INVOKABLE bool open() const;

Q_SIGNALS:
    void attachmentChanged();
    void imageChanged();
    void actionMessageChanged();

private:
    void setActionMessage(const QString& message);

    QString m_name;
    QString m_localPath;
    qint64 m_byteCount = 0;
    bool m_loaded = false;
    QImage m_image;
    QString m_actionMessage;
    quint64 m_generation = 0;
};
