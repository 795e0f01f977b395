/*
 * Stores files, pasted images and long texts as private copies in one folder, and describes each
 * as a DraftAttachment. The ways in share the same steps: make an identifier, prepare the folder,
 * write, then restrict the file to its owner; a failure is thrown as a ZudevError.
 * removeUnreferencedFile is the way out and deletes a stored file only when the database no longer
 * mentions it. attachmentDigest hashes a file piece by piece, so its size does not matter for
 * memory.
 */
#include "state/chats/Attachments.h"

#include "model/database/Database.h"
#include "model/ZudevError.h"
#include "platform/Cancellation.h"
#include "platform/Date.h"
#include "platform/Graphemes.h"
#include "platform/Identifiers.h"
#include "platform/Paths.h"
#include "runtime/Utilities.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMimeData>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTimeZone>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr QFileDevice::Permissions privateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

void prepareDirectory()
{
    QString error;
    if (!createPrivateDirectory(AttachmentStore::directory(), &error)) throw ZudevError::processFailed(error);
}

// Mode 0600 on a file just written; a file that cannot be made private is not kept.
void makePrivate(const QString& path)
{
    QFile file(path);
    if (file.setPermissions(privateFile)) return;
    const QString error = file.errorString();
    QFile::remove(path);
    throw ZudevError::processFailed(error);
}

void writeAtomically(const QString& path, const QByteArray& bytes)
{
    // QSaveFile writes to a temporary file and puts it at `path` on commit, so a failed write
    // leaves no partial file under that name.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw ZudevError::processFailed(file.errorString());
    makePrivate(path);
}

DraftAttachment writePastedImage(const QByteArray& bytes, const QString& extension, const QString& mimeType)
{
    // The same identifier names the file and the attachment.
    const QString id = newIdentifier();
    prepareDirectory();
    const QString path = AttachmentStore::directory() + QStringLiteral("/image-") + id + u'.' + extension;
    writeAtomically(path, bytes);
    return {id, QStringLiteral("Image collée.") + extension, path, mimeType, bytes.size()};
}

// The MIME type registered for the name's extension alone, as the attachment will be read by it.
QString mimeTypeForName(const QString& name)
{
    // Only the last extension counts: "photo.tar.gz" is looked up as "file.gz". A name without a
    // dot, or ending in one, gets the general binary type.
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot >= 0 && dot + 1 < name.size()) {
        const QMimeType type = QMimeDatabase().mimeTypeForFile(QStringLiteral("file") + name.sliced(dot),
                                                               QMimeDatabase::MatchExtension);
        if (type.isValid() && !type.isDefault()) return type.name();
    }
    return QStringLiteral("application/octet-stream");
}

// The first non-empty line, trimmed; every Unicode line break separates lines.
QString pastedTextTitle(const QString& text)
{
    static const QRegularExpression lineBreaks(QStringLiteral("[\\n\\x{0B}\\x{0C}\\r\\x{85}\\x{2028}\\x{2029}]"));
    // A "\r\n" pair splits twice; the empty piece between the two is skipped.
    const QStringList lines = text.split(lineBreaks, Qt::SkipEmptyParts);
    const QString title = lines.isEmpty() ? QString() : lines.first().trimmed();
    return title.isEmpty() ? QStringLiteral("Texte collé") : title;
}

// The folder that `path` lies in with every link and ".." resolved; empty when it does not exist.
QString resolvedFolder(const QString& path)
{
    // Only the folder is resolved, not the last component, so a link at `path` itself is not
    // followed here.
    return QFileInfo(QFileInfo(path).absolutePath()).canonicalFilePath();
}

bool liesUnder(const QString& folder, const QString& root)
{
    // The added slash keeps "/data/Attachments2" out of "/data/Attachments". An empty root,
    // meaning a folder that does not exist, must be refused: with the slash it would match every
    // absolute path.
    return !root.isEmpty() && (folder == root || folder.startsWith(root + u'/'));
}

} // namespace

namespace AttachmentStore {

QString directory()
{
    return applicationSupportDirectory() + QStringLiteral("/Attachments");
}

DraftAttachment add(const QString& sourcePath)
{
    const QString name = lastPathComponent(sourcePath);
    const QFileInfo source(sourcePath);
    if (!source.isReadable()) throw ZudevError::processFailed(QStringLiteral("Lecture impossible : ") + name);
    // Folders, devices and pipes are refused: only a file has bytes to copy and a size to send.
    if (!source.isFile()) throw ZudevError::processFailed(QStringLiteral("Seuls les fichiers réguliers peuvent être joints."));

    const QString id = newIdentifier();
    // The stored name is built from the identifier, so two files with the same name do not
    // collide; the original name is kept only for display.
    const QString destination = directory() + u'/' + storedAttachmentName(id, name);
    prepareDirectory();
    QFile input(sourcePath);
    if (!input.copy(destination)) throw ZudevError::processFailed(input.errorString());
    makePrivate(destination);

    const QFileInfo copy(destination);
    if (!copy.exists()) {
        QFile::remove(destination);
        throw ZudevError::processFailed(QStringLiteral("Taille inconnue : ") + name);
    }
    // The size comes from the copy, so it describes the stored bytes even if the source changes
    // meanwhile.
    return {id, name, destination, mimeTypeForName(name), copy.size()};
}

DraftAttachment addPasteboardImage(const QMimeData& pasteboard)
{
    // PNG and JPEG bytes are stored as they came, without encoding them again; PNG wins when both
    // are offered.
    if (const QByteArray png = pasteboard.data(QStringLiteral("image/png")); !png.isEmpty())
        return writePastedImage(png, QStringLiteral("png"), QStringLiteral("image/png"));
    if (const QByteArray jpeg = pasteboard.data(QStringLiteral("image/jpeg")); !jpeg.isEmpty())
        return writePastedImage(jpeg, QStringLiteral("jpg"), QStringLiteral("image/jpeg"));
    // Any other picture (TIFF, BMP, a decoded image of the platform…) is stored as PNG.
    QImage image = qvariant_cast<QImage>(pasteboard.imageData());
    const QStringList formats = pasteboard.formats();
    // The platform's decoded image is tried first, then each image/ format until one decodes. The
    // loop does not run if an image is already there.
    for (auto format = formats.begin(); image.isNull() && format != formats.end(); ++format)
        if (format->startsWith(QLatin1String("image/"))) image = QImage::fromData(pasteboard.data(*format));
    if (!image.isNull()) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (image.save(&buffer, "PNG")) return writePastedImage(png, QStringLiteral("png"), QStringLiteral("image/png"));
    }
    throw ZudevError::processFailed(QStringLiteral("Aucune image dans le presse-papiers."));
}

DraftAttachment addText(const QString& text)
{
    const QString id = newIdentifier();
    prepareDirectory();
    // The day is taken in UTC, so the name does not depend on the machine's time zone.
    const QString day = QDateTime::fromMSecsSinceEpoch(Date::now().millisecondsSince1970(), QTimeZone::utc())
                            .toString(QStringLiteral("yyyy-MM-dd"));
    // Writing replaces a file of the same name, so the eight characters of the identifier are what
    // keeps texts of one day apart.
    const QString path = directory() + QStringLiteral("/message-long-") + day + u'-' + id.left(8) + QStringLiteral(".txt");
    writeAtomically(path, text.toUtf8());
    return {id, characterPrefix(pastedTextTitle(text), 100) + QStringLiteral(".txt"), path,
            QStringLiteral("text/plain"), utf8ByteCount(text)};
}

// Returns true only when the file was deleted. False covers both a file that must be kept and a
// failed deletion.
bool removeUnreferencedFile(const QString& path, Database& database)
{
    if (!QFileInfo(path).isAbsolute()) return false;
    // A link is never followed: deleting its target could remove a file stored under another name.
    struct stat status {};
    // lstat describes the link itself, where stat would describe its target; links, folders and
    // devices stop here.
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISREG(status.st_mode)) return false;

    // The file's folder and both permitted roots are resolved before they are compared, so ".." or
    // a linked folder cannot make an outside file look as if it lay inside.
    const QString folder = resolvedFolder(path);
    const QString attachments = QFileInfo(directory()).canonicalFilePath();
    const QString cloudCache = QFileInfo(cachesDirectory() + QStringLiteral("/CloudSync/Attachments")).canonicalFilePath();
    if (folder.isEmpty() || !(liesUnder(folder, attachments) || liesUnder(folder, cloudCache))) return false;

    const QString resolved = folder + u'/' + QFileInfo(path).fileName();
    // The database is searched by text, and one file can be written several ways: "/d/./a.txt" is
    // also "/d/a.txt", and "/e/a.txt" if "/d" links to "/e". A reference under one spelling is
    // enough to keep the file.
    QStringList spellings{path, QDir::cleanPath(path), resolved};
    spellings.removeDuplicates();
    for (const QString& spelling : spellings) {
        if (database.isAttachmentPathReferenced(spelling) || database.isDraftAttachmentPathReferenced(spelling)
            || database.isQueuedAttachmentPathReferenced(spelling))
            return false;
    }
    return ::unlink(QFile::encodeName(resolved).constData()) == 0;
}

} // namespace AttachmentStore

QString storedAttachmentName(const QString& id, const QString& originalName)
{
    const QString component = lastPathComponent(originalName);
    const qsizetype dot = component.lastIndexOf(u'.');
    const QString extension = dot < 0 ? QString() : component.sliced(dot + 1);
    // "Photo.JPG" gives the identifier plus ".jpg". An extension that is empty, longer than 16
    // characters or has other characters than ASCII letters and digits is dropped, leaving the
    // identifier alone.
    const bool usable = !extension.isEmpty() && extension.size() <= 16
                        && std::all_of(extension.begin(), extension.end(), [](QChar c) {
                               // isLetterOrNumber also accepts letters such as "é", hence the
                               // separate ASCII test.
                               return c.unicode() < 0x80 && c.isLetterOrNumber();
                           });
    return usable ? id + u'.' + extension.toLower() : id;
}

AttachmentDigest attachmentDigest(const QString& path, const std::stop_token& cancel)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw ZudevError::processFailed(file.errorString());
    QCryptographicHash hash(QCryptographicHash::Sha256);
    AttachmentDigest digest;
    // Pieces of 1 MiB: a file of 2.5 MiB takes three reads with data and a fourth, empty one that
    // ends the loop.
    constexpr qint64 chunkSize = 1 << 20;
    for (;;) {
        const QByteArray chunk = file.read(chunkSize);
        // An empty read means either the end of the file or a failure; only the error state tells
        // them apart, and without this test a truncated read would pass for a full digest.
        if (chunk.isEmpty()) {
            if (file.error() != QFileDevice::NoError) throw ZudevError::processFailed(file.errorString());
            break;
        }
        // Checked for each piece, so cancelling a large file takes effect after at most one more
        // read.
        throwIfCancelled(cancel);
        // Counted from the bytes hashed, so size and hash describe the same content.
        digest.byteCount += chunk.size();
        hash.addData(chunk);
    }
    digest.sha256 = QString::fromLatin1(hash.result().toHex());
    return digest;
}
