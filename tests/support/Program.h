#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <gtest/gtest.h>

// Starts the built program offscreen over this test's sandbox (its environment), its standard
// error passed on to the test's.
inline void startProgram(QProcess& app)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    app.setProcessEnvironment(environment);
    app.setProgram(QStringLiteral(ZUDEV_BINARY_DIR "/Zudev"));
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.start();
    ASSERT_TRUE(app.waitForStarted(10000));
}
