#include "model/Database.h"
#include "platform/Paths.h"
#include "platform/ProcessSetup.h"
#include "runtime/ZudevError.h"

#include <QCoreApplication>
#include <cstdio>
#include <memory>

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
    // Opening runs the schema and migrations, so a store that cannot serve stops the start here.
    std::unique_ptr<Database> database;
    try {
        database = std::make_unique<Database>(Database::defaultPath());
    } catch (const ZudevError& failure) {
        std::fprintf(stderr, "%s\n", failure.errorDescription().toUtf8().constData());
        return 1;
    }
    return app.exec();
}
