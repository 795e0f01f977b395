// The file workspace's main-thread work on the 100,000-file repository of bench/LargeRepository.h:
// opening its files tab with nothing cached, in an offscreen window: the first frame with rows
// and the longest main-thread stall until the listing and the first file are in place, each run
// beside `git ls-files` alone on the same folder; the tree's rows model opening every folder, closing and reopening the top folder and one
// module folder, and one publication of the file filter (the flat list's model and its first
// screen of rows included); the file column in an offscreen window: folder clicks to their frame
// and the tree scrolled at 3,000 px/s; then a cached 200,000-byte file in the source view:
// click to first frame, and scrolling.
// Each figure is printed with its target; nothing here fails on time.
#include "code/files/FileTreeRowsModel.h"
#include "code/files/FlatFileRowsModel.h"
#include "code/pane/CodePane.h"
#include "code/pane/WorkspaceTabs.h"
#include "code/source/CodeHighlighting.h"
#include "code/source/FilePreviewCache.h"
#include "LargeRepository.h"
#include "platform/UserDefaults.h"
#include "WindowBench.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <benchmark/benchmark.h>

Q_IMPORT_QML_PLUGIN(ZudevPlugin)

namespace {

const Host local{QStringLiteral("LOCAL"), QStringLiteral("Ce Mac"), std::nullopt, QStringLiteral("/")};

// The pane on the large repository in its files tab, the listing loaded, the rows model on it.
struct Workspace {
    QTemporaryDir settingsFolder;
    UserDefaults defaults{settingsFolder.path() + QStringLiteral("/bench.conf")};
    WorkspaceTabMemory memory{&defaults};
    std::unique_ptr<CodePaneState> pane;
    FileTreeRowsModel rows;

    explicit Workspace(const QString& repo)
    {
        requireGuiApplication();
        CodePaneState::Services services;
        services.tabMemory = &memory;
        services.defaults = &defaults;
        pane = std::make_unique<CodePaneState>(services);
        memory.save({WorkspaceTab{QUuid::createUuid(), CodePaneMode::projectFiles, std::nullopt}}, std::nullopt,
                     QStringLiteral("A"));
        ChatThread thread;
        thread.id = QStringLiteral("A");
        thread.hostID = local.id;
        thread.workDirectory = repo;
        pane->setThread(thread, local);
        pane->appear();
        pane->runPendingRestore();
        while (pane->files().size() < 100'000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        rows.setPane(pane.get());
    }

    QSet<QString> allFolders() const
    {
        QSet<QString> ids;
        const std::function<void(const QList<FileTreeNode>&)> walk = [&](const QList<FileTreeNode>& nodes) {
            for (const FileTreeNode& node : nodes)
                if (node.isFolder()) {
                    ids.insert(node.id);
                    walk(node.children);
                }
        };
        walk(pane->fileTreeNodes());
        return ids;
    }
};

struct Timings {
    QList<double> milliseconds;

    void add(const QElapsedTimer& timer) { milliseconds.append(double(timer.nsecsElapsed()) / 1e6); }

    void print(const char* name, const char* target) const
    {
        QList<double> sorted = milliseconds;
        std::sort(sorted.begin(), sorted.end());
        const auto at = [&](double q) { return sorted.isEmpty() ? 0 : sorted[qsizetype(q * (sorted.size() - 1))]; };
        std::printf("%-40s runs %3lld  median %7.2f ms  p99 %7.2f ms  max %7.2f ms  (target: %s)\n", name,
                    static_cast<long long>(sorted.size()), at(0.5), at(0.99), sorted.isEmpty() ? 0 : sorted.last(),
                    target);
    }
};

// The toolbar over the workspace, as the code pane stacks them, in an offscreen window with the
// software renderer.
struct FileColumnWindow {
    QQmlEngine engine;
    QQuickWindow window;
    std::unique_ptr<QObject> created;
    QQuickItem* list = nullptr;
    FileTreeRowsModel* rows = nullptr;
    QString error;

    explicit FileColumnWindow(CodePaneState* pane)
    {
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport Zudev\n"
                          "Column { id: root; required property CodePaneState pane; property alias workspace: workspace\n"
                          " width: 1000; height: 700\n"
                          " FileViewToolbar { width: root.width; pane: root.pane }\n"
                          " FileWorkspace { id: workspace; width: root.width; height: root.height - 48; pane: root.pane } }\n",
                          QUrl());
        window.resize(1000, 700);
        created.reset(component.createWithInitialProperties({{"pane", QVariant::fromValue(pane)}}));
        auto* view = qobject_cast<QQuickItem*>(created.get());
        if (!view) {
            error = component.errorString();
            return;
        }
        view->setParentItem(window.contentItem());
        window.show();
        (void)QTest::qWaitForWindowExposed(&window);
        auto* files = view->property("workspace").value<QQuickItem*>();
        list = files->property("list").value<QQuickItem*>();
        rows = files->property("treeRows").value<FileTreeRowsModel*>();
    }
};

// Opening the large repository's files tab with nothing cached (the chat chosen, as from the
// sidebar): from the chat's choice to the first frame whose list has rows, and the longest
// main-thread stall (5 ms watchdog) until the whole listing is in and the first file shown,
// 300 ms after that included. Each run times `git ls-files` alone on the folder first.
void BM_OpenLargeProject(benchmark::State& state)
{
    requireGuiApplication();
    const QString repo = LargeRepository::path();
    QTemporaryDir settingsFolder;
    QTemporaryDir smallFolder;
    UserDefaults defaults(settingsFolder.path() + QStringLiteral("/bench.conf"));
    WorkspaceTabMemory memory(&defaults);
    CodePaneState::Services services;
    services.tabMemory = &memory;
    services.defaults = &defaults;
    CodePaneState pane(services);
    ChatThread small, large;
    small.id = QStringLiteral("small");
    large.id = QStringLiteral("large");
    small.hostID = large.hostID = local.id;
    small.workDirectory = smallFolder.path();
    large.workDirectory = repo;
    for (const ChatThread* chat : {&small, &large})
        memory.save({WorkspaceTab{QUuid::createUuid(), CodePaneMode::projectFiles, std::nullopt}}, std::nullopt, chat->id);
    pane.setThread(small, local);
    pane.appear();
    pane.runPendingRestore();
    FileColumnWindow column(&pane);
    if (!column.list) {
        state.SkipWithError(qPrintable(column.error));
        return;
    }

    Timings git, firstRows, wholeListing, stalls;
    qsizetype listed = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const ShortRunResult floor = runShort(QStringLiteral("/usr/bin/git"),
                                              {QStringLiteral("-C"), repo, QStringLiteral("ls-files"), QStringLiteral("-z"),
                                               QStringLiteral("--cached"), QStringLiteral("--others"),
                                               QStringLiteral("--exclude-standard")},
                                              std::nullopt, 60);
        git.add(timer);
        if (floor.status != 0) {
            state.SkipWithError("git ls-files failed");
            return;
        }

        // Another chat first, then nothing of the large one cached.
        pane.setThread(small, local);
        (void)QTest::qWaitFor([&] { return pane.files().isEmpty() && pane.threadID() == small.id; }, 10'000);
        ProjectFileListCache::shared().invalidate(local, repo);
        FilePreviewCache::shared().invalidate(local, repo);
        frame(&column.window, [] {});
        QTest::qWait(100);

        std::optional<double> rowsShown;
        const auto swapped = QObject::connect(&column.window, &QQuickWindow::frameSwapped, [&] {
            if (!rowsShown && column.list->property("count").toInt() > 0) rowsShown = double(timer.nsecsElapsed()) / 1e6;
        });
        FrameMeter meter(&column.window);
        timer.start();
        pane.setThread(large, local);
        const auto shown = [&] {
            return pane.files().size() > 100'000 && pane.selectedPath() && pane.viewerKind() == u"source" &&
                   !pane.contents().startsWith(u"Charge");
        };
        while (!shown() && timer.elapsed() < 60'000) {
            column.window.requestUpdate();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        wholeListing.add(timer);
        const qint64 settled = timer.elapsed() + 300;
        while (timer.elapsed() < settled) {
            column.window.requestUpdate();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        QObject::disconnect(swapped);
        firstRows.milliseconds.append(rowsShown.value_or(-1));
        stalls.milliseconds.append(meter.stall());
        listed = pane.files().size();
        state.SetIterationTime(rowsShown.value_or(0) / 1e3);
    }

    // What the opening shows, to be looked at.
    const QString shots = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath() + QStringLiteral("/screenshots");
    QDir().mkpath(shots);
    column.window.grabWindow().save(shots + QStringLiteral("/file-workspace-large-project.png"));

    const auto median = [](const Timings& timings) {
        QList<double> sorted = timings.milliseconds;
        std::sort(sorted.begin(), sorted.end());
        return sorted.isEmpty() ? 0.0 : sorted[sorted.size() / 2];
    };
    std::printf("\nopening the files of %lld paths, nothing cached (1000x700 window, software renderer)\n",
                static_cast<long long>(listed));
    git.print("git ls-files alone (the floor)", "floor");
    firstRows.print("chat chosen to first frame with rows", "<= 1.5x git ls-files");
    wholeListing.print("chat chosen to whole listing and first file", "-");
    stalls.print("longest main-thread stall while opening", "<= 50 ms");
    std::printf("%-40s %.2fx git ls-files (median over median)\n", "first rows", median(firstRows) / median(git));
}

// Every folder opened at once (from all closed), then the top folder and one module folder
// closed and reopened through the rows model, as a click on their chevrons does.
void BM_TreeExpandAndCollapse(benchmark::State& state)
{
    Workspace workspace(LargeRepository::path());
    CodePaneState& pane = *workspace.pane;
    FileTreeRowsModel& rows = workspace.rows;
    const QSet<QString> folders = workspace.allFolders();
    Timings expandAll, collapseTop, reopenTop, collapseModule, reopenModule, newTree;
    int shownRows = 0;
    for (auto _ : state) {
        // A new listing's rows, and the first lookup of an id in them (a selection); the
        // listing's worker prepared its rows.
        {
            const VisibleTreeRows prepared = VisibleTreeRows::prepared(pane.visibleTreeRows().allRows());
            QElapsedTimer timer;
            timer.start();
            VisibleTreeRows fresh;
            fresh.reset(prepared, pane.collapsedDirectories());
            benchmark::DoNotOptimize(fresh.rowOf(QStringLiteral("src/module0999/file099.txt")));
            newTree.add(timer);
        }

        pane.setCollapsedDirectories(folders);
        pane.rebuildVisibleTreeRows();

        QElapsedTimer timer;
        timer.start();
        pane.setCollapsedDirectories({});
        pane.rebuildVisibleTreeRows();
        expandAll.add(timer);
        shownRows = rows.rowCount();

        const int top = rows.rowOf(QStringLiteral("dir:src"));
        timer.start();
        rows.toggleFolder(top);
        collapseTop.add(timer);
        timer.start();
        rows.toggleFolder(top);
        reopenTop.add(timer);

        const int module = rows.rowOf(QStringLiteral("dir:src/module0500"));
        timer.start();
        rows.toggleFolder(module);
        collapseModule.add(timer);
        timer.start();
        rows.toggleFolder(module);
        reopenModule.add(timer);

        state.SetIterationTime(double(expandAll.milliseconds.last()) / 1e3);
        if (top < 0 || module < 0) {
            state.SkipWithError("the folder rows were not found");
            return;
        }
    }
    std::printf("\nfile tree of %lld files: %d rows with every folder open, %lld folders\n",
                static_cast<long long>(pane.files().size()), shownRows, static_cast<long long>(folders.size()));
    newTree.print("new tree's rows and first id lookup", "<= 16 ms");
    expandAll.print("expand all (main thread)", "<= 16 ms");
    collapseTop.print("collapse the top folder (main thread)", "<= 16 ms");
    reopenTop.print("reopen the top folder (main thread)", "<= 16 ms");
    collapseModule.print("collapse a module folder (main thread)", "<= 16 ms");
    reopenModule.print("reopen a module folder (main thread)", "<= 16 ms");
}

// The filter's text changes and the flat list's rows are published for 100,000 paths.
void BM_FilterPublication(benchmark::State& state)
{
    Workspace workspace(LargeRepository::path());
    CodePaneState& pane = *workspace.pane;
    const QStringList filters{QStringLiteral("MODULE0042"), QStringLiteral("file0"), QStringLiteral("new"),
                              QStringLiteral("src/module09"), QStringLiteral("zz-no-match")};
    FlatFileRowsModel flat;
    flat.setPane(&pane);
    QList<Timings> filtered(filters.size()), flatRows(filters.size()), selections(filters.size());
    QList<qsizetype> matches(filters.size());
    int turn = 0;
    for (auto _ : state) {
        const int which = turn++ % int(filters.size());
        QElapsedTimer timer;
        timer.start();
        pane.setSearch(filters[which]); // the flat model resets on it
        matches[which] = flat.rowCount();
        filtered[which].add(timer);
        // The rows of the list's first screen, as its delegates read them.
        QElapsedTimer rowsTimer;
        rowsTimer.start();
        QString seen;
        for (int row = 0; row < std::min(flat.rowCount(), 30); ++row)
            for (int role = FlatFileRowsModel::IdRole; role <= FlatFileRowsModel::TooltipRole; ++role)
                seen = flat.data(flat.index(row), role).toString();
        flatRows[which].add(rowsTimer);
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        benchmark::DoNotOptimize(seen);
        // A click on the list's last row: the selection finds its row and the previous one.
        if (flat.rowCount() > 0) {
            QElapsedTimer selectTimer;
            selectTimer.start();
            pane.selectPath(flat.data(flat.index(flat.rowCount() - 1), FlatFileRowsModel::IdRole).toString());
            selections[which].add(selectTimer);
        }
    }
    std::printf("\nfilter over %lld paths (main thread; target: publication <= 16 ms)\n",
                static_cast<long long>(pane.files().size()));
    for (qsizetype i = 0; i < filters.size(); ++i) {
        const QByteArray label = QStringLiteral("\"%1\" (%2 matches)").arg(filters[i]).arg(matches[i]).toUtf8();
        std::printf("  %s\n", label.constData());
        filtered[i].print("    filter and flat model reset", "<= 16 ms");
        flatRows[i].print("    + first screen of rows", "<= 16 ms with the filter");
        if (!selections[i].milliseconds.isEmpty()) selections[i].print("    selecting the last row", "<= 16 ms");
    }
}

// The file column of the real workspace (under its toolbar) in an offscreen window with the
// software renderer, on the open tree of 100,000 files: a click on a folder's chevron to the
// frame showing it, then frame intervals while the tree scrolls at 3,000 px/s.
void BM_TreeView(benchmark::State& state)
{
    Workspace workspace(LargeRepository::path());
    CodePaneState& pane = *workspace.pane;
    FileColumnWindow column(&pane);
    if (!column.list) {
        state.SkipWithError(qPrintable(column.error));
        return;
    }
    QQuickWindow& window = column.window;
    QQuickItem* list = column.list;
    FileTreeRowsModel* rows = column.rows;
    QTest::qWait(100);

    Timings collapseTop, reopenTop, collapseModule, reopenModule;
    for (auto _ : state) {
        list->setProperty("contentY", 0);
        frame(&window, [] {});
        const int top = rows->rowOf(QStringLiteral("dir:src"));
        collapseTop.milliseconds.append(frame(&window, [&] { rows->toggleFolder(top); }));
        reopenTop.milliseconds.append(frame(&window, [&] { rows->toggleFolder(top); }));
        const int module = rows->rowOf(QStringLiteral("dir:src/module0500"));
        // The module's row on screen, as the user clicks it.
        QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, module), Q_ARG(int, 0));
        frame(&window, [] {});
        collapseModule.milliseconds.append(frame(&window, [&] { rows->toggleFolder(module); }));
        reopenModule.milliseconds.append(frame(&window, [&] { rows->toggleFolder(module); }));
        state.SetIterationTime(reopenModule.milliseconds.last() / 1e3);
        if (top < 0 || module < 0) {
            state.SkipWithError("the folder rows were not found");
            return;
        }
    }

    // The open tree scrolled down at 3,000 px/s for 3 s.
    list->setProperty("contentY", 0);
    frame(&window, [] {});
    Frames scrolling;
    QElapsedTimer clock;
    qint64 lastFrame = -1;
    const auto swapped = QObject::connect(&window, &QQuickWindow::frameSwapped, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (lastFrame >= 0) scrolling.milliseconds.append(double(now - lastFrame) / 1e6);
        lastFrame = now;
    });
    clock.start();
    while (clock.elapsed() < 3000) {
        list->setProperty("contentY", 3.0 * double(clock.elapsed()));
        window.requestUpdate();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    }
    QObject::disconnect(swapped);

    std::printf("\nfile column of %lld files in the window (1000x700, software renderer), %d rows open\n",
                static_cast<long long>(pane.files().size()), rows->rowCount());
    collapseTop.print("click: collapse the top folder, to frame", "<= 16 ms");
    reopenTop.print("click: reopen the top folder, to frame", "<= 16 ms");
    collapseModule.print("click: collapse a module folder, to frame", "<= 16 ms");
    reopenModule.print("click: reopen a module folder, to frame", "<= 16 ms");
    scrolling.print("tree scrolled at 3,000 px/s, frame intervals");
    std::printf("%-44s (target: p99 frame <= 16 ms; reached %.0f px)\n", "", list->property("contentY").toDouble());
}

// A 200,000-byte source file already coloured (as the file cache holds it) shown by the source
// view in an offscreen window with the software renderer: from the click (the view handed the
// text) to the first frame with its rows, then frame intervals while it scrolls at 3,000 px/s.
void BM_CachedSourceFile(benchmark::State& state)
{
    requireGuiApplication();
    QByteArray source;
    for (int line = 0; source.size() < 200'000; ++line)
        source += "    let value" + QByteArray::number(line) + " = compute(\"row\", " + QByteArray::number(line % 97)
            + "); // keeps the running total\n";
    source.truncate(200'000);
    const StyledText styled = highlightedCode(QString::fromUtf8(source), QStringLiteral("cache.rs"));

    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Zudev\nSourceCodeView { width: 900; height: 700 }\n", QUrl());
    QQuickWindow window;
    window.resize(900, 700);
    auto* view = qobject_cast<QQuickItem*>(component.create());
    if (!view) {
        state.SkipWithError(qPrintable(component.errorString()));
        return;
    }
    view->setParentItem(window.contentItem());
    window.show();
    (void)QTest::qWaitForWindowExposed(&window);
    auto* flick = view->property("flickable").value<QQuickItem*>();

    Timings firstFrame;
    Frames scrolling;
    int revision = 0;
    int lines = 0;
    for (auto _ : state) {
        // The previous file goes away first, as another file's click would replace it.
        view->setProperty("styled", QString());
        view->setProperty("revision", QStringLiteral("empty-%1").arg(revision));
        (void)QTest::qWaitFor([&] { return view->property("ready").toBool(); }, 5000);
        QTest::qWait(50);
        flick->setProperty("contentY", 0);

        QElapsedTimer timer;
        timer.start();
        view->setProperty("styled", QVariant::fromValue(styled));
        view->setProperty("revision", QStringLiteral("file-%1").arg(++revision));
        while (!view->property("ready").toBool() && timer.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        frame(&window, [] {});
        firstFrame.add(timer);
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        lines = view->property("textItem").value<QObject*>()->property("lineCount").toInt();
    }

    // The rows are really on screen: pixels that differ from the view's background.
    const QImage shot = window.grabWindow();
    const QRgb background = shot.pixel(shot.width() - 30, shot.height() - 30);
    qsizetype inked = 0;
    for (int y = 0; y < shot.height(); y += 2)
        for (int x = 0; x < shot.width(); x += 2) inked += shot.pixel(x, y) != background;

    // One scroll down the file at 3,000 px/s, 3 s long.
    QElapsedTimer clock;
    qint64 lastFrame = -1;
    const auto swapped = QObject::connect(&window, &QQuickWindow::frameSwapped, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (lastFrame >= 0) scrolling.milliseconds.append(double(now - lastFrame) / 1e6);
        lastFrame = now;
    });
    const double bottom = std::max(0.0, flick->property("contentHeight").toDouble() - flick->height());
    clock.start();
    while (clock.elapsed() < 3000) {
        flick->setProperty("contentY", std::min(bottom, 3.0 * double(clock.elapsed())));
        window.requestUpdate();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    }
    QObject::disconnect(swapped);

    std::printf("\ncached source file: %lld bytes, %d lines, %lld coloured runs, 900x700 software renderer\n",
                static_cast<long long>(source.size()), lines, static_cast<long long>(styled.runs.size()));
    std::printf("%-44s %lld of %lld sampled pixels drawn\n", "first frame", static_cast<long long>(inked),
                static_cast<long long>((shot.width() / 2) * (shot.height() / 2)));
    firstFrame.print("click to first frame with rows", "<= 50 ms");
    scrolling.print("scrolling at 3,000 px/s, frame intervals");
    std::printf("%-44s (target: p99 frame <= 16 ms)\n", "");
    delete view;
}

} // namespace

BENCHMARK(BM_OpenLargeProject)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(8);
BENCHMARK(BM_CachedSourceFile)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);
BENCHMARK(BM_TreeExpandAndCollapse)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);
BENCHMARK(BM_FilterPublication)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(40);
BENCHMARK(BM_TreeView)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
