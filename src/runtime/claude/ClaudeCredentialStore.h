#pragma once

#include "model/AccountModels.h"
#include "runtime/PrivateCredentialFile.h"

#include <QString>
#include <optional>

// The Claude token of each Claude account, one private file per account. Any thread.
namespace ClaudeCredentialStore {
// The prefix of the vendor's long-lived OAuth tokens; the setup output parser looks for it too.
inline constexpr char16_t tokenPrefix[] = u"sk-ant-oat";
inline constexpr int minimumTokenLength = 100;

// "claude-<UUID>.token" in the credentials folder. Throws ZudevError::processFailed
// "Compte Claude invalide." for an account that is not Claude's or whose id is no UUID.
PrivateCredentialFile file(const Account& account);

// The stored token as stored, or nothing; throws the file's errors, and
// "Jeton de connexion Claude Zudev invalide." for bytes that are no valid token.
std::optional<QString> load(const Account& account);

// Stores the token trimmed of white space at both ends; an invalid token writes nothing and
// throws "Colle un jeton OAuth Claude obtenu avec claude setup-token.".
void save(const QString& token, const Account& account);

// Deletes the account's token file; a missing file is fine.
void clear(const Account& account);

// The token check: the prefix, at least 100 characters, no white space.
bool isValidToken(const QString& token);
} // namespace ClaudeCredentialStore
