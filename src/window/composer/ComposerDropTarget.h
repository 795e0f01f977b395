#pragma once

#include "model/ChatModels.h"

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <optional>

class QMimeData;

// Reading what was dropped: files by their local URLs, else the first image the drag carries.
namespace ComposerDrop {
struct Item {
    enum class Kind { file, imageData };
    Kind kind = Kind::file;
    QUrl url;            // a file
    QByteArray data;     // an image's bytes
    QString format;      // its MIME type
    QString suggestedName;

    bool operator==(const Item&) const = default;
};
// Local files in order; without any, the first "image/…" format with bytes, named after an
// accompanying address when there is one. Addresses of web pages alone give nothing.
QList<Item> read(const QMimeData& data);
// The extension of an image type: its subtype when the type knows it as an extension ("jpeg"),
// else the type's preferred one, else "png".
QString extension(const QString& format);
// The dropped image's file name: the suggested name's last component ("Image" when empty, "."
// or ".."), with the type's extension when it has none.
QString fileName(const QString& suggestedName, const QString& format);

struct Written {
    QString folder;
    QString path;
    std::optional<QString> error;
};
// Writes the bytes into a new private folder "zudev-drop-<UUID>" of `temporaryFolder`, which
// must exist. Blocking. On failure the folder is already gone.
Written writeImage(const QByteArray& data, const QString& fileName, const QString& temporaryFolder);
void removeFolder(const QString& folder);
// Writes the image as above, copies it into the attachment store and removes the folder in
// every case. Blocking; throws ZudevError.
DraftAttachment storeImage(const QByteArray& data, const QString& fileName, const QString& temporaryFolder);
} // namespace ComposerDrop

// The area that takes dropped files and images for its receiver (a ComposerDropReceiver) and
// tells whether a drag hovers over it.
class ComposerDropTarget : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* receiver READ receiver WRITE setReceiver NOTIFY receiverChanged)
    Q_PROPERTY(bool targeted READ targeted NOTIFY targetedChanged)

public:
    explicit ComposerDropTarget(QQuickItem* parent = nullptr);

    QObject* receiver() const { return m_receiver; }
    void setReceiver(QObject* receiver);
    bool targeted() const { return m_targeted; }

    // Whether the drag carries something the target takes.
    static bool accepts(const QMimeData& data);

Q_SIGNALS:
    void receiverChanged();
    void targetedChanged();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void setTargeted(bool targeted);

    QPointer<QObject> m_receiver;
    bool m_targeted = false;
};
