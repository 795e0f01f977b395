#include "platform/Paths.h"

#include "platform/FileNames.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace {
QString zudevFolder(QStandardPaths::StandardLocation location)
{
    // QStandardPaths reads the XDG variables on each call, so sandboxed tests see their own folders.
    return QStandardPaths::writableLocation(location) + QStringLiteral("/Zudev");
}
} // namespace

QString applicationSupportDirectory()
{
    return zudevFolder(QStandardPaths::GenericDataLocation);
}

QString cachesDirectory()
{
    return zudevFolder(QStandardPaths::GenericCacheLocation);
}

QString configurationDirectory()
{
    return zudevFolder(QStandardPaths::GenericConfigLocation);
}

QString lastPathComponent(QString path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
    if (path == QLatin1String("/")) return path;
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

bool createPrivateDirectory(const QString& path, QString* error)
{
    auto fail = [&](const QString& text) {
        if (error) *error = text;
        return false;
    };
    if (!QDir().mkpath(path))
        return fail(QStringLiteral("Impossible de créer le dossier %1.").arg(path));
    if (::chmod(QFile::encodeName(path).constData(), 0700) != 0)
        return fail(QStringLiteral("Impossible de protéger le dossier %1 : %2")
                        .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    return true;
}

namespace {
// The path with its links resolved, or empty when it does not exist. Read from the name's own
// bytes: a project's file names need not be UTF-8.
QString canonicalFilePath(const QString& path)
{
    char* const resolved = ::realpath(fileNameBytes(path).constData(), nullptr);
    if (!resolved) return QString();
    const QString canonical = fileNameFromBytes(resolved);
    std::free(resolved);
    return canonical;
}
} // namespace

std::optional<QString> canonicalPathInside(const QString& path, const QString& folder)
{
    if (path.isEmpty() || folder.isEmpty()) return std::nullopt;
    const QString canonical = canonicalFilePath(path);
    const QString root = canonicalFilePath(folder);
    if (canonical.isEmpty() || root.isEmpty()) return std::nullopt;
    if (!canonical.startsWith(root.endsWith(u'/') ? root : root + u'/')) return std::nullopt;
    return canonical;
}
