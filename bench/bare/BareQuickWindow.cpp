// StartupBench's floor: a window made with Qt Quick alone, in an executable that links nothing
// but Qt, so its start pays only Qt's loading. Prints "frame <ms since main>" at its first
// swapped frame and leaves; with "resident", stays until 10 s after main() and prints
// "resident <bytes>" instead.
#include "../ProcessFigures.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    QElapsedTimer sinceMain;
    sinceMain.start();
    const bool resident = argc > 1 && qstrcmp(argv[1], "resident") == 0;
    QGuiApplication application(argc, argv);
    QQmlApplicationEngine engine;
    engine.loadData("import QtQuick\nWindow { width: 1440; height: 900; visible: true; color: 'white'\n"
                    "Text { x: 20; y: 20; text: 'Zudev' } }");
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
    if (!window) return 1;
    if (resident) {
        QTimer::singleShot(std::max<qint64>(0, 10'000 - sinceMain.elapsed()), [] {
            std::printf("resident %lld\n", static_cast<long long>(ProcessFigures::resident()));
            std::fflush(stdout);
            std::_Exit(0);
        });
    } else {
        QObject::connect(window, &QQuickWindow::frameSwapped, window, [&sinceMain] {
            std::printf("frame %.1f\n", double(sinceMain.nsecsElapsed()) / 1e6);
            std::fflush(stdout);
            std::_Exit(0);
        });
    }
    return application.exec();
}
