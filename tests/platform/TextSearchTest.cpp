/*
 * Checks the two text searches against tables of examples, then checks the faster path of the
 * first against the slower one. localizedStandardContains ignores case and accents, while
 * localizedCaseInsensitiveContains ignores case alone. A LocalizedStandardSearch holds one pattern
 * and can be asked about many texts. Its matches and matchesByCollation must give the same answer
 * in each locale tried, first on chosen words and then on random ones.
 */
#include "platform/TextSearch.h"

#include <QStringList>
#include <gtest/gtest.h>
#include <random>

namespace {
TEST(LocalizedStandardContains, IgnoresCaseAndDiacriticsButNotLetters)
{
    // An empty pattern matches nothing here, unlike QString::contains, which finds an empty string
    // in any text. The name goes only into the failure message.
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

// Ignoring case only: accents count, and a letter written with a combining accent is the same
// letter precomposed.
TEST(LocalizedCaseInsensitiveContains, IgnoresCaseButNotAccents)
{
    // The accent rows come in pairs: one has the accent in the text alone, the other in the
    // pattern alone, so dropping accents on either side would fail a row.
    const struct {
        const char* name;
        QString text;
        QString pattern;
        bool expected;
    } cases[] = {
        {"case", QStringLiteral("Épicerie"), QStringLiteral("éPICERIE"), true},
        {"an accent missing from the pattern", QStringLiteral("Épicerie"), QStringLiteral("epicerie"), false},
        {"an accent missing from the text", QStringLiteral("Resume"), QStringLiteral("résumé"), false},
        {"a combining accent", QStringLiteral("Cafe\u0301 du coin"), QStringLiteral("CAFÉ DU"), true},
        {"empty pattern", QStringLiteral("anything"), QString(), false},
    };
    for (const auto& c : cases) EXPECT_EQ(localizedCaseInsensitiveContains(c.text, c.pattern), c.expected) << c.name;
}

TEST(LocalizedStandardContains, OnePreparedPatternMatchesManyTexts)
{
    // The pattern is given once and must survive a failed match: the third text is asked after
    // "kimi" has answered no.
    const LocalizedStandardSearch search(QStringLiteral("gem"));
    EXPECT_TRUE(search.matches(QStringLiteral("google/gemini-3")));
    EXPECT_FALSE(search.matches(QStringLiteral("kimi")));
    EXPECT_TRUE(search.matches(QStringLiteral("GEMMA")));
}

// Latin texts take a shortcut past the collator's search; it must answer the same in every
// locale, contractions ("ch", "aa"), letters of their own ("ä" in Swedish, "ı" in Turkish),
// ligatures ("æ", "ß") and ignorables (soft hyphen) included.
TEST(LocalizedStandardContains, LatinShortcutAgreesWithTheCollator)
{
    // Few letters, most of them special to some locale, so that short random words often hit
    // contractions, accents and ignorables.
    const QString alphabet = QStringLiteral("aAcChHeEéÉèêiIıİoOöÖsSßæÆzZłŁaåÅäÄ 1-'.\u00AD");
    // The fixed seed makes a run repeatable with the same standard library, so a failing pair
    // comes up again.
    std::mt19937 random(20261214);
    // The length is at least 1, so the random rounds never produce an empty pattern or text.
    const auto word = [&](int longest) {
        QString text;
        const int length = std::uniform_int_distribution<int>(1, longest)(random);
        for (int i = 0; i < length; ++i)
            text += alphabet.at(std::uniform_int_distribution<qsizetype>(0, alphabet.size() - 1)(random));
        return text;
    };
    const QStringList fixed = {QStringLiteral("chata"), QStringLiteral("Straße"), QStringLiteral("Aalborg"),
                               QStringLiteral("Résumé"), QStringLiteral("İstanbul"), QStringLiteral("Ærø"),
                               QStringLiteral("Mängd"), QStringLiteral("gemini-2.5 pro")};
    const QStringList patterns = {QStringLiteral("c"), QStringLiteral("h"), QStringLiteral("ss"), QStringLiteral("a"),
                                  QStringLiteral("aa"), QStringLiteral("resume"), QStringLiteral("istanbul"),
                                  QStringLiteral("ae"), QStringLiteral("mangd"), QStringLiteral("2.5 p")};
    for (const char* locale : {"fr", "en", "de", "sv", "da", "cs", "tr", "es", "pl", "ja", "root"}) {
        // Runs for each locale before any search in that locale is built, so the comparisons below
        // start with its shortcut prepared.
        LocalizedStandardSearch::prepareLatinShortcut(locale);
        for (const QString& pattern : patterns) {
            const LocalizedStandardSearch search(pattern, locale);
            for (const QString& text : fixed)
                EXPECT_EQ(search.matches(text), search.matchesByCollation(text)) << locale << " " << qPrintable(pattern)
                                                                                  << " in " << qPrintable(text);
        }
        // Each locale gets 300 patterns with 8 texts each, 2400 random comparisons on top of the
        // 10 × 8 fixed ones.
        for (int round = 0; round < 300; ++round) {
            // Patterns of 1 to 3 characters against texts of up to 12 keep real matches likely;
            // longer patterns would mostly compare one "no" with another.
            const LocalizedStandardSearch search(word(3), locale);
            for (int i = 0; i < 8; ++i) {
                const QString text = word(12);
                EXPECT_EQ(search.matches(text), search.matchesByCollation(text)) << locale << " in " << qPrintable(text);
            }
        }
    }
}
} // namespace
