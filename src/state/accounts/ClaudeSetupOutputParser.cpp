/*
 * Searches terminal text for a sign-in address and a token, and turns the text of a failed run
 * into one sentence. ClaudeSetupOutputBuffer collects the chunks and searches the whole kept text
 * again on every append, so a token split between two chunks is found once the rest arrives. Until
 * tokenStored() is called, a later append can return the same token again. TokenCharacters decides
 * what belongs to a token, both for the search and for the measured length.
 */
#include "state/accounts/ClaudeSetupOutputParser.h"

#include "runtime/claude/ClaudeCredentialStore.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <QUrlQuery>

namespace ClaudeSetupOutputParser {
namespace {

// It ends in "?", so an address without a query is not matched at all.
const QString signInPrefix = QStringLiteral("https://") + QLatin1String(signInHost) + QStringLiteral("/cai/oauth/authorize?");
const QStringView prefix(ClaudeCredentialStore::tokenPrefix);
constexpr qsizetype minimumLength = ClaudeCredentialStore::minimumTokenLength;

bool isBorder(QChar c)
{
    // The light and heavy vertical box lines of Unicode; the ASCII "|" is not among them and ends
    // a token.
    return c == QChar(0x2502) || c == QChar(0x2503);
}

bool isFiller(QChar c)
{
    return c == u' ' || c == u'\t' || isBorder(c);
}

// Token characters are single ASCII letters, digits, "-" and "_": a letter that carries a
// combining mark is another character, so grapheme boundaries are checked on both sides.
class TokenCharacters {
public:
    // Keeps a reference to the text, which must outlive this object and stay unchanged while it is
    // used.
    explicit TokenCharacters(const QString& text) : m_text(text), m_boundaries(QTextBoundaryFinder::Grapheme, text) {}

    bool at(qsizetype i)
    {
        const char16_t unit = m_text.at(i).unicode();
        const bool ascii = unit < 128
            && ((unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z') || (unit >= u'0' && unit <= u'9')
                || unit == u'-' || unit == u'_');
        // For "e" followed by U+0301 the position after the "e" lies inside a grapheme, so the
        // letter is refused. For the last character, i + 1 is the end of the text, which counts as
        // a boundary.
        return ascii && isBoundary(i) && isBoundary(i + 1);
    }

private:
    bool isBoundary(qsizetype i)
    {
        m_boundaries.setPosition(i);
        return m_boundaries.isAtBoundary();
    }

    const QString& m_text;
    QTextBoundaryFinder m_boundaries;
};

QString withoutEscapes(const QString& text, const QRegularExpression& pattern)
{
    QString cleaned = text;
    cleaned.remove(pattern);
    return cleaned;
}

} // namespace

std::optional<QUrl> authorizationURL(const QString& line)
{
    const qsizetype start = line.indexOf(signInPrefix);
    if (start < 0) return std::nullopt;
    qsizetype end = start;
    while (end < line.size()) {
        const QChar c = line.at(end);
        // An escape character (27) is not white space, so the control test is what stops the
        // address before a colour code.
        if (c.isSpace() || c.unicode() < 32 || c.unicode() == 127) break;
        ++end;
    }
    const QUrl url(line.mid(start, end - start), QUrl::StrictMode);
    if (!url.isValid() || url.host() != QLatin1String(signInHost)) return std::nullopt;
    const QUrlQuery query(url);
    // An address cut short, for example by a line wrap before "code_challenge", is refused here
    // rather than opened incomplete.
    if (query.isEmpty() || !query.hasQueryItem(QStringLiteral("state"))
        || !query.hasQueryItem(QStringLiteral("code_challenge")))
        return std::nullopt;
    return url;
}

std::optional<QString> token(const QString& text, bool allowUnterminated)
{
    static const QRegularExpression ansi(QStringLiteral("\\x1B\\[[0-9;]*[A-Za-z]"));
    QString cleaned = withoutEscapes(text, ansi);
    // Makes each Windows line end a single break; a lone carriage return is still handled in the
    // loop below.
    cleaned.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));

    TokenCharacters tokenCharacter(cleaned);
    qsizetype found = cleaned.indexOf(prefix);
    while (found >= 0) {
        QString candidate;
        bool terminated = false;
        qsizetype i = found;
        while (i < cleaned.size()) {
            const QChar c = cleaned.at(i);
            // With a minimum of 100, 80 characters, a line break, a border, a space and 40 more
            // give one candidate of 120; the next space ends it.
            if (tokenCharacter.at(i)) {
                candidate.append(c);
                ++i;
            } else if ((c == u'\r' || c == u'\n') && candidate.size() < minimumLength) {
                // Below the minimum a break is taken as a wrap, and the indentation and borders
                // that open the next line are skipped. From the minimum on, the same break ends
                // the token.
                ++i;
                while (i < cleaned.size() && isFiller(cleaned.at(i))) ++i;
            } else if (isBorder(c) && candidate.size() < minimumLength) {
                ++i;
            } else {
                terminated = true;
                break;
            }
        }
        // Running off the end of the text leaves `terminated` false: more characters may still
        // come, so the candidate waits unless the caller says the output is complete.
        if (candidate.size() >= minimumLength && (terminated || allowUnterminated)) return candidate;
        // Goes on just after this prefix, not after the rejected candidate, so a later prefix that
        // the candidate had swallowed is still tried.
        found = cleaned.indexOf(prefix, found + prefix.size());
    }
    return std::nullopt;
}

int visibleTokenPartLength(const QString& text)
{
    TokenCharacters tokenCharacter(text);
    int longest = 0;
    for (qsizetype found = text.indexOf(prefix); found >= 0; found = text.indexOf(prefix, found + prefix.size())) {
        int count = 0;
        // Unlike token(), this joins no wrapped lines: a token broken after 80 characters counts
        // as 80. Without the prefix the result is 0.
        for (qsizetype i = found; i < text.size() && tokenCharacter.at(i); ++i) ++count;
        longest = std::max(longest, count);
    }
    return longest;
}

QString failureDiagnostic(const QString& text)
{
    // The "?" also covers private modes such as ESC[?25l, whose "25l" would otherwise end up among
    // the compared letters.
    static const QRegularExpression ansi(QStringLiteral("\\x1B\\[[0-9;?]*[A-Za-z]"));
    const QString lowered = withoutEscapes(text, ansi).toLower();
    QString compact;
    compact.reserve(lowered.size());
    for (qsizetype i = 0; i < lowered.size(); ++i) {
        // A surrogate pair is classified as one character and copied whole; its width of 2 makes
        // the loop step over the second half.
        const char32_t scalar = lowered.at(i).isHighSurrogate() && i + 1 < lowered.size()
            ? QChar::surrogateToUcs4(lowered.at(i), lowered.at(i + 1))
            : lowered.at(i).unicode();
        const qsizetype width = QChar::requiresSurrogates(scalar) ? 2 : 1;
        if (QChar::isLetterOrNumber(scalar)) compact.append(lowered.mid(i, width));
        i += width - 1;
    }
    // Spaces, punctuation and line breaks are gone by now, so "Status code: 429" is found as
    // "statuscode429" even when wrapped.
    auto has = [&](std::initializer_list<const char*> words) {
        return std::any_of(words.begin(), words.end(), [&](const char* word) { return compact.contains(QLatin1String(word)); });
    };
    // The first match wins, so the order matters. "OAuth error: status code 400" gets the HTTP 400
    // sentence, not the general one, and the prompt to paste the code is tested last because it
    // may remain in the output of a run that failed for another reason.
    if (has({"invalidcode", "codeisinvalid"}))
        return QStringLiteral("Code refusé par Claude. Relance la connexion pour obtenir un nouveau code.");
    if (has({"ratelimit", "toomanyrequests", "statuscode429"}))
        return QStringLiteral("Claude limite temporairement les connexions. Réessaie plus tard.");
    if (has({"expired"})) return QStringLiteral("Code expiré. Relance la connexion pour obtenir un nouveau code.");
    if (has({"statuscode400"})) return QStringLiteral("Claude a rejeté l’échange OAuth (HTTP 400). Relance la connexion.");
    if (has({"oautherror", "authenticationfailed"}))
        return QStringLiteral("Échec de l’authentification Claude. Relance la connexion.");
    if (has({"loginsuccessful"})) return QStringLiteral("Claude a confirmé la connexion sans fournir le jeton attendu.");
    if (has({"pastecodehere"})) return QStringLiteral("La CLI Claude attendait encore le code quand elle s’est arrêtée.");
    return QStringLiteral("La CLI Claude s’est arrêtée sans fournir de jeton.");
}

} // namespace ClaudeSetupOutputParser

std::optional<QString> ClaudeSetupOutputBuffer::append(const QByteArray& chunk)
{
    if (m_tokenStored) return std::nullopt;
    m_bytes.append(chunk);
    // With 8,000 bytes kept and 500 added, the oldest 308 go and 8,192 remain. The cut may fall
    // inside a UTF-8 character, which decoding then replaces.
    if (m_bytes.size() > limit) {
        // The dropped bytes are overwritten too: they may hold the start of a token.
        const qsizetype excess = m_bytes.size() - limit;
        std::fill(m_bytes.begin(), m_bytes.begin() + excess, '\0');
        m_bytes.remove(0, excess);
    }
    QString decoded = text();
    std::optional<QString> token = ClaudeSetupOutputParser::token(decoded, false);
    // The decoded copy is overwritten because it may hold the token; the returned string was built
    // separately and is not affected.
    decoded.fill(QChar(0));
    return token;
}

void ClaudeSetupOutputBuffer::tokenStored()
{
    // From here on append() returns before it keeps anything, so output that arrives late cannot
    // bring the token back into the buffer.
    m_tokenStored = true;
    wipe();
}

void ClaudeSetupOutputBuffer::wipe()
{
    m_bytes.fill('\0');
    m_bytes.clear();
}
