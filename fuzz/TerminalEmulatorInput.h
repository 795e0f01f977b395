#pragma once

// How one fuzz input drives a TerminalEmulator, shared by the fuzz target and the test that
// replays what it found.
//
// The input's front is a program's output; its back, read byte by byte from the end, cuts that
// output into writes of 1 to 4096 bytes and resizes the screen before about one write in eight,
// so a plain recording makes a good seed. After each write the screen must be whole; beside it,
// a second libvterm reading only what the guard hands on checks that the guard never gives it
// more than it holds.
#include "runtime/terminal/TerminalEmulator.h"
#include "runtime/terminal/TerminalSequenceGuard.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vterm.h>

namespace terminalfuzz {

constexpr int maximumRows = 80;
constexpr int maximumColumns = 250;

class Input {
public:
    Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    size_t remaining() const { return m_size; }
    // From the back; 0 once the input is used up.
    unsigned control()
    {
        if (m_size == 0) return 0;
        return m_data[--m_size];
    }
    // From the front.
    std::string bytes(size_t count)
    {
        count = std::min(count, m_size);
        std::string taken(reinterpret_cast<const char*>(m_data), count);
        m_data += count;
        m_size -= count;
        return taken;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
};

// What libvterm's parser saw of the guard's output, past what it holds.
struct ParserWatch {
    std::string failure;

    static int csi(const char*, const long args[], int count, const char*, char, void* user)
    {
        auto& watch = *static_cast<ParserWatch*>(user);
        if (count > TerminalSequenceGuard::maximumParameters) watch.failure = "a CSI of " + std::to_string(count) + " parameters";
        for (int i = 0; i < std::min(count, TerminalSequenceGuard::maximumParameters); ++i) {
            const long value = CSI_ARG(args[i]);
            if (value != long(CSI_ARG_MISSING) && value > TerminalSequenceGuard::maximumParameterValue)
                watch.failure = "a CSI parameter of " + std::to_string(value);
        }
        return 1;
    }
    static int string(const char*, size_t length, void* user)
    {
        // The command's bytes plus the introducer the library counts in them.
        if (length > size_t(TerminalSequenceGuard::maximumStringLength))
            static_cast<ParserWatch*>(user)->failure = "a string of " + std::to_string(length) + " bytes";
        return 1;
    }
};

inline int rowsFrom(unsigned byte)
{
    return 1 + int(byte % maximumRows);
}

inline int columnsFrom(unsigned byte)
{
    return 1 + int(byte % maximumColumns);
}

// What broke, or nothing.
inline std::string checkScreen(const TerminalEmulator& e)
{
    if (e.rows() < 1 || e.columns() < 1) return "an empty screen";
    const TerminalEmulator::Cursor cursor = e.cursor();
    if (cursor.row < 0 || cursor.row >= e.rows() || cursor.column < 0 || cursor.column > e.columns())
        return "the cursor off the screen";
    if (e.scrollbackCount() > TerminalEmulator::scrollbackLimit) return "a scroll-back past its limit";
    if (e.title().size() > TerminalEmulator::maximumTitleLength) return "a title past its limit";
    for (int row = 0; row < e.rows(); ++row) {
        if (int(e.screenLine(row).cells.size()) != e.columns()) return "a row of the wrong width";
    }
    return {};
}

inline std::string run(const uint8_t* data, size_t size)
{
    Input input(data, size);
    const int rows = rowsFrom(input.control());
    const int columns = columnsFrom(input.control());
    TerminalEmulator emulator(rows, columns);
    QByteArray replies;
    emulator.onReply = [&](const char* bytes, size_t length) {
        if (replies.size() < (1 << 20)) replies.append(bytes, qsizetype(length));
    };

    ParserWatch watch;
    static const VTermParserCallbacks callbacks = [] {
        VTermParserCallbacks c{};
        c.csi = ParserWatch::csi;
        c.osc = ParserWatch::string;
        c.dcs = ParserWatch::string;
        return c;
    }();
    VTerm* parser = vterm_new(rows, columns);
    vterm_set_utf8(parser, 1);
    vterm_parser_set_callbacks(parser, &callbacks, &watch);
    TerminalSequenceGuard guard;
    guard.setScreenSize(rows, columns);
    guard.onOutput = [parser](const char* bytes, size_t length) { vterm_input_write(parser, bytes, length); };

    std::string failure;
    while (input.remaining() > 0 && failure.empty() && watch.failure.empty()) {
        const unsigned control = input.control();
        if (control % 8 == 0) {
            const int newRows = rowsFrom(input.control());
            const int newColumns = columnsFrom(input.control());
            emulator.resize(newRows, newColumns);
            guard.setScreenSize(newRows, newColumns);
        }
        const size_t length = 1 + ((control << 8 | input.control()) % 4096);
        const std::string bytes = input.bytes(length);
        emulator.write(bytes.data(), bytes.size());
        guard.write(bytes.data(), bytes.size());
        failure = checkScreen(emulator);
    }
    vterm_free(parser);
    if (!watch.failure.empty()) return "the guard handed on " + watch.failure;
    if (!failure.empty()) return failure;
    // The screen out, as the view reads it.
    for (int line = 0; line < emulator.lineCount(); ++line) (void)emulator.line(line).text();
    (void)emulator.takeDirtyRows();
    return {};
}

} // namespace terminalfuzz
