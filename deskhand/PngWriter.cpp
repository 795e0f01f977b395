/*
 * Turns a packed RGB image into PNG bytes in memory through libpng's simplified API, throwing one
 * prepared ComputerError for a bad size or a failed write.
 */
#include "deskhand/PngWriter.h"

#include "deskhand/ComputerError.h"

#include <png.h>
#include <cstring>

namespace deskhand {

QByteArray encodePng(const Image& image)
{
    const ComputerError failure(QStringLiteral("Capture indisponible : l'image n'a pas pu être encodée en PNG."));
    // The buffer must hold exactly three bytes a pixel, because libpng is given no length to
    // check: 2 x 2 needs 12. Widening to qsizetype first keeps the product out of int arithmetic.
    if (image.width <= 0 || image.height <= 0 || image.rgb.size() != qsizetype(image.width) * image.height * 3)
        throw failure;
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = png_uint_32(image.width);
    png.height = png_uint_32(image.height);
    png.format = PNG_FORMAT_RGB;
    png.flags = PNG_IMAGE_FLAG_FAST;
    // First pass measures, second writes.
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&png, nullptr, &size, 0, image.rgb.constData(), 0, nullptr)) throw failure;
    QByteArray bytes(qsizetype(size), Qt::Uninitialized);
    if (!png_image_write_to_memory(&png, bytes.data(), &size, 0, image.rgb.constData(), 0, nullptr)) {
        png_image_free(&png);
        throw failure;
    }
    bytes.truncate(qsizetype(size));
    return bytes;
}

} // namespace deskhand
