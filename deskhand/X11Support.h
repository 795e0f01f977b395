#pragma once

// Xlib pieces shared by the X11 desktop's files; included only by them.

#include <QByteArray>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <optional>
#include <vector>

namespace deskhand {

struct X11Desktop::Atoms {
    Atom clientListStacking, supportingWmCheck, state, stateHidden, desktop, currentDesktop, windowType,
        typeNormal, typeDialog, frameExtents, pid, name, utf8String, activeWindow, moveResizeWindow;
};

namespace x11 {

// Collects the errors of the requests made while it lives, instead of Xlib's default handler
// (which would end the process).
class ErrorTrap {
public:
    explicit ErrorTrap(Display* display);
    // Waits for the server to answer every request so far; true when one of them failed.
    bool failed();

private:
    Display* m_display;
};

// A property of 32-bit items (CARDINAL, WINDOW, ATOM), or nothing when absent or of another type.
std::optional<std::vector<unsigned long>> longs(Display* display, Window window, Atom property, Atom type);
// A property of 8-bit items of the given type (AnyPropertyType for any), with its actual type.
std::optional<QByteArray> bytes(Display* display, Window window, Atom property, Atom type, Atom* actualType = nullptr);

} // namespace x11
} // namespace deskhand
