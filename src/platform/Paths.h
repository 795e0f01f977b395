#pragma once

#include <QString>
#include <optional>

// The application's folders: "Zudev" under the XDG data and cache homes.
QString applicationSupportDirectory(); // $XDG_DATA_HOME/Zudev (default ~/.local/share/Zudev)
QString cachesDirectory();             // $XDG_CACHE_HOME/Zudev (default ~/.cache/Zudev)
QString configurationDirectory();      // $XDG_CONFIG_HOME/Zudev (default ~/.config/Zudev)

// Creates `path` with its missing parents and sets the folder itself to 0700.
// Returns false with `error` set to a French text when either step fails.
bool createPrivateDirectory(const QString& path, QString* error = nullptr);

// The part after the last "/", trailing slashes ignored: "/a/b/" gives "b", "/" gives "/".
QString lastPathComponent(QString path);

// The canonical form of `path` (symbolic links followed, "." and ".." resolved) when it exists
// and lies below `folder`, itself resolved the same way; the folder itself is not below it.
// None otherwise: a link that leads out of the folder, a dangling link, a missing file.
std::optional<QString> canonicalPathInside(const QString& path, const QString& folder);
