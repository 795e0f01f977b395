/*
 * Decides by word lists whether a text asks for an image. The start of the text is folded to plain
 * letters without case or accents and split into words; a verb must stand among the first few,
 * then the first image noun settles the answer, unless a word about code comes before it.
 */
#include "platform/Graphemes.h"
#include "platform/TextFolding.h"
#include "runtime/openrouter/ImageGeneration.h"

#include <QSet>

namespace {
// The window counts user-visible characters; the other limits count words. A noun may stand
// further in than the verb: "je voudrais" can be followed by several words before "logo".
constexpr qsizetype window = 180;
constexpr qsizetype keptWords = 22;
constexpr qsizetype verbReach = 7;
constexpr qsizetype nounReach = 13;

// The lists hold folded forms: an entry with an accent or a capital would not match, since the
// text is folded before the lookup.
const QSet<QString>& verbs()
{
    static const QSet<QString> words{"genere", "generer", "cree",    "creer",   "dessine",  "dessiner",
                                     "fais",   "faire",   "produis", "produire", "generate", "create",
                                     "draw",   "make",    "veux",    "voudrais", "aimerais", "want"};
    return words;
}

const QSet<QString>& nouns()
{
    static const QSet<QString> words{"image",   "images",  "illustration", "illustrations", "photo",   "photos",
                                     "visuel",  "visuels", "logo",         "logos",         "portrait", "portraits",
                                     "avatar",  "avatars", "affiche",      "affiches",      "poster",  "posters",
                                     "picture", "pictures"};
    return words;
}

const QSet<QString>& exclusions()
{
    static const QSet<QString> words{"code", "script", "fonction", "function", "composant", "component", "chat", "svg"};
    return words;
}

bool isWordCharacter(char32_t c)
{
    // Marks count as part of a word so that a combining accent does not split it. Apostrophes and
    // hyphens do split: "d'une" gives "d" and "une".
    return QChar::isLetterOrNumber(c) || QChar::isMark(c);
}

QStringList words(const QString& text)
{
    QStringList result;
    QString current;
    // Walks code points rather than UTF-16 units, so a letter outside the basic plane is
    // classified whole.
    for (const char32_t c : text.toUcs4()) {
        if (result.size() >= keptWords) break;
        if (isWordCharacter(c)) {
            current.append(QString::fromUcs4(&c, 1));
        } else if (!current.isEmpty()) {
            result.append(current);
            current.clear();
        }
    }
    // The last word has no separator after it to close it.
    if (!current.isEmpty() && result.size() < keptWords) result.append(current);
    return result;
}
} // namespace

namespace ImageRequestIntent {
bool isDirectRequest(const QString& text)
{
    const Graphemes characters(text);
    const QString start = characters.count() > window ? text.left(characters.start(window)) : text;
    const QStringList found = words(caseAndDiacriticFolded(start).trimmed());
    if (found.isEmpty()) return false;
    const QStringList early = found.mid(0, verbReach);
    if (std::none_of(early.begin(), early.end(), [](const QString& word) { return verbs().contains(word); }))
        return false;
    const qsizetype reach = std::min(nounReach, found.size());
    // "cree une image avec du code" passes: "image" is at index 2 with no excluded word before it.
    // "cree le code d'une image" fails: "code" at index 2 precedes "image" at index 5.
    for (qsizetype i = 0; i < reach; ++i) {
        if (!nouns().contains(found[i])) continue;
        // A word like "code" before the noun makes it a request about code, not for an image.
        for (qsizetype j = 0; j < i; ++j)
            if (exclusions().contains(found[j])) return false;
        return true;
    }
    return false;
}
} // namespace ImageRequestIntent
