#include "platform/Paths.h"
#include "platform/ProcessSetup.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char* argv[])
{
    configureProcessAtStart();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Zudev"));

    QString error;
    if (!createPrivateDirectory(applicationSupportDirectory(), &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    return app.exec();
}
