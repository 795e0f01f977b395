/*
 * Starts the test sshd through its script and works on the remote account from this machine, with
 * runuser in place of ssh. One helper runs the outside programs to their end and returns their
 * output and status. The remaining functions act on the client's side: they put a fake agent where
 * the remote shell finds it, kill one ssh child picked out of /proc, and end the shared
 * connections whose sockets lie in the test's cache folder.
 */
#include "support/SshServer.h"

#include "platform/Paths.h"
#include "runtime/Utilities.h"
#include "support/Sandbox.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {
// Sets `status` to the exit code, or to -1 for a time-out, a program that did not start and one
// ended by a signal.
QByteArray runProgram(const QString& program, const QStringList& arguments, int* status, int timeoutMs = 60000)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    // A program that reads its input meets the end of file at once instead of waiting for the
    // time-out.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        *status = -1;
        return process.readAll() + "\n(time-out)";
    }
    *status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return process.readAll();
}
} // namespace

namespace SshServer {
QString alias() { return QStringLiteral("zudev-test"); }
QString closedAlias() { return QStringLiteral("zudev-test-closed"); }
QString user() { return QStringLiteral("zudev-test"); }
QString home() { return QStringLiteral("/home/zudev-test"); }
QString identityFile() { return QStringLiteral("/tmp/zudev-sshd/client_key"); }

void require()
{
    int status = 0;
    const QByteArray output = runProgram(QStringLiteral(ZUDEV_SOURCE_DIR "/tests/fixtures/sshd/start"), {}, &status);
    ASSERT_EQ(status, 0) << "the test sshd cannot start: " << output.constData();
}

Result runAsUser(const QString& command)
{
    Result result;
    // The `cd` takes relative paths away from the test's own working folder; if it fails, `&&`
    // keeps the command from running and the status tells.
    result.output = runProgram(QStringLiteral("/usr/sbin/runuser"),
                               {QStringLiteral("-u"), user(), QStringLiteral("--"), QStringLiteral("/bin/sh"),
                                QStringLiteral("-c"), QStringLiteral("cd && ") + command},
                               &result.status);
    return result;
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    // The bytes travel as base64, which has no character special to the shell, so quotes, newlines
    // and zero bytes arrive intact: a'b is sent as YSdi. The folder is the path up to its last
    // slash.
    const Result written = runAsUser(QStringLiteral("mkdir -p ") + shellQuoted(path.section(u'/', 0, -2)) +
                                     QStringLiteral(" && printf %s ") + QString::fromLatin1(bytes.toBase64()) +
                                     QStringLiteral(" | base64 -d > ") + shellQuoted(path));
    ASSERT_EQ(written.status, 0) << written.output.constData();
}

bool exists(const QString& path)
{
    // A command that could not run counts as a missing file too.
    return runAsUser(QStringLiteral("test -e ") + shellQuoted(path)).status == 0;
}

void installAgent(const QString& name)
{
    const QString target = QStringLiteral("/usr/games/") + name;
    const QByteArray script = Sandbox::readFile(QStringLiteral(ZUDEV_SOURCE_DIR "/tests/fixtures/agents/") + name);
    ASSERT_FALSE(script.isEmpty());
    QFile installed(target);
    if (installed.open(QIODevice::ReadOnly) && installed.readAll() == script) return;
    // Replaced in one rename: a test in another process may be starting the agent right now.
    const QString temporary = target + QStringLiteral(".tmp-") + QString::number(::getpid());
    // The process number keeps two test processes from writing the same temporary file.
    Sandbox::writeFile(temporary, script);
    // Set before the rename, so the new copy never stands under the agent's name without being
    // executable.
    QFile::setPermissions(temporary, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                         QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                         QFileDevice::ExeOther);
    ASSERT_EQ(::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(target).constData()), 0);
}

bool killOwnConnection(const QString& verb, const QString& threadID)
{
    const QByteArray self = QByteArray::number(::getpid());
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        QFile commandLine(QStringLiteral("/proc/%1/cmdline").arg(pid));
        // Passes over entries without these files and processes that ended since the listing.
        if (!stat.open(QIODevice::ReadOnly) || !commandLine.open(QIODevice::ReadOnly)) continue;
        const QByteArray fields = stat.readAll();
        // The command name stands in parentheses and may itself hold spaces or parentheses, so the
        // fields are counted from the last one: "812 (ssh) S 4242 …" leaves "S 4242 …", whose
        // second field is the parent process.
        if (fields.mid(fields.lastIndexOf(')') + 2).split(' ').value(1) != self) continue;
        const QString arguments = QString::fromUtf8(commandLine.readAll());
        // The verb is sought with its single quotes, so that a longer word containing it does not
        // match.
        if (arguments.startsWith(QStringLiteral("/usr/bin/ssh")) && arguments.contains(u'\'' + verb + u'\'')
            && arguments.contains(threadID))
            return ::kill(pid.toInt(), SIGKILL) == 0;
    }
    return false;
}

void closeMasterConnections()
{
    const QDir sockets(cachesDirectory() + QStringLiteral("/SSH"));
    // QDir lists sockets only when asked for System entries.
    for (const QFileInfo& socket : sockets.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        int status = 0;
        // ControlPath picks the connection; the alias is there because ssh requires a host. The
        // status is ignored, as a socket whose master has already gone is no failure of the test.
        runProgram(QStringLiteral("/usr/bin/ssh"),
                   {QStringLiteral("-o"), QStringLiteral("ControlPath=") + socket.filePath(), QStringLiteral("-O"),
                    QStringLiteral("exit"), alias()},
                   &status, 10000);
    }
}
} // namespace SshServer
