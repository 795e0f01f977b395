#include "platform/Utf8.h"

#include <QChar>
#include <algorithm>
#include <cstring>

qsizetype utf8Length(QStringView text)
{
    qsizetype length = 0;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t u = text[i].unicode();
        if (u < 0x80) length += 1;
        else if (u < 0x800) length += 2;
        else if (QChar::isHighSurrogate(u) && i + 1 < size && QChar::isLowSurrogate(text[i + 1].unicode())) {
            length += 4;
            ++i;
        } else length += 3; // a lone surrogate, counted as a replacement character (at most)
    }
    return length;
}

QByteArray utf8Bytes(QStringView text)
{
    constexpr qsizetype slice = 16384;
    if (text.size() <= slice) return text.toUtf8();
    QByteArray out(utf8Length(text), Qt::Uninitialized);
    char* at = out.data();
    char* const end = at + out.size();
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype stop = std::min(text.size(), start + slice);
        // A slice never ends between the halves of a pair, so each encodes as it does in the whole.
        if (stop < text.size() && QChar::isHighSurrogate(text[stop - 1].unicode())) ++stop;
        const QByteArray piece = text.mid(start, stop - start).toUtf8();
        if (piece.size() > end - at) return text.toUtf8();
        std::memcpy(at, piece.constData(), size_t(piece.size()));
        at += piece.size();
        start = stop;
    }
    // Qt writes a lone surrogate shorter than it was counted.
    out.truncate(at - out.constData());
    return out;
}
