#pragma once

#include "deskhand/DesktopWindow.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace deskhand {

// Pixels read from the screen: rows of 8-bit red, green and blue, without padding.
struct Image {
    int width = 0;
    int height = 0;
    QByteArray rgb;
};

enum Modifier : unsigned { NoModifier = 0, ShiftModifier = 1, ControlModifier = 2, AltModifier = 4 };
using Modifiers = unsigned;

// Everything the tools need of the desktop, so the protocol and the tools' rules run against a
// stand-in. Failures are ComputerError texts.
class Desktop {
public:
    virtual ~Desktop() = default;

    // Visible windows, front to back, read afresh; empty when the display cannot be reached.
    virtual QList<DesktopWindow> windows() = 0;
    // Fail unless the display can be reached (window tools) or can also take synthetic input.
    virtual void requireDisplay() = 0;
    virtual void requireInput() = 0;
    // Whether the point lies on a screen (input aimed elsewhere would land at the nearest edge).
    virtual bool onScreen(Point point) = 0;

    virtual void activate(const DesktopWindow& window) = 0;
    // The frame's new top-left corner and outer size; both fail when the window does not follow.
    virtual void move(const DesktopWindow& window, Point topLeft) = 0;
    virtual void resize(const DesktopWindow& window, double width, double height) = 0;
    // The pixels of the rectangle as shown on the screen, clipped to the screen.
    virtual Image grab(const Rect& area) = 0;

    virtual void movePointer(Point point) = 0;
    // X button numbers: 1 left, 3 right, 4 to 7 the wheels.
    virtual void button(int number, bool pressed) = 0;
    // Types the text as key presses, one code point after the other.
    virtual void typeText(const QString& text) = 0;
    // Presses and releases the key with the modifiers held; false when the key cannot be sent.
    virtual bool key(quint32 keysym, Modifiers modifiers) = 0;
    virtual void pause(int milliseconds) = 0;
};

} // namespace deskhand
