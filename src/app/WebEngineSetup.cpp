#include "app/WebEngineSetup.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QQuickWindow>
#include <unistd.h>

void prepareWebEngine()
{
    // The engine's sandbox refuses to start as root.
    if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // What the engine's own set-up would do here, without loading it (about 30 MB and a share of
    // the first frame): the application object then makes the shared context, which the engine
    // finds when its module loads with the first web view. The scene graph is OpenGL unless
    // Vulkan was asked for, as the engine's set-up decides.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    const QSGRendererInterface::GraphicsApi api = QQuickWindow::graphicsApi();
    if (api != QSGRendererInterface::OpenGLRhi && api != QSGRendererInterface::VulkanRhi)
        QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGLRhi);
}
