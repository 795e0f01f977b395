#include "support/SshServer.h"

#include "platform/Paths.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

namespace {
QByteArray runProgram(const QString& program, const QStringList& arguments, int* status, int timeoutMs = 60000)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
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
    result.output = runProgram(QStringLiteral("/usr/sbin/runuser"),
                               {QStringLiteral("-u"), user(), QStringLiteral("--"), QStringLiteral("/bin/sh"),
                                QStringLiteral("-c"), QStringLiteral("cd && ") + command},
                               &result.status);
    return result;
}

void closeMasterConnections()
{
    const QDir sockets(cachesDirectory() + QStringLiteral("/SSH"));
    for (const QFileInfo& socket : sockets.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        int status = 0;
        runProgram(QStringLiteral("/usr/bin/ssh"),
                   {QStringLiteral("-o"), QStringLiteral("ControlPath=") + socket.filePath(), QStringLiteral("-O"),
                    QStringLiteral("exit"), alias()},
                   &status, 10000);
    }
}
} // namespace SshServer
