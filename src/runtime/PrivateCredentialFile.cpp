/*
 * Loads, replaces and deletes one secret file through POSIX calls, turning failures into
 * ZudevError. The object holds nothing but the path, and each call opens and closes its own
 * descriptor. The size limit binds both sides: save refuses more than maximumSize bytes, and load
 * refuses a file above it.
 */
#include "runtime/PrivateCredentialFile.h"

#include "platform/Identifiers.h"
#include "platform/Paths.h"
#include "model/ZudevError.h"

#include <QFileInfo>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Closes the descriptor on every way out, including the throws in load and save. Copying is
// deleted because two owners would close the same number twice.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// One write may take fewer bytes than asked, so the loop moves on by what was taken: if 60 of 100
// bytes go through, the next round offers 40. An interrupted call is repeated; any other error, or
// a write of zero, gives false.
bool writeAll(int fd, const char* data, qint64 size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(size));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        size -= written;
    }
    return true;
}
} // namespace

QString PrivateCredentialFile::credentialsDirectory()
{
    return applicationSupportDirectory() + QStringLiteral("/Credentials");
}

std::optional<QByteArray> PrivateCredentialFile::load() const
{
    // O_NONBLOCK: a FIFO at the path must not wait for a writer; it is refused below like any
    // other file that is not a regular one.
    const FileDescriptor fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) {
        // Only a missing path counts as absent. A link at the path makes open fail with another
        // error because of O_NOFOLLOW, and so throws.
        if (errno == ENOENT) return std::nullopt;
        throw ZudevError::processFailed(QStringLiteral("Impossible de lire les identifiants privés de Zudev."));
    }
    struct stat status {};
    // Checks the open descriptor, not the path, so the file examined is the one read below even if
    // the path is replaced meanwhile.
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > maximumSize)
        throw ZudevError::processFailed(QStringLiteral("Fichier d’identifiants Zudev invalide."));

    QByteArray bytes(static_cast<qsizetype>(status.st_size), Qt::Uninitialized);
    qsizetype filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = ::read(fd.get(), bytes.data() + filled, static_cast<size_t>(bytes.size() - filled));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        filled += got;
    }
    // Reached short when the file shrank after fstat or a read failed. An empty file passes and
    // gives an empty array, not nullopt.
    if (filled < bytes.size())
        throw ZudevError::processFailed(QStringLiteral("Lecture incomplète des identifiants Zudev."));
    return bytes;
}

void PrivateCredentialFile::save(const QByteArray& bytes) const
{
    if (bytes.isEmpty() || bytes.size() > maximumSize)
        throw ZudevError::processFailed(QStringLiteral("Identifiants Zudev invalides."));

    const QFileInfo info(path);
    QString folderError;
    if (!createPrivateDirectory(info.absolutePath(), &folderError)) throw ZudevError::processFailed(folderError);

    // Placed in the target's own folder because rename cannot cross file systems.
    const QString temporary = info.absolutePath() + QStringLiteral("/.") + info.fileName() + u'.'
        + newIdentifier() + QStringLiteral(".tmp");
    const QByteArray temporaryName = QFile::encodeName(temporary);
    const QString failure = QStringLiteral("Impossible d’enregistrer les identifiants Zudev.");

    const FileDescriptor fd(::open(temporaryName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.get() < 0) throw ZudevError::processFailed(failure);

    // The order matters: write, flush, then rename. A failing step skips the rest, so the earlier
    // file stays in place until a complete one replaces it.
    const bool stored = writeAll(fd.get(), bytes.constData(), bytes.size()) && ::fsync(fd.get()) == 0
        && ::rename(temporaryName.constData(), QFile::encodeName(path).constData()) == 0;
    if (!stored) {
        ::unlink(temporaryName.constData());
        throw ZudevError::processFailed(failure);
    }
}

void PrivateCredentialFile::clear() const
{
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT)
        throw ZudevError::processFailed(QStringLiteral("Impossible d’effacer les identifiants Zudev."));
}
