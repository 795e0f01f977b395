// libFuzzer target for the terminal output of the Claude agent's token setup.
//
// The input's first byte sets the size of the chunks the output arrives in; the rest is the
// output. Each chunk goes through the kept-output buffer as the setup reads it, and each line
// through the sign-in address search; at the exit the kept output is searched again, as when the
// command ends. A token is the prefix and at least the minimum of token characters; the buffer
// never keeps more than its limit; a token found before the exit is found at the exit too.

#include "../src/runtime/claude/ClaudeCredentialStore.h"
#include "../src/state/accounts/ClaudeSetupOutputParser.h"
#include "FuzzCheck.h"

#include <QUrlQuery>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {
void checkToken(const std::optional<QString>& token)
{
    if (!token) return;
    FUZZ_CHECK(token->startsWith(QStringView(ClaudeCredentialStore::tokenPrefix)));
    FUZZ_CHECK(token->size() >= ClaudeCredentialStore::minimumTokenLength);
    for (const QChar c : *token) {
        const char16_t u = c.unicode();
        FUZZ_CHECK((u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'-' ||
                   u == u'_');
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    const qsizetype chunkSize = data[0] + 1;
    const QByteArray output(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));

    ClaudeSetupOutputBuffer buffer;
    for (qsizetype at = 0; at < output.size() && !buffer.isTokenStored(); at += chunkSize) {
        const std::optional<QString> token = buffer.append(output.mid(at, chunkSize));
        FUZZ_CHECK(buffer.size() <= ClaudeSetupOutputBuffer::limit);
        checkToken(token);
        if (token) {
            const QString kept = buffer.text();
            FUZZ_CHECK(ClaudeSetupOutputParser::token(kept, true) == token);
            buffer.tokenStored();
            FUZZ_CHECK(buffer.size() == 0);
        }
    }

    for (const QString& line : QString::fromUtf8(output).split(u'\n')) {
        if (const std::optional<QUrl> url = ClaudeSetupOutputParser::authorizationURL(line)) {
            FUZZ_CHECK(url->host() == QLatin1String(ClaudeSetupOutputParser::signInHost));
            FUZZ_CHECK(QUrlQuery(*url).hasQueryItem(QStringLiteral("state")));
        }
    }

    const QString text = QString::fromUtf8(output);
    const std::optional<QString> strict = ClaudeSetupOutputParser::token(text, false);
    const std::optional<QString> atExit = ClaudeSetupOutputParser::token(text, true);
    checkToken(strict);
    checkToken(atExit);
    if (strict) FUZZ_CHECK(atExit == strict);
    const int visible = ClaudeSetupOutputParser::visibleTokenPartLength(text);
    FUZZ_CHECK(visible >= 0 && visible <= text.size());
    FUZZ_CHECK(!ClaudeSetupOutputParser::failureDiagnostic(text).isEmpty());
    return 0;
}
