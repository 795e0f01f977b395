/*
 * Writes bytes to a sequence guard and compares what it hands on, byte for byte, with what is
 * expected. cuts() splits an input in different ways, guarded() runs one of these splits through a
 * new guard and collects the output, and the tests compare the joined result. Where a piece begins
 * and ends matters too in the last test, so the output is kept as separate pieces until it is
 * joined.
 */
#include "runtime/terminal/TerminalSequenceGuard.h"

#include <QByteArray>
#include <QString>
#include <gtest/gtest.h>
#include <vector>

namespace {

// What the guard hands on, piece by piece.
struct Output {
    // One entry per call of the guard's onOutput, in order, so that tests can see both the bytes
    // and how they were grouped.
    std::vector<QByteArray> pieces;
    QByteArray joined() const
    {
        QByteArray all;
        for (const QByteArray& piece : pieces) all += piece;
        return all;
    }
};

// The input whole, a byte per write, and in two writes cut at every byte (every 61st of a long
// one): the same bytes must come out in each case.
std::vector<std::vector<QByteArray>> cuts(const QByteArray& input)
{
    // The second, empty way is filled a byte at a time just below. The input must not be empty:
    // the tests read the first write of each way for their failure message, and the byte per write
    // way would have none.
    std::vector<std::vector<QByteArray>> ways{{input}, {}};
    for (const char byte : input) ways[1].emplace_back(1, byte);
    // Inputs over 600 bytes are cut at 1, 62, 123 and so on. Replaying a long input for each of
    // its bytes would cost time that grows with the square of its length.
    const qsizetype step = input.size() > 600 ? 61 : 1;
    for (qsizetype cut = 1; cut < input.size(); cut += step) ways.push_back({input.first(cut), input.sliced(cut)});
    return ways;
}

Output guarded(const std::vector<QByteArray>& writes, int rows = 24, int columns = 80, bool canRepeat = true)
{
    Output output;
    TerminalSequenceGuard guard;
    // The size must be set before the first write, because counts in sequences are clamped to it
    // while the bytes are read.
    guard.setScreenSize(rows, columns);
    guard.onOutput = [&](const char* data, size_t size) { output.pieces.emplace_back(data, qsizetype(size)); };
    guard.canRepeat = [&] { return canRepeat; };
    for (const QByteArray& bytes : writes) guard.write(bytes.constData(), size_t(bytes.size()));
    return output;
}

QByteArray numbers(int count, char separator = ';')
{
    // Counts from 1 with no separator at the end, so numbers(16) is sixteen parameters, the
    // largest number handed on untouched.
    QByteArray list;
    for (int i = 1; i <= count; ++i) {
        if (i > 1) list += separator;
        list += QByteArray::number(i);
    }
    return list;
}

} // namespace

TEST(TerminalSequenceGuard, WellFormedOutputPassesByteForByte)
{
    // Several inputs sit right at a limit and must still pass unchanged: sixteen parameters,
    // "38:2:" with fourteen more, and "\xc2\xa0", the first character past the C1 controls. The
    // cursor move to 999;999 lies outside the screen but is not a count, so it is left alone.
    const QByteArray inputs[] = {
        "plain text, d\xc3\xa9j\xc3\xa0 \xe4\xb8\xad \xf0\x9f\x98\x80\r\n\ttab\bback \xc2\xa0\xc2\xbf\xc3\x85",
        "\033[0m\033[1;31mred\033[38;5;208m\033[38:2::10:20:30m\033[48;2;1;2;3m\033[m",
        "\033[" + numbers(16) + "m16 parameters\033[38:2:" + numbers(14, ':') + "m",
        "\033[?1049h\033[?2004;1006l\033[>c\033[2 q\033[!p\033[10;20r\033[5;10H\033[999;999H\033[6n",
        "\033[3@\033[2P\033[4L\033[4M\033[9X\033[2S\033[3T\033[2I\033[Z\033[2;3rx\033[5b",
        "\033]0;a title, d\xc3\xa9j\xc3\xa0\007\033]8;;https://example.com\033\\link\033]8;;\033\\",
        "\033P$qm\033\\\033P1;2|17/ab\007",
        "\0337\0338\033(0lqk\033(B\033#8\033=\033>\033M\033c",
        "\033_apc\033\\\033^pm\033\\\033Xsos\033\\ are not collected",
    };
    for (const QByteArray& input : inputs) {
        for (const auto& writes : cuts(input)) {
            SCOPED_TRACE(input.toStdString() + " in " + std::to_string(writes.size()) + " writes, first "
                         + std::to_string(writes.front().size()));
            ASSERT_EQ(guarded(writes).joined(), input);
        }
    }
}

TEST(TerminalSequenceGuard, KeepsSequencesWithinWhatTheLibraryTakes)
{
    struct Case {
        const char* name;
        QByteArray input;
        QByteArray output;
    };
    const QByteArray title(5000, 't');
    // Sixteen parameters are kept, which for empty ones means fifteen separators. On 24 by 80,
    // counts along a line stop at 80, counts of lines at 24 and a repeat at 24 * 80 = 1920; other
    // numbers stop at 65535. A string keeps 4096 bytes, "0;" included, so 4094 of the title
    // remain. Leading zeros are dropped, and a character cut short gives one replacement character
    // however many of its bytes had arrived.
    const Case cases[] = {
        {"17 parameters", "\033[" + numbers(17) + "m", "\033[" + numbers(16) + "m"},
        {"10,000 parameters", "\033[" + numbers(10000) + "m", "\033[" + numbers(16) + "m"},
        {"sub-parameters count as parameters", "\033[38:2:" + numbers(20, ':') + "m",
         "\033[38:2:" + numbers(14, ':') + "m"},
        {"empty parameters", "\033[" + QByteArray(40, ';') + "H", "\033[" + QByteArray(15, ';') + "H"},
        {"a number past any count", "\033[" + QByteArray(30, '9') + ";5m", "\033[65535;5m"},
        {"leading zeros of a dropped sequence", "\033[" + QByteArray(300, '0') + "1;" + numbers(20) + "m",
         "\033[1;" + numbers(15) + "m"},
        {"leader and intermediates past 15", "\033[" + QByteArray(20, '?') + "1" + QByteArray(20, ' ') + "q",
         "\033[" + QByteArray(15, '?') + "1" + QByteArray(15, ' ') + "q"},
        {"a CSI after escape intermediates", "\033(#[" + numbers(17) + "m", "\033(#[" + numbers(16) + "m"},
        {"a string after escape intermediates", "\033 ]" + title + "\007", "\033 ]" + title.first(4096) + "\007"},
        {"escape intermediates past 15", "\033" + QByteArray(20, '(') + "B", "\033" + QByteArray(15, '(') + "B"},
        // Margins are bounded by the library itself, which reads a top past the screen as invalid:
        // only the cap on every number applies.
        {"counts clamped to the screen",
         "\033[999999999@\033[999999999P\033[999999999X\033[999999999I\033[999999999Z\033[999999999L"
         "\033[999999999M\033[999999999S\033[999999999T\033[1;999999999r\033[30;40r\033[999999999b",
         "\033[80@\033[80P\033[80X\033[80I\033[80Z\033[24L\033[24M\033[24S\033[24T\033[1;65535r\033[30;40r\033[1920b"},
        {"counts within the screen and cursor moves untouched", "\033[80@\033[2;24r\033[999;999H",
         "\033[80@\033[2;24r\033[999;999H"},
        {"a mode number past any", "\033[?999999h", "\033[?65535h"},
        {"a title cut at the limit", "\033]0;" + title + "\007", "\033]0;" + title.first(4094) + "\007"},
        {"a string ended by a terminator", "\033P" + title + "\033\\", "\033P" + title.first(4096) + "\033\\"},
        {"C1 controls written as UTF-8", "a\xc2\x85" "b\xc2\x9f", "ab"},
        {"characters cut short", "a\xc2\r\x9f\xe4\xb8\033[1m\xf0\x9f\x98" "b",
         "a\xef\xbf\xbd\r\x9f\xef\xbf\xbd\033[1m\xef\xbf\xbd" "b"},
        {"bytes that start no character, NUL and DEL", QByteArrayLiteral("a\xf8\xff\000b\177c"),
         "a\xef\xbf\xbd\xef\xbf\xbd" "bc"},
        {"controls leave a string before it", QByteArrayLiteral("\033]0;a\nb\000c\177d\033\r\\"),
         "\n\r\033]0;abcd\033\\"},
    };
    for (const Case& c : cases) {
        // The added word shows that the guard is back to plain text after the sequence, with
        // nothing withheld and nothing of the dropped part let through.
        for (const auto& writes : cuts(c.input + "after")) {
            SCOPED_TRACE(std::string(c.name) + " in " + std::to_string(writes.size()) + " writes, first "
                         + std::to_string(writes.front().size()));
            ASSERT_EQ(guarded(writes).joined(), c.output + "after");
        }
    }
}

TEST(TerminalSequenceGuard, SequencesReachTheLibraryWholeAndRepeatsOnlyWithACharacter)
{
    // The library loses the start of a string or a character cut between two writes: each comes
    // out in one piece, whatever the cut.
    const QByteArray pieces[] = {"\033]0;un titre\033\\", "\033P$qm\007", "\xe4\xb8\xad", "\xf0\x9f\x98\x80"};
    for (const QByteArray& piece : pieces) {
        for (const auto& writes : cuts("ab" + piece + "cd")) {
            const Output output = guarded(writes);
            // Pieces may hold more than the sequence, such as the letters around it, so it is
            // enough that one of them contains it entirely. The joined bytes would look right even
            // if it had been split.
            const bool whole = std::any_of(output.pieces.begin(), output.pieces.end(),
                                           [&](const QByteArray& p) { return p.contains(piece); });
            ASSERT_TRUE(whole) << piece.toStdString() << " in " << writes.size() << " writes";
        }
    }

    // A repeat is handed on after all before it, so the question sees the last character drawn.
    for (const bool canRepeat : {true, false}) {
        // Text is normally free to share a piece with what follows. Here "x" has to come out
        // first, since whoever answers the question must already have received it; a refusal then
        // removes the repeat and leaves "xz".
        const Output output = guarded({"x\033[3bz"}, 24, 80, canRepeat);
        EXPECT_EQ(output.joined(), canRepeat ? "x\033[3bz" : "xz");
        EXPECT_EQ(output.pieces.front(), "x");
    }
}
