// The code pane's main-thread work on the 100,000-file repository of bench/LargeRepository.h:
// switching between two chats with the pane open (the restore and an unforced refresh served
// from the caches), and one publication of the file filter. Both must stay within a frame (16 ms).
#include "LargeRepository.h"
#include "code/CodePane.h"
#include "code/WorkspaceTabs.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

const Host local{QStringLiteral("LOCAL"), QStringLiteral("Ce Mac"), std::nullopt, QStringLiteral("/")};

void requireApplication()
{
    static int argc = 1;
    static char name[] = "CodePaneBench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* application = new QCoreApplication(argc, argv);
    (void)application;
}

ChatThread chat(const QString& id, const QString& folder)
{
    ChatThread thread;
    thread.id = id;
    thread.hostID = local.id;
    thread.workDirectory = folder;
    return thread;
}

struct Pane {
    QTemporaryDir settingsFolder;
    UserDefaults defaults{settingsFolder.path() + QStringLiteral("/bench.conf")};
    WorkspaceTabMemory memory{&defaults};
    std::unique_ptr<CodePaneState> state;

    // Two chats on the large repository, each with a file tab; the listing is loaded once.
    explicit Pane(const QString& repo)
    {
        requireApplication();
        CodePaneState::Services services;
        services.tabMemory = &memory;
        services.defaults = &defaults;
        state = std::make_unique<CodePaneState>(services);
        for (const QString& id : {QStringLiteral("A"), QStringLiteral("B")})
            memory.save({WorkspaceTab{QUuid::createUuid(), CodePaneMode::projectFiles, std::nullopt}}, std::nullopt, id);
        state->setThread(chat(QStringLiteral("A"), repo), local);
        state->appear();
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
        const QString id = (++turn % 2) ? QStringLiteral("B") : QStringLiteral("A");
        QElapsedTimer timer;
        timer.start();
        pane.state->setThread(chat(id, repo), local);
        pane.state->runPendingRestore();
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
        pane.state->setSearch(filters[turn++ % filters.size()]);
        benchmark::DoNotOptimize(pane.state->visibleFiles().size());
    }
}

} // namespace

BENCHMARK(BM_SwitchChatsWithThePaneOpen)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(40);
BENCHMARK(BM_FilterPublication)->Unit(benchmark::kMillisecond);
