/*
 * Checks how captures are stored on disk: which files are pruned, who may read the folder, and
 * which errors are raised. Each test prepares paths under the sandbox root, calls
 * CaptureFolder::store and reads the result back from the file system. The last argument of store
 * is true where the folder has to be private to the user.
 */
#include "deskhand/CaptureFolder.h"
#include "deskhand/ComputerError.h"
#include "support/Sandbox.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace deskhand;

namespace {
// Hidden files are listed too, so a leftover temporary file would break the comparison.
QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// lstat looks at a link itself rather than its destination. The structure starts zeroed, so a
// missing path gives 0.
int mode(const QString& path)
{
    struct stat info {};
    ::lstat(QFile::encodeName(path).constData(), &info);
    return int(info.st_mode & 0777);
}
} // namespace

TEST(DeskhandCaptureFolder, KeepsTheTwelveNewestAndNothingElse)
{
    const QString folder = Sandbox::root() + "/chat/captures";
    QStringList older;
    for (int i = 0; i < 13; ++i) {
        older.append(CaptureFolder::captureName(1700000000000 + i, "0A1B2C"));
        Sandbox::writeFile(folder + '/' + older.last(), "old");
    }
    // Names outside the exact pattern belong to someone else.
    const QStringList others{"capture-notes.txt", "capture-1700000000000-abcdef.png", "capture-.png", "latest.png",
                             "screenshot.png"};
    // The lowercase suffix in "-abcdef.png" is the near miss: only uppercase hexadecimal digits
    // match.
    for (const QString& name : others) Sandbox::writeFile(folder + '/' + name, "other");

    const QString written = CaptureFolder::store(folder, "PNG", false);
    const QString name = QFileInfo(written).fileName();
    EXPECT_TRUE(CaptureFolder::isCaptureName(name)) << name.toStdString();
    EXPECT_EQ(name.size(), QStringLiteral("capture-1700000000000-0A1B2C.png").size());
    // 13 old captures and the new one make 14; keeping 12 drops the two oldest, so 11 old ones
    // remain beside the new one.
    QStringList expected = others + older.mid(2) + QStringList{name};
    expected.sort();
    EXPECT_EQ(entries(folder), expected) << "no temporary file left either";
    // latest.png was planted with "other", so this shows that it is overwritten.
    EXPECT_EQ(Sandbox::readFile(folder + "/latest.png"), "PNG");
    EXPECT_EQ(Sandbox::readFile(written), "PNG");
}

TEST(DeskhandCaptureFolder, DefaultFolderIsPrivate)
{
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(Sandbox::root() + "/run"));
    EXPECT_EQ(CaptureFolder::defaultDirectory(), Sandbox::root() + "/run/deskhand");
    qunsetenv("XDG_RUNTIME_DIR");
    const QString folder = CaptureFolder::defaultDirectory();
    EXPECT_EQ(folder, Sandbox::cacheHome() + "/deskhand");

    CaptureFolder::store(folder, "PNG", true);
    EXPECT_EQ(mode(folder), 0700);
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    // The folder now exists with mode 0755, so store must tighten it again and not only set the
    // mode on creation.
    CaptureFolder::store(folder, "PNG", true);
    EXPECT_EQ(mode(folder), 0700) << "closed again";

    // A link planted where the folder goes is not followed.
    const QString planted = Sandbox::root() + "/planted";
    QDir().mkpath(Sandbox::root() + "/elsewhere");
    QFile::link(Sandbox::root() + "/elsewhere", planted);
    try {
        CaptureFolder::store(planted, "PNG", true);
        // Reached only if store returned without throwing.
        ADD_FAILURE();
    } catch (const ComputerError& error) {
        EXPECT_EQ(error.message(), "Le dossier de captures " + planted + " n'est pas un dossier privé de l'utilisateur.");
    }
    // The destination exists and is writable, so following the link would have left files here.
    EXPECT_EQ(entries(Sandbox::root() + "/elsewhere"), QStringList());
}

TEST(DeskhandCaptureFolder, UnwritableFolder)
{
    const QString file = Sandbox::root() + "/file";
    // A regular file stands where a parent folder is needed, which makes creation fail even for
    // root, unlike missing permissions.
    Sandbox::writeFile(file, "x");
    try {
        CaptureFolder::store(file + "/captures", "PNG", false);
        ADD_FAILURE();
    } catch (const ComputerError& error) {
        // Only the start is compared, because the reason after the colon comes from the failure
        // itself.
        EXPECT_TRUE(error.message().startsWith("Impossible d'écrire la capture dans " + file + "/captures : "))
            << error.message().toStdString();
    }
}
