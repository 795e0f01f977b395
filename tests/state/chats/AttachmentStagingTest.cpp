/*
 * Checks stageRemoteAttachments, which maps each attachment id to a path that the chat's host can
 * read. On this machine that is the local file itself. For an SSH host, a probe looks for intact
 * copies of attachments not marked as new, and whatever is new, missing or damaged is uploaded.
 * Copies lie in the remote home under .zudev/attachments and the chat id, named by attachment id
 * and lower-case extension, with a .sha256 file beside them. The first group passes a fake ssh
 * program as the last argument; the second leaves that argument out and works against the test
 * server.
 */
#include "state/chats/Attachments.h"

#include "model/ZudevError.h"
#include "platform/Cancellation.h"
#include "platform/Identifiers.h"
#include "support/Checks.h"
#include "support/FakePrograms.h"
#include "support/Sandbox.h"
#include "support/SshServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

using testing::HasSubstr;
using testing::StartsWith;

namespace {

// Writes the file before describing it, so byteCount agrees with the disk, which staging insists
// on; a mismatch has to be set afterwards. The folder has a space and an apostrophe in its name,
// and the content type is image/png whatever the name says.
ChatAttachment localAttachment(const QString& id, const QString& name, const QByteArray& bytes)
{
    const QString path = Sandbox::home() + QStringLiteral("/Attachments d'ici/") + id + u'-' + name;
    Sandbox::writeFile(path, bytes);
    return {id, QStringLiteral("MESSAGE"), QStringLiteral("CHAT"), name, path, QStringLiteral("image/png"), bytes.size()};
}

// The missing alias is what makes a host this machine. An empty alias does not: it counts as an
// SSH host and is refused as invalid.
const Host thisMachine{QStringLiteral("LOCAL"), QStringLiteral("Ce Mac"), std::nullopt, QStringLiteral("/")};

Host sshHost(const QString& alias)
{
    return {QStringLiteral("REMOTE"), QStringLiteral("Serveur"), alias, QStringLiteral("/")};
}

} // namespace

// ---- Without a real remote: what runs nothing, and the probe's answer as ssh gives it ----

TEST(AttachmentStaging, ThisMachineAndEmptyListsRunNothing)
{
    // The fake records its runs, so the one check at the end covers every call in this test.
    const QString ssh = FakePrograms::install(QStringLiteral("ssh"));
    const ChatAttachment a = localAttachment(QStringLiteral("A"), QStringLiteral("a.png"), "a");
    const ChatAttachment b = localAttachment(QStringLiteral("B"), QStringLiteral("b.png"), "bb");

    EXPECT_EQ(stageRemoteAttachments({a, b}, QStringLiteral("T"), thisMachine, {}, {}, ssh),
              (QHash<QString, QString>{{"A", a.localPath}, {"B", b.localPath}}));
    EXPECT_TRUE(stageRemoteAttachments({}, QStringLiteral("T"), sshHost(QStringLiteral("box")), {}, {}, ssh).isEmpty());
    // The list is empty here, yet the alias is still refused, so the alias check comes before the
    // shortcut for having nothing to send.
    for (const QString& alias : {QStringLiteral("-oProxyCommand=x"), QStringLiteral("a b"), QString()})
        EXPECT_EQ(errorText([&] { stageRemoteAttachments({}, QStringLiteral("T"), sshHost(alias), {}, {}, ssh); }),
                  QStringLiteral("Alias SSH invalide."))
            << qPrintable(alias);
    // The chat id becomes a single folder name: two dots would climb out of the attachments
    // folder, a slash would name a nested one, and an empty id would name the parent itself.
    for (const QString& chat : {QStringLiteral(".."), QStringLiteral("a/b"), QString()})
        EXPECT_THAT(errorText([&] { stageRemoteAttachments({a}, chat, sshHost(QStringLiteral("box")), {}, {}, ssh); })
                        .toStdString(),
                    StartsWith("Identifiant de chat invalide"))
            << qPrintable(chat);

    // Stopped before the call, so even the local case, which has nothing to run, must look at the
    // token.
    std::stop_source cancelled;
    cancelled.request_stop();
    EXPECT_THROW(stageRemoteAttachments({a}, QStringLiteral("T"), thisMachine, {}, cancelled.get_token(), ssh),
                 CancellationError);
    EXPECT_FALSE(FakePrograms::lastInvocation(ssh).ran);
}

TEST(AttachmentStaging, AFileChangedSinceItWasAddedIsRefusedBeforeAnyUpload)
{
    const QString ssh = FakePrograms::install(QStringLiteral("ssh"));
    ChatAttachment a = localAttachment(QStringLiteral("A"), QStringLiteral("schéma.png"), "four");
    // The file holds 4 bytes and the record now says 3. The size is compared before ssh is started
    // at all, probe included.
    a.byteCount = 3;
    EXPECT_EQ(errorText([&] { stageRemoteAttachments({a}, QStringLiteral("T"), sshHost(QStringLiteral("box")), {"A"}, {}, ssh); }),
              QStringLiteral("La pièce jointe schéma.png a changé depuis son ajout."));
    EXPECT_FALSE(FakePrograms::lastInvocation(ssh).ran);

    // A file that is gone counts as an error too, whatever size was recorded.
    a.localPath = Sandbox::home() + QStringLiteral("/gone.png");
    EXPECT_THROW(stageRemoteAttachments({a}, QStringLiteral("T"), sshHost(QStringLiteral("box")), {"A"}, {}, ssh), ZudevError);
}

TEST(AttachmentStaging, ProbeAnswersCountOnlyForProbedAttachments)
{
    // The stand-in answers every run alike: the folder, one probed id, and an id nobody asked about.
    const QString ssh = FakePrograms::install(
        QStringLiteral("ssh"), "__ZUDEV_FOLDER__/remote/home/.zudev/attachments/T\n__ZUDEV_PRESENT__A\n__ZUDEV_PRESENT__OTHER\n");
    const ChatAttachment a = localAttachment(QStringLiteral("A"), QStringLiteral("a.png"), "aaa");
    const ChatAttachment b = localAttachment(QStringLiteral("B"), QStringLiteral("b.PNG"), "bbbb");

    // Neither id is marked as new, so both are probed. A is reported present and keeps its copy, B
    // is not and gets uploaded, and OTHER must not appear in the result. The extension PNG of B
    // becomes png in the staged name.
    const auto paths = stageRemoteAttachments({a, b}, QStringLiteral("T"), sshHost(QStringLiteral("box")), {}, {}, ssh);
    EXPECT_EQ(paths, (QHash<QString, QString>{{"A", "/remote/home/.zudev/attachments/T/A.png"},
                                              {"B", "/remote/home/.zudev/attachments/T/B.png"}}));
    // Only the last run is kept, which is the upload, since the probe comes before it. The file's
    // bytes travel on standard input.
    const FakePrograms::Invocation last = FakePrograms::lastInvocation(ssh);
    EXPECT_EQ(last.input, QByteArray("bbbb")) << "only B travels";
    // The last argument is the remote command, with the file name in single quotes; the alias
    // stands just before it.
    EXPECT_THAT(last.arguments.last().toStdString(), HasSubstr("'B.png'"));
    EXPECT_EQ(last.arguments.at(last.arguments.size() - 2), QStringLiteral("box"));
}

TEST(AttachmentStaging, AFailedUploadReportsSshsErrorOutput)
{
    const QString ssh = Sandbox::home() + QStringLiteral("/refused-ssh");
    // The script reads all its input before failing, so the sender is not cut off by a closed pipe
    // and the error text is what gets reported. 255 is the status ssh uses for its own errors.
    Sandbox::writeFile(ssh, "#!/bin/sh\ncat >/dev/null\necho 'ssh: connect to host box port 22: Connection refused' >&2\nexit 255\n");
    // The written script needs the execute bit before it can be started.
    QFile::setPermissions(ssh, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const ChatAttachment a = localAttachment(QStringLiteral("A"), QStringLiteral("plan d'accès.pdf"), "pdf");
    // A is not marked as new, so the probe meets the same refusal first; the error that comes out
    // must still be the one of the transfer, with the file's name.
    EXPECT_EQ(errorText([&] { stageRemoteAttachments({a}, QStringLiteral("T"), sshHost(QStringLiteral("box")), {}, {}, ssh); }),
              QStringLiteral("Transfert de plan d'accès.pdf : ssh: connect to host box port 22: Connection refused\n"));
}

TEST(AttachmentStaging, CancellingAnUploadStopsSsh)
{
    const QString ssh = Sandbox::home() + QStringLiteral("/slow-ssh");
    const QString pidFile = Sandbox::home() + QStringLiteral("/slow-ssh.pid");
    // $0.pid gives the path in pidFile. exec replaces the shell with sleep under the same pid, so
    // the recorded number is that of the process that must end.
    Sandbox::writeFile(ssh, "#!/bin/sh\necho $$ > \"$0.pid\"\nexec sleep 60\n");
    QFile::setPermissions(ssh, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // This is more than a pipe usually holds and the script never reads its input, so the stop
    // meets an upload that is still unfinished.
    const ChatAttachment a = localAttachment(QStringLiteral("A"), QStringLiteral("a.png"), QByteArray(300'000, 'x'));

    std::stop_source stop;
    std::thread canceller([&] {
        // Waits until the script has written its pid, at most 2000 times 10 ms, or 20 s, then
        // stops in either case so that the test goes on.
        for (int waited = 0; waited < 2000 && QFileInfo(pidFile).size() == 0; ++waited) QThread::msleep(10);
        stop.request_stop();
    });
    // A is marked as new, which skips the probe and makes the first ssh run the upload itself.
    EXPECT_THROW(stageRemoteAttachments({a}, QStringLiteral("T"), sshHost(QStringLiteral("box")), {"A"}, stop.get_token(), ssh),
                 CancellationError);
    // EXPECT_THROW does not leave the test on failure, so the join is reached; a thread destroyed
    // while joinable would end the program.
    canceller.join();
    const qint64 pid = Sandbox::readFile(pidFile).trimmed().toLongLong();
    // No polling here: the process has to be gone by the time the call has thrown.
    EXPECT_FALSE(processIsAlive(pid)) << "the upload's ssh was terminated and awaited";
}

// ---- Against the test sshd ----

class RemoteAttachmentStaging : public SshTest {
protected:
    // The chat id is read only now, so a test that changes it gets its own folder removed.
    void TearDown() override
    {
        // Root-owned leftovers of the refusal cases go too.
        QDir(SshServer::home() + QStringLiteral("/.zudev/attachments/") + chat).removeRecursively();
        SshTest::TearDown();
    }

    QHash<QString, QString> stage(const QList<ChatAttachment>& attachments, const QSet<QString>& newIDs)
    {
        return stageRemoteAttachments(attachments, chat, sshHost(SshServer::alias()), newIDs);
    }

    QString folder() const { return SshServer::home() + QStringLiteral("/.zudev/attachments/") + chat; }

    // Commands start in the server user's home, which is why some below use relative paths. Output
    // is trimmed, so callers compare without the final line break. A failing command is reported
    // but does not stop the test.
    static QByteArray remote(const QString& command)
    {
        const SshServer::Result result = SshServer::runAsUser(command);
        EXPECT_EQ(result.status, 0) << command.toStdString() << ": " << result.output.toStdString();
        return result.output.trimmed();
    }
    // A staged copy's inode: a new upload renames a new file into place, so it changes.
    QByteArray inode(const QString& path) const { return remote(QStringLiteral("stat -c %i ") + shellQuotedPath(path)); }
    // Each apostrophe closes the quotes, adds an escaped one and opens them again: l'a becomes
    // 'l'\''a'. The path is taken by value because replace changes it.
    static QString shellQuotedPath(QString path) { return u'\'' + path.replace(u'\'', QStringLiteral("'\\''")) + u'\''; }

    // GoogleTest builds a new fixture object for each test, so each starts with a fresh id and no
    // staged files.
    QString chat = newIdentifier();
};

TEST_F(RemoteAttachmentStaging, UploadsOnceThenFindsCopiesIntact)
{
    // Three MiB plus 17 bytes, so the length is no multiple of a usual block size. The multiplier
    // is odd, so every run of 256 bytes holds each byte value once, zeros and line breaks
    // included.
    QByteArray large(3 * 1048576 + 17, '\0');
    for (qsizetype i = 0; i < large.size(); ++i) large[i] = char((i * 7919) % 256);
    const ChatAttachment image = localAttachment(newIdentifier(), QStringLiteral("capture.PNG"), "\x89PNG image");
    const ChatAttachment archive = localAttachment(newIdentifier(), QStringLiteral("données brutes.tar.gz"), large);
    // The extension is lower-cased, and only its last part is kept: tar.gz ends up as gz.
    const QString imagePath = folder() + u'/' + image.id + QStringLiteral(".png");
    const QString archivePath = folder() + u'/' + archive.id + QStringLiteral(".gz");
    const QHash<QString, QString> expected{{image.id, imagePath}, {archive.id, archivePath}};

    EXPECT_EQ(stage({image, archive}, {image.id, archive.id}), expected);
    EXPECT_EQ(remote(QStringLiteral("cat ") + shellQuotedPath(imagePath)), QByteArray("\x89PNG image"));
    // The digest file holds the bare digest; cut drops the dash that sha256sum prints after it
    // when reading standard input.
    EXPECT_EQ(remote(QStringLiteral("sha256sum < ") + shellQuotedPath(archivePath) + QStringLiteral(" | cut -d ' ' -f 1")),
              remote(QStringLiteral("cat ") + shellQuotedPath(archivePath + QStringLiteral(".sha256"))));
    EXPECT_EQ(remote(QStringLiteral("wc -c < ") + shellQuotedPath(archivePath)).toLongLong(), large.size());
    // Folder and file are open to their owner alone.
    EXPECT_EQ(remote(QStringLiteral("stat -c %a ") + shellQuotedPath(folder())), QByteArray("700"));
    EXPECT_EQ(remote(QStringLiteral("stat -c %a ") + shellQuotedPath(imagePath)), QByteArray("600"));
    // grep -c prints 0 but exits with 1 when nothing matches; the added true keeps that from being
    // reported as a failed command.
    EXPECT_EQ(remote(QStringLiteral("ls -A ") + shellQuotedPath(folder()) + QStringLiteral(" | grep -c part- || true")),
              QByteArray("0"));

    const QByteArray imageInode = inode(imagePath), archiveInode = inode(archivePath);
    EXPECT_EQ(stage({image, archive}, {}), expected);
    EXPECT_EQ(inode(imagePath), imageInode) << "an intact copy is not sent again";
    EXPECT_EQ(inode(archivePath), archiveInode);

    // An attachment new with this request is always sent.
    EXPECT_EQ(stage({image, archive}, {image.id}), expected);
    // Being marked as new forces the image to be sent although its copy is intact, while the
    // archive beside it is left alone.
    EXPECT_NE(inode(imagePath), imageInode);
    EXPECT_EQ(inode(archivePath), archiveInode);
}

TEST_F(RemoteAttachmentStaging, DamagedCopiesAreReplaced)
{
    const ChatAttachment file = localAttachment(newIdentifier(), QStringLiteral("notes.txt"), "version locale");
    const QString path = folder() + u'/' + file.id + QStringLiteral(".txt");
    const QString quoted = shellQuotedPath(path);
    struct Case {
        const char* name;
        QString damage;
    };
    // The first damage keeps the length at 14 bytes, so only the digest can reveal it. A missing
    // or wrong digest file makes even a good copy count as damaged.
    const Case cases[] = {
        {"same size, other bytes", QStringLiteral("printf 'VERSION LOCALE' > ") + quoted},
        {"other size", QStringLiteral("printf 'court' > ") + quoted},
        {"digest file missing", QStringLiteral("rm ") + shellQuotedPath(path + QStringLiteral(".sha256"))},
        {"staged file missing", QStringLiteral("rm ") + quoted},
        {"digest file of other bytes", QStringLiteral("echo 0000 > ") + shellQuotedPath(path + QStringLiteral(".sha256"))},
    };
    // The first upload is forced; the rounds below pass no new ids, so each repair depends on the
    // probe noticing the damage.
    stage({file}, {file.id});
    for (const Case& c : cases) {
        remote(c.damage);
        EXPECT_EQ(stage({file}, {}).value(file.id), path) << c.name;
        EXPECT_EQ(remote(QStringLiteral("cat ") + quoted), QByteArray("version locale")) << c.name;
    }
}

TEST_F(RemoteAttachmentStaging, UnsafeFoldersAreRefused)
{
    const ChatAttachment file = localAttachment(newIdentifier(), QStringLiteral("secret.txt"), "à ne pas exposer");
    const QString elsewhere = QStringLiteral("/tmp/zudev-elsewhere-") + chat;
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    const Case cases[] = {
        {"a link in place of the chat folder",
         [&] { remote(QStringLiteral("mkdir -p .zudev/attachments ") + elsewhere + QStringLiteral(" && ln -s ") + elsewhere
                      + u' ' + shellQuotedPath(folder())); }},
        {"a chat folder owned by someone else",
         [&] {
             // The server's user makes the parent folder first, so that only the chat folder
             // itself has a foreign owner.
             remote(QStringLiteral("mkdir -p .zudev/attachments"));
             ASSERT_TRUE(QDir().mkpath(folder())); // made by root here
             // Qt keeps permissions as one hex digit per class of user, so this opens the folder
             // to everyone. Writing would work, and the refusal has to come from the ownership.
             QFile::setPermissions(folder(), QFileDevice::Permissions(0x7777));
         }},
        {"a file in place of the chat folder",
         [&] { remote(QStringLiteral("mkdir -p .zudev/attachments && echo x > ") + shellQuotedPath(folder())); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        EXPECT_EQ(errorText([&] { stage({file}, {}); }),
                  QStringLiteral("Transfert de secret.txt : Dossier des pièces jointes refusé : ") + folder()
                      + QStringLiteral(" est un lien ou appartient à un autre utilisateur.\n"));
        // Nothing may have been written through the link. The folder it points to stays until
        // after the loop, because this check looks at it in every round.
        EXPECT_EQ(remote(QStringLiteral("ls -A ") + elsewhere + QStringLiteral(" 2>/dev/null | wc -l")), QByteArray("0"));
        // Takes away a link or a plain file and fails on a real folder, which the next line
        // handles. In this order the recursive removal never meets the link and so cannot reach
        // its target.
        QFile::remove(folder());
        QDir(folder()).removeRecursively();
    }
    remote(QStringLiteral("rm -rf ") + elsewhere);
}

TEST_F(RemoteAttachmentStaging, QuotesEveryValueAndRefusesAFolderInTheWay)
{
    // Set before folder() is first used, since every path is built from it. Without single quotes
    // the remote shell would expand the variable and run the command in backticks.
    chat = QStringLiteral("chat d'été $HOME `id`");
    // The id needs the odd characters as well, because it becomes the name of the staged file.
    const ChatAttachment odd = localAttachment(QStringLiteral("pièce d'identité"), QStringLiteral("l'essai final.png"), "octets");
    const QString path = folder() + QStringLiteral("/pièce d'identité.png");
    EXPECT_EQ(stage({odd}, {odd.id}).value(odd.id), path);
    EXPECT_EQ(remote(QStringLiteral("cat ") + shellQuotedPath(path)), QByteArray("octets"));

    const ChatAttachment blocked = localAttachment(newIdentifier(), QStringLiteral("b.png"), "b");
    const QString blockedPath = folder() + u'/' + blocked.id + QStringLiteral(".png");
    // A plain mv onto an existing folder would put the file inside it and succeed, so this case
    // must be noticed and reported as a failed transfer.
    remote(QStringLiteral("mkdir ") + shellQuotedPath(blockedPath));
    EXPECT_THAT(errorText([&] { stage({blocked}, {blocked.id}); }).toStdString(), StartsWith("Transfert de b.png : "));
    EXPECT_EQ(remote(QStringLiteral("ls -A ") + shellQuotedPath(folder()) + QStringLiteral(" | grep -c part- || true")),
              QByteArray("0"))
        << "the partial files went with the failed upload";
}
