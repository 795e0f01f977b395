#include "platform/FileNames.h"

#include <QChar>

namespace {

constexpr char16_t escapedByteBase = 0xDC00;

bool isEscapedByte(char16_t unit)
{
    return unit >= 0xDC80 && unit <= 0xDCFF;
}

// The length of the valid UTF-8 sequence at `at`, or 0 when the byte there starts none.
qsizetype sequenceLength(const uchar* at, const uchar* end)
{
    const uchar lead = *at;
    if (lead < 0x80) return 1;
    qsizetype length = 0;
    uchar low = 0x80, high = 0xBF; // the bounds of the second byte: no overlong form, no surrogate
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead == 0xE0) length = 3, low = 0xA0;
    else if (lead == 0xED) length = 3, high = 0x9F;
    else if (lead >= 0xE1 && lead <= 0xEF) length = 3;
    else if (lead == 0xF0) length = 4, low = 0x90;
    else if (lead == 0xF4) length = 4, high = 0x8F;
    else if (lead >= 0xF1 && lead <= 0xF3) length = 4;
    else return 0;
    if (end - at < length || at[1] < low || at[1] > high) return 0;
    for (qsizetype i = 2; i < length; ++i)
        if (at[i] < 0x80 || at[i] > 0xBF) return 0;
    return length;
}

bool changesHowTextReads(char32_t c)
{
    if (c == 0x200C || c == 0x200D) return false; // joiners shape letters; they hide nothing
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
    case QChar::Other_Surrogate:
        return true;
    default:
        return false;
    }
}

void appendHex(QString& out, uint value, int digits)
{
    out += QString::number(value, 16).toUpper().rightJustified(digits, u'0');
}

} // namespace

QString fileNameFromBytes(QByteArrayView bytes)
{
    if (bytes.isValidUtf8()) return QString::fromUtf8(bytes);
    QString name;
    name.reserve(bytes.size());
    const uchar* at = reinterpret_cast<const uchar*>(bytes.data());
    const uchar* const end = at + bytes.size();
    while (at < end) {
        const uchar* run = at;
        qsizetype length = 0;
        while (at < end && (length = sequenceLength(at, end)) > 0) at += length;
        if (at > run) name += QString::fromUtf8(reinterpret_cast<const char*>(run), at - run);
        if (at < end) name += QChar(char16_t(escapedByteBase + *at++));
    }
    return name;
}

QByteArray fileNameBytes(QStringView name)
{
    // A lone low surrogate of the range stands for a byte; the second half of a pair does not.
    const auto escapedAt = [name](qsizetype i) {
        return isEscapedByte(name[i].unicode()) && (i == 0 || !QChar::isHighSurrogate(name[i - 1].unicode()));
    };
    QByteArray bytes;
    qsizetype start = 0;
    for (qsizetype i = 0; i < name.size(); ++i) {
        if (!escapedAt(i)) continue;
        if (bytes.isEmpty()) bytes.reserve(name.size() * 3);
        bytes += name.sliced(start, i - start).toUtf8();
        bytes += char(name[i].unicode() - escapedByteBase);
        start = i + 1;
    }
    if (start == 0) return name.toUtf8();
    bytes += name.sliced(start).toUtf8();
    return bytes;
}

QString visibleFileName(QStringView name)
{
    QString shown;
    qsizetype copied = 0; // what is taken as is, up to here
    for (qsizetype i = 0; i < name.size();) {
        const char16_t unit = name[i].unicode();
        qsizetype width = 1;
        char32_t c = unit;
        if (QChar::isHighSurrogate(unit) && i + 1 < name.size() && QChar::isLowSurrogate(name[i + 1].unicode())) {
            c = QChar::surrogateToUcs4(unit, name[i + 1].unicode());
            width = 2;
        }
        // A backslash is doubled: a name holding a backslash and an "n" then reads apart from one
        // holding a line feed.
        if (c != u'\\' && !changesHowTextReads(c)) {
            i += width;
            continue;
        }
        if (shown.isEmpty()) shown.reserve(name.size() + 16);
        shown += name.sliced(copied, i - copied);
        if (isEscapedByte(unit)) {
            shown += u"\\x";
            appendHex(shown, unit - escapedByteBase, 2);
        } else if (c == u'\\') {
            shown += u"\\\\";
        } else if (c == u'\n') {
            shown += u"\\n";
        } else if (c == u'\r') {
            shown += u"\\r";
        } else if (c == u'\t') {
            shown += u"\\t";
        } else if (c > 0xFFFF) {
            shown += u"\\U";
            appendHex(shown, uint(c), 8);
        } else {
            shown += u"\\u";
            appendHex(shown, uint(c), 4);
        }
        i += width;
        copied = i;
    }
    if (copied == 0) return name.toString();
    shown += name.sliced(copied);
    return shown;
}
