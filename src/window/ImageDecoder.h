#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

// Reads image files for display: the formats of Qt's image plugins, and HEIC, HEIF and AVIF
// through libheif. The image is turned upright as its metadata says and its longer side is
// brought down to at most `maxPixelSize` (JPEG decodes at the reduced size directly). Images
// whose full decode would pass Qt's allocation limit are refused. Anything but a readable
// regular file, or bytes no decoder accepts, give a null image. Blocking: off the main thread.
namespace ImageDecoder {
QImage thumbnail(const QString& path, int maxPixelSize);
// True when the bytes start like an ISO media file of the HEIF family (HEIC, HEIF, AVIF).
bool isHeifFamily(const QByteArray& header);
} // namespace ImageDecoder
