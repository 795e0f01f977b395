#pragma once

#include <QString>
#include <limits>

// A selection as the text editor reports it: UTF-16 code units.
struct TextRange {
    // The "no selection" location.
    static constexpr qint64 notFound = std::numeric_limits<qint64>::max();

    qint64 location = 0;
    qint64 length = 0;
};

// Bytes of the UTF-8 form of `text` (a lone surrogate counts as its 3-byte replacement).
qint64 utf8ByteCount(QStringView text);

// Whether a paste is large enough (over 5,000 UTF-8 bytes) to become a text attachment,
// given a selection that still lies within the current text.
bool shouldAttachPastedText(const QString& current, TextRange selectedRange, const QString& pasted);
