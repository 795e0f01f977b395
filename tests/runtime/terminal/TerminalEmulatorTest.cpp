/*
 * Feeds byte strings to a terminal emulator and checks what they leave behind: cells, cursor,
 * title, scroll-back and the bytes sent back as answers. Tables of cases drive many of the tests,
 * with a new emulator per case so that modes, margins and pens set by one case cannot leak into
 * the next. Later tests send the same bytes whole and in pieces through deliveries(), since
 * parsing has to carry on across writes. The last kinds of check compare against a reference
 * screen or replay stored inputs through the fuzzing helpers, where an empty string means that
 * nothing differed.
 */
#include "runtime/terminal/TerminalEmulator.h"
#include "runtime/terminal/TerminalSequenceGuard.h"

#include "../../../fuzz/TerminalEmulatorInput.h"
#include "../../../fuzz/TerminalReference.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <functional>
#include <optional>
#include <gtest/gtest.h>
#include <vterm_keycodes.h>

namespace {

using Color = TerminalEmulator::Color;

// Blank lines at the bottom are dropped, so an expected list stops at the last line with text and
// an empty list means a blank screen. Blank lines above that one stay as empty strings: an "x" on
// the second line gives {"", "x"}.
QStringList screenText(const TerminalEmulator& e)
{
    QStringList lines;
    for (int r = 0; r < e.rows(); ++r) lines << e.screenLine(r).text();
    while (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

// Everything the terminal answered, collected.
struct Replies {
    // The handler set by attach() keeps a pointer to this object, so it must stay in place for as
    // long as the emulator may answer. Bytes accumulate over calls, which makes a comparison with
    // the whole array also catch an answer sent twice.
    QByteArray bytes;
    void attach(TerminalEmulator& e)
    {
        e.onReply = [this](const char* data, size_t size) { bytes.append(data, qsizetype(size)); };
    }
};

} // namespace

TEST(TerminalEmulator, TextBecomesCells)
{
    // A double-width character fills two cells: the first has width 2 and the one to its right has
    // width 0. In the second case two such characters and "!" therefore give 2, 0, 2, 0, 1. A
    // combining mark takes no cell of its own, so "e", mark, "t" is two cells.
    struct Case {
        const char* name;
        QByteArray input;
        QString text;
        std::vector<int> widths; // of the first cells
    };
    // The literal "a\xff" "b" is split because a hexadecimal escape takes as many hex digits as
    // follow it, and "b" is one. The same split appears further down wherever a byte escape comes
    // before a letter from a to f.
    const Case cases[] = {
        {"accents", "d\xc3\xa9j\xc3\xa0", u"déjà"_qs, {1, 1, 1, 1}},
        {"cjk takes two columns", "\xe4\xb8\xad\xe6\x96\x87!", u"中文!"_qs, {2, 0, 2, 0, 1}},
        {"emoji", "\xf0\x9f\x98\x80x", u"😀x"_qs, {2, 0, 1}},
        {"combining mark joins its base", "e\xcc\x81t", u"e\u0301t"_qs, {1, 1}},
        {"invalid bytes become replacement characters", "a\xff" "b", u"a\ufffdb"_qs, {1, 1, 1}},
        {"tab moves to the next stop", "a\tb", u"a       b"_qs, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalEmulator e(4, 20);
        e.write(c.input);
        EXPECT_EQ(e.screenLine(0).text(), c.text);
        for (size_t i = 0; i < c.widths.size(); ++i) EXPECT_EQ(e.screenLine(0).cells[i].width, c.widths[i]) << i;
    }
}

// Each input ends by drawing X, and the pen is read from that cell. An omitted colour, {}, stands
// for the default colour, which has to differ from a palette colour of the same look: code 39 must
// bring back the default and not an index.
TEST(TerminalEmulator, PensCarryColoursAndAttributes)
{
    struct Case {
        const char* name;
        QByteArray input;
        Color fg;
        Color bg;
        quint16 attributes;
    };
    const Case cases[] = {
        {"default", "X", {}, {}, 0},
        {"basic foreground and background", "\033[31;42mX", Color::fromIndex(1), Color::fromIndex(2), 0},
        {"bright", "\033[91mX", Color::fromIndex(9), {}, 0},
        {"256 colours", "\033[38;5;196;48;5;240mX", Color::fromIndex(196), Color::fromIndex(240), 0},
        {"rgb", "\033[38;2;10;20;30mX", Color::fromRgb(10, 20, 30), {}, 0},
        {"attributes", "\033[1;3;4;7;9mX", {}, {},
         TerminalEmulator::bold | TerminalEmulator::italic | TerminalEmulator::underline | TerminalEmulator::reverse
             | TerminalEmulator::strike},
        {"reset", "\033[1;31mA\033[0mX", {}, {}, 0},
        {"default foreground again", "\033[31m\033[39mX", {}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalEmulator e(2, 10);
        e.write(c.input);
        const auto& cells = e.screenLine(0).cells;
        // The cursor rests just right of the last character drawn, so the cell before it is the X.
        // In the reset case A is in cell 0 and X in cell 1, with the cursor at column 2. This
        // holds because the inputs are shorter than the ten columns; a full line would leave the
        // cursor on its last character.
        const auto& cell = cells[size_t(e.cursor().column - 1)];
        EXPECT_EQ(cell.ch, U'X');
        EXPECT_EQ(cell.fg, c.fg);
        EXPECT_EQ(cell.bg, c.bg);
        EXPECT_EQ(cell.attributes, c.attributes);
    }
    // Palette entries 16 to 231 form a cube of six levels per colour: 196 is 16 + 5 * 36, full red
    // with no green or blue. Entry 232 opens the grey ramp with its darkest step, 8 in each
    // channel.
    EXPECT_EQ(TerminalEmulator::indexedRgb(196), 0xff0000u);
    EXPECT_EQ(TerminalEmulator::indexedRgb(232), 0x080808u);
}

TEST(TerminalEmulator, CursorEraseAndScrollRegions)
{
    struct Case {
        const char* name;
        QByteArray input;
        QStringList screen;
    };
    const Case cases[] = {
        {"cursor back and overwrite", "abcd\033[3DX", {"aXcd"}},
        {"absolute position", "\033[2;3Hx", {"", "  x"}},
        {"erase to end of line", "hello\033[3D\033[K", {"he"}},
        {"erase whole screen", "a\r\nb\033[2J", {}},
        {"erase above", "a\r\nb\r\nc\033[1J", {}},
        {"erase to start of line", "abcd\033[2D\033[1K", {"   d"}},
        {"insert characters", "abc\033[2G\033[2@", {"a  bc"}},
        {"delete characters", "abcdef\033[2G\033[2P", {"adef"}},
        {"line feeds scroll the screen", "1\r\n2\r\n3\r\n4\r\n5", {"2", "3", "4", "5"}},
        {"scroll region keeps the lines outside it",
         "top\r\n1\r\n2\r\nbot\033[2;3r\033[3;1H\r\nnew", {"top", "2", "new", "bot"}},
        {"reverse index scrolls down inside the region", "a\r\nb\r\nc\r\nd\033[2;3r\033[2;1H\033Mz",
         {"a", "z", "b", "d"}},
        {"insert line", "a\r\nb\r\nc\033[2;1H\033[L", {"a", "", "b", "c"}},
        {"delete line", "a\r\nb\r\nc\033[1;1H\033[M", {"b", "c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalEmulator e(4, 10);
        e.write(c.input);
        EXPECT_EQ(screenText(e), c.screen);
    }
}

TEST(TerminalEmulator, ScrollbackKeepsTheLinesThatLeaveTheTopUpToItsCap)
{
    TerminalEmulator e(5, 20);
    QByteArray input;
    // Fifty lines beyond the cap make the oldest ones drop out. Four numbered lines remain on the
    // screen, so limit + 46 have left it and the first 46 of those are gone.
    const int total = TerminalEmulator::scrollbackLimit + 50;
    for (int i = 0; i < total; ++i) input += "line " + QByteArray::number(i) + "\r\n";
    e.write(input);
    ASSERT_EQ(e.scrollbackCount(), TerminalEmulator::scrollbackLimit);
    // The screen holds the last 4 lines and the empty one under the cursor.
    EXPECT_EQ(e.screenLine(3).text(), QStringLiteral("line %1").arg(total - 1));
    EXPECT_EQ(e.line(0).text(), QStringLiteral("line %1").arg(total - 4 - TerminalEmulator::scrollbackLimit));
    EXPECT_EQ(e.line(TerminalEmulator::scrollbackLimit - 1).text(), QStringLiteral("line %1").arg(total - 5));
    // Neighbouring numbers must differ by one, also across the border between scroll-back and
    // screen, which would reveal a line lost or stored twice. mid(5) skips "line ", and the loop
    // stops before the last line because that one is empty and has no number.
    for (int i = 1; i < e.lineCount() - 1; ++i) {
        ASSERT_EQ(e.line(i).text().mid(5).toInt(), e.line(i - 1).text().mid(5).toInt() + 1) << "line " << i;
    }
}

TEST(TerminalEmulator, TheAlternateScreenHasNoScrollbackAndRestoresThePrimary)
{
    TerminalEmulator e(3, 10);
    e.write("main\r\n");
    e.write("\033[?1049h");
    EXPECT_TRUE(e.altScreen());
    EXPECT_EQ(screenText(e), QStringList{});
    // Five lines on three rows push "a" and "b" off the top. On the primary screen they would go
    // to scroll-back; here they are simply lost, so the count stays 0.
    e.write("a\r\nb\r\nc\r\nd\r\ne");
    EXPECT_EQ(screenText(e), (QStringList{"c", "d", "e"}));
    EXPECT_EQ(e.scrollbackCount(), 0);
    e.write("\033[?1049l");
    EXPECT_FALSE(e.altScreen());
    EXPECT_EQ(screenText(e), QStringList{"main"});
    EXPECT_EQ(e.cursor().row, 1) << "the cursor saved on entry";
    // The first visit left "c", "d" and "e" behind, so a blank screen shows that entering clears
    // it.
    e.write("\033[?1049h");
    EXPECT_EQ(screenText(e), QStringList{}) << "entered again, the alternate screen starts clear";
}

TEST(TerminalEmulator, ResizeKeepsTheCursorLineWithoutReflow)
{
    // The cursor is on the fourth line when the height drops to two, so the two lines above the
    // kept ones, "a" and "b", move to scroll-back. The ten digits are cut to six and do not wrap
    // onto another line.
    TerminalEmulator e(4, 10);
    e.write("a\r\nb\r\nc\r\n0123456789");
    e.resize(2, 6);
    EXPECT_EQ(e.rows(), 2);
    EXPECT_EQ(e.columns(), 6);
    EXPECT_EQ(screenText(e), (QStringList{"c", "012345"}));
    EXPECT_EQ(e.scrollbackCount(), 2);
    EXPECT_EQ(e.line(0).text(), "a");
    EXPECT_EQ(e.cursor().row, 1);
    // Growing adds blank rows at the bottom and does not pull "a" and "b" back from scroll-back.
    // The cursor stays on its line, which is why the next line feed reaches row 2.
    e.resize(5, 12);
    EXPECT_EQ(screenText(e), (QStringList{"c", "012345"})) << "cut cells stay cut";
    e.write("\r\nz");
    EXPECT_EQ(e.screenLine(2).text(), "z");

    // Out-of-range sizes are brought within bounds.
    e.resize(0, 0);
    EXPECT_EQ(e.rows(), 1);
    EXPECT_EQ(e.columns(), 1);
    e.resize(1000, 2000);
    EXPECT_EQ(e.rows(), TerminalEmulator::maximumDimension);
    EXPECT_EQ(e.columns(), TerminalEmulator::maximumDimension);
    // Landing on row 998 proves that the height really is usable up to there, since a cursor move
    // past the bottom would be held at the last row.
    e.write("\033[999;999Hx");
    EXPECT_EQ(e.cursor().row, 998);
}

TEST(TerminalEmulator, AShrunkScreenKeepsTheMarginsAndTheSavedCursorWithin)
{
    // Set on the larger screen, used on the smaller one.
    struct Case {
        const char* name;
        QByteArray before;
        QByteArray after;
    };
    // An octal escape takes at most three digits, so "\0337" is escape followed by the digit 7,
    // which saves the cursor, and "\0338" restores it.
    const Case cases[] = {
        {"scroll margins", "\033[6;10r", "\033[9S\033[9T\033[1;1H\033[9L\033[9M"},
        {"left and right margins", "\033[?69h\033[12;18s", "\033[1;1H\033[5@\033[5P\033[9Sabcdefghij"},
        {"a saved cursor", "\033[9;18H\0337", "\0338"},
        {"a cursor saved with the alternate screen", "\033[9;18H\033[?1049h", "\033[?1049l"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalEmulator e(10, 20);
        e.write(c.before);
        e.resize(4, 8);
        e.write(c.after);
        EXPECT_LT(e.cursor().row, 4);
        EXPECT_LT(e.cursor().column, 8);
        // Going home, erasing the line and writing shows that the screen still takes output
        // normally after the stale state was used.
        e.write("\033[H\033[Kok");
        EXPECT_EQ(e.screenLine(0).text(), "ok");
    }
}

// The counterpart of the test before: shrinking may not simply throw the saved state away. What
// fits is kept as it was and what does not is brought to the edge or reset. The expected row and
// column count from 0, while the sequences count from 1.
TEST(TerminalEmulator, AShrunkScreenKeepsTheSavedCursorAndMarginsThatStillFit)
{
    struct Case {
        const char* name;
        QByteArray before;
        int rows;
        int columns;
        QByteArray after;
        QStringList screen;
        int row;
        int column;
    };
    const Case cases[] = {
        // Saved bold at 3;5, restored after the shrink: its place and its pen come back.
        {"a saved cursor that fits", "\033[3;5H\033[1m\0337\033[0m\033[10;20H", 12, 40, "\0338x", {"", "", "    x"}, 2, 5},
        {"a saved cursor past the new edge", "\033[3;30H\0337\033[10;20H", 12, 10, "\0338x", {"", "", "         x"}, 2, 9},
        {"the current cursor stays", "\033[3;5H\0337\033[10;20H", 12, 40, "x", {"", "", "", "", "", "", "", "", "",
         "                   x"}, 9, 20},
        {"a cursor saved with the alternate screen", "\033[3;5H\033[?1049h\033[10;20H", 12, 40, "\033[?1049lx",
         {"", "", "    x"}, 2, 5},
        // Lines 2 to 8 scroll, of which 2 to 6 remain: the first line stays.
        {"scroll margins cut by the new bottom", "top\033[2;8r", 6, 10, "\033[2Ha\r\nb\r\nc\r\nd\r\ne\r\nf",
         {"top", "b", "c", "d", "e", "f"}, 5, 1},
        {"scroll margins past the new bottom", "\033[8;10r", 6, 10, "\033[6Ha\r\nb", {"", "", "", "", "a", "b"}, 5, 1},
        {"side margins that fit", "\033[?69h\033[3;6s", 6, 8, "\033[1;1Habcdefgh\033[1;3H\033[P", {"abdef gh"}, 0, 2},
        // In origin mode the cursor stays where it was, within the kept margins.
        {"origin mode", "\033[2;5r\033[?6h\033[3;4H", 6, 10, "x\033[1;1Hy", {"", "y", "", "   x"}, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalEmulator e(24, 80);
        e.write(c.before);
        e.resize(c.rows, c.columns);
        e.write(c.after);
        EXPECT_EQ(screenText(e), c.screen);
        EXPECT_EQ(e.cursor().row, c.row);
        EXPECT_EQ(e.cursor().column, c.column);
    }
    // The table compares text and position, so the pen needs its own check. Bold and red are
    // saved, then reset before the resize; the restored cell can have them only if they came back
    // with the cursor.
    TerminalEmulator e(24, 80);
    e.write("\033[3;5H\033[1;31m\0337\033[0m\033[10;20H");
    e.resize(12, 40);
    e.write("\0338x");
    const TerminalEmulator::Cell cell = e.screenLine(2).cells[4];
    EXPECT_EQ(cell.attributes, TerminalEmulator::bold);
    EXPECT_EQ(cell.fg, Color::fromIndex(1));
}

// The character covers columns 3 and 4, and a width of 3 would leave half of it. The whole
// character goes, and the text ends at "ab" because the remaining cell is blank.
TEST(TerminalEmulator, AWideCharacterCutByANarrowerScreenLeavesABlank)
{
    TerminalEmulator e(2, 4);
    e.write("ab\xe4\xb8\xad");
    e.resize(2, 3);
    EXPECT_EQ(e.screenLine(0).text(), "ab");
}

TEST(TerminalEmulator, AnswersQueriesThroughItsReplies)
{
    // Answers go out through onReply, not onto the screen. The position report counts from 1 like
    // the request that moves the cursor, so moving to 3;5 is answered with the same numbers.
    struct Case {
        const char* name;
        QByteArray input;
        QByteArray reply;
    };
    const Case cases[] = {
        {"primary device attributes", "\033[c", "\033[?1;2c"},
        {"cursor position report", "\033[3;5H\033[6n", "\033[3;5R"},
        {"status report", "\033[5n", "\033[0n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalEmulator e(5, 10);
        Replies replies;
        replies.attach(e);
        e.write(c.input);
        EXPECT_EQ(replies.bytes, c.reply);
    }
}

TEST(TerminalEmulator, KeysFollowTheProgramsModes)
{
    // The pasted bytes go straight to onReply, between the two calls that may add marks around
    // them. Those marks appear only once the program has switched on mode 2004; without it the
    // four bytes go out bare. The handler must be attached before this runs.
    const auto paste = [](TerminalEmulator& e) {
        e.beginPaste();
        e.onReply("ls\nx", 4);
        e.endPaste();
    };
    struct Case {
        const char* name;
        QByteArray modes;
        std::function<void(TerminalEmulator&)> press;
        QByteArray bytes;
    };
    // A modifier in a key sequence is sent as one plus its bits: control is 4, which gives the 5
    // in "1;5D". Mode 1 changes the arrow's prefix from "[" to "O", so the modes have to be
    // written before the key is pressed.
    const Case cases[] = {
        {"ctrl+c", "", [](auto& e) { e.sendCharacter(U'c', VTERM_MOD_CTRL); }, "\x03"},
        {"alt+x", "", [](auto& e) { e.sendCharacter(U'x', VTERM_MOD_ALT); }, "\033x"},
        {"plain text", "", [](auto& e) { e.sendCharacter(U'é', 0); }, "\xc3\xa9"},
        {"up arrow", "", [](auto& e) { e.sendKey(VTERM_KEY_UP, 0); }, "\033[A"},
        {"up arrow in application cursor mode", "\033[?1h", [](auto& e) { e.sendKey(VTERM_KEY_UP, 0); }, "\033OA"},
        {"ctrl+left", "", [](auto& e) { e.sendKey(VTERM_KEY_LEFT, VTERM_MOD_CTRL); }, "\033[1;5D"},
        {"return", "", [](auto& e) { e.sendKey(VTERM_KEY_ENTER, 0); }, "\r"},
        {"paste", "", paste, "ls\nx"},
        {"bracketed paste", "\033[?2004h", paste, "\033[200~ls\nx\033[201~"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalEmulator e(5, 10);
        Replies replies;
        replies.attach(e);
        e.write(c.modes);
        c.press(e);
        EXPECT_EQ(replies.bytes, c.bytes);
    }
}

TEST(TerminalEmulator, MouseReportsOnlyWhenAsked)
{
    TerminalEmulator e(5, 10);
    Replies replies;
    replies.attach(e);
    // No mode has been requested yet, so this press must send nothing: a program that never asked
    // would read the report as typed input.
    e.mouseButton(1, true, 0);
    EXPECT_EQ(e.mouseMode(), TerminalEmulator::MouseMode::none);
    EXPECT_TRUE(replies.bytes.isEmpty());
    e.write("\033[?1000h\033[?1006h");
    EXPECT_EQ(e.mouseMode(), TerminalEmulator::MouseMode::click);
    // In click mode a move sends nothing but sets the place that the next press reports. Row 2,
    // column 3 becomes "4;3", column first and counted from 1; the leading 0 is the first button
    // and "M" a press.
    e.mouseMove(2, 3, 0);
    e.mouseButton(1, true, 0);
    EXPECT_EQ(replies.bytes, "\033[<0;4;3M");
}

TEST(TerminalEmulator, HostileOutputIsBounded)
{
    TerminalEmulator e(3, 10);
    // A title of 1 MB, a long line that wraps, random bytes: nothing grows past the screen's
    // and scroll-back's size.
    e.write("\033]0;" + QByteArray(1 << 20, 't') + "\007ok");
    EXPECT_LE(e.title().size(), TerminalEmulator::maximumTitleLength);
    EXPECT_EQ(e.screenLine(0).text(), "ok");
    // A million characters on ten columns make over 100,000 wrapped lines, far more than
    // scroll-back may hold, so the count must stop exactly at the cap.
    e.write(QByteArray(1 << 20, 'x'));
    EXPECT_EQ(e.scrollbackCount(), TerminalEmulator::scrollbackLimit);
    QByteArray noise(256 * 1024, Qt::Uninitialized);
    // A fixed seed gives the same noise on every run, so a failure can be repeated. The unsigned
    // product wraps round by definition, and the byte comes from bit 16 upwards because the lowest
    // bits of such a generator repeat after a few steps.
    quint32 seed = 12345;
    for (char& byte : noise) {
        seed = seed * 1103515245 + 12345;
        byte = char(seed >> 16);
    }
    e.write(noise);
    // The noise may end inside a sequence or a string and may have changed modes, margins or the
    // screen in use. The escape abandons what is open and the full reset restores the defaults, so
    // "done" must start at the top left.
    e.write("\033c\033[0mdone");
    EXPECT_EQ(e.screenLine(0).text(), "done");
}

namespace {

// "1;2;3…" (or with another separator), `count` numbers.
QByteArray numbers(int count, char separator = ';', int first = 1)
{
    // The separator goes between numbers and not after the last one, so the count is exactly the
    // number of parameters: numbers(3, ':') gives "1:2:3". Starting at 25 serves the case that
    // needs other values than 1 upwards.
    QByteArray list;
    for (int i = 0; i < count; ++i) {
        if (i > 0) list += separator;
        list += QByteArray::number(first + i);
    }
    return list;
}

// The ways a program's output reaches the emulator: whole, a byte per read, or in two reads cut
// at each byte (for the shorter ones).
std::vector<std::pair<QString, std::vector<QByteArray>>> deliveries(const QByteArray& bytes)
{
    std::vector<std::pair<QString, std::vector<QByteArray>>> ways;
    ways.push_back({"whole", {bytes}});
    std::vector<QByteArray> single;
    for (const char byte : bytes) single.emplace_back(1, byte);
    ways.push_back({"a byte per write", single});
    // An input of n bytes gives n - 1 cuts, and callers replay the input from the start for each
    // one, so the work grows with the square of the length. Longer inputs keep the first two ways
    // only.
    if (bytes.size() <= 300) {
        for (qsizetype cut = 1; cut < bytes.size(); ++cut)
            ways.push_back({u"cut at %1"_qs.arg(cut), {bytes.first(cut), bytes.sliced(cut)}});
    }
    return ways;
}

} // namespace

// Over-long sequences may lose part of their effect, but the parser must still find where they
// end. If it lost count or stopped early, pieces of the sequence would show up as text or "after"
// would be swallowed.
TEST(TerminalEmulator, SequencesPastWhatTheLibraryHoldsLeaveTheTextAfterThem)
{
    struct Case {
        const char* name;
        QByteArray sequence;
    };
    // QByteArrayLiteral takes the length of the literal, so the NUL inside the last title is kept;
    // building the array from a plain pointer would stop there. Prefixes count towards the total:
    // "38:2:" and 15 more make 17 sub-parameters.
    const Case cases[] = {
        {"17 parameters", "\033[" + numbers(17) + "m"},
        {"64 parameters", "\033[" + numbers(64) + "m"},
        {"10,000 parameters", "\033[" + numbers(10000) + "m"},
        {"17 sub-parameters", "\033[38:2:" + numbers(15, ':') + "m"},
        {"colons and semicolons", "\033[1;38:2:" + numbers(30, ':') + ";4;" + numbers(30) + "m"},
        {"after a leader", "\033[?" + numbers(40, ';', 25) + "l"},
        {"empty parameters", "\033[" + QByteArray(100, ';') + "m"},
        {"numbers past any count", "\033[" + QByteArray(40, '9') + ";" + QByteArray(40, '9') + "m"},
        {"a title of 1 MB", "\033]0;" + QByteArray(1 << 20, 't') + "\007"},
        {"a title ended by a string terminator", "\033]2;" + QByteArray(70000, 't') + "\033\\"},
        {"a device control string of 100 KB", "\033P$q" + QByteArray(100000, 'm') + "\033\\"},
        {"a title with controls inside", QByteArrayLiteral("\033]0;a\nb\177c\000d") + QByteArray(100, 'e') + "\007"},
    };
    for (const Case& c : cases) {
        for (const auto& [way, writes] : deliveries(c.sequence + "after")) {
            SCOPED_TRACE(std::string(c.name) + ", " + way.toStdString());
            TerminalEmulator e(5, 40);
            Replies replies;
            replies.attach(e);
            for (const QByteArray& bytes : writes) e.write(bytes);
            // The end of the text is compared and not the whole screen, because a control inside a
            // string still acts: the line feed in the last title moves "after" down a line.
            EXPECT_TRUE(screenText(e).join('\n').endsWith("after")) << qPrintable(screenText(e).join('|'));
        }
    }
}

TEST(TerminalEmulator, AnyCutShowsWhatTheWholeShows)
{
    struct Case {
        const char* name;
        QByteArray input;
        // An absent title or text means that only agreement between the deliveries is checked.
        // Those inputs are malformed, and what they show matters less than that a read boundary
        // cannot change it.
        std::optional<QString> title;
        std::optional<QString> text;
    };
    const Case cases[] = {
        {"title ended by a bell", "\033]0;mon titre\007ok", "mon titre", "ok"},
        {"title ended by a string terminator", "\033]2;d\xc3\xa9j\xc3\xa0\033\\ok", u"déjà"_qs, "ok"},
        {"title with controls inside", QByteArrayLiteral("\033]0;a\000b\177c\033\\ok"), "abc", "ok"},
        {"title cut at the limit", "\033]0;" + QByteArray(5000, 'x') + "\007ok", QString(1024, 'x'), "ok"},
        {"characters of two, three and four bytes", "d\xc3\xa9j\xc3\xa0 \xe4\xb8\xad \xf0\x9f\x98\x80", {},
         u"déjà 中 😀"_qs},
        {"sequences cut by an escape or a cancel", "\033[1;2\033[0mab\033[3\030c\033]0;x\030d", {}, "abcd"},
        {"an abandoned title", "\033]0;x\033[0mab\033]0;y\033\xc3\xa9" "cd", {}, {}},
        {"bytes that end a sequence unread", "\033[1?2mab\033[1\xc3\xa9" "cd\033[1 2m", {}, {}},
        {"bytes ignored after an escape", "\033\xc3\xa9[1mab\033\177(Bcd", {}, {}},
    };
    for (const Case& c : cases) {
        // The whole write sets the standard for the others, so it is first held against the
        // expected values where there are some; otherwise all deliveries could agree on a wrong
        // result.
        TerminalEmulator whole(3, 40);
        whole.write(c.input);
        if (c.title) EXPECT_EQ(whole.title(), *c.title) << c.name;
        if (c.text) EXPECT_EQ(whole.screenLine(0).text(), *c.text) << c.name;
        for (const auto& [way, writes] : deliveries(c.input)) {
            // The 5000 character title is replayed only whole; the byte per write delivery is
            // passed over for it.
            if (c.input.size() > 300 && way != "whole") continue;
            SCOPED_TRACE(std::string(c.name) + ", " + way.toStdString());
            TerminalEmulator e(3, 40);
            for (const QByteArray& bytes : writes) e.write(bytes);
            EXPECT_EQ(e.title(), whole.title());
            EXPECT_EQ(screenText(e), screenText(whole));
        }
    }
}

TEST(TerminalEmulator, WellFormedOutputShowsAsTheLibrarysOwnScreenShowsIt)
{
    // The library's screen gets the bytes whole; the emulator whole, a byte per write and cut at
    // each byte. Every cell and the cursor must agree.
    struct Case {
        const char* name;
        int rows;
        int columns;
        QByteArray input;
    };
    // Four lines on a four-row screen leave the cursor on the last row, where the next line feed
    // has to decide whether to scroll. That decision depends on the margins, which these two cases
    // set partly or wholly beyond the screen.
    const QByteArray fourLines = "1\r\n2\r\n3\r\n4";
    const Case cases[] = {
        {"a scroll region whose top is past the screen", 4, 10, fourLines + "\033[9;12r\033[4H\nx\ny"},
        {"a scroll region whose bottom is past the screen", 4, 10, fourLines + "\033[2;12r\033[4H\nx\ny"},
        {"a mark moved by an insertion", 2, 10, "e\xcc\x81" "b\033[1G\033[2@"},
        {"a variation selector moved by a deletion", 2, 10, "ab\xe2\x9d\xa4\xef\xb8\x8f" "c\033[1G\033[P"},
        {"a joined emoji moved in insert mode", 2, 12,
         "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9 z\033[1G\033[4hxy\033[4l"},
        {"marks moved by a deletion within side margins", 2, 10, "\033[?69h\033[2;8sa\xcc\x81" "bc\xcc\x8a\033[2G\033[P"},
        {"a wide character's right half overwritten", 2, 10, "\xe4\xb8\xad" "b\033[1;2Hx"},
        {"a wide character's left half overwritten", 2, 10, "\xe4\xb8\xad" "b\033[1;1Hx"},
        {"a wide character parted by an insertion", 2, 10, "a\xe4\xb8\xad" "b\033[1;3H\033[@"},
        {"a wide character parted by a deletion", 2, 10, "a\xe4\xb8\xad" "b\033[1;2H\033[P\033[1;1Hy"},
        {"a wide character's half erased", 2, 10, "\xe4\xb8\xad\xe4\xb8\xad\033[1;2H\033[X\033[1;3H\033[1K"},
        {"a mark after a character in the last column", 2, 4, "abcd\xcc\x81"},
        {"marks after a wide character at the end of the line", 2, 4, "ab\xe4\xb8\xad\xcc\x81\xcc\x8a" "e"},
        {"a mark after the last column with wrapping off", 2, 4, "\033[?7labcd\xcc\x81"},
        {"marks past what a cell holds after the last column", 2, 3,
         "abo\xcc\x82\xcc\x83\xcc\x84\xcc\x85\xcc\x86\xcc\x87"},
        {"forty marks after the last column", 2, 3, "abc" + QByteArray("\xcc\x81").repeated(40) + "\xcc\x8a"},
        {"marks across a control after a lone mark", 2, 10, "\xcc\x81\xcc\x82\r\xcc\x83"},
        {"marks across a control after a lone joiner", 2, 10, "\xe2\x80\x8d\xcc\x82\r\xcc\x83"},
        {"marks across a control after a lone non-joiner", 2, 10, "x\r\n\xe2\x80\x8c\xcc\x82\b\xcc\x83"},
        {"a cursor restored in origin mode", 6, 10, "\033[2;5r\033[?6h\033[2;3H\0337\033[H\0338"},
        {"a cursor restored with the primary screen in origin mode", 6, 10,
         "\033[3;6r\033[?6h\033[2;4H\033[?1049h\033[H\033[?1049l"},
        {"status requests the library knows", 3, 10, "\033[1;31m\033P$qm\033\\\033P$qr\033\\\033P$q q\033\\x"},
    };
    for (const Case& c : cases) {
        // The reference is written once per case and then only compared, so it must have the same
        // size as the emulators it serves. An empty difference means that the two agree.
        terminalfuzz::ReferenceScreen reference(c.rows, c.columns);
        reference.write(c.input.toStdString());
        for (const auto& [way, writes] : deliveries(c.input)) {
            SCOPED_TRACE(std::string(c.name) + ", " + way.toStdString());
            TerminalEmulator e(c.rows, c.columns);
            Replies replies;
            replies.attach(e);
            for (const QByteArray& bytes : writes) e.write(bytes);
            EXPECT_EQ(reference.difference(e), "");
        }
    }
    // A character is drawn at once, though a mark may follow it in the next write.
    TerminalEmulator e(2, 4);
    e.write("abcd");
    // Four letters fill the row, and the cursor waits on the last column without wrapping yet.
    EXPECT_EQ(e.screenLine(0).text(), "abcd");
    e.write("\xcc\x81");
    // The mark arrives in a write of its own and must still join the "d" already drawn. The empty
    // second row shows that it was not treated as a new character that wraps.
    EXPECT_EQ(e.screenLine(0).text(), u"abcd\u0301"_qs);
    EXPECT_EQ(e.screenLine(1).text(), "");
}

TEST(TerminalEmulator, AnswersStatusRequestsTheLibraryDoesNotKnowItself)
{
    // The library would answer these with a format that reads an int as a string.
    struct Case {
        const char* name;
        QByteArray input;
        QByteArray reply;
        bool reachesLibrary;
    };
    // "0$r" in an answer refuses the request and "1$r" grants it, with the setting after it.
    // Intermediates or ignored bytes between the escape and "P" do not turn the request into
    // something else, so the answer has to be the same with them. Ending the request with a bell
    // still gives an answer ended by a string terminator.
    const Case cases[] = {
        {"an unknown setting", "\033P$qzz\033\\x", "\033P0$r\033\\", false},
        {"ended by a bell", "\033P$qzz\007x", "\033P0$r\033\\", false},
        {"nothing asked", "\033P$q\033\\x", "\033P0$r\033\\", false},
        {"a control inside", "\033P$qz\rz\033\\x", "\033P0$r\033\\", false},
        {"after an intermediate", "\033 P$qzz\033\\x", "\033P0$r\033\\", false},
        {"after two intermediates", "\033 (P$qz\033\\x", "\033P0$r\033\\", false},
        {"after a byte ignored there", "\033\xd8P$qz\033\\x", "\033P0$r\033\\", false},
        {"after NUL", QByteArrayLiteral("\033\000P$qzz\033\\x"), "\033P0$r\033\\", false},
        {"after DEL", "\033\177P$qzz\033\\x", "\033P0$r\033\\", false},
        {"a known setting after an intermediate", "\033 P$qm\033\\x", "\033P1$rm\033\\", true},
        {"a known setting", "\033P$qm\033\\x", "\033P1$rm\033\\", true},
        {"another string", "\033Pzz\033\\x", "", true},
    };
    for (const Case& c : cases) {
        // The guard is first run alone, to see what it passes along. "P" occurs in these inputs
        // only as the start of the string, so finding it means that the string went through. The
        // closing "x" must go through in both cases, or text after a withheld request would be
        // lost.
        TerminalSequenceGuard guard;
        QByteArray handedOn;
        guard.onOutput = [&](const char* data, size_t size) { handedOn.append(data, qsizetype(size)); };
        guard.write(c.input.constData(), size_t(c.input.size()));
        EXPECT_EQ(handedOn.contains('P'), c.reachesLibrary) << c.name;
        EXPECT_TRUE(handedOn.endsWith('x')) << c.name;
        for (const auto& [way, writes] : deliveries(c.input)) {
            SCOPED_TRACE(std::string(c.name) + ", " + way.toStdString());
            TerminalEmulator e(2, 10);
            Replies replies;
            replies.attach(e);
            for (const QByteArray& bytes : writes) e.write(bytes);
            EXPECT_EQ(replies.bytes, c.reply);
            EXPECT_EQ(e.screenLine(0).text(), "x");
        }
    }
}

TEST(TerminalEmulator, DifferentialFindingsReplayCleanly)
{
    const QDir folder(QStringLiteral(ZUDEV_TESTDATA_DIR "/terminal/differential"));
    // The count makes the test fail when the folder is missing or empty; without it the loop would
    // run zero times and pass.
    int replayed = 0;
    for (const QFileInfo& file : folder.entryInfoList(QDir::Files)) {
        SCOPED_TRACE(file.filePath().toStdString());
        QFile input(file.filePath());
        ASSERT_TRUE(input.open(QIODevice::ReadOnly));
        const QByteArray bytes = input.readAll();
        EXPECT_EQ(terminalfuzz::runDifferential(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size())), "");
        ++replayed;
    }
    EXPECT_GT(replayed, 0);
}

// Work has to be bounded by the screen and not by the number asked for. A loop over 999,999,999
// steps would show up as a test that does not end.
TEST(TerminalEmulator, HugeCountsAndRepeatsFinish)
{
    // Counts far past the screen, a repeat, then a window-size request, on one line.
    const QByteArray counts = "\033[999999999@\033[999999999P\033[999999999L\033[999999999M\033[999999999X"
                              "\033[1;999999999r\033[999999999S\033[999999999T\033[999999999b\033[18t";
    struct Case {
        const char* name;
        QByteArray before;
        QByteArray input;
        QStringList screen;
    };
    const Case cases[] = {
        {"nothing drawn yet", "", counts + "\033[r\033[Hdone", {"done"}},
        {"after a mark of no width", "x\r\n\xcc\x81", counts + "\033[r\033[Hdone", {"done"}},
        {"after a zero-width space", "\xe2\x80\x8b", "\033[5bdone", {"done"}},
        {"a repeat fills at most the line", "ab", "\033[999999999b\r\ndone", {"ab" + QString(38, 'b'), "done"}},
        {"inserted lines stop at the margin", "1\r\n2\r\n3\r\n4", "\033[2;3r\033[2H\033[999999999L", {"1", "", "", "4"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalEmulator e(4, 40);
        Replies replies;
        replies.attach(e);
        // Splitting the write here means that the repeat must remember its character from an
        // earlier write.
        e.write(c.before);
        e.write(c.input);
        EXPECT_EQ(screenText(e), c.screen);
    }
}

TEST(TerminalEmulator, C1ControlsAndCharactersCutShortNeverMoveTheCursorBack)
{
    // The library would draw a C1 control as a character of width -1, moving the cursor left,
    // and loses track of a character cut by a control or a sequence.
    struct Case {
        const char* name;
        QByteArray input;
        QString text;
        int column;
    };
    // In "AB", a lone lead byte, a return and a lone "\x9f", the lead becomes a replacement
    // character in column 2, the return goes to column 0, and the stray byte replaces "A": the
    // cursor ends at column 1. C1 controls are "\xc2" followed by 80 to 9f, so "\xc2\xa0" is the
    // first character past them and must be drawn.
    const Case cases[] = {
        {"a C1 control at the first column", "\xc2\x9f", "", 0},
        {"a C1 control after letters", "AB\xc2\x85", "AB", 2},
        {"a lead cut by a control", "AB\xc2\r\x9f", u"\ufffdB\ufffd"_qs, 1},
        {"a lead cut by a sequence", "A\xc2\033[1m\x9f" "B", u"A\ufffd\ufffdB"_qs, 4},
        {"a lead cut by NUL", QByteArrayLiteral("A\xd0\000\x99" "B"), u"A\ufffd\ufffdB"_qs, 4},
        {"a character of the same lead", "A\xc2\xa0" "B", u"A\u00a0B"_qs, 3},
    };
    for (const Case& c : cases) {
        for (const auto& [way, writes] : deliveries(c.input)) {
            SCOPED_TRACE(std::string(c.name) + ", " + way.toStdString());
            TerminalEmulator e(2, 10);
            for (const QByteArray& bytes : writes) e.write(bytes);
            EXPECT_EQ(e.screenLine(0).text(), c.text);
            EXPECT_EQ(e.cursor().column, c.column);
        }
    }
    // A screen one column wide, where the cursor went off the screen at once.
    TerminalEmulator narrow(35, 1);
    // Column 0 is the sole valid place on this screen, so a single step to the left would already
    // be out of bounds.
    narrow.write(QByteArrayLiteral("`\xd0\000\xc2\x02" "4\x99"));
    EXPECT_EQ(narrow.cursor().column, 0);
}

TEST(TerminalEmulator, FuzzSeedsAndFindingsReplayCleanly)
{
    // Every crash and hang the fuzzer found, and the seeds it starts from, as it runs them.
    const QDir data(QStringLiteral(ZUDEV_TESTDATA_DIR "/terminal"));
    // The count spans both folders, so one of them may be empty, but not both.
    int replayed = 0;
    for (const QString& folder : {QStringLiteral("corpus"), QStringLiteral("found")}) {
        for (const QFileInfo& file : QDir(data.filePath(folder)).entryInfoList(QDir::Files)) {
            SCOPED_TRACE(file.filePath().toStdString());
            QFile input(file.filePath());
            ASSERT_TRUE(input.open(QIODevice::ReadOnly));
            const QByteArray bytes = input.readAll();
            EXPECT_EQ(terminalfuzz::run(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size())), "");
            ++replayed;
        }
    }
    EXPECT_GT(replayed, 0);
}
