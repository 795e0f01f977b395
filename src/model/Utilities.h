#pragma once

#include "model/AccountModels.h"

#include <QString>
#include <QStringList>

// The few utilities the store itself needs to seed accounts and machines; runtime/Utilities.h
// builds the agents' environments and ssh command lines on them.

// "ravev", "claude" or "openrouter": the provider's folder in profile paths.
QString providerFolderName(Provider provider);

// The account's private agent profile on this machine:
// <Application Support>/Profiles/<id>/<provider folder>. Creates nothing.
QString localProfileDirectory(const QString& id, Provider provider);

// The host aliases of the user's ~/.ssh/config ("Host" lines, patterns left out), in file order.
QStringList discoveredSSHAliases();
// The same of one config file's bytes.
QStringList sshConfigAliases(const QByteArray& config);
