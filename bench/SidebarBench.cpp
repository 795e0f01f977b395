// The sidebar over 10,000 chats in 500 projects on 4 machines.
// - One chat renamed, moved up by activity, created or archived: from the replaced chat list to
//   the list's last row signal, regrouping included (target ≤ 2 ms each), printed apart as
//   grouping, rows and difference.
// - Scrolling the real window offscreen (software renderer, 1512 × 900) in 48-point steps with the
//   pointer over the rows: every frame (polish, sync, render) within 16 ms; median, p99, max.
#include "app/ZudevApp.h"
#include "model/database/Database.h"
#include "platform/Identifiers.h"
#include "state/AppModel.h"
#include "window/sidebar/SidebarRows.h"
#include "window/sidebar/SidebarRowsModel.h"

#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QFileInfo>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <benchmark/benchmark.h>
#include <algorithm>
#include <chrono>
#include <functional>
#include <malloc.h>

Q_IMPORT_QML_PLUGIN(ZudevPlugin)

namespace {
constexpr int chatCount = 10'000;
constexpr int projectCount = 500;
constexpr int machineCount = 4;

QList<Host> machines()
{
    QList<Host> hosts;
    for (int m = 0; m < machineCount; ++m) {
        const QString id = QStringLiteral("HOST-%1").arg(m);
        hosts.append(Host{id, m == 0 ? QStringLiteral("Ce Mac") : QStringLiteral("Serveur %1").arg(m),
                          m == 0 ? std::nullopt : std::optional<QString>(QStringLiteral("serveur-%1").arg(m)),
                          QStringLiteral("/home/moi")});
    }
    return hosts;
}

// Chat i works in project i % 500, on that project's machine; titles with accents and CJK.
QList<ChatThread> chats()
{
    static const QStringList words = {QStringLiteral("Corriger"), QStringLiteral("l’analyse"), QStringLiteral("du"),
                                      QStringLiteral("réseau"), QStringLiteral("迁移"), QStringLiteral("数据库"),
                                      QStringLiteral("tests"), QStringLiteral("émojis 🚀")};
    QList<ChatThread> threads;
    threads.reserve(chatCount);
    for (int i = 0; i < chatCount; ++i) {
        const int project = i % projectCount;
        ChatThread thread;
        thread.id = QStringLiteral("CHAT-%1").arg(i, 5, 10, QLatin1Char('0'));
        thread.title = words.at(i % words.size()) + QLatin1Char(' ') + words.at((i / 3) % words.size()) +
                       QStringLiteral(" %1").arg(i);
        thread.accountID = QStringLiteral("ACCOUNT");
        thread.hostID = QStringLiteral("HOST-%1").arg(project % machineCount);
        thread.workDirectory = QStringLiteral("/home/moi/projets/projet-%1").arg(project);
        thread.createdAt = Date{1'700'000'000.0};
        thread.updatedAt = Date{1'700'000'000.0 + i};
        thread.isPinned = i % 97 == 0;
        threads.append(thread);
    }
    return threads;
}

struct Edit {
    const char* name;
    std::function<void(QList<ChatThread>&)> apply;
};

const QList<Edit>& edits()
{
    static const QList<Edit> list = {
        {"renamed", [](QList<ChatThread>& t) { t[5'000].title = QStringLiteral("Renommé ") + newIdentifier(); }},
        {"moved up by activity", [](QList<ChatThread>& t) { t[1'234].updatedAt = Date{1'700'000'000.0 + 20'000 + t.size()}; }},
        {"created", [](QList<ChatThread>& t) {
             ChatThread thread = t[42];
             thread.id = newIdentifier();
             thread.updatedAt = Date{1'700'000'000.0 + 30'000 + t.size()};
             t.append(thread);
         }},
        {"archived", [](QList<ChatThread>& t) { t[7'777].archivedAt = Date{1'800'000'000.0}; }},
    };
    return list;
}

double milliseconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// Each edit on a fresh copy of the list already shown: grouping, rows, difference.
void BM_SidebarEdit(benchmark::State& state)
{
    const Edit& edit = edits().at(state.range(0));
    state.SetLabel(edit.name);
    const QList<Host> hosts = machines();
    const QList<ChatThread> base = chats();
    const QList<ProjectGroup> baseGroups = groupProjects(hosts, base, {});
    SidebarRowsStore baseStore;
    const QList<SidebarListRow> baseRows =
        baseStore.rows(0, {}, [&]() -> const QList<ProjectGroup>& { return baseGroups; });

    struct Pass {
        double grouping, rows, difference;
        int rowSignals;
    };
    qint64 revision = 1;
    // One edit on a list already shown; only grouping, rows and difference are timed.
    const auto pass = [&] {
        SidebarRowsModel model;
        model.apply(baseRows);
        int emitted = 0;
        const auto count = [&] { ++emitted; };
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, count);
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved, count);
        QObject::connect(&model, &QAbstractItemModel::rowsMoved, count);
        QObject::connect(&model, &QAbstractItemModel::dataChanged, count);
        QList<ChatThread> threads = base;
        edit.apply(threads);
        SidebarRowsStore store;

        const auto start = std::chrono::steady_clock::now();
        // As the app does: the groups shown before the edit are handed over to share from.
        const QList<ProjectGroup> groups = groupProjects(hosts, threads, {}, baseGroups);
        const auto grouped = std::chrono::steady_clock::now();
        const QList<SidebarListRow>& built = store.rows(++revision, {}, [&]() -> const QList<ProjectGroup>& { return groups; });
        const auto listed = std::chrono::steady_clock::now();
        model.apply(built);
        const auto applied = std::chrono::steady_clock::now();
        return Pass{milliseconds(grouped - start), milliseconds(listed - grouped), milliseconds(applied - listed), emitted};
    };
    // By default the allocator maps large blocks afresh and hands freed memory back, so each pass
    // here, which frees all it built, would pay page faults again on the next, and the first
    // edit run would pay for the heap's growth: fixed thresholds and untimed passes keep the
    // figures to the sidebar's own work.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    for (int warmUp = 0; warmUp < 3; ++warmUp) (void)pass();

    double grouping = 0, rows = 0, difference = 0, worst = 0;
    int rowSignals = 0;
    for (auto _ : state) {
        const Pass measured = pass();
        state.SetIterationTime((measured.grouping + measured.rows + measured.difference) / 1000);
        grouping += measured.grouping;
        rows += measured.rows;
        difference += measured.difference;
        worst = std::max(worst, measured.grouping + measured.rows + measured.difference);
        rowSignals = measured.rowSignals;
    }
    const double n = double(state.iterations());
    state.counters["grouping_ms"] = grouping / n;
    state.counters["rows_ms"] = rows / n;
    state.counters["diff_ms"] = difference / n;
    state.counters["total_ms"] = (grouping + rows + difference) / n;
    state.counters["max_ms"] = worst;
    state.counters["signals"] = rowSignals;
}
// Timed by hand: the setup of each pass (a shown list, a fresh copy) is not part of the figure.
BENCHMARK(BM_SidebarEdit)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseManualTime();

// A store of the same shape, generated once into the folder of the benchmark executable.
QString scrollStorePath()
{
    const QString folder = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath() + QStringLiteral("/bench-cache");
    QDir().mkpath(folder);
    const QString path = folder + QStringLiteral("/sidebar-bench.sqlite");
    if (QFileInfo::exists(path)) return path;
    Database store(path);
    store.save(Account{QStringLiteral("ACCOUNT"), QStringLiteral("Ravev"), Provider::ravev, QStringLiteral("/p"), true});
    for (const Host& host : machines()) store.save(host);
    for (const ChatThread& thread : chats()) store.save(thread);
    return path;
}

void prepareGuiProcess()
{
    static QGuiApplication* application = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("QT_QUICK_BACKEND", "software");
        const QString folder = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath() + QStringLiteral("/bench-cache");
        qputenv("XDG_CONFIG_HOME", (folder + QStringLiteral("/sidebar-config")).toUtf8());
        qputenv("XDG_DATA_HOME", (folder + QStringLiteral("/sidebar-data")).toUtf8());
        static int argc = 1;
        static char name[] = "SidebarBench";
        static char* argv[] = {name, nullptr};
        return new QGuiApplication(argc, argv);
    }();
    (void)application;
}

void BM_SidebarScroll(benchmark::State& state)
{
    prepareGuiProcess();
    ZudevApp zudev{nullptr};
    AppModel model(std::make_unique<Database>(scrollStorePath()));
    zudev.setModel(&model);
    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine.loadData("import QtQuick\nimport Zudev\nWindow { width: 1512; height: 900; visible: true\n"
                    "  ContentView { anchors.fill: parent } }\n");
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
    if (!window) {
        state.SkipWithError("no window");
        return;
    }
    (void)QTest::qWaitForWindowExposed(window);
    // The sidebar's list: the one that reuses its delegates, once it holds the store's rows.
    QQuickItem* list = nullptr;
    const std::function<void(QQuickItem*)> visit = [&](QQuickItem* item) {
        for (QQuickItem* child : item->childItems()) {
            if (QByteArray(child->metaObject()->className()).startsWith("QQuickListView") &&
                child->property("reuseItems").toBool())
                list = child;
            visit(child);
        }
    };
    QTest::qWaitFor([&] {
        visit(window->contentItem());
        return list && list->property("count").toInt() > 10'000;
    }, 60'000);
    if (!list) {
        state.SkipWithError("no sidebar list");
        return;
    }

    // Each step draws one frame on demand: the grab polishes, synchronises and renders the
    // scene with the software renderer, so the time measured is the whole frame, not a wait for
    // the render loop's timer.
    QElapsedTimer clock;
    std::vector<double> frames;
    const QPoint pointer(150, 400);
    for (auto _ : state) {
        list->setProperty("contentY", -22);
        window->grabWindow();
        frames.clear();
        for (int step = 0; step < 400; ++step) {
            clock.start();
            list->setProperty("contentY", list->property("contentY").toDouble() + 48);
            // The pointer rests over the rows as they pass under it.
            QTest::mouseMove(window, pointer + QPoint(step % 2, 0));
            window->grabWindow();
            frames.push_back(clock.nsecsElapsed() / 1e6);
        }
    }
    if (frames.empty()) {
        state.SkipWithError("no frame");
        return;
    }
    std::sort(frames.begin(), frames.end());
    state.counters["frames"] = double(frames.size());
    state.counters["median_ms"] = frames[frames.size() / 2];
    state.counters["p99_ms"] = frames[std::min(frames.size() - 1, size_t(frames.size() * 0.99))];
    state.counters["max_ms"] = frames.back();
}
BENCHMARK(BM_SidebarScroll)->Iterations(1)->Unit(benchmark::kMillisecond);
} // namespace
