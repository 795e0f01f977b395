/*
 * Tests the line counts behind a project's change summary: lines added and deleted for each path,
 * and their totals. The git cases change a small repository and pass in the status rows by hand,
 * so the rows can name fewer files than git finds. One test merges and sums plain maps without git
 * in order to reach the 64-bit limits, and the last one counts over SSH.
 */
#include "code/workspace/ChangeStats.h"
#include "code/workspace/GitFixture.h"
#include "support/Sandbox.h"
#include "support/SshServer.h"

#include <gtest/gtest.h>

namespace {
const Host local{"LOCAL", "Ce Mac", std::nullopt, "/"};

ChangedFile row(const QString& status, const QString& path)
{
    return ChangedFile{status, path, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
}
} // namespace

TEST(ChangeStats, TrackedFilesAgainstTheLastCommit)
{
    const GitRepo repo(Sandbox::root() + "/repo");
    repo.write("a.txt", "1\n2\n3\n");
    repo.write("b.txt", "x\n");
    // The length is given because the zero byte would otherwise end the string. That byte also
    // makes git treat the file as binary.
    repo.write("pic.bin", QByteArray("\0\1", 2));
    repo.commitAll();
    repo.write("a.txt", "1\nzwei\n3\n4\n");
    // a.txt is staged and b.txt is not, yet both are counted, since the comparison is with the
    // last commit.
    repo.git({"add", "a.txt"});
    repo.write("b.txt", "x\ny\n");
    repo.write("stray.txt", "not listed\n"); // untracked, but no "??" row: never counted

    const ChangeStats text = loadChangeStats(local, repo.path(), {row(" M", "b.txt"), row("M ", "a.txt")});
    EXPECT_EQ(text.summary, (CodeChangeSummary{2, 3, 1, true}));
    // In a.txt the 2 becomes zwei (one added, one deleted) and a 4 is added, which gives 2 and 1.
    // With the one line added to b.txt the totals are 3 and 1.
    EXPECT_EQ(text.byPath, (LineCountMap{{"a.txt", {2, 1}}, {"b.txt", {1, 0}}}));

    repo.write("pic.bin", QByteArray("\0\2", 2));
    const ChangeStats withBinary = loadChangeStats(local, repo.path(), {row(" M", "b.txt"), row(" M", "pic.bin")});
    // The first number is the count of rows passed in, while the line totals still include a.txt,
    // which has no row here. The binary file has no line counts, so it adds nothing and turns the
    // last field to false.
    EXPECT_EQ(withBinary.summary, (CodeChangeSummary{2, 3, 1, false}));
}

TEST(ChangeStats, WithoutACommitStagedAndUnstagedAdd)
{
    const GitRepo repo(Sandbox::root() + "/repo");
    repo.write("a.txt", "1\n2\n");
    repo.git({"add", "a.txt"});
    repo.write("a.txt", "1\n3\n4\n");
    const ChangeStats stats = loadChangeStats(local, repo.path(), {row("AM", "a.txt")});
    // Staging adds two lines. From there to 1, 3, 4 is two more added and one deleted, so the sum
    // can exceed the file's length: 4 lines added in a file of 3.
    EXPECT_EQ(stats.byPath, (LineCountMap{{"a.txt", {2 + 2, 0 + 1}}}));
    EXPECT_EQ(stats.summary, (CodeChangeSummary{1, 4, 1, true}));
}

TEST(ChangeStats, UntrackedFilesAreCountedByLines)
{
    const GitRepo repo(Sandbox::root() + "/repo");
    repo.write(".gitignore", "*.log\n");
    repo.commitAll();
    repo.write("empty.txt", "");
    repo.write("no final break.txt", "a\nb");
    repo.write("binary.bin", QByteArray("a\0b", 3));
    repo.write("unlisted.txt", "1\n2\n3\n");
    repo.write("ignored.log", "1\n2\n");

    const ChangeStats stats =
        loadChangeStats(local, repo.path(),
                        {row("??", "empty.txt"), row("??", "no final break.txt"), row("??", "binary.bin")});
    EXPECT_EQ(stats.byPath, (LineCountMap{{"empty.txt", {0, 0}}, {"no final break.txt", {2, 0}}, {"unlisted.txt", {3, 0}}}));
    EXPECT_EQ(stats.summary, (CodeChangeSummary{3, 5, 0, false}));
}

TEST(ChangeStats, EmptyListsAndFailures)
{
    const GitRepo repo(Sandbox::root() + "/repo");
    repo.write("a.txt", "a\n");
    repo.commitAll();
    repo.write("a.txt", "b\n");
    // No rows means 0 files, yet the lines git reports for a.txt are still counted.
    EXPECT_EQ(loadChangeStats(local, repo.path(), {}), (ChangeStats{CodeChangeSummary{0, 1, 1, true}, {{"a.txt", {1, 1}}}}));

    EXPECT_EQ(loadChangeStats(local, Sandbox::root(), {row(" M", "a.txt")}), ChangeStats{});
    // The repository is valid here, so the empty result comes from the host: its alias begins with
    // a dash, as an option for ssh would.
    EXPECT_EQ(loadChangeStats(Host{"X", "X", QStringLiteral("-x"), "/"}, repo.path(), {row("??", "a.txt")}), ChangeStats{});
}

// A remote git or count script can print any number: sums stop at the 64-bit limits.
TEST(ChangeStats, SumsStopAtTheLimits)
{
    constexpr qint64 most = std::numeric_limits<qint64>::max();
    constexpr qint64 least = std::numeric_limits<qint64>::min();
    // At a limit a sum stays there and does not wrap round: most + 1 remains most, and least + -1
    // remains least.
    const struct {
        const char* name;
        LineCountMap staged;
        LineCountMap unstaged;
        LineCountMap merged;
        CodeChangeSummary summary; // of one row, "a"
    } cases[] = {
        {"plain sums", {{"a", {1, 2}}}, {{"a", {3, 4}}, {"b", {1, 0}}}, {{"a", {4, 6}}, {"b", {1, 0}}},
         {1, 5, 6, true}},
        {"one path past the largest", {{"a", {most, 0}}}, {{"a", {1, 0}}}, {{"a", {most, 0}}}, {1, most, 0, true}},
        {"one path past the smallest", {{"a", {0, least}}}, {{"a", {0, -1}}}, {{"a", {0, least}}}, {1, 0, least, true}},
        {"totals past the largest", {{"a", {most, 1}}}, {{"b", {1, most}}}, {{"a", {most, 1}}, {"b", {1, most}}},
         {1, most, most, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LineCountMap counts = c.staged;
        // Adds in place, path by path. A path found only in the second map, like b in the first
        // case, is taken over with its counts.
        addLineCounts(counts, c.unstaged);
        EXPECT_EQ(counts, c.merged);
        // Only one row is passed, but the whole map is summed: in the first case 4 + 1 = 5 and 6 +
        // 0 = 6, although b has no row.
        EXPECT_EQ(summarizeLineCounts(counts, {row(" M", "a")}), c.summary);
    }
}

class RemoteChangeStats : public SshTest {};

TEST_F(RemoteChangeStats, CountsOverSsh)
{
    const QString folder = RemoteFolder::create("it's here");
    RemoteFolder::run(folder, "git init -q && printf 'a\\n' > a.txt && git add a.txt"
                              " && git -c user.name=t -c user.email=t@t commit -qm one"
                              " && printf 'b\\nc\\n' > a.txt && printf '1\\n2\\n3\\n' > 'new file.txt'");
    const Host remote{"REMOTE", "Serveur", SshServer::alias(), "/"};
    const ChangeStats stats = loadChangeStats(remote, folder, {row(" M", "a.txt"), row("??", "new file.txt")});
    // a.txt held one line and now holds two others, hence 2 and 1. The apostrophe in the folder
    // and the blank in the file name have to survive the remote shell.
    EXPECT_EQ(stats.byPath, (LineCountMap{{"a.txt", {2, 1}}, {"new file.txt", {3, 0}}}));
    EXPECT_EQ(stats.summary, (CodeChangeSummary{2, 5, 1, true}));
    RemoteFolder::remove(folder);
}
