#include "runtime/Resources.h"

#include <QCoreApplication>
#include <QFileInfo>

std::optional<QString> zudevResourcePath(const QString& fileName)
{
    if (!QCoreApplication::instance()) return std::nullopt;
    const QString path = QCoreApplication::applicationDirPath() + QStringLiteral("/share/zudev/") + fileName;
    if (!QFileInfo(path).isFile()) return std::nullopt;
    return path;
}
