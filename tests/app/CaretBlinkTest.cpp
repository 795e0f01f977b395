#include "app/CaretBlink.h"

#include "support/ManualClock.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QStyleHints>
#include <functional>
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
