#pragma once

#include "runtime/PrivateCredentialFile.h"

#include <QByteArray>
#include <QString>
#include <exception>

// The error of the OpenRouter services, each case with its ready-to-show French text.
class OpenRouterError : public std::exception {
public:
    enum class Kind { missingKey, invalidKey, unavailable, invalidResponse };

    explicit OpenRouterError(Kind kind);

    Kind kind() const { return m_kind; }
    QString errorDescription() const;
    const char* what() const noexcept override { return m_what.constData(); }

private:
    Kind m_kind;
    QByteArray m_what;
};

namespace OpenRouterCredentialStore {
// The OpenRouter API key on this machine: "openrouter.key" in the credentials folder.
PrivateCredentialFile file();
} // namespace OpenRouterCredentialStore
