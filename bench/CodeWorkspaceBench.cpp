// The turn engine's git hooks on a large project (bench/LargeRepository.h), next to the plain
// git commands that do the same reading.
#include "code/workspace/LiveTurnMetrics.h"
#include "code/workspace/TurnTrees.h"
#include "LargeRepository.h"

#include <benchmark/benchmark.h>

namespace {
const Host local{QStringLiteral("LOCAL"), QStringLiteral("Ce Mac"), std::nullopt, QStringLiteral("/")};
using LargeRepository::git;

// beforeTree is the tree of the HEAD commit and afterTree a capture of the folder as it stands, so
// the difference between the two is the uncommitted work.
struct Fixture {
    QString repo;
    QString beforeTree;
    QString afterTree;
};

// Built once, on the first call. The benchmarks fetch it before their timed loop, so the setup
// stays out of the figures.
const Fixture& fixture()
{
    static const Fixture value = [] {
        Fixture f;
        f.repo = LargeRepository::path();
        // Leaves the user's index refreshed, as it is while someone works in the folder.
        git(f.repo, {QStringLiteral("status"), QStringLiteral("--porcelain")});
        f.beforeTree = git(f.repo, {QStringLiteral("rev-parse"), QStringLiteral("HEAD^{tree}")});
        // A failed capture is stored here as a null string. BM_CaptureTurnTree still reports a
        // failure, because an empty optional differs from any string.
        f.afterTree = captureTurnTree(local, f.repo).value_or(QString());
        // The first sample of a turn builds its private index; the turn's later samples reuse it.
        scanLiveTurnMetrics(local, f.repo, f.beforeTree);
        return f;
    }();
    return value;
}

void runGit(benchmark::State& state, const QStringList& arguments)
{
    const Fixture& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(git(f.repo, arguments));
}

void BM_GitStatusPorcelain(benchmark::State& state)
{
    runGit(state, {QStringLiteral("status"), QStringLiteral("--porcelain")});
}

void BM_GitDiffNumstat(benchmark::State& state)
{
    runGit(state, {QStringLiteral("diff"), QStringLiteral("--numstat")});
}

void BM_CaptureTurnTree(benchmark::State& state)
{
    const Fixture& f = fixture();
    for (auto _ : state) {
        const std::optional<QString> tree = captureTurnTree(local, f.repo);
        // Nothing in the loop edits the folder, so each capture must give the same tree id as the
        // fixture's.
        if (tree != f.afterTree) state.SkipWithError("capture gave another tree");
    }
}

void BM_LiveTurnSample(benchmark::State& state)
{
    const Fixture& f = fixture();
    for (auto _ : state) {
        const std::optional<LiveTurnMetrics> metrics = scanLiveTurnMetrics(local, f.repo, f.beforeTree);
        // The folder must differ from HEAD by exactly 50 files. BM_LoadTurnChanges expects the
        // same number.
        if (!metrics || metrics->fileCount != 50) state.SkipWithError("the sample missed changes");
    }
}

void BM_LoadTurnChanges(benchmark::State& state)
{
    const Fixture& f = fixture();
    for (auto _ : state) {
        const std::optional<TurnChanges> changes =
            loadTurnChanges(local, f.repo, f.beforeTree, f.afterTree, QStringLiteral("M"), QStringLiteral("T"));
        if (!changes || changes->files.size() != 50) state.SkipWithError("the changes are incomplete");
    }
}
} // namespace

// Wall time is used because this process's own CPU time leaves out what git spends in child
// processes.
BENCHMARK(BM_GitStatusPorcelain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CaptureTurnTree)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LiveTurnSample)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GitDiffNumstat)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadTurnChanges)->Unit(benchmark::kMillisecond)->UseRealTime();
