/*
 * Exercises a list model that shows the diffs of several changed files one after the other, each
 * as a section of a header, a hairline and a body. The fixture scripts the turn loader, so a test
 * sets the files, reports a header as created, waits for the load and then reads rows by their
 * offset from that header. Other tests check the two static helpers, run real git trees, and count
 * how requests are grouped into runs. Host, directory and trees are set before the files, because
 * the loads start from them. Loaders may run on pool threads, so shared counters are atomic or
 * locked and the pool is drained before locals go.
 */
#include "code/diff/ContinuousReviewModel.h"
#include "code/workspace/GitFixture.h"
#include "support/Sandbox.h"
#include "support/Wait.h"

#include <QMutex>
#include <QSignalSpy>
#include <QThreadPool>
#include <gtest/gtest.h>
#include <atomic>

namespace {

const Host local{"LOCAL", "Ce Mac", std::nullopt, "/"};

// The aggregate takes the status first and then the path, the reverse of the parameters here,
// which lets tests leave the status out.
ChangedFile changed(const QString& path, const QString& status = QStringLiteral(" M"))
{
    return ChangedFile{status, path, 1, 1, std::nullopt, std::nullopt};
}

QString diffOf(const QString& path, const QString& from, const QString& to)
{
    return QStringLiteral("--- a/%1\n+++ b/%1\n@@ -1 +1 @@\n-%2\n+%3\n").arg(path, from, to);
}

// A review over its own cache whose turn loader is counted and scripted.
class ContinuousReviewModelTest : public testing::Test {
protected:
    // Declared before the review that keeps its address, so it is destroyed after it.
    FilePreviewCache cache;
    ContinuousReviewModel review;
    std::atomic<int> loads{0};
    // Answers by path: the diff text, or a failure while `failing` is set.
    std::atomic<bool> failing{false};

    // Both trees are set, which makes each request one for a turn and not for the working tree.
    // The loader answers from the path alone and ignores host, directory and trees.
    void SetUp() override
    {
        review.setCache(&cache);
        review.setTurnLoader([this](const Host&, const QString&, const ChangedFile& file, const QString&, const QString&) {
            ++loads;
            // The first argument is the exit status: with 255 the text becomes an error preview,
            // where 0 has it read as a diff.
            if (failing) return filePreview(255, QStringLiteral("ssh: Connection timed out"), true, file.path);
            return filePreview(0, diffOf(file.path, QStringLiteral("old ") + file.path, QStringLiteral("new ") + file.path),
                               true, file.path);
        });
        review.setHost(local);
        review.setDirectory(QStringLiteral("/project"));
        review.setBeforeTree(QString(40, u'a'));
        review.setAfterTree(QString(40, u'b'));
        review.setRefreshID(QStringLiteral("6F2C8D3E-1111-4C8B-9A5E-0123456789AB"));
        review.setAvailableWidth(800);
    }
    // The loader captures this, so a task still in the pool would touch members already destroyed.
    void TearDown() override { QThreadPool::globalInstance()->waitForDone(); }

    QString kindAt(int row) const { return review.data(review.index(row), DiffEntries::KindRole).toString(); }
    // True for a failed load as well, since the error is stored as the section's preview. Tests
    // that need a diff must also ask isDiff().
    bool loaded(int section) const { return review.sectionPreview(section).has_value(); }
};

} // namespace

TEST(ContinuousReview, VisibleReviewPath)
{
    // Offsets up to the line at 64 count as reached, and the greatest of those wins: of -300, 10
    // and 200 it is 10. When none is reached, as with 100 and 300, the smallest offset is taken.
    const struct {
        const char* name;
        QList<std::pair<QString, double>> positions;
        std::optional<QString> expected;
    } cases[] = {
        {"last header past the line", {{"a", -300}, {"b", 10}, {"c", 200}}, QStringLiteral("b")},
        {"at the threshold counts", {{"a", 64}, {"b", 65}}, QStringLiteral("a")},
        {"none reached: the next below", {{"a", 100}, {"b", 300}}, QStringLiteral("a")},
        {"equal offsets: the first met", {{"a", 10}, {"b", 10}}, QStringLiteral("a")},
        {"nothing reported", {}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ContinuousReviewModel::visibleReviewPath(c.positions, 64), c.expected) << c.name;
}

// A key is its fields joined by NUL, a character no POSIX path can contain, so neighbouring fields
// cannot run together. The fifth field is either "live", followed by the refresh id, or the first
// of two trees.
TEST(ContinuousReview, RequestKeys)
{
    const Host host{"h", "Serveur", QStringLiteral("box"), "/"};
    const ChangedFile file{"M", "a.txt", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    const QString id = QStringLiteral("6f2c8d3e-1111-4c8b-9a5e-0123456789ab");
    const QChar nul(0);
    const QString live = ContinuousReviewModel::requestKey(host, "/p", file, QString(), QString(), id);
    // The id goes in lowercase and is expected in uppercase, so two spellings of one id give the
    // same key.
    EXPECT_EQ(live, QStringList({"h", "/p", "M", "a.txt", "live", id.toUpper()}).join(nul));
    const QString turn = ContinuousReviewModel::requestKey(host, "/p", file, "t1", "t2", id);
    EXPECT_EQ(turn.split(nul).size(), 7);
    EXPECT_EQ(turn.split(nul).mid(4, 2), QStringList({"t1", "t2"}));
    EXPECT_EQ(ContinuousReviewModel::requestKey(host, "/p", file, "t1", QString(), id).split(nul)[4], "live")
        << "one tree alone is the working tree";
}

TEST_F(ContinuousReviewModelTest, SectionsLoadWhenTheirHeaderIsCreatedAndOnlyOnce)
{
    review.setFiles(QList<ChangedFile>{changed("a.txt"), changed("b.txt"), changed("c.txt")});
    // Each section: header, hairline, one progress row until its diff arrives.
    ASSERT_EQ(review.rowCount(), 9);
    EXPECT_EQ(kindAt(0), "fileHeader");
    EXPECT_EQ(kindAt(1), "hairline");
    EXPECT_EQ(kindAt(2), "progress");
    EXPECT_EQ(loads, 0) << "nothing loads before it is shown";

    review.sectionAppeared(review.headerRow("b.txt"));
    // The second call comes while the first load may still be running and must not start another,
    // hence the single load counted below.
    review.sectionAppeared(review.headerRow("b.txt"));
    ASSERT_TRUE(waitUntil([&] { return loaded(1); }));
    EXPECT_EQ(loads, 1);
    EXPECT_FALSE(loaded(0));
    EXPECT_FALSE(loaded(2));
    // b's body is now its diff: the hunk's bar, the deletion, the addition.
    const int b = review.headerRow("b.txt");
    EXPECT_EQ(kindAt(b + 2), "omission");
    EXPECT_EQ(kindAt(b + 3), "line");
    EXPECT_EQ(review.diffLine(b + 4, QString())->text, "new b.txt");
    EXPECT_EQ(review.headerRow("c.txt"), b + 5);

    // A new refresh id: the created section asks again; the turn's diff comes from the cache.
    review.setRefreshID(QStringLiteral("7A2C8D3E-1111-4C8B-9A5E-0123456789AB"));
    // There is no wait here: the preview has to be in place as soon as the setter returns.
    EXPECT_TRUE(loaded(1));
    EXPECT_EQ(loads, 1);
}

TEST_F(ContinuousReviewModelTest, FailedTurnDiffShowsTheErrorAndIsRetried)
{
    review.setFiles(QList<ChangedFile>{changed("a.txt")});
    // Set before the header appears, since that call is what starts the load.
    failing = true;
    review.sectionAppeared(0);
    ASSERT_TRUE(waitUntil([&] { return loaded(0); }));
    // Row 2 held the progress row; the error takes its place as a single text row.
    EXPECT_EQ(kindAt(2), "text");
    EXPECT_EQ(review.data(review.index(2), ContinuousReviewModel::DisplayRole).toString(),
              "Erreur : ssh: Connection timed out");

    // The fault passed: the section's next appearance loads it again.
    failing = false;
    review.sectionAppeared(0);
    // The old error preview already satisfies loaded(0), so the wait also asks for a diff;
    // otherwise it could end before the retry does.
    ASSERT_TRUE(waitUntil([&] { return loaded(0) && review.sectionPreview(0)->isDiff(); }));
    // Two loads show that the failure was not kept as a final answer, unlike the successful diff
    // in the test above.
    EXPECT_EQ(loads, 2);
    EXPECT_EQ(kindAt(3), "line");
}

TEST_F(ContinuousReviewModelTest, JumpsAndComments)
{
    // Stands in for the QML engine, which calls classBegin, sets the initial properties and then
    // calls componentComplete. A jump set between the two is an initial value.
    review.classBegin();
    review.setFiles(QList<ChangedFile>{changed("a.txt"), changed("b.txt")});
    QSignalSpy scrolled(&review, &ContinuousReviewModel::scrollToRow);
    review.setJump(QVariantMap{{"path", "b.txt"}, {"id", "1"}});
    review.componentComplete();
    EXPECT_EQ(scrolled.size(), 0) << "the request the review is shown with is not a change";

    review.setJump(QVariantMap{{"path", "nowhere.txt"}, {"id", "2"}});
    EXPECT_EQ(scrolled.size(), 0) << "a path outside the files does nothing";
    // The path is the same in both requests and only the id differs, which is what makes the
    // second one a new request.
    review.setJump(QVariantMap{{"path", "b.txt"}, {"id", "3"}});
    review.setJump(QVariantMap{{"path", "b.txt"}, {"id", "4"}});
    ASSERT_EQ(scrolled.size(), 2) << "the same path twice scrolls twice";
    EXPECT_EQ(scrolled[1][0].toInt(), review.headerRow("b.txt"));

    review.sectionAppeared(review.headerRow("a.txt"));
    review.sectionAppeared(review.headerRow("b.txt"));
    // With both diffs in place b's header is at row 5, after a's header, hairline and three lines,
    // and no late load can add to the signals counted next.
    ASSERT_TRUE(waitUntil([&] { return loaded(0) && loaded(1); }));
    QSignalSpy changedRows(&review, &QAbstractItemModel::dataChanged);
    QSignalSpy added(&review, &ContinuousReviewModel::addComment);
    const int b = review.headerRow("b.txt");
    review.openEditor(b + 4, QString());
    review.submitComment(b + 4, QString(), QStringLiteral("<b>pourquoi ?</b>"));
    ASSERT_EQ(added.size(), 1);
    EXPECT_EQ(added[0][0].toString(), "b.txt");
    EXPECT_EQ(added[0][1].toString(), "new");
    EXPECT_EQ(added[0][2].toLongLong(), 1);
    EXPECT_EQ(added[0][3].toString(), "new b.txt");

    // b's comment arrives: only b's rows are told.
    changedRows.clear();
    ReviewComment comment;
    comment.id = "C1";
    comment.filePath = "b.txt";
    comment.side = "new";
    comment.lineNumber = 1;
    comment.text = "<b>pourquoi ?</b>";
    review.setComments(QList<ReviewComment>{comment});
    ASSERT_EQ(changedRows.size(), 1);
    EXPECT_GE(changedRows[0][0].value<QModelIndex>().row(), b);
    EXPECT_EQ(review.data(review.index(b + 4), DiffEntries::CommentsRole).toList().size(), 1);
    review.setComments(QList<ReviewComment>{comment});
    EXPECT_EQ(changedRows.size(), 1) << "the same comments again change nothing";
}

// The real turn loader on a real repository: the turn's two trees, and a tree id that is not
// one, which never reaches git.
TEST(ContinuousReviewGit, TurnSectionsShowGitsDiff)
{
    GitRepo repo(Sandbox::root() + QStringLiteral("/repo"));
    repo.write("a.txt", "one\ntwo\n");
    repo.commitAll();
    // The ^{tree} suffix resolves to the commit's tree id, the form the two tree setters take.
    const QString before = repo.git({"rev-parse", "HEAD^{tree}"});
    repo.write("a.txt", "one\nthree\n");
    repo.commitAll();
    const QString after = repo.git({"rev-parse", "HEAD^{tree}"});

    FilePreviewCache cache;
    for (const auto& [name, afterTree, diff] : {std::tuple{"real trees", after, true}, std::tuple{"bad tree id", QStringLiteral("HEAD; rm -rf"), false}}) {
        // Each round has its own review but shares the cache. The trees are part of the request
        // key, so the bad id cannot be answered with the first round's diff.
        ContinuousReviewModel review;
        review.setCache(&cache);
        review.setHost(local);
        review.setDirectory(repo.path());
        review.setBeforeTree(before);
        review.setAfterTree(afterTree);
        review.setFiles(QList<ChangedFile>{changed("a.txt")});
        review.sectionAppeared(0);
        ASSERT_TRUE(waitUntil([&] { return review.sectionPreview(0).has_value(); })) << name;
        EXPECT_EQ(review.sectionPreview(0)->isDiff(), diff) << name;
        // Row 5 follows header 0, hairline 1, hunk 2, the context line "one" at 3 and the deletion
        // "two" at 4.
        if (diff) EXPECT_EQ(review.diffLine(5, QString())->text, "three") << name;
        else EXPECT_TRUE(review.sectionPreview(0)->display.startsWith("Erreur : ")) << name;
    }
    QThreadPool::globalInstance()->waitForDone();
}

// Without a loader of its own, a review loads the first sections in one run before the list makes
// their headers, then the sections made in one pass of the event loop in one run each.
TEST(ContinuousReviewBatches, SectionsAskedForTogetherShareOneRun)
{
    FilePreviewCache cache;
    ContinuousReviewModel review;
    review.setCache(&cache);
    // Guards runs, which the loader appends to while the test reads it.
    QMutex mutex;
    QList<QStringList> runs;
    review.setTurnBatchLoader([&](const Host&, const QString&, const QList<ChangedFile>& files, const QString&,
                                  const QString&) {
        QStringList paths;
        QList<FilePreview> previews;
        for (const ChangedFile& file : files) {
            paths << file.path;
            previews << filePreview(0, diffOf(file.path, QStringLiteral("old"), QStringLiteral("new")), true, file.path);
        }
        const QMutexLocker lock(&mutex);
        runs << paths;
        return previews;
    });
    review.setHost(local);
    review.setDirectory(QStringLiteral("/project"));
    review.setBeforeTree(QString(40, u'a'));
    review.setAfterTree(QString(40, u'b'));
    QList<ChangedFile> files;
    QStringList paths;
    for (int i = 0; i < 12; ++i) {
        // Zero-padded names f00 to f11 sort as text in the same order as their sections, which the
        // sort further down needs.
        paths << QStringLiteral("f%1.txt").arg(i, 2, 10, QChar(u'0'));
        files << changed(paths.last());
    }
    const auto ran = [&] {
        const QMutexLocker lock(&mutex);
        return runs;
    };

    review.setFiles(files);
    // Seeing the run recorded is not enough, as the loader records it before it returns; the cache
    // must also have no load running before the next step relies on it.
    ASSERT_TRUE(waitUntil([&] { return ran().size() == 1 && cache.runningLoads() == 0; }));
    EXPECT_EQ(ran().first(), paths.first(8)) << "the first screen of sections, before any header";
    EXPECT_FALSE(review.sectionPreview(0)) << "a section shows its diff once its header is made";

    // Headers made in one pass: the loaded ones are served from the cache, the others share a run.
    for (int section = 6; section < 11; ++section) review.sectionAppeared(review.headerRow(paths[section]));
    // Sections 6 and 7 were in the first run of eight, so their diffs must be there without a
    // wait.
    EXPECT_TRUE(review.sectionPreview(6) && review.sectionPreview(7));
    ASSERT_TRUE(waitUntil([&] { return review.sectionPreview(10).has_value(); }));
    // Skips the first run. What remains is one run for f08, f09 and f10, although five headers
    // were reported.
    EXPECT_EQ(ran().mid(1), QList<QStringList>({paths.mid(8, 3)}));
    EXPECT_EQ(review.diffLine(review.headerRow(paths[9]) + 4, QString())->text, "new");

    // Other trees: the sections made reload together, and the first screen loads without them.
    // A header made while its file loads joins that load.
    review.setBeforeTree(QString(40, u'c'));
    review.setFiles(files);
    review.sectionAppeared(review.headerRow(paths[0]));
    ASSERT_TRUE(waitUntil([&] { return review.sectionPreview(0).has_value() && cache.runningLoads() == 0; }));
    QList<QStringList> reloads = ran().mid(2);
    // The two runs may be recorded in either order. Lists compare by their first path, so the run
    // starting at f00 comes before the one starting at f06.
    std::sort(reloads.begin(), reloads.end());
    // Sections 6 to 10 had headers and reload as five files. The first eight without 6 and 7 leave
    // f00 to f05, and the header made for f00 adds no third run.
    EXPECT_EQ(reloads, QList<QStringList>({paths.first(6), paths.mid(6, 5)}));
    // The loader holds references to the mutex and the list, which are destroyed before the
    // review.
    QThreadPool::globalInstance()->waitForDone();
}
