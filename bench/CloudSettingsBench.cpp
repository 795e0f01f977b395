// The cloud settings page with a large account: 100 shared SSH configurations, 128 skills
// installed for 5 accounts and 500 shared chats.
// - A full refresh, timed to its end, with the main thread's longest gap (a 5 ms watchdog timer)
//   meanwhile (should stay at or below 16 ms), against the same requests replayed one after the
//   other with a bare QNetworkAccessManager plus the skills reconciliation alone into a fresh
//   profiles folder; the ratio should stay at or below 1.5. A first refresh (machines made,
//   skills installed) and a second one (nothing new) are both printed.
// - The signed-in page in a window, scrolled top to bottom and back: frame times, p99 at or
//   below 16 ms.
#include "ProcessFigures.h"
#include "WindowBench.h"

#include "cloud/api/CloudAPIEndpoint.h"
#include "cloud/api/CloudSyncAPI.h"
#include "cloud/context/CloudSkills.h"
#include "model/database/Database.h"
#include "platform/UserDefaults.h"
#include "settings/cloud/CloudSettingsView.h"
#include "state/AppModel.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QThreadPool>
#include <QUuid>
#include <benchmark/benchmark.h>
#include <csignal>
#include <optional>

namespace {

template <typename T>
T wait(QFuture<T> future)
{
    while (!future.isFinished()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return future.result();
}

constexpr int configurations = 100;
constexpr int skills = 128;
constexpr int accounts = 5;
constexpr int chats = 500;

// The loopback server with one account holding the large lists; its session is in the default
// store, where the page finds it.
struct Server {
    QProcess process;
    QUrl address;
    CloudAuthSession session;

    bool start()
    {
        std::signal(SIGPIPE, SIG_IGN);
        process.start("python3", {ZUDEV_SOURCE_DIR "/tests/fixtures/cloud/cloud-server.py"});
        if (!process.waitForReadyRead(10000)) return false;
        address = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(process.readLine().trimmed().mid(5).toUShort()));
        CloudAPIEndpoint::save(address.toString(), UserDefaults::shared());
        CloudSyncAPIClient client(address);
        session = wait(client.registerAccount("bench@example.org", "secret", "bench", "linux"));
        const auto id = [](const CloudJSON& reply, const char* key) {
            return reply.objectValue().value(QString::fromLatin1(key)).objectValue().value("id").stringValue();
        };
        for (int k = 0; k < configurations; ++k) {
            const CloudJSON made = wait(client.addSSHTemplate(QStringLiteral("Machine %1").arg(k),
                                                              QStringLiteral("host-%1.example.org").arg(k), 22,
                                                              QStringLiteral("ana")));
            wait(client.enableSSHTemplate(id(made, "template"), true));
        }
        const QString body = QString(QStringLiteral("Relis chaque diff avant de valider. ")).repeated(30);
        for (int k = 0; k < skills; ++k) {
            const CloudJSON made = wait(client.addSkill(QStringLiteral("Skill %1").arg(k), body,
                                                        QStringLiteral("Relecture numéro %1").arg(k)));
            wait(client.enableSkill(id(made, "skill"), true));
        }
        for (int k = 0; k < chats; ++k)
            wait(client.setChatSync(QUuid::createUuid().toString(QUuid::WithoutBraces), true,
                                    QStringLiteral("Chat partagé %1").arg(k), QStringLiteral("Claude")));
        return true;
    }
    QJsonArray log()
    {
        QNetworkAccessManager manager;
        QNetworkReply* reply = manager.get(QNetworkRequest(address.resolved(QUrl("/_test/log"))));
        while (!reply->isFinished()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        const QJsonArray requests = QJsonDocument::fromJson(reply->readAll()).object()["requests"].toArray();
        reply->deleteLater();
        return requests;
    }
    ~Server()
    {
        process.closeWriteChannel();
        process.waitForFinished(3000);
    }
};

// The store of the page's model: five Ravev and Claude accounts with UUID ids, nothing else.
QString storePath()
{
    const QString path = benchSandbox().path() + "/cloud-settings.sqlite";
    Database store(path);
    for (const Account& account : store.accounts()) store.deleteAccount(account.id);
    for (int k = 0; k < accounts; ++k)
        store.save(Account{QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), QStringLiteral("Compte %1").arg(k),
                           k % 2 ? Provider::claude : Provider::ravev, benchSandbox().path(), k == 0});
    return path;
}

// The main thread's longest gap between two ticks of a 5 ms timer, and the CPU time the thread
// spent within it: a gap the thread spent mostly waiting for a processor is the shared machine,
// one it spent busy is the app's own work.
struct Watchdog {
    QTimer timer;
    QElapsedTimer clock;
    qint64 last = 0;
    double lastCPU = ProcessFigures::threadCpuMs();
    double longest = 0;
    double longestBusy = 0;

    Watchdog()
    {
        timer.setInterval(5);
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            const qint64 now = clock.nsecsElapsed();
            const double cpu = ProcessFigures::threadCpuMs();
            if (double(now - last) / 1e6 > longest) {
                longest = double(now - last) / 1e6;
                longestBusy = cpu - lastCPU;
            }
            last = now;
            lastCPU = cpu;
        });
        clock.start();
        timer.start();
    }
};

// Runs `start`, then the main loop as the application runs it (asleep between events, not
// polling: a spinning loop is the first thread the scheduler sets aside on a busy machine) until
// `signal` of `object` fires.
// `start` says whether there is anything to wait for.
template <typename Object, typename Signal, typename Start>
void runUntil(Object* object, Signal signal, Start start)
{
    QEventLoop loop;
    bool fired = false;
    QObject::connect(object, signal, &loop, [&] {
        fired = true;
        loop.quit();
    });
    if (start() && !fired) loop.exec();
}

struct Timed {
    double seconds = 0;
    double longestGap = 0; // ms
    double longestGapBusy = 0; // ms of main-thread CPU within it
};

// One full refresh of `page`.
Timed timedRefresh(CloudSettingsViewState& page)
{
    Watchdog watchdog;
    QElapsedTimer timer;
    timer.start();
    runUntil(&page, &CloudSettingsViewState::refreshFinished, [&] {
        page.refreshAll();
        return true;
    });
    return {timer.nsecsElapsed() / 1e9, watchdog.longest, watchdog.longestBusy};
}

// The refresh's requests (the log from `from` on) sent again, one after the other.
double bareReplay(Server& server, const QJsonArray& log, qsizetype from)
{
    QNetworkAccessManager manager;
    const QByteArray token = "Bearer " + server.session.token.toUtf8();
    QElapsedTimer timer;
    timer.start();
    for (qsizetype k = from; k < log.size(); ++k) {
        const QJsonObject entry = log[k].toObject();
        QNetworkRequest request(server.address.resolved(QUrl(entry["path"].toString())));
        request.setRawHeader("Authorization", token);
        request.setRawHeader("Accept", "application/json");
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        const QByteArray body = QByteArray::fromBase64(entry["body"].toString().toLatin1());
        QNetworkReply* reply = nullptr;
        runUntil(&manager, &QNetworkAccessManager::finished, [&] {
            reply = manager.sendCustomRequest(request, entry["method"].toString().toLatin1(), body);
            return true;
        });
        reply->readAll();
        reply->deleteLater();
    }
    return timer.nsecsElapsed() / 1e9;
}

double skillsAlone(const QList<CloudJSON::Object>& items, const QList<Account>& accountList, const QString& userID)
{
    const QString root = benchSandbox().path() + "/profiles-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QElapsedTimer timer;
    timer.start();
    CloudSkills::reconcile(items, accountList, userID, root);
    return timer.nsecsElapsed() / 1e9;
}

void BM_FullRefresh(benchmark::State& state)
{
    requireGuiApplication();
    for (auto _ : state) {
        Server server;
        if (!server.start()) return state.SkipWithError("le serveur cloud de test ne démarre pas");
        AppModel model(std::make_unique<Database>(storePath()));
        CloudSettingsViewState page;
        page.setModel(&model);
        const qsizetype from = server.log().size();

        // The first refresh: machines made, skills installed, every shared chat fetched.
        std::optional<Watchdog> watchdog(std::in_place);
        QElapsedTimer timer;
        timer.start();
        runUntil(&page, &CloudSettingsViewState::refreshFinished, [&] {
            page.initialize();
            return page.signedIn();
        });
        if (!page.signedIn()) return state.SkipWithError("pas de session");
        const double refresh = timer.nsecsElapsed() / 1e9;
        const double stall = watchdog->longest;
        const double stallBusy = watchdog->longestBusy;
        watchdog.reset();
        if (page.error()) return state.SkipWithError(qPrintable(*page.error()));
        page.stopPoller();
        QThreadPool::globalInstance()->waitForDone();

        const QJsonArray log = server.log();
        const double bare = bareReplay(server, log, from);
        const double install = skillsAlone(page.skills(), model.accounts(), server.session.user.id);
        // A second refresh finds everything in place.
        const Timed second = timedRefresh(page);
        page.stopPoller();

        std::printf("first refresh %.3f s, longest main-thread gap %.1f ms (max 16; main thread busy %.1f ms of it), "
                    "requests %lld\n",
                    refresh, stall, stallBusy, static_cast<long long>(log.size() - from));
        std::printf("bare requests %.3f s + skills alone %.3f s, ratio %.2f (max 1.5)\n", bare, install,
                    refresh / (bare + install));
        std::printf("second refresh %.3f s, longest main-thread gap %.1f ms (busy %.1f ms of it)\n", second.seconds,
                    second.longestGap, second.longestGapBusy);
        state.counters["second_refresh_s"] = second.seconds;
        state.counters["second_longest_gap_ms"] = second.longestGap;
        state.counters["refresh_s"] = refresh;
        state.counters["longest_gap_ms_max_16"] = stall;
        state.counters["longest_gap_busy_ms"] = stallBusy;
        state.counters["bare_s"] = bare;
        state.counters["skills_alone_s"] = install;
        state.counters["ratio_max_1_5"] = refresh / (bare + install);
        state.counters["hosts"] = double(model.hosts().size());
        state.counters["shared_chats"] = double(page.sharedChats().size());
    }
}
BENCHMARK(BM_FullRefresh)->Unit(benchmark::kSecond)->Iterations(1);

void BM_ScrollSignedInPage(benchmark::State& state)
{
    requireGuiApplication();
    for (auto _ : state) {
        Server server;
        if (!server.start()) return state.SkipWithError("le serveur cloud de test ne démarre pas");
        AppModel model(std::make_unique<Database>(storePath()));
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(&engine);
        // Hidden until the lists are in: showing it then times the page's first frame with them.
        component.setData("import QtQuick\nimport Zudev\nWindow { width: 900; height: 800; visible: false\n"
                          "  property alias page: view\n  CloudSettingsView { id: view; anchors.fill: parent } }\n",
                          QUrl(QStringLiteral("qrc:/bench/CloudPage.qml")));
        std::unique_ptr<QObject> root(component.createWithInitialProperties({}));
        auto* window = qobject_cast<QQuickWindow*>(root.get());
        if (!window) return state.SkipWithError(qPrintable(component.errorString()));
        QObject* view = root->property("page").value<QObject*>();
        view->setProperty("appModel", QVariant::fromValue<QObject*>(&model));
        auto* cloud = view->property("cloud").value<CloudSettingsViewState*>();
        cloud->initialize();
        QSignalSpy refreshed(cloud, &CloudSettingsViewState::refreshFinished);
        while (refreshed.isEmpty()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        cloud->stopPoller();
        for (int k = 0; k < 20; ++k) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const double firstFrame = frame(window, [&] { window->show(); });
        for (int k = 0; k < 20; ++k) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);

        auto* flickable = view->property("contentItem").value<QQuickItem*>();
        const double height = flickable ? flickable->property("contentHeight").toDouble() : 0;
        Frames frames;
        const double step = 40;
        // Every step moves the page: a step that changes nothing draws no frame to wait for.
        for (double y = step; flickable && y < height - window->height(); y += step)
            frames.milliseconds.append(frame(window, [&] { flickable->setProperty("contentY", y); }));
        for (double y = height - window->height(); flickable && y > 0; y -= step)
            frames.milliseconds.append(frame(window, [&] { flickable->setProperty("contentY", y); }));
        std::printf("page height %.0f px, first frame of the page with its lists %.1f ms\n", height, firstFrame);
        frames.print("scroll signed-in page (p99 max 16 ms)");
        QList<double> sorted = frames.milliseconds;
        std::sort(sorted.begin(), sorted.end());
        state.counters["frames"] = double(sorted.size());
        state.counters["p99_ms_max_16"] = sorted.isEmpty() ? 0 : sorted[qsizetype(0.99 * double(sorted.size() - 1))];
        state.counters["page_height_px"] = height;
        state.counters["first_frame_ms"] = firstFrame;
    }
}
BENCHMARK(BM_ScrollSignedInPage)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace
