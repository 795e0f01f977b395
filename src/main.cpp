#include "app/ZudevApp.h"
#include "platform/TerminationSignals.h"

#include <QGuiApplication>
#include <QtQml/qqmlextensionplugin.h>
#include <cstdio>

Q_IMPORT_QML_PLUGIN(ZudevPlugin)

int main(int argc, char* argv[])
{
    ZudevScene::prepareProcess();
    QGuiApplication app(argc, argv);
    // A logout or a `kill` quits the way closing the window does, so the shutdown work runs (tab
    // writes, tunnels, terminals). Windows are not asked: nothing may hold a logout back.
    TerminationSignals terminationSignals;
    QObject::connect(&terminationSignals, &TerminationSignals::received, &app, [] { QCoreApplication::exit(0); });
    QString error;
    const std::unique_ptr<ZudevScene> scene = ZudevScene::start(&error);
    if (!scene) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    return app.exec();
}
