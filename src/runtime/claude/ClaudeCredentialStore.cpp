#include "runtime/claude/ClaudeCredentialStore.h"

#include "model/ZudevError.h"
#include "platform/Identifiers.h"

#include <QFile>
#include <QStringDecoder>
#include <QTextBoundaryFinder>
#include <cerrno>
#include <unistd.h>

static_assert(std::char_traits<char16_t>::length(ClaudeCredentialStore::tokenPrefix) == 10);

namespace ClaudeCredentialStore {

PrivateCredentialFile file(const Account& account)
{
    if (account.provider != Provider::claude || !isUUIDText(account.id))
        throw ZudevError::processFailed(QStringLiteral("Compte Claude invalide."));
    return {PrivateCredentialFile::credentialsDirectory() + QStringLiteral("/claude-") + account.id.toUpper()
            + QStringLiteral(".token")};
}

std::optional<QString> load(const Account& account)
{
    const std::optional<QByteArray> bytes = file(account).load();
    if (!bytes) return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString token = decoder.decode(*bytes);
    if (decoder.hasError() || !isValidToken(token))
        throw ZudevError::processFailed(QStringLiteral("Jeton de connexion Claude Zudev invalide."));
    return token;
}

void save(const QString& token, const Account& account)
{
    const QString trimmed = token.trimmed();
    if (!isValidToken(trimmed))
        throw ZudevError::processFailed(QStringLiteral("Colle un jeton OAuth Claude obtenu avec claude setup-token."));
    file(account).save(trimmed.toUtf8());
}

void clear(const Account& account)
{
    const QByteArray path = QFile::encodeName(file(account).path);
    if (::unlink(path.constData()) != 0 && errno != ENOENT)
        throw ZudevError::processFailed(QStringLiteral("Impossible d’effacer les identifiants Zudev."));
}

bool isValidToken(const QString& token)
{
    if (!token.startsWith(QStringView(tokenPrefix))) return false;
    if (std::any_of(token.begin(), token.end(), [](QChar c) { return c.isSpace(); })) return false;
    // Characters as the user sees them: combining marks do not make a short token long enough.
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, token);
    int count = 0;
    while (characters.toNextBoundary() >= 0) ++count;
    return count >= minimumTokenLength;
}

} // namespace ClaudeCredentialStore
