#pragma once

#include <QString>

// Each test runs with HOME, XDG_DATA_HOME, XDG_CACHE_HOME, XDG_CONFIG_HOME and TMPDIR inside a
// fresh temporary folder, so no test touches the real user's files. The folder is removed after
// the test unless ZUDEV_KEEP_SANDBOX is set.
namespace Sandbox {
QString root();
QString home();
QString dataHome();   // $XDG_DATA_HOME
QString cacheHome();  // $XDG_CACHE_HOME
QString configHome(); // $XDG_CONFIG_HOME
QString temp();       // $TMPDIR

// Writes `bytes` to `path` (parents created); fails the test on error.
void writeFile(const QString& path, const QByteArray& bytes);
QByteArray readFile(const QString& path);
} // namespace Sandbox
