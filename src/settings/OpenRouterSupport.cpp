/*
 * Turns a failure kind into the French text shown to the user, and names the file holding the key.
 */
#include "settings/OpenRouterSupport.h"

// m_kind must stay declared before m_what, since errorDescription() reads it while m_what is being
// built.
OpenRouterError::OpenRouterError(Kind kind) : m_kind(kind), m_what(errorDescription().toUtf8()) {}

QString OpenRouterError::errorDescription() const
{
    switch (m_kind) {
    case Kind::missingKey: return QStringLiteral("Ajoute une clé API dans Paramètres → OpenRouter.");
    case Kind::invalidKey: return QStringLiteral("La clé OpenRouter a été refusée. Vérifie-la dans Paramètres → OpenRouter.");
    case Kind::unavailable: return QStringLiteral("OpenRouter est temporairement indisponible. Réessaie.");
    case Kind::invalidResponse: return QStringLiteral("Réponse OpenRouter illisible.");
    }
    return {};
}

namespace OpenRouterCredentialStore {
PrivateCredentialFile file()
{
    return {PrivateCredentialFile::credentialsDirectory() + QStringLiteral("/openrouter.key")};
}
} // namespace OpenRouterCredentialStore
