// libFuzzer target for the route file shared through the cloud, read on every ssh run.
//
// The input is the file. Every route loaded is valid; the routes loaded, saved again (the first
// of each alias) and loaded once more come back the same.

#include "../src/runtime/CloudSSHRoutes.h"
#include "../src/runtime/Utilities.h"
#include "FuzzCheck.h"

#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static QTemporaryDir folder;
    static const QString path = folder.filePath(QStringLiteral("routes.json"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }

    const QList<CloudSSHRoute> routes = CloudSSHRoutes::load(path);
    QList<CloudSSHRoute> distinct;
    QSet<QString> aliases;
    for (const CloudSSHRoute& route : routes) {
        FUZZ_CHECK(route.isValid());
        if (aliases.contains(cloudSSHAlias(route.id))) continue;
        aliases.insert(cloudSSHAlias(route.id));
        distinct << route;
    }
    // Saving syncs the file: only files with routes are worth the time.
    if (distinct.isEmpty()) return 0;
    CloudSSHRoutes::save(distinct, path);
    FUZZ_CHECK(CloudSSHRoutes::load(path) == distinct);
    return 0;
}
