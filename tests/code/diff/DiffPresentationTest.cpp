/*
 * Checks how diff text becomes display lines, how those lines pair into side-by-side rows, and how
 * colours, stages, omission counts, widths and row backgrounds follow from them. Data goes one
 * way: the parser numbers the lines, colouring adds styled text to the code lines, and pairing
 * copies the lines into cells. Two overloads of one helper turn lines or rows into short strings,
 * so the tables can state whole results as text. The staged build is compared with the same steps
 * run one by one, which serve as its reference.
 */
#include "code/diff/DiffPresentation.h"
#include "code/source/FilePreview.h"

#include <gtest/gtest.h>

namespace {

using Kind = DiffDisplayLine::Kind;

// A missing number shows as an underscore, so a context line that lost one of its numbers differs
// visibly from the expected text.
QString number(const std::optional<qint64>& value)
{
    return value ? QString::number(*value) : QStringLiteral("_");
}

// "H text" (header), "@ text" (hunk), "  o,n text" (context), "+ n text", "- o text".
QStringList describe(const QList<DiffDisplayLine>& lines)
{
    QStringList out;
    for (const DiffDisplayLine& line : lines) {
        switch (line.kind) {
        case Kind::header: out << QStringLiteral("H ") + line.text; break;
        case Kind::hunk: out << QStringLiteral("@ ") + line.text; break;
        case Kind::context: out << QStringLiteral("  ") + number(line.oldNumber) + u',' + number(line.newNumber) + u' ' + line.text; break;
        case Kind::addition: out << QStringLiteral("+ ") + number(line.newNumber) + u' ' + line.text; break;
        case Kind::deletion: out << QStringLiteral("- ") + number(line.oldNumber) + u' ' + line.text; break;
        }
        // These checks run for each line described, so each table row also tests what its string
        // does not show: no colours yet, and numbers only on the sides the line belongs to.
        EXPECT_FALSE(line.styledText) << "the parser colours nothing";
        // The condition before the question mark is the whole "or": context and deletions must
        // have an old number, and other kinds must not. The next line does the same for the new
        // side.
        EXPECT_TRUE(line.kind == Kind::context || line.kind == Kind::deletion ? bool(line.oldNumber) : !line.oldNumber);
        EXPECT_TRUE(line.kind == Kind::context || line.kind == Kind::addition ? bool(line.newNumber) : !line.newNumber);
    }
    return out;
}

// "[heading]" or "old | new" with "·" for a missing cell.
QStringList describe(const QList<SplitDiffRow>& rows)
{
    QStringList out;
    for (const SplitDiffRow& row : rows) {
        if (row.heading) {
            // A heading takes the full width, so a row has either a heading or cells, never both.
            EXPECT_FALSE(row.oldLine || row.newLine);
            out << u'[' + *row.heading + u']';
        } else {
            out << (row.oldLine ? row.oldLine->text : QStringLiteral("·")) + QStringLiteral(" | ")
                       + (row.newLine ? row.newLine->text : QStringLiteral("·"));
        }
    }
    return out;
}

} // namespace

TEST(DiffPresentation, ParsesDisplayLines)
{
    struct Case {
        const char* name;
        QString diff;
        QStringList lines;
    };
    // Numbering starts from the hunk line and each side moves on its own. After "@@ -3,2 +3,3 @@",
    // a is 3 on both sides, the deletion b takes old 4, the additions c and d take new 4 and 5,
    // and e is old 5 and new 6. A line has no kind or number of its own until a hunk line has been
    // read: the same "+x" is a header before one and an addition after it.
    const Case cases[] = {
        {"empty text", "", {}},
        {"a final line break gives no line; two give an empty header", "@@ -1 +1 @@\n x\n\n",
         {"@ @@ -1 +1 @@", "  1,1 x", "H "}},
        {"metadata before the first hunk is dropped",
         "diff --git a/f b/f\nindex 1..2 100644\nold mode 100644\nnew mode 100755\nsimilarity index 90%\n"
         "rename from e\nrename to f\n--- a/f\n+++ b/f\n@@ -3,2 +3,3 @@ func main() {\n a\n-b\n+c\n+d\n e\n",
         {"@ @@ -3,2 +3,3 @@ func main() {", "  3,3 a", "- 4 b", "+ 4 c", "+ 5 d", "  5,6 e"}},
        {"a new file has no hunk line",
         "diff --git a/n b/n\nnew file mode 100644\n--- /dev/null\n+++ b/n\n@@ -0,0 +1,3 @@\n+1\n+2\n+3\n",
         {"+ 1 1", "+ 2 2", "+ 3 3"}},
        {"without the /dev/null line the hunk line stays", "@@ -0,0 +1,2 @@\n+1\n+2",
         {"@ @@ -0,0 +1,2 @@", "+ 1 1", "+ 2 2"}},
        {"output before the hunk keeps its hunk line", "--- /dev/null\nBinary stuff\n@@ -0,0 +1 @@\n+1",
         {"H Binary stuff", "@ @@ -0,0 +1 @@", "+ 1 1"}},
        {"a deleted file keeps its hunk line", "--- a/d\n+++ /dev/null\n@@ -1,2 +0,0 @@\n-x\n-y",
         {"@ @@ -1,2 +0,0 @@", "- 1 x", "- 2 y"}},
        {"a header without counts and with a function name", "@@ -7 +9 @@ fn()\n c\n",
         {"@ @@ -7 +9 @@ fn()", "  7,9 c"}},
        {"near-miss hunk lines are headers", "@@ -a +1 @@\n@@ -1 +1\n@@ -99999999999999999999 +1 @@\n",
         {"H @@ -a +1 @@", "H @@ -1 +1", "H @@ -99999999999999999999 +1 @@"}},
        {"digits of another script are no numbers", QStringLiteral("@@ -١ +1 @@"), {QStringLiteral("H @@ -١ +1 @@")}},
        {"the missing final newline marker", "@@ -1 +1 @@\n-a\n\\ No newline at end of file\n+b\n",
         {"@ @@ -1 +1 @@", "- 1 a", "H \\ No newline at end of file", "+ 1 b"}},
        {"code-like lines before the first hunk are headers", "+x\n-y\n z\nstray\n",
         {"H +x", "H -y", "H  z", "H stray"}},
        {"metadata after the first hunk is code", "@@ -1,2 +1 @@\n--- x\n+++ y\n index\n",
         {"@ @@ -1,2 +1 @@", "- 1 -- x", "+ 1 ++ y", "  2,2 index"}},
        {"a carriage return stays in its line", "@@ -1 +1 @@\r\n-a\r\n+b\r",
         {"@ @@ -1 +1 @@\r", "- 1 a\r", "+ 1 b\r"}},
        {"a lone space is an empty context line", "@@ -1 +1 @@\n \n", {"@ @@ -1 +1 @@", "  1,1 "}},
        // Any output can claim any start: a count at the 64-bit limit numbers one more line, not
        // a wrapped one.
        {"a start at the 64-bit limit numbers its first line only", "@@ -1 +9223372036854775807 @@\n+a\n+b\n",
         {"@ @@ -1 +9223372036854775807 @@", "+ 9223372036854775807 a", "H +b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Describing the result also runs the checks inside the helper, so a failure there is
        // reported under this case's trace.
        EXPECT_EQ(describe(parseDiffDisplayLines(c.diff)), c.lines);
    }
}

TEST(DiffPresentation, PairsRows)
{
    struct Case {
        const char* name;
        QString diff;
        QStringList rows;
    };
    // Within a block of changed lines the first deletion goes with the first addition, the second
    // with the second, and the shorter side leaves empty cells: three deletions and one addition
    // give "a | x", "b | ·", "c | ·". A context line or a header closes the block, so changes on
    // either side of it are not paired.
    const Case cases[] = {
        {"no lines give no rows", "", {}},
        {"interleaved deletions and additions pair by position", "@@ -1,2 +1,2 @@\n-a\n+b\n-c\n+d\n",
         {"[@@ -1,2 +1,2 @@]", "a | b", "c | d"}},
        {"more deletions than additions", "@@ -1,3 +1 @@\n-a\n-b\n-c\n+x\n", {"[@@ -1,3 +1 @@]", "a | x", "b | ·", "c | ·"}},
        {"context ends a block and fills both cells", "@@ -1,2 +1,2 @@\n+n\n k\n-o\n", {"[@@ -1,2 +1,2 @@]", "· | n", "k | k", "o | ·"}},
        {"the missing-newline marker ends a block", "@@ -1 +1 @@\n-a\n\\ No newline at end of file\n+b\n",
         {"[@@ -1 +1 @@]", "a | ·", "[\\ No newline at end of file]", "· | b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(splitDiffRows(parseDiffDisplayLines(c.diff))), c.rows);
    }
}

TEST(DiffPresentation, ColoursEachSideAsOneText)
{
    // Tabs, an accent and an emoji (two UTF-16 units) before the coloured words; a block
    // comment opened on a removed line colours the next removed line but no added one.
    const QString diff = QStringLiteral("@@ -1,4 +1,4 @@\n"
                                        "-\t/* é😀\n"
                                        "-still comment */ let\n"
                                        "+\tlet s = \"😀é\" // c\n"
                                        "+\n"
                                        " \t\tif x { return }\n"
                                        "\\ No newline at end of file\n");
    // The path is the only thing given besides the lines, so it is what the language has to come
    // from.
    const QList<DiffDisplayLine> lines = highlightDiffCodeLines(parseDiffDisplayLines(diff), "Sources/App.swift");
    // The indexes below count from the hunk line at 0: deletions at 1 and 2, additions at 3 and 4,
    // context at 5, the marker at 6. The assertion stops the test before any of them could be out
    // of range.
    ASSERT_EQ(lines.size(), 7);
    // Gives a token only when the whole needle carries the same one. No value can mean an unstyled
    // line, uncoloured text or a mix, so a test that expects none has to say which it means.
    auto tokenAt = [&](int line, const QString& needle) -> std::optional<SyntaxToken> {
        const DiffDisplayLine& l = lines[line];
        if (!l.styledText) return std::nullopt;
        // Offsets are found in the plain text and used in the styled one, which works only while
        // both hold the same characters.
        EXPECT_EQ(l.styledText->text, l.text);
        const qsizetype at = l.text.indexOf(needle);
        EXPECT_GE(at, 0) << needle.toStdString();
        const StyledText& styled = *l.styledText;
        // Steps through UTF-16 units, so both halves of an emoji must carry the token; an offset
        // counted in characters would shift the colours after it.
        for (qsizetype i = at; i < at + needle.size(); ++i)
            if (styled.tokenAt(i) != styled.tokenAt(at)) return std::nullopt;
        return styled.tokenAt(at);
    };
    EXPECT_FALSE(lines[0].styledText) << "hunk lines are not coloured";
    EXPECT_EQ(tokenAt(1, QStringLiteral("/* é😀")), SyntaxToken::comment);
    // The comment was opened on the deletion before this one. The line is coloured properly only
    // if the old side is read as one text.
    EXPECT_EQ(tokenAt(2, "still comment */"), SyntaxToken::comment);
    EXPECT_EQ(tokenAt(2, " let"), std::nullopt) << "mixed: a blank then a keyword";
    EXPECT_EQ(tokenAt(2, "let"), SyntaxToken::keyword);
    // The first addition comes right after the deletions, but the comment they opened belongs to
    // the old side and must not reach it.
    EXPECT_EQ(tokenAt(3, "let"), SyntaxToken::keyword);
    EXPECT_EQ(tokenAt(3, QStringLiteral("\"😀é\"")), SyntaxToken::string);
    EXPECT_EQ(tokenAt(3, "// c"), SyntaxToken::comment);
    EXPECT_FALSE(lines[4].styledText) << "an empty line has no styled text";
    EXPECT_EQ(tokenAt(5, "if"), SyntaxToken::keyword);
    EXPECT_EQ(tokenAt(5, "return"), SyntaxToken::keyword);
    EXPECT_FALSE(lines[6].styledText) << "headers are not coloured";

    // The rows carry the coloured lines.
    const QList<SplitDiffRow> rows = splitDiffRows(lines);
    // The rows are the hunk heading, two pairs, the context line and the marker as a heading. The
    // second pair holds the empty addition.
    ASSERT_EQ(rows.size(), 5);
    EXPECT_EQ(rows[1].oldLine, lines[1]);
    EXPECT_EQ(rows[1].newLine, lines[3]);
    EXPECT_EQ(rows[3].oldLine, lines[5]);
}

namespace {

// Works on a copy, so the coloured lines stay usable by the caller. Stripping both sides of a
// comparison leaves kind, numbers and text to be compared.
QList<DiffDisplayLine> uncoloured(QList<DiffDisplayLine> lines)
{
    for (DiffDisplayLine& line : lines) line.styledText.reset();
    return lines;
}

QList<SplitDiffRow> uncoloured(QList<SplitDiffRow> rows)
{
    // Goes over pointers to the two cells, since the styled text has to be cleared in the row
    // itself and not in a copy of the cell.
    for (SplitDiffRow& row : rows)
        for (std::optional<DiffDisplayLine>* cell : {&row.oldLine, &row.newLine})
            if (*cell) (*cell)->styledText.reset();
    return rows;
}

} // namespace

TEST(DiffPresentation, StagesAreTheFirstLinesAndRowsOfTheWhole)
{
    // 17 lines, 13 rows. Cuts fall inside a changed block (four deletions, then two additions),
    // inside a comment that spans an added and a context line, and near the end, which has no
    // final line feed.
    const QString diff = QStringLiteral("diff --git a/a.swift b/a.swift\n"
                                        "--- a/a.swift\n"
                                        "+++ b/a.swift\n"
                                        "@@ -1,6 +1,4 @@\n"
                                        "-let a = 1\n"
                                        "-let b = 2\n"
                                        "-let c = 3\n"
                                        "-let d = 4\n"
                                        "+let a = 10\n"
                                        "+/* two\n"
                                        " lines */ let e = 5\n"
                                        " let f = \"x\"\n"
                                        "@@ -20,2 +18,2 @@ func g()\n"
                                        " let h = 8\n"
                                        "-let j = 0\n"
                                        "+let i = 9\n"
                                        "@@ -30 +31 @@\n"
                                        "-old\n"
                                        "+new\n"
                                        "\\ No newline at end of file");
    // One block of 300 deletions then 300 additions: side by side, its first rows need lines
    // from both ends of the block.
    QString block = QStringLiteral("@@ -1,300 +1,300 @@\n");
    for (int i = 0; i < 300; ++i) block += QStringLiteral("-let old%1 = %1\n").arg(i);
    for (int i = 0; i < 300; ++i) block += QStringLiteral("+let new%1 = \"%1\"\n").arg(i);
    // Not as git writes it: an addition before a deletion of the same block pairs them later.
    const QString additionFirst = QStringLiteral("@@ -1,2 +1,2 @@\n+new\n-old\n same\n");

    const struct {
        const char* name;
        QString diff;
        // A cut asks for a stage of that many lines and as many rows, as far as there are rows: of
        // 17 lines and 13 rows, a cut at 16 gives "16/13". A cut that reaches the last line gives
        // no stage, since that is already the whole.
        QList<qsizetype> cuts;
        QStringList stages; // "lines/rows" handed over before the whole
        // Whether the rows of the stages are still the first rows of the whole. Where an addition
        // comes before a deletion they are not, and a list that appended the rest would keep wrong
        // pairs.
        bool continues;
    } cases[] = {
        {"one line", diff, {1}, {"1/1"}, true},
        {"inside the changed block", diff, {2, 3}, {"2/2", "3/3"}, true},
        {"inside the comment, then the next hunk", diff, {5, 9}, {"5/5", "9/9"}, true},
        {"every row, not every line", diff, {13}, {"13/13"}, true},
        {"one line short", diff, {16}, {"16/13"}, true},
        {"past the end: the whole only", diff, {17, 100}, {}, true},
        {"a long block", block, {10, 200}, {"10/10", "200/200"}, true},
        {"a new file", newFileDiff("n.swift", "let a = 1\nlet b = 2\nlet c = 3\n"), {2}, {"2/2"}, true},
        {"addition before deletion", additionFirst, {2}, {"2/2"}, false},
        {"addition before deletion, paired anew by a later stage", additionFirst, {2, 3}, {"2/2", "3/3"}, false},
    };
    for (const auto& c : cases) {
        // The reference is built with the separate functions, with no stages involved.
        const QList<DiffDisplayLine> lines = highlightDiffCodeLines(parseDiffDisplayLines(c.diff), "a.swift");
        const QList<SplitDiffRow> rows = splitDiffRows(lines);
        QList<DiffStage> stages;
        // The callback receives only the partial stages, in order and before the call returns; the
        // whole is the return value and is not among them.
        const DiffStage whole = buildDiffInStages(c.diff, "a.swift", c.cuts, [&](const DiffStage& s) { stages << s; });
        EXPECT_EQ(whole.lines, lines) << c.name << ": the whole is coloured as one text";
        EXPECT_EQ(whole.rows, rows) << c.name;
        EXPECT_EQ(whole.continuesStages, c.continues) << c.name;
        QStringList sizes;
        for (const DiffStage& stage : stages) {
            sizes << QStringLiteral("%1/%2").arg(stage.lines.size()).arg(stage.rows.size());
            // Colours are left out because a stage need not have the text that decides them in the
            // whole, such as the end of a comment cut in two.
            EXPECT_EQ(uncoloured(stage.lines), uncoloured(lines.first(stage.lines.size()))) << c.name;
            if (c.continues) {
                // A cut at 5 in the first diff ends at the fourth deletion, yet its second row
                // must already hold "let a = 10", the sixth line. The rows are thus the whole's
                // first rows and not a pairing of the stage's own lines.
                EXPECT_EQ(uncoloured(stage.rows), uncoloured(rows.first(stage.rows.size()))) << c.name;
            }
            // Relies on the enum declaring header and hunk before the three code kinds. An empty
            // code line has nothing to colour and is the one exception.
            for (const DiffDisplayLine& line : stage.lines)
                EXPECT_EQ(bool(line.styledText), line.kind >= Kind::context && !line.text.isEmpty())
                    << c.name << ": every code line shown is coloured";
            for (const SplitDiffRow& row : stage.rows)
                for (const std::optional<DiffDisplayLine>& cell : {row.oldLine, row.newLine})
                    if (cell) {
                        // None of the cells in these diffs has empty text, so each one must be
                        // coloured, including those taken from beyond the cut.
                        EXPECT_TRUE(cell->styledText) << c.name << ": " << cell->text.toStdString();
                    }
        }
        EXPECT_EQ(sizes, c.stages) << c.name;
    }
}

TEST(DiffPresentation, Metrics)
{
    // Empty input must give the same value as a default-constructed object, with no widths, hunks
    // or counts left over.
    EXPECT_EQ(DiffPresentationMetrics({}, {}), DiffPresentationMetrics());

    struct Case {
        const char* name;
        QString diff;
        // Maps the index of a hunk line to the number of unchanged lines skipped before it. The
        // next map does the same by row index, and the two lists hold where the hunks are.
        QHash<qsizetype, qint64> unified;
        QHash<qsizetype, qint64> split;
        QList<qsizetype> unifiedHunks;
        QList<qsizetype> splitHunks;
    };
    // A count is the hunk's new start minus the last new number shown, minus one. In the third
    // case the lines shown end at new 2 and the next hunk starts at 9, so 6 are left out. The
    // first hunk counts from 0: a start at 10 gives 9, and a start at 0, in a deleted file, is
    // held at 0 instead of -1. Side by side, a heading that only resembles a hunk line is listed
    // too, but it does not move the last number: 12 after 4 still gives 7.
    const Case cases[] = {
        {"a first hunk at line 1 counts 0, at line 10 counts 9", "@@ -1 +1 @@\n x\n", {{0, 0}}, {{0, 0}}, {0}, {0}},
        {"first hunk at line 10", "@@ -10 +10 @@\n x\n", {{0, 9}}, {{0, 9}}, {0}, {0}},
        {"a hunk that ends with a deletion counts from its last numbered line",
         "@@ -1,3 +1,2 @@\n a\n b\n-c\n@@ -10 +9 @@\n x\n", {{0, 0}, {4, 6}}, {{0, 0}, {4, 6}}, {0, 4}, {0, 4}},
        {"a new file has no hunks", "--- /dev/null\n@@ -0,0 +1 @@\n+a\n", {}, {}, {}, {}},
        {"a deleted file's hunk counts 0", "@@ -1,2 +0,0 @@\n-a\n-b\n", {{0, 0}}, {{0, 0}}, {0}, {0}},
        {"a heading whose new start does not read stores nothing and keeps the last number",
         "@@ -1 +3 @@\n x\n@@ -5 +x @@ y\n@@ -9 +9 @@\n", {{0, 2}, {3, 5}}, {{0, 2}, {3, 5}}, {0, 3}, {0, 2, 3}},
        {"a header that looks like a hunk counts only side by side",
         "@@ -1 +4 @@\n x\n@@ -a +8 @@\n@@ -9 +12 @@\n", {{0, 3}, {3, 7}}, {{0, 3}, {2, 3}, {3, 7}}, {0, 3},
         {0, 2, 3}},
        {"side-by-side rows of header lines do not count", "@@ -1 +1 @@\n x\n\\ marker\n@@ -5 +5 @@\n",
         {{0, 0}, {3, 3}}, {{0, 0}, {3, 3}}, {0, 3}, {0, 3}},
        {"a header that looks like a hunk with a negative start hides nothing",
         "@@ -1 +1 @@\n x\n@@ +-9223372036854775808 @@\n", {{0, 0}}, {{0, 0}}, {0}, {0, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QList<DiffDisplayLine> lines = parseDiffDisplayLines(c.diff);
        const QList<SplitDiffRow> rows = splitDiffRows(lines);
        const DiffPresentationMetrics metrics(lines, rows);
        EXPECT_EQ(metrics.unifiedOmissions, c.unified);
        EXPECT_EQ(metrics.splitOmissions, c.split);
        EXPECT_EQ(metrics.unifiedHunks, c.unifiedHunks);
        EXPECT_EQ(metrics.splitHunks, c.splitHunks);
        // The standalone functions must agree with the combined pass, so the same expected maps
        // are used for both.
        EXPECT_EQ(diffOmissionCounts(lines), c.unified);
        EXPECT_EQ(splitDiffOmissionCounts(rows), c.split);
    }

    // Widths: two tabs and three characters make 11 columns; the long hunk line widens only the
    // unified layout.
    const QList<DiffDisplayLine> lines = parseDiffDisplayLines("@@ -1 +1 @@ a rather long function name\n-\t\tabc\n+x\n");
    // Eleven columns for two tabs and three characters puts a tab at four. Side by side a heading
    // does not widen the cells, so the longest cell decides.
    const DiffPresentationMetrics metrics(lines, splitDiffRows(lines));
    EXPECT_EQ(metrics.unifiedMaxColumns, QStringLiteral("@@ -1 +1 @@ a rather long function name").size());
    EXPECT_EQ(metrics.splitMaxColumns, 11);
}

TEST(DiffPresentation, RowBackgrounds)
{
    // In the dark theme the colours are opaque, while the light ones below are stronger colours
    // laid over the background at a tenth of their strength.
    EXPECT_EQ(diffRowBackground(Kind::addition, true), QColor(41, 51, 37));
    EXPECT_EQ(diffRowBackground(Kind::deletion, true), QColor(57, 36, 35));
    const QColor lightAddition = diffRowBackground(Kind::addition, false);
    // rgb() leaves the alpha out, so it is checked apart. The tolerance of 0.003 is below one step
    // of an 8-bit channel, about 0.0039.
    EXPECT_EQ(lightAddition.rgb(), QColor(4, 184, 76).rgb());
    EXPECT_NEAR(lightAddition.alphaF(), 0.1, 0.003);
    EXPECT_EQ(diffRowBackground(Kind::deletion, false).rgb(), QColor(250, 66, 62).rgb());
    // Zero alpha lets the list's own background show through, in both themes, for rows that are
    // not changes.
    for (const Kind kind : {Kind::header, Kind::hunk, Kind::context})
        for (const bool dark : {false, true}) EXPECT_EQ(diffRowBackground(kind, dark).alpha(), 0);
}
