/*
 * Derives a short French title from a prompt by trying rules in a fixed order. The prompt is first
 * stripped of links, long tokens and markup; then come an explicit title line, a question about
 * the model, the action verb nearest the start, an error word with its neighbours, and last the
 * bare subject. The first rule that yields a title ends the search. topic reduces text to a
 * subject, and limited cuts it to length, at whole words where it can. The compiled patterns live
 * per thread, as matching changes their state.
 */
#include "model/ChatTitle.h"

#include "platform/Paths.h"
#include "platform/Graphemes.h"

#include <unicode/uregex.h>

namespace ChatTitle {
namespace {

// The rules are written for ICU's regular expressions: `\w` and `\b` take combining marks as
// word characters, which a decomposed "é" needs and PCRE does not do.
class Pattern {
public:
    explicit Pattern(const char16_t* source)
    {
        UErrorCode status = U_ZERO_ERROR;
        UParseError parseError;
        m_regex = uregex_open(source, -1, UREGEX_CASE_INSENSITIVE, &parseError, &status);
        Q_ASSERT_X(U_SUCCESS(status), "ChatTitle", "pattern does not compile");
    }
    ~Pattern() { uregex_close(m_regex); }
    // A copy would close the same ICU handle twice.
    Pattern(const Pattern&) = delete;
    Pattern& operator=(const Pattern&) = delete;

    struct Match {
        qsizetype start;
        qsizetype end;
    };

    // The first match from the start of `text`.
    std::optional<Match> find(QStringView text) const
    {
        UErrorCode status = U_ZERO_ERROR;
        uregex_setText(m_regex, text.utf16(), int32_t(text.size()), &status);
        const bool found = uregex_find(m_regex, 0, &status);
        std::optional<Match> match;
        if (U_SUCCESS(status) && found) match = Match{uregex_start(m_regex, 0, &status), uregex_end(m_regex, 0, &status)};
        releaseText();
        return match;
    }

    QString replacingAll(const QString& text, const char16_t* replacement) const
    {
        UErrorCode status = U_ZERO_ERROR;
        uregex_setText(m_regex, QStringView(text).utf16(), int32_t(text.size()), &status);
        // The first call has no buffer and only measures, so ICU's overflow status is expected
        // here and cleared before the second call fills the string.
        const int32_t needed = uregex_replaceAll(m_regex, replacement, -1, nullptr, 0, &status);
        QString result;
        if (status == U_BUFFER_OVERFLOW_ERROR || U_SUCCESS(status)) {
            result.resize(needed);
            status = U_ZERO_ERROR;
            uregex_replaceAll(m_regex, replacement, -1, reinterpret_cast<UChar*>(result.data()), needed, &status);
            // The buffer has exactly the needed length and no room for ICU's own terminator, which
            // the string already supplies; that warning is no failure.
            if (status == U_STRING_NOT_TERMINATED_WARNING) status = U_ZERO_ERROR;
        }
        releaseText();
        return U_SUCCESS(status) ? result : text;
    }

private:
    // The pattern keeps a pointer to the text it was given; drop it before the text goes.
    void releaseText() const
    {
        UErrorCode status = U_ZERO_ERROR;
        uregex_setText(m_regex, u"", 0, &status);
    }

    URegularExpression* m_regex = nullptr;
};

struct Action {
    Pattern pattern;
    const char16_t* label;
};

// A compiled ICU pattern may not be matched from two threads at once, so each thread has its own.
struct Patterns {
    // Stems followed by \w* take any ending, so corrige and corriger both give Correction. The
    // table's order does not rank the actions; suggest takes the earliest match.
    Action actions[8] = {
        {Pattern(u"\\b(?:corrig\\w*|fix\\w*|r[ée]par\\w*|debug\\w*|r[ée]soud\\w*)\\b"), u"Correction"},
        {Pattern(u"\\b(?:ajout\\w*|add\\w*|int[èe]gr\\w*|install\\w*)\\b"), u"Ajout"},
        {Pattern(u"\\b(?:analys\\w*|investigat\\w*|examin\\w*|diagnosti\\w*|digg)\\b"), u"Analyse"},
        {Pattern(u"\\b(?:cr[ée]\\w*|creat\\w*|g[ée]n[èe]r\\w*|build)\\b"), u"Création"},
        {Pattern(u"\\b(?:optimis\\w*|acc[ée]l[èe]r\\w*|am[ée]lior\\w*|speed up)\\b"), u"Optimisation"},
        {Pattern(u"\\b(?:d[ée]ploi\\w*|deploy\\w*)\\b"), u"Déploiement"},
        {Pattern(u"\\b(?:test\\w*|v[ée]rifi\\w*|valid\\w*)\\b"), u"Vérification"},
        {Pattern(u"\\b(?:affich\\w*|montre\\w*|show)\\b"), u"Consultation"},
    };
    Pattern explicitTitle{u"^(?:titre|title)\\s*:\\s*"};
    Pattern modelQuestion{u"\\b(?:quel|quelle|which|what)\\s+(?:mod[èe]le|model)\\b"};
    Pattern errorWord{u"\\b(?:erreur\\w*|error\\w*|fail\\w*|bug\\w*|crash\\w*|panne\\w*|lag\\w*|lenteur\\w*)\\b"};
    Pattern link{u"(?i)https?://\\S+"};
    // "sk-" is how provider API keys begin.
    Pattern secretToken{u"\\b(?:sk-[A-Za-z0-9_-]+|[A-Za-z0-9_-]{48,})\\b"};
    Pattern markup{u"[`*_#>]"};
    Pattern purposeClause{u"(?i)\\b(?:pour|afin de|so that|because|comme avec)\\b.*$"};
    Pattern trailingFiller{u"(?i)\\s+(?:de merde|stp|please)\\s*$"};
};

const Patterns& patterns()
{
    thread_local const Patterns compiled;
    return compiled;
}

// Entries must be in lower case, as topic lowers each word before looking it up.
const QStringList fillerWords = {
    QStringLiteral("uniquement"), QStringLiteral("juste"), QStringLiteral("only"), QStringLiteral("please"),
    QStringLiteral("stp"),        QStringLiteral("ce"),    QStringLiteral("cet"),  QStringLiteral("cette"),
    QStringLiteral("ces"),        QStringLiteral("le"),    QStringLiteral("la"),   QStringLiteral("les"),
    QStringLiteral("un"),         QStringLiteral("une"),   QStringLiteral("des"),  QStringLiteral("du"),
    QStringLiteral("de"),         QStringLiteral("the"),   QStringLiteral("a"),    QStringLiteral("an"),
    QStringLiteral("my"),         QStringLiteral("mon"),   QStringLiteral("ma"),   QStringLiteral("mes"),
    QStringLiteral("que"),        QStringLiteral("tu"),    QStringLiteral("nous"), QStringLiteral("some"),
};

bool fitsLength(const QString& text)
{
    bool truncated = false;
    characterPrefix(text, maximumLength, &truncated);
    return !truncated;
}

bool isWhiteSpace(char32_t c)
{
    return QChar::isSpace(c);
}

QStringList words(QStringView text)
{
    QStringList result;
    qsizetype start = -1;
    // Runs one step past the end, where the text counts as a space, so the last word is closed
    // too.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        const bool space = i == text.size() || isWhiteSpace(text[i].unicode());
        if (space && start >= 0) {
            result.append(text.mid(start, i - start).toString());
            start = -1;
        } else if (!space && start < 0) {
            start = i;
        }
    }
    return result;
}

// Trims code points for which `drop` holds from both ends (surrogate pairs taken whole).
template <typename Predicate>
QString trimmedBy(const QString& text, Predicate drop)
{
    const QList<uint> points = text.toUcs4();
    qsizetype first = 0;
    qsizetype last = points.size();
    while (first < last && drop(points[first])) ++first;
    while (last > first && drop(points[last - 1])) --last;
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()) + first, last - first);
}

QString sanitized(const QString& prompt)
{
    const Patterns& p = patterns();
    // Markup goes last because it includes the underscore: replaced earlier, it would split
    // sk-ab_cd and leave cd behind. Spaces as replacement keep neighbouring words apart.
    QString text = p.link.replacingAll(prompt, u" ");
    text = p.secretToken.replacingAll(text, u" ");
    text = p.markup.replacingAll(text, u" ");
    return text.trimmed();
}

// Cuts at the first , ; . ! ? or line break, drops a purpose clause, then leading filler words. "
// le bug de connexion, merci" becomes "Bug de connexion": only the leading le goes, the inner de
// stays.
QString topic(const QString& source)
{
    const Patterns& p = patterns();
    QString text = source;
    const auto stop = std::find_if(text.cbegin(), text.cend(), [](QChar c) {
        return QStringView(u",;.!?\n").contains(c);
    });
    text.truncate(stop - text.cbegin());
    text = p.purposeClause.replacingAll(text, u"");

    QStringList parts = words(text);
    while (!parts.isEmpty()) {
        const QString word = trimmedBy(parts.first().toLower(), [](char32_t c) { return QChar::isPunct(c); });
        if (!fillerWords.contains(word)) break;
        parts.removeFirst();
    }
    text = parts.join(QLatin1Char(' ')).trimmed();
    text = p.trailingFiller.replacingAll(text, u"");
    text = trimmedBy(text, [](char32_t c) { return isWhiteSpace(c) || QChar::isPunct(c); });
    // Nothing may be left; suggest takes the empty text as a sign to try the next rule.
    if (text.isEmpty()) return text;

    // Upper-cases one whole character, accents in separate code points included. The rest starts
    // after the original character, since its upper case can be longer, as with ß.
    const QString first = characterPrefix(text, 1);
    return first.toUpper() + text.mid(first.size());
}

QString limited(const QString& text)
{
    QString result;
    for (const QString& word : words(text)) {
        const QString longer = result.isEmpty() ? word : result + QLatin1Char(' ') + word;
        if (!fitsLength(longer)) break;
        result = longer;
    }
    // The first word alone is too long, so it is cut inside.
    if (result.isEmpty()) return characterPrefix(text, maximumLength);
    return result;
}

} // namespace

QString suggest(const QString& prompt, const std::optional<QString>& attachmentName)
{
    const Patterns& p = patterns();
    const QString clean = sanitized(prompt);
    // A prompt made only of links, tokens or markup ends here as well.
    if (clean.isEmpty()) {
        if (attachmentName && !attachmentName->isEmpty())
            return limited(QStringLiteral("Fichier : ") + lastPathComponent(*attachmentName));
        return QStringLiteral("Nouveau chat");
    }

    if (const auto title = p.explicitTitle.find(clean)) {
        const QString rest = clean.mid(title->end);
        // Without a line break indexOf gives -1, and left(-1) returns the whole text.
        const QString line = rest.left(rest.indexOf(QLatin1Char('\n')));
        if (!line.isEmpty()) return limited(line);
    }

    // Tested before the verbs, otherwise "Montre quel modèle" would be titled "Consultation : Quel
    // modèle".
    if (p.modelQuestion.find(clean)) return QStringLiteral("Identification du modèle");

    // Bounds the work on long prompts: the rules below see only the first 1000 characters.
    const QString head = characterPrefix(clean, 1000);

    const Action* chosen = nullptr;
    std::optional<Pattern::Match> chosenMatch;
    for (const Action& action : p.actions) {
        const auto match = action.pattern.find(head);
        // The verb nearest the start wins, so "Teste puis corrige" gives Vérification although
        // Correction comes first in the table.
        if (match && (!chosenMatch || match->start < chosenMatch->start)) {
            chosen = &action;
            chosenMatch = match;
        }
    }
    if (chosen) {
        const QString subject = topic(head.mid(chosenMatch->end));
        if (!subject.isEmpty()) return limited(QString::fromUtf16(chosen->label) + QStringLiteral(" : ") + subject);
    }

    if (const auto error = p.errorWord.find(head)) {
        // For "le serveur tombe avec une erreur 500 au démarrage depuis hier" the window is "tombe
        // avec une erreur 500 au démarrage"; the lower bound of 0 covers fewer than three words
        // before.
        const QStringList before = words(QStringView(head).left(error->start));
        QStringList around = before.mid(std::max<qsizetype>(0, before.size() - 3));
        around.append(head.mid(error->start, error->end - error->start));
        around.append(words(QStringView(head).mid(error->end)).mid(0, 3));
        const QString subject = topic(around.join(QLatin1Char(' ')));
        if (!subject.isEmpty()) return limited(QStringLiteral("Incident : ") + subject);
    }

    const QString subject = topic(head);
    if (!subject.isEmpty()) return limited(QStringLiteral("Sujet : ") + subject);
    // Reached when no rule leaves a subject, for example with a prompt of punctuation or filler
    // words alone.
    return QStringLiteral("Conversation");
}

} // namespace ChatTitle
