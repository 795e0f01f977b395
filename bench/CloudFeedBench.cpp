// Cloud sync loops where the number of chats matters, each against a bare reference:
// - one feed poll over 1,000 changed chats (20 new 1 KB messages each): the client's own CPU time
//   per chat against parsing the same reply bytes with QJsonDocument plus one write of an index of
//   the same size; the ratio should stay at or below 3. Beside it, the CPU time of fetching the
//   same replies with a bare QNetworkAccessManager, which the reference does not count. Then the
//   unchanged feed: one request (a 304) and no file written;
// - a full sweep of 50 synced chats of 1,000 messages with nothing to send: the longest
//   main-thread step (at most 8 ms) and the wall time against bare GETs of the same documents and
//   log pages, one after the other (ratio at most 1.5).
#include "cloud/api/CloudAPIEndpoint.h"
#include "cloud/api/CloudSyncAPI.h"
#include "cloud/sync/CloudSyncCoordinator.h"
#include "LargeStore.h"
#include "platform/UserDefaults.h"
#include "state/AppModel.h"
#include "state/cloud/CloudChatBridge.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <csignal>
#include <ctime>

namespace {

// Settings, credentials and caches in a folder of the bench's own.
QCoreApplication& application()
{
    static int argc = 1;
    static char name[] = "CloudFeedBench";
    static char* argv[] = {name, nullptr};
    static QTemporaryDir* home = new QTemporaryDir;
    static QCoreApplication* app = [] {
        std::signal(SIGPIPE, SIG_IGN);
        for (const char* variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
            qputenv(variable, (home->path() + "/" + variable).toUtf8());
        return new QCoreApplication(argc, argv);
    }();
    return *app;
}

// Sleeps in an event loop until the future settles: spinning here would take the processors
// the server and the measured threads need.
template <typename T>
T wait(QFuture<T> future)
{
    if (!future.isFinished()) {
        QEventLoop loop;
        QFutureWatcher<T> watcher;
        QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
        watcher.setFuture(future);
        if (!future.isFinished()) loop.exec();
    }
    return future.result();
}

void waitFor(QNetworkReply* reply)
{
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished()) loop.exec();
}

double processCPUSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// A fresh loopback server with one signed-in account, its session kept in the default store.
struct Server {
    QProcess process;
    QUrl address;
    CloudAuthSession session;

    bool start()
    {
        process.start("python3", {ZUDEV_SOURCE_DIR "/tests/fixtures/cloud/cloud-server.py"});
        if (!process.waitForReadyRead(10000)) return false;
        address = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(process.readLine().trimmed().mid(5).toUShort()));
        session = wait(client()->registerAccount("bench@example.org", "secret", "bench", "linux"));
        return true;
    }
    std::unique_ptr<CloudSyncAPIClient> client() const { return std::make_unique<CloudSyncAPIClient>(address); }
    int requestCount()
    {
        QNetworkAccessManager manager;
        QNetworkReply* reply = manager.get(QNetworkRequest(address.resolved(QUrl("/_test/log"))));
        waitFor(reply);
        const int count = int(QJsonDocument::fromJson(reply->readAll()).object()["requests"].toArray().size());
        reply->deleteLater();
        return count;
    }
    ~Server()
    {
        process.closeWriteChannel();
        process.waitForFinished(3000);
    }
};

// Bare signed-in GETs, one after the other.
struct BareReader {
    QNetworkAccessManager manager;
    QUrl address;
    QByteArray token;

    QByteArray get(const QString& path)
    {
        QNetworkRequest request(address.resolved(QUrl(path)));
        request.setRawHeader("Authorization", "Bearer " + token);
        QNetworkReply* reply = manager.get(request);
        waitFor(reply);
        const QByteArray body = reply->readAll();
        reply->deleteLater();
        return body;
    }
};

QList<CloudChatUploadEvent> newMessages(int chat, int round)
{
    QList<CloudChatUploadEvent> events;
    for (int m = 0; m < 20; ++m) {
        ChatMessage message{QStringLiteral("C%1-R%2-M%3").arg(chat).arg(round).arg(m), "", m % 2 ? "assistant" : "user",
                            QString(1024, u'x'), Date::fromSecondsSince1970(1'700'000'000 + round * 100 + m)};
        events.append(CloudSyncCoordinator::uploadEvent(message, {}));
    }
    return events;
}

void appendRound(CloudSyncAPIClient& client, int chats, int round)
{
    for (int c = 0; c < chats; ++c) {
        const QString id = QStringLiteral("chat-%1").arg(c);
        const auto document = wait(client.chat(id, std::nullopt));
        wait(client.appendChatEvents(id, newMessages(c, round), document.document->version));
    }
}

void BM_PollThousandChangedChats(benchmark::State& state)
{
    application();
    // A smaller count (CLOUD_FEED_BENCH_CHATS) makes a quicker run to profile.
    const int chats = qEnvironmentVariableIntValue("CLOUD_FEED_BENCH_CHATS") > 0
                          ? qEnvironmentVariableIntValue("CLOUD_FEED_BENCH_CHATS")
                          : 1000;
    for (auto _ : state) {
        Server server;
        if (!server.start()) return state.SkipWithError("le serveur cloud de test ne démarre pas");
        std::unique_ptr<CloudSyncAPIClient> other = server.client();
        for (int c = 0; c < chats; ++c) wait(other->setChatSync(QStringLiteral("chat-%1").arg(c), true, QString("Titre"),
                                                                 QString("Claude"), std::nullopt));
        appendRound(*other, chats, 0);

        QTemporaryDir caches;
        auto cache = std::make_shared<CloudSyncCache>("bench", caches.path(), qint64(1) << 40,
                                                      CloudSyncRegistry::cacheChatBytes);
        CloudSyncCoordinator coordinator(server.client(), cache);
        coordinator.pollOnce(); // every chat cached once
        QHash<QString, QString> cursors;
        for (int c = 0; c < chats; ++c) {
            const QString id = QStringLiteral("chat-%1").arg(c);
            cursors.insert(id, cache->chatValidators(id).cursor.value_or(QString()));
        }
        appendRound(*other, chats, 1);

        const double cpuBefore = processCPUSeconds();
        QElapsedTimer timer;
        timer.start();
        const QList<CloudSharedChat> refreshed = coordinator.pollOnce();
        const double wall = timer.nsecsElapsed() / 1e9;
        const double cpu = processCPUSeconds() - cpuBefore;
        if (refreshed.size() != chats) return state.SkipWithError("le sondage n'a pas rafraîchi chaque chat");

        // The same replies fetched bare, then parsed and matched with one index write each.
        BareReader bare{{}, server.address, server.session.token.toUtf8()};
        QList<QByteArray> replies;
        // What Qt's HTTP layer alone costs for these exchanges, which the reference leaves out.
        const double fetchBefore = processCPUSeconds();
        for (int c = 0; c < chats; ++c) {
            const QString id = QStringLiteral("chat-%1").arg(c);
            replies.append(bare.get("/v1/chats/" + id));
            replies.append(bare.get("/v1/chats/" + id + "/events?cursor=" + cursors.value(id)));
            const QJsonObject page = QJsonDocument::fromJson(replies.last()).object();
            replies.append(bare.get("/v1/chats/" + id + "/events?cursor=" + page["nextCursor"].toString()));
        }
        const double fetch = processCPUSeconds() - fetchBefore;
        QFile indexFile(QDir(cache->directory()).filePath("index.json"));
        indexFile.open(QIODevice::ReadOnly);
        const QByteArray indexBytes = indexFile.readAll();
        const double referenceBefore = processCPUSeconds();
        qsizetype parsed = 0;
        for (int c = 0; c < chats; ++c) {
            for (int k = 0; k < 3; ++k) parsed += QJsonDocument::fromJson(replies[c * 3 + k]).object().size();
            QSaveFile file(caches.filePath("bare-index.json"));
            file.open(QIODevice::WriteOnly);
            file.write(indexBytes);
            file.commit();
        }
        const double reference = processCPUSeconds() - referenceBefore;
        benchmark::DoNotOptimize(parsed);

        // Unchanged feed: one conditional request, nothing written.
        const QDateTime written = QFileInfo(indexFile).lastModified();
        const int requestsBefore = server.requestCount();
        const bool unchanged = coordinator.pollOnce().isEmpty();
        state.counters["unchanged_requests_max_1"] = server.requestCount() - requestsBefore;
        state.counters["unchanged_index_written"] = QFileInfo(indexFile).lastModified() != written || !unchanged;

        state.counters["poll_wall_s"] = wall;
        state.counters["client_cpu_ms_per_chat"] = cpu * 1000 / chats;
        state.counters["reference_cpu_ms_per_chat"] = reference * 1000 / chats;
        state.counters["bare_fetch_cpu_ms_per_chat"] = fetch * 1000 / chats;
        state.counters["ratio_max_3"] = cpu / reference;
        state.counters["index_kb"] = indexBytes.size() / 1024.0;
    }
}
BENCHMARK(BM_PollThousandChangedChats)->Unit(benchmark::kSecond)->Iterations(1);

void BM_FullSweepFiftyChats(benchmark::State& state)
{
    application();
    constexpr int chats = 50;
    // Chat 0 holds one message and stays unsynced; chats 1 to 50 hold 1,000 each.
    const QString store = largeStorePath(QStringLiteral("cloud-sweep-bench.sqlite"),
                                         LargeStoreShape{chats + 1, chats * 1000 + 1, 1 << 30, 1});
    for (auto _ : state) {
        Server server;
        if (!server.start()) return state.SkipWithError("le serveur cloud de test ne démarre pas");
        CloudAPIEndpoint::save(server.address.toString(), UserDefaults::shared());
        QTemporaryDir copy;
        const QString path = copy.filePath("store.sqlite");
        QFile::copy(store, path);
        AppModel model(std::make_unique<Database>(path));
        const std::shared_ptr<CloudSyncCoordinator> coordinator = CloudChatBridge::coordinator();
        if (!coordinator) return state.SkipWithError("pas de session cloud");
        for (int c = 1; c <= chats; ++c) {
            const QString id = largeStoreChatID(c);
            ChatThread thread;
            thread.id = id;
            thread.title = id;
            thread.workDirectory = "/home/me/project";
            coordinator->enable(thread, Provider::ravev, "Ce Mac", model.cloudMessages(id), {});
        }
        if (!coordinator->reconciliationThreadIDs(Date::now()).fullSweep)
            return state.SkipWithError("le balayage complet n'est pas dû");

        // The longest time the main thread went without turning its event loop during the pass.
        QElapsedTimer gap;
        double longest = 0;
        QTimer watchdog;
        watchdog.setInterval(1);
        QObject::connect(&watchdog, &QTimer::timeout, [&] {
            longest = std::max(longest, gap.nsecsElapsed() / 1e6);
            gap.restart();
        });
        const int requestsBefore = server.requestCount();
        bool done = false;
        QElapsedTimer timer;
        timer.start();
        gap.start();
        watchdog.start();
        CloudChatBridge::reconcilePending(model, BackgroundTask::make(), [&] { done = true; });
        while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        const double pass = timer.nsecsElapsed() / 1e9;
        watchdog.stop();
        const int passRequests = server.requestCount() - requestsBefore;
        if (coordinator->reconciliationThreadIDs(Date::now()).fullSweep)
            return state.SkipWithError("le balayage n'a pas été enregistré");

        BareReader bare{{}, server.address, server.session.token.toUtf8()};
        int bareRequests = 0;
        timer.restart();
        for (int c = 1; c <= chats; ++c) {
            const QString id = largeStoreChatID(c);
            bare.get("/v1/chats/" + id);
            ++bareRequests;
            QString cursor;
            for (;;) {
                const QByteArray body = bare.get("/v1/chats/" + id + "/events" + (cursor.isEmpty() ? "" : "?cursor=" + cursor));
                ++bareRequests;
                const QJsonObject page = QJsonDocument::fromJson(body).object();
                if (page["events"].toArray().isEmpty() || page["nextCursor"].toString() == cursor) break;
                cursor = page["nextCursor"].toString();
            }
        }
        const double reference = timer.nsecsElapsed() / 1e9;

        state.counters["pass_s"] = pass;
        state.counters["bare_gets_s"] = reference;
        state.counters["ratio_max_1_5"] = pass / reference;
        state.counters["longest_main_thread_gap_ms_max_8"] = longest;
        state.counters["pass_requests"] = passRequests;
        state.counters["bare_requests"] = bareRequests;
    }
}
BENCHMARK(BM_FullSweepFiftyChats)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace
