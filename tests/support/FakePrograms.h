#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

// Stand-ins for outside programs (agents), copied from tests/fixtures/bin/recording-program into
// the sandbox's ~/.local/bin, where the executable lookup finds them first.
namespace FakePrograms {
// Installs `name`, answering `reply` on standard output and exiting with `status`; returns its path.
QString install(const QString& name, const QByteArray& reply = {}, int status = 0);

struct Invocation {
    bool ran = false;
    QStringList arguments;
    QMap<QString, QString> environment;
    QByteArray input;
};
// What the last run of the program at `path` received.
Invocation lastInvocation(const QString& path);
} // namespace FakePrograms
