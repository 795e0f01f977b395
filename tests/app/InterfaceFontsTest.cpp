#include "app/InterfaceFonts.h"

#include <QGlyphRun>
#include <QGuiApplication>
#include <QRawFont>
#include <QTextLayout>
#include <gtest/gtest.h>

namespace {
// The face that draws the character at `position` of `text` laid out in `font`.
QString faceDrawing(const QString& text, int position, const QFont& font)
{
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    const QList<QGlyphRun> runs = layout.glyphRuns(position, 1);
    return runs.isEmpty() ? QString() : runs.first().rawFont().familyName();
}
} // namespace

// Suites named ChineseLocale… run with the system's language Chinese (LC_ALL=zh_CN.UTF-8), for
// which the font configuration puts its CJK faces first. The text faces and the monospaced ones
// (code, diffs) alike keep the Latin face for Latin text, apostrophe included, and a CJK face
// for Chinese.
TEST(ChineseLocaleFonts, LatinTextKeepsItsPunctuationAndChineseItsFace)
{
    ASSERT_TRUE(qgetenv("LC_ALL").startsWith("zh"));
    // What the application does on its start, before any text is laid out.
    InterfaceFonts::orderGenericFamilies();
    const QString text = QStringLiteral("C’est fait 完成");
    const struct {
        const char* generic;
        QFont font;
    } cases[] = {{"sans-serif", QGuiApplication::font()}, {"monospace", QFont(QStringLiteral("monospace"))}};
    for (const auto& c : cases) {
        const QStringList faces = InterfaceFonts::orderedFamilies(c.generic);
        ASSERT_EQ(faces.size(), 2) << c.generic;
        EXPECT_NE(faces[0], faces[1]) << c.generic;
        EXPECT_EQ(faceDrawing(text, 0, c.font), faces[0]) << c.generic << ": C";
        EXPECT_EQ(faceDrawing(text, 1, c.font), faces[0]) << c.generic << ": the apostrophe";
        EXPECT_EQ(faceDrawing(text, int(text.indexOf(u'完')), c.font), faces[1]) << c.generic << ": Chinese";
    }
}
