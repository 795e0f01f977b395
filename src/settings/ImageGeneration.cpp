/*
 * Answers false for each text without looking at it.
 */
#include "settings/ImageGeneration.h"

namespace ImageRequestIntent {
bool isDirectRequest(const QString&)
{
    return false;
}
} // namespace ImageRequestIntent
