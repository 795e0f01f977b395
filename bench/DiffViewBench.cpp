// The diff views offscreen with the software renderer:
//   open:    one file's 20,000-line diff, from the request to the first frame with rows, against
//            the time `git diff` takes to print it in the same run (target ≤ 1.5): loaded through
//            the preview cache on the thread pool as the code pane asks for it, in stages (its
//            first screen of rows first), beside the same load delivered whole;
//   scroll:  that diff scrolled at 3,000 px/s (60 frames a second), p99 frame (target ≤ 16 ms);
//   layout:  unified ↔ side by side, the frame that shows the change (target ≤ 50 ms);
//   review:  a 1,000-file turn in the continuous review: the git runs started on opening (only
//            the created sections load, those asked for together in one run), then scrolled to the end at 3,000 px/s while sections
//            load behind, p99 frame (target ≤ 16 ms);
//   turn:    a 200-file turn of 5,000 changed lines opened in the continuous review, unified and
//            side by side: the longest main-thread stall from handing the view its files until
//            the sections in view have their diffs (target ≤ 50 ms), and the first frame that
//            shows the first file's diff, every row in view drawn, against `git diff` of the whole
//            turn alone, timed just before it (target ≤ 1.3); then the frame where the rows past
//            the view are made too; beside the wall times, the main thread's own CPU time (on a
//            loaded machine the stalls are mostly the thread waiting for a core);
//   first:   that turn opened unified as the first review of a fresh process, three processes
//            (same targets).
// As in the app, the windows' engine makes the rows' gutters and code between frames: a figure
// that ends at a frame ends at the first one with the rows in view whole.
#include "app/ZudevApp.h"
#include "code/diff/ContinuousReviewModel.h"
#include "code/diff/DiffPresentation.h"
#include "code/diff/DiffReviewState.h"
#include "code/source/CodeHighlighting.h"
#include "code/source/FilePreviewCache.h"
#include "ProcessFigures.h"
#include "support/Incubation.h"
#include "WindowBench.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtQml/qqmlextensionplugin.h>
#include <atomic>
#include <benchmark/benchmark.h>

Q_IMPORT_QML_PLUGIN(ZudevPlugin)

namespace {

void prepareProcess()
{
    static int argc = 1;
    static char name[] = "DiffViewBench";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* application = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) qputenv("QT_QUICK_BACKEND", "software");
        return new QGuiApplication(argc, argv);
    }();
    (void)application;
}

QByteArray git(const QString& folder, const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("/usr/bin/git"), QStringList{QStringLiteral("-C"), folder} + arguments);
    process.waitForFinished(-1);
    return process.readAllStandardOutput();
}

void write(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
}

void commitAll(const QString& folder)
{
    git(folder, {"add", "-A"});
    git(folder, {"-c", "user.name=Bench", "-c", "user.email=bench@example.org", "commit", "-qm", "c"});
}

// Finishes what its engine still makes for it before it goes.
struct WindowDeleter {
    void operator()(QQuickWindow* window) const
    {
        if (QQmlEngine* engine = qmlEngine(window)) finishIncubation(*engine, window);
        delete window;
    }
};
using BenchWindow = std::unique_ptr<QQuickWindow, WindowDeleter>;

// A window whose engine makes asynchronous parts between its frames, as the app's does.
BenchWindow window(QQmlEngine& engine, const QByteArray& body)
{
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Zudev\nWindow { width: 1200; height: 800\n" + body + "\n}\n", QUrl());
    BenchWindow created(qobject_cast<QQuickWindow*>(component.create()));
    if (!created) std::printf("%s\n", qPrintable(component.errorString()));
    else incubateBetweenFrames(engine, created.get());
    return created;
}

// Nothing of the window is still being made: the rows in view are drawn whole.
bool madeWhole(QQuickWindow* shown)
{
    const QQmlEngine* engine = qmlEngine(shown);
    return !engine || !engine->incubationController() || engine->incubationController()->incubatingObjectCount() == 0;
}

// Every row of the list that lies in its viewport is drawn (a row shows once its parts are made).
bool rowsInViewShown(QQuickItem* list)
{
    const double top = list->property("contentY").toDouble();
    const double bottom = top + list->height();
    for (QQuickItem* row : list->property("contentItem").value<QQuickItem*>()->childItems())
        if (row->y() < bottom && row->y() + row->height() > top && !row->isVisible()) return false;
    return true;
}

// Runs `work` (which dirties the scene) and waits for the frame that shows it whole.
double wholeFrame(QQuickWindow* shown, const std::function<void()>& work)
{
    bool whole = false;
    const auto connection = QObject::connect(shown, &QQuickWindow::frameSwapped, [&] { whole = whole || madeWhole(shown); });
    QElapsedTimer timer;
    timer.start();
    work();
    while (!whole && timer.elapsed() < 2000) {
        shown->requestUpdate();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    QObject::disconnect(connection);
    return double(timer.nsecsElapsed()) / 1e6;
}

Frames scrollToEnd(QQuickWindow* shown, QQuickItem* list, int maxFrames)
{
    Frames frames;
    for (int i = 0; i < maxFrames; ++i) {
        const double contentY = list->property("contentY").toDouble();
        const double end = list->property("contentHeight").toDouble() - list->height();
        if (contentY >= end) break;
        frames.milliseconds.append(frame(shown, [&] { list->setProperty("contentY", std::min(end, contentY + 50)); }));
    }
    return frames;
}

// Where the opening's time goes, each step alone on this thread.
void printOpeningPhases(const QString& repo)
{
    QElapsedTimer timer;
    const auto lap = [&] {
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        timer.restart();
        return ms;
    };
    timer.start();
    const ChangedFile file{" M", "Big.swift", {}, {}, {}, {}};
    const ChangedFileRead read = readChangedFile(Host{"LOCAL", "Ce Mac", std::nullopt, "/"}, repo, file);
    const double readMs = lap();
    const QList<DiffDisplayLine> parsed = parseDiffDisplayLines(read.text);
    const double parseMs = lap();
    const QList<DiffDisplayLine> coloured = highlightDiffCodeLines(parsed, file.path);
    const double colourMs = lap();
    const QList<SplitDiffRow> rows = splitDiffRows(coloured);
    const double pairMs = lap();
    const DiffPresentationMetrics metrics(coloured, rows);
    const double metricsMs = lap();
    const StyledText styled = highlightedCode(read.text, file.path, true);
    const double styledMs = lap();
    std::printf("%-44s read %.1f  parse %.1f  colour %.1f  pair %.1f  metrics %.1f  whole-text colour %.1f ms\n",
                "  its steps, one after the other", readMs, parseMs, colourMs, pairMs, metricsMs, styledMs);
}

struct Opening {
    double firstFrameMs = 0; // the request to the first frame with rows
    double wholeMs = 0;      // the request to the last stage handed to the view
};

// Asks a fresh cache for the diff as the code pane does and hands each delivery to the view.
Opening openThroughCache(QQuickWindow* shown, QQuickItem* review, const QString& repo, bool inStages)
{
    FilePreviewCache cache;
    const Host host{"LOCAL", "Ce Mac", std::nullopt, "/"};
    const ChangedFile file{" M", "Big.swift", {}, {}, {}, {}};
    QQuickItem* list = review->property("list").value<QQuickItem*>();
    frame(shown, [&] { review->setProperty("preview", QVariant::fromValue(FilePreview())); });
    QElapsedTimer timer;
    Opening opening;
    bool whole = false;
    const auto deliver = [&](const FilePreview& preview) {
        review->setProperty("preview", QVariant::fromValue(preview));
        if (!preview.partial) {
            whole = true;
            opening.wholeMs = double(timer.nsecsElapsed()) / 1e6;
        }
    };
    // The first frame drawn with rows in the list, those in view whole.
    const auto swapped = QObject::connect(shown, &QQuickWindow::frameSwapped, [&] {
        if (opening.firstFrameMs == 0 && list->property("count").toInt() > 0 && madeWhole(shown))
            opening.firstFrameMs = double(timer.nsecsElapsed()) / 1e6;
    });
    timer.start();
    if (inStages) cache.requestInStages(host, repo, file, std::nullopt, {}, deliver);
    else cache.request(host, repo, file, std::nullopt, true, {}, deliver);
    while ((opening.firstFrameMs == 0 || !whole) && timer.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    QObject::disconnect(swapped);
    QThreadPool::globalInstance()->waitForDone();
    return opening;
}

void OneLargeDiff(benchmark::State& state)
{
    prepareProcess();
    QTemporaryDir folder;
    const QString repo = folder.path();
    git(repo, {"init", "-q"});
    QByteArray before, after;
    for (int i = 0; i < 10000; ++i) {
        before += "let value" + QByteArray::number(i) + " = compute(" + QByteArray::number(i) + ")\n";
        after += "let value" + QByteArray::number(i) + " = compute(" + QByteArray::number(i * 2) + ") // twice\n";
    }
    write(repo + "/Big.swift", before);
    commitAll(repo);
    write(repo + "/Big.swift", after);

    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    for (auto _ : state) {
        QElapsedTimer gitTimer;
        gitTimer.start();
        const QByteArray printed = git(repo, {"diff", "--no-color", "HEAD", "--", "Big.swift"});
        const double gitMs = double(gitTimer.nsecsElapsed()) / 1e6;

        BenchWindow shown = window(engine, "DiffReviewView { objectName: 'review'; anchors.fill: parent }");
        shown->show();
        if (!QTest::qWaitForWindowExposed(shown.get())) std::printf("the window was not exposed\n");
        QQuickItem* review = findItem(shown->contentItem(), QStringLiteral("review"));
        const Opening staged = openThroughCache(shown.get(), review, repo, true);
        std::printf("%-44s git diff %7.1f ms (%lld lines)  first rows %7.1f ms  ratio %.2f  whole in %7.1f ms\n",
                    "open a 20,000-line diff, in stages", gitMs, static_cast<long long>(printed.count('\n')),
                    staged.firstFrameMs, staged.firstFrameMs / gitMs, staged.wholeMs);
        printOpeningPhases(repo);
        {
            // The same delivered whole, in a second view: the row types are already made there too.
            BenchWindow again = window(engine, "DiffReviewView { objectName: 'review'; anchors.fill: parent }");
            again->show();
            if (!QTest::qWaitForWindowExposed(again.get())) std::printf("the window was not exposed\n");
            QQuickItem* second = findItem(again->contentItem(), QStringLiteral("review"));
            QElapsedTimer gitAgain;
            gitAgain.start();
            git(repo, {"diff", "--no-color", "HEAD", "--", "Big.swift"});
            const double gitAgainMs = double(gitAgain.nsecsElapsed()) / 1e6;
            const Opening whole = openThroughCache(again.get(), second, repo, false);
            std::printf("%-44s git diff %7.1f ms  first rows %7.1f ms  ratio %.2f\n", "  the same delivered whole",
                        gitAgainMs, whole.firstFrameMs, whole.firstFrameMs / gitAgainMs);
            QElapsedTimer gitThird;
            gitThird.start();
            git(repo, {"diff", "--no-color", "HEAD", "--", "Big.swift"});
            const double gitThirdMs = double(gitThird.nsecsElapsed()) / 1e6;
            const Opening stagedAgain = openThroughCache(again.get(), second, repo, true);
            std::printf("%-44s git diff %7.1f ms  first rows %7.1f ms  ratio %.2f  whole in %7.1f ms\n",
                        "  in stages again", gitThirdMs, stagedAgain.firstFrameMs,
                        stagedAgain.firstFrameMs / gitThirdMs, stagedAgain.wholeMs);
        }
        QQuickItem* list = review->property("list").value<QQuickItem*>();
        scrollToEnd(shown.get(), list, 600).print("scroll at 3,000 px/s, unified");
        // The first switch makes the side-by-side rows; later ones show the rows each layout kept.
        const double firstSwitch = wholeFrame(shown.get(), [&] { review->setProperty("layout", QStringLiteral("split")); });
        std::printf("%-44s %7.1f ms\n", "first switch to side by side", firstSwitch);
        Frames layout;
        for (int i = 0; i < 10; ++i)
            layout.milliseconds.append(wholeFrame(shown.get(), [&] {
                review->setProperty("layout", i % 2 == 0 ? QStringLiteral("unified") : QStringLiteral("split"));
            }));
        layout.print("unified <-> side by side, later switches");
    }
}
BENCHMARK(OneLargeDiff)->Iterations(1)->Unit(benchmark::kMillisecond);

void ThousandFileTurn(benchmark::State& state)
{
    prepareProcess();
    QTemporaryDir folder;
    const QString repo = folder.path();
    git(repo, {"init", "-q"});
    QList<ChangedFile> files;
    for (int i = 0; i < 1000; ++i) {
        const QString path = QStringLiteral("src/file%1.c").arg(i, 4, 10, QChar(u'0'));
        write(repo + u'/' + path, "int a = 1;\nint b = 2;\nint c = 3;\n");
        files.append(ChangedFile{"M", path, 1, 1, {}, {}});
    }
    commitAll(repo);
    const QString before = QString::fromUtf8(git(repo, {"rev-parse", "HEAD^{tree}"})).trimmed();
    for (const ChangedFile& file : files) write(repo + u'/' + file.path, "int a = 1;\nint b = 20;\nint c = 3;\n");
    commitAll(repo);
    const QString after = QString::fromUtf8(git(repo, {"rev-parse", "HEAD^{tree}"})).trimmed();

    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    for (auto _ : state) {
        BenchWindow shown =
            window(engine, "ContinuousDiffReviewView { objectName: 'continuous'; anchors.fill: parent }");
        QQuickItem* view = findItem(shown->contentItem(), QStringLiteral("continuous"));
        auto* review = view->property("review").value<ContinuousReviewModel*>();
        std::atomic<int> gitRuns{0};
        review->setTurnBatchLoader([&gitRuns](const Host& host, const QString& directory, const QList<ChangedFile>& batch,
                                              const QString& from, const QString& to) {
            ++gitRuns;
            return turnFilePreviews(host, directory, batch, from, to);
        });
        view->setProperty("host", QVariant::fromValue(Host{"LOCAL", "Ce Mac", std::nullopt, "/"}));
        view->setProperty("directory", repo);
        view->setProperty("beforeTree", before);
        view->setProperty("afterTree", after);
        view->setProperty("files", QVariant::fromValue(files));
        shown->show();
        if (!QTest::qWaitForWindowExposed(shown.get())) std::printf("the window was not exposed\n");
        QTest::qWait(200);
        std::printf("%-44s %d git runs for %lld files\n", "open a 1,000-file turn", gitRuns.load(),
                    static_cast<long long>(files.size()));
        QQuickItem* list = view->property("list").value<QQuickItem*>();
        scrollToEnd(shown.get(), list, 20000).print("review scrolled to the end at 3,000 px/s");
        std::printf("%-44s %d git runs\n", "after scrolling to the end", gitRuns.load());
        QThreadPool::globalInstance()->waitForDone();
    }
}
BENCHMARK(ThousandFileTurn)->Iterations(1)->Unit(benchmark::kMillisecond);

// 200 files of 300 lines in 10 folders, each with 12 or 13 lines changed, 24 lines apart: every
// change its own hunk, about 130 diff lines a file.
struct ManyFileRepo {
    QTemporaryDir folder;
    QList<ChangedFile> files;
    QString before;
    QString after;
    qint64 changedLines = 0;

    ManyFileRepo()
    {
        const QString repo = folder.path();
        git(repo, {"init", "-q"});
        const auto text = [](int file, bool changed) {
            QByteArray bytes;
            for (int line = 0; line < 300; ++line) {
                bytes += "    let value" + QByteArray::number(line) + " = compute(" + QByteArray::number(file) + ", "
                    + QByteArray::number(line) + ")";
                if (changed && line % 24 == file % 24) bytes += " + adjustment(\"changed\")";
                bytes += '\n';
            }
            return bytes;
        };
        for (int i = 0; i < 200; ++i) {
            const QString path = QStringLiteral("Sources/Module%1/File%2.swift").arg(i % 10).arg(i, 3, 10, QChar(u'0'));
            write(repo + u'/' + path, text(i, false));
            const qint64 changes = (300 - i % 24 + 23) / 24;
            changedLines += 2 * changes;
            files.append(ChangedFile{"M", path, changes, changes, {}, {}});
        }
        commitAll(repo);
        before = QString::fromUtf8(git(repo, {"rev-parse", "HEAD^{tree}"})).trimmed();
        for (int i = 0; i < files.size(); ++i) write(repo + u'/' + files.at(i).path, text(i, true));
        commitAll(repo);
        after = QString::fromUtf8(git(repo, {"rev-parse", "HEAD^{tree}"})).trimmed();
    }
};

struct TurnOpening {
    double gitMs = 0;        // git diff of the whole turn, alone
    qint64 gitLines = 0;
    double handMs = 0;       // setting the view's files
    double handCpuMs = 0;    // ... of which the main thread's CPU
    double openingCpuMs = 0; // the main thread's CPU from handing the files until settled
    double firstFrameMs = 0; // handing the files to the first frame with the first file's diff, its rows in view drawn
    double wholeMs = 0;      // ... with the rows past the view made too
    double settledMs = 0;    // ... to the frame after the last created section's diff landed
    double stallMs = 0;      // longest main-thread stall over the whole opening
    int gitRuns = 0;
};

TurnOpening openTurn(QQmlEngine& engine, const ManyFileRepo& repo, const QString& layout)
{
    TurnOpening opening;
    BenchWindow shown =
        window(engine, "ContinuousDiffReviewView { objectName: 'continuous'; anchors.fill: parent }");
    QQuickItem* view = findItem(shown->contentItem(), QStringLiteral("continuous"));
    auto* review = view->property("review").value<ContinuousReviewModel*>();
    auto* list = view->property("list").value<QQuickItem*>();
    FilePreviewCache cache;
    review->setCache(&cache);
    std::atomic<int> gitRuns{0};
    std::atomic<int> loaded{0};
    review->setTurnBatchLoader([&](const Host& host, const QString& directory, const QList<ChangedFile>& batch,
                                   const QString& from, const QString& to) {
        ++gitRuns;
        QList<FilePreview> previews = turnFilePreviews(host, directory, batch, from, to);
        ++loaded;
        return previews;
    });
    view->setProperty("host", QVariant::fromValue(Host{"LOCAL", "Ce Mac", std::nullopt, "/"}));
    view->setProperty("directory", repo.folder.path());
    view->setProperty("beforeTree", repo.before);
    view->setProperty("afterTree", repo.after);
    view->setProperty("layout", layout);
    shown->show();
    if (!QTest::qWaitForWindowExposed(shown.get())) std::printf("the window was not exposed\n");
    QTest::qWait(100);

    QElapsedTimer gitTimer;
    gitTimer.start();
    const QByteArray printed = git(repo.folder.path(), {"diff", "--no-ext-diff", "--no-color", "--relative", repo.before, repo.after});
    opening.gitMs = double(gitTimer.nsecsElapsed()) / 1e6;
    opening.gitLines = printed.count('\n');

    QElapsedTimer timer;
    const auto swapped = QObject::connect(shown.get(), &QQuickWindow::frameSwapped, [&] {
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        if (opening.firstFrameMs == 0 && review->sectionPreview(0) && rowsInViewShown(list)) opening.firstFrameMs = ms;
        if (opening.firstFrameMs > 0 && opening.wholeMs == 0 && madeWhole(shown.get())) opening.wholeMs = ms;
        if (opening.settledMs == 0 && gitRuns > 0 && loaded == gitRuns && cache.runningLoads() == 0) opening.settledMs = ms;
    });
    FrameMeter meter(shown.get());
    const double cpuStart = ProcessFigures::threadCpuMs();
    timer.start();
    view->setProperty("files", QVariant::fromValue(repo.files));
    opening.handMs = double(timer.nsecsElapsed()) / 1e6;
    opening.handCpuMs = ProcessFigures::threadCpuMs() - cpuStart;
    while ((opening.wholeMs == 0 || opening.settledMs == 0) && timer.elapsed() < 20000) {
        shown->requestUpdate();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    opening.openingCpuMs = ProcessFigures::threadCpuMs() - cpuStart;
    // The frames just after: rows made for what came in last.
    const qint64 settled = timer.elapsed();
    while (timer.elapsed() < settled + 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    opening.stallMs = meter.stall();
    opening.gitRuns = gitRuns;
    QObject::disconnect(swapped);
    QThreadPool::globalInstance()->waitForDone();
    return opening;
}

void ManyFileTurnOpening(benchmark::State& state)
{
    prepareProcess();
    const ManyFileRepo repo;
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    // The app's window has drawn its text and symbols before any review opens, so the font
    // database and the symbol font are loaded, and the app object with its translations is made;
    // so are they here. The review's own code font is not.
    ZudevApp zudev(nullptr);
    BenchWindow started = window(engine, "Column { Text { text: 'Zudev' } SymbolImage { symbol: 'trash' } }");
    started->show();
    if (!QTest::qWaitForWindowExposed(started.get())) std::printf("the window was not exposed\n");
    QTest::qWait(100);
    started.reset();
    // In a fresh process (FirstTurnOpening): the run's first opening alone.
    const bool firstOnly = qEnvironmentVariableIsSet("ZUDEV_BENCH_FIRST_OPENING");
    const QList<const char*> layouts =
        firstOnly ? QList<const char*>{"unified"} : QList<const char*>{"unified", "split", "unified", "split"};
    for (auto _ : state) {
        std::printf("%-44s %lld files, %lld changed lines\n", "a turn opened in the continuous review",
                    static_cast<long long>(repo.files.size()), static_cast<long long>(repo.changedLines));
        // Twice each: the first opening also makes the row types.
        for (const char* layout : layouts) {
            const TurnOpening o = openTurn(engine, repo, QString::fromLatin1(layout));
            std::printf("  %-8s git diff %6.1f ms (%lld lines)  first frame %6.1f ms  ratio %.2f (target <= 1.3)\n"
                        "  %-8s rows past the view made %6.1f ms\n"
                        "  %-8s files handed %6.1f ms (%.1f ms CPU)  longest stall %6.1f ms (target <= 50)\n"
                        "  %-8s settled %6.1f ms (main thread CPU %.1f ms)  %d git runs\n",
                        layout, o.gitMs, static_cast<long long>(o.gitLines), o.firstFrameMs, o.firstFrameMs / o.gitMs, "",
                        o.wholeMs, "",
                        o.handMs, o.handCpuMs, o.stallMs, "", o.settledMs, o.openingCpuMs, o.gitRuns);
        }
    }
}
BENCHMARK(ManyFileTurnOpening)->Iterations(1)->Unit(benchmark::kMillisecond);

// The same turn opened unified as the first review of a fresh process, three times: nothing of
// the review is loaded yet (its types, its code font, the rows' components), as when the app
// opens its first review.
void FirstTurnOpening(benchmark::State& state)
{
    prepareProcess();
    for (auto _ : state) {
        for (int run = 0; run < 3; ++run) {
            QProcess child;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("ZUDEV_BENCH_FIRST_OPENING"), QStringLiteral("1"));
            child.setProcessEnvironment(environment);
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            child.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--benchmark_filter=^ManyFileTurnOpening/")});
            child.waitForFinished(120'000);
            std::printf("first opening in a fresh process, run %d\n", run + 1);
            for (const QByteArray& line : child.readAllStandardOutput().split('\n'))
                if (line.startsWith("  ")) std::printf("%s\n", line.constData());
        }
    }
}
BENCHMARK(FirstTurnOpening)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
