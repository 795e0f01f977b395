#pragma once

#include "cloud/context/CloudSkills.h"
#include "model/AccountModels.h"

#include <QByteArray>
#include <QString>
#include <optional>

// Copies the shared skills of an account's local profile to its profile on an SSH host before a
// remote turn, through one ssh run of a small Python installer fed on standard input.
namespace CloudSkillsRemote {

inline constexpr int connectTimeout = 8;
inline constexpr double runTimeout = 35;

// The installer's standard input: the account, its provider folder and the documents.
QByteArray payload(const Account& account, const QList<CloudSkillRemoteDocument>& documents);

// "python3 -c '<installer>'", the remote command.
QString installerCommand();

// Makes the host's skill folders mirror the local ones; nothing (no connection at all) unless
// the account's local profile takes part in shared skills. Blocks for the ssh run: never on the
// main thread. Throws ZudevError (invalidHost for an unusable alias or account id, processFailed
// when the installer does not answer "OK"), or CloudSkillError for the local folders.
void prepare(const Account& account, const QString& alias, const QString& sshExecutable,
             const std::optional<QString>& profilesRoot = std::nullopt, double timeout = runTimeout);

} // namespace CloudSkillsRemote
