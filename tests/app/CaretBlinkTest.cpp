#include "app/CaretBlink.h"

#include "support/ManualClock.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTest>
#include <QStyleHints>
#include <functional>
#include <memory>
#include <gtest/gtest.h>

namespace {
// The caret blinks at the platform's rate for a while after input, then stays lit; a key, a click
// or a focus change starts it again, and the platform's rate is back once the watcher goes.
TEST(CaretBlink, StopsAWhileAfterTheLastInputAndStartsAgainOnInput)
{
    ManualClock clock;
    QStyleHints* hints = QGuiApplication::styleHints();
    hints->setCursorFlashTime(1000);
    QObject target;
    {
        CaretBlink blink;
        EXPECT_EQ(hints->cursorFlashTime(), 1000);
        clock.advance(CaretBlink::blinkSeconds - 1);
        EXPECT_EQ(hints->cursorFlashTime(), 1000) << "still within the blinking time";
        clock.advance(1);
        EXPECT_EQ(hints->cursorFlashTime(), 0) << "lit, still";

        const struct {
            const char* input;
            std::function<void()> send;
        } inputs[] = {
            {"key", [&] {
                 QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
                 QCoreApplication::sendEvent(&target, &key);
             }},
            {"click", [&] {
                 QMouseEvent press(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton,
                                   Qt::LeftButton, Qt::NoModifier);
                 QCoreApplication::sendEvent(&target, &press);
             }},
        };
        for (const auto& input : inputs) {
            SCOPED_TRACE(input.input);
            input.send();
            EXPECT_EQ(hints->cursorFlashTime(), 1000);
            clock.advance(CaretBlink::blinkSeconds / 2);
            input.send();
            clock.advance(CaretBlink::blinkSeconds / 2);
            EXPECT_EQ(hints->cursorFlashTime(), 1000) << "counted from the last input";
            clock.advance(CaretBlink::blinkSeconds / 2);
            EXPECT_EQ(hints->cursorFlashTime(), 0);
        }

        // A mouse that only moves is no input to a text.
        QMouseEvent move(QEvent::MouseMove, QPointF(2, 2), QPointF(2, 2), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&target, &move);
        EXPECT_EQ(hints->cursorFlashTime(), 0);
    }
    EXPECT_EQ(hints->cursorFlashTime(), 1000) << "the platform's rate once the watcher is gone";
}
} // namespace

namespace {
// Dark pixels in the text's first 30 × 30 points: the caret of an empty field.
int caretPixels(QQuickWindow* window)
{
    const QImage image = window->grabWindow();
    int dark = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 30; ++x) dark += qGray(image.pixel(10 + x, 10 + y)) < 128;
    return dark;
}

// Whichever half of its blink the caret was in, once the blinking stops it is drawn.
TEST(CaretBlink, TheCaretStaysDrawnOnceItStopsBlinking)
{
    for (const char* type : {"TextEdit", "TextInput"}) {
        SCOPED_TRACE(type);
        QStyleHints* hints = QGuiApplication::styleHints();
        hints->setCursorFlashTime(1000);
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData(QByteArray("import QtQuick\nWindow { width: 200; height: 60; visible: true; color: 'white'\n")
                              + type + " { x: 10; y: 10; width: 180; height: 30; focus: true; font.pixelSize: 24 } }",
                          QUrl());
        std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow*>(component.create()));
        ASSERT_TRUE(window) << component.errorString().toStdString();
        window->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        ManualClock clock;
        CaretBlink blink;
        // Caught while the caret is off.
        ASSERT_TRUE(QTest::qWaitFor([&] { return caretPixels(window.get()) == 0; }, 3000));
        clock.advance(CaretBlink::blinkSeconds);
        ASSERT_EQ(hints->cursorFlashTime(), 0);
        EXPECT_TRUE(QTest::qWaitFor([&] { return caretPixels(window.get()) > 0; }, 2000));
        QTest::qWait(1200);
        EXPECT_GT(caretPixels(window.get()), 0) << "still drawn a blink later";
    }
}
} // namespace
