#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>

// Opening files that agents or other people wrote: the desktop's default handler runs
// ".desktop" launchers and executables, so only a plain document is handed to it; anything else
// has its folder shown instead, where the user decides.
namespace SafeFileOpener {
// The canonical path of `path` when it may be opened: it resolves (links followed) to a regular
// file that nobody may execute and that is no ".desktop" launcher, and, when `insideFolder` is
// given, lies inside that folder once both are resolved. None otherwise.
std::optional<QString> openablePath(const QString& path, const std::optional<QString>& insideFolder = std::nullopt);

enum class Outcome { opened, revealed, nothing };
// Opens the file through ExternalUrlOpener when openablePath allows it; otherwise reveals it
// (or the nearest folder above it that exists). Nothing for an empty path.
Outcome open(const QString& path, const std::optional<QString>& insideFolder = std::nullopt);
// Shows `path` selected in the file manager (org.freedesktop.FileManager1.ShowItems on the
// session bus); when the bus or the service is missing or refuses, opens the folder holding it
// through ExternalUrlOpener. Returns at once.
void reveal(const QString& path);
// Tests: replaces the reveal (nothing restores the real one).
void setRevealHandler(std::function<void(const QString&)> handler);
} // namespace SafeFileOpener

// The same rule for the views: `open` answers "opened", "revealed" or "".
class FileOpener : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;
    // `insideFolder` empty: no folder constraint.
    Q_INVOKABLE QString open(const QString& path, const QString& insideFolder = QString()) const;
    Q_INVOKABLE void reveal(const QString& path) const { SafeFileOpener::reveal(path); }
};
