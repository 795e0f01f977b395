// The agent tree of a team of 3 members whose root turn shows 60 native sub-agents, over 2,000
// calls between the team's chats: the calls' reload on an activity revision (target: 4 ms of
// main-thread work), the node list with its layout (target: 1 ms), and the frames of panning and
// zooming the pane at 60 Hz for 5 s, offscreen with the software renderer (target: p99 16 ms).
#include "model/database/Database.h"
#include "platform/Identifiers.h"
#include "state/AppModel.h"
#include "state/teams/AgentTreePane.h"
#include "WindowBench.h"

#include <QDir>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTest>
#include <benchmark/benchmark.h>
#include <cmath>

namespace {
// Seeds a throwaway SQLite store with one team, opens an AppModel on it and times the same data at
// three depths: the pane state's reload, the bare layout functions, and whole frames of the QML
// pane. The benchmarks share one Bench, built at first use, whose constructor calls
// prepareProcess() first, so the Qt application and the data folders are in place before any model
// exists. Rows go in through Database before AppModel takes ownership of it. The environment is
// set ahead of QGuiApplication because its constructor picks the platform plugin.
void prepareProcess()
{
    // QGuiApplication keeps a reference to argc and uses argv for its whole life, so both are
    // static like the application itself.
    static int argc = 1;
    static char name[] = "AgentTreeBench";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* application = [] {
        // A platform or backend already set in the environment wins, so the same frames can be
        // measured on a real display.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) qputenv("QT_QUICK_BACKEND", "software");
        const QString folder = QDir::tempPath() + QStringLiteral("/zudev-agent-tree-bench");
        qputenv("XDG_CONFIG_HOME", (folder + QStringLiteral("/config")).toUtf8());
        qputenv("XDG_DATA_HOME", (folder + QStringLiteral("/data")).toUtf8());
        return new QGuiApplication(argc, argv);
    }();
    (void)application;
}

// A fresh store: the root "R" with its team, 2,000 calls and a last turn with 60 sub-agents.
struct Bench {
    // Also owns the database, which the constructor moves into it; the benchmarks reach it through
    // model->database().
    std::unique_ptr<AppModel> model;

    Bench()
    {
        prepareProcess();
        const QString folder = QDir::tempPath() + QStringLiteral("/zudev-agent-tree-bench");
        // The ids below are fixed, so rows left by an earlier run would clash or add up; the
        // folder goes before the store is opened.
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        auto database = std::make_unique<Database>(folder + QStringLiteral("/store.sqlite"));
        const Account account = database->accounts().first();
        const Host host = database->hosts().first();
        const auto chat = [&](const QString& id, const QString& title) {
            ChatThread thread;
            thread.id = id;
            thread.title = title;
            thread.accountID = account.id;
            thread.hostID = host.id;
            thread.workDirectory = folder;
            thread.createdAt = thread.updatedAt = Date{1'800'000'000.0};
            return thread;
        };
        database->save(chat(QStringLiteral("R"), QStringLiteral("Racine")));
        database->save(ChatMessage{QStringLiteral("RM"), QStringLiteral("R"), QStringLiteral("user"),
                                   QStringLiteral("Monte une équipe"), Date{1'700'000'000.0}});
        AgentTeam team{QStringLiteral("TEAM"), QStringLiteral("R"), QStringLiteral("RM"), QStringLiteral("Équipe"),
                       QStringLiteral("Trois pistes"), Date{1'800'000'000.0}, {}};
        QList<ChatThread> threads;
        for (int i = 1; i <= 3; ++i) {
            const QString id = QStringLiteral("M%1").arg(i);
            // M1 and M2 hang under the root and M3 under M1, so the tree has a second level to lay
            // out.
            team.members.append({team.id, id, i == 3 ? QStringLiteral("M1") : QStringLiteral("R"),
                                 QStringLiteral("Agent %1").arg(i), QStringLiteral("Rôle"), Date{1'800'000'000.0}});
            threads.append(chat(id, QStringLiteral("Membre %1").arg(i)));
        }
        QList<ConversationCall> calls;
        const QStringList ends{QStringLiteral("R"), QStringLiteral("M1"), QStringLiteral("M2"), QStringLiteral("M3")};
        // Each call goes from one chat to the next in the ring: call 0 is R to M1, call 3 is M3 to
        // R. Every seventh, from call 0 on, stays queued, which makes 286 queued and 1,714
        // complete. Dates rise by one second per call, so their order is unambiguous.
        for (int i = 0; i < 2000; ++i)
            calls.append({newIdentifier(), ends[i % 4], QStringLiteral("RM"), ends[(i + 1) % 4],
                          QStringLiteral("Tâche %1 : ").arg(i) + QString(300, u'x'), QStringLiteral("team_task"),
                          i % 7 ? QStringLiteral("complete") : QStringLiteral("queued"),
                          QStringLiteral("Résultat ") + QString(200, u'y'), Date{1'800'000'000.0 + i}});
        database->createAgentTeam(team, threads, calls);
        TurnChanges changes;
        // RM is the only message saved for R, so these changes belong to its last turn.
        changes.messageID = QStringLiteral("RM");
        changes.threadID = QStringLiteral("R");
        changes.capturedAt = Date{1'700'000'001.0};
        QList<SubagentRecord> natives;
        // Indexes divisible by 3 are running: 20 running and 40 completed.
        for (int i = 0; i < 60; ++i)
            natives.append({QStringLiteral("n%1").arg(i), QStringLiteral("Sous-agent %1").arg(i),
                            i % 3 ? SubagentStatus::completed : SubagentStatus::running, Provider::claude, Date{}});
        changes.subagents = natives;
        database->save(changes);

        model = std::make_unique<AppModel>(std::move(database));
        model->selectThread(QStringLiteral("R"));
        QElapsedTimer timer;
        timer.start();
        // The sub-agents reach the chat state through the event loop, so events are pumped until
        // all 60 are there. After 10 s the wait gives up without an error; the checks for 64 nodes
        // in the benchmarks then report the gap.
        while (model->chatState(QStringLiteral("R")).subagents.size() != 60 && timer.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
};

// Built by whichever benchmark runs first and kept until exit, so the seeding is paid once and a
// filtered-out run never pays it.
Bench& bench()
{
    static Bench instance;
    return instance;
}

void BM_ReloadCallsOnActivity(benchmark::State& state)
{
    // The viewport, model and thread are set before the timed loop, leaving only reloadCalls() in
    // the measure.
    AgentTreeState pane;
    pane.setViewportWidth(900);
    pane.setViewportHeight(700);
    pane.setModel(bench().model.get());
    pane.setThreadID(QStringLiteral("R"));
    // 64 nodes are the root, 3 members and 60 native sub-agents. Checking first avoids timing an
    // empty or half-loaded pane.
    if (pane.callCount() != 2000 || pane.nodes().size() != 64) {
        state.SkipWithError("the team is not loaded");
        return;
    }
    for (auto _ : state) pane.reloadCalls();
}
BENCHMARK(BM_ReloadCallsOnActivity)->Unit(benchmark::kMillisecond);

// Times the layout functions without the pane. The inputs, including the database read of the
// calls, are collected once outside the loop, so only the node list, positions, bounds and fitting
// scale count.
void BM_NodeListAndLayout(benchmark::State& state)
{
    AppModel& model = *bench().model;
    AgentTreeInputs inputs;
    inputs.threadID = QStringLiteral("R");
    inputs.team = model.agentTeam(inputs.threadID);
    inputs.threads = model.threads();
    inputs.busyThreads = model.busyThreads();
    inputs.calls = model.database()->agentTeamCalls(QStringLiteral("TEAM"));
    inputs.nativeAgents = model.chatState(inputs.threadID).subagents;
    for (auto _ : state) {
        const QList<AgentGraphNode> nodes = AgentTreeLayout::nodes(inputs);
        const QHash<QString, QPointF> world = AgentTreeLayout::worldPositions(nodes);
        const QRectF bounds = AgentTreeViewport::bounds(world.values());
        benchmark::DoNotOptimize(AgentTreeViewport::fitScale(bounds, QSizeF(900, 700)));
        if (nodes.size() != 64) state.SkipWithError("not 64 nodes");
    }
}
BENCHMARK(BM_NodeListAndLayout)->Unit(benchmark::kMicrosecond);

// 5 s of frames at 60 Hz: a drag back and forth, then a pinch in and out.
void BM_PanAndZoomFrames(benchmark::State& state)
{
    // Must come before the QML engine: building the Bench is what creates the application.
    Bench& data = bench();
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine);
    // The alias exposes the pane to C++ as a window property. The model is set afterwards, since
    // the QML text has no name for it.
    component.setData("import QtQuick\nimport Zudev\n"
                      "Window { width: 900; height: 700; property alias pane: pane\n"
                      "  AgentTreePane { id: pane; anchors.fill: parent; threadID: 'R' } }",
                      QUrl());
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow*>(component.create()));
    if (!window) {
        state.SkipWithError(qPrintable(component.errorString()));
        return;
    }
    QQuickItem* paneItem = window->property("pane").value<QQuickItem*>();
    paneItem->setProperty("model", QVariant::fromValue<QObject*>(data.model.get()));
    window->show();
    // Frames are only worth timing once the window is exposed; before that the scene may not be
    // rendered.
    if (!QTest::qWaitForWindowExposed(window.get())) {
        state.SkipWithError("the window did not show");
        return;
    }
    // The gestures drive the pane's state object directly, so no mouse or touch event delivery is
    // included in the frame times.
    auto* tree = qobject_cast<AgentTreeState*>(paneItem->property("tree").value<QObject*>());
    Frames pan, zoom;
    for (auto _ : state) {
        // 150 frames are 2.5 s at 60 Hz. The offset follows one full sine: about +300 near frame
        // 37, -300 near frame 112, then back close to 0, with a third of it vertically.
        for (int i = 0; i < 150; ++i) {
            const double dx = 300 * std::sin(i / 150.0 * 2 * M_PI);
            pan.milliseconds.append(frame(window.get(), [&] { tree->updateDrag(dx, dx / 3); }));
        }
        tree->endDrag(0, 0);
        // Half a sine this time: the magnification climbs from 1 to 2.5 at frame 75 and returns to
        // about 1.03 at frame 149, so ending the pinch at 1 causes no visible jump.
        for (int i = 0; i < 150; ++i) {
            const double magnification = 1 + 1.5 * std::sin(i / 150.0 * M_PI);
            zoom.milliseconds.append(frame(window.get(), [&] { tree->updatePinch(magnification); }));
        }
        tree->endPinch(1);
    }
    pan.print("pan (64 cards, 63 edges)");
    zoom.print("pinch zoom (64 cards, 63 edges)");
}
// One iteration already holds the 300 frames; the useful figures are the printed frame times, not
// the benchmark's own total.
BENCHMARK(BM_PanAndZoomFrames)->Iterations(1)->Unit(benchmark::kMillisecond);
} // namespace
