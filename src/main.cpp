/*
 * Starts the Qt application, preparing the process before QGuiApplication is constructed.
 */
#include "app/ZudevApp.h"

#include <QGuiApplication>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(ZudevPlugin)

int main(int argc, char* argv[])
{
    ZudevScene::prepareProcess();
    QGuiApplication app(argc, argv);
    return ZudevScene::run();
}
