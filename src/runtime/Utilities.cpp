/*
 * Measures text by its UTF-8 size and uses that, with the selection, to decide whether a paste
 * becomes an attachment.
 */
#include "runtime/Utilities.h"

qint64 utf8ByteCount(QStringView text)
{
    qint64 bytes = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < 0x80) {
            bytes += 1;
        } else if (c < 0x800) {
            bytes += 2;
        } else if (QChar::isHighSurrogate(c) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
            // Two UTF-16 units form one four-byte character, so the low half is skipped.
            bytes += 4;
            ++i;
        } else {
            bytes += 3;
        }
    }
    return bytes;
}

bool shouldAttachPastedText(const QString& current, TextRange selectedRange, const QString& pasted)
{
    if (utf8ByteCount(pasted) <= 5000) return false;
    if (selectedRange.location == TextRange::notFound) return false;
    if (selectedRange.location < 0 || selectedRange.length < 0) return false;
    // Each is checked against the length first, so the sum cannot overflow.
    if (selectedRange.location > current.size() || selectedRange.length > current.size()) return false;
    // Ending exactly at the end passes: in 10 units, location 8 with length 2 is accepted, length
    // 3 is not.
    return selectedRange.location + selectedRange.length <= current.size();
}
