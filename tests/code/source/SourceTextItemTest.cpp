#include "code/source/SourceCodeView.h"
#include "code/source/SourceTextItem.h"

#include "support/Wait.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLocale>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {
// One line per entry: its text, then its runs as "start+length".
QStringList describe(const QList<StyledText>& lines)
{
    QStringList out;
    for (const StyledText& line : lines) {
        QString text = line.text;
        for (const TokenRun& run : line.runs) text += QStringLiteral(" %1+%2").arg(run.start).arg(run.length);
        out << text;
    }
    return out;
}

TEST(SourceAttributedLines, SplitsTextAndRuns)
{
    const struct {
        const char* name;
        StyledText styled;
        QStringList lines;
    } cases[] = {
        {"empty text is one space", {"", {}}, {" "}},
        {"a final line feed leaves an empty last line", {"ab\n", {}}, {"ab", " "}},
        {"empty lines in the middle", {"a\n\nb", {}}, {"a", " ", "b"}},
        {"a carriage return stays on its line", {"a\r\nb", {}}, {"a\r", "b"}},
        {"a tab is kept", {"\tx", {}}, {"\tx"}},
        {"a run crossing a line feed is cut on both lines",
         {"ab\ncd", {{1, 3, SyntaxToken::string}}}, {"ab 1+1", "cd 0+1"}},
        {"runs keep their own lines", {"x = 1\ny", {{0, 1, SyntaxToken::identifier}, {4, 1, SyntaxToken::literal}, {6, 1, SyntaxToken::call}}},
         {"x = 1 0+1 4+1", "y 0+1"}},
        {"an emoji keeps its surrogate pair", {QStringLiteral("😀\n"), {{0, 2, SyntaxToken::string}}}, {QStringLiteral("😀 0+2"), " "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QList<StyledText> lines = sourceAttributedLines(c.styled);
        EXPECT_EQ(describe(lines), c.lines);
        EXPECT_EQ(lines.size(), sourceDisplayMetrics(c.styled.text).lineCount);
    }
    // The run's token travels with it.
    EXPECT_EQ(sourceAttributedLines({"ab\ncd", {{1, 3, SyntaxToken::string}}})[1].runs[0].token, SyntaxToken::string);
}

struct SourceTextItemTest : testing::Test {
    SourceTextItem item;

    void load(const QString& text, const QString& revision)
    {
        item.setStyledText(StyledText{text, {}});
        item.setRevision(revision);
        ASSERT_TRUE(waitUntil([&] { return item.ready(); }));
    }
};

TEST_F(SourceTextItemTest, ShowsOnlyTheCurrentRevision)
{
    item.setSize(QSizeF(400, 300));
    item.setViewportWidth(400);
    EXPECT_FALSE(item.ready());
    EXPECT_EQ(item.contentHeight(), 0);
    load("a\nb\n", "r1");
    EXPECT_EQ(item.lineCount(), 3);
    EXPECT_EQ(item.contentHeight(), 2 * 14 + 3 * 19);

    // A new text under a new revision hides the old lines at once; a third revision given
    // before the second's cut returns wins, and the second's result never shows.
    QSignalSpy readiness(&item, &SourceTextItem::readyChanged);
    item.setStyledText(StyledText{"one", {}});
    item.setRevision("r2");
    EXPECT_FALSE(item.ready());
    EXPECT_EQ(item.lineCount(), 0);
    QCoreApplication::processEvents(); // the r2 cut starts
    item.setStyledText(StyledText{"x\ny\nz\nw", {}});
    item.setRevision("r3");
    ASSERT_TRUE(waitUntil([&] { return item.ready(); }));
    QTest::qWait(50);
    EXPECT_EQ(item.lineCount(), 4);
    EXPECT_EQ(readiness.count(), 2); // not ready, then ready once for r3
}

TEST_F(SourceTextItemTest, ContentWidthFromColumns)
{
    item.setViewportWidth(500);
    item.setMaxColumns(10);
    EXPECT_EQ(item.contentWidth(), 500); // a short file keeps the visible width
    item.setMaxColumns(100);
    EXPECT_EQ(item.contentWidth(), 100 * 8 + 58 + 28);
}

TEST_F(SourceTextItemTest, SelectsAcrossLinesAndCopies)
{
    item.setSize(QSizeF(400, 300));
    load("alpha\n\nbeta\ngamma", "r");
    // Empty lines hold a placeholder space, but the copy is the file's own text.
    item.select({0, 2}, {2, 3});
    EXPECT_EQ(item.selectedText(), "pha\n\nbet");
    item.select({3, 2}, {1, 0}); // backwards
    EXPECT_EQ(item.selectedText(), "\nbeta\nga");
    item.selectAll();
    EXPECT_EQ(item.selectedText(), "alpha\n\nbeta\ngamma");
    item.copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "alpha\n\nbeta\ngamma");
    // A click past the last row lands at the end of the text.
    const SourceTextItem::Position end = item.positionAt(QPointF(10, 290));
    EXPECT_EQ(end.line, 3);
    EXPECT_EQ(end.column, 5);
    // A click on the second row's text, left of everything, is its start.
    const SourceTextItem::Position start = item.positionAt(QPointF(0, 14 + 19 * 2 + 5));
    EXPECT_EQ(start.line, 2);
    EXPECT_EQ(start.column, 0);
}

TEST(SourceTextItem, LineNumbersUseTheLocalesGrouping)
{
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
    EXPECT_EQ(SourceTextItem::lineNumberText(0), "1");
    EXPECT_EQ(SourceTextItem::lineNumberText(999), QLocale().toString(1000));
    EXPECT_NE(SourceTextItem::lineNumberText(999), "1000");
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(SourceTextItem::lineNumberText(12344), "12,345");
    QLocale::setDefault(saved);
}
} // namespace
