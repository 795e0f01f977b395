/*
 * Checks how a folder's working state is captured as a git tree and how two such trees become a
 * turn's list of changed files. A capture yields a tree id, or nothing outside a work tree or when
 * git fails; it goes through a temporary copy of the index, so the user's own index stays as it
 * was. The comparison takes the ids captured before and after a turn and gives each file's status
 * and line counts. The same steps are run on this machine, in a subfolder and over SSH.
 */
#include "code/workspace/GitFixture.h"
#include "code/workspace/TurnTrees.h"
#include "support/Sandbox.h"
#include "support/SshServer.h"

#include <QDir>
#include <gtest/gtest.h>

namespace {
const Host local{"LOCAL", "Ce Mac", std::nullopt, "/"};

// Hidden entries count too, so a leftover whose name starts with a dot is also found.
QStringList tempFiles()
{
    return QDir(Sandbox::temp()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

QStringList treeFiles(const GitRepo& repo, const QString& tree)
{
    return repo.git({"ls-tree", "-r", "--name-only", tree}).split(u'\n', Qt::SkipEmptyParts);
}

// 7 and 256 share no factor, so the first 256 bytes take every value once, NUL included, and a NUL
// near the start makes git treat the file as binary. Two seeds give contents that differ in every
// byte.
QByteArray binary(char seed)
{
    QByteArray bytes(300, '\0');
    for (int i = 0; i < bytes.size(); ++i) bytes[i] = char(seed + i * 7);
    return bytes;
}
} // namespace

TEST(TurnTrees, NothingOutsideAWorkTreeOrOnFailureAndNoTempFileLeft)
{
    const QString plain = Sandbox::root() + "/plain";
    QDir().mkpath(plain);
    EXPECT_EQ(captureTurnTree(local, plain), std::nullopt);
    EXPECT_EQ(captureTurnTree(local, Sandbox::root() + "/missing"), std::nullopt);

    // A broken index makes git fail after the temporary copy exists.
    const GitRepo repo(Sandbox::root() + "/broken");
    repo.write("a", "a");
    // Creates the index file that the next line spoils; without one the capture would have nothing
    // broken to copy.
    repo.git({"add", "a"});
    Sandbox::writeFile(repo.path() + "/.git/index", "not an index");
    EXPECT_EQ(captureTurnTree(local, repo.path()), std::nullopt);
    EXPECT_EQ(tempFiles(), QStringList());
}

TEST(TurnTrees, CapturesTheWorkingStateWithoutTouchingTheIndex)
{
    const GitRepo repo(Sandbox::root() + "/repo");
    repo.write(".gitignore", "*.log\n");
    repo.write("kept.txt", "one\n");
    repo.write("noise.log", "ignored\n");
    // No commit and no index file yet.
    ASSERT_FALSE(QFile::exists(repo.path() + "/.git/index"));
    const std::optional<QString> fresh = captureTurnTree(local, repo.path());
    ASSERT_TRUE(fresh);
    EXPECT_EQ(treeFiles(repo, *fresh), (QStringList{".gitignore", "kept.txt"}));
    EXPECT_FALSE(QFile::exists(repo.path() + "/.git/index"));

    repo.commitAll();
    repo.write("kept.txt", "staged\n");
    repo.git({"add", "kept.txt"});
    // Three versions now exist: "one" committed, "staged" in the index and this one on disk. The
    // tree must hold the one on disk, along with the untracked new.txt but not the ignored
    // noise.log.
    repo.write("kept.txt", "staged and edited\n");
    repo.write("new.txt", "new\n");
    // Compared byte for byte, so even a rewrite that left the staged content alone would show.
    const QByteArray indexBefore = Sandbox::readFile(repo.path() + "/.git/index");
    const std::optional<QString> tree = captureTurnTree(local, repo.path());
    ASSERT_TRUE(tree);
    EXPECT_EQ(Sandbox::readFile(repo.path() + "/.git/index"), indexBefore);
    // The text comes back without its final line break.
    EXPECT_EQ(repo.git({"show", *tree + ":kept.txt"}), "staged and edited");
    EXPECT_EQ(treeFiles(repo, *tree), (QStringList{".gitignore", "kept.txt", "new.txt"}));
    EXPECT_EQ(tempFiles(), QStringList());
}

TEST(TurnTrees, GitWarningsDoNotVoidTheCapture)
{
    const GitRepo repo(Sandbox::root() + "/repo");
    repo.write("a.txt", "a\n");
    repo.commitAll();
    // `git add` warns about a repository inside the folder.
    const GitRepo inner(repo.path() + "/vendor/lib");
    inner.write("x", "x");
    // Git refuses to add an inner repository without a commit. With one, it records the folder as
    // a single entry, so vendor/lib is listed and its file x is not.
    inner.commitAll();
    const std::optional<QString> tree = captureTurnTree(local, repo.path());
    ASSERT_TRUE(tree);
    EXPECT_EQ(treeFiles(repo, *tree), (QStringList{"a.txt", "vendor/lib"}));
}

TEST(TurnTrees, Sha256RepositoriesGiveLongIds)
{
    const GitRepo repo(Sandbox::root() + "/repo", {"--object-format=sha256"});
    repo.write("a.txt", "a\n");
    const std::optional<QString> before = captureTurnTree(local, repo.path());
    ASSERT_TRUE(before);
    // 64 hexadecimal digits, where SHA-1 ids have 40: code that expects one fixed length would
    // refuse these trees.
    EXPECT_EQ(before->size(), 64);
    repo.write("a.txt", "a\nb\n");
    const std::optional<QString> after = captureTurnTree(local, repo.path());
    ASSERT_TRUE(after);
    const std::optional<TurnChanges> changes = loadTurnChanges(local, repo.path(), *before, *after, "M", "T");
    ASSERT_TRUE(changes);
    EXPECT_EQ(changes->files, (QList<TurnFileChange>{{"a.txt", "M", 1, 0}}));
}

TEST(TurnTrees, ChangesBetweenTwoTrees)
{
    const GitRepo repo(Sandbox::root() + "/repo");
    QByteArray long_text;
    // 310 bytes in all. The turn moves the file and adds the 9 bytes of "one more", and 310 of 319
    // bytes is 97 percent: hence R097 below, a rename with one added line.
    for (int i = 0; i < 40; ++i) long_text += "line " + QByteArray::number(i) + "\n";
    repo.write("moved/from.txt", long_text);
    repo.write("image.bin", binary(1));
    repo.write("gone.txt", "a\nb\nc\n");
    repo.write("edited.txt", "1\n2\n");
    repo.commitAll();
    const QString before = *captureTurnTree(local, repo.path());

    repo.remove("moved/from.txt");
    repo.write("moved/to name.txt", long_text + "one more\n");
    repo.write("image.bin", binary(2));
    repo.remove("gone.txt");
    // "2" becomes "two" and "3" is new: two lines added, one removed.
    repo.write("edited.txt", "1\ntwo\n3\n");
    repo.write("added.txt", "x\n");
    const QString after = *captureTurnTree(local, repo.path());

    const Date start = Date::now();
    const std::optional<TurnChanges> changes = loadTurnChanges(local, repo.path(), before, after, "MESSAGE", "THREAD");
    ASSERT_TRUE(changes);
    EXPECT_EQ(changes->messageID, "MESSAGE");
    EXPECT_EQ(changes->threadID, "THREAD");
    EXPECT_EQ(changes->beforeTree, before);
    EXPECT_EQ(changes->afterTree, after);
    EXPECT_GE(changes->capturedAt, start);
    EXPECT_EQ(changes->error, std::nullopt);
    EXPECT_EQ(changes->activities, std::nullopt);
    const QList<TurnFileChange> expected{
        {"added.txt", "A", 1, 0},
        {"edited.txt", "M", 2, 1},
        {"gone.txt", "D", 0, 3},
        {"image.bin", "M", std::nullopt, std::nullopt},
        {"moved/to name.txt", "R097", 1, 0},
    };
    EXPECT_EQ(changes->files, expected);

    // Equal trees give an empty list, which differs from nothing at all: that is the answer when
    // git cannot read a tree, as with the id below.
    const std::optional<TurnChanges> same = loadTurnChanges(local, repo.path(), after, after, "M", "T");
    ASSERT_TRUE(same);
    EXPECT_TRUE(same->files.isEmpty());
    EXPECT_EQ(loadTurnChanges(local, repo.path(), before, QString(40, u'0'), "M", "T"), std::nullopt);
}

TEST(TurnTrees, SubfolderTurnsSeeOnlyTheirFolder)
{
    const GitRepo repo(Sandbox::root() + "/repo");
    repo.write("sub/a.txt", "a\n");
    repo.write("other/b.txt", "b\n");
    repo.commitAll();
    const QString folder = repo.path() + "/sub";
    const QString before = *captureTurnTree(local, folder);

    repo.write("sub/a.txt", "a\nmore\n");
    repo.write("other/b.txt", "b\nmore\n");
    // An untracked file outside the turn's folder stays out of the tree altogether, while the
    // edited other/b.txt keeps its committed content.
    repo.write("other/new.txt", "new\n");
    const QString after = *captureTurnTree(local, folder);
    // The tree is the whole repository; only the turn's folder shows its working files.
    EXPECT_EQ(treeFiles(repo, after), (QStringList{"other/b.txt", "sub/a.txt"}));
    EXPECT_EQ(repo.git({"show", after + ":other/b.txt"}), "b");

    const std::optional<TurnChanges> changes = loadTurnChanges(local, folder, before, after, "M", "T");
    ASSERT_TRUE(changes);
    // The path is relative to the turn's folder: "a.txt", not "sub/a.txt".
    EXPECT_EQ(changes->files, (QList<TurnFileChange>{{"a.txt", "M", 1, 0}}));
}

class RemoteTurnTrees : public SshTest {};

TEST_F(RemoteTurnTrees, CaptureAndChangesOverSsh)
{
    const QString folder = RemoteFolder::create("it's a project");
    RemoteFolder::run(folder, "git init -q && printf 'a\\n' > a.txt && git add a.txt"
                              " && git -c user.name=t -c user.email=t@t commit -qm one");
    const Host remote{"REMOTE", "Serveur", SshServer::alias(), "/"};
    const std::optional<QString> before = captureTurnTree(remote, folder);
    ASSERT_TRUE(before);
    // A tree id depends on content alone, so capturing an unchanged folder gives the very id of
    // the commit's tree.
    EXPECT_EQ(*before, QString::fromUtf8(RemoteFolder::run(folder, "git rev-parse 'HEAD^{tree}'")).trimmed());

    RemoteFolder::run(folder, "printf 'a\\nb\\n' > a.txt && printf 'n\\n' > 'new file.txt'");
    const std::optional<QString> after = captureTurnTree(remote, folder);
    ASSERT_TRUE(after);
    const std::optional<TurnChanges> changes = loadTurnChanges(remote, folder, *before, *after, "M", "T");
    ASSERT_TRUE(changes);
    EXPECT_EQ(changes->files, (QList<TurnFileChange>{{"a.txt", "M", 1, 0}, {"new file.txt", "A", 1, 0}}));
    // Nothing was staged in the user's index.
    EXPECT_EQ(RemoteFolder::run(folder, "git status --porcelain"), " M a.txt\n?? \"new file.txt\"\n");

    // An alias that starts with a dash could be read by ssh as an option.
    EXPECT_EQ(captureTurnTree(Host{"X", "X", QStringLiteral("-bad"), "/"}, folder), std::nullopt);
    RemoteFolder::remove(folder);
}
