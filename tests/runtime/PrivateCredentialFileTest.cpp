/*
 * Exercises a credential file through save, load and clear, looking at the result on disk as well
 * as the returned value. Contents must come back byte for byte, rights must be private, and
 * anything other than a regular file of acceptable size must be refused. The tests share one path,
 * built afresh by credential(), so the disk is the only state passed from one step to the next.
 * Failures are compared by their French message, which tells the causes apart.
 */
#include "runtime/PrivateCredentialFile.h"
#include "model/ZudevError.h"
#include "support/Sandbox.h"

#include <QDir>
#include <fcntl.h>
#include <future>
#include <gtest/gtest.h>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// lstat examines a link itself instead of following it, so a link left at the path can't pass for
// the file behind it.
int modeOf(const QString& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << qPrintable(path);
    return st.st_mode & 0777;
}

QString errorText(const std::function<void()>& action)
{
    try {
        action();
    } catch (const ZudevError& error) {
        return error.errorDescription();
    }
    // Returned when nothing was thrown, so a missing error shows up as a plain text mismatch.
    // Exceptions of other types pass through and fail the test.
    return QStringLiteral("<no error>");
}

PrivateCredentialFile credential()
{
    return {PrivateCredentialFile::credentialsDirectory() + "/openrouter.key"};
}

QStringList leftovers()
{
    // Hidden files are listed because a temporary file may have a dotted name. Folders are not.
    return QDir(PrivateCredentialFile::credentialsDirectory()).entryList(QDir::Files | QDir::Hidden);
}
} // namespace

TEST(PrivateCredentialFile, MissingFileIsAbsentAndEmptyFileIsEmpty)
{
    EXPECT_EQ(credential().load(), std::nullopt);
    Sandbox::writeFile(credential().path, "");
    ASSERT_TRUE(credential().load().has_value());
    EXPECT_TRUE(credential().load()->isEmpty());
}

TEST(PrivateCredentialFile, SaveIsPrivateAtomicAndExact)
{
    const QString folder = PrivateCredentialFile::credentialsDirectory();
    // The folder exists with wider rights before the save, which must tighten it to 0700 and not
    // only set the mode on creation.
    QDir().mkpath(folder);
    ::chmod(QFile::encodeName(folder).constData(), 0755);

    credential().save("first secret that is longer");
    // The explicit length of 11 carries the bytes past the NUL. Being shorter than the first
    // secret, this one would also reveal an old tail left behind.
    credential().save(QByteArray("sk-\0\n tail ", 11));
    EXPECT_EQ(credential().load(), QByteArray("sk-\0\n tail ", 11));
    EXPECT_EQ(modeOf(credential().path), 0600);
    EXPECT_EQ(modeOf(folder), 0700);
    EXPECT_EQ(leftovers(), QStringList{"openrouter.key"});
}

TEST(PrivateCredentialFile, SizeLimits)
{
    credential().save(QByteArray(65536, 'k'));
    EXPECT_EQ(credential().load()->size(), 65536);

    // The accepted sizes run from 1 to 65536 bytes. Both values just outside are refused before
    // the old file is touched.
    for (const QByteArray& bad : {QByteArray(), QByteArray(65537, 'x')}) {
        EXPECT_EQ(errorText([&] { credential().save(bad); }), QStringLiteral("Identifiants Zudev invalides."));
        EXPECT_EQ(credential().load()->size(), 65536) << "the old file stays";
    }

    // Written around save(), which would refuse it, so that load() has to apply the limit itself.
    Sandbox::writeFile(credential().path, QByteArray(65537, 'x'));
    EXPECT_EQ(errorText([] { credential().load(); }), QStringLiteral("Fichier d’identifiants Zudev invalide."));
    EXPECT_EQ(leftovers(), QStringList{"openrouter.key"});
}

TEST(PrivateCredentialFile, RefusesLinksAndFolders)
{
    const QString target = Sandbox::root() + "/real.key";
    Sandbox::writeFile(target, "valid");
    QDir().mkpath(PrivateCredentialFile::credentialsDirectory());
    // The target is a readable, valid credential, so the refusal can only come from the link.
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(credential().path).constData()), 0);
    EXPECT_EQ(errorText([] { credential().load(); }), QStringLiteral("Impossible de lire les identifiants privés de Zudev."));

    // Saving replaces the link itself, never writes through it.
    credential().save("new");
    EXPECT_EQ(Sandbox::readFile(target), QByteArray("valid"));
    EXPECT_EQ(credential().load(), QByteArray("new"));

    const PrivateCredentialFile folder{PrivateCredentialFile::credentialsDirectory() + "/folder.key"};
    QDir().mkpath(folder.path);
    EXPECT_EQ(errorText([&] { folder.load(); }), QStringLiteral("Fichier d’identifiants Zudev invalide."));
}

// A FIFO at the path is no regular file: refused at once, never waited on for a writer.
TEST(PrivateCredentialFile, RefusesAFifoWithoutWaiting)
{
    QDir().mkpath(PrivateCredentialFile::credentialsDirectory());
    const QByteArray fifo = QFile::encodeName(credential().path);
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    // The promise is shared with the detached thread so that it still exists if the test returns
    // first.
    auto result = std::make_shared<std::promise<QString>>();
    std::future<QString> answer = result->get_future();
    std::thread([result] { result->set_value(errorText([] { credential().load(); })); }).detach();
    if (answer.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        // A writer that comes and goes lets the blocked reader return.
        ::close(::open(fifo.constData(), O_WRONLY | O_NONBLOCK));
        // Waits for the reader to finish, so it does not run on into the next test.
        answer.wait();
        FAIL() << "load() waited for a writer";
    }
    EXPECT_EQ(answer.get(), QStringLiteral("Fichier d’identifiants Zudev invalide."));
}

TEST(PrivateCredentialFile, ClearIsIdempotentAndRemovesLinksNotTargets)
{
    credential().clear();
    credential().save("secret");
    credential().clear();
    credential().clear();
    EXPECT_EQ(credential().load(), std::nullopt);

    const QString target = Sandbox::root() + "/target.key";
    Sandbox::writeFile(target, "keep");
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(credential().path).constData()), 0);
    credential().clear();
    EXPECT_EQ(Sandbox::readFile(target), QByteArray("keep"));
    // QFileInfo::exists follows links. As the target still exists, false proves that the link
    // itself is gone.
    EXPECT_FALSE(QFileInfo::exists(credential().path));
}

TEST(PrivateCredentialFile, FailedSaveLeavesNoTemporaryFile)
{
    credential().save("old");
    // A folder in place of the file makes the rename fail after the temporary file was written.
    const PrivateCredentialFile blocked{PrivateCredentialFile::credentialsDirectory() + "/blocked.key"};
    QDir().mkpath(blocked.path + "/inside");
    EXPECT_EQ(errorText([&] { blocked.save("x"); }), QStringLiteral("Impossible d’enregistrer les identifiants Zudev."));
    // The folder named blocked.key is not listed, so the one expected name means no temporary file
    // remains.
    QStringList files = leftovers();
    EXPECT_EQ(files, QStringList{"openrouter.key"});
}
