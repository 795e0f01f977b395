/*
 * Checks how the lines added and deleted since a turn began are counted, first from ready-made
 * numstat text, then by scans of real repositories, here and over SSH. Most scans start from a
 * tree of the folder, change the folder and compare the result with counts worked out by hand.
 * That tree must be taken before the edits, since the scan reports the difference from it. Totals
 * cover every file, while the list of files stops at 100.
 */
#include "code/workspace/GitFixture.h"
#include "code/workspace/LiveTurnMetrics.h"
#include "code/workspace/TurnTrees.h"
#include "support/Sandbox.h"
#include "support/SshServer.h"

#include <QDateTime>
#include <QDir>
#include <gtest/gtest.h>
#include <limits>

namespace {
const Host local{"LOCAL", "Ce Mac", std::nullopt, "/"};

// lines(2, "new") gives "new0\nnew1\n"; the numbers keep lines distinct, so a diff's counts are
// easy to predict.
QByteArray lines(int count, const QByteArray& prefix = "line")
{
    QByteArray text;
    for (int i = 0; i < count; ++i) text += prefix + QByteArray::number(i) + '\n';
    return text;
}
} // namespace

// gtest finds this by argument-dependent lookup, so it stands outside the unnamed namespace. A
// missing count prints as -1.
void PrintTo(const LiveTurnMetrics& metrics, std::ostream* out)
{
    *out << "{" << metrics.fileCount << " files, +" << metrics.additions << " -" << metrics.deletions << ":";
    for (const LiveTurnFileMetric& file : metrics.files)
        *out << " " << file.path.toStdString() << " " << file.additions.value_or(-1) << "/" << file.deletions.value_or(-1);
    *out << "}";
}

TEST(LiveTurnMetrics, ParsesNumstat)
{
    struct Case {
        const char* name;
        QString numstat;
        LiveTurnMetrics expected;
    };
    // Expected values read file count, additions, deletions, then files. For p seen twice the
    // totals add both records, 1 + 2 = 3 each way, while the list keeps the first record's 1 and
    // 1.
    const Case cases[] = {
        {"empty", "", LiveTurnMetrics::empty},
        {"sorted by path", z("1\t0\tb|2\t3\ta|"), {2, 3, 3, {{"a", 2, 3}, {"b", 1, 0}}}},
        {"binary files have no counts and add nothing", z("-\t-\tpic.png|4\t1\tx|"),
         {2, 4, 1, {{"pic.png", std::nullopt, std::nullopt}, {"x", 4, 1}}}},
        {"a path seen twice is one file, both records count", z("1\t1\tp|2\t2\tp|"), {1, 3, 3, {{"p", 1, 1}}}},
        {"renames count under the new path", z("5\t0\t|old|new|"), {1, 5, 0, {{"new", 5, 0}}}},
        {"a cut-off rename ends the parse", z("1\t0\ta|5\t0\t|old"), {1, 1, 0, {{"a", 1, 0}}}},
        // Another machine's git can print any count: the totals stop at the 64-bit limit.
        {"totals past 64 bits stay at the limit", z("9223372036854775807\t1\ta|1\t9223372036854775807\tb|"),
         {2, std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::max(),
          {{"a", std::numeric_limits<qint64>::max(), 1}, {"b", 1, std::numeric_limits<qint64>::max()}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseLiveTurnMetrics(c.numstat), c.expected);
    }
}

TEST(LiveTurnMetrics, ListsTheFirstHundredFilesAndCountsAll)
{
    // Git's order is reversed here: the list keeps the first 100 written, then sorts them.
    QString numstat;
    // Counting down makes the first 100 records f149 to f050; padding to three digits makes text
    // order match number order.
    for (int i = 149; i >= 0; --i) numstat += QStringLiteral("2\t1\tf%1").arg(i, 3, 10, QLatin1Char('0')) + QChar(0);
    const LiveTurnMetrics metrics = parseLiveTurnMetrics(numstat);
    EXPECT_EQ(metrics.fileCount, 150);
    EXPECT_EQ(metrics.additions, 300);
    EXPECT_EQ(metrics.deletions, 150);
    ASSERT_EQ(metrics.files.size(), 100);
    EXPECT_EQ(metrics.files.first().path, "f050");
    EXPECT_EQ(metrics.files.last().path, "f149");
}

TEST(LiveTurnMetrics, ScansWhatTheTurnChanged)
{
    const GitRepo repo(Sandbox::root() + "/repo");
    repo.write(".gitignore", "*.log\n");
    repo.write("edited.txt", lines(10));
    repo.write("deleted.txt", lines(4));
    // The length is given because the text starts with a NUL, where a plain C string would end;
    // that NUL also makes git treat the file as binary.
    repo.write("image.bin", QByteArray("\0\1\2", 3));
    repo.commitAll();
    repo.write("untracked before.txt", lines(3));
    // The captured tree holds the untracked file as well, so its later edit counts as one added
    // line, not as a new file of four.
    const QString before = *captureTurnTree(local, repo.path());
    const QByteArray index = Sandbox::readFile(repo.path() + "/.git/index");

    repo.write("edited.txt", lines(10) + "added\n");
    repo.remove("deleted.txt");
    repo.write("image.bin", QByteArray("\0\3\2", 3));
    repo.write("untracked before.txt", lines(3) + "more\n");
    repo.write("created.txt", lines(5, "new"));
    repo.write("build.log", lines(50));

    // 5 + 1 + 1 additions make 7, and the deleted file's lines make 4; image.bin counts as a file
    // without line counts, and build.log is absent because .gitignore covers it.
    const LiveTurnMetrics expected{5, 7, 4,
                                   {{"created.txt", 5, 0},
                                    {"deleted.txt", 0, 4},
                                    {"edited.txt", 1, 0},
                                    {"image.bin", std::nullopt, std::nullopt},
                                    {"untracked before.txt", 1, 0}}};
    EXPECT_EQ(scanLiveTurnMetrics(local, repo.path(), before), expected);
    // The scan must leave the user's own index byte for byte as it was.
    EXPECT_EQ(Sandbox::readFile(repo.path() + "/.git/index"), index);
    EXPECT_EQ(QDir(Sandbox::temp()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden), QStringList());
}

TEST(LiveTurnMetrics, LaterSamplesFollowTheFolder)
{
    // The private index is kept between samples; each sample must still see the folder as it is.
    const GitRepo repo(Sandbox::root() + "/repo");
    repo.write("a.txt", "aaaa\n");
    repo.write("b.txt", lines(3));
    repo.commitAll();
    const QString before = *captureTurnTree(local, repo.path());

    // A private index left by a turn over an hour ago goes.
    const QString kept = repo.path() + "/.git/zudev-live-index/";
    Sandbox::writeFile(kept + QString(40, u'e'), "old");
    QFile old(kept + QString(40, u'e'));
    ASSERT_TRUE(old.open(QIODevice::ReadWrite));
    // 7200 seconds is two hours, past the one-hour limit; Qt needs the file open to set its time.
    old.setFileTime(QDateTime::currentDateTime().addSecs(-7200), QFileDevice::FileModificationTime);
    old.close();

    repo.write("a.txt", "bbbb\n");
    repo.write("temp.txt", lines(2));
    EXPECT_EQ(scanLiveTurnMetrics(local, repo.path(), before),
              (LiveTurnMetrics{2, 3, 1, {{"a.txt", 1, 1}, {"temp.txt", 2, 0}}}));
    EXPECT_EQ(QDir(kept).entryList(QDir::Files | QDir::Hidden), QStringList{before});

    // Same size, same second: only the content tells.
    repo.write("a.txt", "aaaa\n");
    // LINE0 replaces line0 without changing the file's size. a.txt is back to its starting content
    // and temp.txt goes next, so neither may linger from the previous sample.
    repo.write("b.txt", "LINE0\nline1\nline2\n");
    repo.remove("temp.txt");
    EXPECT_EQ(scanLiveTurnMetrics(local, repo.path(), before), (LiveTurnMetrics{1, 1, 1, {{"b.txt", 1, 1}}}));
    repo.write("b.txt", lines(3));
    EXPECT_EQ(scanLiveTurnMetrics(local, repo.path(), before), LiveTurnMetrics::empty);
}

TEST(LiveTurnMetrics, CountsAHundredAndFiftyFiles)
{
    const GitRepo repo(Sandbox::root() + "/repo");
    for (int i = 0; i < 150; ++i) repo.write(QStringLiteral("dir/file%1.txt").arg(i, 3, 10, QLatin1Char('0')), lines(2));
    repo.commitAll();
    const QString before = *captureTurnTree(local, repo.path());
    for (int i = 0; i < 150; ++i)
        repo.write(QStringLiteral("dir/file%1.txt").arg(i, 3, 10, QLatin1Char('0')), lines(2) + lines(i % 3 + 1, "new"));

    const std::optional<LiveTurnMetrics> metrics = scanLiveTurnMetrics(local, repo.path(), before);
    ASSERT_TRUE(metrics);
    EXPECT_EQ(metrics->fileCount, 150);
    // i % 3 + 1 adds one, two or three lines, each to 50 of the 150 files: 300 in all.
    EXPECT_EQ(metrics->additions, 50 * (1 + 2 + 3));
    EXPECT_EQ(metrics->deletions, 0);
    ASSERT_EQ(metrics->files.size(), 100);
    EXPECT_EQ(metrics->files.first().path, "dir/file000.txt");
    EXPECT_EQ(metrics->files.last().path, "dir/file099.txt");
}

TEST(LiveTurnMetrics, NothingForABadTreeOrFolder)
{
    const GitRepo repo(Sandbox::root() + "/repo");
    repo.write("a.txt", "a\n");
    repo.commitAll();
    const QString tree = repo.git({"rev-parse", "HEAD^{tree}"});
    // Upper case, 39 characters and no text at all must each be turned down by the id's form
    // alone.
    for (const QString& bad : {tree.toUpper(), tree.left(39), QString()})
        EXPECT_EQ(scanLiveTurnMetrics(local, repo.path(), bad), std::nullopt);
    // Nothing ran: no private index was made.
    EXPECT_FALSE(QFile::exists(repo.path() + "/.git/zudev-live-index"));

    // This id has the right form but names no object; the folder tried next contains the
    // repository without being one.
    EXPECT_EQ(scanLiveTurnMetrics(local, repo.path(), QString(40, u'1')), std::nullopt);
    EXPECT_EQ(scanLiveTurnMetrics(local, Sandbox::root(), tree), std::nullopt);
}

class RemoteLiveTurnMetrics : public SshTest {};

TEST_F(RemoteLiveTurnMetrics, ScansOverSsh)
{
    const QString folder = RemoteFolder::create("project");
    RemoteFolder::run(folder, "git init -q && printf 'a\\n' > a.txt && git add a.txt"
                              " && git -c user.name=t -c user.email=t@t commit -qm one");
    // The command's output ends with a line break, which must not become part of the id.
    const QString tree = QString::fromUtf8(RemoteFolder::run(folder, "git rev-parse 'HEAD^{tree}'")).trimmed();
    RemoteFolder::run(folder, "printf 'b\\nc\\n' > a.txt && printf 'n\\n' > new.txt");
    const Host remote{"REMOTE", "Serveur", SshServer::alias(), "/"};
    // a.txt goes from one line to two different ones, +2 -1, and the untracked new.txt adds 1.
    EXPECT_EQ(scanLiveTurnMetrics(remote, folder, tree),
              (LiveTurnMetrics{2, 3, 1, {{"a.txt", 2, 1}, {"new.txt", 1, 0}}}));
    // A host alias with a blank in it must give no result, even with a good folder and tree.
    EXPECT_EQ(scanLiveTurnMetrics(Host{"X", "X", QStringLiteral("a b"), "/"}, folder, tree), std::nullopt);
    RemoteFolder::remove(folder);
}
