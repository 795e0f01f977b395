/*
 * Lists, activates, moves and resizes the windows of an X11 session and owns the connection this
 * goes through. Methods call display() first, which opens the connection, or replaces one marked
 * lost, and interns the atoms the others use. Window state is read as properties through longs()
 * and bytes(), and frameBounds() turns it into the frame rectangle that listing, moving and
 * resizing work with. Changes go to the window manager as client messages when
 * windowManagerPresent() finds one, and straight to the window otherwise. As a window manager may
 * answer late or decline, its outcome is polled and a refusal thrown as ComputerError.
 */
#include "deskhand/X11Desktop.h"

#include "deskhand/ComputerError.h"
#include "deskhand/X11Support.h"

#include <X11/extensions/XTest.h>
#include <algorithm>
#include <cmath>
#include <thread>

namespace deskhand {
namespace x11 {
namespace {
// Zero means no error, since X error codes start at 1. This one variable serves all traps, and a
// new trap resets it, so ask failed() before calling longs(), bytes() or frameBounds(), which
// start traps of their own.
int lastErrorCode = 0;

// Returning lets the program carry on after a bad request. A later error overwrites an earlier
// one, which is enough for a yes or no answer.
int recordError(Display*, XErrorEvent* event)
{
    lastErrorCode = event->error_code;
    return 0;
}

// Xlib ends the process unless both handlers return; the exit handler marks the connection.
int ignoreConnectionLoss(Display*)
{
    return 0;
}

// Xlib hands back the pointer registered in display(). Nothing is closed here, because Xlib is
// still busy with this connection; the next display() call does that.
void connectionLost(Display*, void* desktop)
{
    static_cast<X11Desktop*>(desktop)->connectionLost();
}

// Owns the buffer that XGetWindowProperty allocates and frees it at the end of the scope, so
// longs() and bytes() must copy the items out before they return.
struct Property {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned char* data = nullptr;
    ~Property() { if (data) XFree(data); }
};

bool read(Display* display, Window window, Atom property, Atom type, Property* result)
{
    unsigned long after = 0;
    ErrorTrap trap(display);
    // The length limit counts 32-bit units, so 1 << 20 allows up to 4 MiB. A property that does
    // not exist still comes back as Success, but with type None, hence the second test below; the
    // trap catches a window that is already gone.
    const int status = XGetWindowProperty(display, window, property, 0, 1 << 20, False, type, &result->type,
                                          &result->format, &result->count, &after, &result->data);
    return status == Success && result->type != None && !trap.failed();
}
} // namespace

ErrorTrap::ErrorTrap(Display* display) : m_display(display)
{
    XSetErrorHandler(recordError);
    // An error recorded before this trap began must not count against it.
    lastErrorCode = 0;
}

bool ErrorTrap::failed()
{
    // Errors arrive asynchronously. A request without a reply, such as XMoveWindow, is reported
    // only after the server has reached it, so without this wait the code could still read 0.
    XSync(m_display, False);
    return lastErrorCode != 0;
}

std::optional<std::vector<unsigned long>> longs(Display* display, Window window, Atom property, Atom type)
{
    Property value;
    // On a type mismatch the server names the real type but sends no items, which would look like
    // an empty list without the type test. A property that exists but is empty does give an empty
    // vector, so callers test empty() before front().
    if (!read(display, window, property, type, &value) || value.type != type || value.format != 32) return std::nullopt;
    // Xlib hands 32-bit items over as longs.
    const auto* items = reinterpret_cast<const unsigned long*>(value.data);
    return std::vector<unsigned long>(items, items + value.count);
}

std::optional<QByteArray> bytes(Display* display, Window window, Atom property, Atom type, Atom* actualType)
{
    Property value;
    if (!read(display, window, property, type, &value) || value.format != 8) return std::nullopt;
    // AnyPropertyType is a wildcard and cannot be compared with the type found. The caller then
    // learns the real one through actualType and picks the decoding by it.
    if (type != AnyPropertyType && value.type != type) return std::nullopt;
    if (actualType) *actualType = value.type;
    return QByteArray(reinterpret_cast<const char*>(value.data), qsizetype(value.count));
}
} // namespace x11

namespace {
constexpr long sourcePager = 2; // EWMH: the request comes from a tool acting for the user

QString displayName()
{
    const QString name = qEnvironmentVariable("DISPLAY");
    return name.isEmpty() ? QStringLiteral("(vide)") : name;
}

QString latin1OrUtf8(const QByteArray& text, Atom type, Atom utf8)
{
    // The older STRING type is Latin-1 by convention; types other than UTF8_STRING are decoded the
    // same way.
    return type == utf8 ? QString::fromUtf8(text) : QString::fromLatin1(text);
}

} // namespace

X11Desktop::X11Desktop() : m_atoms(new Atoms{})
{
    // This handler is process-wide, unlike the exit handler, which belongs to one connection and
    // is set at each opening in display().
    XSetIOErrorHandler(x11::ignoreConnectionLoss);
}

X11Desktop::~X11Desktop()
{
    // Clearing the bindings needs a live connection and has to come before closeDisplay(), which
    // empties m_bindings.
    if (m_display && !m_lost) restoreBindings();
    closeDisplay();
    delete m_atoms;
}

Display* X11Desktop::display()
{
    // The lost flag is acted on here rather than where it is raised, so one call closes the dead
    // connection and tries a new one. A Display pointer kept from before such a call is no longer
    // valid. When opening fails the result is null, and the next call tries again.
    if (m_lost) closeDisplay();
    if (m_display) return m_display;
    m_display = XOpenDisplay(nullptr);
    if (!m_display) return nullptr;
    XSetIOErrorExitHandler(m_display, x11::connectionLost, this);
    // The names must stand in the field order of Atoms, because XInternAtoms fills the struct as
    // if it were an array. The assertion below notices a different count, but not two names
    // swapped.
    const char* names[] = {"_NET_CLIENT_LIST_STACKING", "_NET_SUPPORTING_WM_CHECK", "_NET_WM_STATE",
                           "_NET_WM_STATE_HIDDEN", "_NET_WM_DESKTOP", "_NET_CURRENT_DESKTOP",
                           "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_DIALOG",
                           "_NET_FRAME_EXTENTS", "_NET_WM_PID", "_NET_WM_NAME", "UTF8_STRING",
                           "_NET_ACTIVE_WINDOW", "_NET_MOVERESIZE_WINDOW"};
    constexpr int count = sizeof names / sizeof names[0];
    static_assert(sizeof(Atoms) == count * sizeof(Atom));
    // False asks the server to create atoms that do not exist yet, so they are usable even if no
    // window manager has run so far.
    XInternAtoms(m_display, const_cast<char**>(names), count, False, reinterpret_cast<Atom*>(m_atoms));
    return m_display;
}

void X11Desktop::closeDisplay()
{
    if (m_display) XCloseDisplay(m_display);
    m_display = nullptr;
    m_lost = false;
    // Bindings live in the server's keyboard map; a new connection starts without any.
    m_bindings.clear();
}

void X11Desktop::requireDisplay()
{
    if (!display())
        throw ComputerError(QStringLiteral("Impossible d'ouvrir l'affichage X11 ") + displayName() +
                            QStringLiteral(". Lance Deskhand dans la session graphique de l'utilisateur, puis réessaie."));
}

void X11Desktop::requireInput()
{
    requireDisplay();
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(m_display, &event, &error, &major, &minor))
        throw ComputerError(QStringLiteral("Le serveur X de l'affichage ") + displayName() +
                            QStringLiteral(" n'offre pas l'extension XTEST. Active-la pour que Deskhand puisse "
                                           "agir sur le bureau, puis réessaie."));
}

bool X11Desktop::onScreen(Point point)
{
    Display* d = display();
    if (!d) return false;
    const Screen* screen = DefaultScreenOfDisplay(d);
    // The upper bounds are exclusive. On a screen 1920 wide, x = 1919.5 is inside, and
    // movePointer() floors it to 1919, while 1920 is outside.
    return point.x >= 0 && point.y >= 0 && point.x < WidthOfScreen(screen) && point.y < HeightOfScreen(screen);
}

void X11Desktop::pause(int milliseconds)
{
    // What was asked before the pause reaches the server before it.
    if (m_display) XSync(m_display, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

bool X11Desktop::windowManagerPresent()
{
    Display* d = display();
    if (!d) return false;
    const auto check = x11::longs(d, DefaultRootWindow(d), m_atoms->supportingWmCheck, XA_WINDOW);
    if (!check || check->empty()) return false;
    // A stale property outlives a window manager that died; its own window must point back.
    const auto own = x11::longs(d, Window(check->front()), m_atoms->supportingWmCheck, XA_WINDOW);
    // If the root names window 0x400001, that window's own property must also say 0x400001. When
    // the window is gone, the read fails inside its trap and counts as no window manager.
    return own && !own->empty() && own->front() == check->front();
}

std::optional<Rect> X11Desktop::frameBounds(unsigned long window)
{
    Display* d = display();
    if (!d) return std::nullopt;
    x11::ErrorTrap trap(d);
    Window root = None, child = None;
    int x = 0, y = 0, rootX = 0, rootY = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    // The x and y returned here are relative to the parent, which may be a frame added by the
    // window manager. The screen position therefore comes from translating the client's corner (0,
    // 0) to the root.
    if (!XGetGeometry(d, window, &root, &x, &y, &width, &height, &border, &depth)) return std::nullopt;
    if (!XTranslateCoordinates(d, window, root, 0, 0, &rootX, &rootY, &child)) return std::nullopt;
    if (trap.failed()) return std::nullopt;
    Rect bounds{double(rootX), double(rootY), double(width), double(height)};
    // left, right, top, bottom: the decorations the window manager drew around the client.
    if (const auto extents = x11::longs(d, window, m_atoms->frameExtents, XA_CARDINAL); extents && extents->size() == 4) {
        const auto& e = *extents;
        // A client at (105, 130) of 800 by 600 with extents 5, 5, 30, 5 gives a frame at (100,
        // 100) of 810 by 635. Without the property the client rectangle itself is the result.
        bounds = Rect{bounds.x - double(e[0]), bounds.y - double(e[2]), bounds.width + double(e[0] + e[1]),
                      bounds.height + double(e[2] + e[3])};
    }
    return bounds;
}

QList<DesktopWindow> X11Desktop::windows()
{
    Display* d = display();
    if (!d) return {};
    const Window root = DefaultRootWindow(d);
    std::vector<unsigned long> stack; // bottom to top
    const bool managed = windowManagerPresent();
    if (managed) {
        stack = x11::longs(d, root, m_atoms->clientListStacking, XA_WINDOW).value_or(std::vector<unsigned long>{});
    } else {
        // XQueryTree lists the root's children bottom to top as well, so the loop below can treat
        // both sources alike.
        Window rootReturn = None, parent = None, *children = nullptr;
        unsigned count = 0;
        if (XQueryTree(d, root, &rootReturn, &parent, &children, &count) && children) {
            stack.assign(children, children + count);
            XFree(children);
        }
    }
    // Stays empty when no current desktop is published, and then no window is left out because of
    // its desktop.
    std::optional<unsigned long> currentDesktop;
    if (const auto current = x11::longs(d, root, m_atoms->currentDesktop, XA_CARDINAL); current && !current->empty())
        currentDesktop = current->front();

    QList<DesktopWindow> list;
    // Walking the stack backwards puts the topmost window first in the result.
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
        const Window window = Window(*it);
        XWindowAttributes attributes{};
        {
            x11::ErrorTrap trap(d);
            if (!XGetWindowAttributes(d, window, &attributes) || trap.failed()) continue; // gone meanwhile
        }
        if (attributes.map_state != IsViewable || attributes.c_class != InputOutput) continue;
        // Without a window manager, menus and tooltips are the override-redirect children.
        if (!managed && attributes.override_redirect) continue;
        // A window without this property is kept; only an explicit hidden state drops it.
        if (const auto states = x11::longs(d, window, m_atoms->state, XA_ATOM)) {
            if (std::find(states->begin(), states->end(), m_atoms->stateHidden) != states->end()) continue;
        }
        if (const auto desktop = x11::longs(d, window, m_atoms->desktop, XA_CARDINAL);
            desktop && !desktop->empty() && currentDesktop) {
            const unsigned long value = desktop->front();
            if (value != 0xFFFFFFFFul && value != *currentDesktop) continue; // another desktop, not sticky
        }
        // A window that states no type counts as ordinary. Where several types are listed, one
        // normal or dialog entry is enough to keep it.
        if (const auto types = x11::longs(d, window, m_atoms->windowType, XA_ATOM); types && !types->empty()) {
            const bool ordinary = std::any_of(types->begin(), types->end(), [this](unsigned long type) {
                return type == m_atoms->typeNormal || type == m_atoms->typeDialog;
            });
            if (!ordinary) continue;
        }
        const std::optional<Rect> bounds = frameBounds(window);
        // Both sides of the frame, decorations included, must exceed 40 pixels: 200 by 40 is
        // dropped, 200 by 41 stays. A window that vanished since the listing has no bounds and is
        // skipped too.
        if (!bounds || bounds->width <= 40 || bounds->height <= 40) continue;

        DesktopWindow entry;
        entry.id = qint64(window);
        entry.bounds = *bounds;
        if (const auto pid = x11::longs(d, window, m_atoms->pid, XA_CARDINAL); pid && !pid->empty())
            entry.pid = qint32(pid->front());
        entry.app = QStringLiteral("Application");
        XClassHint hint{};
        {
            x11::ErrorTrap trap(d);
            // Xlib allocates both strings, so they are freed once the class is copied. A missing
            // or empty class leaves the default name in place.
            if (XGetClassHint(d, window, &hint)) {
                if (hint.res_class && *hint.res_class) entry.app = QString::fromUtf8(hint.res_class);
                if (hint.res_name) XFree(hint.res_name);
                if (hint.res_class) XFree(hint.res_class);
            }
            trap.failed();
        }
        // The UTF-8 title is preferred; WM_NAME is the fallback and may come in several encodings.
        // With neither, the title stays empty.
        if (const auto name = x11::bytes(d, window, m_atoms->name, m_atoms->utf8String)) {
            entry.title = QString::fromUtf8(*name);
        } else {
            Atom type = None;
            if (const auto legacy = x11::bytes(d, window, XA_WM_NAME, AnyPropertyType, &type))
                entry.title = latin1OrUtf8(*legacy, type, m_atoms->utf8String);
        }
        list.append(entry);
    }
    return list;
}

// EWMH requests go to the root window with both substructure masks, where the window manager
// receives them, while the window field names the target. This uses m_display directly, so the
// caller must have called display() successfully.
void X11Desktop::sendClientMessage(unsigned long window, unsigned long type, const long (&data)[5])
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    for (int i = 0; i < 5; ++i) event.xclient.data.l[i] = data[i];
    XSendEvent(m_display, DefaultRootWindow(m_display), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &event);
}

void X11Desktop::activate(const DesktopWindow& window)
{
    Display* d = display();
    const ComputerError refused(QStringLiteral("Impossible d'activer ") + window.app + u'.');
    if (!d) throw refused;
    const Window id = Window(window.id);
    const bool managed = windowManagerPresent();
    x11::ErrorTrap trap(d);
    if (managed) {
        sendClientMessage(id, m_atoms->activeWindow, {sourcePager, CurrentTime, 0, 0, 0});
        XRaiseWindow(d, id);
    } else {
        XRaiseWindow(d, id);
        // With no window manager to hand out the focus, it is set directly. The server rejects
        // this for a window that is not viewable, and the trap turns that into the exception.
        XSetInputFocus(d, id, RevertToParent, CurrentTime);
    }
    // failed() also sends the queued requests and waits for the server, so the message is on its
    // way to the window manager before the polling starts.
    if (trap.failed() || m_lost) throw refused;
    if (!managed) return;
    // The window manager acts on its own time, and may decline (a window that takes no focus,
    // focus-stealing rules): only a window it made active counts as activated.
    const auto deadline = Clock::now() + std::chrono::milliseconds(500);
    while (Clock::now() < deadline) {
        const auto active = x11::longs(d, DefaultRootWindow(d), m_atoms->activeWindow, XA_WINDOW);
        // On a dead connection the reads would find nothing until the deadline, so give up at
        // once.
        if (m_lost) throw refused;
        if (active && !active->empty() && active->front() == id) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    throw refused;
}

std::optional<Rect> X11Desktop::waitForFrame(unsigned long window, const std::function<bool(const Rect&)>& done)
{
    // The frame is returned even when the time runs out before `done` holds, so callers compare it
    // with the one they had before. An empty result means the frame could not be read, and comes
    // without further waiting.
    std::optional<Rect> frame;
    const auto deadline = Clock::now() + std::chrono::milliseconds(1000);
    do {
        frame = frameBounds(window);
        if (!frame || done(*frame)) return frame;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (Clock::now() < deadline);
    return frame;
}

void X11Desktop::move(const DesktopWindow& window, Point topLeft)
{
    const ComputerError refused(QStringLiteral("Cette fenêtre refuse son déplacement."));
    // The range tests below are negated comparisons so that a NaN coordinate, which fails every
    // comparison, is refused as well.
    Display* d = display();
    // Window positions are 16-bit on the wire.
    if (!d || !(std::abs(topLeft.x) <= 32767) || !(std::abs(topLeft.y) <= 32767)) throw refused;
    // Rounded once, so that the early return, the request and the polling all compare the same
    // whole numbers.
    const long x = std::lround(topLeft.x), y = std::lround(topLeft.y);
    const std::optional<Rect> before = frameBounds(Window(window.id));
    if (!before) throw refused;
    // Without this, a window already in place would look like one that stayed put and be reported
    // as refusing.
    if (before->x == x && before->y == y) return;
    x11::ErrorTrap trap(d);
    if (windowManagerPresent()) {
        // North-west gravity: the frame's top-left corner goes to (x, y).
        constexpr long flags = NorthWestGravity | (1 << 8) | (1 << 9) | (sourcePager << 12);
        // The flags come to 1 + 256 + 512 + 8192 = 8961: gravity in the low byte, bits 8 and 9
        // marking x and y as given, and the source from bit 12. Width and height are not marked,
        // so their zeros are ignored.
        sendClientMessage(Window(window.id), m_atoms->moveResizeWindow, {flags, x, y, 0, 0});
    } else {
        XMoveWindow(d, Window(window.id), int(x), int(y));
    }
    if (trap.failed()) throw refused;
    // Sent from (300, 200) to (-50, 10), a window that ends at (0, 10) has moved and is accepted,
    // though only after the full wait.
    const auto after = waitForFrame(Window(window.id), [&](const Rect& r) { return r.x == x && r.y == y; });
    // A window manager may keep a window on the screen; only a window that stayed put refused.
    if (!after || (after->x == before->x && after->y == before->y)) throw refused;
}

void X11Desktop::resize(const DesktopWindow& window, double width, double height)
{
    const ComputerError refused(QStringLiteral("Cette fenêtre refuse son redimensionnement."));
    Display* d = display();
    if (!d || !(width <= 32767) || !(height <= 32767)) throw refused;
    const std::optional<Rect> before = frameBounds(Window(window.id));
    if (!before) throw refused;
    const long w = std::lround(width), h = std::lround(height);
    if (before->width == w && before->height == h) return;
    // The size asked for is the frame's; the client gets it less the decorations.
    XWindowAttributes client{};
    {
        x11::ErrorTrap trap(d);
        if (!XGetWindowAttributes(d, Window(window.id), &client) || trap.failed()) throw refused;
    }
    // The decorations are the difference between frame and client. With a frame 810 wide around a
    // client of 800, asking for 1000 gives a client width of 1000 - 10 = 990. A request that
    // leaves less than one pixel for the client is refused.
    const long clientWidth = w - long(before->width - client.width);
    const long clientHeight = h - long(before->height - client.height);
    if (clientWidth < 1 || clientHeight < 1) throw refused;
    x11::ErrorTrap trap(d);
    if (windowManagerPresent()) {
        // Bits 10 and 11 mark width and height as given, so the zeros sent for x and y do not move
        // the window.
        constexpr long flags = NorthWestGravity | (1 << 10) | (1 << 11) | (sourcePager << 12);
        sendClientMessage(Window(window.id), m_atoms->moveResizeWindow, {flags, 0, 0, clientWidth, clientHeight});
    } else {
        XResizeWindow(d, Window(window.id), unsigned(clientWidth), unsigned(clientHeight));
    }
    if (trap.failed()) throw refused;
    const auto after = waitForFrame(Window(window.id), [&](const Rect& r) { return r.width == w && r.height == h; });
    // A window that resizes in steps, such as a terminal in whole character cells, may settle near
    // the requested size. A change in either dimension is accepted.
    if (!after || (after->width == before->width && after->height == before->height)) throw refused;
}

} // namespace deskhand
