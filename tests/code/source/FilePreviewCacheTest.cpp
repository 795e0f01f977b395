#include "code/source/FilePreviewCache.h"
#include "code/workspace/GitFixture.h"
#include "code/workspace/LoadGate.h"
#include "support/ManualClock.h"
#include "support/Sandbox.h"

#include <QFile>
#include <QTest>
#include <gtest/gtest.h>

namespace {

const Host local{"LOCAL", "Ce Mac", std::nullopt, "/"};
const QString folder = QStringLiteral("/project");

ChangedFile file(const QString& path, const QString& status = QStringLiteral(" M"))
{
    return ChangedFile{status, path, {}, {}, {}, {}};
}

FilePreview textPreview(const QString& text)
{
    return filePreview(0, text, false, QStringLiteral("x.txt"));
}

// A cache on a manual clock whose loads are held by a gate and tell which load produced them.
class FilePreviewCacheTest : public testing::Test {
protected:
    ManualClock clock;
    FilePreviewCache cache;
    std::atomic<int> loads{0};
    QStringList delivered;
    LoadGate gate; // last: its end waits for the loads that use the members above

    FilePreviewCache::Loader loader()
    {
        return [this] {
            gate.pass();
            return textPreview(QStringLiteral("load %1").arg(++loads));
        };
    }
    FilePreviewCache::Completion record(const QString& who)
    {
        return [this, who](const FilePreview& preview) { delivered << who + u'=' + preview.display; };
    }
    void request(const ChangedFile& f, const std::optional<QString>& revision, bool deliverCached, const QString& who)
    {
        cache.request(local, folder, f, revision, deliverCached, loader(), who.isEmpty() ? nullptr : record(who));
    }
    // Lets every held load finish and waits until no load runs.
    void finishLoads()
    {
        gate.open();
        ASSERT_TRUE(waitUntil([&] { return cache.runningLoads() == 0; }));
    }
};

} // namespace

TEST_F(FilePreviewCacheTest, JoinedRequestsShareOneLoad)
{
    request(file("a"), std::nullopt, true, "first");
    request(file("a"), std::nullopt, true, "second");
    ASSERT_TRUE(gate.waitStarted(1));
    finishLoads();
    EXPECT_EQ(loads, 1) << "the joined request's loader never runs";
    EXPECT_EQ(delivered, (QStringList{"first=load 1", "second=load 1"}));

    // The status is part of the key: the same path with another status is another preview.
    request(file("a", "??"), std::nullopt, true, "untracked");
    finishLoads();
    EXPECT_EQ(loads, 2);
}

TEST_F(FilePreviewCacheTest, WorkingTreeFreshness)
{
    request(file("a"), std::nullopt, true, "");
    finishLoads();

    clock.advance(30);
    request(file("a"), std::nullopt, true, "at 30 s");
    EXPECT_EQ(delivered, QStringList{"at 30 s=load 1"}) << "delivered before request returns";
    EXPECT_EQ(cache.runningLoads(), 0) << "fresh: no reload";

    request(file("a"), std::nullopt, false, "not delivered");
    EXPECT_EQ(delivered.size(), 1) << "a fresh entry without deliverCached calls nothing";
    EXPECT_EQ(cache.runningLoads(), 0);

    clock.advance(60); // fetched 90 s ago
    request(file("a"), std::nullopt, true, "at 90 s");
    EXPECT_EQ(delivered.last(), "at 90 s=load 1");
    EXPECT_EQ(cache.runningLoads(), 1) << "stale: reloaded behind the cached preview";
    finishLoads();
    EXPECT_EQ(delivered, (QStringList{"at 30 s=load 1", "at 90 s=load 1", "at 90 s=load 2"}));
}

TEST_F(FilePreviewCacheTest, RevisionsAreNeverReloaded)
{
    const QString revision = turnRevision(QString(40, u'a'), QString(40, u'b'));
    request(file("a"), revision, true, "");
    finishLoads();

    clock.advance(240);
    request(file("a"), revision, true, "old but fixed");
    EXPECT_EQ(cache.runningLoads(), 0);
    EXPECT_EQ(delivered, QStringList{"old but fixed=load 1"});

    // Used exactly 300 s ago: the prune that runs every 60 s keeps it (it drops only past 300 s),
    // but a request must find it used less than 300 s ago to serve it.
    clock.advance(300);
    EXPECT_TRUE(cache.cached(local, folder, file("a"), revision));
    request(file("a"), revision, true, "idle");
    EXPECT_EQ(delivered.size(), 1) << "dropped, not served";
    EXPECT_EQ(cache.runningLoads(), 1);
    finishLoads();
    EXPECT_EQ(delivered.last(), "idle=load 2");

    clock.advance(360);
    EXPECT_FALSE(cache.cached(local, folder, file("a"), revision)) << "the prune timer drops it past 300 s";
}

TEST_F(FilePreviewCacheTest, InvalidationDropsLoadsUnderWay)
{
    request(file("a"), std::nullopt, true, "before");
    ASSERT_TRUE(gate.waitStarted(1));
    cache.invalidate(local, folder);
    request(file("a"), std::nullopt, true, "after");
    ASSERT_TRUE(gate.waitStarted(2)) << "a request after the invalidation starts its own load";
    finishLoads();
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_EQ(delivered.size(), 1);
    EXPECT_TRUE(delivered.value(0).startsWith("after=")) << delivered.join(", ").toStdString();
    EXPECT_EQ(cache.cached(local, folder, file("a"), std::nullopt)->display, delivered[0].section(u'=', 1));
}

TEST_F(FilePreviewCacheTest, InvalidateCurrentKeepsTurnPreviews)
{
    const QString revision = turnRevision(QString(40, u'1'), QString(40, u'2'));
    request(file("a"), revision, true, "");
    finishLoads();
    LoadGate second;
    cache.request(local, folder, file("a"), std::nullopt, true,
                  [&] {
                      second.pass();
                      return textPreview("working tree");
                  },
                  record("working"));
    ASSERT_TRUE(second.waitStarted(1));
    cache.invalidateCurrent(local, folder);
    second.open();
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_TRUE(delivered.isEmpty()) << "the working-tree load was dropped";
    EXPECT_TRUE(cache.cached(local, folder, file("a"), revision)) << "turn previews stay";

    // The folder's generation did not move: a new working-tree load is stored.
    request(file("a"), std::nullopt, true, "again");
    finishLoads();
    EXPECT_TRUE(cache.cached(local, folder, file("a"), std::nullopt));
}

TEST_F(FilePreviewCacheTest, CostLimits)
{
    // Over 13,421,772 UTF-8 bytes costs more than 64 MiB: delivered, never stored.
    const QString huge(13'421'773, u'x');
    cache.request(local, folder, file("huge"), std::nullopt, true, [&] { return textPreview(huge); }, record("huge"));
    ASSERT_TRUE(waitUntil([&] { return delivered.size() == 1; }));
    EXPECT_FALSE(cache.cached(local, folder, file("huge"), std::nullopt));

    // Three previews of 25 MB estimated cost: the least recently used goes.
    const QString big(5'000'000, u'y');
    for (const char* name : {"one", "two", "three"}) {
        cache.request(local, folder, file(name), std::nullopt, true, [&] { return textPreview(big); }, record(name));
        ASSERT_TRUE(waitUntil([&] { return cache.runningLoads() == 0; }));
        clock.advance(1);
    }
    EXPECT_FALSE(cache.cached(local, folder, file("one"), std::nullopt));
    EXPECT_TRUE(cache.cached(local, folder, file("two"), std::nullopt));
    EXPECT_TRUE(cache.cached(local, folder, file("three"), std::nullopt));
}

TEST(FilePreviewCacheTurns, PrefetchWarmsTheFirstThreeFiles)
{
    const GitRepo repo(Sandbox::root() + "/repo");
    for (const char* name : {"a.swift", "b.txt", "c.txt", "d.txt", "e.txt"}) repo.write(name, "before\n");
    repo.commitAll();
    const QString before = repo.git({"rev-parse", "HEAD^{tree}"});
    for (const char* name : {"a.swift", "b.txt", "c.txt", "d.txt", "e.txt"}) repo.write(name, "let after\n");
    repo.commitAll();
    const QString after = repo.git({"rev-parse", "HEAD^{tree}"});
    QList<ChangedFile> files;
    for (const char* name : {"a.swift", "b.txt", "c.txt", "d.txt", "e.txt"}) files << file(name);

    FilePreviewCache cache;
    cache.prefetchTurn(local, repo.path(), {}, before, after);
    EXPECT_EQ(cache.runningLoads(), 0);
    cache.prefetchTurn(local, repo.path(), files, before, after);
    EXPECT_EQ(cache.runningLoads(), 3);
    ASSERT_TRUE(waitUntil([&] { return cache.runningLoads() == 0; }));

    const QString revision = turnRevision(before, after);
    const std::optional<FilePreview> first = cache.cached(local, repo.path(), files[0], revision);
    ASSERT_TRUE(first && first->isDiff());
    EXPECT_TRUE(first->display.contains("-before\n+let after"));
    EXPECT_EQ(first->diffLines->last().styledText->tokenAt(0), SyntaxToken::keyword) << "coloured by the file's path";
    EXPECT_FALSE(cache.cached(local, repo.path(), files[3], revision));

    // Tree ids read from a stored record never reach git unless they are object ids.
    const FilePreview refused = turnFilePreview(local, repo.path(), files[0], "--output=/tmp/x", after);
    EXPECT_EQ(refused.display, "Erreur : arbres Git du tour invalides");
    const FilePreview failed = turnFilePreview(local, repo.path(), files[0], QString(40, u'f'), after);
    EXPECT_TRUE(failed.display.startsWith("Erreur : ")) << failed.display.toStdString();
    EXPECT_FALSE(failed.isDiff());
}

// A failure may pass (ssh down, a time-out): it is shown to those who asked, never kept, and the
// next request tries again, a turn's fixed revision included.
TEST_F(FilePreviewCacheTest, FailedPreviewsAreDeliveredButNotKept)
{
    const QString revision = turnRevision(QString(40, u'a'), QString(40, u'b'));
    const FilePreviewCache::Loader failing = [this] {
        ++loads;
        return filePreview(255, QStringLiteral("ssh: connect to host example port 22: Connection refused"), true,
                           QStringLiteral("a.txt"));
    };
    cache.request(local, folder, file("a"), revision, true, failing, record("first"));
    ASSERT_TRUE(waitUntil([&] { return cache.runningLoads() == 0; }));
    ASSERT_EQ(delivered.size(), 1);
    EXPECT_TRUE(delivered[0].startsWith("first=Erreur : ssh: connect")) << qPrintable(delivered[0]);
    EXPECT_FALSE(cache.cached(local, folder, file("a"), revision));

    request(file("a"), revision, true, "retry");
    finishLoads();
    EXPECT_EQ(loads, 2);
    EXPECT_EQ(delivered.last(), "retry=load 2");
    EXPECT_TRUE(cache.cached(local, folder, file("a"), revision)) << "a good preview is kept";
}

// A file read from the disk that goes leaves no old text behind: a check of its fresh preview
// hands the read's failure over and forgets the preview (a file still there changes nothing), and
// a failed reload of a stale one takes the old preview away too.
TEST_F(FilePreviewCacheTest, AFileThatIsGoneLeavesNoOldText)
{
    const QString project = Sandbox::root() + "/gone-project";
    Sandbox::writeFile(project + "/kept.txt", "kept\n");
    Sandbox::writeFile(project + "/gone.txt", "old\n");
    const ChangedFile kept = file("kept.txt", ""), gone = file("gone.txt", "");
    for (const ChangedFile& f : {kept, gone}) cache.request(local, project, f, std::nullopt, true);
    ASSERT_TRUE(waitUntil([&] { return cache.runningLoads() == 0; }));
    ASSERT_TRUE(QFile::remove(project + "/gone.txt"));

    for (const ChangedFile& f : {kept, gone})
        cache.checkReadable(local, project, f, [&, f](const FilePreview& failure) { delivered << f.path + u'=' + failure.display; });
    ASSERT_TRUE(waitUntil([&] { return !delivered.isEmpty(); }));
    QTest::qWait(100);
    EXPECT_EQ(delivered, QStringList{"gone.txt=Erreur : Lecture impossible"});
    EXPECT_FALSE(cache.cached(local, project, gone, std::nullopt));
    EXPECT_TRUE(cache.cached(local, project, kept, std::nullopt));

    delivered.clear();
    clock.advance(90);
    ASSERT_TRUE(QFile::remove(project + "/kept.txt"));
    cache.request(local, project, kept, std::nullopt, true, {}, record("stale"));
    ASSERT_TRUE(waitUntil([&] { return cache.runningLoads() == 0; }));
    EXPECT_EQ(delivered, (QStringList{"stale=kept\n", "stale=Erreur : Lecture impossible"}));
    EXPECT_FALSE(cache.cached(local, project, kept, std::nullopt)) << "the old text is not served again";
}

// A long diff's stages go to the request that asked for them, in order and before the whole;
// only the whole is kept, and every other completion of the load gets the whole only.
TEST_F(FilePreviewCacheTest, StagesReachOnlyTheRequestThatAskedForThem)
{
    LoadGate between; // holds a load after its first stage
    const auto stagedLoader = [this, &between](bool holdAfterFirst) {
        return [this, &between, holdAfterFirst](const PreviewStages& stages) {
            if (!holdAfterFirst) gate.pass();
            const QUuid series = QUuid::createUuid();
            for (const char* part : {"first", "longer"}) {
                FilePreview stage = textPreview(QString::fromLatin1(part));
                stage.series = series;
                stage.partial = true;
                stages(stage);
                if (holdAfterFirst && part[0] == 'f') between.pass();
            }
            FilePreview whole = textPreview(QStringLiteral("whole %1").arg(++loads));
            whole.series = series;
            return whole;
        };
    };
    cache.requestInStages(local, folder, file("a"), std::nullopt, stagedLoader(false), record("staged"));
    request(file("a"), std::nullopt, true, "joined");
    finishLoads();
    EXPECT_EQ(delivered, (QStringList{"staged=first", "staged=longer", "staged=whole 1", "joined=whole 1"}));
    EXPECT_EQ(cache.cached(local, folder, file("a"), std::nullopt)->display, "whole 1");

    // Stale: the cached whole shows at once, and its reload replaces it whole, never shrunk to a stage.
    delivered.clear();
    clock.advance(90);
    cache.requestInStages(local, folder, file("a"), std::nullopt, stagedLoader(false), record("again"));
    finishLoads();
    EXPECT_EQ(delivered, (QStringList{"again=whole 1", "again=whole 2"}));

    // An invalidation between two stages: the rest of that load lands nowhere.
    delivered.clear();
    cache.requestInStages(local, folder, file("b"), std::nullopt, stagedLoader(true), record("dropped"));
    ASSERT_TRUE(waitUntil([&] { return delivered.size() == 1; }));
    cache.invalidate(local, folder);
    between.open();
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_EQ(delivered, QStringList{"dropped=first"});
    EXPECT_FALSE(cache.cached(local, folder, file("b"), std::nullopt));
}
