/*
 * Finds the virtual X desktop through state files in a folder of the build, starts it by script
 * when its X server or its window manager is not alive, and prepares an environment that points a
 * child program at it. Nothing here stops the desktop, so the next caller finds it by the same
 * files and reuses it.
 */
#include "support/X11Display.h"

#include <QFile>
#include <QProcess>

namespace X11Display {

namespace {
QByteArray readState(const QString& name)
{
    QFile file(QStringLiteral(ZUDEV_X11_STATE "/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
}

// A pid file can outlast its process and the number can be given to another program, so the name
// the kernel reports must match as well. An empty pid, from an unreadable file, counts as not
// running.
bool running(const QByteArray& pid, const QByteArray& command)
{
    QFile comm(QStringLiteral("/proc/") + QString::fromLatin1(pid) + QStringLiteral("/comm"));
    return !pid.isEmpty() && comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == command;
}
} // namespace

QString require()
{
    // Under CTest the fixture has started it; by hand, the first test does.
    if (running(readState(QStringLiteral("pid")), "Xvfb") && running(readState(QStringLiteral("wm.pid")), "openbox"))
        return QString::fromLatin1(readState(QStringLiteral("display")));
    QProcess start;
    start.setProcessChannelMode(QProcess::MergedChannels);
    start.setStandardInputFile(QProcess::nullDevice());
    start.start(QStringLiteral(ZUDEV_SOURCE_DIR "/tests/fixtures/xvfb/start"),
                {QStringLiteral(ZUDEV_X11_STATE), QStringLiteral("1280x1024x24"), QStringLiteral("openbox")});
    const bool finished = start.waitForFinished(60000);
    if (!finished) start.kill();
    const QByteArray output = start.readAll();
    const QString display = QString::fromLatin1(readState(QStringLiteral("display")));
    if (!finished || start.exitCode() != 0 || display.isEmpty()) {
        // FAIL() returns without a value, which only a void function allows, hence the lambda
        // inside a function that returns a string.
        [&] { FAIL() << "the test desktop cannot start: " << output.constData(); }();
        return {};
    }
    return display;
}

QProcessEnvironment environment(const QString& display)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (display.isEmpty()) environment.remove(QStringLiteral("DISPLAY"));
    else environment.insert(QStringLiteral("DISPLAY"), display);
    // The test window reads its key presses as UTF-8 text.
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    return environment;
}

} // namespace X11Display
