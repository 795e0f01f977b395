/*
 * Checks how a path becomes a badge: a text label, a Swift or Markdown mark, or a symbol name,
 * each with its colours and sizes. Tables drive fileTypeBadgeContent, and FileTypeBadges is then
 * read for the same kind of content as a map.
 */
#include "code/files/FileTypeBadge.h"

#include <gtest/gtest.h>

namespace {
using Kind = FileTypeBadgeContent::Kind;

TEST(FileTypeBadge, ContentByExtension)
{
    // The upper-case rows show that the extension's case does not matter; Makefile is matched by
    // its whole name, having no extension.
    const struct {
        const char* path;
        Kind kind;
        const char* text;
    } cases[] = {
        {"web/App.tsx", Kind::label, "TS"},
        {"a.ts", Kind::label, "TS"},
        {"LIB.JSX", Kind::label, "JS"},
        {"events.jsonl", Kind::label, "{}"},
        {"tool.py", Kind::label, "PY"},
        {"Sources/App.swift", Kind::swiftMark, "swift"},
        {"README.MD", Kind::markdownMark, "M\u2193"},
        {"main.rs", Kind::symbol, "curlybraces"},
        {"ci.yml", Kind::symbol, "doc.badge.gearshape"},
        {"Makefile", Kind::symbol, "gearshape.2"},
        {"notes", Kind::symbol, "doc"},
        // The extension is the last one: a .py folder does not make its file a Python file.
        {"x.py/readme.txt", Kind::symbol, "doc.text"},
    };
    for (const auto& c : cases) {
        const FileTypeBadgeContent content = fileTypeBadgeContent(QString::fromUtf8(c.path), 16);
        EXPECT_EQ(content.kind, c.kind) << c.path;
        EXPECT_EQ(content.text, QString::fromUtf8(c.text)) << c.path;
        EXPECT_EQ(content.background.has_value(), c.kind == Kind::label) << c.path;
        // Only the plain symbol takes the palette's colour, which follows the appearance.
        EXPECT_EQ(content.foreground.has_value(), c.kind != Kind::symbol) << c.path;
    }
}

TEST(FileTypeBadge, KindColours)
{
    const auto kind = fileTypeBadgeKind(QStringLiteral("a.tsx"));
    ASSERT_TRUE(kind);
    EXPECT_EQ(kind->foreground, QColor::fromRgb(122, 175, 249));
    EXPECT_EQ(kind->background, QColor::fromRgb(55, 66, 81));
    const auto python = fileTypeBadgeKind(QStringLiteral("a.py"));
    ASSERT_TRUE(python);
    // QColor keeps 16 bits per channel, so the expected colour is built from the same fractions:
    // 0.49 rounded to the 8-bit value 125 would not compare equal.
    EXPECT_EQ(python->foreground, QColor::fromRgbF(0.49f, 0.77f, 0.99f));
    // Swift gets a mark instead of a label, hence no kind here. ".ts" has no kind either.
    EXPECT_FALSE(fileTypeBadgeKind(QStringLiteral("a.swift")));
    EXPECT_FALSE(fileTypeBadgeKind(QStringLiteral(".ts")));
}

TEST(FileTypeBadge, SizesFollowTheSide)
{
    // With a side of 16 the font sizes are 0.48, 0.59, 0.9 and 0.72 of the side, and a label alone
    // has rounded corners.
    const struct {
        const char* path;
        double fontSize;
        double cornerRadius;
    } cases[] = {
        {"a.ts", 7.68, 4},
        {"a.rs", 9.44, 0},
        {"a.swift", 14.4, 0},
        {"a.md", 11.52, 0},
    };
    for (const auto& c : cases) {
        const FileTypeBadgeContent content = fileTypeBadgeContent(QString::fromUtf8(c.path), 16);
        EXPECT_DOUBLE_EQ(content.fontSize, c.fontSize) << c.path;
        EXPECT_DOUBLE_EQ(content.cornerRadius, c.cornerRadius) << c.path;
    }
    const QVariantMap map = FileTypeBadges().content(QStringLiteral("a.json"), 14);
    EXPECT_EQ(map.value("kind").toString(), "label");
    EXPECT_EQ(map.value("background").value<QColor>(), QColor::fromRgbF(0.29f, 0.21f, 0.14f));
    // A missing colour is left out of the map, so the key's absence is what a reader must test.
    EXPECT_FALSE(FileTypeBadges().content(QStringLiteral("a.c"), 14).contains("foreground"));
}
} // namespace
