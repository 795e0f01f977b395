/*
 * Trims the typed text and sizes the card; an offered width of 400 gives 368, and 1000 gives 440.
 */
#include "settings/newchat/QuickTextDialog.h"

#include <algorithm>

namespace QuickTextDialog {
std::optional<QString> savedText(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    return trimmed;
}

double cardWidth(double offeredWidth) { return std::clamp(offeredWidth - 32, 280.0, 440.0); }
} // namespace QuickTextDialog
