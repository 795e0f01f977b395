/*
 * Pins three conversions of file names: bytes to text, text back to bytes, and text to a form for
 * display. The first two must be exact inverses even for bytes that are not UTF-8, which travel
 * through the text as lone low surrogates. The display form is checked one way only, and one of
 * its inputs comes from the byte conversion.
 */
#include "platform/FileNames.h"

#include <gtest/gtest.h>

// Every byte string comes back from its text as it was, and UTF-8 reads as UTF-8.
TEST(FileNames, BytesRoundTripThroughText)
{
    struct Case {
        const char* name;
        QByteArray bytes;
        QString text;
    };
    // A byte outside any valid sequence reads as QChar(0xDC00 + byte), so 0xE9 gives U+DCE9.
    // Overlong forms, encoded surrogates and values past U+10FFFF are refused whole, and each of
    // their bytes is mapped by itself.
    const Case cases[] = {
        {"ASCII", "src/main.cpp", "src/main.cpp"},
        {"UTF-8", "caf\xc3\xa9/\xf0\x9f\x93\x81", QString::fromUtf8("caf\xc3\xa9/\xf0\x9f\x93\x81")},
        {"a Latin-1 byte", "caf\xe9.txt", QStringLiteral("caf") + QChar(0xDCE9) + QStringLiteral(".txt")},
        {"0xFF alone", "\xff", QString(QChar(0xDCFF))},
        {"a cut sequence at the end", "a\xc3", QStringLiteral("a") + QChar(0xDCC3)},
        {"an overlong slash", "\xc0\xaf", QString(QChar(0xDCC0)) + QChar(0xDCAF)},
        {"an encoded surrogate", "\xed\xb2\x80", QString(QChar(0xDCED)) + QChar(0xDCB2) + QChar(0xDC80)},
        {"past U+10FFFF", "\xf4\x90\x80\x80", QString(QChar(0xDCF4)) + QChar(0xDC90) + QChar(0xDC80) + QChar(0xDC80)},
        {"valid around invalid", "\xc3\xa9\xff\xc3\xa9", QStringLiteral("\u00e9") + QChar(0xDCFF) + QStringLiteral("\u00e9")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fileNameFromBytes(c.bytes), c.text);
        EXPECT_EQ(fileNameBytes(c.text), c.bytes);
    }
    // The 'y' after each byte keeps a lead byte such as 0xC3 from completing a sequence.
    for (int byte = 0; byte < 256; ++byte) {
        const QByteArray bytes = QByteArray("x") + char(byte) + "y";
        EXPECT_EQ(fileNameBytes(fileNameFromBytes(bytes)), bytes) << byte;
    }
}

// What would act on the display (reorder, hide, break the line) is shown as an escape.
TEST(FileNames, VisibleForm)
{
    struct Case {
        const char* name;
        QString text;
        QString shown;
    };
    const Case cases[] = {
        {"ordinary, accents and emoji", QString::fromUtf8("caf\xc3\xa9 \xf0\x9f\x93\x81.txt"),
         QString::fromUtf8("caf\xc3\xa9 \xf0\x9f\x93\x81.txt")},
        {"right-to-left override", QStringLiteral("evil\u202Etxt.exe"), QStringLiteral("evil\\u202Etxt.exe")},
        {"isolates and marks", QStringLiteral("a\u2066b\u2069c\u200Fd\u061C"), QStringLiteral("a\\u2066b\\u2069c\\u200Fd\\u061C")},
        {"line feed, carriage return, tab", QStringLiteral("a\nb\rc\td"), QStringLiteral("a\\nb\\rc\\td")},
        {"backslashes, which read apart from the escapes", QStringLiteral("a\\nb\\"), QStringLiteral("a\\\\nb\\\\")},
        {"other controls", QStringLiteral("\x1b[31m\x7f") + QChar(0x85), QStringLiteral("\\u001B[31m\\u007F\\u0085")},
        {"line and paragraph separators", QStringLiteral("a\u2028b\u2029"), QStringLiteral("a\\u2028b\\u2029")},
        {"invisible format characters", QStringLiteral("zero\u200Bwidth\uFEFF\u00AD"), QStringLiteral("zero\\u200Bwidth\\uFEFF\\u00AD")},
        {"joiners stay", QStringLiteral("\u0928\u094D\u200D\u0935"), QStringLiteral("\u0928\u094D\u200D\u0935")},
        {"a tag character", QStringLiteral("x") + QString::fromUcs4(U"\U000E0041"), QStringLiteral("x\\U000E0041")},
        {"a byte that is not UTF-8", fileNameFromBytes("caf\xe9.txt"), QStringLiteral("caf\\xE9.txt")},
        {"a lone surrogate", QStringLiteral("a") + QChar(0xD800), QStringLiteral("a\\uD800")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(visibleFileName(c.text), c.shown);
    }
}
