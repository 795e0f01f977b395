// Shared attachment files where their size matters:
// - a 20 MiB attachment downloaded into the file cache (streamed to disk while it is hashed):
//   how far the process's peak memory rises; the target is at most 4 MiB;
// - a hit on that cached file (its length and SHA-256 checked again) against `sha256sum` of the
//   same file; the ratio should stay at or below 1.2.
#include "cloud/api/CloudSyncAPI.h"
#include "cloud/sync/CloudAttachmentFileCache.h"
#include "support/PeakMemory.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <benchmark/benchmark.h>
#include <csignal>

namespace {

constexpr qint64 attachmentBytes = 20 * 1024 * 1024;
const QString chatID = QStringLiteral("6F1C2E3A-9B4D-4C5E-8F70-0A1B2C3D4E5F");
const QString attachmentID = QStringLiteral("A0000000-0000-4000-8000-00000000000A");

QCoreApplication& application()
{
    static int argc = 1;
    static char name[] = "CloudAttachmentBench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = [] {
        std::signal(SIGPIPE, SIG_IGN);
        return new QCoreApplication(argc, argv);
    }();
    return *app;
}

template <typename T>
T wait(QFuture<T> future)
{
    while (!future.isFinished()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return future.result();
}

// A loopback server holding one 20 MiB attachment, and a client on a thread of its own (the
// cache blocks on it).
struct Fixture {
    QProcess process;
    QUrl address;
    QTemporaryDir folder;
    std::shared_ptr<FileCloudSessionStorage> storage;
    std::unique_ptr<CloudSyncAPIClient> client;
    QThread network;
    CloudAttachmentMetadata metadata;

    bool start()
    {
        process.start("python3", {ZUDEV_SOURCE_DIR "/tests/fixtures/cloud/cloud-server.py"});
        if (!process.waitForReadyRead(10000)) return false;
        address = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(process.readLine().trimmed().mid(5).toUShort()));
        storage = std::make_shared<FileCloudSessionStorage>(address, folder.filePath("credentials"));
        client = std::make_unique<CloudSyncAPIClient>(address, nullptr, storage);
        wait(client->registerAccount("bench@example.org", "secret", "bench", "linux"));
        wait(client->setChatSync(chatID, true, QString("Bench"), QString("Claude")));
        const QString source = folder.filePath("source.bin");
        QFile file(source);
        if (!file.open(QIODevice::WriteOnly)) return false;
        QByteArray block(1 << 20, '\0');
        for (int i = 0; i < 20; ++i) {
            for (qsizetype k = 0; k < block.size(); ++k) block[k] = char((k * 31 + i * 7) & 0xff);
            file.write(block);
        }
        file.close();
        metadata = wait(client->uploadAttachment(
            chatID, ChatAttachment{attachmentID, "M", chatID, "data.bin", source, "application/octet-stream",
                                   attachmentBytes}));
        client->moveToThread(&network);
        network.start();
        return true;
    }

    ~Fixture()
    {
        if (client) {
            CloudSyncAPIClient* raw = client.release();
            QMetaObject::invokeMethod(raw, [raw] { delete raw; }, Qt::BlockingQueuedConnection);
        }
        network.quit();
        network.wait();
        process.closeWriteChannel();
        process.waitForFinished(3000);
    }
};

void BM_DownloadTwentyMiBPeakMemory(benchmark::State& state)
{
    application();
    Fixture fixture;
    if (!fixture.start()) return state.SkipWithError("le serveur cloud de test ne démarre pas");
    double growth = 0;
    for (auto _ : state) {
        QTemporaryDir root;
        CloudAttachmentFileCache cache("bench", root.path());
        PeakMemory peak;
        const QString path = cache.file(chatID, fixture.metadata, *fixture.client);
        growth = double(peak.growth()) / (1 << 20);
        if (QFileInfo(path).size() != attachmentBytes) return state.SkipWithError("fichier incomplet");
    }
    state.counters["peak_growth_MiB"] = growth;
    state.counters["target_MiB"] = 4;
}
BENCHMARK(BM_DownloadTwentyMiBPeakMemory)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_HitAgainstSha256sum(benchmark::State& state)
{
    application();
    Fixture fixture;
    if (!fixture.start()) return state.SkipWithError("le serveur cloud de test ne démarre pas");
    QTemporaryDir root;
    CloudAttachmentFileCache cache("bench", root.path());
    const QString path = cache.file(chatID, fixture.metadata, *fixture.client);
    double ratio = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < 5; ++i) cache.file(chatID, fixture.metadata, *fixture.client);
        const double hits = timer.nsecsElapsed() / 5e9;

        timer.restart();
        for (int i = 0; i < 5; ++i) {
            QProcess sum;
            sum.start("sha256sum", {path});
            sum.waitForFinished(30000);
        }
        const double reference = timer.nsecsElapsed() / 5e9;
        ratio = hits / reference;
        state.counters["hit_ms"] = hits * 1000;
        state.counters["sha256sum_ms"] = reference * 1000;
    }
    state.counters["ratio"] = ratio;
    state.counters["target_ratio"] = 1.2;
}
BENCHMARK(BM_HitAgainstSha256sum)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
