#pragma once

#include "cloud/api/CloudChatWireTypes.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <memory>

class CloudAttachmentFileCache;
class CloudSyncAPIClient;

// The client and the file cache of one signed-in account, handed to attachment rows as one
// value: a save or a thumbnail load running on a worker keeps both alive even when the page
// that made them has moved to another account meanwhile.
class CloudAttachmentAccess : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the page that holds the account's client and cache")

public:
    CloudAttachmentAccess(std::shared_ptr<CloudSyncAPIClient> api, std::shared_ptr<CloudAttachmentFileCache> cache,
                          QObject* parent = nullptr);

    const std::shared_ptr<CloudSyncAPIClient>& api() const { return m_api; }
    const std::shared_ptr<CloudAttachmentFileCache>& cache() const { return m_cache; }

private:
    std::shared_ptr<CloudSyncAPIClient> m_api;
    std::shared_ptr<CloudAttachmentFileCache> m_cache;
};

// One attachment of a shared chat: its icon or thumbnail, name and size, and the save of a copy
// wherever the user chose. The file comes through the account's cache (downloaded and checked
// only when no valid copy is there); an image is fetched as soon as the row appears, so its
// thumbnail can be drawn, other files only when saved. Main thread; the cache and the copy run
// on workers.
class CloudSharedAttachmentRowState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(CloudAttachmentAccess* access READ access WRITE setAccess NOTIFY accessChanged)
    Q_PROPERTY(QString chatID READ chatID WRITE setChatID NOTIFY chatIDChanged)
    // A map: id, name, mimeType, byteCount, sha256.
    Q_PROPERTY(QVariantMap attachment READ attachmentValue WRITE setAttachmentValue NOTIFY attachmentChanged)
    Q_PROPERTY(QString name READ name NOTIFY attachmentChanged)
    Q_PROPERTY(QString sizeText READ sizeText NOTIFY attachmentChanged)
    Q_PROPERTY(bool isImage READ isImage NOTIFY attachmentChanged)
    Q_PROPERTY(QString symbol READ symbol NOTIFY attachmentChanged)
    Q_PROPERTY(QString cachedPath READ cachedPath NOTIFY cachedPathChanged)
    Q_PROPERTY(bool showsThumbnail READ showsThumbnail NOTIFY cachedPathChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)

public:
    explicit CloudSharedAttachmentRowState(QObject* parent = nullptr);

    static QVariantMap attachmentMap(const CloudAttachmentMetadata& attachment);
    static CloudAttachmentMetadata attachmentFromMap(const QVariantMap& map);

    CloudAttachmentAccess* access() const { return m_access; }
    void setAccess(CloudAttachmentAccess* access);
    QString chatID() const { return m_chatID; }
    void setChatID(const QString& chatID);
    const CloudAttachmentMetadata& attachment() const { return m_attachment; }
    void setAttachment(const CloudAttachmentMetadata& attachment);
    QVariantMap attachmentValue() const { return attachmentMap(m_attachment); }
    void setAttachmentValue(const QVariantMap& map) { setAttachment(attachmentFromMap(map)); }

    QString name() const { return m_attachment.name; }
    QString sizeText() const;
    // "image/" exactly, in that case.
    bool isImage() const { return m_attachment.mimeType.startsWith(QLatin1String("image/")); }
    QString symbol() const { return isImage() ? QStringLiteral("photo") : QStringLiteral("doc"); }
    QString cachedPath() const { return m_cachedPath; }
    bool showsThumbnail() const { return isImage() && !m_cachedPath.isEmpty(); }
    bool busy() const { return m_busy; }
    QString error() const { return m_error; }

    // The row is on screen: an image is fetched for its thumbnail; a failure shows nothing. A
    // change of attachment id afterwards loads the new one and drops the old load's answer.
    Q_INVOKABLE void appear();
    // The file the save dialog proposes: the attachment's name in `folder` (the home folder when
    // none). A name that would climb out of the folder is flattened to one file name.
    Q_INVOKABLE QUrl proposedLocation(const QUrl& folder) const;
    // The destination confirmed in the save dialog: the file is fetched through the cache and
    // copied there atomically, replacing any file already there. Nothing while a save runs.
    Q_INVOKABLE void save(const QUrl& destination);

Q_SIGNALS:
    void accessChanged();
    void chatIDChanged();
    void attachmentChanged();
    void cachedPathChanged();
    void busyChanged();
    void errorChanged();
    // A save ended, copied or failed.
    void saveFinished();
    // A thumbnail fetch ended, found or not.
    void thumbnailFinished();

private:
    void load();
    void setCachedPath(const QString& path);
    void setBusy(bool busy);
    void setError(const QString& error);
    void copy(const QString& from, const QString& to);

    QPointer<CloudAttachmentAccess> m_access;
    QString m_chatID;
    CloudAttachmentMetadata m_attachment;
    QString m_cachedPath;
    bool m_busy = false;
    QString m_error;
    bool m_shown = false;
    quint64 m_loadGeneration = 0;
};
