#pragma once

#include "model/Models.h"

#include <QString>
#include <optional>

// The id of a git tree holding the folder's working state: every change of the folder and below
// staged into a private copy of the index, so the user's index, branch and files stay as they
// are. Nothing when the folder is not in a git work tree or anything fails.
std::optional<QString> captureTurnTree(const Host& host, const QString& directory);

// The files of the folder that differ between two trees, with their name-status tokens and
// line counts (renames under the new path). Nothing when git fails.
std::optional<TurnChanges> loadTurnChanges(const Host& host, const QString& directory, const QString& before,
                                           const QString& after, const QString& messageID, const QString& threadID);
