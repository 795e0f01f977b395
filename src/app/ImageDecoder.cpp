#include "app/ImageDecoder.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <fcntl.h>
#include <libheif/heif.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace ImageDecoder {
namespace {
// Files larger than this are not read into memory for a preview.
constexpr qint64 largestFile = 256LL * 1024 * 1024;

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

struct HeifContextFree {
    void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HeifHandleRelease {
    void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct HeifImageRelease {
    void operator()(heif_image* image) const { heif_image_release(image); }
};

QImage decodeHeif(const QByteArray& bytes, int maxPixelSize)
{
    std::unique_ptr<heif_context, HeifContextFree> context(heif_context_alloc());
    if (!context) return {};
    heif_error error = heif_context_read_from_memory_without_copy(context.get(), bytes.constData(),
                                                                 size_t(bytes.size()), nullptr);
    if (error.code != heif_error_Ok) return {};
    heif_image_handle* rawHandle = nullptr;
    error = heif_context_get_primary_image_handle(context.get(), &rawHandle);
    std::unique_ptr<heif_image_handle, HeifHandleRelease> handle(rawHandle);
    if (error.code != heif_error_Ok || !handle) return {};
    const qint64 width = heif_image_handle_get_width(handle.get());
    const qint64 height = heif_image_handle_get_height(handle.get());
    // The same budget as Qt's own readers.
    if (width <= 0 || height <= 0 || width * height * 4 > qint64(QImageReader::allocationLimit()) * 1024 * 1024)
        return {};
    heif_image* rawImage = nullptr;
    error = heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr);
    std::unique_ptr<heif_image, HeifImageRelease> image(rawImage);
    if (error.code != heif_error_Ok || !image) return {};
    int stride = 0;
    const uint8_t* pixels = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const int decodedWidth = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int decodedHeight = heif_image_get_height(image.get(), heif_channel_interleaved);
    if (!pixels || decodedWidth <= 0 || decodedHeight <= 0) return {};
    const QImage view(pixels, decodedWidth, decodedHeight, stride, QImage::Format_RGBA8888);
    // scaled() and copy() both leave libheif's buffer behind.
    return std::max(decodedWidth, decodedHeight) > maxPixelSize ? fitted(view, maxPixelSize) : view.copy();
}

QImage decodeWithQt(QIODevice* device, int maxPixelSize)
{
    QImageReader reader(device);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (size.isValid() && std::max(size.width(), size.height()) > maxPixelSize)
        reader.setScaledSize(fittedSize(size, maxPixelSize));
    return fitted(reader.read(), maxPixelSize);
}
} // namespace

bool isHeifFamily(const QByteArray& header)
{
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
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return {};
    }
    const QByteArray header = file.peek(12);
    if (isHeifFamily(header)) return decodeHeif(file.readAll(), maxPixelSize);
    return decodeWithQt(&file, maxPixelSize);
}
} // namespace ImageDecoder
