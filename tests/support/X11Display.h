#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <gtest/gtest.h>

// The desktop of the build tree's tests (tests/fixtures/xvfb/start with openbox): Xvfb at
// 1280x1024 with a real window manager. Tests that use it belong to suites named X11…: CTest
// starts it once as the fixture "x11_desktop" and runs those tests one at a time, since they
// share the screen, the pointer and the keyboard focus. Run by hand, the first test starts it.
namespace X11Display {
// ":N"; a fatal failure of the current test when the display cannot start (never a silent skip).
QString require();
// This process's environment with DISPLAY set to `display` (or removed when it is empty).
QProcessEnvironment environment(const QString& display);
} // namespace X11Display

class X11Test : public testing::Test {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(display = X11Display::require()); }
    QString display;
};
