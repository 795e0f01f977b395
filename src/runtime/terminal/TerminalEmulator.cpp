#include "runtime/terminal/TerminalEmulator.h"

#include "runtime/terminal/TerminalSequenceGuard.h"

#include <QList>
#include <algorithm>
#include <vterm.h>

namespace {
constexpr size_t cellCodePoints = VTERM_MAX_CHARS_PER_CELL;
// Code points asked of the library at a time, whether it joins them to a character.
constexpr size_t probedMarks = 32;

int clampDimension(int value)
{
    return std::clamp(value, 1, TerminalEmulator::maximumDimension);
}

TerminalEmulator::Color colorFrom(const VTermColor& color)
{
    if (VTERM_COLOR_IS_DEFAULT_FG(&color) || VTERM_COLOR_IS_DEFAULT_BG(&color)) return {};
    if (VTERM_COLOR_IS_INDEXED(&color)) return TerminalEmulator::Color::fromIndex(color.indexed.idx);
    return TerminalEmulator::Color::fromRgb(color.rgb.red, color.rgb.green, color.rgb.blue);
}

void eraseClusters(TerminalEmulator::Line& line, int from, int to)
{
    auto& clusters = line.clusters;
    if (clusters.empty()) return;
    clusters.erase(std::remove_if(clusters.begin(), clusters.end(),
                                  [&](const auto& entry) { return entry.first >= from && entry.first < to; }),
                   clusters.end());
}

// As libvterm's own screen reads its cells: a cell is wide when the next one is marked covered,
// whatever came to it since (its wide character's right half overwritten, or the two parted by a
// shift). Cells from..to changed; their neighbours follow.
void settleWidths(TerminalEmulator::Line& line, int from, int to)
{
    auto& cells = line.cells;
    const int columns = int(cells.size());
    for (int c = std::max(from - 1, 0); c < std::min(to + 1, columns); ++c) {
        TerminalEmulator::Cell& cell = cells[size_t(c)];
        if (cell.width != 0) cell.width = c + 1 < columns && cells[size_t(c + 1)].width == 0 ? 2 : 1;
    }
}

// The SGR that gives libvterm's pen back as it is now.
QByteArray penSgr(VTermState* state)
{
    QByteArray sgr = "\x1b[0";
    VTermValue value;
    const auto flag = [&](VTermAttr attr, const char* on) {
        if (vterm_state_get_penattr(state, attr, &value) && value.boolean) sgr += on;
    };
    flag(VTERM_ATTR_BOLD, ";1");
    flag(VTERM_ATTR_ITALIC, ";3");
    flag(VTERM_ATTR_BLINK, ";5");
    flag(VTERM_ATTR_REVERSE, ";7");
    flag(VTERM_ATTR_STRIKE, ";9");
    if (vterm_state_get_penattr(state, VTERM_ATTR_UNDERLINE, &value) && value.number) {
        static const char* const underlines[] = {"", ";4", ";21", ";4:3"};
        sgr += underlines[std::clamp(value.number, 0, 3)];
    }
    if (vterm_state_get_penattr(state, VTERM_ATTR_FONT, &value) && value.number > 0)
        sgr += ';' + QByteArray::number(10 + std::clamp(value.number, 0, 9));
    for (const auto& [attr, base] : {std::pair{VTERM_ATTR_FOREGROUND, 38}, std::pair{VTERM_ATTR_BACKGROUND, 48}}) {
        if (!vterm_state_get_penattr(state, attr, &value)) continue;
        const VTermColor& color = value.color;
        if (VTERM_COLOR_IS_DEFAULT_FG(&color) || VTERM_COLOR_IS_DEFAULT_BG(&color)) continue;
        if (VTERM_COLOR_IS_INDEXED(&color)) sgr += ';' + QByteArray::number(base) + ";5;" + QByteArray::number(color.indexed.idx);
        else
            sgr += ';' + QByteArray::number(base) + ";2;" + QByteArray::number(color.rgb.red) + ';'
                   + QByteArray::number(color.rgb.green) + ';' + QByteArray::number(color.rgb.blue);
    }
    return sgr + 'm';
}

// The numbers of a reply such as "ESC P 1 $ r 3;7 r ESC \\" or "ESC [ ? 6 ; 1 $ y", after its
// `marker`.
QList<int> replyNumbers(const QByteArray& reply, const char* marker)
{
    QList<int> numbers;
    const qsizetype at = reply.indexOf(marker);
    if (at < 0) return numbers;
    int value = -1;
    for (qsizetype i = at + qstrlen(marker); i < reply.size(); ++i) {
        const char c = reply[i];
        if (c >= '0' && c <= '9') {
            value = std::max(value, 0) * 10 + (c - '0');
        } else {
            if (value >= 0) numbers << value;
            value = -1;
            if (c != ';') break;
        }
    }
    return numbers;
}
} // namespace

struct TerminalEmulator::VTermHandles {
    VTerm* vt = nullptr;
    VTermState* state = nullptr;
    // Everything written passes through it: the library trusts its input.
    TerminalSequenceGuard guard;
    // Of the last character drawn: a repeat with nothing of width to repeat never ends.
    int lastGlyphWidth = 0;
    // Where the last character was drawn, for marks that come after it in a later write.
    VTermPos lastGlyph{-1, -1};
    // The cursor's looks, which a saved cursor carries.
    bool cursorBlink = true;
    int cursorShape = VTERM_PROP_CURSORSHAPE_BLOCK;
    // While set, what the library answers goes here rather than to the program.
    QByteArray* capture = nullptr;
    // A one-line screen of the library's, asked which characters it joins to the one before.
    VTerm* probe = nullptr;
    std::u32string probed;
    ~VTermHandles()
    {
        if (vt) vterm_free(vt);
        if (probe) vterm_free(probe);
    }
};

// libvterm's state layer calls these with the emulator as its user data.
struct TerminalEmulator::Callbacks {
    static TerminalEmulator& self(void* user) { return *static_cast<TerminalEmulator*>(user); }

    static int putglyph(VTermGlyphInfo* info, VTermPos pos, void* user)
    {
        TerminalEmulator& e = self(user);
        e.m_vterm->lastGlyphWidth = info->width;
        e.m_vterm->lastGlyph = pos;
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
        if (width == 2 && pos.col + 1 < e.m_columns) {
            // The library marks the column covered and leaves the rest of it.
            Cell& covered = line.cells[size_t(pos.col + 1)];
            covered.ch = 0;
            covered.width = 0;
        }
        settleWidths(line, pos.col, pos.col + width);
        e.markDirty(pos.row);
        return 1;
    }

    static int movecursor(VTermPos pos, VTermPos oldpos, int visible, void* user)
    {
        TerminalEmulator& e = self(user);
        e.markDirty(oldpos.row);
        e.m_cursor.row = pos.row;
        e.m_cursor.column = pos.col;
        e.markDirty(pos.row);
        return 1;
    }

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
        case VTERM_PROP_CURSORBLINK: e.m_vterm->cursorBlink = value->boolean; break;
        case VTERM_PROP_CURSORSHAPE: e.m_vterm->cursorShape = value->number; break;
        case VTERM_PROP_ALTSCREEN: {
            const bool alt = value->boolean;
            if (alt == e.m_altScreen) break;
            e.m_altScreen = alt;
            if (alt) {
                for (Line& line : e.m_screens[1]) e.clearLine(line, 0, e.m_columns);
            }
            e.markAllDirty();
            break;
        }
        case VTERM_PROP_TITLE:
            // A program may send a title of any length: keep its start.
            e.m_title = QString::fromUtf8(QByteArrayView(value->string ? value->string : "").first(
                                              std::min<qsizetype>(qstrlen(value->string ? value->string : ""),
                                                                  maximumTitleLength * 4)))
                            .left(maximumTitleLength);
            break;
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

    static int resize(int rows, int columns, VTermPos* delta, void* user)
    {
        TerminalEmulator& e = self(user);
        const int oldRows = e.m_rows;
        for (int screen = 0; screen < 2; ++screen) {
            std::vector<Line>& lines = e.m_screens[screen];
            std::rotate(lines.begin(), lines.begin() + e.m_top[screen], lines.end());
            e.m_top[screen] = 0;
            int removed = 0;
            if (rows < oldRows) {
                // Blank rows under the cursor go first, then rows above it, to the scroll-back.
                const bool current = (screen == 1) == e.m_altScreen;
                const int below = current ? std::max(0, oldRows - 1 - e.m_cursor.row) : oldRows - rows;
                const int fromBottom = std::min(below, oldRows - rows);
                lines.resize(size_t(oldRows - fromBottom));
                removed = oldRows - rows - fromBottom;
                for (int i = 0; i < removed; ++i) {
                    if (screen == 0) e.pushScrollback(std::move(lines[size_t(i)]));
                }
                lines.erase(lines.begin(), lines.begin() + removed);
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

    static int output(const char* data, size_t size, void* user)
    {
        TerminalEmulator& e = self(user);
        if (e.m_vterm->capture) e.m_vterm->capture->append(data, qsizetype(size));
        else if (e.onReply) e.onReply(data, size);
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
    vterm_state_set_callbacks(m_vterm->state, &callbacks, this);
    vterm_state_reset(m_vterm->state, 1);
    TerminalSequenceGuard& guard = m_vterm->guard;
    guard.setScreenSize(m_rows, m_columns);
    guard.onOutput = [vt = m_vterm->vt](const char* data, size_t size) { vterm_input_write(vt, data, size); };
    guard.canRepeat = [handles = m_vterm.get()] { return handles->lastGlyphWidth > 0; };
    guard.joinMarks = [this](const char* data, size_t size) { return joinMarks(data, size); };
    guard.onAnswer = [this](const char* data, size_t size) {
        if (onReply) onReply(data, size);
    };
}

TerminalEmulator::~TerminalEmulator() = default;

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

void TerminalEmulator::write(const char* data, size_t size)
{
    if (size == 0) return;
    m_vterm->guard.write(data, size);
    syncCursor();
    ++m_revision;
}

// The library does not report every move (a restored cursor in origin mode): after each write the
// cursor is where it says.
void TerminalEmulator::syncCursor()
{
    VTermPos pos;
    vterm_state_get_cursorpos(m_vterm->state, &pos);
    if (pos.row == m_cursor.row && pos.col == m_cursor.column) return;
    markDirty(m_cursor.row);
    m_cursor.row = pos.row;
    m_cursor.column = pos.col;
    markDirty(m_cursor.row);
}

// The library joins a mark to the character before it when both come in one write, or when the
// cursor sits right after that character, as it does after one of no width, whatever the write.
// At the end of a line the cursor stays on it (a wrap pending), so a mark in the next write would
// land alone on the next line: the marks go where one write puts them. As on the library's screen,
// a cell shows its first VTERM_MAX_CHARS_PER_CELL code points and the marks past them are dropped.
size_t TerminalEmulator::joinMarks(const char* data, size_t size)
{
    const VTermPos glyph = m_vterm->lastGlyph;
    if (glyph.row != m_cursor.row || glyph.row < 0 || glyph.row >= m_rows || glyph.col < 0 || glyph.col >= m_columns)
        return 0;
    // Only a character the cursor still stands on needs it: with the cursor right after it (past
    // one of no width too), the library joins the marks itself.
    if (glyph.col != m_cursor.column || m_vterm->lastGlyphWidth <= 0) return 0;
    Line& line = row(glyph.row);
    if (line.cells[size_t(glyph.col)].ch == 0) return 0;
    std::u32string text = line.cellText(glyph.col);
    const size_t kept = text.size();
    size_t at = 0;
    for (;;) {
        // The code points at the front, whole, a batch at a time.
        std::u32string marks;
        std::vector<size_t> ends;
        size_t next = at;
        while (next < size && marks.size() < probedMarks) {
            const auto lead = static_cast<unsigned char>(data[next]);
            const int length = lead < 0x80 ? 1 : lead >= 0xf0 && lead < 0xf8 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc2 ? 2 : 0;
            if (lead < 0x80 || length == 0 || next + size_t(length) > size) break;
            char32_t point = lead & (0x7f >> length);
            bool whole = true;
            for (int k = 1; k < length; ++k) {
                const auto following = static_cast<unsigned char>(data[next + size_t(k)]);
                whole = whole && (following & 0xc0) == 0x80;
                point = point << 6 | (following & 0x3f);
            }
            if (!whole) break;
            marks += point;
            next += size_t(length);
            ends.push_back(next);
        }
        const size_t joined = joinedMarks(marks);
        if (joined == 0) break;
        if (text.size() < cellCodePoints) text += marks.substr(0, std::min(joined, cellCodePoints - text.size()));
        at = ends[joined - 1];
        if (joined < probedMarks) break;
    }
    if (text.size() > kept) {
        eraseClusters(line, glyph.col, glyph.col + 1);
        line.clusters.emplace_back(glyph.col, std::move(text));
        markDirty(glyph.row);
    }
    return at;
}

// How many of `marks` (probedMarks at most), from the front, the library joins to the character
// before them.
size_t TerminalEmulator::joinedMarks(const std::u32string& marks)
{
    if (marks.empty()) return 0;
    VTermHandles& handles = *m_vterm;
    static const VTermStateCallbacks callbacks = [] {
        VTermStateCallbacks c{};
        c.putglyph = [](VTermGlyphInfo* info, VTermPos, void* user) {
            auto& probed = *static_cast<std::u32string*>(user);
            if (!probed.empty()) return 1;
            for (int i = 0; info->chars[i]; ++i) probed += char32_t(info->chars[i]);
            return 1;
        };
        return c;
    }();
    if (!handles.probe) {
        // Wide enough for a character and the marks, each of two columns at most: it never wraps.
        handles.probe = vterm_new(1, int(2 * probedMarks + 4));
        vterm_set_utf8(handles.probe, 1);
        VTermState* state = vterm_obtain_state(handles.probe);
        vterm_state_set_callbacks(state, &callbacks, &handles.probed);
        vterm_state_reset(state, 1);
    }
    handles.probed.clear();
    const QByteArray text = "\ra" + QString::fromStdU32String(marks).toUtf8();
    vterm_input_write(handles.probe, text.constData(), size_t(text.size()));
    return handles.probed.empty() ? 0 : std::min(handles.probed.size() - 1, marks.size());
}

void TerminalEmulator::resize(int rows, int columns)
{
    rows = clampDimension(rows);
    columns = clampDimension(columns);
    if (rows == m_rows && columns == m_columns) return;
    const bool smaller = rows < m_rows || columns < m_columns;
    // Rows move: a mark that comes next no longer follows the last character drawn.
    m_vterm->lastGlyph = VTermPos{-1, -1};
    vterm_set_size(m_vterm->vt, rows, columns);
    if (!smaller) return;
    // libvterm keeps the margins and the saved cursor of the larger screen, and would then move
    // lines, cells or the cursor past the smaller one's, in memory it does not own. Both come back
    // within the screen and keep what fits: the margins are set anew from what the library reports
    // (it bounds them itself), the saved cursor is restored, moved within and saved again with its
    // pen and looks; then the current cursor, pen and looks are put back, with the origin mode.
    VTermPos cursor;
    vterm_state_get_cursorpos(m_vterm->state, &cursor);
    const QList<int> vertical = replyNumbers(ask("\x1bP$qr\x1b\\"), "$r");
    const QList<int> horizontal = replyNumbers(ask("\x1bP$qs\x1b\\"), "$r");
    const bool origin = replyNumbers(ask("\x1b[?6$p"), "?6;").value(0) == 1;
    const bool sideMargins = replyNumbers(ask("\x1b[?69$p"), "?69;").value(0) == 1;
    const QByteArray pen = penSgr(m_vterm->state);
    const QByteArray looks = QByteArray(m_cursor.visible ? "\x1b[?25h\x1b[" : "\x1b[?25l\x1b[")
                             + QByteArray::number(std::clamp(m_vterm->cursorShape, 1, 3) * 2 - (m_vterm->cursorBlink ? 1 : 0))
                             + " q";
    const auto write = [&](const QByteArray& bytes) { vterm_input_write(m_vterm->vt, bytes.constData(), size_t(bytes.size())); };
    write(sideMargins ? "\x1b[?6l\x1b[r\x1b[s\x1b" "8" : "\x1b[?6l\x1b[r\x1b" "8");
    VTermPos saved;
    vterm_state_get_cursorpos(m_vterm->state, &saved);
    write("\x1b[" + QByteArray::number(std::clamp(saved.row, 0, rows - 1) + 1) + ';'
          + QByteArray::number(std::clamp(saved.col, 0, columns - 1) + 1) + "H\x1b" "7");
    const auto margins = [](const QList<int>& numbers, char final) {
        return numbers.size() == 2 ? "\x1b[" + QByteArray::number(numbers[0]) + ';' + QByteArray::number(numbers[1]) + final
                                   : QByteArray();
    };
    write(pen + looks + margins(vertical, 'r') + (sideMargins ? margins(horizontal, 's') : QByteArray()));
    int top = 0;
    int left = 0;
    if (origin) {
        write("\x1b[?6h");
        VTermPos home;
        vterm_state_get_cursorpos(m_vterm->state, &home);
        top = home.row;
        left = home.col;
    }
    write("\x1b[" + QByteArray::number(std::max(cursor.row - top, 0) + 1) + ';'
          + QByteArray::number(std::max(cursor.col - left, 0) + 1) + 'H');
    syncCursor();
}

// What the library answers `query`, kept from the program.
QByteArray TerminalEmulator::ask(const QByteArray& query)
{
    QByteArray answer;
    m_vterm->capture = &answer;
    vterm_input_write(m_vterm->vt, query.constData(), size_t(query.size()));
    m_vterm->capture = nullptr;
    return answer;
}

void TerminalEmulator::sendKey(int vtermKey, int modifiers)
{
    vterm_keyboard_key(m_vterm->vt, VTermKey(vtermKey), VTermModifier(modifiers & VTERM_ALL_MODS_MASK));
}

void TerminalEmulator::sendCharacter(char32_t character, int modifiers)
{
    vterm_keyboard_unichar(m_vterm->vt, uint32_t(character), VTermModifier(modifiers & VTERM_ALL_MODS_MASK));
}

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

void TerminalEmulator::mouseButton(int button, bool pressed, int modifiers)
{
    if (m_mouseMode == MouseMode::none) return;
    vterm_mouse_button(m_vterm->vt, button, pressed, VTermModifier(modifiers & VTERM_ALL_MODS_MASK));
}

int TerminalEmulator::scrollbackCount() const
{
    return int(m_scrollback.size());
}

const TerminalEmulator::Line& TerminalEmulator::line(int index) const
{
    const int scrollback = scrollbackCount();
    if (index < scrollback) return m_scrollback[size_t(std::max(index, 0))];
    return screenLine(index - scrollback);
}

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

void TerminalEmulator::clearLine(Line& line, int from, int to)
{
    from = std::max(from, 0);
    to = std::min(to, int(line.cells.size()));
    if (from >= to) return;
    Cell blank;
    blank.bg = m_pen.bg;
    std::fill(line.cells.begin() + from, line.cells.begin() + to, blank);
    eraseClusters(line, from, to);
    settleWidths(line, from, to);
}

// Cells left..right of `to` become those of `from` (another line or, shifted, the same one), with
// their clusters; the columns no cell comes to are cleared.
void TerminalEmulator::copyCells(Line& to, const Line& from, int left, int right, int shift)
{
    const int sourceLeft = std::max(left + shift, left);
    const int sourceRight = std::min(right + shift, right);
    std::vector<std::pair<int, std::u32string>> moved;
    for (const auto& cluster : from.clusters) {
        if (cluster.first >= sourceLeft && cluster.first < sourceRight) moved.emplace_back(cluster.first - shift, cluster.second);
    }
    eraseClusters(to, left, right);
    if (sourceLeft < sourceRight) {
        if (shift >= 0) std::copy(from.cells.begin() + sourceLeft, from.cells.begin() + sourceRight, to.cells.begin() + (sourceLeft - shift));
        else std::copy_backward(from.cells.begin() + sourceLeft, from.cells.begin() + sourceRight, to.cells.begin() + (sourceRight - shift));
    }
    for (auto& cluster : moved) to.clusters.push_back(std::move(cluster));
    if (shift > 0) clearLine(to, std::max(right - shift, left), right);
    else if (shift < 0) clearLine(to, left, std::min(left - shift, right));
    settleWidths(to, left, right);
}

void TerminalEmulator::pushScrollback(Line&& line)
{
    if (int(m_scrollback.size()) >= scrollbackLimit) m_scrollback.pop_front();
    m_scrollback.push_back(std::move(line));
}

void TerminalEmulator::scrollUp(int top, int bottom, int left, int right, int count)
{
    top = std::max(top, 0);
    bottom = std::min(bottom, m_rows);
    if (top >= bottom) return;
    count = std::min(count, bottom - top);
    const bool fullWidth = left <= 0 && right >= m_columns;
    const int screen = m_altScreen ? 1 : 0;
    if (!fullWidth) {
        for (int r = top; r < bottom; ++r) {
            Line& line = row(r);
            if (r + count < bottom) {
                copyCells(line, row(r + count), left, right, 0);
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
    for (int r = bottom - 1; r >= top; --r) {
        Line& line = row(r);
        if (r - count >= top) {
            if (fullWidth) {
                std::swap(line, row(r - count));
                continue;
            }
            copyCells(line, row(r - count), left, right, 0);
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
    if (left >= right) return;
    const int shift = std::clamp(by, left - right, right - left);
    for (int r = std::max(top, 0); r < std::min(bottom, m_rows); ++r) {
        Line& line = row(r);
        copyCells(line, line, left, right, shift);
        markDirty(r);
    }
}

QString TerminalEmulator::Line::text(int from, int to) const
{
    const int size = int(cells.size());
    if (to < 0 || to > size) to = size;
    from = std::max(from, 0);
    int last = to;
    while (last > from && cells[size_t(last - 1)].ch == 0 && !covered(last - 1)) --last;
    QString result;
    for (int c = from; c < last; ++c) {
        if (covered(c)) continue;
        const std::u32string text = cellText(c);
        if (text.empty()) result += u' ';
        else result += QString::fromStdU32String(text);
    }
    return result;
}

bool TerminalEmulator::Line::covered(int column) const
{
    return column > 0 && column < int(cells.size()) && cells[size_t(column)].width == 0 && cells[size_t(column - 1)].width == 2;
}

std::u32string TerminalEmulator::Line::cellText(int column) const
{
    if (column < 0 || column >= int(cells.size())) return {};
    for (const auto& cluster : clusters) {
        if (cluster.first == column) return cluster.second;
    }
    const char32_t ch = cells[size_t(column)].ch;
    return ch ? std::u32string(1, ch) : std::u32string();
}
