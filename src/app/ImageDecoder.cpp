/*
 * Turns image bytes or a file into a QImage for a preview, with maxPixelSize as the limit for its
 * longer side. Both thumbnail overloads choose the decoder by the first 12 bytes: the HEIF family
 * goes to a function looked up in an on-demand library, the rest to QImageReader. Failures come
 * back as a null image.
 */
#include "app/ImageDecoder.h"

#include "app/ModuleEntries.h"
#include "platform/OnDemandLibrary.h"

#include <QBuffer>
#include <QDebug>
#include <QFile>
#include <QImageReader>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace ImageDecoder {
namespace {
// Files larger than this are not read into memory for a preview.
constexpr qint64 largestFile = 256LL * 1024 * 1024;

// Only ever shrinks: with a limit of 512, 4000x3000 becomes 512x384, while 300x200 and a null
// image come back unchanged.
QImage fitted(QImage image, int maxPixelSize)
{
    if (image.isNull() || std::max(image.width(), image.height()) <= maxPixelSize) return image;
    return image.scaled(maxPixelSize, maxPixelSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

QSize fittedSize(QSize size, int maxPixelSize)
{
    if (!size.isValid() || std::max(size.width(), size.height()) <= maxPixelSize) return size;
    return size.scaled(maxPixelSize, maxPixelSize, Qt::KeepAspectRatio);
}

// libheif brings four video codecs: it opens with the first image of its family.
QImage decodeHeif(const QByteArray& bytes, int maxPixelSize)
{
    static OnDemandLibrary module(QStringLiteral("zudev_heif"));
    // Looked up once: a failed load is logged once and leaves a null pointer, so later HEIF images
    // come out null without another try.
    static DecodeHeif* const decode = [] {
        DecodeHeif* const function = module.function<DecodeHeif>(decodeHeifSymbol);
        if (!function) qWarning().noquote() << module.errorText();
        return function;
    }();
    QImage image;
    if (decode) decode(bytes, maxPixelSize, &image);
    return image;
}

QImage decodeWithQt(QIODevice* device, int maxPixelSize)
{
    QImageReader reader(device);
    reader.setAutoTransform(true);
    // Asked before decoding, so the reader can scale as it reads. This size precedes the automatic
    // rotation, which is harmless as the limit is square. When the format gives no size, fitted()
    // shrinks the full image afterwards.
    const QSize size = reader.size();
    if (size.isValid() && std::max(size.width(), size.height()) > maxPixelSize)
        reader.setScaledSize(fittedSize(size, maxPixelSize));
    return fitted(reader.read(), maxPixelSize);
}
} // namespace

bool isHeifFamily(const QByteArray& header)
{
    // Bytes 4 to 7 hold the box type and 8 to 11 the major brand; compatible brands further on are
    // not looked at.
    if (header.size() < 12 || header.mid(4, 4) != "ftyp") return false;
    static const QList<QByteArray> brands = {"heic", "heix", "hevc", "hevx", "heim", "heis", "mif1",
                                              "msf1", "avif", "avis"};
    return brands.contains(header.mid(8, 4));
}

QImage thumbnail(const QByteArray& bytes, int maxPixelSize)
{
    if (isHeifFamily(bytes.left(12))) return decodeHeif(bytes, maxPixelSize);
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly)) return {};
    return decodeWithQt(&buffer, maxPixelSize);
}

QImage thumbnail(const QString& path, int maxPixelSize)
{
    // Opened without blocking and checked on the open descriptor: a FIFO or a device put in
    // the file's place since it was checked never stalls the reader.
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return {};
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > largestFile) {
        ::close(fd);
        return {};
    }
    QFile file;
    // Once this succeeds the QFile closes the descriptor; until then it must be closed by hand.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return {};
    }
    // Peeking leaves the position at the start, so either decoder still reads the whole file.
    const QByteArray header = file.peek(12);
    if (isHeifFamily(header)) return decodeHeif(file.readAll(), maxPixelSize);
    return decodeWithQt(&file, maxPixelSize);
}
} // namespace ImageDecoder
