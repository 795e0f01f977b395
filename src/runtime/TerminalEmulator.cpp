/*
 * Turns a program's output bytes into a grid of styled cells with scroll-back, and key and mouse
 * input into the bytes the program expects. Output passes through the sequence guard into
 * libvterm, whose state layer calls back with glyphs, erasures, scrolls and property changes that
 * edit the lines directly. Two screens are kept, primary and alternate, each a ring of lines whose
 * first row is at `m_top`, so a full-screen scroll moves no cells. Edits mark rows dirty for a
 * painter to collect, and libvterm's replies and encoded input leave through `onReply`.
 */
#include "runtime/TerminalEmulator.h"

#include "runtime/TerminalSequenceGuard.h"

#include <algorithm>
#include <vterm.h>

namespace {
// The lower bound matters as much as the upper: the ring arithmetic takes a remainder by the row
// count and clamps rows to `m_rows - 1`, so a size of zero would break both.
int clampDimension(int value)
{
    return std::clamp(value, 1, TerminalEmulator::maximumDimension);
}

// The default flags are tested first because libvterm sets them on top of an indexed or RGB value;
// tested later, a default colour would be stored as a fixed one. Indexed colours keep their index
// rather than being resolved to RGB here.
TerminalEmulator::Color colorFrom(const VTermColor& color)
{
    if (VTERM_COLOR_IS_DEFAULT_FG(&color) || VTERM_COLOR_IS_DEFAULT_BG(&color)) return {};
    if (VTERM_COLOR_IS_INDEXED(&color)) return TerminalEmulator::Color::fromIndex(color.indexed.idx);
    return TerminalEmulator::Color::fromRgb(color.rgb.red, color.rgb.green, color.rgb.blue);
}

// Drops the multi-character texts of columns `from` up to but not including `to`. Code that
// overwrites cells has to call it, since `cellText` looks at the clusters before the cell and
// would go on returning the old text.
void eraseClusters(TerminalEmulator::Line& line, int from, int to)
{
    auto& clusters = line.clusters;
    if (clusters.empty()) return;
    clusters.erase(std::remove_if(clusters.begin(), clusters.end(),
                                  [&](const auto& entry) { return entry.first >= from && entry.first < to; }),
                   clusters.end());
}
} // namespace

struct TerminalEmulator::VTermHandles {
    VTerm* vt = nullptr;
    // Belongs to `vt` and is freed with it, so the destructor releases only `vt`.
    VTermState* state = nullptr;
    // Everything written passes through it: the library trusts its input.
    TerminalSequenceGuard guard;
    // Of the last character drawn: a repeat with nothing of width to repeat never ends.
    int lastGlyphWidth = 0;
    ~VTermHandles()
    {
        if (vt) vterm_free(vt);
    }
};

// libvterm's state layer calls these with the emulator as its user data.
struct TerminalEmulator::Callbacks {
    static TerminalEmulator& self(void* user) { return *static_cast<TerminalEmulator*>(user); }

    // Draws one glyph with the current pen. The cell holds only the first character; a base with
    // combining marks also gets a cluster entry with the full text, keyed by its column.
    static int putglyph(VTermGlyphInfo* info, VTermPos pos, void* user)
    {
        TerminalEmulator& e = self(user);
        // Stored before the bounds check and before clamping, so a width of 0 stays visible to the
        // guard's `canRepeat`, even though the cell itself is given at least 1.
        e.m_vterm->lastGlyphWidth = info->width;
        if (pos.row < 0 || pos.row >= e.m_rows || pos.col < 0 || pos.col >= e.m_columns) return 1;
        Line& line = e.row(pos.row);
        const int width = std::clamp(info->width, 1, 2);
        eraseClusters(line, pos.col, pos.col + width);
        Cell cell = e.m_pen;
        cell.ch = info->chars[0];
        cell.width = quint8(width);
        line.cells[size_t(pos.col)] = cell;
        if (info->chars[0] && info->chars[1]) {
            std::u32string text;
            for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && info->chars[i]; ++i) text += char32_t(info->chars[i]);
            line.clusters.emplace_back(pos.col, std::move(text));
        }
        // The right half of a wide character is a cell of width 0, which `Line::text` skips so
        // that the character is not followed by a space. In the last column there is no cell to
        // cover.
        if (width == 2 && pos.col + 1 < e.m_columns) {
            Cell covered = e.m_pen;
            covered.ch = 0;
            covered.width = 0;
            line.cells[size_t(pos.col + 1)] = covered;
        }
        e.markDirty(pos.row);
        return 1;
    }

    // Both rows are marked, the old one so that the cursor is wiped from it and the new one so
    // that it is drawn there. Visibility is tracked by `settermprop` instead of the `visible`
    // argument.
    static int movecursor(VTermPos pos, VTermPos oldpos, int visible, void* user)
    {
        TerminalEmulator& e = self(user);
        e.markDirty(oldpos.row);
        e.m_cursor.row = pos.row;
        e.m_cursor.column = pos.col;
        e.markDirty(pos.row);
        return 1;
    }

    // Positive `downward` moves the content up, positive `rightward` moves it left. Returning 1
    // tells libvterm that the scroll is done; otherwise it would fall back to separate move and
    // erase callbacks.
    static int scrollrect(VTermRect rect, int downward, int rightward, void* user)
    {
        TerminalEmulator& e = self(user);
        if (downward > 0) e.scrollUp(rect.start_row, rect.end_row, rect.start_col, rect.end_col, downward);
        else if (downward < 0) e.scrollDown(rect.start_row, rect.end_row, rect.start_col, rect.end_col, -downward);
        if (rightward != 0) e.shiftColumns(rect.start_row, rect.end_row, rect.start_col, rect.end_col, rightward);
        return 1;
    }

    static int erase(VTermRect rect, int selective, void* user)
    {
        TerminalEmulator& e = self(user);
        for (int r = std::max(0, rect.start_row); r < std::min(rect.end_row, e.m_rows); ++r) {
            e.clearLine(e.row(r), rect.start_col, rect.end_col);
            e.markDirty(r);
        }
        return 1;
    }

    static int initpen(void* user)
    {
        self(user).m_pen = Cell{};
        return 1;
    }

    // Changes only the pen; glyphs drawn later copy it, and cells already on the screen keep their
    // look. Underline arrives as a style number, and any style but 0 counts as underlined.
    static int setpenattr(VTermAttr attr, VTermValue* value, void* user)
    {
        Cell& pen = self(user).m_pen;
        auto flag = [&](quint16 bit, bool on) { pen.attributes = on ? (pen.attributes | bit) : (pen.attributes & ~bit); };
        switch (attr) {
        case VTERM_ATTR_BOLD: flag(bold, value->boolean); break;
        case VTERM_ATTR_UNDERLINE: flag(underline, value->number != 0); break;
        case VTERM_ATTR_ITALIC: flag(italic, value->boolean); break;
        case VTERM_ATTR_BLINK: flag(blink, value->boolean); break;
        case VTERM_ATTR_REVERSE: flag(reverse, value->boolean); break;
        case VTERM_ATTR_STRIKE: flag(strike, value->boolean); break;
        case VTERM_ATTR_FOREGROUND: pen.fg = colorFrom(value->color); break;
        case VTERM_ATTR_BACKGROUND: pen.bg = colorFrom(value->color); break;
        default: break;
        }
        return 1;
    }

    static int settermprop(VTermProp prop, VTermValue* value, void* user)
    {
        TerminalEmulator& e = self(user);
        switch (prop) {
        case VTERM_PROP_CURSORVISIBLE:
            e.m_cursor.visible = value->boolean;
            e.markDirty(e.m_cursor.row);
            break;
        case VTERM_PROP_ALTSCREEN: {
            const bool alt = value->boolean;
            // A program may set the mode it is already in; without this test that would wipe an
            // alternate screen in use.
            if (alt == e.m_altScreen) break;
            e.m_altScreen = alt;
            if (alt) {
                // Only the alternate screen is blanked on entry. The primary one is left as it
                // was, so leaving the alternate screen just shows it again.
                for (Line& line : e.m_screens[1]) e.clearLine(line, 0, e.m_columns);
            }
            e.markAllDirty();
            break;
        }
        // UTF-8 needs at most four bytes a character, so the byte cut bounds the decoding work and
        // still leaves enough for the final cut. A null string gives an empty title.
        case VTERM_PROP_TITLE:
            // A program may send a title of any length: keep its start.
            e.m_title = QString::fromUtf8(QByteArrayView(value->string ? value->string : "").first(
                                              std::min<qsizetype>(qstrlen(value->string ? value->string : ""),
                                                                  maximumTitleLength * 4)))
                            .left(maximumTitleLength);
            break;
        // The cells are not touched, only the flag, so the whole screen has to be repainted.
        case VTERM_PROP_REVERSE:
            e.m_reverseVideo = value->boolean;
            e.markAllDirty();
            break;
        case VTERM_PROP_MOUSE:
            e.m_mouseMode = MouseMode(std::clamp(value->number, 0, 3));
            break;
        default: break;
        }
        return 1;
    }

    // Called by libvterm from within `vterm_set_size`. Both screens are refitted, not just the
    // visible one, since the program can switch between them at any time and both share `m_rows`
    // and `m_columns`.
    static int resize(int rows, int columns, VTermPos* delta, void* user)
    {
        TerminalEmulator& e = self(user);
        const int oldRows = e.m_rows;
        for (int screen = 0; screen < 2; ++screen) {
            std::vector<Line>& lines = e.m_screens[screen];
            // Unrolls the ring so that index 0 is the top row. Rows can then be cut or added at
            // either end, and the old `m_top` could lie outside the new size.
            std::rotate(lines.begin(), lines.begin() + e.m_top[screen], lines.end());
            e.m_top[screen] = 0;
            int removed = 0;
            if (rows < oldRows) {
                // Blank rows under the cursor go first, then rows above it, to the scroll-back.
                const bool current = (screen == 1) == e.m_altScreen;
                // From 24 rows to 20 with the cursor on row 22, one row lies below it: that one is
                // cut from the bottom and the other three leave at the top. The hidden screen has
                // no cursor to go by and loses all its rows from the bottom.
                const int below = current ? std::max(0, oldRows - 1 - e.m_cursor.row) : oldRows - rows;
                const int fromBottom = std::min(below, oldRows - rows);
                lines.resize(size_t(oldRows - fromBottom));
                removed = oldRows - rows - fromBottom;
                for (int i = 0; i < removed; ++i) {
                    // Rows of the alternate screen are dropped, as only the primary screen feeds
                    // the scroll-back.
                    if (screen == 0) e.pushScrollback(std::move(lines[size_t(i)]));
                }
                lines.erase(lines.begin(), lines.begin() + removed);
                // Tells libvterm how far the content moved, so that its cursor stays on the same
                // line of text; in the example above, -3.
                if (current) delta->row = -removed;
            }
            for (Line& line : lines) {
                const int old = int(line.cells.size());
                line.cells.resize(size_t(columns));
                if (columns < old) eraseClusters(line, columns, old);
                for (int c = old; c < columns; ++c) line.cells[size_t(c)] = Cell{};
                // A wide character cut in half at the new edge leaves a blank.
                if (columns < old && line.cells.back().width == 2) line.cells.back() = Cell{};
            }
            // A taller screen gains blank rows at the bottom; lines are not pulled back out of the
            // scroll-back.
            while (int(lines.size()) < rows) {
                Line line;
                line.cells.assign(size_t(columns), Cell{});
                lines.push_back(std::move(line));
            }
        }
        e.m_rows = rows;
        e.m_columns = columns;
        e.m_vterm->guard.setScreenSize(rows, columns);
        e.m_dirty.assign(size_t(rows), true);
        ++e.m_revision;
        return 1;
    }

    // Carries both answers to the program's queries and the encoded keys, pastes and mouse events.
    // With no `onReply` set the bytes are dropped.
    static int output(const char* data, size_t size, void* user)
    {
        TerminalEmulator& e = self(user);
        if (e.onReply) e.onReply(data, size);
        return 1;
    }
};

TerminalEmulator::TerminalEmulator(int rows, int columns)
    : m_vterm(std::make_unique<VTermHandles>()), m_rows(clampDimension(rows)), m_columns(clampDimension(columns))
{
    for (auto& screen : m_screens) {
        screen.resize(size_t(m_rows));
        for (Line& line : screen) line.cells.assign(size_t(m_columns), Cell{});
    }
    m_dirty.assign(size_t(m_rows), true);

    // Static because libvterm keeps the pointer to the table instead of copying it.
    static const VTermStateCallbacks callbacks = [] {
        VTermStateCallbacks c{};
        c.putglyph = Callbacks::putglyph;
        c.movecursor = Callbacks::movecursor;
        c.scrollrect = Callbacks::scrollrect;
        c.erase = Callbacks::erase;
        c.initpen = Callbacks::initpen;
        c.setpenattr = Callbacks::setpenattr;
        c.settermprop = Callbacks::settermprop;
        c.resize = Callbacks::resize;
        return c;
    }();
    m_vterm->vt = vterm_new(m_rows, m_columns);
    vterm_set_utf8(m_vterm->vt, 1);
    vterm_output_set_callback(
        m_vterm->vt, [](const char* data, size_t size, void* user) { Callbacks::output(data, size, user); }, this);
    m_vterm->state = vterm_obtain_state(m_vterm->vt);
    // The callbacks receive `this`, so the emulator must stay at the same address for as long as
    // `vt` lives. The reset that follows already calls them, which is why the screens and dirty
    // flags are sized first.
    vterm_state_set_callbacks(m_vterm->state, &callbacks, this);
    vterm_state_reset(m_vterm->state, 1);
    TerminalSequenceGuard& guard = m_vterm->guard;
    guard.setScreenSize(m_rows, m_columns);
    guard.onOutput = [vt = m_vterm->vt](const char* data, size_t size) { vterm_input_write(vt, data, size); };
    guard.canRepeat = [handles = m_vterm.get()] { return handles->lastGlyphWidth > 0; };
}

// Defined here because the unique pointer can delete `VTermHandles` only where that type is
// complete.
TerminalEmulator::~TerminalEmulator() = default;

// The usual 256-colour layout: 16 named colours, a 6×6×6 cube, then 24 greys. For index 208, `i`
// is 192, giving steps 5, 2 and 0, so 0xff8700; index 244 gives 8 + 10 × 12 = 128, so 0x808080.
// Only the low eight bits of the index count.
quint32 TerminalEmulator::indexedRgb(int index)
{
    static const quint32 named[16] = {0x000000, 0xcd3131, 0x0dbc79, 0xe5e510, 0x2472c8, 0xbc3fbc, 0x11a8cd, 0xe5e5e5,
                                      0x666666, 0xf14c4c, 0x23d18b, 0xf5f543, 0x3b8eea, 0xd670d6, 0x29b8db, 0xffffff};
    index &= 0xff;
    if (index < 16) return named[index];
    if (index < 232) {
        static const int steps[6] = {0, 95, 135, 175, 215, 255};
        const int i = index - 16;
        return quint32(steps[i / 36]) << 16 | quint32(steps[(i / 6) % 6]) << 8 | quint32(steps[i % 6]);
    }
    const quint32 grey = quint32(8 + 10 * (index - 232));
    return grey << 16 | grey << 8 | grey;
}

// The bytes may end in the middle of a sequence or character; parsing goes on with the next call.
// The revision rises for any non-empty write, whether or not a cell changed.
void TerminalEmulator::write(const char* data, size_t size)
{
    if (size == 0) return;
    m_vterm->guard.write(data, size);
    ++m_revision;
}

void TerminalEmulator::resize(int rows, int columns)
{
    rows = clampDimension(rows);
    columns = clampDimension(columns);
    if (rows == m_rows && columns == m_columns) return;
    // Worked out before `vterm_set_size`, whose callback overwrites `m_rows` and `m_columns`.
    const bool smaller = rows < m_rows || columns < m_columns;
    vterm_set_size(m_vterm->vt, rows, columns);
    if (!smaller) return;
    // libvterm keeps the margins and the saved cursor of the larger screen, and would then move
    // lines, cells or the cursor past the smaller one's, in memory it does not own. All come back
    // within the screen (CSI s resets the left and right margins, or saves the cursor when they are
    // off), the cursor where it is; the program's saved cursor becomes this one.
    VTermPos cursor;
    // Read before the margins are reset, because setting them sends the cursor home.
    vterm_state_get_cursorpos(m_vterm->state, &cursor);
    // Cursor addresses in the sequence count from 1, so row 4, column 9 becomes `5;10`. The last
    // literal is split because `\x1b7` would be read as one longer hexadecimal escape.
    const QByteArray within = "\x1b[r\x1b[s\x1b[" + QByteArray::number(cursor.row + 1) + ';'
                              + QByteArray::number(cursor.col + 1) + "H\x1b" "7";
    vterm_input_write(m_vterm->vt, within.constData(), size_t(within.size()));
}

// Returns nothing: libvterm encodes the key according to the modes the program has set, and the
// bytes come out through `onReply`.
void TerminalEmulator::sendKey(int vtermKey, int modifiers)
{
    vterm_keyboard_key(m_vterm->vt, VTermKey(vtermKey), VTermModifier(modifiers & VTERM_ALL_MODS_MASK));
}

void TerminalEmulator::sendCharacter(char32_t character, int modifiers)
{
    vterm_keyboard_unichar(m_vterm->vt, uint32_t(character), VTermModifier(modifiers & VTERM_ALL_MODS_MASK));
}

// Goes before the pasted characters, with `endPaste` after them. libvterm sends the paste markers
// only if the program has turned bracketed paste on.
void TerminalEmulator::beginPaste()
{
    vterm_keyboard_start_paste(m_vterm->vt);
}

void TerminalEmulator::endPaste()
{
    vterm_keyboard_end_paste(m_vterm->vt);
}

void TerminalEmulator::mouseMove(int row, int column, int modifiers)
{
    // libvterm reports whatever the mode; a program that did not ask gets nothing.
    if (m_mouseMode == MouseMode::none) return;
    vterm_mouse_move(m_vterm->vt, row, column, VTermModifier(modifiers & VTERM_ALL_MODS_MASK));
}

// libvterm reports the button at the position of the last `mouseMove`, so move there first.
void TerminalEmulator::mouseButton(int button, bool pressed, int modifiers)
{
    if (m_mouseMode == MouseMode::none) return;
    vterm_mouse_button(m_vterm->vt, button, pressed, VTermModifier(modifiers & VTERM_ALL_MODS_MASK));
}

int TerminalEmulator::scrollbackCount() const
{
    return int(m_scrollback.size());
}

// One index over history and screen, oldest line first: with 100 lines of scroll-back, 99 is the
// newest of them and 100 the top row of the screen. The reference is good only until the next
// write or resize.
const TerminalEmulator::Line& TerminalEmulator::line(int index) const
{
    const int scrollback = scrollbackCount();
    if (index < scrollback) return m_scrollback[size_t(std::max(index, 0))];
    return screenLine(index - scrollback);
}

// Maps a row of the visible screen to its place in the ring: with 24 rows and a top of 20, row 10
// is at 30 - 24 = 6. One subtraction is enough, as both terms are below `m_rows`.
const TerminalEmulator::Line& TerminalEmulator::screenLine(int row) const
{
    const int screen = m_altScreen ? 1 : 0;
    int index = m_top[screen] + std::clamp(row, 0, m_rows - 1);
    if (index >= m_rows) index -= m_rows;
    return m_screens[screen][size_t(index)];
}

TerminalEmulator::Line& TerminalEmulator::row(int screenRow)
{
    return const_cast<Line&>(screenLine(screenRow));
}

// Hands over the flags and leaves a cleared set in their place, so a change is reported to one
// caller only.
std::vector<bool> TerminalEmulator::takeDirtyRows()
{
    std::vector<bool> dirty(size_t(m_rows), false);
    dirty.swap(m_dirty);
    return dirty;
}

void TerminalEmulator::markDirty(int row)
{
    if (row >= 0 && row < m_rows) m_dirty[size_t(row)] = true;
}

void TerminalEmulator::markAllDirty()
{
    std::fill(m_dirty.begin(), m_dirty.end(), true);
}

// Blank cells take the pen's background, as terminals do when erasing with a colour set, but none
// of its other attributes.
void TerminalEmulator::clearLine(Line& line, int from, int to)
{
    from = std::max(from, 0);
    to = std::min(to, int(line.cells.size()));
    if (from >= to) return;
    Cell blank;
    blank.bg = m_pen.bg;
    std::fill(line.cells.begin() + from, line.cells.begin() + to, blank);
    eraseClusters(line, from, to);
}

void TerminalEmulator::pushScrollback(Line&& line)
{
    if (int(m_scrollback.size()) >= scrollbackLimit) m_scrollback.pop_front();
    m_scrollback.push_back(std::move(line));
}

// Moves rows `top` up to but not including `bottom` up by `count` and blanks the rows freed at the
// bottom. A count larger than the region is cut to its height, which blanks all of it.
void TerminalEmulator::scrollUp(int top, int bottom, int left, int right, int count)
{
    top = std::max(top, 0);
    bottom = std::min(bottom, m_rows);
    if (top >= bottom) return;
    count = std::min(count, bottom - top);
    const bool fullWidth = left <= 0 && right >= m_columns;
    const int screen = m_altScreen ? 1 : 0;
    if (!fullWidth) {
        // With side margins only part of each line moves, so cells are copied instead of swapping
        // lines. Going from the top down reads each source row before it is overwritten. Nothing
        // goes to the scroll-back here.
        for (int r = top; r < bottom; ++r) {
            Line& line = row(r);
            if (r + count < bottom) {
                const Line& from = row(r + count);
                std::copy(from.cells.begin() + left, from.cells.begin() + right, line.cells.begin() + left);
                eraseClusters(line, left, right);
                for (const auto& cluster : from.clusters) {
                    if (cluster.first >= left && cluster.first < right) line.clusters.push_back(cluster);
                }
            } else {
                clearLine(line, left, right);
            }
        }
        std::fill(m_dirty.begin() + top, m_dirty.begin() + bottom, true);
        return;
    }
    // Lines leaving the top of the primary screen go to the scroll-back, as they are.
    const bool keep = top == 0 && screen == 0;
    for (int i = 0; i < count; ++i) {
        Line& leaving = row(top + i);
        if (keep) {
            // Once the scroll-back is full, its oldest line lends its storage to the screen, so
            // steady scrolling need not allocate a new line each time. Its width may date from
            // before a resize, hence the `resize`; its old cells are blanked further down.
            Line recycled;
            if (int(m_scrollback.size()) >= scrollbackLimit) {
                recycled = std::move(m_scrollback.front());
                m_scrollback.pop_front();
            }
            m_scrollback.push_back(std::move(leaving));
            leaving = std::move(recycled);
            leaving.clusters.clear();
            leaving.cells.resize(size_t(m_columns));
        }
    }
    if (top == 0 && bottom == m_rows) {
        // The whole screen: the ring turns, and the lines that left become the bottom ones.
        m_top[screen] = (m_top[screen] + count) % m_rows;
    } else {
        // Swapping carries the leaving lines to the bottom without copying cells: A B C D E
        // scrolled by 2 becomes C D E B A, and the last two are then blanked.
        for (int r = top; r + count < bottom; ++r) std::swap(row(r), row(r + count));
    }
    for (int r = bottom - count; r < bottom; ++r) {
        Line& line = row(r);
        line.cells.resize(size_t(m_columns));
        clearLine(line, 0, m_columns);
    }
    std::fill(m_dirty.begin() + top, m_dirty.begin() + bottom, true);
}

void TerminalEmulator::scrollDown(int top, int bottom, int left, int right, int count)
{
    top = std::max(top, 0);
    bottom = std::min(bottom, m_rows);
    if (top >= bottom) return;
    count = std::min(count, bottom - top);
    const bool fullWidth = left <= 0 && right >= m_columns;
    // Runs from the bottom up, so that each source row is still intact when it is read. Whole
    // lines are swapped, and those pushed out at the bottom end up in the top `count` rows, where
    // they are blanked. No line goes to the scroll-back.
    for (int r = bottom - 1; r >= top; --r) {
        Line& line = row(r);
        if (r - count >= top) {
            if (fullWidth) {
                std::swap(line, row(r - count));
                continue;
            }
            const Line& from = row(r - count);
            std::copy(from.cells.begin() + left, from.cells.begin() + right, line.cells.begin() + left);
            eraseClusters(line, left, right);
            for (const auto& cluster : from.clusters) {
                if (cluster.first >= left && cluster.first < right) line.clusters.push_back(cluster);
            }
        } else {
            clearLine(line, left, right);
        }
    }
    std::fill(m_dirty.begin() + top, m_dirty.begin() + bottom, true);
}

void TerminalEmulator::shiftColumns(int top, int bottom, int left, int right, int by)
{
    // Positive: the cells move left (a deletion); negative: right (an insertion).
    left = std::max(left, 0);
    right = std::min(right, m_columns);
    for (int r = std::max(top, 0); r < std::min(bottom, m_rows); ++r) {
        Line& line = row(r);
        auto begin = line.cells.begin() + left;
        auto end = line.cells.begin() + right;
        const int width = right - left;
        // Limits the move to the region's width. With columns 10 to 79 and `by` 3, cells 13 to 79
        // move to 10 to 76 and 77 to 79 are blanked; with -3, cells 10 to 76 move to 13 to 79 and
        // 10 to 12 are blanked.
        const int shift = std::min(std::abs(by), width);
        eraseClusters(line, left, right);
        if (by > 0) {
            std::move(begin + shift, end, begin);
            clearLine(line, right - shift, right);
        } else {
            // The ranges overlap, so a move to the right has to start from the far end or it would
            // overwrite cells not yet moved.
            std::move_backward(begin, end - shift, end);
            clearLine(line, left, left + shift);
        }
        markDirty(r);
    }
}

// Text of columns `from` up to but not including `to`; a negative `to` means the end of the line.
QString TerminalEmulator::Line::text(int from, int to) const
{
    const int size = int(cells.size());
    if (to < 0 || to > size) to = size;
    from = std::max(from, 0);
    // Never-written cells at the end are trimmed, while those between characters become spaces:
    // `a`, blank, `b`, blank gives "a b". A covered cell of width 0 stops the trimming, so a wide
    // character at the end is kept, and so are spaces the program wrote.
    int last = to;
    while (last > from && cells[size_t(last - 1)].ch == 0 && cells[size_t(last - 1)].width != 0) --last;
    QString result;
    for (int c = from; c < last; ++c) {
        const Cell& cell = cells[size_t(c)];
        if (cell.width == 0) continue;
        const std::u32string text = cellText(c);
        if (text.empty()) result += u' ';
        else result += QString::fromStdU32String(text);
    }
    return result;
}

// The full text of a cell, combining marks included. Empty for a blank cell, for the covered half
// of a wide character and for a column outside the line.
std::u32string TerminalEmulator::Line::cellText(int column) const
{
    if (column < 0 || column >= int(cells.size())) return {};
    for (const auto& cluster : clusters) {
        if (cluster.first == column) return cluster.second;
    }
    const char32_t ch = cells[size_t(column)].ch;
    return ch ? std::u32string(1, ch) : std::u32string();
}
