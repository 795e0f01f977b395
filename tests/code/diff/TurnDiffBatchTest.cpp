/*
 * Checks that the previews of a turn's changed files can come from one shared run and still read
 * as if each file had been fetched alone. The batch tests use a loader that records its calls:
 * files are added, seal() closes the list, and preview() hands each caller the answer for its own
 * file. A table then feeds git output to diffParts and checks which paths get a part. The last
 * test compares the shared and the single route over a real repository.
 */
#include "code/diff/DiffParts.h"
#include "code/diff/TurnDiffBatch.h"
#include "code/source/FilePreviewCache.h"
#include "code/workspace/GitFixture.h"
#include "support/Sandbox.h"

#include <QMutex>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

const Host local{"LOCAL", "Ce Mac", std::nullopt, "/"};

// Counts, line and snippet stay empty, so files made here differ by path and status alone.
ChangedFile changed(const QString& path, const QString& status = QStringLiteral("M"))
{
    return ChangedFile{status, path, {}, {}, {}, {}};
}

// A batch whose loader records each run's paths and answers each file with its own path.
struct RecordedBatch {
    // The loader may run on one of the threads that call preview(), so its append to runs takes
    // this lock.
    QMutex mutex;
    QList<QStringList> runs;
    // Declared after mutex and runs because the lambda reaches both through this: members are
    // destroyed in reverse order, so they outlive the batch.
    TurnDiffBatch batch{[this](const QList<ChangedFile>& files) {
        QStringList paths;
        QList<FilePreview> previews;
        for (const ChangedFile& file : files) {
            paths << file.path;
            previews << filePreview(0, QStringLiteral("preview of ") + file.path, false, file.path);
        }
        const QMutexLocker lock(&mutex);
        runs << paths;
        return previews;
    }};
};

} // namespace

TEST(TurnDiffBatch, TheFilesAddedBeforeTheSealShareOneRun)
{
    RecordedBatch recorded;
    for (const char* path : {"a.txt", "b.txt", "a.txt", "c.txt"}) recorded.batch.add(changed(path));
    EXPECT_EQ(recorded.batch.size(), 3) << "a file added twice is one file";

    // The loads start before the seal, as the thread pool starts them, and wait for it.
    QStringList shown(3);
    std::vector<std::thread> loads;
    for (int i = 0; i < 3; ++i)
        loads.emplace_back([&, i] {
            // The list is sized beforehand and i is captured by value, so each thread writes its
            // own element: i = 1 asks for b.txt and fills shown[1].
            shown[i] = recorded.batch.preview(changed(QStringLiteral("abc").mid(i, 1) + QStringLiteral(".txt"))).display;
        });
    recorded.batch.seal();
    // Joined before the first ASSERT: a failed one returns from the test, and destroying a thread
    // still joinable ends the program. The join also makes the loader's writes to runs visible
    // here.
    for (std::thread& load : loads) load.join();

    ASSERT_EQ(recorded.runs.size(), 1);
    EXPECT_EQ(recorded.runs.first(), QStringList({"a.txt", "b.txt", "c.txt"}));
    EXPECT_EQ(shown, QStringList({"preview of a.txt", "preview of b.txt", "preview of c.txt"}));

    // Too late for the run, or another status of a file in it: loaded alone.
    recorded.batch.add(changed("d.txt"));
    EXPECT_EQ(recorded.batch.preview(changed("d.txt")).display, "preview of d.txt");
    EXPECT_EQ(recorded.batch.preview(changed("a.txt", "D")).display, "preview of a.txt");
    // mid(1) skips the shared run. The two late requests then stand in call order, one run each.
    EXPECT_EQ(recorded.runs.mid(1), QList<QStringList>({{"d.txt"}, {"a.txt"}}));
}

TEST(TurnDiffBatch, ABatchNeverSealedStillLoads)
{
    // A main thread that never comes back must not hold the loads for ever.
    RecordedBatch recorded;
    recorded.batch.add(changed("a.txt"));
    // Called on the test's own thread with no seal() anywhere, so a wait without a limit would
    // hang here.
    EXPECT_EQ(recorded.batch.preview(changed("a.txt")).display, "preview of a.txt");
    EXPECT_EQ(recorded.runs, QList<QStringList>({{"a.txt"}}));
}

TEST(TurnDiffBatch, DiffParts)
{
    // Ends with a newline, so parts can be joined into one output with each header at the start of
    // a line.
    const auto part = [](const QString& header, const QString& body) { return header + u'\n' + body + u'\n'; };
    const QString a = part("diff --git a/a.txt b/a.txt", "index 1..2 100644\n--- a/a.txt\n+++ b/a.txt\n@@ -1 +1 @@\n-x\n+y");
    // The path itself holds " b/", so the header can be split in more than one place and a plain
    // search for " b/" would find the wrong one.
    const QString spaced = part("diff --git a/x b/y.txt b/x b/y.txt", "deleted file mode 100644\n--- a/x b/y.txt\n+++ /dev/null");
    // Git quotes such a path and writes é as its two UTF-8 bytes in octal, so the header does not
    // contain "café.txt" as text.
    const QString quoted = part("diff --git \"a/caf\\303\\251.txt\" \"b/caf\\303\\251.txt\"", "new file mode 100644");
    const QString c = part("diff --git a/c.txt b/c.txt", "Binary files a/c.txt and b/c.txt differ");
    const QStringList paths{"c.txt", "x b/y.txt", "a.txt", "café.txt"};
    const auto partsOf = [&](const QString& output, bool cut) {
        QHash<QString, QString> parts;
        for (auto [path, part] : diffParts(output, paths, cut).asKeyValueRange()) parts.insert(path, part.toString());
        return parts;
    };

    const struct {
        const char* name;
        QString output;
        // Says that the output was stopped short. c.first(20) leaves "diff --git a/c.txt b", and
        // that unfinished last part must not be returned.
        bool cut;
        QHash<QString, QString> expected;
    } cases[] = {
        {"parts in git's order, whatever the paths' order", a + spaced + c, false,
         {{"a.txt", a}, {"x b/y.txt", spaced}, {"c.txt", c}}},
        {"a quoted path is read alone", a + quoted + c, false, {{"a.txt", a}, {"c.txt", c}}},
        {"a cut output's last part may stop early", a + c.first(20), true, {{"a.txt", a}}},
        {"a path named twice gives nothing", a + c + a, false, {{"c.txt", c}}},
        {"a file not asked for is left out", part("diff --git a/z.txt b/z.txt", "+z") + c, false, {{"c.txt", c}}},
        {"a header inside a line is not a header", part("diff --git a/a.txt b/a.txt", "+diff --git a/c.txt b/c.txt"), false,
         {{"a.txt", "diff --git a/a.txt b/a.txt\n+diff --git a/c.txt b/c.txt\n"}}},
        {"nothing printed", QString(), false, {}},
        {"cut before any header", QStringLiteral("diff --gi"), true, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(partsOf(c.output, c.cut), c.expected) << c.name;
}

// Each file's part of one run is what its own run shows, renames and quoted paths included.
TEST(TurnDiffBatch, OneRunGivesWhatEachFileShowsAlone)
{
    const GitRepo repo(Sandbox::root() + "/repo");
    // The same bytes are deleted under one name and added under another, which git's rename
    // detection would pair into a single entry.
    const QByteArray moved = "the same\nlong enough\ncontent\nto be a rename\n";
    repo.write("a.swift", "let a = 1\n");
    repo.write("gone.txt", moved);
    repo.write("x b/y.txt", "spaced\n");
    repo.write("café.txt", "accent\n");
    repo.write("same.txt", "unchanged\n");
    repo.commitAll();
    // The tree id is read before the next commit moves HEAD; the second one is read after it.
    const QString before = repo.git({"rev-parse", "HEAD^{tree}"});
    repo.write("a.swift", "let a = 2\n");
    repo.remove("gone.txt");
    repo.write("moved.txt", moved);
    repo.write("x b/y.txt", "spaced, changed\n");
    repo.write("café.txt", "accent, changed\n");
    repo.commitAll();
    const QString after = repo.git({"rev-parse", "HEAD^{tree}"});

    // Not in the path order git prints, so answers matched by position in the output would land on
    // the wrong files. same.txt is asked for although it did not change.
    const QList<ChangedFile> files{changed("moved.txt", "A"), changed("a.swift"),   changed("gone.txt", "D"),
                                   changed("x b/y.txt"),      changed("café.txt"), changed("same.txt")};
    const QList<FilePreview> together = turnFilePreviews(local, repo.path(), files, before, after);
    ASSERT_EQ(together.size(), files.size());
    for (qsizetype i = 0; i < files.size(); ++i) {
        const FilePreview alone = turnFilePreview(local, repo.path(), files[i], before, after);
        EXPECT_EQ(together[i].display, alone.display) << files[i].path.toStdString();
        EXPECT_EQ(together[i].isDiff(), alone.isDiff()) << files[i].path.toStdString();
    }
    EXPECT_TRUE(together[0].display.contains("+to be a rename")) << "an added file is not paired with a deleted one";
    EXPECT_TRUE(together[2].display.contains("-to be a rename"));

    // Trees that are not object ids never reach git, together or alone.
    for (const FilePreview& refused : turnFilePreviews(local, repo.path(), files, "--output=/tmp/x", after))
        EXPECT_EQ(refused.display, "Erreur : arbres Git du tour invalides");
}
