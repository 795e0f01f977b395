/*
 * Checks the symbol name chosen for a file from its path, and that SymbolIcons can draw the
 * symbols chosen for a sample of names.
 */
#include "code/source/FileSymbol.h"
#include "code/source/SymbolIcons.h"

#include <gtest/gtest.h>

namespace {
TEST(FileSymbol, WellKnownNamesFirstThenTheExtension)
{
    // Only the last path component counts, and case is ignored in extensions. The last extension
    // decides, so "archive.tar.gz" is a zipper. ".env.local" is a settings file but ".envrc" is
    // not, so sharing the first letters is not enough. No extension, or an empty one as in
    // "trailing.", falls back to "doc".
    const struct {
        const char* name;
        const char* expected;
    } cases[] = {
        {"Dockerfile", "gearshape.2"},
        {"src/Makefile", "gearshape.2"},
        {".gitignore", "doc.badge.gearshape"},
        {".env.local", "doc.badge.gearshape"},
        {".envrc", "doc"},
        {"App.swift", "swift"},
        {"main.CPP", "curlybraces"},
        {"index.tsx", "curlybraces"},
        {"page.html", "chevron.left.forwardslash.chevron.right"},
        {"notes.txt", "doc.text"},
        {"photo.JPEG", "photo"},
        {"Cargo.lock", "doc.badge.gearshape"},
        {"data.sqlite", "cylinder"},
        {"report.pdf", "doc.richtext"},
        {"archive.tar.gz", "doc.zipper"},
        {"voice.m4a", "waveform"},
        {"clip.webm", "film"},
        {"sheet.xlsx", "tablecells"},
        {"README", "doc"},
        {".bashrc", "doc"},
        {"trailing.", "doc"},
        {"", "doc"},
    };
    for (const auto& c : cases) EXPECT_EQ(fileSymbol(QString::fromUtf8(c.name)), QLatin1String(c.expected)) << c.name;
}

TEST(FileSymbol, EverySymbolItGivesHasAGlyph)
{
    // A new symbol in fileSymbol needs a name here, or a missing glyph goes unnoticed.
    const char* names[] = {"Dockerfile", ".env", "a.swift", "a.py", "a.css", "a.md", "a.png", "a.json", "a.db",
                           "a.pdf", "a.zip", "a.wav", "a.mov", "a.csv", "a"};
    for (const char* name : names) {
        const QString symbol = fileSymbol(QString::fromUtf8(name));
        EXPECT_TRUE(SymbolIcons::hasGlyph(symbol)) << qPrintable(symbol);
    }
}
} // namespace
