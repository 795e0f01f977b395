// What the application costs while nothing happens, offscreen with the software renderer at
// 1440 × 900, beside a bare Qt Quick window measured the same way; each runs in a fresh process
// started by this executable, the two at the same time. The app is started as main() starts it
// (its own store opening, runtimes and periodic passes), on a sandboxed store with a Claude chat
// of 40 messages and a second chat whose turn, played by the stand-in agent of
// tests/fixtures/agents, waits without a word. Phases, each measured after 3 s of settling:
//   - started, no chat open;
//   - the chat of 40 messages open;
//   - the other chat's turn running (its sidebar row shows the spinner, so frames are expected),
//     then the same with reduced motion (nothing on screen moves);
//   - the settings and the code pane open;
//   - optionally, the chat open again for the long memory phase.
// For each: frames swapped per second (all of the process's windows), the process's CPU time as a
// share of one core, the main thread's wake-ups per second (its voluntary and involuntary context
// switches), and the growth of the heap in use and of the resident size.
// Targets while nothing on screen changes: ≤ 1 frame/s, ≤ 0.3 % of a core, ≤ 5 wake-ups/s, and
// no memory growth over 5 minutes.
// Usage: IdleBench; ZUDEV_IDLE_SECONDS sets each phase's length (default 60), ZUDEV_IDLE_LONG_SECONDS
// the long memory phase's (default 0: none; 300 for the 5-minute figure).
#include "app/ZudevApp.h"
#include "ClaudeChats.h"
#include "code/pane/CodePaneMode.h"
#include "model/database/Database.h"
#include "ProcessFigures.h"
#include "state/AppModel.h"
#include "window/layout/ContentView.h"
#include "WindowBench.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>
#include <cstdio>
#include <malloc.h>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

Q_IMPORT_QML_PLUGIN(ZudevPlugin)

namespace {
const QString openChatID = QStringLiteral("IDLE-OPEN");
const QString busyChatID = QStringLiteral("IDLE-BUSY");

int secondsFrom(const char* variable, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(variable, &ok);
    return ok && value >= 0 ? value : fallback;
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The main thread's context switches: each is a wake-up after a wait, or a preemption.
qint64 mainThreadSwitches()
{
    static const QByteArray status = "/proc/self/task/" + QByteArray::number(gettid()) + "/status";
    return ProcessFigures::procField(status.constData(), "voluntary_ctxt_switches:")
        + ProcessFigures::procField(status.constData(), "nonvoluntary_ctxt_switches:");
}

qint64 heapInUse()
{
    return qint64(mallinfo2().uordblks);
}

// Lets the event loop run `seconds` untouched (one timer of its own ends it) and prints the phase.
void measure(const char* name, int seconds)
{
    if (seconds <= 0) return;
    QTest::qWait(3000);
    qint64 frames = 0;
    QList<QMetaObject::Connection> connections;
    for (QWindow* window : QGuiApplication::topLevelWindows())
        if (auto* quick = qobject_cast<QQuickWindow*>(window))
            connections.append(QObject::connect(quick, &QQuickWindow::frameSwapped, [&frames] { ++frames; }));
    const double cpu = cpuSeconds();
    const qint64 switches = mainThreadSwitches();
    const qint64 heap = heapInUse();
    const qint64 resident = ProcessFigures::resident();
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    const double wall = double(clock.nsecsElapsed()) / 1e9;
    const qint64 wakeups = mainThreadSwitches() - switches;
    for (const QMetaObject::Connection& connection : connections) QObject::disconnect(connection);
    std::printf("phase %s|%.2f|%.3f|%.2f|%+.1f|%+.1f|%d\n", name, double(frames) / wall,
                100 * (cpuSeconds() - cpu) / wall, double(wakeups) / wall, double(heapInUse() - heap) / 1024,
                double(ProcessFigures::resident() - resident) / 1024, seconds);
    std::fflush(stdout);
}

int bareChild(int argc, char** argv, int seconds, int longSeconds)
{
    QGuiApplication application(argc, argv);
    QQmlApplicationEngine engine;
    engine.loadData("import QtQuick\nWindow { width: 1440; height: 900; visible: true; color: 'white'\n"
                    "Text { x: 20; y: 20; text: 'Zudev' } }");
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
    if (!window || !QTest::qWaitForWindowExposed(window)) return 1;
    measure("bare Qt Quick window", seconds);
    measure("bare Qt Quick window, long", longSeconds);
    return 0;
}

void seedStore(const QString& home, const QString& project)
{
    Database store;
    const Date start{1'700'000'000};
    ClaudeChats::seed(store, home, project,
                      {{openChatID, QStringLiteral("Relecture du cache")}, {busyChatID, QStringLiteral("Tâche de fond")}},
                      start);
    for (int i = 0; i < 40; ++i) {
        const bool user = i % 2 == 0;
        const QString text = user ? QStringLiteral("Question %1 : que fait le module de cache quand la mémoire manque ?").arg(i)
                                  : QStringLiteral("## Réponse %1\n\nLe cache **se vide** par le plus ancien, puis :\n\n"
                                                   "- il garde `les entrées épinglées` ;\n- il note le manque.\n\n"
                                                   "```cpp\ncache.trim(limit);\n```\n")
                                        .arg(i);
        store.save(ChatMessage{QStringLiteral("M%1").arg(i, 2, 10, QChar(u'0')), openChatID,
                               user ? QStringLiteral("user") : QStringLiteral("assistant"), text,
                               start.addingSeconds(i * 60)});
    }
}

// What opens the settings today; the one place to change when they open otherwise.
void openSettings(ContentViewState& view)
{
    view.setShowManage(true);
}

int appChild(int argc, char** argv, int seconds, int longSeconds)
{
    QTemporaryDir sandbox;
    useSandboxOffscreen(sandbox);
    const QString home = qEnvironmentVariable("HOME");
    const QString project = sandbox.path() + QStringLiteral("/project");
    QDir().mkpath(project);
    QDir().mkpath(qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Zudev"));
    // The stand-in agent: its turn starts and then waits, longer than the bench lasts.
    const QByteArray scenario = QByteArray(R"({"type":"system","subtype":"init","session_id":"S-1"})" "\n")
        + R"({"fake":"sleep","seconds":)" + QByteArray::number(6 * seconds + longSeconds + 120) + "}\n";
    if (ClaudeChats::installAgent(home, scenario).isEmpty()) return 1;
    seedStore(home, project);

    ZudevScene::prepareProcess();
    QGuiApplication application(argc, argv);
    QString error;
    const std::unique_ptr<ZudevScene> scene = ZudevScene::start(&error);
    if (!scene || !scene->window()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    QQuickWindow* window = scene->window();
    window->resize(1440, 900);
    if (!QTest::qWaitForWindowExposed(window) || !QTest::qWaitFor([&] { return scene->app().model(); }, 10'000)) return 1;
    AppModel& model = scene->model();
    ContentViewState* view = contentView(window->contentItem());
    if (!view) {
        std::fprintf(stderr, "no content view\n");
        return 1;
    }
    measure("app: started, no chat open", seconds);

    model.selectThread(openChatID);
    if (!QTest::qWaitFor([&] { return model.messages().size() >= 40; }, 10'000)) return 1;
    measure("app: chat of 40 messages", seconds);

    model.sendMessage(QStringLiteral("Travaille en arrière-plan."), busyChatID, false);
    if (!QTest::qWaitFor([&] { return model.chatState(busyChatID).runtime != nullptr; }, 20'000)) {
        std::fprintf(stderr, "the other chat's turn did not start: %s\n", qPrintable(model.errorText().value_or(QString())));
        return 1;
    }
    if (model.selectedThreadID() != openChatID) model.selectThread(openChatID);
    measure("app: another chat's turn (spinner)", seconds);
    scene->app().setReduceMotion(true);
    measure("app: another chat's turn, reduced motion", seconds);
    scene->app().setReduceMotion(false);
    model.selectThread(busyChatID);
    model.stopSelected();
    (void)QTest::qWaitFor([&] { return !model.chatState(busyChatID).busy; }, 10'000);
    model.selectThread(openChatID);

    openSettings(*view);
    view->openCodePanel(std::nullopt, CodePaneMode::projectFiles, false);
    measure("app: settings and code pane", seconds);

    view->setShowManage(false);
    view->closeCodePane();
    measure("app: chat of 40 messages, long", longSeconds);
    return 0;
}

// Runs the bare window and the app side by side, each in its own process, and prints each
// phase's line as the child reports it.
void runChildren(const QStringList& modes)
{
    std::vector<std::unique_ptr<QProcess>> children;
    for (const QString& mode : modes) {
        auto process = std::make_unique<QProcess>();
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(QCoreApplication::applicationFilePath(), {QStringLiteral("child"), mode});
        children.push_back(std::move(process));
    }
    const auto report = [](QProcess& process) {
        while (process.canReadLine()) {
            const QString line = QString::fromUtf8(process.readLine().trimmed());
            if (!line.startsWith(QStringLiteral("phase "))) continue;
            const QStringList parts = line.mid(6).split(u'|');
            std::printf("%-42s %8s frames/s %8s %% of a core %8s wake-ups/s  heap %9s kB  resident %9s kB  (%s s)\n",
                        qPrintable(parts.value(0)), qPrintable(parts.value(1)), qPrintable(parts.value(2)),
                        qPrintable(parts.value(3)), qPrintable(parts.value(4)), qPrintable(parts.value(5)),
                        qPrintable(parts.value(6)));
            std::fflush(stdout);
        }
    };
    for (bool running = true; running;) {
        running = false;
        for (const std::unique_ptr<QProcess>& child : children) {
            child->waitForReadyRead(200);
            report(*child);
            running = running || child->state() != QProcess::NotRunning;
        }
    }
    for (qsizetype i = 0; i < modes.size(); ++i) {
        report(*children[size_t(i)]);
        if (children[size_t(i)]->exitCode() != 0)
            std::fprintf(stderr, "%s child exited with %d\n", qPrintable(modes[i]), children[size_t(i)]->exitCode());
    }
}
} // namespace

int main(int argc, char** argv)
{
    const int seconds = secondsFrom("ZUDEV_IDLE_SECONDS", 60);
    const int longSeconds = secondsFrom("ZUDEV_IDLE_LONG_SECONDS", 0);
    if (argc > 2 && QByteArray(argv[1]) == "child") {
        return QByteArray(argv[2]) == "bare" ? bareChild(argc, argv, seconds, longSeconds)
                                              : appChild(argc, argv, seconds, longSeconds);
    }
    QCoreApplication application(argc, argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    runChildren({QStringLiteral("bare"), QStringLiteral("app")});
    std::printf("%-42s %8s frames/s %8s %% of a core %8s wake-ups/s  heap %9s kB over 5 minutes\n", "target", "1", "0.3",
                "5", "0");
    return 0;
}
