#pragma once

#include <QImage>
#include <QString>

// Reads image files for display: the formats of Qt's image plugins, and HEIC, HEIF and AVIF
// through libheif. The image is turned as its metadata says and its longer side is brought down
// to at most `maxPixelSize`; images whose full decode would pass the allocation limit are
// refused. Anything but a readable regular file, or bytes no decoder accepts, give a null image.
// Blocking: callers run it off the main thread.
namespace ImageDecoder {
QImage thumbnail(const QString& path, int maxPixelSize);
// Same, from bytes already read.
QImage thumbnail(const QByteArray& bytes, int maxPixelSize);
// True when the bytes start like an ISO media file of the HEIF family (HEIC, HEIF, AVIF).
bool isHeifFamily(const QByteArray& header);
} // namespace ImageDecoder
