/*
 * Opens a file with its default application only when it passes the tests in openablePath(), and
 * otherwise shows it in the file manager. open() picks between the two; reveal() asks the file
 * manager over D-Bus and falls back to opening a folder when that is not possible or fails. An
 * installed reveal handler replaces that whole second path. FileOpener gives QML the same choice,
 * with the outcome as a string.
 */
#include "app/SafeFileOpener.h"

#include "app/ExternalUrlOpener.h"
#include "platform/Paths.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace SafeFileOpener {
namespace {
// Returned by reference, so that setRevealHandler() replaces the very function reveal() calls.
std::function<void(const QString&)>& revealHandler()
{
    static std::function<void(const QString&)> current;
    return current;
}

// The folder to show when `path` itself is gone: the nearest existing one above it.
QString existingFolderOf(const QString& path)
{
    QFileInfo info(path);
    QDir folder = info.absoluteDir();
    while (!folder.exists() && !folder.isRoot()) {
        if (!folder.cdUp()) break;
    }
    return folder.absolutePath();
}

void openFolderOf(const QString& path)
{
    QFileInfo info(path);
    const QString folder = info.isDir() ? info.absoluteFilePath() : existingFolderOf(path);
    ExternalUrlOpener::open(QUrl::fromLocalFile(folder));
}
} // namespace

std::optional<QString> openablePath(const QString& path, const std::optional<QString>& insideFolder)
{
    if (path.isEmpty()) return std::nullopt;
    // Links are resolved first, so the tests below see the real target. A missing file, or one
    // canonicalPathInside() gives no path for, ends as an empty string and is refused.
    const QString canonical =
        insideFolder ? canonicalPathInside(path, *insideFolder).value_or(QString()) : QFileInfo(path).canonicalFilePath();
    if (canonical.isEmpty()) return std::nullopt;
    const QFileInfo target(canonical);
    // isFile() is false for folders, FIFOs, sockets and devices.
    if (!target.isFile()) return std::nullopt;
    constexpr QFileDevice::Permissions anyExecute =
        QFileDevice::ExeOwner | QFileDevice::ExeUser | QFileDevice::ExeGroup | QFileDevice::ExeOther;
    // One execute bit, whoever it is for, is enough to refuse: mode 0644 passes, 0755 and 0645 do
    // not.
    if (target.permissions() & anyExecute) return std::nullopt;
    // The launcher test looks at both names: a link named "notes.txt" may point at one.
    if (target.suffix().compare(QLatin1String("desktop"), Qt::CaseInsensitive) == 0 ||
        QFileInfo(path).suffix().compare(QLatin1String("desktop"), Qt::CaseInsensitive) == 0)
        return std::nullopt;
    // The resolved path is handed out, so the caller opens the name that was tested and not the
    // link.
    return canonical;
}

Outcome open(const QString& path, const std::optional<QString>& insideFolder)
{
    if (path.isEmpty()) return Outcome::nothing;
    if (const std::optional<QString> canonical = openablePath(path, insideFolder)) {
        ExternalUrlOpener::open(QUrl::fromLocalFile(*canonical));
        return Outcome::opened;
    }
    // Refused and missing files both come here, with the path as it was given.
    reveal(path);
    return Outcome::revealed;
}

void reveal(const QString& path)
{
    if (path.isEmpty()) return;
    if (revealHandler()) {
        revealHandler()(path);
        return;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    // ShowItems selects an existing item, so a missing one goes straight to the folder, as does a
    // session without a bus.
    if (!bus.isConnected() || !QFileInfo::exists(path)) {
        openFolderOf(path);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // The second argument is the startup ID, left empty.
    call << QStringList{QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString()} << QString();
    // Asynchronous with a short time-out: a file manager that never answers must not hold the window.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 3000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [path](QDBusPendingCallWatcher* self) {
        // Also reached on time-out or when no file manager offers the service.
        if (self->isError()) openFolderOf(path);
        // The watcher has no parent and must free itself; deleteLater() because its own signal is
        // still being delivered.
        self->deleteLater();
    });
}

void setRevealHandler(std::function<void(const QString&)> handler) { revealHandler() = std::move(handler); }
} // namespace SafeFileOpener

QString FileOpener::open(const QString& path, const QString& insideFolder) const
{
    // An empty folder from QML means no folder limit, not a limit that nothing meets.
    switch (SafeFileOpener::open(path, insideFolder.isEmpty() ? std::nullopt : std::optional<QString>(insideFolder))) {
    case SafeFileOpener::Outcome::opened: return QStringLiteral("opened");
    case SafeFileOpener::Outcome::revealed: return QStringLiteral("revealed");
    case SafeFileOpener::Outcome::nothing: break;
    }
    return QString();
}
