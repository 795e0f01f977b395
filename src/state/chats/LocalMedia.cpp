/*
 * Decides whether a reference written in an answer names a local image or video, and turns it into
 * a canonical path. The text is unwrapped, read as a file URL or a path, and filtered by extension
 * before the file system is touched; only then are links resolved and the file checked. The kind
 * comes from the path as written, whereas opening judges the resolved path again, so an asset can
 * be resolved and still be refused to the default application.
 */
#include "state/chats/LocalMedia.h"

#include "platform/Paths.h"

#include <QDir>
#include <QFileInfo>
#include <QStringDecoder>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// The text after the last "." of the last path component.
QString pathExtension(const QString& path)
{
    // Trailing slashes are skipped, so "/a/b.PNG/" gives "PNG". A dot before the last slash
    // belongs to a folder: "/a.b/c" gives nothing.
    qsizetype end = path.size();
    while (end > 1 && path[end - 1] == u'/') --end;
    const qsizetype slash = path.lastIndexOf(u'/', end - 1);
    const qsizetype dot = path.lastIndexOf(u'.', end - 1);
    if (dot < 0 || dot < slash) return QString();
    return path.mid(dot + 1, end - dot - 1);
}

int hexValue(QChar c)
{
    if (c >= u'0' && c <= u'9') return c.unicode() - u'0';
    if (c >= u'a' && c <= u'f') return c.unicode() - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c.unicode() - u'A' + 10;
    return -1;
}

// The text with its percent escapes decoded, or none when an escape is malformed or the
// decoded bytes are not UTF-8.
std::optional<QString> removingPercentEncoding(const QString& text)
{
    if (!text.contains(u'%')) return text;
    QByteArray bytes;
    bytes.reserve(text.size());
    // Decoded as bytes because one character may span several escapes: %C3%A9 is a single "é".
    const QByteArray utf8 = text.toUtf8();
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        if (utf8[i] != '%') {
            bytes.append(utf8[i]);
            continue;
        }
        // Two digits must follow the percent sign: in "a%4", i is 1 and 1 + 2 reaches the size 3,
        // so it is refused.
        if (i + 2 >= utf8.size()) return std::nullopt;
        const int high = hexValue(QChar::fromLatin1(utf8[i + 1]));
        const int low = hexValue(QChar::fromLatin1(utf8[i + 2]));
        if (high < 0 || low < 0) return std::nullopt;
        bytes.append(char(high * 16 + low));
        i += 2;
    }
    // Stateless makes a sequence cut off at the end an error instead of being held for a next
    // call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return decoded;
}

// stat follows links, so a link to a regular file passes; folders and pipes do not.
bool isReadableRegularFile(const QString& path)
{
    struct stat status {};
    const QByteArray native = QFile::encodeName(path);
    if (::stat(native.constData(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
    return ::access(native.constData(), R_OK) == 0;
}
} // namespace

std::optional<LocalMediaKind> localMediaKindForPath(const QString& path)
{
    const QString extension = pathExtension(path).toLower();
    static const QStringList images = {QStringLiteral("png"),  QStringLiteral("jpg"),  QStringLiteral("jpeg"),
                                       QStringLiteral("heic"), QStringLiteral("heif"), QStringLiteral("tif"),
                                       QStringLiteral("tiff"), QStringLiteral("gif"),  QStringLiteral("webp"),
                                       QStringLiteral("bmp"),  QStringLiteral("avif")};
    static const QStringList videos = {QStringLiteral("mp4"), QStringLiteral("m4v"), QStringLiteral("mov"),
                                       QStringLiteral("webm")};
    if (extension.isEmpty()) return std::nullopt;
    if (images.contains(extension)) return LocalMediaKind::image;
    if (videos.contains(extension)) return LocalMediaKind::video;
    return std::nullopt;
}

bool LocalMediaAsset::canOpenWithDefaultApplication() const
{
    // The path has its links resolved by then, so the extension tested is that of the real file.
    return localMediaKindForPath(path).has_value() && isReadableRegularFile(path);
}

std::optional<LocalMediaAsset> LocalMediaAsset::resolve(const QString& reference, const QString& directory, bool confined)
{
    QString text = reference.trimmed();
    if (text.isEmpty()) return std::nullopt;
    if (text.contains(u'\n') || text.contains(QChar(0))) return std::nullopt;
    if (text.startsWith(u'<') && text.endsWith(u'>')) text = text.mid(1, text.size() - 2);

    QString path;
    if (text.startsWith(QLatin1String("file://"))) {
        const QUrl url(text, QUrl::StrictMode);
        if (!url.isValid() || !url.isLocalFile()) return std::nullopt;
        // A file URL naming another machine is refused.
        const QString host = url.host();
        if (!host.isEmpty() && host != QLatin1String("localhost")) return std::nullopt;
        path = url.path(QUrl::FullyDecoded);
    } else {
        if (text.contains(QLatin1String("://"))) return std::nullopt;
        // A malformed escape leaves the text as written, so a file really called "100%.png" is
        // still found.
        path = removingPercentEncoding(text).value_or(text);
        if (!path.startsWith(u'/')) {
            // Never against the process's own working folder.
            if (directory.isEmpty()) return std::nullopt;
            path = QDir(directory).filePath(path);
        }
    }
    // Repeated after decoding, since %00 may have produced a null character that would cut the
    // path short in system calls.
    if (path.isEmpty() || path.contains(QChar(0))) return std::nullopt;

    const auto kind = localMediaKindForPath(path);
    if (!kind) return std::nullopt;
    // Empty when the file does not exist, which includes a dangling link.
    const QString resolved = QFileInfo(QDir::cleanPath(path)).canonicalFilePath();
    if (resolved.isEmpty() || !isReadableRegularFile(resolved)) return std::nullopt;
    // Compared after links are resolved, so neither ".." nor a link inside the folder can lead out
    // of it.
    if (confined && !canonicalPathInside(resolved, directory)) return std::nullopt;
    return LocalMediaAsset{resolved, *kind};
}
