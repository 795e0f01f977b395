#include "app/SystemColorScheme.h"
#include "app/ZudevApp.h"
#include "platform/Paths.h"
#include "platform/ProcessSetup.h"
#include "state/AppModel.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>
#include <cstdio>

Q_IMPORT_QML_PLUGIN(ZudevPlugin)

int main(int argc, char* argv[])
{
    configureProcessAtStart();
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Zudev"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Zudev"));

    QString error;
    if (!createPrivateDirectory(applicationSupportDirectory(), &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    ZudevApp zudev;
    // The one application model; a store that cannot be opened leaves its text in errorText.
    AppModel model;
    zudev.setModel(&model);
    SystemColorScheme systemScheme;
    zudev.setSystemDark(systemScheme.dark());
    QObject::connect(&systemScheme, &SystemColorScheme::changed, &zudev, &ZudevApp::setSystemDark);
    zudev.setReduceMotion(systemScheme.reduceMotion());
    QObject::connect(&systemScheme, &SystemColorScheme::reduceMotionChanged, &zudev, &ZudevApp::setReduceMotion);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &zudev, &ZudevApp::applicationWillTerminate);

    QQmlApplicationEngine engine;
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Zudev/ZudevWindow.qml")));
    if (engine.rootObjects().isEmpty()) return 1;
    zudev.configureWindow(qobject_cast<QQuickWindow*>(engine.rootObjects().first()));
    return app.exec();
}
