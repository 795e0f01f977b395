#include "app/WebEngineSetup.h"
#include "app/ZudevApp.h"
#include "platform/ProcessSetup.h"

#include <QGuiApplication>
#include <QtQml/qqmlextensionplugin.h>
#include <cstdio>

Q_IMPORT_QML_PLUGIN(ZudevPlugin)

int main(int argc, char* argv[])
{
    configureProcessAtStart();
    prepareWebEngine();
    QGuiApplication app(argc, argv);
    QString error;
    const std::unique_ptr<ZudevScene> scene = ZudevScene::start(&error);
    if (!scene) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    return app.exec();
}
