#include "platform/TextSearch.h"

#include <gtest/gtest.h>

namespace {
TEST(LocalizedStandardContains, IgnoresCaseAndDiacriticsButNotLetters)
{
    const struct {
        const char* name;
        QString text;
        QString pattern;
        bool expected;
    } cases[] = {
        {"plain", QStringLiteral("Gemini 2.5 Pro"), QStringLiteral("pro"), true},
        {"case", QStringLiteral("deepseek/deepseek-v4"), QStringLiteral("DEEPSEEK"), true},
        {"diacritics in the text", QStringLiteral("Modèle créé"), QStringLiteral("modele cree"), true},
        {"diacritics in the pattern", QStringLiteral("Resume"), QStringLiteral("résumé"), true},
        {"another letter", QStringLiteral("gemini"), QStringLiteral("gemmi"), false},
        {"longer than the text", QStringLiteral("kimi"), QStringLiteral("kimi-k2"), false},
        {"empty pattern", QStringLiteral("anything"), QString(), false},
        {"empty text", QString(), QStringLiteral("a"), false},
    };
    for (const auto& c : cases) EXPECT_EQ(localizedStandardContains(c.text, c.pattern), c.expected) << c.name;
}

TEST(LocalizedStandardContains, OnePreparedPatternMatchesManyTexts)
{
    const LocalizedStandardSearch search(QStringLiteral("gem"));
    EXPECT_TRUE(search.matches(QStringLiteral("google/gemini-3")));
    EXPECT_FALSE(search.matches(QStringLiteral("kimi")));
    EXPECT_TRUE(search.matches(QStringLiteral("GEMMA")));
}
} // namespace
