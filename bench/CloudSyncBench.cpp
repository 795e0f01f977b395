// Cloud chat sync where the size of a chat matters, each against a bare reference:
// - switching on a chat of 10,000 messages of 2 KB, against replaying the same batch bodies (read
//   back from the server's log) one after the other with a bare QNetworkAccessManager against a
//   fresh server; the ratio should stay at or below 1.5;
// - storing one chat in a cache that holds 1,000 chats, against writing the same chat and index
//   bytes with QSaveFile; the ratio should stay at or below 1.5.
#include "cloud/api/CloudSyncAPI.h"
#include "cloud/sync/CloudSyncCoordinator.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSaveFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <csignal>

namespace {

// QCoreApplication keeps references to argc and argv for as long as it lives, so both are static,
// as is the pointer that makes later calls return the same object. SIGPIPE is ignored first: a
// write to a pipe or socket whose other end has closed then fails with an error instead of ending
// the process.
QCoreApplication& application()
{
    static int argc = 1;
    static char name[] = "CloudSyncBench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = [] {
        std::signal(SIGPIPE, SIG_IGN);
        return new QCoreApplication(argc, argv);
    }();
    return *app;
}

// Runs this thread's event loop until the future finishes, so that network replies delivered on
// this thread can arrive; blocking on result() directly would stop them. Without
// WaitForMoreEvents, processEvents returns as soon as nothing is pending, so this polls. result()
// rethrows an exception stored in the future.
template <typename T>
T wait(QFuture<T> future)
{
    while (!future.isFinished()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return future.result();
}

// A fresh loopback server with one signed-in account.
struct Server {
    // The destructor body runs before the members are destroyed, so the process is still usable
    // there.
    QProcess process;
    QUrl address;
    QTemporaryDir credentials;
    std::shared_ptr<FileCloudSessionStorage> storage;
    CloudAuthSession session;

    bool start()
    {
        process.start("python3", {ZUDEV_SOURCE_DIR "/tests/fixtures/cloud/cloud-server.py"});
        if (!process.waitForReadyRead(10000)) return false;
        address = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(process.readLine().trimmed().mid(5).toUShort()));
        storage = std::make_shared<FileCloudSessionStorage>(address, credentials.path());
        CloudSyncAPIClient client(address, nullptr, storage);
        // Registers through the storage that client() later hands to its own clients. The session
        // is also kept here because the bare poster needs its token.
        session = wait(client.registerAccount("bench@example.org", "secret", "bench", "linux"));
        return true;
    }
    std::unique_ptr<CloudSyncAPIClient> client() const
    {
        return std::make_unique<CloudSyncAPIClient>(address, nullptr, storage);
    }
    ~Server()
    {
        // Closes the child's standard input, then gives it up to 3 s to end. QProcess's destructor
        // kills a child that is still running after that.
        process.closeWriteChannel();
        process.waitForFinished(3000);
    }
};

// The bodies of the batch appends in the server's log, in order.
QList<QByteArray> batchBodies(const Server& server)
{
    QNetworkAccessManager manager;
    QNetworkReply* reply = manager.get(QNetworkRequest(server.address.resolved(QUrl("/_test/log"))));
    while (!reply->isFinished()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    QList<QByteArray> bodies;
    // The log holds each body in base64, which is plain ASCII, so toLatin1() loses nothing. A
    // reply that is not a JSON object yields an empty list, because each missing value turns into
    // an empty one.
    for (const QJsonValue& request : QJsonDocument::fromJson(reply->readAll()).object()["requests"].toArray())
        if (request["path"].toString().endsWith("/events/batch"))
            bodies.append(QByteArray::fromBase64(request["body"].toString().toLatin1()));
    reply->deleteLater();
    return bodies;
}

void BM_EnableLargeChatAgainstBarePoster(benchmark::State& state)
{
    application();
    QList<ChatMessage> messages;
    // The padding gives M-00000 to M-09999, so sorting the ids as text matches their numeric
    // order. Dates are one second apart, and roles alternate from "user" at 0.
    for (int i = 0; i < 10'000; ++i)
        messages.append({QStringLiteral("M-%1").arg(i, 5, 10, QChar(u'0')), "chat", i % 2 ? "assistant" : "user",
                         QString(2048, u'm'), Date::fromSecondsSince1970(1'700'000'000 + i)});
    ChatThread thread;
    thread.id = "chat";
    thread.title = "Bench";
    thread.workDirectory = "/home/bench/app";
    double ratio = 0;
    for (auto _ : state) {
        Server first;
        if (!first.start()) return state.SkipWithError("le serveur cloud de test ne démarre pas");
        QTemporaryDir caches;
        auto cache = std::make_shared<CloudSyncCache>("bench", caches.path(), CloudSyncRegistry::cacheBytes,
                                                      CloudSyncRegistry::cacheChatBytes);
        CloudSyncCoordinator coordinator(first.client(), cache);
        QElapsedTimer timer;
        timer.start();
        // The clock stops when enable() returns and the log is read straight after. The figure
        // therefore stands for the whole upload only as long as enable() returns after its last
        // batch.
        coordinator.enable(thread, Provider::claude, "bench", messages, {});
        const double enabled = timer.nsecsElapsed() / 1e9;

        const QList<QByteArray> bodies = batchBodies(first);
        Server second;
        if (!second.start()) return state.SkipWithError("le serveur cloud de test ne démarre pas");
        // The second server starts with no chats, so syncing is switched on for the same id that
        // the URL below names. This happens before the timer restarts and does not count as replay
        // time.
        wait(second.client()->setChatSync("chat", true));
        QNetworkAccessManager manager;
        QNetworkRequest request(second.address.resolved(QUrl("/v1/chats/chat/events/batch")));
        // The token must come from the second server's own registration; only the bodies are taken
        // from the first.
        request.setRawHeader("Authorization", "Bearer " + second.session.token.toUtf8());
        request.setRawHeader("Content-Type", "application/json");
        timer.restart();
        // Each post finishes before the next one starts, which keeps the log's order and makes the
        // total a sum of sequential round trips. A single manager serves them all, so connections
        // can be reused.
        for (const QByteArray& body : bodies) {
            QNetworkReply* reply = manager.post(request, body);
            while (!reply->isFinished()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            reply->deleteLater();
        }
        const double replayed = timer.nsecsElapsed() / 1e9;
        // For example, 3.0 s to enable against 2.4 s to replay gives 1.25, within the 1.5 limit.
        ratio = enabled / replayed;
        state.counters["enable_s"] = enabled;
        state.counters["bare_replay_s"] = replayed;
        state.counters["batches"] = bodies.size();
    }
    state.counters["ratio_max_1_5"] = ratio;
}
BENCHMARK(BM_EnableLargeChatAgainstBarePoster)->Unit(benchmark::kSecond)->Iterations(1);

void BM_PutWithThousandChatsAgainstSaveFile(benchmark::State& state)
{
    QTemporaryDir root;
    // The limit is 1 TiB, far above the roughly 10 million characters of message text that 1,000
    // chats hold. The qint64 cast is needed because shifting a 32-bit int by 40 is undefined.
    CloudSyncCache cache("bench", root.path(), qint64(1) << 40, CloudSyncRegistry::cacheChatBytes);
    // Each chat carries 20 messages of 500 characters, and its number sets both its id and its
    // date.
    const auto chatOf = [](int i) {
        CloudSharedChat chat{QStringLiteral("chat-%1").arg(i), std::nullopt, "Titre", "Claude", "app", "h",
                             Date::fromSecondsSince1970(1'700'000'000 + i), {}};
        for (int m = 0; m < 20; ++m)
            chat.messages.append({QStringLiteral("m-%1").arg(m), "user", QString(500, u'x'),
                                  Date::fromSecondsSince1970(1'700'000'000 + m), std::nullopt});
        return chat;
    };
    for (int i = 0; i < 1000; ++i) cache.put(chatOf(i), QString("etag"), QString("cursor"));
    // Number 1000 is not among the chats 0 to 999 stored above, so the first measured put adds it
    // and the later rounds store the same id again.
    const CloudSharedChat chat = chatOf(1000);
    const QByteArray chatBytes = QJsonDocument(chat.toJSON()).toJson(QJsonDocument::Compact);
    QFile indexFile(QDir(cache.directory()).filePath("index.json"));
    indexFile.open(QIODevice::ReadOnly);
    // Read after the fill and before the first measured put, so the bare side writes the index
    // bytes of the 1,000-chat state in every round.
    const QByteArray indexBytes = indexFile.readAll();

    double put = 0, bare = 0;
    int rounds = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        cache.put(chat, QString("etag"), QString("cursor"));
        put += timer.nsecsElapsed() / 1e6;
        timer.restart();
        // QSaveFile writes to a temporary file and renames it on commit(), so the reference pays
        // for two complete file replacements, the chat and the index. The JSON was built
        // beforehand and costs nothing here.
        for (const auto& [bytes, name] : {std::pair{chatBytes, QString("bare-chat.json")},
                                          std::pair{indexBytes, QString("bare-index.json")}}) {
            QSaveFile file(root.filePath(name));
            file.open(QIODevice::WriteOnly);
            file.write(bytes);
            file.commit();
        }
        bare += timer.nsecsElapsed() / 1e6;
        ++rounds;
    }
    state.counters["put_ms"] = put / rounds;
    state.counters["bare_savefile_ms"] = bare / rounds;
    // A ratio of the summed times, not a mean of the ratios per round, so one very short bare
    // write cannot dominate it.
    state.counters["ratio_max_1_5"] = put / bare;
}
BENCHMARK(BM_PutWithThousandChatsAgainstSaveFile)->Unit(benchmark::kMillisecond)->Iterations(50);

} // namespace
