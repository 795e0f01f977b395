// The cloud client where sizes matter:
// - decoding one page of 1,000 chat events (about 2 MB of JSON) into its record (at most 20 ms);
// - a 20 MiB attachment uploaded to and downloaded from the loopback test server, with the growth
//   of the process's peak resident memory over each transfer: it should stay near one copy of the
//   file (20 MiB), never several.
#include "cloud/api/CloudSyncAPI.h"
#include "support/PeakMemory.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <benchmark/benchmark.h>
#include <csignal>

namespace {

QCoreApplication& application()
{
    static int argc = 1;
    static char name[] = "CloudBench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = [] {
        std::signal(SIGPIPE, SIG_IGN);
        return new QCoreApplication(argc, argv);
    }();
    return *app;
}

QByteArray eventPage(int count)
{
    QJsonArray events;
    const QString text = QString(1800, u'é');
    for (int i = 0; i < count; ++i)
        events.append(QJsonObject{{"sequence", i + 1},
                                  {"clientEventId", QStringLiteral("event-%1").arg(i)},
                                  {"type", "message"},
                                  {"deviceId", "2F1B6C1E-8F43-4D5B-9A57-3C1E0C9F8A11"},
                                  {"createdAt", "2025-03-01T12:00:00Z"},
                                  {"payload", QJsonObject{{"id", QStringLiteral("message-%1").arg(i)},
                                                          {"role", i % 2 ? "assistant" : "user"},
                                                          {"text", text}}}});
    return QJsonDocument(QJsonObject{{"events", events}, {"nextCursor", "1000"}}).toJson(QJsonDocument::Compact);
}

void BM_DecodeChatEventPage(benchmark::State& state)
{
    const QByteArray page = eventPage(1000);
    for (auto _ : state) {
        const CloudChatEventFeed feed = CloudWire::decode<CloudChatEventFeed>(page);
        benchmark::DoNotOptimize(feed.events.size());
    }
    state.counters["bytes"] = static_cast<double>(page.size());
}
BENCHMARK(BM_DecodeChatEventPage)->Unit(benchmark::kMillisecond);

template <typename T>
T wait(QFuture<T> future)
{
    while (!future.isFinished()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return future.result();
}

void BM_AttachmentTransfer20MiB(benchmark::State& state)
{
    application();
    QTemporaryDir folder;
    QProcess server;
    server.start("python3", {ZUDEV_SOURCE_DIR "/tests/fixtures/cloud/cloud-server.py"});
    if (!server.waitForReadyRead(10000)) {
        state.SkipWithError("le serveur cloud de test ne démarre pas");
        return;
    }
    const quint16 port = server.readLine().trimmed().mid(5).toUShort();
    const QUrl address(QStringLiteral("http://127.0.0.1:%1").arg(port));
    CloudSyncAPIClient client(address, nullptr, std::make_shared<FileCloudSessionStorage>(address, folder.path()));
    wait(client.registerAccount("bench@example.org", "secret", "bench", "linux"));
    wait(client.setChatSync("chat", true));

    const QString path = folder.filePath("file.bin");
    {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray(CloudSyncAPIClient::attachmentByteLimit, 'b'));
    }
    const ChatAttachment attachment{"attachment", "message", "thread", "file.bin", path, "application/octet-stream",
                                    CloudSyncAPIClient::attachmentByteLimit};
    qint64 uploadGrowth = 0, downloadGrowth = 0;
    for (auto _ : state) {
        PeakMemory memory;
        wait(client.uploadAttachment("chat", attachment));
        uploadGrowth = std::max(uploadGrowth, memory.growth());

        memory.restart();
        const QByteArray bytes = wait(client.downloadAttachment("chat", attachment.id));
        downloadGrowth = std::max(downloadGrowth, memory.growth());
        benchmark::DoNotOptimize(bytes.size());
    }
    state.counters["upload_peak_growth_MiB"] = uploadGrowth / (1024.0 * 1024.0);
    state.counters["download_peak_growth_MiB"] = downloadGrowth / (1024.0 * 1024.0);
    server.closeWriteChannel();
    server.waitForFinished(3000);
}
BENCHMARK(BM_AttachmentTransfer20MiB)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
