// The code pane's readers next to the git commands they wrap, on the large repository
// (bench/LargeRepository.h): the "ratio" counters are our time over git's in the same run.
// Then the highlighter's throughput and the diff pipeline and preview on large inputs.
#include "code/diff/DiffPresentation.h"
#include "code/source/CodeHighlighting.h"
#include "code/source/FilePreview.h"
#include "code/workspace/CodeSearch.h"
#include "code/workspace/ProjectFiles.h"
#include "LargeRepository.h"
#include "platform/Clock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

const Host local{QStringLiteral("LOCAL"), QStringLiteral("Ce Mac"), std::nullopt, QStringLiteral("/")};

// Needed where a result arrives through the event loop. The static pointer makes repeated calls
// harmless, and argc and argv are static because QCoreApplication refers to them throughout its
// life.
void requireApplication()
{
    static int argc = 1;
    static char name[] = "CodeServicesBench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* application = new QCoreApplication(argc, argv);
    (void)application;
}

double seconds(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e9;
}

// Times `ours` and `theirs` alternately; the iteration time is ours, and the counters give
// git's time and the ratio.
template <typename Ours, typename Theirs>
void compare(benchmark::State& state, Ours&& ours, Theirs&& theirs)
{
    // Running both sides in every round spreads changes in machine load over the two. The ratio
    // divides the totals: 1.2 s of ours against 1.0 s of git's over 20 rounds gives a ratio of 1.2
    // and a git_ms of 50. Both callables must do their whole work before returning, as the timer
    // is read straight after.
    double oursTotal = 0, theirsTotal = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        ours();
        const double mine = seconds(timer);
        timer.restart();
        theirs();
        theirsTotal += seconds(timer);
        oursTotal += mine;
        // Only our time goes to the library, so benchmarks that use compare() must be registered
        // with UseManualTime().
        state.SetIterationTime(mine);
    }
    state.counters["git_ms"] = theirsTotal / double(state.iterations()) * 1000;
    state.counters["ratio"] = oursTotal / theirsTotal;
}

// Goes through runShort(), so git's side also pays for starting a process and collecting its
// output. Using the size keeps the result from being optimized away.
void runGit(const QString& repo, const QStringList& arguments)
{
    const ShortRunResult result = runShort(QStringLiteral("/usr/bin/git"), QStringList{QStringLiteral("-C"), repo} + arguments,
                                           std::nullopt, 600);
    benchmark::DoNotOptimize(result.output.size());
}

void BM_ListProjectFiles(benchmark::State& state)
{
    const QString repo = LargeRepository::path();
    compare(
        state,
        [&] {
            // 100,000 tracked files (5 deleted but still in the index) and 5 untracked ones.
            const ShortRunResult listing = listProjectFiles(local, repo);
            // The parsing is inside the timed part, so our side covers the listing and its
            // conversion to paths, while git's side stops at the raw output of the tracked files.
            if (parseProjectFilePaths(listing.output).size() != 100'005) state.SkipWithError("wrong listing");
        },
        [&] { runGit(repo, {QStringLiteral("ls-files"), QStringLiteral("-z")}); });
}

// Gives git the same selection, tracked files plus untracked ones that are not ignored, and leaves
// out our parsing. Compared with the previous benchmark, this ratio shows what the wrapper itself
// adds.
void BM_ListProjectFilesSameGitWork(benchmark::State& state)
{
    const QString repo = LargeRepository::path();
    compare(
        state, [&] { benchmark::DoNotOptimize(listProjectFiles(local, repo).output.size()); },
        [&] {
            runGit(repo, {QStringLiteral("ls-files"), QStringLiteral("-z"), QStringLiteral("--cached"),
                          QStringLiteral("--others"), QStringLiteral("--exclude-standard")});
        });
}

void BM_CachedProjectListing(benchmark::State& state)
{
    // The application must exist before the request, because the loop below relies on its event
    // processing to receive the callback.
    requireApplication();
    const QString repo = LargeRepository::path();
    ProjectFileListCache cache;
    bool loaded = false;
    // The callback writes to `loaded` by reference, and the loop does not end before it has run,
    // so the first listing is complete before timing starts.
    cache.request(local, repo, true, [&](int, const ProjectFileIndex&, const QString&) { loaded = true; });
    while (!loaded) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    for (auto _ : state) {
        // Measures a lookup alone, with the current monotonic time passed in. The expected size is
        // the 100,000 tracked files plus the 5 untracked ones.
        const std::optional<ProjectFileIndex> index = cache.index(local, repo, Clock::shared().monotonic());
        if (!index || index->files.size() != 100'005) state.SkipWithError("not cached");
    }
}

void BM_SearchProjectContents(benchmark::State& state)
{
    const QString repo = LargeRepository::path();
    const QString term = QStringLiteral("file 42 line 7");
    compare(
        state,
        [&] {
            const ShortRunResult found = searchProjectContents(local, repo, term);
            if (parseCodeSearchHits(found.output).isEmpty()) state.SkipWithError("nothing found");
        },
        [&] {
            // -F takes the term literally, -I skips binary files, -n adds line numbers and -z puts
            // a NUL after file names. The term follows -e so it is read as a pattern whatever it
            // starts with, and the final -- ends the options.
            runGit(repo, {QStringLiteral("grep"), QStringLiteral("-n"), QStringLiteral("-z"), QStringLiteral("-I"),
                          QStringLiteral("-F"), QStringLiteral("-e"), term, QStringLiteral("--")});
        });
}

// About `bytes` of plausible source in the language of `extension`.
QString sourceText(const QString& extension, qsizetype bytes)
{
    // %1 receives the repetition number, so each copy declares a different name. It must stay the
    // only place marker in the text, since arg() fills just the lowest-numbered one.
    const QString swift = QStringLiteral(
        "import Foundation\n"
        "/// Loads the value and keeps it for later.\n"
        "final class Loader%1: NSObject {\n"
        "    private let cache = [String: Int]()\n"
        "    func load(name: String, count: Int = 42) async throws -> Int? {\n"
        "        guard !name.isEmpty else { return nil } // nothing to load\n"
        "        let text = \"value \\(name) and 'quoted' \\\"text\\\"\"\n"
        "        return count + 3.25 > 10 ? text.count : 0\n"
        "    }\n"
        "}\n");
    const QString script = QStringLiteral(
        "import { readFile } from 'node:fs/promises';\n"
        "/* Loads the value\n   and keeps it. */\n"
        "export async function load%1(name: string, count = 42): Promise<number | null> {\n"
        "    const text = `value ${name} and \"quoted\"`; // template\n"
        "    if (!name) return null;\n"
        "    let total = compute(text.length, 3.25) + this.offset;\n"
        "    return total > 10 ? new Counter(total).value : undefined;\n"
        "}\n");
    // Only "ts" selects the script text; any other extension gets the Swift one.
    const QString& unit = extension == u"ts" ? script : swift;
    QString text;
    // Whole units are added until the length is reached, then the text is cut to exactly `bytes`
    // characters, possibly in the middle of a line. Both units are ASCII, so characters and UTF-8
    // bytes are equal in number.
    for (int i = 0; text.size() < bytes; ++i) text += unit.arg(i);
    return text.left(bytes);
}

void highlight(benchmark::State& state, const QString& extension, qsizetype bytes)
{
    const QString text = sourceText(extension, bytes);
    const QString name = QStringLiteral("file.") + extension;
    for (auto _ : state) benchmark::DoNotOptimize(highlightedCode(text, name).runs.size());
    // Converted to UTF-8 after the loop, so the conversion is not part of the measured time.
    state.SetBytesProcessed(state.iterations() * text.toUtf8().size());
    state.counters["lines"] = text.count(u'\n');
}

void BM_HighlightSwift200KB(benchmark::State& state)
{
    highlight(state, QStringLiteral("swift"), 200'000);
}
void BM_HighlightScript200KB(benchmark::State& state)
{
    highlight(state, QStringLiteral("ts"), 200'000);
}
// About the 2,000 lines a view shows: one frame is 16 ms.
void BM_HighlightSwift2000Lines(benchmark::State& state)
{
    // 2,000 * 55 is 110,000 characters; the "lines" counter gives the number of lines this really
    // makes.
    highlight(state, QStringLiteral("swift"), 2'000 * 55);
}

void BM_ParseAndPairDiff(benchmark::State& state)
{
    const QString repo = LargeRepository::path();
    // The diff is read once, before any timing. Our side is then parsing and pairing in memory
    // only, and the ratio sets that against the time git takes to produce the same diff.
    const QString diff = LargeRepository::git(repo, {QStringLiteral("diff")});
    compare(
        state,
        [&] {
            const QList<SplitDiffRow> rows = splitDiffRows(parseDiffDisplayLines(diff));
            benchmark::DoNotOptimize(rows.size());
        },
        [&] { runGit(repo, {QStringLiteral("diff")}); });
    state.counters["diff_KB"] = double(diff.size()) / 1000;
}

// A repository holding a 200,000-byte source file with an edit on every tenth line or so.
QString previewRepository()
{
    // Both preview benchmarks share this folder, which is deleted when the program ends. The
    // static flag runs the setup on the first call only, and `folder` must come before it because
    // the setup uses its path.
    static QTemporaryDir folder;
    static const bool ready = [] {
        const QString repo = folder.path();
        QString source = sourceText(QStringLiteral("swift"), 200'000);
        LargeRepository::git(repo, {QStringLiteral("init"), QStringLiteral("-q")});
        LargeRepository::write(repo + QStringLiteral("/Big.swift"), source.toUtf8());
        LargeRepository::git(repo, {QStringLiteral("add"), QStringLiteral("-A")});
        // The name and address are given on the command line so that the commit works on a machine
        // where git has no identity configured.
        LargeRepository::git(repo, {QStringLiteral("-c"), QStringLiteral("user.name=b"), QStringLiteral("-c"),
                                    QStringLiteral("user.email=b@b"), QStringLiteral("commit"), QStringLiteral("-qm"),
                                    QStringLiteral("x")});
        // Changes one line in each ten-line unit after the commit. The edit is neither staged nor
        // committed, so it shows up as a difference in the working tree.
        source.replace(QStringLiteral("count + 3.25"), QStringLiteral("count * 2"));
        LargeRepository::write(repo + QStringLiteral("/Big.swift"), source.toUtf8());
        return true;
    }();
    (void)ready;
    return folder.path();
}

void BM_MakeFilePreview200KB(benchmark::State& state)
{
    const QString repo = previewRepository();
    // " M" is git's short status for a file modified in the working tree but not staged, which is
    // the state previewRepository() leaves Big.swift in.
    const ChangedFile file{QStringLiteral(" M"), QStringLiteral("Big.swift"), {}, {}, {}, {}};
    for (auto _ : state) {
        const FilePreview preview = makeFilePreview(local, repo, file);
        if (!preview.isDiff()) state.SkipWithError("no diff");
        // Set inside the loop because the preview lives for one iteration only; each pass
        // overwrites the same counter.
        state.counters["diff_KB"] = double(preview.display.size()) / 1000;
    }
}

void BM_MakeFilePreviewText200KB(benchmark::State& state)
{
    const QString repo = previewRepository();
    // The same file as in the diff benchmark but with an empty status, and here the styled runs
    // are read instead of the diff.
    const ChangedFile file{QString(), QStringLiteral("Big.swift"), {}, {}, {}, {}};
    for (auto _ : state) benchmark::DoNotOptimize(makeFilePreview(local, repo, file).styled.runs.size());
}

} // namespace

// The comparisons run a fixed number of rounds: the iteration time is only ours, which would
// otherwise decide how many times git runs.
BENCHMARK(BM_ListProjectFiles)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);
BENCHMARK(BM_ListProjectFilesSameGitWork)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);
// No git command runs in the measured loop, so the library is free to choose the number of
// iterations. The unit is the microsecond, as this is only a cache lookup.
BENCHMARK(BM_CachedProjectListing)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SearchProjectContents)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);
BENCHMARK(BM_HighlightSwift200KB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HighlightScript200KB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HighlightSwift2000Lines)->Unit(benchmark::kMillisecond);
// Goes through compare() too, hence the manual time and the fixed 20 rounds.
BENCHMARK(BM_ParseAndPairDiff)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);
BENCHMARK(BM_MakeFilePreview200KB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MakeFilePreviewText200KB)->Unit(benchmark::kMillisecond);
