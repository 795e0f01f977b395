// HEIC, HEIF and AVIF images through libheif, a module of its own (ImageDecoder.cpp opens it).
#include "app/ModuleEntries.h"

#include <QImage>
#include <QImageReader>
#include <libheif/heif.h>
#include <memory>

namespace {
// Deleters for unique_ptr, so that an early return of decodeHeif() frees what it holds by then:
// the image first, then the handle, then the context.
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
    // The context keeps reading from `bytes` instead of a copy, so the array has to outlive it;
    // both last until decodeHeif() returns.
    heif_error error = heif_context_read_from_memory_without_copy(context.get(), bytes.constData(),
                                                                 size_t(bytes.size()), nullptr);
    if (error.code != heif_error_Ok) return {};
    heif_image_handle* rawHandle = nullptr;
    error = heif_context_get_primary_image_handle(context.get(), &rawHandle);
    // Owned before the error is checked, so that the return below also releases a handle that was
    // set.
    std::unique_ptr<heif_image_handle, HeifHandleRelease> handle(rawHandle);
    if (error.code != heif_error_Ok || !handle) return {};
    // Held in 64 bits because the byte count can pass the range of int: 30000 x 30000 x 4 is 3.6
    // billion. With a limit of 256, 8192 x 8192 x 4 is exactly 268435456 bytes and still passes.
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
    // Wraps libheif's pixels without copying them. The stride is passed along because a row may be
    // padded beyond width x 4 bytes.
    const QImage view(pixels, decodedWidth, decodedHeight, stride, QImage::Format_RGBA8888);
    // scaled() and copy() both leave libheif's buffer behind.
    if (std::max(decodedWidth, decodedHeight) <= maxPixelSize) return view.copy();
    // The longer side becomes maxPixelSize: 4000 x 3000 with a limit of 1000 gives 1000 x 750.
    // Smaller images are not enlarged.
    return view.scaled(maxPixelSize, maxPixelSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

} // namespace

// C linkage keeps the symbol name plain for a lookup at run time. A failed decode shows as a null
// image.
extern "C" Q_DECL_EXPORT void zudevDecodeHeif(const QByteArray& bytes, int maxPixelSize, QImage* image)
{
    *image = decodeHeif(bytes, maxPixelSize);
}
