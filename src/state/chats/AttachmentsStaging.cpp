/*
 * Copies a chat's attachments to the machine where its agent runs, through shell commands handed
 * to ssh, and answers with the paths the agent should read. One probe command finds which older
 * files are already there intact; the others are then digested locally and sent one at a time,
 * each by its own ssh run. The remote commands answer with marker lines on standard output, which
 * the local side picks out of whatever else is printed there. A failed probe only costs extra
 * uploads, while a failed upload throws, so a returned map covers every attachment.
 */
#include "state/chats/Attachments.h"

#include "model/ZudevError.h"
#include "platform/Cancellation.h"
#include "platform/Identifiers.h"
#include "runtime/process/ChildProcess.h"
#include "runtime/Utilities.h"

#include <QFile>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <unistd.h>

namespace {

// Starts a probe output line that carries the id of one intact attachment. Lines without it, such
// as a login banner, are skipped.
const QString presentMarker = QStringLiteral("__ZUDEV_PRESENT__");
// Announces the chat's staging folder as an absolute path: the agent cannot expand "~" in the
// paths it is given.
const QString folderMarker = QStringLiteral("__ZUDEV_FOLDER__");

// The probe gives up on a connection sooner than an upload does, because its failure is
// recoverable. probeTimeout bounds the whole probe run, remote hashing included.
constexpr int probeConnectTimeout = 8;
constexpr double probeTimeout = 30;
constexpr int uploadConnectTimeout = 15;
constexpr int uploadPollMilliseconds = 80;

// Prints the SHA-256 of the file at an already quoted path, with either tool a host may have.
QString remoteChecksumCommand(const QString& quotedPath)
{
    // The file is read through a redirection, so its name is never taken for an option of the
    // tool; cut keeps the digest and drops the rest of the line.
    return QStringLiteral("if command -v sha256sum >/dev/null 2>&1; then sha256sum < ") + quotedPath
           + QStringLiteral("; else shasum -a 256 < ") + quotedPath + QStringLiteral("; fi | cut -d ' ' -f 1");
}

// Leaves D set to ~/.zudev/attachments/<chat>, each level made with umask 077 when missing.
// A level that is a link, not a folder, or another user's, is refused: anyone able to swap
// the folder could swap the files the agent reads.
QString remoteFolderPreparation(const QString& threadID)
{
    // For chat c1 the loop checks $HOME/.zudev, then attachments below it, then c1. The link test
    // comes first because -e follows links and is false for a dangling one. Each refusal exits the
    // whole remote shell, so nothing appended after this text runs. The final chmod also tightens
    // a chat folder that already existed with a wider mode.
    return QStringLiteral("umask 077; D=\"$HOME\"; for part in .zudev attachments ") + shellQuoted(threadID)
           + QStringLiteral("; do D=\"$D/$part\"; if [ -L \"$D\" ] || { [ -e \"$D\" ] && { [ ! -d \"$D\" ] || [ ! -O \"$D\" ]; }; }; "
                            "then printf 'Dossier des pièces jointes refusé : %s est un lien ou appartient à un autre "
                            "utilisateur.\\n' \"$D\" >&2; exit 1; fi; [ -d \"$D\" ] || mkdir \"$D\" || exit 1; done; "
                            "chmod 700 \"$D\" || exit 1");
}

// The remote shell expands $D, so the line reads like
// __ZUDEV_FOLDER__/home/u/.zudev/attachments/c1. It must come after remoteFolderPreparation, which
// sets D.
QString announceFolder()
{
    return QStringLiteral("printf '%s\\n' \"") + folderMarker + QStringLiteral("$D\"");
}

// Only $D is left for the remote shell to expand; the name is quoted apart, and the two pieces
// join into one word.
QString stagedPath(const QString& storedName)
{
    return QStringLiteral("\"$D\"/") + shellQuoted(storedName);
}

// The probe, the upload and the returned path must all use this name. It is built on the id, so
// two attachments both called photo.png do not overwrite each other.
QString storedName(const ChatAttachment& attachment)
{
    return storedAttachmentName(attachment.id, attachment.name);
}

// Builds one command for the whole list, so that a single connection answers for all of it. An
// attachment that fails its test prints nothing and leaves the exit status at zero.
QString probeCommand(const QList<ChatAttachment>& attachments, const QString& threadID)
{
    QStringList parts{remoteFolderPreparation(threadID), announceFolder()};
    for (const ChatAttachment& attachment : attachments) {
        const QString path = stagedPath(storedName(attachment));
        // The cheap tests run first, and the file is hashed only when its digest file exists and
        // its size matches. The numeric -eq also accepts the padding some versions of wc print
        // before the count.
        parts.append(QStringLiteral("R=") + path + QStringLiteral("; if [ -f \"$R\" ] && [ -f \"$R.sha256\" ] && "
                                                                  "[ \"$(wc -c < \"$R\" 2>/dev/null)\" -eq ")
                     + QString::number(attachment.byteCount)
                     + QStringLiteral(" ] && [ \"$(cat \"$R.sha256\" 2>/dev/null)\" = \"$(")
                     + remoteChecksumCommand(QStringLiteral("\"$R\"")) + QStringLiteral(")\" ]; then printf '%s\\n' ")
                     + shellQuoted(presentMarker + attachment.id) + QStringLiteral("; fi"));
    }
    return parts.join(QStringLiteral("; "));
}

// Receives the bytes into a partial file under a fresh name, checks size and digest, writes the
// digest file (the mark of a complete copy) and renames both into place; the exit trap removes
// the partial files whatever happens.
QString uploadCommand(const QString& threadID, const QString& name, qint64 byteCount, const QString& sha256)
{
    const QString digest = shellQuoted(sha256);
    // The fresh id keeps two uploads of the same attachment from writing into one partial file.
    // The -d tests matter because mv would put the file inside a folder of that name instead of
    // replacing it. The file moves before its digest, so a stop between the two leaves a missing
    // or older digest for the probe to compare. The folder is announced only when every step
    // before it succeeded.
    return remoteFolderPreparation(threadID) + QStringLiteral("; P=") + stagedPath(name + QStringLiteral(".part-") + newIdentifier())
           + QStringLiteral("; S=\"$P.sha256\"; R=") + stagedPath(name)
           + QStringLiteral("; trap 'rm -f \"$P\" \"$S\"' 0; cat > \"$P\" && [ \"$(wc -c < \"$P\")\" -eq ")
           + QString::number(byteCount) + QStringLiteral(" ] && [ \"$(") + remoteChecksumCommand(QStringLiteral("\"$P\""))
           + QStringLiteral(")\" = ") + digest
           + QStringLiteral(" ] && [ ! -d \"$R\" ] && [ ! -d \"$R.sha256\" ] && printf '%s\\n' ") + digest
           + QStringLiteral(" > \"$S\" && mv -f \"$P\" \"$R\" && mv -f \"$S\" \"$R.sha256\" && ") + announceFolder();
}

// The first marked line holding an absolute path wins; none means the remote command did not get
// as far as announcing its folder.
std::optional<QString> announcedFolder(const QString& output)
{
    for (const QString& line : output.split(u'\n', Qt::SkipEmptyParts)) {
        if (!line.startsWith(folderMarker)) continue;
        const QString folder = line.mid(folderMarker.size());
        if (folder.startsWith(u'/')) return folder;
    }
    return std::nullopt;
}

// After a probe that ran well but found nothing, present is empty and folder is still set.
struct ProbeResult {
    QSet<QString> present;
    std::optional<QString> folder;
};

// Any failure counts as "nothing present": everything is then uploaded.
ProbeResult existingRemoteAttachments(const QList<ChatAttachment>& attachments, const QString& threadID,
                                      const QString& alias, const QString& sshExecutable)
{
    // Happens when every attachment is new: no ssh run is spent on it.
    if (attachments.isEmpty()) return {};
    const ShortRunResult run = runShort(sshExecutable,
                                        zudevSSHArguments(alias, probeCommand(attachments, threadID), false,
                                                          probeConnectTimeout, true, true),
                                        std::nullopt, probeTimeout);
    // A refused folder also ends here. The upload repeats the same folder check, and its error
    // output then tells the user why.
    if (run.status != 0) return {};

    // Only ids that were asked about are accepted from the remote output.
    QSet<QString> probed;
    for (const ChatAttachment& attachment : attachments) probed.insert(attachment.id);
    ProbeResult result{{}, announcedFolder(run.output)};
    for (const QString& line : run.output.split(u'\n', Qt::SkipEmptyParts)) {
        if (!line.startsWith(presentMarker)) continue;
        const QString id = line.mid(presentMarker.size());
        if (probed.contains(id)) result.present.insert(id);
    }
    return result;
}

// The reaper's report of the child's end.
struct ExitStatus {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<int> status;

    // Called from the reaper's callback while the upload loop may be waiting, hence the lock
    // around the value.
    void report(int value)
    {
        {
            const std::lock_guard lock(mutex);
            status = value;
        }
        changed.notify_all();
    }
    // A limit of zero only looks. The predicate also catches a report made before the wait began;
    // none means the child has not been reported ended in time.
    std::optional<int> wait(std::chrono::milliseconds limit)
    {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, limit, [&] { return status.has_value(); });
        return status;
    }
};

struct UploadRun {
    // Stays -1, which callers treat as a failure, when no exit is reported.
    int status = -1;
    QByteArray output;
    QByteArray errors;
};

// Runs ssh with the file streamed into its standard input, reading both of its outputs, and
// looks at the cancellation every 80 ms: a cancelled upload is terminated and waited for.
UploadRun runUpload(const QString& sshExecutable, const QStringList& arguments, const QString& localPath,
                    const std::stop_token& cancel)
{
    // Opened before ssh is started, so an unreadable file costs no connection.
    QFile file(localPath);
    if (!file.open(QIODevice::ReadOnly)) throw ZudevError::processFailed(file.errorString());

    // Shared with the callback, which may still run after this function has returned or thrown.
    auto exit = std::make_shared<ExitStatus>();
    QString launchError;
    const ChildProcess::Launch launch{sshExecutable, arguments, QString(), std::nullopt, ChildProcess::Input::pipe,
                                      ChildProcess::ErrorOutput::separate};
    auto child = ChildProcess::spawn(launch, [exit](int status) { exit->report(status); }, &launchError);
    if (!child) throw ZudevError::processFailed(launchError);

    // Closes what is still open on every way out, exceptions included.
    struct Descriptors {
        ChildProcess::Child& child;
        ~Descriptors()
        {
            ChildProcess::closeDescriptor(child.input);
            ChildProcess::closeDescriptor(child.output);
            ChildProcess::closeDescriptor(child.error);
        }
    } descriptors{*child};
    ::fcntl(child->input, F_SETFL, ::fcntl(child->input, F_GETFL) | O_NONBLOCK);

    UploadRun run;
    QByteArray pending;
    qsizetype written = 0;
    std::optional<std::chrono::steady_clock::time_point> exitSeen;
    char buffer[65536];
    for (;;) {
        if (cancel.stop_requested()) {
            ::kill(-child->pid, SIGTERM);
            // The kill is scheduled before the wait, so a group that ignores SIGTERM can still end
            // within the ten seconds.
            ChildProcess::signalGroupLater(child->pid, SIGKILL, 2);
            exit->wait(std::chrono::seconds(10));
            throw CancellationError();
        }
        // Recorded once, so the one-second grace below counts from the first sighting of the exit.
        if (!exitSeen && exit->wait(std::chrono::milliseconds(0))) exitSeen = std::chrono::steady_clock::now();
        const bool outputsOpen = child->output >= 0 || child->error >= 0;
        // A descendant keeping ssh's outputs open does not hold the result back for long.
        if (exitSeen && (!outputsOpen || std::chrono::steady_clock::now() - *exitSeen > std::chrono::seconds(1))) break;

        // Refills only when the last chunk is fully sent, so at most 64 KiB is held. An empty file
        // closes the input on the first pass, which gives the remote cat its end of file.
        if (child->input >= 0 && written == pending.size()) {
            pending = file.read(sizeof buffer);
            written = 0;
            if (pending.isEmpty()) ChildProcess::closeDescriptor(child->input); // end of the file, or a read error the size check will catch
        }
        // poll ignores negative descriptors, so closed ones need no special case. revents start at
        // 0, so an interrupted poll does nothing this round.
        pollfd fds[3] = {{child->input, POLLOUT, 0}, {child->output, POLLIN, 0}, {child->error, POLLIN, 0}};
        if (::poll(fds, 3, uploadPollMilliseconds) < 0 && errno != EINTR) break;

        if (fds[0].revents & (POLLOUT | POLLERR | POLLHUP)) {
            // The input is non-blocking, so a slow link cannot stall the reads or the cancellation
            // check. If 20000 of 65536 bytes are taken, the next round sends the other 45536.
            const ssize_t sent = ::write(child->input, pending.constData() + written, pending.size() - written);
            if (sent > 0) written += sent;
            else if (sent < 0 && errno != EAGAIN && errno != EINTR) ChildProcess::closeDescriptor(child->input); // the remote side stopped reading
        }
        for (const auto& [index, target] : {std::pair{1, &run.output}, std::pair{2, &run.errors}}) {
            int& fd = index == 1 ? child->output : child->error;
            // POLLHUP is read too: leftover data comes out first, then a read of 0 closes the
            // descriptor.
            if (!(fds[index].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got > 0) target->append(buffer, got);
            else if (got == 0 || errno != EINTR) ChildProcess::closeDescriptor(fd);
        }
    }
    run.status = exit->wait(std::chrono::seconds(10)).value_or(-1);
    return run;
}

} // namespace

QHash<QString, QString> stageRemoteAttachments(const QList<ChatAttachment>& attachments, const QString& threadID,
                                               const Host& host, const QSet<QString>& newAttachmentIDs,
                                               const std::stop_token& cancel, const QString& sshExecutable)
{
    throwIfCancelled(cancel);
    QHash<QString, QString> paths;
    if (!host.sshAlias) {
        for (const ChatAttachment& attachment : attachments) paths.insert(attachment.id, attachment.localPath);
        return paths;
    }
    const QString& alias = *host.sshAlias;
    // Checked before the empty list, so a bad alias is reported even with nothing to stage.
    if (!validSSHAlias(alias)) throw ZudevError::invalidHost();
    // Without this return, an empty list would reach the end with no folder and throw.
    if (attachments.isEmpty()) return paths;
    // The chat id is one folder name in the remote home; anything that could leave it is refused.
    if (threadID.isEmpty() || threadID == QStringLiteral(".") || threadID == QStringLiteral("..") || threadID.contains(u'/')
        || threadID.contains(QChar(0)))
        throw ZudevError::processFailed(QStringLiteral("Identifiant de chat invalide : ") + threadID);

    // With attachments a, b, c and c new, only a and b are probed and c is uploaded directly. An
    // empty set of new ids has everything probed.
    QList<ChatAttachment> older;
    for (const ChatAttachment& attachment : attachments)
        if (newAttachmentIDs.isEmpty() || !newAttachmentIDs.contains(attachment.id)) older.append(attachment);
    const ProbeResult probe = existingRemoteAttachments(older, threadID, alias, sshExecutable);
    std::optional<QString> folder = probe.folder;

    for (const ChatAttachment& attachment : attachments) {
        throwIfCancelled(cancel);
        if (probe.present.contains(attachment.id)) continue;

        // The size is compared with the record made when the file was added. The digest is taken
        // now, and the remote side checks the received bytes against it, so a change during the
        // transfer fails the upload.
        const AttachmentDigest digest = attachmentDigest(attachment.localPath, cancel);
        if (digest.byteCount != attachment.byteCount)
            throw ZudevError::processFailed(QStringLiteral("La pièce jointe ") + attachment.name
                                            + QStringLiteral(" a changé depuis son ajout."));

        const QString command = uploadCommand(threadID, storedName(attachment), digest.byteCount, digest.sha256);
        const UploadRun run = runUpload(
            sshExecutable, zudevSSHArguments(alias, command, false, uploadConnectTimeout, true, true),
            attachment.localPath, cancel);
        const std::optional<QString> announced = announcedFolder(QString::fromUtf8(run.output));
        // Tested before the announcement, so that the message carries ssh's own error output.
        if (run.status != 0)
            throw ZudevError::processFailed(QStringLiteral("Transfert de ") + attachment.name + QStringLiteral(" : ")
                                            + QString::fromUtf8(run.errors));
        if (!announced)
            throw ZudevError::processFailed(QStringLiteral("Transfert de ") + attachment.name
                                            + QStringLiteral(" : Erreur SSH."));
        // All files of a chat share one folder, so the first announcement serves for the rest.
        if (!folder) folder = announced;
    }

    if (!folder) throw ZudevError::processFailed(QStringLiteral("Erreur SSH."));
    // Covers both found and uploaded files: id a1 named photo.PNG in /home/u/.zudev/attachments/c1
    // gives /home/u/.zudev/attachments/c1/a1.png.
    for (const ChatAttachment& attachment : attachments)
        paths.insert(attachment.id, *folder + u'/' + storedName(attachment));
    return paths;
}
