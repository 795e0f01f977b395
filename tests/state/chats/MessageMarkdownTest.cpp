/*
 * Compares the Markdown block parser with tables of expected blocks, then uses that parser as the
 * reference for the caches in front of it. A parsing error therefore shows in the tables, while a
 * caching error shows as a difference from a whole parse of the same text. Growing prefixes of an
 * answer go either through blocks(), which returns the full list, or through extend(), which
 * returns a tail to put after the blocks already settled. The caches reached through shared()
 * outlive a test, so the tests that use them clear them first.
 */
#include "state/chats/MessageMarkdown.h"

#include <QRandomGenerator>
#include <gtest/gtest.h>

namespace {
using B = MessageBlock;

// Prints the fields that matter for the block's kind. The text goes through a C string, so
// whatever follows a NUL in it is not printed.
std::ostream& operator<<(std::ostream& out, const MessageBlock& block)
{
    out << "[" << int(block.kind) << " " << qPrintable(block.text);
    if (block.kind == MessageBlock::Kind::media) out << " title=" << qPrintable(block.title()) << " path=" << qPrintable(block.path());
    if (block.kind == MessageBlock::Kind::heading) out << " level=" << int(block.level);
    // A bullet prints "-" where a numbered item prints its number, so a bullet and an item
    // numbered 0 read differently.
    if (block.kind == MessageBlock::Kind::listItem)
        out << " number=" << (block.number ? QString::number(*block.number) : QStringLiteral("-")).toStdString()
            << " depth=" << int(block.depth);
    if (block.kind == MessageBlock::Kind::code) out << " language=" << qPrintable(block.language());
    return out << "]";
}

// The extend() tests compare these strings instead of the blocks, so a new field of MessageBlock
// must be printed above to be checked there.
std::string describe(const QList<MessageBlock>& blocks)
{
    std::ostringstream out;
    for (const MessageBlock& block : blocks) out << block;
    return out.str();
}

TEST(MessageBlockGrammar, Lines)
{
    // Leading spaces give a list item its depth at two per level, rounded down: 2 and 3 spaces
    // give 1, 8 give 4, and 9 make the line a paragraph. A tab before a list marker also makes a
    // paragraph, yet a tab before a fence still opens it.
    const struct {
        // The names starting with "by" carry on from "paragraph closed by a heading".
        const char* name;
        // An item number must fit a signed 64-bit integer: 9223372036854775808 is one above the
        // maximum, so that line stays a paragraph, while the minimum is accepted. A sign is read
        // as part of the number, and leading zeros are lost, so "007." gives 7.
        QString text;
        // Markers take exactly one space with them: "#  T ##  " keeps " T ##  ". A fence closes on
        // a run of its own character at least as long as the opening one with no text after it, so
        // three backticks inside a four-backtick fence are code. Without such a run, the code goes
        // on to the end of the text.
        QList<MessageBlock> blocks;
    } cases[] = {
        {"empty", "", {}},
        {"blank lines", "  \n\t\n \u00A0 ", {}},
        {"three paragraphs", "a\n\nb\n\nc", {B::prose("a"), B::prose("b"), B::prose("c")}},
        {"two lines, one paragraph", "a\n  b  ", {B::prose("a\n  b  ")}},
        {"paragraph closed by a heading", "a\n# T", {B::prose("a"), B::heading(1, "T")}},
        {"by a quote", "a\n> q", {B::prose("a"), B::quote("q")}},
        {"by a list item", "a\n- i", {B::prose("a"), B::listItem({}, 0, "i")}},
        {"by a media line", "a\n![x](shot.png)", {B::prose("a"), B::media("x", "shot.png")}},
        {"by a divider", "a\n---", {B::prose("a"), B::divider()}},
        {"by a fence", "a\n```\nc\n```", {B::prose("a"), B::code("", "c")}},
        {"level-2 heading", "## Mot", {B::heading(2, "Mot")}},
        {"heading keeps its spaces and closing signs", "#  T ##  ", {B::heading(1, " T ##  ")}},
        {"no space after the signs", "##Mot", {B::prose("##Mot")}},
        {"seven signs", "####### Mot", {B::prose("####### Mot")}},
        {"space before the signs", " ## Mot", {B::prose(" ## Mot")}},
        {"sign and space only", "# ", {B::heading(1, "")}},
        {"dividers", "***\n___", {B::divider(), B::divider()}},
        {"four hyphens", "----", {B::prose("----")}},
        {"hyphen line with a leading space", " ---", {B::prose(" ---")}},
        {"hyphen line with a trailing space", "--- ", {B::prose("--- ")}},
        {"spaced hyphens make a bullet", "- - -", {B::listItem({}, 0, "- -")}},
        {"--- under a paragraph", "Titre\n---", {B::prose("Titre"), B::divider()}},
        {"bullets", "* a\n+ b", {B::listItem({}, 0, "a"), B::listItem({}, 0, "b")}},
        {"empty bullet", "- ", {B::listItem({}, 0, "")}},
        {"lone hyphen", "-", {B::prose("-")}},
        {"two spaces after the bullet", "-  a", {B::listItem({}, 0, " a")}},
        {"numbered", "3. trois", {B::listItem(3, 0, "trois")}},
        {"leading zero", "007. x", {B::listItem(7, 0, "x")}},
        {"a year", "2024. Une année", {B::listItem(2024, 0, "Une année")}},
        {"parenthesis", "1) x", {B::prose("1) x")}},
        {"no space after the stop", "1.x", {B::prose("1.x")}},
        {"nothing after the stop", "1.", {B::prose("1.")}},
        {"plus sign", "+5. x", {B::listItem(5, 0, "x")}},
        {"minus sign", "-5. x", {B::listItem(-5, 0, "x")}},
        {"too large", "9223372036854775808. x", {B::prose("9223372036854775808. x")}},
        {"smallest", "-9223372036854775808. x", {B::listItem(std::numeric_limits<qint64>::min(), 0, "x")}},
        {"depths", "- a\n  - b\n    - c\n      - d\n        - e",
         {B::listItem({}, 0, "a"), B::listItem({}, 1, "b"), B::listItem({}, 2, "c"), B::listItem({}, 3, "d"),
          B::listItem({}, 4, "e")}},
        {"three spaces", "   - b", {B::listItem({}, 1, "b")}},
        {"nine spaces", "         - b", {B::prose("         - b")}},
        {"tab before the marker", "\t- b", {B::prose("\t- b")}},
        {"text under an item is a paragraph", "- a\n  suite", {B::listItem({}, 0, "a"), B::prose("  suite")}},
        {"quote needs its space", ">x", {B::prose(">x")}},
        {"empty quote", "> ", {B::quote("")}},
        {"quote of a quote", "> > mot", {B::quote("> mot")}},
        {"each quote line", "> a\n> b", {B::quote("a"), B::quote("b")}},
        {"backtick fence", "```swift\nlet x = 1\n```", {B::code("swift", "let x = 1")}},
        {"tilde fence", "~~~\nx\n~~~", {B::code("", "x")}},
        {"info of several words", "``` python  run me \nx\n```", {B::code("python  run me", "x")}},
        {"two backticks", "``\nx", {B::prose("``\nx")}},
        {"four spaces before the fence", "    ```\nx", {B::prose("    ```\nx")}},
        {"tab-indented fence opens", "\t```\nx\n```", {B::code("", "x")}},
        {"code keeps its indentation", "```\n    a  \n\tb\n```", {B::code("", "    a  \n\tb")}},
        {"tilde line inside backticks", "```\n~~~\n```", {B::code("", "~~~")}},
        {"shorter run inside", "````\n```\n````", {B::code("", "```")}},
        {"run followed by text", "```\n``` x\n```", {B::code("", "``` x")}},
        {"longer run, indented, closes", "```\nx\n      `````", {B::code("", "x")}},
        {"unclosed fence", "```\na\n\nb", {B::code("", "a\n\nb")}},
        {"empty fence", "```\n```", {B::code("", "")}},
        {"media with blanks around", "  ![t](img/a.png)  ", {B::media("t", "img/a.png")}},
        {"media after text", "voir ![t](a.png)", {B::prose("voir ![t](a.png)")}},
        {"media in a bullet", "- ![t](a.png)", {B::listItem({}, 0, "![t](a.png)")}},
        {"angle brackets", "![](<my shot.png>)", {B::media("", "my shot.png")}},
        {"web address", "![t](https://x.org/a.png)", {B::prose("![t](https://x.org/a.png)")}},
        {"other extension", "![t](a.txt)", {B::prose("![t](a.txt)")}},
        {"file address keeps its prefix", "![t](file:///tmp/a.mov)", {B::media("t", "file:///tmp/a.mov")}},
        {"title with a bracket", "![a]b](c.png)", {B::media("a]b", "c.png")}},
        {"paragraph trimmed of line breaks", "\u2028a\u2029", {B::prose("a")}},
        {"carriage returns end lines", "a\r\n\r\nb\r\n# T\r", {B::prose("a"), B::prose("b"), B::heading(1, "T")}},
        {"carriage return inside a line stays", "a\rb", {B::prose("a\rb")}},
    };
    for (const auto& c : cases) {
        const QList<MessageBlock> blocks = parseMessageBlocks(c.text);
        // The comparison does not stop the loop, so one run reports all the failing rows, each
        // with its name and the blocks really found.
        EXPECT_EQ(blocks, c.blocks) << c.name << ": " << describe(blocks);
    }
}

// Lengths and markers count user-perceived characters: a combining mark makes another letter.
TEST(MessageBlockGrammar, Characters)
{
    // A marker counts when it stands alone as a character. In "# " followed by U+0301, the mark
    // joins the space, so no space follows the sign and the line is a paragraph. In the backtick
    // row the mark joins the second backtick, which breaks the run of three.
    const struct {
        const char* name;
        QString text;
        QList<MessageBlock> blocks;
    } cases[] = {
        {"accented sign is no heading", "#\u0301 T", {B::prose("#\u0301 T")}},
        {"space with a mark is not blank", "\u0020\u0301", {B::prose("\u0020\u0301")}},
        {"marked space after the signs", "# \u0301T", {B::prose("# \u0301T")}},
        {"third backtick marked", "``\u0300`\nx", {B::prose("``\u0300`\nx")}},
        {"emoji heading", "# 👩‍💻 code", {B::heading(1, "👩‍💻 code")}},
        {"marked full stop", "1.\u0301 x", {B::prose("1.\u0301 x")}},
        {"marked closing parenthesis", "![t](a.png)\u0301", {B::prose("![t](a.png)\u0301")}},
        {"decomposed title", "![e\u0301](a.png)", {B::media("e\u0301", "a.png")}},
    };
    for (const auto& c : cases) {
        const QList<MessageBlock> blocks = parseMessageBlocks(c.text);
        EXPECT_EQ(blocks, c.blocks) << c.name << ": " << describe(blocks);
    }
}

// Whatever the text holds, it must come back as a single paragraph, unchanged to the last unit.
TEST(MessageBlockGrammar, HostileTextStaysPlainAndEnds)
{
    // 1 << 20 is 1,048,576 units with no line break among them.
    const QString megabyteLine(1 << 20, u'x');
    // 20,000 opening marks that nothing closes: a parser that went one call deeper for each mark
    // would use up its stack here.
    const QString nested = QString(10000, u'[') + QString(10000, u'*');
    // The literal's length is fixed at compile time, so the NUL does not cut it short. The "c"
    // keeps the high and the low surrogate from meeting and forming a valid pair.
    const QString controls = QStringLiteral("a\u0000b") + QChar(0xD800) + QStringLiteral("c") + QChar(0xDC00);
    const struct {
        const char* name;
        QString text;
    } cases[] = {
        {"script", "<script>alert(1)</script>"},
        {"image tag", "<img src=x onerror=alert(1)>"},
        {"a megabyte line", megabyteLine},
        {"nesting", nested},
        {"NUL and lone surrogates", controls},
    };
    for (const auto& c : cases) {
        const QList<MessageBlock> blocks = parseMessageBlocks(c.text);
        // This must stop the test, because blocks[0] below needs an element to read.
        ASSERT_EQ(blocks.size(), 1) << c.name;
        EXPECT_EQ(blocks[0], B::prose(c.text)) << c.name;
    }
    // The same long line after an opening fence takes the code path, with the end of the text
    // closing the block.
    EXPECT_EQ(parseMessageBlocks(QStringLiteral("```\n") + megabyteLine), QList<B>({B::code("", megabyteLine)}));
}

TEST(MessageBlockGrammar, MediaLines)
{
    const struct {
        QString line;
        // No value means that the line is not a local media reference. Blanks around the angle
        // brackets are dropped while those inside belong to the path. The extension is matched
        // without regard to case, yet the path keeps its capitals, as "a.PNG" shows.
        std::optional<LocalMediaReference> media;
    } cases[] = {
        {"![t](a.PNG)", LocalMediaReference{"t", "a.PNG"}},
        {"![t]( <b c.mov> )", LocalMediaReference{"t", "b c.mov"}},
        {"![t]( < b c.mov > )", std::nullopt}, // the extension would be "mov "
        {"![t](<>)", std::nullopt},
        {"![t]()", std::nullopt},
        {"![t](a.png", std::nullopt},
        {"[t](a.png)", std::nullopt},
        {"![t](ftp://x/a.png)", std::nullopt},
        {"![t](a.svg)", std::nullopt},
        {"![t](a)", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parseLocalMediaMarkdown(c.line), c.media) << qPrintable(c.line);
}

// A long answer holds tens of thousands of blocks: a block stays small, and what only media and
// code carry still tells blocks apart.
TEST(MessageBlockGrammar, BlocksAreSmallAndCompareByAllTheyCarry)
{
    // At this limit, 50,000 blocks take at most 3.2 MB, not counting the text they point to.
    EXPECT_LE(sizeof(MessageBlock), 64u);
    const struct {
        MessageBlock a;
        MessageBlock b;
        // A null and an empty language are the same, since QString compares them as equal. A
        // missing item number and 0 are not: the first is a bullet, the second an item numbered
        // zero.
        bool equal;
    } cases[] = {
        {B::media("t", "a.png"), B::media("t", "a.png"), true},
        {B::media("t", "a.png"), B::media("u", "a.png"), false},
        {B::media("t", "a.png"), B::media("t", "b.png"), false},
        {B::code("swift", "let a"), B::code("swift", "let a"), true},
        {B::code("swift", "let a"), B::code("", "let a"), false},
        {B::code("", "let a"), B::code(QString(), "let a"), true},
        {B::heading(1, "a"), B::heading(2, "a"), false},
        {B::listItem(std::nullopt, 0, "a"), B::listItem(0, 0, "a"), false},
        {B::listItem(3, 1, "a"), B::listItem(3, 2, "a"), false},
        {B::prose("a"), B::quote("a"), false},
        {B::divider(), B::divider(), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.a == c.b, c.equal) << describe({c.a, c.b});
        // Copying must carry over what belongs to media and code as well, wherever the block keeps
        // it.
        const MessageBlock copy = c.a;
        EXPECT_TRUE(copy == c.a) << describe({c.a});
        EXPECT_EQ(copy.title(), c.a.title());
        EXPECT_EQ(copy.path(), c.a.path());
        EXPECT_EQ(copy.language(), c.a.language());
    }
    // The loop above compares a copy with its source, which would also pass if both were empty, so
    // the values themselves are checked here.
    EXPECT_EQ(B::media("t", "a.png").title(), "t");
    EXPECT_EQ(B::media("t", "a.png").path(), "a.png");
    EXPECT_EQ(B::code("swift", "x").language(), "swift");
    // Asking a paragraph for these fields gives empty strings, so a caller need not look at the
    // kind first.
    EXPECT_TRUE(B::prose("x").title().isEmpty() && B::prose("x").path().isEmpty() && B::prose("x").language().isEmpty());
}

// One text with most constructs in it, both kinds of line break, a closed fence and one that never
// closes. The last fence takes in "Fin" and what follows, so the joined emoji and the combining
// mark at the end are cut inside a code block.
const QString sampleAnswer = QStringLiteral(
    "# Résumé\r\n"
    "Voici **le plan** :\n"
    "1. lire\n"
    "  - puis `écrire`\n"
    "> note\n"
    "\n"
    "```swift\n"
    "let x = 1\n"
    "    if x { }\n"
    "```\n"
    "---\n"
    "![capture](<shots/a b.png>)\n"
    "~~~\n"
    "no end\n"
    "Fin 👩‍💻 e\u0301");

// The cache sees the text grow, while parseMessageBlocks reads each prefix from its start; the two
// must agree at every length.
TEST(StreamingMessageBlockCache, EveryCutGivesTheWholeParse)
{
    StreamingMessageBlockCache& cache = StreamingMessageBlockCache::shared();
    cache.clear();
    // One character per call.
    for (qsizetype end = 0; end <= sampleAnswer.size(); ++end) {
        // left() counts UTF-16 units, so some prefixes end between the two surrogates of an emoji
        // or just before a combining mark. The next call then changes a character already read.
        const QString text = sampleAnswer.left(end);
        ASSERT_EQ(cache.blocks(text), parseMessageBlocks(text)) << end;
    }
    // Random cuts, several times over, each run after a restart of its own.
    QRandomGenerator random(20);
    // The seed is fixed, so a failure comes back with the same cuts on the next run.
    for (int round = 0; round < 20; ++round) {
        cache.clear();
        qsizetype end = 0;
        while (end < sampleAnswer.size()) {
            // bounded(1, 12) gives 1 to 11 units. The minimum makes the last step land on the full
            // size: 3 units from the end, a draw of 9 adds 3.
            end = std::min(sampleAnswer.size(), end + qsizetype(random.bounded(1, 12)));
            const QString text = sampleAnswer.left(end);
            ASSERT_EQ(cache.blocks(text), parseMessageBlocks(text)) << round << " " << end;
        }
    }
}

TEST(StreamingMessageBlockCache, ADifferentTextStartsOver)
{
    StreamingMessageBlockCache& cache = StreamingMessageBlockCache::shared();
    cache.clear();
    // Leaves the cache inside an open fence, a state that must not leak into the texts below.
    cache.blocks(QStringLiteral("```\ncode\n"));
    // Each text meets the state left by the one before: first a shorter beginning of the held
    // text, then an unrelated one, then the empty text, which is a beginning of any other.
    for (const QString& text : {QStringLiteral("```\nco"), QStringLiteral("autre\n# T"), QStringLiteral("")})
        EXPECT_EQ(cache.blocks(text), parseMessageBlocks(text)) << qPrintable(text);
    // "- b" is the end of this text and not its beginning. After the clear it must give one item,
    // with nothing left of "- a".
    cache.blocks(QStringLiteral("- a\n- b"));
    cache.clear();
    EXPECT_TRUE(cache.content().isEmpty());
    EXPECT_EQ(cache.blocks(QStringLiteral("- b")), parseMessageBlocks(QStringLiteral("- b")));
}

TEST(MessageBlockCache, SameTextSameBlocksAndLargeTextsAreNotKept)
{
    MessageBlockCache& cache = MessageBlockCache::shared();
    // The counts below are absolute, so entries left by other tests must go first.
    cache.values().clear();
    const QString text = QStringLiteral("# A\n\nb");
    EXPECT_EQ(cache.blocks(text), parseMessageBlocks(text));
    // The second call must find the entry made by the first: the count stays at 1.
    EXPECT_EQ(cache.blocks(text), parseMessageBlocks(text));
    EXPECT_EQ(cache.values().count(), 1);
    // An entry costs three times its UTF-8 length. This text has 6 bytes, so the total is 18.
    EXPECT_EQ(cache.values().totalCost(), 3 * utf8Length(text));

    // This text is one byte over the limit, yet it has 131,072 UTF-16 units. A limit counted in
    // units would let it in.
    const QString large = QString(131073 - 2, u'a') + QStringLiteral("é"); // 131,073 UTF-8 bytes
    ASSERT_EQ(utf8Length(large), 131073);
    // A text too large to keep is still parsed and answered; just the storing is skipped, so the
    // count does not move.
    EXPECT_EQ(cache.blocks(large), QList<B>({B::prose(large)}));
    EXPECT_EQ(cache.values().count(), 1);
    const QString limit = QString(131072, u'a');
    cache.blocks(limit);
    // The limit itself is included, and storing a text of that size does not push out the small
    // one.
    EXPECT_EQ(cache.values().count(), 2);
}

TEST(MessageBlockCache, Utf8Lengths)
{
    EXPECT_EQ(utf8Length(u"a"), 1);
    EXPECT_EQ(utf8Length(u"é"), 2);
    EXPECT_EQ(utf8Length(u"€"), 3);
    // A surrogate pair counts as one character of 4 bytes, not as two of 3.
    EXPECT_EQ(utf8Length(u"👩"), 4);
    // A lone surrogate counts 3 bytes, as many as the replacement character U+FFFD takes in UTF-8.
    EXPECT_EQ(utf8Length(QString(QChar(0xD800))), 3);
}
} // namespace

namespace {
// The tail's blocks with its open paragraph, which must be the end of the text given.
QList<MessageBlock> tailBlocks(const StreamingMessageBlockCache::Tail& tail, QStringView text)
{
    // `text` must be the very buffer given to extend(), since the address of the open paragraph is
    // checked against it.
    QList<MessageBlock> blocks = tail.blocks;
    // A null view means that no paragraph is open, and the start is then -1.
    if (tail.open.isNull()) {
        EXPECT_EQ(tail.openStart, -1);
        return blocks;
    }
    // An open paragraph reaches the end of the text, because more text may still lengthen it.
    EXPECT_EQ(tail.open, text.mid(tail.openStart));
    EXPECT_EQ(tail.open.data(), text.data() + tail.openStart); // a view, not a copy
    // toString() makes a copy, so the returned blocks do not depend on the caller's buffer.
    blocks.append(MessageBlock::prose(tail.open.toString()));
    return blocks;
}

// Feeds `text` through extend in the given pieces, checking after each that the settled blocks
// already held plus the returned tail give the whole parse of what arrived so far.
void expectPiecesParseWhole(const QString& text, const QList<qsizetype>& cuts, quint64 key)
{
    StreamingMessageBlockCache cache;
    // Stands for the list a display would hold between two pieces.
    QList<MessageBlock> shown;
    qsizetype settled = 0;
    for (const qsizetype cut : cuts) {
        const QStringView sofar = QStringView(text).left(cut);
        const StreamingMessageBlockCache::Tail tail = cache.extend(key, sofar, settled);
        // The count comes from the cache's own last answer, so the cache must take it as it is and
        // resend no settled block.
        ASSERT_EQ(tail.first, settled) << "cut " << cut;
        // Drops the unsettled blocks of the last round before the new tail replaces them. With "#
        // Titre", a blank line and "suite", the heading is settled and stays, while the paragraph
        // is removed and comes back longer.
        shown.resize(tail.first);
        shown.append(tailBlocks(tail, sofar));
        ASSERT_EQ(describe(shown), describe(parseMessageBlocks(text.left(cut)))) << "cut " << cut;
        ASSERT_EQ(cache.length(), cut);
        // Read after the call, because the piece just given may have settled more blocks. The next
        // call passes this count.
        settled = cache.settled();
    }
}
} // namespace

TEST(StreamingMessageBlockCache, PiecesGiveTheWholeParseAtEveryCut)
{
    const QString texts[] = {
        sampleAnswer,
        // A paragraph over several lines, then a list whose item continues on the next line.
        QStringLiteral("Un début\nqui continue\n\n- a\n  suite\n10. dix\n\nFin"),
        // Table lines are paragraph text; a fence with a language and a longer closing fence.
        QStringLiteral("| a | b |\n|---|---|\n| 1 | 2 |\n\n````py\nx = 1\n```\n````\napres"),
        // CRLF breaks, a pair of surrogates and a combining mark at the cuts.
        QStringLiteral("Ligne\r\n\r\n👍🏽 oui\r\n> cité\r\ne\u0301\r\n"),
        // A fence that never closes.
        QStringLiteral("```\nsans fin\n\n# pas un titre"),
    };
    quint64 key = 100;
    // A text of n units gets n + 2 runs: one in pieces of a single unit, then n + 1 in two pieces
    // with the cut going from 0 to n. At 0 the first piece is empty, and at n the second adds
    // nothing.
    for (const QString& text : texts) {
        // The helper's failures give just the cut, so the trace adds the text it belongs to.
        SCOPED_TRACE(text.toStdString());
        // One unit at a time: every cut, including between \r and \n and inside a pair.
        QList<qsizetype> each;
        for (qsizetype end = 1; end <= text.size(); ++end) each.append(end);
        expectPiecesParseWhole(text, each, ++key);
        // Two pieces, cut at every position.
        for (qsizetype cut = 0; cut <= text.size(); ++cut) expectPiecesParseWhole(text, {cut, text.size()}, ++key);
    }
}

TEST(StreamingMessageBlockCache, AnotherKeyOrAShorterTextStartsOver)
{
    StreamingMessageBlockCache cache;
    cache.extend(7, u"# Titre\n\nsuite", 0);
    // The blank line after the heading settles it; "suite" is still open and does not count.
    EXPECT_EQ(cache.settled(), 1);

    // The rows run in order on one cache, and each depends on the key, length and settled count
    // left by the row before.
    const struct {
        const char* name;
        quint64 key;
        const char16_t* text;
        qsizetype since;
        // The index of the first block in the tail. In "since too far", "neuf" is the one settled
        // block, so a count of 5 comes down to 1.
        qsizetype first;
    } cases[] = {
        {"carried on", 7, u"# Titre\n\nsuite et fin\n", 1, 1},
        {"another key", 8, u"- a\n", 1, 0},
        {"the same key after another", 7, u"autre", 0, 0},
        // Shorter than what was read: not the same text grown.
        {"shorter", 7, u"neuf", 0, 0},
        // A count beyond the settled blocks is not trusted.
        {"since too far", 7, u"neuf\n\nb", 5, 1},
        // The blocks before a count already given are dropped: an earlier count reads them again.
        {"since below what was given", 7, u"neuf\n\nb et c\n\nd", 0, 0},
    };
    for (const auto& c : cases) {
        // The tail's open paragraph is a view into this string, which must therefore live until
        // the last check of the round.
        const QString text = QString::fromUtf16(c.text);
        const StreamingMessageBlockCache::Tail tail = cache.extend(c.key, text, c.since);
        EXPECT_EQ(tail.first, c.first) << c.name;
        EXPECT_EQ(cache.length(), text.size()) << c.name;
        // Leaving out the first blocks of a whole parse must give exactly the tail.
        EXPECT_EQ(describe(parseMessageBlocks(text).mid(tail.first)), describe(tailBlocks(tail, text))) << c.name;
    }
    // A whole text after pieces starts over too.
    EXPECT_EQ(cache.blocks(QStringLiteral("neuf")), parseMessageBlocks(QStringLiteral("neuf")));
    // blocks() takes no key and leaves 0 behind, in place of the 7 from the last row.
    EXPECT_EQ(cache.key(), 0u);
}
