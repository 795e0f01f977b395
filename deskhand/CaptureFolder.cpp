/*
 * Stores PNG captures on disk and keeps their number bounded. Storing makes the folder, optionally
 * checks its ownership, writes the bytes under a fresh timestamped name, refreshes the copy and
 * then prunes. Naming, recognition and pruning depend on one name format, so they must change
 * together. System call failures on the capture itself surface as ComputerError with the system's
 * text.
 */
#include "deskhand/CaptureFolder.h"

#include "deskhand/ComputerError.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QUuid>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace deskhand::CaptureFolder {
namespace {
QString systemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

[[noreturn]] void failWriting(const QString& folder, int error)
{
    throw ComputerError(QStringLiteral("Impossible d'écrire la capture dans ") + folder + QStringLiteral(" : ") +
                        systemText(error) + QLatin1Char('.'));
}

// mkdir -p with private permissions for every folder it makes.
void makeFolder(const QString& folder)
{
    const QByteArray path = QFile::encodeName(QDir::cleanPath(folder));
    // Each prefix ending before a slash or at the end of the path is made in turn: "/a/b" gives
    // "/a", then "/a/b". Starting at 1 skips the root slash, and folders that already exist are
    // accepted.
    for (qsizetype end = 1; end <= path.size(); ++end) {
        if (end < path.size() && path[end] != '/') continue;
        const QByteArray part = path.left(end);
        if (::mkdir(part.constData(), 0700) != 0 && errno != EEXIST) failWriting(folder, errno);
    }
}

void checkPrivate(const QString& folder)
{
    // lstat describes a symbolic link itself rather than its target, so a link fails the directory
    // test below.
    struct stat info {};
    if (::lstat(QFile::encodeName(folder).constData(), &info) != 0) failWriting(folder, errno);
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        throw ComputerError(QStringLiteral("Le dossier de captures ") + folder +
                            QStringLiteral(" n'est pas un dossier privé de l'utilisateur."));
    // 077 covers the group and other bits: mode 0755 leaves 055 and is tightened, while 0700 needs
    // no change.
    if ((info.st_mode & 077) != 0 && ::chmod(QFile::encodeName(folder).constData(), 0700) != 0)
        failWriting(folder, errno);
}

// A whole file under its final name or nothing: written beside it, then renamed.
bool writeAtomically(const QString& folder, const QString& name, const QByteArray& bytes, int* error)
{
    // The temporary file shares the target's folder so that the rename stays on one file system.
    // mkostemp replaces the X's in this buffer, which then holds the real name for rename and
    // unlink.
    QByteArray temporary = QFile::encodeName(folder + QStringLiteral("/.deskhand-XXXXXX"));
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        *error = errno;
        return false;
    }
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        // An interrupted write is retried, and a short one continues from the bytes already
        // written.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += n;
    }
    *error = written == bytes.size() ? 0 : (errno ? errno : EIO);
    // Closing can report a late write error, so it is checked before the rename; an earlier error
    // is kept.
    if (::close(fd) != 0 && *error == 0) *error = errno;
    if (*error == 0 && ::rename(temporary.constData(), QFile::encodeName(folder + u'/' + name).constData()) != 0)
        *error = errno;
    if (*error != 0) ::unlink(temporary.constData());
    return *error == 0;
}
} // namespace

QString defaultDirectory()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // Only absolute values count; an unset or relative variable falls through to the cache folder.
    if (runtime.startsWith(u'/')) return runtime + QStringLiteral("/deskhand");
    QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    if (!cache.startsWith(u'/')) cache = qEnvironmentVariable("HOME") + QStringLiteral("/.cache");
    return cache + QStringLiteral("/deskhand");
}

QString captureName(qint64 milliseconds, const QString& hexPrefix)
{
    return QStringLiteral("capture-") + QString::number(milliseconds) + u'-' + hexPrefix + QStringLiteral(".png");
}

bool isCaptureName(const QString& name)
{
    // Only upper-case hex matches, so store() must upper-case its prefix or prune() would pass
    // over its files.
    static const QRegularExpression pattern(QStringLiteral("^capture-[0-9]+-[0-9A-F]{6}\\.png$"));
    return pattern.match(name).hasMatch();
}

QString store(const QString& folder, const QByteArray& png, bool mustBePrivate)
{
    makeFolder(folder);
    // The check follows creation, because lstat fails on a missing folder, and precedes any write
    // into it.
    if (mustBePrivate) checkPrivate(folder);
    const QString name = captureName(QDateTime::currentMSecsSinceEpoch(),
                                     QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().left(6));
    int error = 0;
    if (!writeAtomically(folder, name, png, &error)) failWriting(folder, error);
    // The copy only helps the reader of the folder; the capture stands without it.
    writeAtomically(folder, QStringLiteral("latest.png"), png, &error);
    prune(folder);
    return folder + u'/' + name;
}

void prune(const QString& folder)
{
    QStringList captures = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
    captures.removeIf([](const QString& name) { return !isCaptureName(name); });
    // Names carry the time in milliseconds with the same number of digits, so the name order is
    // the time order.
    std::sort(captures.begin(), captures.end(), std::greater<>());
    // Newest come first, so with 14 captures indices 12 and 13 are deleted.
    for (qsizetype i = keptCaptures; i < captures.size(); ++i) QFile::remove(folder + u'/' + captures[i]);
}

} // namespace deskhand::CaptureFolder
