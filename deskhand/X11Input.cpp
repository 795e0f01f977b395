/*
 * Turns text, key presses and pointer actions into XTEST events. typeText() and key() each read a
 * fresh Keyboard, and keyFor() searches it for a keycode that gives the wanted keysym. When there
 * is none, it binds a keycode for the moment and notes that in m_bindings, which outlives the call
 * so that the binding can be used again. Clients look symbols up late, so a binding is changed or
 * cleared only after a settling time. restoreBindings() gives the keycodes back and needs a
 * connection that still works.
 */
#include "deskhand/X11Desktop.h"
#include "deskhand/X11Support.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <cmath>
#include <thread>

namespace deskhand {

// The core keyboard map, read afresh for each tool call (the user may switch layouts).
struct X11Desktop::Keyboard {
    int minimum = 0;
    int maximum = 0;
    int width = 0; // keysyms per keycode
    // Allocated by Xlib and freed in the destructor, which is why copying is disabled. It may be
    // null, and at() allows for that.
    KeySym* map = nullptr;

    explicit Keyboard(Display* d)
    {
        XDisplayKeycodes(d, &minimum, &maximum);
        // The third argument is a count of keycodes, not the last one: a range of 8 to 255 gives
        // 248 rows of `width` keysyms.
        map = XGetKeyboardMapping(d, KeyCode(minimum), maximum - minimum + 1, &width);
    }
    ~Keyboard() { if (map) XFree(map); }
    Keyboard(const Keyboard&) = delete;
    Keyboard& operator=(const Keyboard&) = delete;

    KeySym at(int keycode, int column) const
    {
        if (!map || column >= width) return NoSymbol;
        // One row per keycode, starting at the minimum. With minimum 8 and width 7, column 1 of
        // keycode 38 is at index 30 * 7 + 1 = 211.
        return map[(keycode - minimum) * width + column];
    }
    // Level 1 and 2 of the first group; a letter listed alone has its capital on level 2.
    std::pair<KeySym, KeySym> levels(int keycode) const
    {
        const KeySym first = at(keycode, 0);
        KeySym second = at(keycode, 1);
        if (second == NoSymbol) {
            KeySym lower = NoSymbol, upper = NoSymbol;
            XConvertCase(first, &lower, &upper);
            // A key listing just `a` gives {a, A}. One listing just `1` has no case, so both
            // levels are `1`, and keyFor() finds it on the plain level without Shift.
            second = lower != upper ? upper : first;
        }
        return {first, second};
    }
    bool spare(int keycode) const
    {
        for (int column = 0; column < width; ++column)
            if (at(keycode, column) != NoSymbol) return false;
        return true;
    }
};

namespace {
// A client looks the new symbol up when the key event reaches it, possibly well after we sent
// it: a binding is given back only once this much time has passed since its last press.
constexpr auto bindingSettleTime = std::chrono::milliseconds(100);

KeySym keysymFor(char32_t c)
{
    switch (c) {
    case U'\n':
    case U'\r': return XK_Return;
    case U'\t': return XK_Tab;
    case U'\b': return XK_BackSpace;
    case 0x1b: return XK_Escape;
    case 0x7f: return XK_Delete;
    default: break;
    }
    if (c < 0x20 || (c >= 0x80 && c < 0xa0)) return NoSymbol; // other control characters type nothing
    if (c <= 0xff) return KeySym(c);                          // Latin-1 keysyms are the code points
    // Beyond Latin-1, X marks a Unicode keysym by adding 0x01000000 to the code point: U+20AC
    // becomes 0x010020AC. keyFor() compares numbers, so a key listed under another keysym for the
    // same character does not match and a binding is made instead.
    return KeySym(0x01000000 | c);
}
} // namespace

void X11Desktop::movePointer(Point point)
{
    Display* d = display();
    if (!d) return;
    // Screen -1 means the one the pointer is on. Flooring picks the pixel that contains the point,
    // so 10.9 becomes 10, as onScreen() expects.
    XTestFakeMotionEvent(d, -1, int(std::floor(point.x)), int(std::floor(point.y)), CurrentTime);
    XFlush(d);
}

void X11Desktop::button(int number, bool pressed)
{
    Display* d = display();
    if (!d) return;
    // Press and release are separate calls, which lets a caller move the pointer in between to
    // drag. The caller has to send the matching release.
    XTestFakeButtonEvent(d, unsigned(number), pressed ? True : False, CurrentTime);
    XFlush(d);
}

std::optional<std::pair<unsigned, bool>> X11Desktop::keyFor(unsigned long keysym, Keyboard& keyboard)
{
    for (Binding& binding : m_bindings) {
        // Our record alone is not enough, since another program may have changed the keycode
        // since; the map just read must agree. Renewing lastUse keeps the binding from being
        // replaced before this press is handled.
        if (binding.keysym == keysym && keyboard.at(int(binding.keycode), 0) == keysym) {
            binding.lastUse = Clock::now();
            return std::pair{binding.keycode, false};
        }
    }
    // The lowest keycode that has the symbol wins, and its plain level is tried before the shifted
    // one, so Shift is requested only where it is needed.
    for (int keycode = keyboard.minimum; keycode <= keyboard.maximum; ++keycode) {
        const auto [plain, shifted] = keyboard.levels(keycode);
        if (plain == keysym) return std::pair{unsigned(keycode), false};
        if (shifted == keysym) return std::pair{unsigned(keycode), true};
    }
    // No key gives it: lend it a keycode that has no symbol, or the binding used longest ago.
    m_bindings.removeIf([&](const Binding& b) { return keyboard.at(int(b.keycode), 0) != KeySym(b.keysym); });
    unsigned keycode = 0;
    for (int candidate = keyboard.maximum; candidate >= keyboard.minimum && keycode == 0; --candidate) {
        const bool ours = std::any_of(m_bindings.begin(), m_bindings.end(),
                                      [&](const Binding& b) { return b.keycode == unsigned(candidate); });
        if (!ours && keyboard.spare(candidate)) keycode = unsigned(candidate);
    }
    if (keycode == 0) {
        // With no free keycode and no binding to replace, the symbol cannot be produced:
        // typeText() skips the character and key() returns false.
        if (m_bindings.isEmpty()) return std::nullopt;
        auto oldest = std::min_element(m_bindings.begin(), m_bindings.end(),
                                       [](const Binding& a, const Binding& b) { return a.lastUse < b.lastUse; });
        // Earlier presses of the old symbol must reach the server and be looked up before its
        // keycode changes meaning. If it was last used 30 ms ago, this sleeps for the remaining 70
        // ms.
        XSync(m_display, False);
        std::this_thread::sleep_until(oldest->lastUse + bindingSettleTime);
        keycode = oldest->keycode;
        m_bindings.erase(oldest);
    }
    // Both levels get the same keysym, so the key gives it whether or not Shift is held, and the
    // result can report that no Shift is needed.
    KeySym symbols[2] = {KeySym(keysym), KeySym(keysym)};
    XChangeKeyboardMapping(m_display, int(keycode), 2, symbols, 1);
    // Keep our copy of the map in step, so the next lookups see the binding.
    if (keyboard.map && keyboard.width >= 2) {
        KeySym* row = keyboard.map + (int(keycode) - keyboard.minimum) * keyboard.width;
        row[0] = row[1] = KeySym(keysym);
    }
    // Recorded so that later calls can use the keycode again and restoreBindings() can clear it.
    m_bindings.append(Binding{keycode, keysym, Clock::now()});
    return std::pair{keycode, false};
}

void X11Desktop::pressKey(unsigned keycode, bool shifted)
{
    const KeyCode shift = XKeysymToKeycode(m_display, XK_Shift_L);
    // Shift goes down before the key and comes up after it, so the press is read on the second
    // level. Nothing is flushed here; typeText() syncs once at the end.
    if (shifted && shift) XTestFakeKeyEvent(m_display, shift, True, CurrentTime);
    XTestFakeKeyEvent(m_display, keycode, True, CurrentTime);
    XTestFakeKeyEvent(m_display, keycode, False, CurrentTime);
    if (shifted && shift) XTestFakeKeyEvent(m_display, shift, False, CurrentTime);
}

void X11Desktop::typeText(const QString& text)
{
    Display* d = display();
    if (!d) return;
    Keyboard keyboard(d);
    // Whole code points are needed, since a character such as U+1F600 takes two UTF-16 units but
    // must become one keysym.
    const QList<uint> codePoints = text.toUcs4();
    for (qsizetype i = 0; i < codePoints.size(); ++i) {
        const char32_t c = char32_t(codePoints[i]);
        // The \r of a \r\n pair is dropped and the \n types Return, so "a\r\nb" gets one line
        // break. A lone \r still types Return.
        if (c == U'\r' && i + 1 < codePoints.size() && codePoints[i + 1] == U'\n') continue; // one line break
        const KeySym keysym = keysymFor(c);
        if (keysym == NoSymbol) continue;
        if (const auto key = keyFor(keysym, keyboard)) pressKey(key->first, key->second);
    }
    XSync(d, False);
}

bool X11Desktop::key(quint32 keysym, Modifiers modifiers)
{
    Display* d = display();
    if (!d) return false;
    Keyboard keyboard(d);
    const auto key = keyFor(keysym, keyboard);
    if (!key) return false;
    // Shift joins the requested modifiers as a flag, so it is pressed once even when the caller
    // asked for it too. Control with `A` on a plain letter key becomes Control, Shift and that
    // key.
    if (key->second) modifiers |= ShiftModifier;
    QList<KeyCode> held;
    for (const auto& [flag, symbol] : {std::pair{ControlModifier, XK_Control_L}, std::pair{ShiftModifier, XK_Shift_L},
                                       std::pair{AltModifier, XK_Alt_L}}) {
        if (!(modifiers & flag)) continue;
        const KeyCode code = XKeysymToKeycode(d, symbol);
        // All modifier keycodes are looked up before the first press, so leaving here does not
        // leave a modifier held down.
        if (code == 0) return false;
        held.append(code);
    }
    for (const KeyCode code : held) XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, key->first, True, CurrentTime);
    XTestFakeKeyEvent(d, key->first, False, CurrentTime);
    // Released in reverse order, with the key itself already up, so the modifiers cover the whole
    // press.
    for (auto it = held.rbegin(); it != held.rend(); ++it) XTestFakeKeyEvent(d, *it, False, CurrentTime);
    XSync(d, False);
    // The sync above notices a connection that died on the way, and the exit handler has then set
    // the flag.
    return !m_lost;
}

void X11Desktop::restoreBindings()
{
    if (m_bindings.isEmpty()) return;
    Clock::time_point last{};
    // Waiting for the most recent use covers the older bindings as well.
    for (const Binding& binding : m_bindings) last = std::max(last, binding.lastUse);
    XSync(m_display, False);
    std::this_thread::sleep_until(last + bindingSettleTime);
    // Read again after the wait, because the user or another program may have remapped these
    // keycodes since they were bound.
    Keyboard keyboard(m_display);
    KeySym none[2] = {NoSymbol, NoSymbol};
    for (const Binding& binding : m_bindings) {
        // Only a keycode that still holds what we put there is ours to clear.
        if (keyboard.at(int(binding.keycode), 0) == KeySym(binding.keysym))
            XChangeKeyboardMapping(m_display, int(binding.keycode), 2, none, 1);
    }
    // Waits until the server has handled the changes, before the destructor goes on to close the
    // connection.
    XSync(m_display, False);
    m_bindings.clear();
}

} // namespace deskhand
