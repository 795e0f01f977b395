/*
 * Builds throwaway repositories for tests by running the real git, on this machine through
 * QProcess and on the SSH test server through a remote shell. GitRepo's constructor and commitAll
 * go through git, which wraps run and turns a non-zero status into a test failure. The file
 * helpers change the same folder directly, so their edits stay unstaged until commitAll. The
 * remote functions share the folder path that create returns.
 */
#include "code/workspace/GitFixture.h"

#include "runtime/Utilities.h"
#include "support/Sandbox.h"
#include "support/SshServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QUuid>
#include <gtest/gtest.h>

GitRepo::GitRepo(const QString& path, const QStringList& initArguments) : m_path(path)
{
    QDir().mkpath(path);
    git(QStringList{QStringLiteral("init"), QStringLiteral("-q")} + initArguments);
    // Commits need an author, so one is stored in the repository and commitAll does not depend on
    // the machine's own git settings.
    git({QStringLiteral("config"), QStringLiteral("user.name"), QStringLiteral("Zudev Test")});
    git({QStringLiteral("config"), QStringLiteral("user.email"), QStringLiteral("test@zudev.invalid")});
}

int GitRepo::run(const QStringList& arguments, QByteArray* output) const
{
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(QStringLiteral("/usr/bin/git"), QStringList{QStringLiteral("-C"), m_path} + arguments);
    process.waitForFinished(60000);
    if (output) *output = process.readAllStandardOutput();
    // A crashed process has no meaningful exit code; -1 lies outside the 0 to 255 git can return.
    if (process.exitStatus() != QProcess::NormalExit) return -1;
    return process.exitCode();
}

QString GitRepo::git(const QStringList& arguments) const
{
    QByteArray output;
    const int status = run(arguments, &output);
    EXPECT_EQ(status, 0) << "git " << arguments.join(u' ').toStdString();
    while (output.endsWith('\n')) output.chop(1);
    return QString::fromUtf8(output);
}

void GitRepo::write(const QString& relative, const QByteArray& bytes, bool executable) const
{
    const QString file = m_path + u'/' + relative;
    QDir().mkpath(QFileInfo(file).path());
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate)) << file.toStdString();
    out.write(bytes);
    out.close();
    // Spelled out as 0644 or 0755 so that the umask has no say, and so that rewriting an
    // executable file without the flag drops the bit, which git records as a mode change.
    QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
    if (executable) permissions |= QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
    out.setPermissions(permissions);
}

QByteArray GitRepo::read(const QString& relative) const
{
    QFile in(m_path + u'/' + relative);
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

bool GitRepo::exists(const QString& relative) const
{
    // exists() follows links, so a link whose target is gone needs the second test.
    return QFileInfo(m_path + u'/' + relative).exists() || QFileInfo(m_path + u'/' + relative).isSymLink();
}

void GitRepo::remove(const QString& relative) const
{
    QFile::remove(m_path + u'/' + relative);
}

void GitRepo::commitAll(const QString& message) const
{
    git({QStringLiteral("add"), QStringLiteral("-A")});
    // Without --allow-empty git exits non-zero when nothing is staged, and that would fail the
    // test.
    git({QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("--allow-empty"), QStringLiteral("-m"), message});
}

namespace RemoteFolder {

QString create(const QString& inner)
{
    QString folder = SshServer::home() + QStringLiteral("/code-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (!inner.isEmpty()) folder += u'/' + inner;
    const SshServer::Result made = SshServer::runAsUser(QStringLiteral("mkdir -p ") + shellQuoted(folder));
    EXPECT_EQ(made.status, 0) << made.output.constData();
    return folder;
}

QByteArray run(const QString& folder, const QString& command)
{
    // The test's own sandbox variables would point the user's git at folders it cannot read.
    const SshServer::Result result = SshServer::runAsUser(
        QStringLiteral("export HOME=") + shellQuoted(SshServer::home())
        + QStringLiteral(" && unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME TMPDIR && cd ") + shellQuoted(folder)
        + QStringLiteral(" && ") + command);
    EXPECT_EQ(result.status, 0) << command.toStdString() << ": " << result.output.constData();
    return result.output;
}

void remove(const QString& folder)
{
    // Fields 0 to 3 are the empty text before the first slash, two home folders and the code
    // folder, so anything create appended as inner goes too.
    const QString top = folder.section(u'/', 0, 3); // /home/zudev-test/code-<uuid>
    SshServer::runAsUser(QStringLiteral("rm -rf ") + shellQuoted(top));
}

} // namespace RemoteFolder

void useFrenchGit()
{
    const QString locales = Sandbox::temp() + QStringLiteral("/locales");
    QDir().mkpath(locales);
    ASSERT_EQ(runShort(QStringLiteral("/usr/bin/localedef"),
                       {QStringLiteral("-i"), QStringLiteral("fr_FR"), QStringLiteral("-f"), QStringLiteral("UTF-8"),
                        locales + QStringLiteral("/fr_FR.UTF-8")},
                       std::nullopt, 60)
                  .status,
              0);
    // Child processes inherit both variables, and they stay set after this function returns.
    qputenv("LOCPATH", locales.toUtf8());
    qputenv("LC_ALL", "fr_FR.UTF-8");
    // The root folder is no repository, so git's complaint shows its language; the text is
    // checked, not the status.
    ASSERT_TRUE(runShort(QStringLiteral("/usr/bin/git"), {QStringLiteral("-C"), QStringLiteral("/"), QStringLiteral("rev-parse")},
                         std::nullopt, 10)
                    .output.contains(QStringLiteral("dépôt")));
}
