#include "runtime/TerminalEmulator.h"

#include <QStringList>
#include <functional>
#include <gtest/gtest.h>
#include <vterm_keycodes.h>

namespace {

using Color = TerminalEmulator::Color;

QStringList screenText(const TerminalEmulator& e)
{
    QStringList lines;
    for (int r = 0; r < e.rows(); ++r) lines << e.screenLine(r).text();
    while (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

// Everything the terminal answered, collected.
struct Replies {
    QByteArray bytes;
    void attach(TerminalEmulator& e)
    {
        e.onReply = [this](const char* data, size_t size) { bytes.append(data, qsizetype(size)); };
    }
};

} // namespace

TEST(TerminalEmulator, TextBecomesCells)
{
    struct Case {
        const char* name;
        QByteArray input;
        QString text;
        std::vector<int> widths; // of the first cells
    };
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
        const auto& cell = cells[size_t(e.cursor().column - 1)];
        EXPECT_EQ(cell.ch, U'X');
        EXPECT_EQ(cell.fg, c.fg);
        EXPECT_EQ(cell.bg, c.bg);
        EXPECT_EQ(cell.attributes, c.attributes);
    }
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
    const int total = TerminalEmulator::scrollbackLimit + 50;
    for (int i = 0; i < total; ++i) input += "line " + QByteArray::number(i) + "\r\n";
    e.write(input);
    ASSERT_EQ(e.scrollbackCount(), TerminalEmulator::scrollbackLimit);
    // The screen holds the last 4 lines and the empty one under the cursor.
    EXPECT_EQ(e.screenLine(3).text(), QStringLiteral("line %1").arg(total - 1));
    EXPECT_EQ(e.line(0).text(), QStringLiteral("line %1").arg(total - 4 - TerminalEmulator::scrollbackLimit));
    EXPECT_EQ(e.line(TerminalEmulator::scrollbackLimit - 1).text(), QStringLiteral("line %1").arg(total - 5));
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
    e.write("a\r\nb\r\nc\r\nd\r\ne");
    EXPECT_EQ(screenText(e), (QStringList{"c", "d", "e"}));
    EXPECT_EQ(e.scrollbackCount(), 0);
    e.write("\033[?1049l");
    EXPECT_FALSE(e.altScreen());
    EXPECT_EQ(screenText(e), QStringList{"main"});
    EXPECT_EQ(e.cursor().row, 1) << "the cursor saved on entry";
    e.write("\033[?1049h");
    EXPECT_EQ(screenText(e), QStringList{}) << "entered again, the alternate screen starts clear";
}

TEST(TerminalEmulator, ResizeKeepsTheCursorLineWithoutReflow)
{
    TerminalEmulator e(4, 10);
    e.write("a\r\nb\r\nc\r\n0123456789");
    e.resize(2, 6);
    EXPECT_EQ(e.rows(), 2);
    EXPECT_EQ(e.columns(), 6);
    EXPECT_EQ(screenText(e), (QStringList{"c", "012345"}));
    EXPECT_EQ(e.scrollbackCount(), 2);
    EXPECT_EQ(e.line(0).text(), "a");
    EXPECT_EQ(e.cursor().row, 1);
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
    e.write("\033[999;999Hx");
    EXPECT_EQ(e.cursor().row, 998);
}

TEST(TerminalEmulator, AWideCharacterCutByANarrowerScreenLeavesABlank)
{
    TerminalEmulator e(2, 4);
    e.write("ab\xe4\xb8\xad");
    e.resize(2, 3);
    EXPECT_EQ(e.screenLine(0).text(), "ab");
}

TEST(TerminalEmulator, AnswersQueriesThroughItsReplies)
{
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
    struct Case {
        const char* name;
        QByteArray modes;
        std::function<void(TerminalEmulator&)> press;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"ctrl+c", "", [](auto& e) { e.sendCharacter(U'c', VTERM_MOD_CTRL); }, "\x03"},
        {"alt+x", "", [](auto& e) { e.sendCharacter(U'x', VTERM_MOD_ALT); }, "\033x"},
        {"plain text", "", [](auto& e) { e.sendCharacter(U'é', 0); }, "\xc3\xa9"},
        {"up arrow", "", [](auto& e) { e.sendKey(VTERM_KEY_UP, 0); }, "\033[A"},
        {"up arrow in application cursor mode", "\033[?1h", [](auto& e) { e.sendKey(VTERM_KEY_UP, 0); }, "\033OA"},
        {"ctrl+left", "", [](auto& e) { e.sendKey(VTERM_KEY_LEFT, VTERM_MOD_CTRL); }, "\033[1;5D"},
        {"return", "", [](auto& e) { e.sendKey(VTERM_KEY_ENTER, 0); }, "\r"},
        {"paste", "", [](auto& e) { e.paste("ls\nx"); }, "ls\nx"},
        {"bracketed paste", "\033[?2004h", [](auto& e) { e.paste("ls\nx"); }, "\033[200~ls\nx\033[201~"},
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
    e.mouseButton(1, true, 0);
    EXPECT_EQ(e.mouseMode(), TerminalEmulator::MouseMode::none);
    EXPECT_TRUE(replies.bytes.isEmpty());
    e.write("\033[?1000h\033[?1006h");
    EXPECT_EQ(e.mouseMode(), TerminalEmulator::MouseMode::click);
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
    e.write(QByteArray(1 << 20, 'x'));
    EXPECT_EQ(e.scrollbackCount(), TerminalEmulator::scrollbackLimit);
    QByteArray noise(256 * 1024, Qt::Uninitialized);
    quint32 seed = 12345;
    for (char& byte : noise) {
        seed = seed * 1103515245 + 12345;
        byte = char(seed >> 16);
    }
    e.write(noise);
    e.write("\033c\033[0mdone");
    EXPECT_EQ(e.screenLine(0).text(), "done");
}
