#pragma once

// libvterm's own screen beside a TerminalEmulator, shared by the differential fuzz target and the
// tests: the same bytes go to both (the emulator's cut into writes, the library's whole) and then
// every cell and the cursor must agree.
//
// The differential input's back, read byte by byte from the end, gives the screen's size and
// where the output is cut; its front picks, token by token, well-formed output the guard has no
// reason to change: text (wide characters, marks, joined emoji), controls, cursor moves, edits,
// margins, modes, pens, saved cursors, the alternate screen, titles and status requests the
// library knows.
#include "TerminalEmulatorInput.h"

#include <string>
#include <vterm.h>

namespace terminalfuzz {

class ReferenceScreen {
public:
    ReferenceScreen(int rows, int columns) : m_rows(rows), m_columns(columns)
    {
        m_vt = vterm_new(rows, columns);
        vterm_set_utf8(m_vt, 1);
        vterm_output_set_callback(m_vt, [](const char*, size_t, void*) {}, nullptr);
        m_screen = vterm_obtain_screen(m_vt);
        vterm_screen_enable_altscreen(m_screen, 1);
        vterm_screen_reset(m_screen, 1);
    }
    ~ReferenceScreen() { vterm_free(m_vt); }
    ReferenceScreen(const ReferenceScreen&) = delete;
    ReferenceScreen& operator=(const ReferenceScreen&) = delete;

    void write(const std::string& bytes) { vterm_input_write(m_vt, bytes.data(), bytes.size()); }
    VTermScreen* screen() const { return m_screen; }

    // The first place the emulator's screen differs from the library's, or nothing.
    std::string difference(const TerminalEmulator& e) const
    {
        if (e.rows() != m_rows || e.columns() != m_columns) return "the size";
        VTermPos cursor;
        vterm_state_get_cursorpos(vterm_obtain_state(m_vt), &cursor);
        if (cursor.row != e.cursor().row || cursor.col != e.cursor().column)
            return "the cursor at " + position(e.cursor().row, e.cursor().column) + ", the library's at "
                   + position(cursor.row, cursor.col);
        for (int row = 0; row < m_rows; ++row) {
            const TerminalEmulator::Line& line = e.screenLine(row);
            for (int column = 0; column < m_columns; ++column) {
                // The library marks the columns its wide characters cover and keeps the marks when
                // the characters go; a cell is wide when the next is marked.
                const bool marked = continuation(row, column);
                const TerminalEmulator::Cell& cell = line.cells[size_t(column)];
                const std::string where = "at " + position(row, column) + ": ";
                if (marked != (cell.width == 0)) return where + (marked ? "covered only in the library" : "covered only here");
                if (marked) continue;
                VTermScreenCell theirs;
                vterm_screen_get_cell(m_screen, VTermPos{row, column}, &theirs);
                std::u32string text;
                for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && theirs.chars[i]; ++i) text += char32_t(theirs.chars[i]);
                const int width = column + 1 < m_columns && continuation(row, column + 1) ? 2 : 1;
                if (text != line.cellText(column)) return where + "the text " + utf8(line.cellText(column)) + ", the library's " + utf8(text);
                if (width != cell.width)
                    return where + "the width " + std::to_string(cell.width) + ", the library's " + std::to_string(width);
                if (colorFrom(theirs.bg) != cell.bg) return where + "the background";
                if (text.empty()) continue;
                if (colorFrom(theirs.fg) != cell.fg) return where + "the foreground";
                quint16 attributes = 0;
                if (theirs.attrs.bold) attributes |= TerminalEmulator::bold;
                if (theirs.attrs.underline) attributes |= TerminalEmulator::underline;
                if (theirs.attrs.italic) attributes |= TerminalEmulator::italic;
                if (theirs.attrs.blink) attributes |= TerminalEmulator::blink;
                if (theirs.attrs.reverse) attributes |= TerminalEmulator::reverse;
                if (theirs.attrs.strike) attributes |= TerminalEmulator::strike;
                if (attributes != cell.attributes) return where + "the attributes";
            }
        }
        return {};
    }

private:
    bool continuation(int row, int column) const
    {
        VTermScreenCell cell;
        vterm_screen_get_cell(m_screen, VTermPos{row, column}, &cell);
        return cell.chars[0] == uint32_t(-1);
    }
    static TerminalEmulator::Color colorFrom(const VTermColor& color)
    {
        if (VTERM_COLOR_IS_DEFAULT_FG(&color) || VTERM_COLOR_IS_DEFAULT_BG(&color)) return {};
        if (VTERM_COLOR_IS_INDEXED(&color)) return TerminalEmulator::Color::fromIndex(color.indexed.idx);
        return TerminalEmulator::Color::fromRgb(color.rgb.red, color.rgb.green, color.rgb.blue);
    }
    static std::string position(int row, int column) { return std::to_string(row + 1) + ';' + std::to_string(column + 1); }
    static std::string utf8(const std::u32string& text)
    {
        return '"' + QString::fromStdU32String(text).toStdString() + '"';
    }

    VTerm* m_vt = nullptr;
    VTermScreen* m_screen = nullptr;
    int m_rows;
    int m_columns;
};

// Well-formed output, token by token from the input's front.
inline std::string wellFormedOutput(Input& input, size_t frontBytes)
{
    static const char* const text[] = {"a", "b", "x", " ", "\xc3\xa9", "\xe4\xb8\xad", "\xe7\x95\x8c", "\xf0\x9f\x98\x80",
                                       "\xf0\x9f\x91\xa8", "\xf0\x9f\x91\xa9"};
    // A combining acute, a variation selector, a zero-width joiner, a combining ring.
    static const char* const marks[] = {"\xcc\x81", "\xef\xb8\x8f", "\xe2\x80\x8d", "\xcc\x8a"};
    static const char* const controls[] = {"\r", "\n", "\b", "\t", "\r\n", "\x0b", "\x07"};
    static const char* const escapes[] = {"\x1b" "7", "\x1b" "8", "\x1b" "D", "\x1b" "M", "\x1b" "E", "\x1b" "H", "\x1b#8", "\x1b" "c"};
    static const char finals[] = "ABCDEFGHfdea`@PXLMSTJKrsIZgn";
    static const char* const modes[] = {"4", "?6", "?7", "?25", "?69", "?1049", "?47", "?1047", "20"};
    static const char* const pens[] = {"0", "1", "4", "7", "9", "22", "24", "27", "31", "42", "39", "49", "38;5;196", "48;2;1;2;3", "3", "5"};
    static const char* const strings[] = {"\x1b]0;titre\x07", "\x1b]2;t\xc3\xaetre\x1b\\", "\x1bP$qm\x1b\\", "\x1bP$qr\x1b\\",
                                          "\x1bP$qs\x1b\\", "\x1bP$q q\x1b\\"};
    const auto next = [&]() -> unsigned {
        const std::string byte = input.bytes(1);
        return byte.empty() ? 0 : static_cast<unsigned char>(byte[0]);
    };
    const auto number = [&]() {
        const unsigned byte = next();
        return std::to_string(byte < 200 ? byte % 30 : (byte - 200) * 6);
    };
    std::string out;
    // Marks since the last character: the library keeps at most a few in a cell, and past them
    // splits them differently in one write and in two.
    int marksInCell = 0;
    const size_t end = input.remaining() > frontBytes ? input.remaining() - frontBytes : 0;
    while (input.remaining() > end) {
        const unsigned token = next();
        const unsigned choice = next();
        const int before = int(out.size());
        switch (token % 10) {
        case 0: case 1: case 2: out += text[choice % std::size(text)]; marksInCell = 0; break;
        case 3:
            if (marksInCell < 4) {
                out += marks[choice % std::size(marks)];
                ++marksInCell;
            }
            break;
        case 4: out += controls[choice % std::size(controls)]; break;
        case 5: out += escapes[choice % std::size(escapes)]; break;
        case 6: {
            out += "\x1b[";
            if (choice & 1) out += number();
            if (choice & 2) out += ';' + number();
            out += finals[(choice >> 2) % (sizeof finals - 1)];
            break;
        }
        case 7:
            out += "\x1b[" + std::string(modes[choice % std::size(modes)]) + ((choice >> 4) & 1 ? 'h' : 'l');
            break;
        case 8: out += "\x1b[" + std::string(pens[choice % std::size(pens)]) + 'm'; break;
        case 9: out += strings[choice % std::size(strings)]; break;
        }
        // Anything but text between a character and its marks keeps them apart in both.
        if (token % 10 > 3 && int(out.size()) > before) marksInCell = 4;
    }
    return out;
}

// A finding, or nothing.
inline std::string runDifferential(const uint8_t* data, size_t size)
{
    Input input(data, size);
    const int rows = 1 + int(input.control() % 12);
    // One column is too few for the library's own screen, which writes a wide character past it.
    const int columns = 2 + int(input.control() % 30);
    // Two bytes of the back per write; the rest of the input makes the output.
    const std::string output = wellFormedOutput(input, input.remaining() * 3 / 4);
    TerminalEmulator emulator(rows, columns);
    ReferenceScreen reference(rows, columns);
    size_t at = 0;
    while (at < output.size()) {
        const size_t length = input.remaining() > 0 ? 1 + ((input.control() << 8 | input.control()) % 64) : output.size();
        const size_t taken = std::min(length, output.size() - at);
        emulator.write(output.data() + at, taken);
        at += taken;
    }
    reference.write(output);
    return reference.difference(emulator);
}

} // namespace terminalfuzz
