/*
 * Checks how the text printed by Claude's sign-in command is read: the address to open, the token,
 * the length of a partly shown token and the message for a run that gave none. The parser works on
 * text it is handed, while the buffer collects output piece by piece, returns the token once it is
 * complete and keeps a limited tail for use at the exit. Terminal output is wrapped, boxed and
 * coloured, so many cases cut a token of known length in different places and expect it back
 * whole. Telling the buffer that the token is stored ends its work.
 */
#include "runtime/claude/ClaudeCredentialStore.h"
#include "state/accounts/ClaudeSetupOutputParser.h"

#include <gtest/gtest.h>

namespace {

// Has both code_challenge and state, without which an address is not accepted.
const QString signIn = QStringLiteral("https://claude.ai/cai/oauth/authorize?code=true&client_id=c&code_challenge=abc"
                                      "&code_challenge_method=S256&state=xyz");

// A token of `length` characters: the prefix, then a repeating run of token characters.
QString tokenOf(int length)
{
    // Thirteen characters in all: the 10 of the store's prefix and the 3 added here. A smaller
    // length would still return these 13.
    const QString prefix = QString::fromUtf16(ClaudeCredentialStore::tokenPrefix) + QStringLiteral("01-");
    QString token = prefix;
    const QString alphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_");
    // Goes round the 64 token characters until the length is reached, so the result is the same on
    // each run. For 108 it adds 95 characters.
    for (int i = 0; token.size() < length; ++i) token += alphabet.at(i % alphabet.size());
    return token;
}

// The vertical line of a box drawn in the terminal, which can land in the middle of a wrapped
// token.
const QString bar = QString(QChar(0x2502));

} // namespace

TEST(ClaudeSetupOutputParser, FindsTheSignInAddressInOneLine)
{
    struct Case {
        const char* name;
        QString line;
        std::optional<QString> expected;
    };
    // An address ends at a space, an escape sequence or a carriage return. The host
    // "claude.ai.example.test" begins like the right one, so comparing only the start of the
    // address would wrongly accept it.
    const Case cases[] = {
        {"alone", signIn, signIn},
        {"with text around it", "Visit " + signIn + " to sign in", signIn},
        {"followed by an escape sequence", signIn + "\x1b[0m", signIn},
        {"followed by a carriage return", signIn + "\r", signIn},
        {"without code_challenge", "https://claude.ai/cai/oauth/authorize?state=xyz", std::nullopt},
        {"without state", "https://claude.ai/cai/oauth/authorize?code_challenge=abc", std::nullopt},
        {"on another host", "https://claude.ai.example.test/cai/oauth/authorize?state=x&code_challenge=y", std::nullopt},
        {"another path", "https://claude.ai/oauth/authorize?state=x&code_challenge=y", std::nullopt},
        {"no address", "Paste code here if prompted >", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QUrl> url = ClaudeSetupOutputParser::authorizationURL(c.line);
        // Compared in fully encoded form, so that the text must come back exactly as it was
        // printed.
        EXPECT_EQ(url ? std::optional<QString>(url->toString(QUrl::FullyEncoded)) : std::nullopt, c.expected);
    }
}

TEST(ClaudeSetupOutputParser, TakesTheTokenOnceItsEndHasArrived)
{
    const QString token = tokenOf(108);
    // Wrapped after 60 characters, with the indent and border of the next line between the two
    // parts of 60 and 48.
    const QString boxed = token.left(60) + "\n  " + bar + token.mid(60) + "\n";
    const QString first = tokenOf(104);
    const QString colour = "\x1b[1m";
    struct Case {
        const char* name;
        QString text;
        // True once the process has ended and no further character can come, so the end of the
        // text may end the token.
        bool allowUnterminated;
        std::optional<QString> expected;
    };
    // Below 100 characters a line break or border is taken as wrapping and skipped; from there on
    // it ends the token. So 60 + 48 joins into 108, while the 104 characters of `first` stay 104
    // and do not take in the 8 of the next line. The accented letter stops the run at 40
    // characters, which is too short, and 99 are refused even at the exit.
    const Case cases[] = {
        {"wrapped and boxed, then a line break", "Your token:\n" + bar + " " + boxed, false, token},
        {"wrapped with CR LF", token.left(60) + "\r\n" + bar + " " + token.mid(60) + "\r\n", false, token},
        {"nothing after its last character", token.left(60) + "\n  " + bar + token.mid(60), false, std::nullopt},
        {"nothing after its last character, at the exit", token.left(60) + "\n  " + bar + token.mid(60), true, token},
        {"a wrap after the 100th character ends it", first + "\n" + bar + " ABCDEFGH\n", false, first},
        {"a border inside below 100 characters is skipped", token.left(50) + bar + token.mid(50) + " ", false, token},
        {"colour codes around and inside", colour + token.left(30) + "\x1b[0;32m" + token.mid(30) + "\x1b[22m\n", false,
         token},
        {"a short first occurrence is skipped", token.left(20) + " then " + token + "\n", false, token},
        {"99 characters", tokenOf(99) + "\n", true, std::nullopt},
        {"a combining mark makes another character", token.left(40) + "e\u0301" + token.mid(41) + "\n", true,
         std::nullopt},
        {"no prefix", "Login successful.\n", true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ClaudeSetupOutputParser::token(c.text, c.allowUnterminated), c.expected);
    }
}

TEST(ClaudeSetupOutputParser, MeasuresTheVisiblePartOfAToken)
{
    const QString prefix = QString::fromUtf16(ClaudeCredentialStore::tokenPrefix);
    struct Case {
        const char* name;
        QString text;
        int expected;
    };
    // The prefix counts for 10: 10 + 30 gives 40, and the longer of 10 + 2 and 10 + 12 gives 22.
    // Unlike token(), this does not join wrapped lines, so the third case stops at 10 + 3 = 13.
    const Case cases[] = {
        {"prefix and 30 characters", "token: " + prefix + QString(30, u'x') + "\nmore", 40},
        {"the longest of two", prefix + "ab " + prefix + QString(12, u'y'), 22},
        {"a wrap is not skipped", prefix + "abc\n" + bar + "def", 13},
        {"no prefix", "nothing here", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ClaudeSetupOutputParser::visibleTokenPartLength(c.text), c.expected);
    }
}

TEST(ClaudeSetupOutputParser, ExplainsARunWithoutToken)
{
    struct Case {
        const char* output;
        const char* diagnostic;
    };
    // Some outputs fit several messages and the more precise one must win: "Code expired. Status
    // code 400" is reported as an expired code, not as HTTP 400. Colour codes around the words do
    // not prevent a match, and empty output gets the general message.
    const Case cases[] = {
        {"Error: Invalid code", "Code refusé par Claude. Relance la connexion pour obtenir un nouveau code."},
        {"The code is invalid.", "Code refusé par Claude. Relance la connexion pour obtenir un nouveau code."},
        {"\x1b[31mToo Many Requests\x1b[0m", "Claude limite temporairement les connexions. Réessaie plus tard."},
        {"Request failed with Status code: 429", "Claude limite temporairement les connexions. Réessaie plus tard."},
        {"rate_limit_error", "Claude limite temporairement les connexions. Réessaie plus tard."},
        {"Code expired. Status code 400", "Code expiré. Relance la connexion pour obtenir un nouveau code."},
        {"Status code 400", "Claude a rejeté l’échange OAuth (HTTP 400). Relance la connexion."},
        {"OAuth error: denied", "Échec de l’authentification Claude. Relance la connexion."},
        {"Authentication failed", "Échec de l’authentification Claude. Relance la connexion."},
        {"Login successful!", "Claude a confirmé la connexion sans fournir le jeton attendu."},
        {"\x1b[?25lPaste code here if prompted >", "La CLI Claude attendait encore le code quand elle s’est arrêtée."},
        {"", "La CLI Claude s’est arrêtée sans fournir de jeton."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        // Both sides are decoded as UTF-8 because the messages contain accents and curly
        // apostrophes.
        EXPECT_EQ(ClaudeSetupOutputParser::failureDiagnostic(QString::fromUtf8(c.output)), QString::fromUtf8(c.diagnostic));
    }
}

TEST(ClaudeSetupOutputBuffer, KeepsTheLastOutputUntilTheTokenIsStored)
{
    const QByteArray token = tokenOf(108).toUtf8();

    // A token arriving in pieces is taken once a character after it has come.
    ClaudeSetupOutputBuffer pieces;
    EXPECT_EQ(pieces.append("Your token: " + token.left(70)), std::nullopt);
    // All 108 characters are now there, but the next piece could still continue the token, so
    // nothing is returned yet.
    EXPECT_EQ(pieces.append(token.mid(70)), std::nullopt);
    EXPECT_EQ(pieces.append("\r\n"), QString::fromUtf8(token));

    // Only the last 8 KiB are kept, so a token pushed out by later output is gone at the exit.
    ClaudeSetupOutputBuffer bounded;
    EXPECT_EQ(bounded.append(token), std::nullopt);
    // These bytes fill the limit exactly and push out the whole token, prefix included. As x is
    // itself a token character, the run would simply have gone on if the prefix had been kept.
    EXPECT_EQ(bounded.append(QByteArray(ClaudeSetupOutputBuffer::limit, 'x')), std::nullopt);
    EXPECT_EQ(bounded.size(), ClaudeSetupOutputBuffer::limit);
    EXPECT_EQ(ClaudeSetupOutputParser::token(bounded.text(), true), std::nullopt);

    // Once the token is stored the output is no longer kept.
    pieces.tokenStored();
    EXPECT_TRUE(pieces.isTokenStored());
    EXPECT_EQ(pieces.size(), 0);
    // A complete token with its line break, which would have been returned at once before
    // tokenStored(), is now neither returned nor kept.
    EXPECT_EQ(pieces.append(token + "\n"), std::nullopt);
    EXPECT_EQ(pieces.size(), 0);
    EXPECT_TRUE(pieces.text().isEmpty());
}
