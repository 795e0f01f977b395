// Start-up, offscreen with the software renderer, each run a fresh process (dynamic loading, QML
// type loading and the store all count): the app's window as main() makes it, with an empty store
// and with 10,000 chats, beside a bare Qt Quick window started by the same executable, the three
// started in turn. Prints the median of several runs of each to the first frame, measured by the
// parent from the child's start to its "frame" line, the child's own time from main() and the
// median ratio to the bare window of the same round; the resident memory of one run of each
// 10 s after its start; then what the views left to first use would have added (loading their
// types after the first frame).
// Targets: the first frame within 2.5x the Qt-only window, and 80 MB resident at 10 s with an empty
// store.
// Usage: StartupBench [runs, default 7]
#include "app/ZudevApp.h"
#include "LargeStore.h"
#include "ProcessFigures.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

Q_IMPORT_QML_PLUGIN(ZudevPlugin)

namespace {

// The views the window loads on first use, by file.
const char* const deferredViews[] = {"ManageOverlay.qml", "CodePane.qml",  "SearchPalette.qml",
                                     "ChatView.qml",     "ActivityCards.qml", "SharedChatsView.qml"};

// When the resident memory is read, after the process's start.
constexpr int residentAfterMs = 10'000;

// Prints "frame <ms since main>" at the window's first swapped frame and leaves at once; with
// `loadDeferred`, first prints what loading the deferred views' types costs then; with
// `stayForResident`, stays until 10 s after main() and prints "resident <bytes>" instead.
void reportFirstFrame(QQuickWindow* window, const QElapsedTimer& sinceMain, bool loadDeferred = false,
                      bool stayForResident = false)
{
    if (stayForResident) {
        QTimer::singleShot(std::max<qint64>(0, residentAfterMs - sinceMain.elapsed()), [] {
            std::printf("resident %lld\n", static_cast<long long>(ProcessFigures::resident()));
            std::fflush(stdout);
            std::_Exit(0);
        });
        return;
    }
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [&sinceMain, window, loadDeferred] {
        std::printf("frame %.1f\n", double(sinceMain.nsecsElapsed()) / 1e6);
        if (loadDeferred) {
            QQmlEngine* engine = qmlEngine(window);
            QElapsedTimer clock;
            clock.start();
            for (const char* file : deferredViews) {
                QQmlComponent component(engine, QUrl(QStringLiteral("qrc:/qt/qml/Zudev/") + QLatin1String(file)));
                if (component.isError()) std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
            }
            std::printf("deferred %.1f\n", double(clock.nsecsElapsed()) / 1e6);
        }
        std::fflush(stdout);
        std::_Exit(0);
    });
}

// `mode`: "bare", "app" or "deferred", followed by "-resident" for the memory run.
int child(int argc, char** argv, QByteArray mode)
{
    QElapsedTimer sinceMain;
    sinceMain.start();
    const bool resident = mode.endsWith("-resident");
    if (resident) mode.chop(int(qstrlen("-resident")));
    // What main() does before its application object.
    if (mode != "bare") ZudevScene::prepareProcess();
    QGuiApplication application(argc, argv);
    if (mode == "bare") {
        QQmlApplicationEngine engine;
        engine.loadData("import QtQuick\nWindow { width: 1440; height: 900; visible: true; color: 'white'\n"
                        "Text { x: 20; y: 20; text: 'Zudev' } }");
        auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
        if (!window) return 1;
        reportFirstFrame(window, sinceMain, false, resident);
        return application.exec();
    }
    QString error;
    const std::unique_ptr<ZudevScene> scene = ZudevScene::start(&error);
    if (!scene || !scene->window()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    reportFirstFrame(scene->window(), sinceMain, mode == "deferred", resident);
    return application.exec();
}

struct Run {
    double outside = 0; // the parent's clock, from start to the line
    double inside = 0;  // the child's, from main()
    double deferred = 0; // loading the deferred views' types after the first frame
    qint64 resident = 0; // bytes, 10 s after the start
};

// One fresh process of `mode` with HOME and XDG folders in `home`; "qt" (and "qt-resident") is
// the Qt-only window's executable.
Run runOnce(const QString& mode, const QString& home)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* variable : {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"})
        environment.insert(QString::fromLatin1(variable), home + u'/' + QString::fromLatin1(variable));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    QElapsedTimer clock;
    clock.start();
    if (mode.startsWith(QStringLiteral("qt")))
        process.start(QStringLiteral(ZUDEV_BARE_WINDOW),
                      {mode.endsWith(QStringLiteral("-resident")) ? QStringLiteral("resident") : QStringLiteral("frame")});
    else
        process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("child"), mode});
    Run run;
    bool done = false;
    while (!done && process.waitForReadyRead(30'000)) {
        while (process.canReadLine()) {
            const QByteArray line = process.readLine().trimmed();
            if (line.startsWith("frame ")) {
                run.outside = double(clock.nsecsElapsed()) / 1e6;
                run.inside = line.mid(6).toDouble();
                done = mode != QStringLiteral("deferred");
            } else if (line.startsWith("deferred ")) {
                run.deferred = line.mid(9).toDouble();
                done = true;
            } else if (line.startsWith("resident ")) {
                run.resident = line.mid(9).toLongLong();
                done = true;
            }
        }
    }
    process.waitForFinished(10'000);
    if (run.outside == 0 && run.resident == 0)
        std::fprintf(stderr, "%s: %s\n", qPrintable(mode), process.readAllStandardError().constData());
    return run;
}

double medianOf(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.value(values.size() / 2);
}

Run median(const QString& mode, const QString& home, int runs)
{
    QList<Run> all;
    for (int i = 0; i < runs; ++i) all.append(runOnce(mode, home));
    std::sort(all.begin(), all.end(), [](const Run& a, const Run& b) { return a.outside < b.outside; });
    return all.value(all.size() / 2);
}

// The Qt-only window and each app case started in turn, `runs` rounds, so a machine that slows down
// for a while slows all of them: each case's median, and the median of its ratio to the bare
// window of the same round.
struct Side {
    Run run;
    double ratio = 0;
};
QList<Side> interleaved(const QList<std::pair<QString, QString>>& cases, int runs)
{
    QList<QList<Run>> all(cases.size());
    for (int i = 0; i < runs; ++i)
        for (qsizetype c = 0; c < cases.size(); ++c) all[c].append(runOnce(cases[c].first, cases[c].second));
    QList<Side> sides;
    for (qsizetype c = 0; c < cases.size(); ++c) {
        QList<double> outside, inside, ratios;
        for (int i = 0; i < runs; ++i) {
            outside.append(all[c][i].outside);
            inside.append(all[c][i].inside);
            if (all[0][i].outside > 0) ratios.append(all[c][i].outside / all[0][i].outside);
        }
        Side side;
        side.run.outside = medianOf(outside);
        side.run.inside = medianOf(inside);
        side.ratio = medianOf(ratios);
        side.run.resident = runOnce(cases[c].first + QStringLiteral("-resident"), cases[c].second).resident;
        sides.append(side);
    }
    return sides;
}

double megabytes(qint64 bytes)
{
    return double(bytes) / (1024.0 * 1024.0);
}

void print(const char* name, const Side& side, const Side& bare)
{
    std::printf("%-22s %7.1f ms  (%.1f ms inside)  %.2f× the Qt-only window   %6.1f MB at 10 s  %.2f× it\n",
                name, side.run.outside, side.run.inside, side.ratio, megabytes(side.run.resident),
                bare.run.resident > 0 ? double(side.run.resident) / double(bare.run.resident) : 0.0);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc > 2 && QByteArray(argv[1]) == "child") return child(argc, argv, argv[2]);
    const int runs = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 7;
    QCoreApplication application(argc, argv);

    QTemporaryDir empty;
    QTemporaryDir large;
    QDir().mkpath(empty.path() + QStringLiteral("/XDG_DATA_HOME/Zudev"));
    QDir().mkpath(large.path() + QStringLiteral("/XDG_DATA_HOME/Zudev"));
    LargeStoreShape shape;
    shape.chats = 10'000;
    shape.messages = 100'000;
    shape.projects = 200;
    const QString store = largeStorePath(QStringLiteral("startup-10000-chats.sqlite"), shape);
    if (!QFile::copy(store, large.path() + QStringLiteral("/XDG_DATA_HOME/Zudev/zudev.sqlite"))) {
        std::fprintf(stderr, "cannot copy %s\n", qPrintable(store));
        return 1;
    }

    // Warms the file cache.
    for (const char* mode : {"qt", "bare", "app"}) runOnce(QString::fromLatin1(mode), empty.path());
    const QList<Side> sides = interleaved({{QStringLiteral("qt"), empty.path()},
                                           {QStringLiteral("app"), empty.path()},
                                           {QStringLiteral("app"), large.path()},
                                           {QStringLiteral("bare"), empty.path()}},
                                          runs);
    print("Qt-only window", sides[0], sides[0]);
    print("app, empty store", sides[1], sides[0]);
    print("app, 10,000 chats", sides[2], sides[0]);
    print("same, app's executable", sides[3], sides[0]);
    std::printf("%-22s %7s     %14s  2.50× the Qt-only window   %6.1f MB at 10 s (empty store)\n", "target", "", "",
                80.0);
    std::printf("%-22s %7.1f ms  (settings window, code pane, search palette, chat view, activity cards, shared chats)\n",
                "views on first use",
                median(QStringLiteral("deferred"), empty.path(), runs).deferred);
    return 0;
}
