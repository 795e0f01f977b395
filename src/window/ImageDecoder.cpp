/*
 * Looks at a file's first bytes and takes one of two routes: libheif for the HEIF family,
 * QImageReader for the rest. Both routes share boundedSize for the reduction and
 * withinAllocationLimit for the refusal, which the QImageReader route applies only if the size is
 * known before reading.
 */
#include "window/ImageDecoder.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <libheif/heif.h>
#include <memory>

namespace {
QSize boundedSize(const QSize& size, int maxPixelSize)
{
    // A small image is not enlarged. The 1 by 1 minimum saves very thin ones: 4000 by 3 bounded to
    // 512 would round to a height of 0, and becomes 512 by 1.
    if (size.isEmpty() || std::max(size.width(), size.height()) <= maxPixelSize) return size;
    return size.scaled(maxPixelSize, maxPixelSize, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

bool withinAllocationLimit(qint64 width, qint64 height)
{
    // The limit is in megabytes, and 0 means none. Counting 4 bytes a pixel, a limit of 256 just
    // admits 8192 by 8192. The 64-bit operands keep the product from overflowing an int.
    const qint64 limit = qint64(QImageReader::allocationLimit()) * 1024 * 1024;
    return width > 0 && height > 0 && (limit <= 0 || width * height * 4 <= limit);
}

QImage heifThumbnail(const QString& path, int maxPixelSize)
{
    std::unique_ptr<heif_context, decltype(&heif_context_free)> context(heif_context_alloc(), &heif_context_free);
    if (!context) return {};
    if (heif_context_read_from_file(context.get(), QFile::encodeName(path).constData(), nullptr).code != heif_error_Ok)
        return {};
    heif_image_handle* rawHandle = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &rawHandle).code != heif_error_Ok) return {};
    std::unique_ptr<heif_image_handle, decltype(&heif_image_handle_release)> handle(rawHandle,
                                                                                      &heif_image_handle_release);
    // libheif allocates its own pixels, outside Qt's limit, so the check is made by hand before
    // decoding.
    if (!withinAllocationLimit(heif_image_handle_get_width(handle.get()), heif_image_handle_get_height(handle.get())))
        return {};
    // libheif applies the stored rotation and mirroring while decoding.
    heif_image* rawImage = nullptr;
    if (heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr).code
        != heif_error_Ok)
        return {};
    std::unique_ptr<heif_image, decltype(&heif_image_release)> image(rawImage, &heif_image_release);
    int stride = 0;
    // Rows may be padded, so the stride is passed on and not worked out from the width.
    const uint8_t* pixels = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
    if (!pixels || width <= 0 || height <= 0) return {};
    const QImage view(pixels, width, height, stride, QImage::Format_RGBA8888);
    return view.scaled(boundedSize(view.size(), maxPixelSize), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}
} // namespace

namespace ImageDecoder {

bool isHeifFamily(const QByteArray& header)
{
    // The file type box needs 12 bytes to be recognised; a shorter header counts as not HEIF.
    if (header.size() < 12) return false;
    const heif_filetype_result type =
        heif_check_filetype(reinterpret_cast<const uint8_t*>(header.constData()), int(header.size()));
    // An unsupported brand still counts as the family, so it goes to libheif and fails there
    // without being tried by Qt's readers.
    return type == heif_filetype_yes_supported || type == heif_filetype_yes_unsupported;
}

QImage thumbnail(const QString& path, int maxPixelSize)
{
    const QFileInfo info(path);
    if (!info.isFile() || !info.isReadable()) return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    // peek() leaves the read position at the start, so QImageReader below still sees the whole
    // file.
    if (isHeifFamily(file.peek(64))) {
        file.close();
        return heifThumbnail(path, maxPixelSize);
    }
    QImageReader reader(&file);
    // The size read next is the one before turning. That does not matter to the bound, which
    // limits the longer side: 4000 by 3000 bounded to 1000 is read as 1000 by 750 and may end as
    // 750 by 1000.
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (size.isValid()) {
        if (!withinAllocationLimit(size.width(), size.height())) return {};
        // Set before reading, so JPEG decodes at the reduced size.
        reader.setScaledSize(boundedSize(size, maxPixelSize));
    }
    QImage image = reader.read();
    if (image.isNull()) return {};
    // Readers that could not tell the size up front.
    if (std::max(image.width(), image.height()) > maxPixelSize)
        image = image.scaled(boundedSize(image.size(), maxPixelSize), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image;
}

} // namespace ImageDecoder
