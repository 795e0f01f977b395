/*
 * Takes files and images dragged onto a composer: drag events are accepted by MIME type and drive
 * the hover flag, and a drop hands its raw data to the receiver. The ComposerDrop functions turn
 * such data into items and store an image by way of a temporary folder of its own, which is
 * removed afterwards. They keep no state and do not depend on the item.
 */
#include "window/composer/ComposerDropTarget.h"

#include "model/ZudevError.h"
#include "state/chats/Attachments.h"
#include "window/composer/ComposerView.h"

#include <QDir>
#include <QFileInfo>
#include <QMimeData>
#include <QMimeDatabase>
#include <QSaveFile>
#include <QUuid>

namespace ComposerDrop {

QList<Item> read(const QMimeData& data)
{
    QList<Item> items;
    const QList<QUrl> urls = data.urls();
    for (const QUrl& url : urls)
        if (url.isLocalFile()) items.append({Item::Kind::file, url, {}, {}, {}});
    // One local file is enough to leave image bytes aside, so a picture that comes both as a file
    // and as bytes is not added twice.
    if (!items.isEmpty()) return items;
    const QStringList formats = data.formats();
    for (const QString& format : formats) {
        if (!format.startsWith(QLatin1String("image/"))) continue;
        const QByteArray bytes = data.data(format);
        if (bytes.isEmpty()) continue;
        // A browser sends the picture's address beside its bytes: its last component names it.
        const QString suggested = urls.isEmpty() ? QString() : urls.first().fileName();
        items.append({Item::Kind::imageData, {}, bytes, format, suggested});
        break;
    }
    return items;
}

QString extension(const QString& format)
{
    const QMimeType type = QMimeDatabase().mimeTypeForName(format);
    if (!type.isValid()) return QStringLiteral("png");
    // For "image/svg+xml" the subtype "svg+xml" is no file suffix, so the type's preferred "svg"
    // is used instead.
    const QString subtype = format.section(u'/', 1);
    if (type.suffixes().contains(subtype)) return subtype;
    return type.preferredSuffix().isEmpty() ? QStringLiteral("png") : type.preferredSuffix();
}

QString fileName(const QString& suggestedName, const QString& format)
{
    // Cuts at the last slash, so "a/../b.png" becomes "b.png"; writeImage joins the result to its
    // folder as it stands.
    QString name = suggestedName.section(u'/', -1);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) name = QStringLiteral("Image");
    if (QFileInfo(name).suffix().isEmpty()) name += u'.' + extension(format);
    return name;
}

Written writeImage(const QByteArray& data, const QString& fileName, const QString& temporaryFolder)
{
    Written written;
    written.folder = temporaryFolder + QStringLiteral("/zudev-drop-")
        + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // The temporary folder is shared with other users: the picture stays private.
    if (!QDir().mkdir(written.folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        written.error = QStringLiteral("Impossible de créer le dossier de l’image déposée.");
        written.folder.clear();
        return written;
    }
    written.path = written.folder + u'/' + fileName;
    // QSaveFile gives the file its final name only in commit, so a short write leaves no partial
    // picture at the path.
    QSaveFile file(written.path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
        written.error = QStringLiteral("Impossible d’enregistrer l’image déposée : ") + file.errorString();
        removeFolder(written.folder);
        written.path.clear();
    }
    return written;
}

void removeFolder(const QString& folder)
{
    if (!folder.isEmpty()) QDir(folder).removeRecursively();
}

DraftAttachment storeImage(const QByteArray& data, const QString& fileName, const QString& temporaryFolder)
{
    const Written written = writeImage(data, fileName, temporaryFolder);
    if (written.error) throw ZudevError::processFailed(*written.error);
    try {
        DraftAttachment attachment = AttachmentStore::add(written.path);
        removeFolder(written.folder);
        return attachment;
    } catch (...) {
        // The caller gets the exception of add unchanged, but the folder must go first, as nobody
        // else knows its path.
        removeFolder(written.folder);
        throw;
    }
}

} // namespace ComposerDrop

// The drop target

ComposerDropTarget::ComposerDropTarget(QQuickItem* parent) : QQuickItem(parent)
{
    // Without this flag Qt Quick delivers no drag or drop events to the item.
    setFlag(ItemAcceptsDrops, true);
}

void ComposerDropTarget::setReceiver(QObject* receiver)
{
    if (m_receiver == receiver) return;
    m_receiver = receiver;
    Q_EMIT receiverChanged();
}

void ComposerDropTarget::setTargeted(bool targeted)
{
    if (m_targeted == targeted) return;
    m_targeted = targeted;
    Q_EMIT targetedChanged();
}

bool ComposerDropTarget::accepts(const QMimeData& data)
{
    // Looks at types alone and reads no bytes, so it is looser than ComposerDrop::read: a lone web
    // address passes here yet yields no item there.
    if (data.hasUrls()) return true;
    const QStringList formats = data.formats();
    return std::any_of(formats.begin(), formats.end(),
                       [](const QString& format) { return format.startsWith(QLatin1String("image/")); });
}

void ComposerDropTarget::dragEnterEvent(QDragEnterEvent* event)
{
    if (!event->mimeData() || !accepts(*event->mimeData())) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    setTargeted(true);
}

void ComposerDropTarget::dragMoveEvent(QDragMoveEvent* event)
{
    event->acceptProposedAction();
}

void ComposerDropTarget::dragLeaveEvent(QDragLeaveEvent*)
{
    setTargeted(false);
}

void ComposerDropTarget::dropEvent(QDropEvent* event)
{
    // A drop ends the drag without a leave event, so the hover flag must be cleared here too,
    // whatever the receiver answers.
    setTargeted(false);
    // The cast gives null for an absent or destroyed receiver and for an object of another type;
    // the drop is then ignored, as when the receiver declines it.
    auto* receiver = qobject_cast<ComposerDropReceiver*>(m_receiver.data());
    if (!receiver || !event->mimeData() || !receiver->receiveDroppedAttachments(*event->mimeData())) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
}
