#pragma once

#include "platform/Clock.h"

#include <QObject>

// The text caret blinks for a while after the user's last key or click, then stays lit, as the
// desktop's own text fields do: a caret blinking for ever keeps an idle window drawing twice a
// second. Input in any window, or focus moving to another text, starts the blinking again.
class CaretBlink final : public QObject {
public:
    static constexpr double blinkSeconds = 10;

    explicit CaretBlink(QObject* parent = nullptr);
    ~CaretBlink() override;

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void restart();
    void setBlinking(bool blinking);

    // The platform's flash time, restored when the blinking starts again.
    int m_flashTime = 0;
    bool m_blinking = true;
    ScheduledCall m_stop;
};
