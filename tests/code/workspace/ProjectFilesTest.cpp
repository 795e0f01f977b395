/*
 * Checks how a project folder's files are listed, parsed, indexed and cached. A listing runs on a
 * host, through git inside a work tree and through find elsewhere, and gives raw text with NULs
 * between paths; the parser turns that into paths, and the index into tree rows. The cache tests
 * use a fixture whose loader waits at a gate, so a test decides when a listing may finish, and a
 * manual clock decides when it grows old. Requests start listings on worker threads; the tests
 * wait until the completions have written their text into a shared list.
 */
#include "code/workspace/GitFixture.h"
#include "code/workspace/LoadGate.h"
#include "code/workspace/ProjectFiles.h"
#include "support/ManualClock.h"
#include "support/Sandbox.h"
#include "support/SshServer.h"

#include <gtest/gtest.h>

namespace {

// No alias in the third field: commands run on this machine, while the SSH test puts one there.
const Host local{"LOCAL", "Ce Mac", std::nullopt, "/"};

// Git and find give no common order, so both sides of a comparison go through this. The list is
// taken by value and the caller's stays as it was.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

// A failed listing is reported with its output, but the test goes on: EXPECT does not stop it, and
// the paths parsed from the error text are compared too.
QStringList listed(const Host& host, const QString& folder)
{
    const ShortRunResult result = listProjectFiles(host, folder);
    EXPECT_EQ(result.status, 0) << result.output.toStdString();
    return parseProjectFilePaths(result.output);
}

} // namespace

TEST(ProjectFiles, ParsesPaths)
{
    // Each "|" stands for a NUL. In the second case "./a" loses its prefix, "./" becomes empty and
    // is dropped, and "." stays because it has no "./" to remove.
    const std::tuple<const char*, QString, QStringList> cases[] = {
        {"empty", "", {}},
        {"find's ./ is removed, git's paths stay", z("./a|b/c|./|.|"), {"a", "b/c", "."}},
        {"empty pieces dropped, order and duplicates kept", z("||z|a|z"), {"z", "a", "z"}},
        {"blanks, quotes and line breaks stay", z("./a b|it's \"x\"\n.txt|"), {"a b", "it's \"x\"\n.txt"}},
        {"a piece cut by the byte cap is kept", z("./whole|./cu"), {"whole", "cu"}},
    };
    for (const auto& [name, output, paths] : cases) EXPECT_EQ(parseProjectFilePaths(output), paths) << name;
}

TEST(ProjectFiles, LongListingsReadInPartsLoseNoPath)
{
    // Past a million characters the listing is read in parts that meet at NULs: every path,
    // empty piece and "./" must come out as a reading in one go gives them.
    QString output;
    // 2,500,000 characters are enough for more than two parts. Every third path has a "./" and
    // every fifth is followed by a second NUL, so the places where parts meet fall differently
    // among them.
    for (int i = 0; output.size() < 2'500'000; ++i) {
        output += (i % 3 == 0 ? QStringLiteral("./") : QString()) + QStringLiteral("src/part%1/é file %2.txt").arg(i % 97).arg(i);
        output += QChar(0);
        if (i % 5 == 0) output += QChar(0); // an empty piece
    }
    // No NUL follows, so the last path has to be taken from what is left when the text ends.
    output += QStringLiteral("./cut-at-the-end");
    QStringList paths;
    for (const ChangedFile& file : listedFiles(output)) {
        EXPECT_TRUE(file.status.isEmpty() && !file.additions && !file.deletions && !file.line && !file.snippet);
        paths.append(file.path);
    }
    EXPECT_EQ(paths, parseProjectFilePaths(output));
    EXPECT_EQ(paths.last(), "cut-at-the-end");
}

TEST(ProjectFiles, ListsWorkTreesWithGit)
{
    // The quote and the spaces in the folder name would split a shell command that did not quote
    // its path.
    const GitRepo repo(Sandbox::root() + "/it's a repo");
    repo.write(".gitignore", "ignored.log\n");
    repo.write("tracked.txt", "x");
    // Git wraps a name with double quotes in its own quoting unless it writes NUL-separated
    // output, and a leading dash can be taken for an option. The name must come back exactly as
    // written here.
    repo.write("-dash 'q' \"d\".txt", "x");
    repo.write("gone.txt", "x");
    repo.commitAll();
    repo.remove("gone.txt");
    repo.write("ignored.log", "x");
    // Listed because .gitignore does not name it; the find listing below leaves out node_modules
    // by name.
    repo.write("node_modules/kept.js", "x");
    repo.write("new/untracked.txt", "x");
    EXPECT_EQ(sorted(listed(local, repo.path())),
              sorted({".gitignore", "tracked.txt", "-dash 'q' \"d\".txt", "gone.txt", "node_modules/kept.js", "new/untracked.txt"}))
        << "tracked (a deleted file still in the index too) and untracked, never ignored";

    // A repository without commits is still a work tree.
    const GitRepo fresh(Sandbox::root() + "/fresh");
    fresh.write("a.txt", "x");
    EXPECT_EQ(listed(local, fresh.path()), QStringList{"a.txt"});
}

TEST(ProjectFiles, ListsOtherFoldersWithFind)
{
    // A .git folder with nothing but a config file is no repository to git, so find does this
    // listing. Of the nine files two remain; "Pods" is skipped by name although it is a plain file
    // here.
    const QString folder = Sandbox::root() + "/plain";
    for (const char* path : {"a.txt", "deep/er/b.txt", "node_modules/x.js", "sub/node_modules/y.js", "dist/z", ".git/config",
                             "src/.venv/lib", "Pods", ".build/o"})
        Sandbox::writeFile(folder + u'/' + path, "x");
    EXPECT_EQ(sorted(listed(local, folder)), sorted({"a.txt", "deep/er/b.txt"}));

    // Cut after 200,000 bytes: the paths up to the cut, the last one possibly partial.
    const QString many = Sandbox::root() + "/many";
    // Each name has 38 characters, so 6,000 of them take 228,000 bytes even before separators,
    // which is over the cap.
    for (int i = 0; i < 6'000; ++i) Sandbox::writeFile(many + QStringLiteral("/file-with-a-rather-long-name-%1.txt").arg(i, 5, 10, QChar(u'0')), "");
    const ShortRunResult cut = listProjectFiles(local, many);
    // Reaching the cap is no failure: the status stays 0, and the caller gets what was read.
    EXPECT_EQ(cut.status, 0);
    EXPECT_EQ(cut.output.toUtf8().size(), 200'000);
    const QStringList paths = parseProjectFilePaths(cut.output);
    EXPECT_LT(paths.size(), 6'000);
    for (const QString& path : paths.first(paths.size() - 1)) EXPECT_TRUE(path.endsWith(".txt")) << path.toStdString();

    const ShortRunResult missing = listProjectFiles(local, Sandbox::root() + "/missing");
    EXPECT_NE(missing.status, 0);
}

TEST(ProjectFiles, TheRootIsListedShallowly)
{
    // One slash at most: "etc/hosts" would pass, "usr/lib/x" would not.
    for (const QString& path : listed(local, "/")) EXPECT_LE(path.count(u'/'), 1) << path.toStdString();
}

TEST(ProjectFiles, IndexOfFiles)
{
    const QList<ChangedFile> files{{"", "b/x", {}, {}, {}, {}}, {"", "a", {}, {}, {}, {}}};
    const ProjectFileIndex index = ProjectFileIndex::of(files);
    ASSERT_EQ(index.files.size(), 2);
    EXPECT_EQ(index.files[0].path, "b/x") << "files keep the listing's order";
    // Folders come before files: the roots are b, then a, although the listing named b/x first and
    // b itself not at all. Expanded, that makes three rows: b, b/x and a. A folder's id carries
    // "dir:", a file's id is its path.
    ASSERT_EQ(index.roots.size(), 2);
    EXPECT_EQ(index.roots[0].id, "dir:b");
    ASSERT_EQ(index.expandedRows.size(), 3);
    EXPECT_EQ(index.expandedRows[1].id(), "b/x");
}

namespace {

// A cache on a manual clock whose listings are held by a gate and answer what the test set.
class ProjectFileListCacheTest : public testing::Test {
protected:
    ManualClock clock;
    // Guards the answer, which the loader reads on a worker thread while the test may be setting
    // the next one.
    std::mutex mutex;
    ShortRunResult answer{0, z("a|b/c|")};
    std::atomic<int> listings{0};
    // The loader waits at the gate before it counts or reads the answer, so an answer set before
    // the gate opens is the one returned. It may name the gate, a member built later, because it
    // runs only on a request.
    ProjectFileListCache cache{nullptr, [this](const Host&, const QString&) {
                                   gate.pass();
                                   ++listings;
                                   const std::lock_guard lock(mutex);
                                   return answer;
                               }};
    // No lock guards this list, so completions have to run on the test's own thread.
    QStringList delivered;
    LoadGate gate; // last: its end waits for the listings that use the members above

    void setAnswer(const ShortRunResult& result)
    {
        const std::lock_guard lock(mutex);
        answer = result;
    }
    // Writes "who:status:number of files:length of the output". The usual answer gives
    // "one:0:2:6": two paths, and six characters with both NULs.
    ProjectFileListCache::Completion record(const QString& who)
    {
        return [this, who](int status, const ProjectFileIndex& index, const QString& output) {
            delivered << QStringLiteral("%1:%2:%3:%4").arg(who).arg(status).arg(index.files.size()).arg(output.size());
        };
    }
    double now() const { return Clock::shared().monotonic(); }
};

} // namespace

TEST_F(ProjectFileListCacheTest, JoinsAndServes)
{
    cache.request(local, "/p", true, record("one"));
    // Joins the listing that the gate still holds. The false declines a cached answer only; the
    // result of the running listing is delivered to this request too.
    cache.request(local, "/p", false, record("two"));
    ASSERT_TRUE(gate.waitStarted(1));
    gate.open();
    ASSERT_TRUE(waitUntil([&] { return delivered.size() == 2; }));
    EXPECT_EQ(listings, 1);
    EXPECT_EQ(delivered, (QStringList{"one:0:2:6", "two:0:2:6"}));

    // Fresh: delivered from memory (status 0, no output) when asked, else nothing at all.
    cache.request(local, "/p", false, record("quiet"));
    cache.request(local, "/p", true, record("cached"));
    // Checked without waiting: an answer from memory is delivered before request returns.
    EXPECT_EQ(delivered.last(), "cached:0:2:0");
    EXPECT_EQ(delivered.size(), 3);
    EXPECT_EQ(listings, 1);
    EXPECT_FALSE(cache.index(local, "/p/", now())) << "the folder key is the path as given";

    // Stale after 60 s: delivered at once, then again from the new listing.
    clock.advance(60);
    // Exactly 60 s is already stale.
    EXPECT_TRUE(cache.needsRefresh(local, "/p", now()));
    cache.request(local, "/p", true, record("stale"));
    ASSERT_TRUE(waitUntil([&] { return delivered.size() == 5; }));
    EXPECT_EQ(delivered.mid(3), (QStringList{"stale:0:2:0", "stale:0:2:6"}));
    EXPECT_EQ(listings, 2);
}

TEST_F(ProjectFileListCacheTest, InvalidationDropsTheRunningListing)
{
    cache.request(local, "/p", true, record("dropped"));
    ASSERT_TRUE(gate.waitStarted(1));
    cache.invalidate(local, "/p");
    cache.request(local, "/p", true, record("new"));
    // Both listings are now held at the gate together, which shows that the second request did not
    // join the invalidated one.
    ASSERT_TRUE(gate.waitStarted(2));
    gate.open();
    // Both workers end and the event loop turns once more, so a completion of the dropped listing
    // would have arrived before the final check.
    QThreadPool::globalInstance()->waitForDone();
    ASSERT_TRUE(waitUntil([&] { return delivered.size() == 1; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(delivered, QStringList{"new:0:2:6"});
}

TEST_F(ProjectFileListCacheTest, FailuresAndOversizeAreNotStored)
{
    gate.open();
    cache.request(local, "/p", true, record("first"));
    ASSERT_TRUE(waitUntil([&] { return delivered.size() == 1; }));

    // Past 60 s the stored listing is stale, so the next request runs the loader even though it
    // passes false.
    clock.advance(61);
    setAnswer({1, "fatal: broken"});
    cache.request(local, "/p", false, record("failed"));
    ASSERT_TRUE(waitUntil([&] { return delivered.size() == 2; }));
    EXPECT_EQ(delivered.last(), "failed:1:0:13") << "an empty index with the output";
    EXPECT_EQ(cache.index(local, "/p", now())->files.size(), 2) << "the earlier listing stays";

    // 2,000 paths of 10,000 bytes cost over 16 MiB: delivered, not stored, the earlier one kept.
    QString big;
    for (int i = 0; i < 2'000; ++i) big += QString(10'000, QChar(u'a' + i % 26)) + QString::number(i) + QChar(0);
    setAnswer({0, big});
    // The clock need not move again: the failure was not stored, so the entry is still the stale
    // one and a new listing starts.
    cache.request(local, "/p", false, record("big"));
    // Collating 20 MB of names takes seconds on a busy machine.
    ASSERT_TRUE(waitUntil([&] { return delivered.size() == 3; }, 60'000));
    EXPECT_TRUE(delivered.last().startsWith("big:0:2000:"));
    EXPECT_EQ(cache.index(local, "/p", now())->files.size(), 2);
}

TEST_F(ProjectFileListCacheTest, IdleListingsAreForgotten)
{
    gate.open();
    cache.request(local, "/p", true, record("first"));
    ASSERT_TRUE(waitUntil([&] { return delivered.size() == 1; }));
    const double loaded = now();
    // Reading the index counts as a use and moves the limit: the entry now lasts until 300 s after
    // this moment, and the next line asks at exactly that time.
    EXPECT_TRUE(cache.index(local, "/p", loaded + 299));
    EXPECT_FALSE(cache.index(local, "/p", loaded + 299 + 300)) << "300 s after its last use";
    // The clock itself has not moved, so a kept entry would still be fresh and answer from memory.
    // The second listing shows that it was dropped.
    cache.request(local, "/p", true, record("again"));
    ASSERT_TRUE(waitUntil([&] { return delivered.size() == 2; }));
    EXPECT_EQ(listings, 2);
}

TEST_F(ProjectFileListCacheTest, ALargeListingSendsItsFirstRowsAhead)
{
    QString big;
    // 60 folders with 100 files each, enough for the first rows to be sent separately.
    for (int i = 0; i < 6'000; ++i) big += QStringLiteral("src/m%1/f%2.txt").arg(i % 60).arg(i) + QChar(0);
    setAnswer({0, big});
    QList<ProjectFileIndex> first;
    // The last argument, true, asks for the first rows ahead; this completion may therefore run
    // twice, first with a partial index and no output.
    cache.request(
        local, "/p", true,
        [&](int status, const ProjectFileIndex& index, const QString& output) {
            delivered << QStringLiteral("first:%1:%2:%3").arg(status).arg(index.partial ? "partial" : "whole", output.isEmpty() ? "no output" : "output");
            first << index;
        },
        true);
    cache.request(local, "/p", false, record("joined"));
    gate.open();
    ASSERT_TRUE(waitUntil([&] { return delivered.size() == 3; }, 60'000));
    EXPECT_EQ(delivered, (QStringList{"first:0:partial:no output", "first:0:whole:output", QStringLiteral("joined:0:6000:%1").arg(big.size())}))
        << "only the request that asked gets the first rows, before the whole";
    const ProjectFileIndex& partial = first[0];
    const ProjectFileIndex& whole = first[1];
    ASSERT_EQ(partial.expandedRows.size(), ProjectFileListCache::firstRowCount);
    // The partial rows are exactly the start of the whole list, so replacing one with the other
    // moves no row already shown.
    for (qsizetype row = 0; row < partial.expandedRows.size(); ++row)
        EXPECT_EQ(partial.expandedRows[row].id(), whole.expandedRows[row].id()) << row;
    EXPECT_EQ(partial.files.size(), std::count_if(partial.expandedRows.cbegin(), partial.expandedRows.cend(),
                                                  [](const FlatFileTreeRow& row) { return row.node().file.has_value(); }))
        << "the files of those rows";
    EXPECT_FALSE(cache.index(local, "/p", now())->partial) << "only the whole is kept";

    // A small listing comes whole only.
    setAnswer({0, z("a|b/c|")});
    // Without this the request would be answered from memory and the new answer never listed.
    cache.invalidate(local, "/p");
    cache.request(local, "/p", true, record("small"), true);
    ASSERT_TRUE(waitUntil([&] { return delivered.size() == 4; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(delivered.last(), "small:0:2:6");
    EXPECT_EQ(delivered.size(), 4);
}

class RemoteProjectFiles : public SshTest {};

TEST_F(RemoteProjectFiles, ListsOverSsh)
{
    const QString folder = RemoteFolder::create("it's listed");
    RemoteFolder::run(folder, "git init -q && printf x > a.txt && mkdir -p d && printf y > 'd/b c.txt'");
    const Host remote{"REMOTE", "Serveur", SshServer::alias(), "/"};
    EXPECT_EQ(sorted(listed(remote, folder)), (QStringList{"a.txt", "d/b c.txt"}));
    // Without .git the same folder goes through find, which skips node_modules, so the expected
    // paths stay the same.
    RemoteFolder::run(folder, "rm -rf .git && mkdir node_modules && printf z > node_modules/n.js");
    EXPECT_EQ(sorted(listed(remote, folder)), (QStringList{"a.txt", "d/b c.txt"}));

    const Host refused{"BAD", "Refusé", QStringLiteral("bad alias"), "/"};
    // An alias with a space is refused with -1 and a message, unlike the next case, where 255 is
    // the status ssh itself gives when it cannot connect.
    EXPECT_EQ(listProjectFiles(refused, folder), (ShortRunResult{-1, "Alias SSH invalide"}));
    const Host down{"DOWN", "Éteint", SshServer::closedAlias(), "/"};
    EXPECT_EQ(listProjectFiles(down, folder).status, 255);
    RemoteFolder::remove(folder);
}
