#include "app/WebEngineSetup.h"

#include <QByteArray>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>
#include <unistd.h>

void prepareWebEngine()
{
    // The engine's sandbox refuses to start as root.
    if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QtWebEngineQuick::initialize();
}
