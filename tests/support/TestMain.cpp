#include "app/ZudevApp.h"
#include "support/QmlWarnings.h"

#include <QGuiApplication>
#include <QtQml/qqmlextensionplugin.h>
#include <gmock/gmock.h>

Q_IMPORT_QML_PLUGIN(ZudevPlugin)

int main(int argc, char** argv)
{
    testing::InitGoogleMock(&argc, argv);
    QmlMessages::install();
    // The views' tests need a GUI application; without a display they draw offscreen, and Qt
    // Quick then renders in software.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qgetenv("QT_QPA_PLATFORM") == "offscreen" && qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
    // No test reaches the real OpenRouter: without a loopback stand-in, its address is a closed port.
    if (qEnvironmentVariableIsEmpty("ZUDEV_OPENROUTER_BASE_URL"))
        qputenv("ZUDEV_OPENROUTER_BASE_URL", "http://127.0.0.1:9/api/v1");
    // The browser's engine draws without a GPU offscreen and under Xvfb.
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu");
    ZudevScene::prepareProcess();
    QGuiApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
