/*
 * Tests how the changes in a project folder are read from git and how a store keeps them. The
 * store tests replace the git read with a loader that stops at a gate, and time with a clock moved
 * by hand, so each test decides when a refresh may end and how old its result is. They cover when
 * a refresh starts, when its result is dropped and when a snapshot is forgotten. The other tests
 * run the real loader on folders in a sandbox and over SSH, or compare snapshots directly.
 */
#include "code/source/FilePreviewCache.h"
#include "code/workspace/ChangeSnapshot.h"
#include "code/workspace/GitFixture.h"
#include "code/workspace/LoadGate.h"
#include "support/ManualClock.h"
#include "support/Sandbox.h"
#include "support/SshServer.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

// The third field holds the SSH alias. It is empty here, so the folder is read on this machine.
const Host local{"LOCAL", "Ce Mac", std::nullopt, "/"};

ChatThread chat(const QString& folder)
{
    ChatThread thread;
    thread.id = QStringLiteral("chat");
    thread.hostID = local.id;
    thread.workDirectory = folder;
    return thread;
}

ChangedFile row(const QString& status, const QString& path, std::optional<qint64> added = {}, std::optional<qint64> deleted = {})
{
    return ChangedFile{status, path, added, deleted, {}, {}};
}

QStringList describe(const QList<ChangedFile>& files)
{
    QStringList out;
    for (const ChangedFile& f : files)
        out << f.status + u' ' + f.path + u' ' + (f.additions ? QString::number(*f.additions) : "-") + u'/'
                   + (f.deletions ? QString::number(*f.deletions) : "-");
    return out;
}

// A store on a manual clock whose refreshes are held by a gate; each refresh returns the files
// the test set last, stamped with the time it ran.
class ChangeSnapshotStoreTest : public testing::Test {
protected:
    ManualClock clock;
    FilePreviewCache previews;
    QList<ChangedFile> files{row("??", "a.txt")};
    // The loader runs on a pool thread while the test may be replacing the files, so both sides
    // take this lock.
    std::mutex filesMutex;
    std::atomic<int> loads{0};
    ChangeSnapshotStore store{nullptr,
                              [this](const Host&, const QString&) {
                                  // The load stops here first, so it reads the files and the clock
                                  // only after the gate has let it through.
                                  gate.pass();
                                  ++loads;
                                  ChangeSnapshot snapshot;
                                  const std::lock_guard lock(filesMutex);
                                  snapshot.files = files;
                                  snapshot.index = ProjectFileIndex::of(files);
                                  snapshot.fetchedAt = Clock::shared().monotonic();
                                  return snapshot;
                              },
                              &previews};
    QSignalSpy changed{&store, &ChangeSnapshotStore::snapshotChanged};
    const ChatThread thread = chat(Sandbox::root() + "/project");
    const QString key = ChangeSnapshotStore::projectKey(thread);
    LoadGate gate; // last: its end waits for the loads that use the members above

    void setFiles(const QList<ChangedFile>& list)
    {
        const std::lock_guard lock(filesMutex);
        files = list;
    }
    void settle()
    {
        // Waits on the store and not on the number of loads, because a load that has returned must
        // still be taken in by the store.
        ASSERT_TRUE(waitUntil([&] { return !store.isRefreshing(key); }));
    }
};

} // namespace

TEST_F(ChangeSnapshotStoreTest, RefreshesAtMostOnceAMinute)
{
    gate.open();
    store.request(thread, local, false);
    settle();
    ASSERT_TRUE(store.snapshot(key));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toString(), key);

    clock.advance(10);
    store.request(thread, local, false);
    EXPECT_FALSE(store.isRefreshing(key)) << "10 s later nothing starts";
    // 10 + 50 makes 60 s since the fetch, and a refresh is due at exactly that age.
    clock.advance(50);
    EXPECT_TRUE(store.needsRefresh(thread, Clock::shared().monotonic()));
    store.request(thread, local, false);
    EXPECT_TRUE(store.isRefreshing(key));
    settle();
    // Three requests were made, and the one after 10 s started no load.
    EXPECT_EQ(loads, 2);
}

TEST_F(ChangeSnapshotStoreTest, ForcedRequestsDuringARefreshGiveOneMore)
{
    store.request(thread, local, false);
    // The first load must stand at the gate before the forced requests are made, or they would
    // meet an idle store and simply start a refresh.
    ASSERT_TRUE(gate.waitStarted(1));
    setFiles({row(" M", "b.txt")}); // the running refresh has already read the old state
    store.request(thread, local, true);
    store.request(thread, local, true);
    store.request(thread, local, true);
    // Lets exactly one load through. The follow-up refresh then stops at the gate, which leaves
    // time to see that the first result was not stored.
    gate.release(1);
    ASSERT_TRUE(gate.waitStarted(2));
    EXPECT_FALSE(store.snapshot(key)) << "the first refresh's result is dropped";
    gate.open();
    settle();
    // A surplus refresh might still be queued when the store first looks idle. Draining the pool
    // and the event queue would bring it to light before the loads are counted.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_EQ(loads, 2) << "several forced requests lead to exactly one more refresh";
    EXPECT_EQ(describe(store.snapshot(key)->files), QStringList{" M b.txt -/-"});
    // The dropped result sent no signal, so the only one belongs to the second refresh.
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(ChangeSnapshotStoreTest, UnchangedRefreshKeepsTheStoredSnapshot)
{
    gate.open();
    store.request(thread, local, false);
    settle();
    const double firstFetch = store.snapshot(key)->fetchedAt;

    clock.advance(70);
    store.request(thread, local, false);
    settle();
    EXPECT_EQ(changed.count(), 1) << "no observer hears of an unchanged refresh";
    EXPECT_EQ(store.snapshot(key)->fetchedAt, firstFetch) << "the older snapshot stays";
    // This is 100 s after the fetchedAt of the stored snapshot but only 30 s after the last read,
    // so the store has to keep the time of that read apart from the snapshot.
    clock.advance(30);
    EXPECT_FALSE(store.needsRefresh(thread, Clock::shared().monotonic())) << "staleness restarts from the new fetch";

    setFiles({row("??", "a.txt", 3, 0)});
    // With the 30 s above, this makes 60 s since the last read, so a request without force starts
    // a refresh.
    clock.advance(30);
    store.request(thread, local, false);
    settle();
    EXPECT_EQ(changed.count(), 2) << "a count that changed is new content";
    EXPECT_EQ(describe(store.snapshot(key)->files), QStringList{"?? a.txt 3/0"});
}

TEST_F(ChangeSnapshotStoreTest, ViewedSnapshotsStayUntilEveryViewEnds)
{
    gate.open();
    store.request(thread, local, false);
    settle();
    const double start = Clock::shared().monotonic();
    // Two views show the same project. Views are counted for each key, so the end of one must not
    // release the snapshot.
    store.beginViewing(key, start);
    store.beginViewing(key, start);

    clock.advance(1000); // many prunes
    EXPECT_TRUE(store.snapshot(key));
    store.endViewing(key, Clock::shared().monotonic());
    clock.advance(1000);
    EXPECT_TRUE(store.snapshot(key)) << "one view still shows it";

    const double ended = Clock::shared().monotonic();
    store.endViewing(key, ended);
    store.endViewing(QStringLiteral("never begun"), ended); // only stamps its use
    // The time is passed in, which allows a prune on either side of the limit without moving the
    // clock: at 300 s the snapshot stays, at 300.5 s it goes.
    store.prune(ended + 300);
    EXPECT_TRUE(store.snapshot(key)) << "exactly 300 s is not yet idle";
    store.prune(ended + 300.5);
    EXPECT_FALSE(store.snapshot(key));
    EXPECT_EQ(changed.count(), 2) << "forgetting is a change too";
    EXPECT_TRUE(store.needsRefresh(thread, ended + 301)) << "a forgotten project is read again";
}

TEST_F(ChangeSnapshotStoreTest, RefreshWarmsTheFirstThreePreviews)
{
    const QString folder = thread.workDirectory;
    setFiles({row("??", "1.txt"), row("??", "2.txt"), row("??", "3.txt"), row("??", "4.txt")});
    // All four files exist, so a missing preview of 4.txt can only come from the limit of three.
    for (const char* name : {"1.txt", "2.txt", "3.txt", "4.txt"}) Sandbox::writeFile(folder + u'/' + name, "text\n");
    gate.open();
    store.request(thread, local, false);
    settle();
    // The previews load separately and may still be running when the refresh has ended, so they
    // are waited for on their own.
    ASSERT_TRUE(waitUntil([&] { return previews.runningLoads() == 0; }));
    EXPECT_EQ(previews.cached(local, folder, row("??", "1.txt"), std::nullopt)->display, newFileDiff("1.txt", "text\n"));
    EXPECT_TRUE(previews.cached(local, folder, row("??", "3.txt"), std::nullopt));
    EXPECT_FALSE(previews.cached(local, folder, row("??", "4.txt"), std::nullopt));
}

TEST(ChangeSnapshot, SameContent)
{
    ChangeSnapshot a;
    a.files = {row(" M", "x", 1, 2)};
    a.summary = CodeChangeSummary{1, 1, 2, true};
    a.fetchedAt = 1;
    ChangeSnapshot b = a;
    b.fetchedAt = 2;
    b.index = ProjectFileIndex::of({row("??", "other")});
    EXPECT_TRUE(sameChangeSnapshotContent(a, b)) << "time and index are not compared";

    // Each entry changes one thing in a copy of a, so a comparison that overlooks it fails under
    // that name. The status case turns " M" into "M ", the same letter moved from the unstaged
    // column to the staged one.
    const std::pair<const char*, std::function<void(ChangeSnapshot&)>> changes[] = {
        {"a count", [](ChangeSnapshot& s) { s.files[0].deletions = 3; }},
        {"a missing count", [](ChangeSnapshot& s) { s.files[0].additions.reset(); }},
        {"a status", [](ChangeSnapshot& s) { s.files[0].status = "M "; }},
        {"one more file", [](ChangeSnapshot& s) { s.files.append(row("??", "y")); }},
        {"the summary", [](ChangeSnapshot& s) { s.summary.reset(); }},
        {"an error", [](ChangeSnapshot& s) { s.error = "x"; }},
    };
    for (const auto& [name, change] : changes) {
        ChangeSnapshot c = a;
        change(c);
        EXPECT_FALSE(sameChangeSnapshotContent(a, c)) << name;
    }
}

TEST(ChangeSnapshot, ReadsTheWorkingTree)
{
    const GitRepo repo(Sandbox::root() + "/repo");
    repo.write("kept.txt", "1\n2\n");
    repo.write("dir/gone.txt", "x\n");
    repo.commitAll();

    const ChangeSnapshot clean = loadChangeSnapshot(local, repo.path());
    EXPECT_TRUE(clean.files.isEmpty());
    EXPECT_TRUE(clean.index.roots.isEmpty() && clean.index.expandedRows.isEmpty());
    EXPECT_FALSE(clean.error);

    repo.write("kept.txt", "1\nTWO\n3\n");
    repo.remove("dir/gone.txt");
    repo.write("dir/new file.txt", "a\nb\n");
    const ChangeSnapshot changed = loadChangeSnapshot(local, repo.path());
    EXPECT_FALSE(changed.error);
    // In kept.txt the 2 becomes TWO, one line added and one deleted, and the 3 is a second added
    // line, hence 2/1.
    EXPECT_EQ(describe(changed.files), (QStringList{" D dir/gone.txt 0/1", " M kept.txt 2/1", "?? dir/new file.txt 2/0"}));
    // Three files, with 0 + 2 + 2 = 4 lines added and 1 + 1 + 0 = 2 deleted.
    EXPECT_EQ(changed.summary, (CodeChangeSummary{3, 4, 2, true}));
    EXPECT_EQ(changed.index.expandedRows.size(), 4) << "the folder and its two files, then kept.txt";
}

TEST(ChangeSnapshot, NotARepositoryInAnyLanguage)
{
    // A French git says "n'est pas un dépôt git"; the snapshot must still recognise the case.
    ASSERT_NO_FATAL_FAILURE(useFrenchGit());
    // gettext looks at LANGUAGE ahead of the other locale variables, except in the C locale.
    qputenv("LANGUAGE", "fr");
    const QString plain = Sandbox::root() + "/plain";
    QDir().mkpath(plain);

    const ChangeSnapshot snapshot = loadChangeSnapshot(local, plain);
    EXPECT_EQ(snapshot.error, "Ce dossier n’est pas un dépôt Git");
    EXPECT_TRUE(snapshot.files.isEmpty());
    // A folder that is no repository has no summary at all, which differs from a summary of zeros.
    EXPECT_FALSE(snapshot.summary);

    // A folder that does not exist gets an error of its own that names the path, not the one for a
    // folder outside git.
    const ChangeSnapshot missing = loadChangeSnapshot(local, Sandbox::root() + "/missing");
    EXPECT_EQ(missing.error, "Dossier introuvable : " + Sandbox::root() + "/missing");
}

class RemoteChangeSnapshot : public SshTest {};

TEST_F(RemoteChangeSnapshot, ReadsOverSsh)
{
    // The quotes and blanks in the name check that the path survives the remote shell.
    const QString folder = RemoteFolder::create("a 'quoted' folder");
    // The name and address given with -c let the commit succeed on an account where git has no
    // identity set.
    RemoteFolder::run(folder, "git init -q && printf 'a\\n' > a.txt && git add a.txt"
                              " && git -c user.name=t -c user.email=t@t commit -qm one && printf 'b\\n' >> a.txt");
    const Host remote{"REMOTE", "Serveur", SshServer::alias(), "/"};
    const ChangeSnapshot snapshot = loadChangeSnapshot(remote, folder);
    EXPECT_FALSE(snapshot.error);
    EXPECT_EQ(describe(snapshot.files), QStringList{" M a.txt 1/0"});

    RemoteFolder::run(folder, "rm -rf .git");
    EXPECT_EQ(loadChangeSnapshot(remote, folder).error, "Ce dossier n’est pas un dépôt Git");
    const Host down{"DOWN", "Éteint", SshServer::closedAlias(), "/"};
    const ChangeSnapshot unreachable = loadChangeSnapshot(down, folder);
    // The wording comes from the failed connection and may vary, so the test asks only for some
    // text.
    EXPECT_TRUE(unreachable.error && !unreachable.error->isEmpty());
    RemoteFolder::remove(folder);
}
