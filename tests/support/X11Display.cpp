#include "support/X11Display.h"

#include <QFile>
#include <QProcess>

namespace X11Display {

QString require()
{
    const QString state = QStringLiteral(ZUDEV_X11_STATE);
    QProcess start;
    start.setProcessChannelMode(QProcess::MergedChannels);
    start.setStandardInputFile(QProcess::nullDevice());
    start.start(QStringLiteral(ZUDEV_SOURCE_DIR "/tests/fixtures/x11/start"), {state});
    const bool finished = start.waitForFinished(60000);
    if (!finished) start.kill();
    const QByteArray output = start.readAll();
    QFile number(state + QStringLiteral("/display"));
    if (!finished || start.exitCode() != 0 || !number.open(QIODevice::ReadOnly)) {
        [&] { FAIL() << "the test display cannot start: " << output.constData(); }();
        return {};
    }
    return u':' + QString::fromLatin1(number.readAll().trimmed());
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
