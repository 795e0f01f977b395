// The shared-chats page with 500 cached chats (about 32 MiB):
// - reading the cache (allChats, on the page's worker) against a bare QJsonDocument parse of the
//   same files; the ratio should stay at or below 1.5;
// - what a refresh costs the main thread: the first list put on screen, then a list in which one
//   chat moved to the top (the usual change), each within one 16 ms frame;
// - selecting a chat of 2,000 messages: its messages ordered for the detail pane, main thread.
#include "cloud/CloudSyncCache.h"
#include "window/SharedChatsView.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

QCoreApplication& application()
{
    static int argc = 1;
    static char name[] = "SharedChatsBench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return *app;
}

QString uuid(int chat, int message)
{
    return QStringLiteral("%1-0000-4000-8000-%2")
        .arg(chat, 8, 16, QChar(u'0'))
        .arg(message, 12, 10, QChar(u'0'))
        .toUpper();
}

CloudSharedChat makeChat(int index, int messages, int textBytes)
{
    CloudSharedChat chat;
    chat.id = uuid(index, 0);
    chat.title = QStringLiteral("Chat partagé numéro %1").arg(index);
    chat.provider = index % 2 ? QStringLiteral("Claude") : QStringLiteral("Ravev");
    chat.projectName = QStringLiteral("projet-%1").arg(index % 17);
    chat.hostName = QStringLiteral("portable");
    chat.updatedAt = Date{1'700'000'000.0 + index};
    const QString text = QString(textBytes, u'x');
    for (int m = 0; m < messages; ++m)
        chat.messages.append({uuid(index, m + 1), m % 2 ? "assistant" : "user", text,
                              Date{1'700'000'000.0 + double((m * 7919) % messages)}, std::nullopt});
    return chat;
}

struct Fixture {
    QTemporaryDir root;
    std::unique_ptr<CloudSyncCache> cache;
    QStringList files;

    Fixture()
    {
        cache = std::make_unique<CloudSyncCache>(QStringLiteral("bench"), root.path(), qint64(256) << 20,
                                                 qint64(8) << 20);
        CloudSyncCache::Batch batch(*cache);
        for (int i = 0; i < 500; ++i) cache->put(makeChat(i, 60, 1000), std::nullopt, std::nullopt);
        batch.commit();
        QDirIterator it(root.path(), {QStringLiteral("*.json")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (!path.endsWith(QStringLiteral("/index.json"))) files.append(path);
        }
    }
    static Fixture& shared()
    {
        static Fixture fixture;
        return fixture;
    }
};

void CacheReadAgainstBareParse(benchmark::State& state)
{
    application();
    Fixture& fixture = Fixture::shared();
    qint64 bytes = 0;
    for (const QString& path : fixture.files) bytes += QFileInfo(path).size();
    double cacheSeconds = 0, bareSeconds = 0;
    int rounds = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const QList<CloudSharedChat> chats = fixture.cache->allChats();
        cacheSeconds += timer.nsecsElapsed() / 1e9;
        benchmark::DoNotOptimize(chats.size());
        timer.restart();
        qsizetype parsed = 0;
        for (const QString& path : fixture.files) {
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            parsed += QJsonDocument::fromJson(file.readAll()).isObject() ? 1 : 0;
        }
        state.counters["parsed_files"] = double(parsed);
        bareSeconds += timer.nsecsElapsed() / 1e9;
        benchmark::DoNotOptimize(parsed);
        ++rounds;
    }
    state.counters["chats"] = double(fixture.files.size());
    state.counters["MiB"] = double(bytes) / (1 << 20);
    state.counters["cache_ms"] = cacheSeconds * 1000 / rounds;
    state.counters["bare_ms"] = bareSeconds * 1000 / rounds;
    state.counters["ratio"] = cacheSeconds / bareSeconds;
}
BENCHMARK(CacheReadAgainstBareParse)->Unit(benchmark::kMillisecond)->Iterations(5);

void RefreshAppliedOnTheMainThread(benchmark::State& state)
{
    application();
    const QList<CloudSharedChat> chats = Fixture::shared().cache->allChats();
    QList<CloudSharedChat> moved = chats;
    moved.move(250, 0);
    double firstMs = 0, movedMs = 0;
    int rounds = 0;
    for (auto _ : state) {
        SharedChatsViewState page;
        QElapsedTimer timer;
        timer.start();
        page.setState(false, true, QStringLiteral("U"), chats);
        firstMs += timer.nsecsElapsed() / 1e6;
        timer.restart();
        page.setState(false, true, QStringLiteral("U"), moved);
        movedMs += timer.nsecsElapsed() / 1e6;
        ++rounds;
    }
    state.counters["first_ms"] = firstMs / rounds;
    state.counters["one_moved_ms"] = movedMs / rounds;
}
BENCHMARK(RefreshAppliedOnTheMainThread)->Unit(benchmark::kMillisecond)->Iterations(10);

void SelectALongChat(benchmark::State& state)
{
    application();
    const QList<CloudSharedChat> chats = {makeChat(1, 2000, 400), makeChat(2, 10, 100)};
    SharedChatsViewState page;
    page.setState(false, true, QStringLiteral("U"), chats);
    double ms = 0;
    int rounds = 0;
    for (auto _ : state) {
        page.select(chats[1].id);
        QElapsedTimer timer;
        timer.start();
        page.select(chats[0].id);
        ms += timer.nsecsElapsed() / 1e6;
        ++rounds;
    }
    state.counters["messages"] = double(page.messageList()->rowCount());
    state.counters["select_ms"] = ms / rounds;
}
BENCHMARK(SelectALongChat)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace
