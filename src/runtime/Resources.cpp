/*
 * Finds the scripts installed beside the executable and reads them as text.
 */
#include "runtime/Resources.h"

#include "model/ZudevError.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

std::optional<QString> zudevResourcePath(const QString& fileName)
{
    // Qt knows the executable's folder only once an application object exists; without one, the
    // path would wrongly start at the root.
    if (!QCoreApplication::instance()) return std::nullopt;
    const QString path = QCoreApplication::applicationDirPath() + QStringLiteral("/share/zudev/") + fileName;
    if (!QFileInfo(path).isFile()) return std::nullopt;
    return path;
}

QString readResourceText(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw ZudevError::processFailed(file.errorString());
    return QString::fromUtf8(file.readAll());
}
