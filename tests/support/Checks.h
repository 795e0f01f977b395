#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

// The text of the error `call` throws (ZudevError and the other error types carry their French
// text in what()), or "(no error)".
QString errorText(const std::function<void()>& call);

// Whether process `pid` is alive (not a zombie) and still runs `commandLine` (its NUL-separated
// /proc cmdline, or any command line when empty), so that a reused pid does not count.
bool processIsAlive(qint64 pid, const QByteArray& commandLine = {});
