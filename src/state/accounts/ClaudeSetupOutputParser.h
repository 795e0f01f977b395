#pragma once

#include <QString>
#include <QUrl>
#include <optional>

// Reads the terminal output of the Claude agent's token setup: its sign-in address, the token
// it issues (wrapped over lines and boxed as the terminal shows it), how much of a token was
// shown when none could be taken, and a French diagnostic of a failed run. Pure; any thread.
namespace ClaudeSetupOutputParser {

// The vendor's sign-in host; the address it prints lies under "/cai/oauth/authorize".
inline constexpr char signInHost[] = "claude.ai";

// The sign-in address in one output line: on the sign-in host, with "state" and
// "code_challenge" query items; it ends before the first white space or control character.
std::optional<QUrl> authorizationURL(const QString& line);

// The first complete token in the output so far. Line wraps below 100 characters (with the
// indentation and box borders after them) and colour codes are skipped; a token is taken only
// once a character after it shows it has ended, unless `allowUnterminated` (at the command's exit).
std::optional<QString> token(const QString& text, bool allowUnterminated);

// The longest run of token characters that starts with the token prefix, as printed.
int visibleTokenPartLength(const QString& text);

// Why the setup ended without a token, in one French sentence.
QString failureDiagnostic(const QString& text);

} // namespace ClaudeSetupOutputParser

// The setup command's output as the token search sees it: only the last 8,192 bytes are kept,
// and nothing at all once the token is stored, since the kept bytes would hold it again.
class ClaudeSetupOutputBuffer {
public:
    static constexpr qsizetype limit = 8192;

    ClaudeSetupOutputBuffer() = default;
    ClaudeSetupOutputBuffer(const ClaudeSetupOutputBuffer&) = delete;
    ClaudeSetupOutputBuffer& operator=(const ClaudeSetupOutputBuffer&) = delete;
    ~ClaudeSetupOutputBuffer() { wipe(); }

    // Keeps the chunk; the complete token now in the kept output, if any.
    std::optional<QString> append(const QByteArray& chunk);
    // The kept output decoded (invalid UTF-8 replaced).
    QString text() const { return QString::fromUtf8(m_bytes); }
    // From now on nothing is kept; what was kept is overwritten.
    void tokenStored();
    bool isTokenStored() const { return m_tokenStored; }
    // Overwrites what was kept, before letting it go.
    void wipe();
    qsizetype size() const { return m_bytes.size(); }

private:
    QByteArray m_bytes;
    bool m_tokenStored = false;
};
