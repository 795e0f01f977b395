// The new-chat sheet's costs, 10,000 chats on 5 machines:
//   projects: rebuilding the project list (target ≤ 4 ms);
//   search:   one published search over it (target ≤ 1 ms);
//   copy:     adding a 1 GiB file, against `cp` of the same file (target ≥ 0.8 of its speed),
//             with the longest gap of a 5 ms heartbeat on the main thread (target ≤ 16 ms).
#include "window/newchat/NewChatSheet.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTimer>
#include <benchmark/benchmark.h>

namespace {
// Times three jobs of the new-chat sheet: building its project list, filtering that list and
// attaching a large file. The first two share one synthetic workspace, made on first use and
// constant afterwards, outside the timed loops. The attachment case needs a Qt application and a
// running event loop, so it first prepares the process, once, with its data and configuration
// folders under a temporary path, and only then creates the sheet.
void prepareProcess()
{
    // Static because QGuiApplication keeps references to argc and argv for as long as it lives.
    static int argc = 1;
    static char name[] = "NewChatBench";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* application = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        const QString folder = QDir::tempPath() + QStringLiteral("/zudev-new-chat-bench");
        qputenv("XDG_DATA_HOME", (folder + QStringLiteral("/data")).toUtf8());
        qputenv("XDG_CONFIG_HOME", (folder + QStringLiteral("/config")).toUtf8());
        return new QGuiApplication(argc, argv);
    }();
    (void)application;
}

struct Workspace {
    QList<Host> hosts;
    QList<ChatThread> threads;
};

// Folders repeat every 400 chats and machines every 5, and 5 divides 400, so a folder stays on one
// machine: chats 7 and 407 both give dépôt-7 on H2.
const Workspace& workspace()
{
    static const Workspace made = [] {
        Workspace w;
        for (int machine = 0; machine < 5; ++machine)
            w.hosts.append(Host{QStringLiteral("H%1").arg(machine), QStringLiteral("Machine %1").arg(machine),
                                machine ? std::optional<QString>(QStringLiteral("box%1").arg(machine)) : std::nullopt,
                                QStringLiteral("/home/coder%1").arg(machine)});
        for (int index = 0; index < 10'000; ++index) {
            ChatThread thread;
            thread.id = QStringLiteral("T%1").arg(index);
            thread.hostID = w.hosts.at(index % 5).id;
            thread.workDirectory = QStringLiteral("/srv/projets/dépôt-%1").arg(index % 400);
            if (index % 7 == 0) thread.sourceDirectory = QStringLiteral("/srv/sources/%1").arg(index % 50);
            // 7919 shares no factor with 10,000, so all times differ and come in scrambled order:
            // chat 1 at +7919 s, chat 2 at +5838 s.
            thread.updatedAt = Date::fromSecondsSince1970(1'800'000'000.0 + (index * 7919) % 10'000);
            if (index % 11 == 0) thread.archivedAt = thread.updatedAt;
            w.threads.append(thread);
        }
        return w;
    }();
    return made;
}

void projects(benchmark::State& state)
{
    const Workspace& w = workspace();
    for (auto _ : state)
        benchmark::DoNotOptimize(NewChatSheet::projects(w.hosts, w.threads, w.hosts.first(), QStringLiteral("/opt/nouveau")));
}
BENCHMARK(projects)->Unit(benchmark::kMillisecond);

// The list is built before the loop, so only the filter is timed. The query has no accents but the
// folders are named dépôt-N, so finding them depends on accents being ignored.
void search(benchmark::State& state)
{
    const Workspace& w = workspace();
    const QList<NewChatProject> all = NewChatSheet::projects(w.hosts, w.threads, std::nullopt, QString());
    state.counters["entries"] = double(all.size());
    for (auto _ : state) benchmark::DoNotOptimize(NewChatSheet::filteredProjects(all, QStringLiteral("depot-12")));
}
BENCHMARK(search)->Unit(benchmark::kMillisecond);

void copy(benchmark::State& state)
{
    prepareProcess();
    const QString folder = QDir::tempPath() + QStringLiteral("/zudev-new-chat-bench");
    QDir().mkpath(folder);
    const QString source = folder + QStringLiteral("/large.bin");
    {
        // The inner block closes the file, writing out what QFile still buffers, before cp reads
        // it.
        QFile file(source);
        file.open(QIODevice::WriteOnly);
        const QByteArray chunk(1 << 20, 'z');
        for (int mebibyte = 0; mebibyte < 1024; ++mebibyte) file.write(chunk);
    }
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        QProcess::execute(QStringLiteral("cp"), {source, folder + QStringLiteral("/cp.bin")});
        const double cpSeconds = clock.nsecsElapsed() / 1e9;
        QFile::remove(folder + QStringLiteral("/cp.bin"));

        NewChatSheetState sheet;
        qint64 longestGap = 0;
        QElapsedTimer beat;
        QTimer heartbeat;
        heartbeat.setInterval(5);
        QObject::connect(&heartbeat, &QTimer::timeout, [&] {
            // restart() returns the milliseconds since the previous beat, so a blocked event loop
            // shows up as one long gap.
            longestGap = std::max(longestGap, beat.restart());
        });
        clock.restart();
        beat.start();
        heartbeat.start();
        sheet.addAttachment(QUrl::fromLocalFile(source));
        // Events run while the result is polled, so the heartbeat can tick; a validation error
        // ends the wait too.
        while (sheet.pendingAttachments().isEmpty() && !sheet.validationError())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        const double addSeconds = clock.nsecsElapsed() / 1e9;
        heartbeat.stop();
        // If cp takes 1.0 s and the sheet 1.25 s, this gives 0.8, the target.
        state.counters["speed_vs_cp"] = cpSeconds / addSeconds;
        state.counters["longest_frame_ms"] = double(longestGap);
        for (const DraftAttachment& attachment : sheet.pendingAttachments()) QFile::remove(attachment.localPath);
    }
    QFile::remove(source);
}
BENCHMARK(copy)->Unit(benchmark::kSecond)->Iterations(1);
} // namespace
