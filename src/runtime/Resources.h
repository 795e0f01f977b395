#pragma once

#include <QString>
#include <optional>

// The path of the installed resource `fileName` ("remote-turn.py"…): the folder "share/zudev"
// beside the executable, where the build tree and an installation both keep the scripts.
// Absent when the file is not there.
std::optional<QString> zudevResourcePath(const QString& fileName);

// The UTF-8 text of a script the agents' runtimes send along; throws ZudevError::processFailed
// with the system's message when it cannot be read.
QString readResourceText(const QString& path);
