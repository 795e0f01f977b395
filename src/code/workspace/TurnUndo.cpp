/*
 * Builds and carries out the undo of one turn on local files. prepare diffs the turn's two trees
 * into one entry per path, refuses anything but regular files and checks that the disk still holds
 * the after state. apply first writes every before content to a side file next to its target,
 * checks again, then restores the files one by one. A file being replaced or removed is moved
 * aside in one step and verified only then, so a change made in between is put back or kept under
 * the side name. Files restored before a failure stay restored.
 */
#include "code/workspace/TurnUndo.h"

#include "code/workspace/ProjectCommands.h"
#include "platform/FileNames.h"
#include "platform/Identifiers.h"
#include "runtime/OwnGit.h"
#include "runtime/process/ChildProcess.h"

#include <QHash>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <poll.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

using File = TurnUndoPlan::File;

constexpr double gitTimeout = 20;
// The read of one object is bounded, however slow the disk.
constexpr std::chrono::seconds contentReadTimeout{120};
const QString absentMode = QStringLiteral("000000");
const QString executableMode = QStringLiteral("100755");
const QString tooLargeText = QStringLiteral("fichier trop volumineux ou objet Git indisponible");
const QString unreadableText = QStringLiteral("lecture de l’objet Git impossible");

// Regular files and absence only. A symbolic link (120000) or a submodule (160000) on either side
// makes prepare refuse the whole turn.
bool isAcceptedMode(const QString& mode)
{
    return mode == absentMode || mode == QStringLiteral("100644") || mode == executableMode;
}

QByteArray native(const QString& path)
{
    return fileNameBytes(path);
}

QString systemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

[[noreturn]] void throwSystemError(int error, const QString& path)
{
    throw std::system_error(error, std::generic_category(), native(path).toStdString());
}

// lstat does not follow a symbolic link, so a link is seen as itself and never as the file or
// folder it points to. The error is set only on failure.
std::optional<struct stat> linkStatus(const QString& path, int* error = nullptr)
{
    struct stat status {};
    if (::lstat(native(path).constData(), &status) == 0) return status;
    if (error) *error = errno;
    return std::nullopt;
}

bool isRealDirectory(const QString& path)
{
    const std::optional<struct stat> status = linkStatus(path);
    return status && S_ISDIR(status->st_mode);
}

QString location(const QString& directory, const QString& path)
{
    return directory + u'/' + path;
}

QString parentFolder(const QString& path)
{
    return path.left(path.lastIndexOf(u'/'));
}

// The side file shares its target's folder, hence normally its filesystem, which rename, link and
// exchange need: they cannot cross filesystems.
QString newSideFile(const QString& location)
{
    return parentFolder(location) + QStringLiteral("/.zudev-undo-") + newIdentifier();
}

// The default Host has no ssh alias, so git runs on this computer; prepare must therefore turn
// down remote hosts.
ShortRunResult git(const QString& directory, const QStringList& args, OutputText text = OutputText::utf8)
{
    return gitCommand(Host{}, directory, args, gitTimeout, 0, text);
}

// A plain relative path below the folder, reached through real folders only.
std::optional<QString> validPath(const QString& path, const QString& directory)
{
    if (path.isEmpty() || path.startsWith(u'/') || path.contains(QChar(0))) return std::nullopt;
    const QStringList pieces = path.split(u'/');
    for (const QString& piece : pieces)
        if (piece.isEmpty() || piece == u"." || piece == u"..") return std::nullopt;
    // For "a/b/c.txt" this checks the folders a and a/b but not the file. A symbolic link among
    // them could lead outside the folder, so it fails the test just as a missing folder does.
    QString folder = directory;
    for (qsizetype i = 0; i + 1 < pieces.size(); ++i) {
        folder += u'/' + pieces[i];
        if (!isRealDirectory(folder)) return std::nullopt;
    }
    return path;
}

// Whether `at` still holds the turn's version of the entry: a regular file with the turn's
// executable bit whose content git would store (its path's line-end and encoding conversions
// applied; the app's git runs no filter driver) as the after blob.
bool matches(const File& entry, const QString& at, const QString& directory)
{
    const std::optional<struct stat> status = linkStatus(at);
    if (!status || !S_ISREG(status->st_mode)) return false;
    // One execute bit out of the three is enough to count as executable, so 0744 agrees with
    // 100755 and 0644 with 100644.
    if (((status->st_mode & 0111) != 0) != (entry.afterMode == executableMode)) return false;
    const ShortRunResult hashed =
        git(directory, {QStringLiteral("hash-object"), QStringLiteral("--path"), entry.path, QStringLiteral("--"), at});
    return hashed.status == 0 && hashed.output.trimmed() == entry.afterBlob;
}

void validate(const File& entry, const QString& directory)
{
    if (!validPath(entry.path, directory)) throw TurnUndoError::unavailable(QStringLiteral("chemin Git invalide"));
    const QString at = location(directory, entry.path);
    if (!isRealDirectory(parentFolder(at))) throw TurnUndoError::conflict(entry.path);
    if (entry.afterMode == absentMode) {
        int error = 0;
        // Only ENOENT proves absence. Any other failure, such as a denied lookup, leaves the state
        // unknown and counts as a conflict.
        if (linkStatus(at, &error) || error != ENOENT) throw TurnUndoError::conflict(entry.path);
        return;
    }
    if (!matches(entry, at, directory)) throw TurnUndoError::conflict(entry.path);
}

// Writes the before content of `entry` to `fd` as the app's git would check it out (its path's
// line-end and encoding conversions applied), streaming, so no content is held in memory whole. Git's error
// output is read and dropped so that it can never block on a full pipe.
void writeBlob(const File& entry, const QString& directory, int fd, const QString& side)
{
    if (!isGitObjectID(entry.beforeBlob)) throw TurnUndoError::unavailable(QStringLiteral("objet Git invalide"));
    // The stored size is checked first, so an oversized object is refused before git streams it.
    // Exactly 33,554,432 bytes still passes.
    const ShortRunResult size = git(directory, {QStringLiteral("cat-file"), QStringLiteral("-s"), entry.beforeBlob});
    const std::optional<qint64> bytes = size.status == 0 ? parseDecimalInteger(size.output) : std::nullopt;
    if (!bytes || *bytes > TurnUndo::maximumContentSize) throw TurnUndoError::unavailable(tooLargeText);

    // Shared with the exit callback, which may run after this function has stopped waiting and
    // returned.
    auto exited = std::make_shared<std::promise<int>>();
    std::future<int> exit = exited->get_future();
    QString launchError;
    std::optional<ChildProcess::Child> child = ChildProcess::spawn(
        {QStringLiteral("/bin/sh"),
         {QStringLiteral("-c"),
          ownGitScript(directory, {QStringLiteral("cat-file"), QStringLiteral("--filters"),
                                   QStringLiteral("--path=") + entry.path, entry.beforeBlob})},
         QString(), std::nullopt, ChildProcess::Input::nullDevice, ChildProcess::ErrorOutput::separate},
        [exited](int status) { exited->set_value(status); }, &launchError);
    if (!child) throw TurnUndoError::failed(launchError);

    const auto deadline = std::chrono::steady_clock::now() + contentReadTimeout;
    qint64 written = 0;
    bool tooLarge = false, timedOut = false;
    int writeError = 0;
    char buffer[65536];
    // Both pipes must reach their end. The loop relies on closeDescriptor leaving a negative
    // descriptor, which poll then ignores.
    while (child->output >= 0 || child->error >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd fds[2] = {{child->output, POLLIN, 0}, {child->error, POLLIN, 0}};
        if (::poll(fds, 2, int(left.count())) < 0 && errno != EINTR) break;
        if (fds[1].revents) {
            const ssize_t got = ::read(child->error, buffer, sizeof buffer);
            if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) ChildProcess::closeDescriptor(child->error);
        }
        if (!fds[0].revents) continue;
        const ssize_t got = ::read(child->output, buffer, sizeof buffer);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) {
            ChildProcess::closeDescriptor(child->output);
            continue;
        }
        // Counted again here because the line-end and encoding conversions can make the output
        // larger than the stored object.
        written += got;
        if (written > TurnUndo::maximumContentSize) {
            tooLarge = true;
            break;
        }
        if (!ChildProcess::writeAll(fd, buffer, got)) {
            writeError = errno;
            break;
        }
    }
    // A descriptor still open means the loop broke off early. The negative pid signals the whole
    // process group, so the shell and the git it started both end.
    const bool stopped = child->output >= 0 || child->error >= 0;
    ChildProcess::closeDescriptor(child->output);
    ChildProcess::closeDescriptor(child->error);
    if (stopped) ::kill(-child->pid, SIGKILL);
    const int status = exit.wait_for(std::chrono::seconds(5)) == std::future_status::ready ? exit.get() : -1;

    // The precise reasons come first: each early exit also leaves stopped true, which would
    // otherwise hide them behind the general read failure.
    if (tooLarge) throw TurnUndoError::unavailable(tooLargeText);
    if (writeError) throwSystemError(writeError, side);
    if (timedOut || stopped || status != 0) throw TurnUndoError::failed(unreadableText);
}

// The before content of `entry` in a new side file beside its location, with the before mode's
// permissions, flushed to disk.
QString writeSideFile(const File& entry, const QString& directory)
{
    const QString at = location(directory, entry.path);
    const QString side = newSideFile(at);
    // O_EXCL makes the open fail if the name is taken, so no existing file is reused. Mode 0600
    // keeps the content private until it is complete.
    const int fd = ::open(native(side).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        // The folder went away or became something else since the plan was checked.
        if (errno == ENOENT || errno == ENOTDIR) throw TurnUndoError::conflict(entry.path);
        throwSystemError(errno, side);
    }
    try {
        writeBlob(entry, directory, fd, side);
        // fchmod sets the exact mode, whereas the mode given to open is narrowed by the umask.
        if (::fchmod(fd, entry.beforeMode == executableMode ? 0755 : 0644) != 0) throwSystemError(errno, side);
        if (::fsync(fd) != 0) throwSystemError(errno, side);
        if (::close(fd) != 0) throwSystemError(errno, side);
    } catch (...) {
        ::close(fd);
        ::unlink(native(side).constData());
        throw;
    }
    return side;
}

void removeFile(const QString& path)
{
    if (::unlink(native(path).constData()) != 0) throwSystemError(errno, path);
}

void removeQuietly(const QString& path)
{
    ::unlink(native(path).constData());
}

// Swaps two existing entries in one step, so neither name is ever missing. It fails if either is
// absent or the filesystem lacks RENAME_EXCHANGE, and nothing has moved then.
bool exchange(const QString& first, const QString& second)
{
    return ::renameat2(AT_FDCWD, native(first).constData(), AT_FDCWD, native(second).constData(), RENAME_EXCHANGE) == 0;
}

// The side file may be the only name left for someone's change, so its path goes into the message
// and the callers leave it in place.
TurnUndoError keptConcurrentContent(const QString& path, const QString& side)
{
    return TurnUndoError::failed(QStringLiteral("conflit sur ") + path + QStringLiteral(" ; contenu concurrent conservé dans ")
                                 + side);
}

// Removes the file the turn created, unless it changed since the check.
void restoreCreated(const File& entry, const QString& directory)
{
    const QString at = location(directory, entry.path);
    const QString side = newSideFile(at);
    // Renamed first and checked afterwards: what gets deleted is then what was checked, not a file
    // written to the location in between.
    if (::rename(native(at).constData(), native(side).constData()) != 0) throw TurnUndoError::conflict(entry.path);
    if (matches(entry, side, directory)) {
        removeFile(side);
        return;
    }
    // link, unlike rename, fails when the name exists, so a newer file now at the location is not
    // overwritten.
    if (::link(native(side).constData(), native(at).constData()) != 0) throw keptConcurrentContent(entry.path, side);
    removeQuietly(side);
    throw TurnUndoError::conflict(entry.path);
}

// Puts the before content, already in `side`, at the entry's location.
void restoreExisting(const File& entry, const QString& directory, const QString& side)
{
    const QString at = location(directory, entry.path);
    try {
        if (entry.afterMode == absentMode) {
            // The turn deleted this file, so the location must be empty. link fails if something
            // has appeared there; on success both names share one file and only the side name is
            // dropped.
            if (::link(native(side).constData(), native(at).constData()) != 0) throw TurnUndoError::conflict(entry.path);
            removeFile(side);
            return;
        }
        validate(entry, directory);
        if (!exchange(side, at))
            throw TurnUndoError::failed(QStringLiteral("écriture de ") + entry.path + QStringLiteral(" : ") + systemText(errno));
    } catch (...) {
        removeQuietly(side);
        throw;
    }
    // The side file now holds what was at the location: the turn's version, or a change that
    // slipped in after the check, which goes back.
    if (matches(entry, side, directory)) {
        removeFile(side);
        return;
    }
    // The first swap caught a foreign change, so a second one returns it. If that fails, the
    // change survives only under the side name.
    if (!exchange(side, at)) throw keptConcurrentContent(entry.path, side);
    removeQuietly(side);
    throw TurnUndoError::conflict(entry.path);
}

QString descriptionWhenStopped(const std::exception& error)
{
    if (const auto* undo = dynamic_cast<const TurnUndoError*>(&error)) {
        // The conflict's own text says that nothing was restored, which no longer holds.
        if (undo->kind() == TurnUndoError::Kind::conflict)
            return QStringLiteral("Le fichier « ") + undo->payload() + QStringLiteral(" » a changé depuis la fin du tour.");
        return undo->errorDescription();
    }
    return QString::fromLocal8Bit(error.what());
}

} // namespace

TurnUndoError::TurnUndoError(Kind kind, QString payload) : m_kind(kind), m_payload(std::move(payload))
{
    // Built last because errorDescription reads the two other members, and stored because what()
    // returns a pointer that must stay valid as long as the error lives.
    m_what = errorDescription().toUtf8();
}

QString TurnUndoError::errorDescription() const
{
    switch (m_kind) {
    case Kind::unavailable: return QStringLiteral("Annulation indisponible : ") + m_payload;
    case Kind::conflict:
        return QStringLiteral("Le fichier « ") + m_payload
            + QStringLiteral(" » a changé depuis la fin du tour. Aucun fichier n’a été restauré.");
    case Kind::failed: return QStringLiteral("Annulation interrompue : ") + m_payload;
    }
    return m_payload;
}

QString TurnUndoPlan::preview() const
{
    constexpr qsizetype shown = 5;
    QStringList paths;
    for (qsizetype i = 0; i < std::min(files.size(), shown); ++i) paths << files[i].path;
    QString text = QString::number(files.size()) + QStringLiteral(" fichier(s) seront restaurés à leur état avant ce tour :\n")
        + paths.join(u'\n');
    // Seven files list five paths and then "… et 2 autres fichiers"; five files add no such line.
    if (files.size() > shown)
        text += QStringLiteral("\n… et ") + QString::number(files.size() - shown) + QStringLiteral(" autres fichiers");
    return text;
}

namespace TurnUndo {

TurnUndoPlan prepare(const Host& host, const QString& directory, const TurnChanges& changes)
{
    if (host.sshAlias)
        throw TurnUndoError::unavailable(QStringLiteral("les dossiers SSH ne sont pas encore pris en charge"));
    if (!changes.beforeTree || !changes.afterTree || !isGitObjectID(*changes.beforeTree)
        || !isGitObjectID(*changes.afterTree))
        throw TurnUndoError::unavailable(QStringLiteral("les arbres Git de ce tour ne sont pas disponibles"));

    // Without rename detection a moved file appears as one removal and one addition, so each
    // record has one path. -z leaves names unquoted, and 64 digits are enough for full SHA-256
    // ids, which matches needs because it compares whole ids.
    const ShortRunResult diff =
        git(directory, {QStringLiteral("diff"), QStringLiteral("--relative"), QStringLiteral("--raw"), QStringLiteral("-z"),
                        QStringLiteral("--no-renames"), QStringLiteral("--abbrev=64"), *changes.beforeTree,
                        *changes.afterTree, QStringLiteral("--"), QStringLiteral(".")},
            OutputText::fileNames);
    if (diff.status != 0) throw TurnUndoError::unavailable(diff.output);
    const QStringList pieces = diff.output.split(QChar(0), Qt::SkipEmptyParts);
    if (pieces.size() % 2 != 0) throw TurnUndoError::unavailable(QStringLiteral("le diff Git du tour est illisible"));
    if (pieces.isEmpty()) throw TurnUndoError::unavailable(QStringLiteral("aucun fichier à restaurer"));

    TurnUndoPlan plan{directory, *changes.beforeTree, *changes.afterTree, {}};
    for (qsizetype i = 0; i < pieces.size(); i += 2) {
        // ":<old mode> <new mode> <old id> <new id> <status>"
        const QStringList header = trimmedLineBreaks(pieces[i]).split(u' ', Qt::SkipEmptyParts);
        const QString& path = pieces[i + 1];
        if (header.size() != 5 || !header[0].startsWith(u':') || !validPath(path, directory))
            throw TurnUndoError::unavailable(QStringLiteral("un chemin Git du tour n’est pas sûr"));
        // A header starting with ":100644 100755" gives beforeMode 100644, without its colon, and
        // afterMode 100755. The status letter is not kept, since the modes already tell additions
        // and removals.
        const File entry{path, header[0].mid(1), header[1], header[2], header[3]};
        if (!isAcceptedMode(entry.beforeMode) || !isAcceptedMode(entry.afterMode))
            throw TurnUndoError::unavailable(path + QStringLiteral(" n’est pas un fichier ordinaire"));
        plan.files << entry;
    }
    for (const File& entry : std::as_const(plan.files)) validate(entry, directory);
    return plan;
}

void apply(const TurnUndoPlan& plan)
{
    // Every before content goes to its side file first, streamed, so that nothing is touched
    // when a content cannot be read, and no content is held in memory.
    QHash<qsizetype, QString> sideFiles;
    // Deletes the side files still listed. take() hands one over to the restore step, so a side
    // file kept for its concurrent content is no longer deleted here.
    const auto removeSideFiles = [&] {
        for (const QString& side : std::as_const(sideFiles)) removeQuietly(side);
        sideFiles.clear();
    };
    try {
        for (qsizetype i = 0; i < plan.files.size(); ++i)
            if (plan.files[i].beforeMode != absentMode) sideFiles.insert(i, writeSideFile(plan.files[i], plan.directory));
        // Writing the side files can take long, so everything is checked again while all targets
        // are still untouched.
        for (const File& entry : plan.files) validate(entry, plan.directory);
    } catch (...) {
        removeSideFiles();
        throw;
    }

    qsizetype restored = 0;
    for (qsizetype i = 0; i < plan.files.size(); ++i) {
        const File& entry = plan.files[i];
        try {
            try {
                validate(entry, plan.directory);
            } catch (...) {
                if (sideFiles.contains(i)) removeQuietly(sideFiles.take(i));
                throw;
            }
            if (entry.beforeMode == absentMode)
                restoreCreated(entry, plan.directory);
            else
                restoreExisting(entry, plan.directory, sideFiles.take(i));
            ++restored;
        } catch (const std::exception& error) {
            removeSideFiles();
            // Before the first restore the original error passes through, and a conflict's claim
            // that no file was restored is true. Later, with two of three files done, the message
            // gives the count 2 and the path that stopped it; those two are not rolled back.
            if (restored == 0) throw;
            throw TurnUndoError::failed(QString::number(restored)
                                        + QStringLiteral(" fichier(s) restauré(s) avant l’arrêt sur ") + entry.path
                                        + QStringLiteral(". ") + descriptionWhenStopped(error));
        }
    }
}

} // namespace TurnUndo
