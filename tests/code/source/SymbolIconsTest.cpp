/*
 * Checks the mapping from symbol names to icon-font code points, first against a few fixed pairs
 * and then against the installed font itself. The second test covers what the first cannot: a name
 * can map to the expected number and still have no glyph to draw.
 */
#include "code/source/SymbolIcons.h"

#include <QFontDatabase>
#include <QRawFont>
#include <gtest/gtest.h>

namespace {
TEST(SymbolIcons, KnownNamesMapToTheirGlyphsAndUnknownOnesToTheFallback)
{
    const struct {
        QString name;
        char32_t expected;
    } cases[] = {
        {QStringLiteral("checkmark"), 0xe5ca},
        {QStringLiteral("chevron.down"), 0xe5cf},
        {QStringLiteral("magnifyingglass"), 0xe8b6},
        {QStringLiteral("trash"), 0xe872},
        {QStringLiteral("no.such.symbol"), SymbolIcons::fallbackCodePoint},
        {QString(), SymbolIcons::fallbackCodePoint},
    };
    for (const auto& c : cases) EXPECT_EQ(SymbolIcons::codePoint(c.name), c.expected) << qPrintable(c.name);
    EXPECT_EQ(SymbolIcons::glyph(QStringLiteral("checkmark")), QString(QChar(0xe5ca)));
}

TEST(SymbolIcons, EveryGlyphOfTheTableExistsInTheIconFont)
{
    const QString path = QStringLiteral("/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf");
    QRawFont font(path, 16);
    // The test stops here on a font that failed to load, since the glyph checks below would then
    // say nothing about the table.
    ASSERT_TRUE(font.isValid()) << "the icon font package is not installed";
    EXPECT_EQ(font.familyName(), SymbolIcons::fontFamily);
    EXPECT_TRUE(font.supportsCharacter(SymbolIcons::fallbackCodePoint));
    for (const QString& name : SymbolIcons::symbolNames())
        EXPECT_TRUE(font.supportsCharacter(SymbolIcons::codePoint(name))) << qPrintable(name);
}
} // namespace
