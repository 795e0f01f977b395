/*
 * Puts a copy of the recording program into the sandbox under a chosen name and reads back what
 * its run left. The two functions meet in files named after the copy: install() writes `.reply`
 * and `.status`, lastInvocation() reads the `.record` folder.
 */
#include "support/FakePrograms.h"

#include "support/Sandbox.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace FakePrograms {
QString install(const QString& name, const QByteArray& reply, int status)
{
    const QString folder = Sandbox::home() + QStringLiteral("/.local/bin");
    QDir().mkpath(folder);
    const QString path = folder + u'/' + name;
    // QFile::copy() refuses to overwrite, so an earlier install of the same name must go first.
    QFile::remove(path);
    QFile::copy(QStringLiteral(ZUDEV_SOURCE_DIR "/tests/fixtures/bin/recording-program"), path);
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                    | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                    | QFileDevice::ExeOther);
    // Otherwise an empty `reply` would leave the one from an earlier install.
    QFile::remove(path + QStringLiteral(".reply"));
    if (!reply.isEmpty()) Sandbox::writeFile(path + QStringLiteral(".reply"), reply);
    Sandbox::writeFile(path + QStringLiteral(".status"), QByteArray::number(status));
    return path;
}

Invocation lastInvocation(const QString& path)
{
    Invocation invocation;
    const QString record = path + QStringLiteral(".record/");
    if (!QFileInfo::exists(record + QStringLiteral("input"))) return invocation;
    invocation.ran = true;
    auto read = [&](const char* name) {
        QFile file(record + QLatin1String(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    for (const QByteArray& argument : read("arguments").split('\0'))
        invocation.arguments.append(QString::fromUtf8(argument));
    // "a\0b\0" splits into "a", "b" and "". Even an empty file gives one empty piece, so there is
    // one to remove.
    invocation.arguments.removeLast(); // after the last NUL
    for (const QByteArray& entry : read("environment").split('\0')) {
        const qsizetype equals = entry.indexOf('=');
        // Splits at the first '=', so "A=b=c" gives "b=c" for "A"; the empty last piece is
        // skipped.
        if (equals > 0) invocation.environment.insert(QString::fromUtf8(entry.left(equals)), QString::fromUtf8(entry.mid(equals + 1)));
    }
    invocation.input = read("input");
    return invocation;
}
} // namespace FakePrograms
