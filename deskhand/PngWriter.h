#pragma once

#include "deskhand/Desktop.h"

#include <QByteArray>

namespace deskhand {

// The image as PNG bytes (8-bit RGB, written for speed over size); fails with a capture text.
QByteArray encodePng(const Image& image);

} // namespace deskhand
