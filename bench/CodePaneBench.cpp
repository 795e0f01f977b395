// The code pane's main-thread work on the 100,000-file repository of bench/LargeRepository.h:
// switching between two chats with the pane open (the restore and an unforced refresh served
// from the caches), and one publication of the file filter. Both must stay within a frame (16 ms).
// Then the side chat in the real window, offscreen with the software renderer: a chat of 300
// messages whose live answer receives 10,000 deltas a second (target: p99 frame interval ≤ 16 ms).
#include "app/ZudevApp.h"
#include "code/pane/CodePane.h"
#include "code/pane/WorkspaceTabs.h"
#include "LargeRepository.h"
#include "model/database/Database.h"
#include "platform/UserDefaults.h"
#include "runtime/RuntimeDisplay.h"
#include "state/AppModel.h"
#include "state/pane/SideChatState.h"
#include "window/layout/ContentView.h"
#include "WindowBench.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <benchmark/benchmark.h>

// Pulls the statically linked QML plugin into this executable; without a reference to it the
// linker could drop it and the engine would not find the module.
Q_IMPORT_QML_PLUGIN(ZudevPlugin)

namespace {

const Host local{QStringLiteral("LOCAL"), QStringLiteral("Ce Mac"), std::nullopt, QStringLiteral("/")};

// The chat's hostID is that of `local`, the host passed next to it in the setThread() calls.
ChatThread chat(const QString& id, const QString& folder)
{
    ChatThread thread;
    thread.id = id;
    thread.hostID = local.id;
    thread.workDirectory = folder;
    return thread;
}

// Member order matters: the settings file lives in the temporary folder, the tab memory points at
// the settings, and the state's services point at both. Destruction runs in reverse, so the state
// goes first and the folder last.
struct Pane {
    QTemporaryDir settingsFolder;
    UserDefaults defaults{settingsFolder.path() + QStringLiteral("/bench.conf")};
    WorkspaceTabMemory memory{&defaults};
    std::unique_ptr<CodePaneState> state;

    // Two chats on the large repository, each with a file tab; the listing is loaded once.
    explicit Pane(const QString& repo)
    {
        requireGuiApplication();
        CodePaneState::Services services;
        services.tabMemory = &memory;
        services.defaults = &defaults;
        state = std::make_unique<CodePaneState>(services);
        // The tabs are saved before setThread(), so both chats already have one to restore when
        // they are first shown.
        for (const QString& id : {QStringLiteral("A"), QStringLiteral("B")})
            memory.save({WorkspaceTab{QUuid::createUuid(), CodePaneMode::projectFiles, std::nullopt}}, std::nullopt, id);
        state->setThread(chat(QStringLiteral("A"), repo), local);
        state->appear();
        // The restore is run by hand here, as in the measured loop. The constructor then returns
        // only once at least 100,000 files are listed, sleeping between events, so the first
        // loading stays out of the measurements.
        state->runPendingRestore();
        while (state->files().size() < 100'000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
};

void BM_SwitchChatsWithThePaneOpen(benchmark::State& state)
{
    const QString repo = LargeRepository::path();
    Pane pane(repo);
    int turn = 0;
    for (auto _ : state) {
        // The pane starts on A, so turn 1 picks B, turn 2 picks A, and so on: every iteration is a
        // real change of chat.
        const QString id = (++turn % 2) ? QStringLiteral("B") : QStringLiteral("A");
        QElapsedTimer timer;
        timer.start();
        pane.state->setThread(chat(id, repo), local);
        pane.state->runPendingRestore();
        // Only the switch and the restore count. The size check and the event processing below
        // come after the time is taken, which works because the benchmark is registered with
        // UseManualTime().
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        if (pane.state->files().size() < 100'000) state.SkipWithError("the listing was not served from the cache");
        // Background reloads the switch started (none while the listing is fresh) finish here.
        QCoreApplication::processEvents();
    }
}

void BM_FilterPublication(benchmark::State& state)
{
    const QString repo = LargeRepository::path();
    Pane pane(repo);
    const QStringList filters{QStringLiteral("MODULE0042"), QStringLiteral("file0"), QStringLiteral("new"),
                              QStringLiteral("src/module09")};
    int turn = 0;
    for (auto _ : state) {
        // Going round the four filters makes each search text differ from the one before it, so no
        // iteration sets the same filter twice in a row.
        pane.state->setSearch(filters[turn++ % filters.size()]);
        benchmark::DoNotOptimize(pane.state->visibleFiles().size());
    }
}

const QString sideChatID = QStringLiteral("SIDE-CHAT");

// A chat of 300 messages on this machine, in the sandbox's store.
void seedSideChat(const QString& project)
{
    QDir().mkpath(project);
    // The data folder is created before the Database is opened.
    QDir().mkpath(benchSandbox().path() + QStringLiteral("/XDG_DATA_HOME/Zudev"));
    Database store;
    // Saved from the outside in: the account and host, then the thread that names them, then the
    // messages that name the thread.
    store.save(Account{QStringLiteral("SIDE-ACCOUNT"), QStringLiteral("Ravev"), Provider::ravev, project, true});
    store.save(Host{QStringLiteral("SIDE-HOST"), QStringLiteral("Ce Mac"), std::nullopt, project});
    ChatThread thread;
    thread.id = sideChatID;
    thread.title = QStringLiteral("Une longue conversation");
    thread.accountID = QStringLiteral("SIDE-ACCOUNT");
    thread.hostID = QStringLiteral("SIDE-HOST");
    thread.workDirectory = project;
    thread.createdAt = Date{1'700'000'000};
    thread.updatedAt = Date{1'700'000'000};
    store.save(thread);
    // Ids run from S000 to S299 and dates are 60 s apart, so the last message is 17,940 s after
    // the first. Even numbers are the user's and odd ones the assistant's, so the history ends on
    // an answer.
    for (int i = 0; i < 300; ++i)
        store.save(ChatMessage{QStringLiteral("S%1").arg(i, 3, 10, QChar(u'0')), sideChatID, i % 2 ? "assistant" : "user",
                               QStringLiteral("Message %1 : on relit le module de cache, ses tests et la façon dont "
                                              "il se vide quand la mémoire manque.").arg(i),
                               Date{1'700'000'000.0 + i * 60}});
}

// Frame intervals while the live answer receives 10,000 deltas a second for 4 s, with the
// code pane open on the side chat; one iteration, the figures are printed.
void BM_SideChatLiveAnswer(benchmark::State& state)
{
    requireGuiApplication();
    const QString project = benchSandbox().path() + QStringLiteral("/side-project");
    // The chat is stored before the AppModel below is built, and the seeding Database is already
    // closed by then.
    seedSideChat(project);
    ZudevApp zudev(nullptr);
    // Every chat gets a SilentRuntime from this factory; the answer's text is fed by the
    // model.receive() calls in the measured loop. The engine is declared after the model and the
    // app, so it is destroyed before them.
    AppModel model(nullptr, [](const ChatThread&, const Account&, const Host&, RuntimeEmit) {
        return std::make_unique<SilentRuntime>();
    }, [](const Account&, const Host&) { return std::optional<QString>(); });
    zudev.setModel(&model);
    QQmlApplicationEngine engine;
    QQuickWindow* window = loadMainWindow(engine);
    if (!window) {
        state.SkipWithError("the main window did not load");
        return;
    }
    window->resize(1440, 900);
    window->show();
    (void)QTest::qWaitForWindowExposed(window);
    model.selectThread(sideChatID);
    // Every stored message loaded: the first page, then the older ones.
    (void)QTest::qWaitFor([&] {
        // qWaitFor runs this test again and again while processing events, so each pass can ask
        // for one more page until 300 messages are loaded or 20 s have gone by.
        if (model.hasOlderMessages()) model.loadOlderMessages();
        return model.messages().size() >= 300;
    }, 20'000);
    QTest::qWait(500);
    ContentViewState* view = contentView(window->contentItem());
    if (!view) {
        state.SkipWithError("no content view");
        return;
    }
    view->openCodePanel(std::nullopt, CodePaneMode::sideChat, false);
    int shown = 0;
    // Walks the visual tree through childItems(). It is a std::function because the lambda has to
    // call itself.
    const std::function<void(QQuickItem*)> count = [&](QQuickItem* item) {
        if (item->objectName() == QStringLiteral("sideChatMessageText")) ++shown;
        for (QQuickItem* child : item->childItems()) count(child);
    };
    SideChatState* sideChat = nullptr;
    (void)QTest::qWaitFor([&] {
        // The test runs many times, so the count and the pointer start afresh on each pass;
        // otherwise the same rows would be added up again.
        shown = 0;
        count(window->contentItem());
        sideChat = nullptr;
        // The pane's items are not all QObject children of the window: look item by item.
        const std::function<void(QQuickItem*)> look = [&](QQuickItem* item) {
            // Checks only the item's direct children, since the walk visits every item anyway, and
            // keeps the first match.
            if (!sideChat) sideChat = item->findChild<SideChatState*>(QString(), Qt::FindDirectChildrenOnly);
            for (QQuickItem* child : item->childItems()) look(child);
        };
        look(window->contentItem());
        return shown > 0 && sideChat;
    }, 10'000);
    if (shown == 0 || !sideChat) {
        state.SkipWithError(shown == 0 ? "the side chat shows no message" : "no side chat state");
        return;
    }

    model.sendMessage(QStringLiteral("Réécris le module, s'il te plaît."), sideChatID, false);
    QElapsedTimer started;
    started.start();
    while (!model.chatState(sideChatID).runtime && started.elapsed() < 10000) QCoreApplication::processEvents();
    // Used only to confirm that the turn has begun: the wait above also ends after 10 s without a
    // runtime.
    RuntimeDisplay* display = model.chatState(sideChatID).runtimeDisplay.get();
    if (!display) {
        state.SkipWithError("the turn did not start");
        return;
    }
    QTest::qWait(300);

    Frames intervals;
    qint64 deltas = 0;
    double seconds = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        qint64 lastFrame = -1;
        const auto swapped = QObject::connect(window, &QQuickWindow::frameSwapped, [&] {
            const qint64 now = clock.nsecsElapsed();
            // The first swap only sets the starting point, so n frames give n - 1 intervals and
            // the wait before the first frame is not counted.
            if (lastFrame >= 0) intervals.milliseconds.append(double(now - lastFrame) / 1e6);
            lastFrame = now;
        });
        clock.start();
        while (clock.elapsed() < 4000) {
            // The number of deltas that should have been sent by now: after 2.5 ms it is 25. If a
            // frame takes 16 ms, the next pass sends the 160 missing ones at once, so the average
            // rate holds. `due` restarts at 0 with each iteration while `deltas` does not, which
            // relies on the single registered iteration. Every 200th delta ends a paragraph.
            const qint64 due = clock.nsecsElapsed() * 10'000 / 1'000'000'000;
            for (; deltas < due; ++deltas)
                model.receive(RuntimeEvents::Delta{QStringLiteral("mot%1 ").arg(deltas % 97) +
                                                   (deltas % 200 == 199 ? QStringLiteral("\n\n") : QString())},
                              sideChatID);
            // A frame is requested on every pass, so the intervals show how fast the window can
            // draw and not how often the text changes. The 2 ms cap on event processing brings
            // control back to the deltas quickly.
            window->requestUpdate();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        }
        seconds = double(clock.nsecsElapsed()) / 1e9;
        // The lambda captures `clock` and `lastFrame` by reference, so it must be disconnected
        // before they go out of scope.
        QObject::disconnect(swapped);
        state.SetIterationTime(seconds);
    }
    QQuickItem* liveText = findItem(window->contentItem(), QStringLiteral("sideChatWorkingText"));
    std::printf("\nside chat: %d rows listed (%lld loaded by the model, 300 stored), %d drawn; live answer at 10,000 "
                "deltas/s: %lld deltas, %lld chars shown in its row\n",
                sideChat->messages()->rowCount(), static_cast<long long>(model.messages().size()), shown,
                static_cast<long long>(deltas),
                static_cast<long long>(liveText && liveText->isVisible() ? liveText->property("text").toString().size() : 0));
    intervals.print("frame intervals");
    std::printf("%-44s %.1f frames/s  (target: p99 frame <= 16 ms)\n", "rate", double(intervals.milliseconds.size()) / seconds);
    // Sorts a copy, leaving the recorded intervals in order of arrival.
    QList<double> sorted = intervals.milliseconds;
    std::sort(sorted.begin(), sorted.end());
    if (!sorted.isEmpty()) {
        state.counters["fps"] = double(sorted.size()) / seconds;
        // The index is rounded down: with 240 intervals, 0.99 * 239 = 236.61 picks element 236.
        // The test for an empty list protects this access and last().
        state.counters["p99_ms"] = sorted[qsizetype(0.99 * (sorted.size() - 1))];
        state.counters["max_ms"] = sorted.last();
    }
    // Stops the turn and lets events run for half a second before the engine, model and window are
    // torn down.
    model.stopSelected();
    QTest::qWait(500);
}

} // namespace

BENCHMARK(BM_SideChatLiveAnswer)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();
// The 40 iterations are split evenly, 20 switches to each chat.
BENCHMARK(BM_SwitchChatsWithThePaneOpen)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(40);
// Has no manual time and no fixed count: the library times the whole loop body and chooses the
// number of iterations.
BENCHMARK(BM_FilterPublication)->Unit(benchmark::kMillisecond);
