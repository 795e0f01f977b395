#pragma once

#include "deskhand/Desktop.h"

#include <QList>
#include <chrono>
#include <functional>
#include <optional>

typedef struct _XDisplay Display;

namespace deskhand {

// The desktop of an X11 session (or the XWayland windows of a Wayland one), reached through
// $DISPLAY: EWMH for windows, XShm or XGetImage for pixels, XTEST for input. The connection is
// opened when first needed and opened again after the server went away, so one lost display
// never ends the server.
class X11Desktop final : public Desktop {
public:
    X11Desktop();
    ~X11Desktop() override;
    X11Desktop(const X11Desktop&) = delete;
    X11Desktop& operator=(const X11Desktop&) = delete;

    QList<DesktopWindow> windows() override;
    void requireDisplay() override;
    void requireInput() override;
    bool onScreen(Point point) override;
    void activate(const DesktopWindow& window) override;
    void move(const DesktopWindow& window, Point topLeft) override;
    void resize(const DesktopWindow& window, double width, double height) override;
    Image grab(const Rect& area) override;
    void movePointer(Point point) override;
    void button(int number, bool pressed) override;
    void typeText(const QString& text) override;
    bool key(quint32 keysym, Modifiers modifiers) override;
    void pause(int milliseconds) override;

    // Marks the connection as lost; Xlib calls it when the server goes away.
    void connectionLost() { m_lost = true; }

private:
    struct Atoms;
    struct Keyboard;
    using Clock = std::chrono::steady_clock;
    // A key bound for the moment to a keycode that had no symbol.
    struct Binding {
        unsigned keycode = 0;
        unsigned long keysym = 0;
        Clock::time_point lastUse;
    };

    Display* display();
    void closeDisplay();
    bool windowManagerPresent();
    std::optional<Rect> frameBounds(unsigned long window);
    // Waits until the window's frame satisfies `done`, up to a limit; the frame last seen.
    std::optional<Rect> waitForFrame(unsigned long window, const std::function<bool(const Rect&)>& done);
    void sendClientMessage(unsigned long window, unsigned long type, const long (&data)[5]);
    // Keycode and shift level that give the keysym, binding a spare keycode when none does.
    std::optional<std::pair<unsigned, bool>> keyFor(unsigned long keysym, Keyboard& keyboard);
    void pressKey(unsigned keycode, bool shifted);
    void restoreBindings();

    Display* m_display = nullptr;
    bool m_lost = false;
    Atoms* m_atoms = nullptr;
    QList<Binding> m_bindings;
};

} // namespace deskhand
