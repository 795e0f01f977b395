#pragma once

#include <QString>

namespace ImageRequestIntent {
// Whether a typed text plainly asks for an image to be made. Image generation is not part of
// the application yet: no text is such a request.
bool isDirectRequest(const QString& text);
} // namespace ImageRequestIntent
