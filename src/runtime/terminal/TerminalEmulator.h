#pragma once

#include <QByteArray>
#include <QString>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// An xterm-compatible screen: bytes from a program go in, rows of coloured cells come out.
// Escape sequences are parsed by libvterm's parser and state layer; the screen itself is ours: a
// ring of rows, so scrolling the whole screen by a line costs one row, above it a scroll-back of
// at most scrollbackLimit lines, and an alternate screen without scroll-back. The size changes
// without reflow. Not thread-safe: one owner serialises every call (TerminalSession's mutex).
class TerminalEmulator {
public:
    static constexpr int scrollbackLimit = 10000;
    static constexpr int maximumDimension = 1000;
    static constexpr int maximumTitleLength = 1024;

    // Cell colours: the default, one of the 256 indexed colours, or a direct RGB colour.
    struct Color {
        enum Kind : quint8 { defaultColor, indexed, rgb };
        quint32 value = 0; // kind in the top byte; the index or 0xRRGGBB below

        static Color fromIndex(int index) { return {quint32(indexed) << 24 | quint32(index & 0xff)}; }
        static Color fromRgb(int r, int g, int b) { return {quint32(rgb) << 24 | quint32(r) << 16 | quint32(g) << 8 | quint32(b)}; }
        Kind kind() const { return Kind(value >> 24); }
        int index() const { return int(value & 0xff); }
        quint32 rgbValue() const { return value & 0xffffff; }
        bool operator==(const Color&) const = default;
    };
    // The RGB of an indexed colour: the xterm palette (16 named colours, 6×6×6 cube, 24 greys).
    static quint32 indexedRgb(int index);

    enum Attribute : quint16 {
        bold = 1,
        italic = 2,
        underline = 4,
        reverse = 8,
        strike = 16,
        blink = 32,
        conceal = 64,
    };

    struct Cell {
        char32_t ch = 0; // 0: blank
        Color fg;
        Color bg;
        quint16 attributes = 0;
        // 1, 2 for the first column of a wide character, 0 for the column it covers. A column marked 0
        // with no wide character left of it (its own overwritten) shows as a blank, and is covered
        // again by a character the program writes left of it, as in libvterm.
        quint8 width = 1;
        bool operator==(const Cell&) const = default;
    };

    struct Line {
        std::vector<Cell> cells;
        // Cells that hold more than one code point (a base and its combining marks), by column.
        std::vector<std::pair<int, std::u32string>> clusters;

        // The cells' text, trailing blanks dropped; a blank inside counts as a space.
        QString text(int from = 0, int to = -1) const;
        // The code points of the cell at `column` (empty for a blank or covered cell).
        std::u32string cellText(int column) const;
        // Whether the column is the right half of a wide character.
        bool covered(int column) const;
    };

    struct Cursor {
        int row = 0;
        int column = 0;
        bool visible = true;
    };

    enum class MouseMode { none, click, drag, move };

    TerminalEmulator(int rows, int columns);
    ~TerminalEmulator();
    TerminalEmulator(const TerminalEmulator&) = delete;
    TerminalEmulator& operator=(const TerminalEmulator&) = delete;

    // What the terminal answers a program (device attributes, cursor reports, keys typed).
    std::function<void(const char* data, size_t size)> onReply;

    // Parses a program's output.
    void write(const char* data, size_t size);
    void write(const QByteArray& bytes) { write(bytes.constData(), size_t(bytes.size())); }
    // Changes the size, kept within 1..maximumDimension; rows above the cursor that no longer fit
    // go to the scroll-back.
    void resize(int rows, int columns);

    // Keys, turned into the bytes the program expects (its cursor-key mode) and handed to
    // onReply. Modifiers: 1 shift, 2 alt, 4 ctrl.
    void sendKey(int vtermKey, int modifiers);
    void sendCharacter(char32_t character, int modifiers);
    // Around a paste's text, which the caller sends itself: the bracketed-paste markers, when the
    // program asked for them, handed to onReply.
    void beginPaste();
    void endPaste();
    // Mouse reports, for a program that asked for them (mouseMode()). Buttons: 1 left, 2 middle,
    // 3 right, 4/5 wheel up/down.
    void mouseMove(int row, int column, int modifiers);
    void mouseButton(int button, bool pressed, int modifiers);

    int rows() const { return m_rows; }
    int columns() const { return m_columns; }
    // Lines above the screen; line(i) for i < scrollbackCount() is one of them, then the screen.
    int scrollbackCount() const;
    int lineCount() const { return scrollbackCount() + m_rows; }
    const Line& line(int index) const;
    const Line& screenLine(int row) const;
    Cursor cursor() const { return m_cursor; }
    bool altScreen() const { return m_altScreen; }
    bool reverseVideo() const { return m_reverseVideo; }
    MouseMode mouseMode() const { return m_mouseMode; }
    QString title() const { return m_title; }

    // Rows of the screen changed since the last call (all of them after a scroll or resize); the
    // scroll-back is only ever appended to, at most one count per call.
    std::vector<bool> takeDirtyRows();
    // Grows with every change of what is shown; a reader compares it with the one it drew.
    quint64 revision() const { return m_revision; }

private:
    struct Callbacks;
    Line& row(int screenRow);
    void markDirty(int row);
    void markAllDirty();
    void clearLine(Line& line, int from, int to);
    void scrollUp(int top, int bottom, int left, int right, int count);
    void scrollDown(int top, int bottom, int left, int right, int count);
    void shiftColumns(int top, int bottom, int left, int right, int by);
    void copyCells(Line& to, const Line& from, int left, int right, int shift);
    void pushScrollback(Line&& line);
    void syncCursor();
    size_t joinMarks(const char* data, size_t size);
    size_t joinedMarks(const std::u32string& marks);
    QByteArray ask(const QByteArray& query);

    struct VTermHandles;
    std::unique_ptr<VTermHandles> m_vterm;
    int m_rows = 0;
    int m_columns = 0;
    // The primary screen and the alternate one; each a ring whose first row is at m_top[i].
    std::vector<Line> m_screens[2];
    int m_top[2] = {0, 0};
    bool m_altScreen = false;
    std::deque<Line> m_scrollback;
    Cursor m_cursor;
    Cell m_pen;
    bool m_reverseVideo = false;
    MouseMode m_mouseMode = MouseMode::none;
    QString m_title;
    std::vector<bool> m_dirty;
    quint64 m_revision = 0;
};
