// The turn engine's git hooks on a large project, next to the plain git commands that do the
// same reading: a repository of 100,000 files with 50 changed (40 edited, 5 deleted, 5 new),
// generated once into the build folder and reused.
#include "code/LiveTurnMetrics.h"
#include "code/TurnTrees.h"
#include "runtime/Utilities.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <benchmark/benchmark.h>

namespace {
constexpr int folderCount = 1000;
constexpr int filesPerFolder = 100;
const Host local{QStringLiteral("LOCAL"), QStringLiteral("Ce Mac"), std::nullopt, QStringLiteral("/")};

QString filePath(int folder, int file)
{
    return QStringLiteral("src/module%1/file%2.txt").arg(folder, 4, 10, QLatin1Char('0')).arg(file, 3, 10, QLatin1Char('0'));
}

QString git(const QString& repo, const QStringList& arguments)
{
    const ShortRunResult result =
        runShort(QStringLiteral("/usr/bin/git"), QStringList{QStringLiteral("-C"), repo} + arguments, std::nullopt, 600);
    if (result.status != 0) {
        std::fprintf(stderr, "git %s: %s\n", qPrintable(arguments.join(u' ')), qPrintable(result.output));
        std::exit(1);
    }
    return result.output;
}

void write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::exit(1);
    file.write(bytes);
}

QByteArray content(int folder, int file, int lines = 40)
{
    QByteArray text;
    for (int line = 0; line < lines; ++line)
        text += "module " + QByteArray::number(folder) + " file " + QByteArray::number(file) + " line "
            + QByteArray::number(line) + '\n';
    return text;
}

void generate(const QString& repo)
{
    QDir(repo).removeRecursively();
    for (int folder = 0; folder < folderCount; ++folder) {
        QDir().mkpath(repo + QStringLiteral("/src/module%1").arg(folder, 4, 10, QLatin1Char('0')));
        for (int file = 0; file < filesPerFolder; ++file) write(repo + u'/' + filePath(folder, file), content(folder, file));
    }
    git(repo, {QStringLiteral("init"), QStringLiteral("-q")});
    git(repo, {QStringLiteral("add"), QStringLiteral("-A")});
    git(repo, {QStringLiteral("-c"), QStringLiteral("user.name=bench"), QStringLiteral("-c"),
               QStringLiteral("user.email=bench@zudev.invalid"), QStringLiteral("commit"), QStringLiteral("-q"),
               QStringLiteral("-m"), QStringLiteral("generated")});
    for (int i = 0; i < 40; ++i) {
        const int folder = i * 23 % folderCount;
        write(repo + u'/' + filePath(folder, i), content(folder, i) + "edited by the turn\n");
    }
    for (int i = 0; i < 5; ++i) QFile::remove(repo + u'/' + filePath(500 + i, 50));
    for (int i = 0; i < 5; ++i) write(repo + QStringLiteral("/src/new%1.txt").arg(i), content(9999, i, 10));
    write(repo + QStringLiteral(".ready"), {});
}

struct Fixture {
    QString repo;
    QString beforeTree;
    QString afterTree;
};

const Fixture& fixture()
{
    static const Fixture value = [] {
        Fixture f;
        f.repo = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath() + QStringLiteral("/bench-cache/code-repo");
        if (!QFile::exists(f.repo + QStringLiteral(".ready"))) generate(f.repo);
        // Leaves the user's index refreshed, as it is while someone works in the folder.
        git(f.repo, {QStringLiteral("status"), QStringLiteral("--porcelain")});
        f.beforeTree = git(f.repo, {QStringLiteral("rev-parse"), QStringLiteral("HEAD^{tree}")});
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
        if (tree != f.afterTree) state.SkipWithError("capture gave another tree");
    }
}

void BM_LiveTurnSample(benchmark::State& state)
{
    const Fixture& f = fixture();
    for (auto _ : state) {
        const std::optional<LiveTurnMetrics> metrics = scanLiveTurnMetrics(local, f.repo, f.beforeTree);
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

BENCHMARK(BM_GitStatusPorcelain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CaptureTurnTree)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LiveTurnSample)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GitDiffNumstat)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadTurnChanges)->Unit(benchmark::kMillisecond)->UseRealTime();
