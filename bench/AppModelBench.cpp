// The application model over a store of 2,000 chats and 200,000 messages (one chat with
// 50,000): start-up up to a populated sidebar model (target: under 300 ms), and selecting the
// big chat up to its first page shown. The store is generated once into the build folder.
#include "LargeStore.h"
#include "model/database/Database.h"
#include "state/AppModel.h"
#include "window/sidebar/SidebarRowsModel.h"

#include <QCoreApplication>
#include <QThreadPool>
#include <benchmark/benchmark.h>

namespace {
const LargeStoreShape shape{2000, 200'000, 4, 50}; // the big chat takes every 4th message: 50,000
const QString bigChat = largeStoreChatID(0);
const QString smallChat = largeStoreChatID(1);

// The event loop the model's background results come back through, and settings kept out of
// the user's own folder.
void prepareProcess()
{
    static int argc = 1;
    static char name[] = "AppModelBench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* application = [] {
        const QString folder = benchCacheFolder();
        qputenv("XDG_CONFIG_HOME", (folder + QStringLiteral("/appmodel-config")).toUtf8());
        qputenv("XDG_DATA_HOME", (folder + QStringLiteral("/appmodel-data")).toUtf8());
        return new QCoreApplication(argc, argv);
    }();
    (void)application;
}

const QString& storePath()
{
    static const QString path = largeStorePath(QStringLiteral("appmodel-bench.sqlite"), shape);
    return path;
}

std::unique_ptr<AppModel> openModel()
{
    return std::make_unique<AppModel>(std::make_unique<Database>(storePath()));
}

void waitForBackgroundResults()
{
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::sendPostedEvents();
}

// Opening the store, reading every list and building the sidebar's rows.
void BM_StartupToPopulatedSidebar(benchmark::State& state)
{
    prepareProcess();
    storePath();
    for (auto _ : state) {
        std::unique_ptr<AppModel> model = openModel();
        SidebarRowsModel sidebar;
        sidebar.setModel(model.get());
        const int rows = sidebar.rowCount();
        benchmark::DoNotOptimize(sidebar.index(rows - 1).data(SidebarRowsModel::TitleRole));
        if (rows < shape.chats) state.SkipWithError("sidebar not populated");
        state.PauseTiming();
        model.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StartupToPopulatedSidebar)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// Selecting the 50,000-message chat until its newest page, queue, comments and changes are applied.
void BM_SelectBigChat(benchmark::State& state)
{
    prepareProcess();
    std::unique_ptr<AppModel> model = openModel();
    for (auto _ : state) {
        state.PauseTiming();
        model->selectThread(smallChat);
        waitForBackgroundResults();
        state.ResumeTiming();
        model->selectThread(bigChat);
        waitForBackgroundResults();
        if (model->messages().size() != AppModel::messagePageSize || model->hiddenMessageCount() != 50'000 - 80)
            state.SkipWithError("big chat page not applied");
    }
}
BENCHMARK(BM_SelectBigChat)->Unit(benchmark::kMillisecond)->MinTime(2.0);
} // namespace
