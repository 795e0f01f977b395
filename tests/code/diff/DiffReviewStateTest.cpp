/*
 * Tests the state behind a diff view: its hunk bar, its two row models, the small rules its
 * widgets ask for, and how comments, the editor and the selection attach to rows. A preview is
 * parsed once and given to the state, which feeds a unified and a side-by-side model and shows the
 * one the layout names. Positions are entry numbers, and side by side they are one higher than the
 * row of the diff because the column header comes first. Previews can also arrive in stages of one
 * load; these must be appended without a reset, so that the open editor, the selection and the
 * current hunk survive.
 */
#include "app/ZudevLocalization.h"
#include "code/diff/DiffReviewState.h"
#include "code/diff/DiffWidgets.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

// Three hunks in a Swift file: the first starts at line 1, the others further down.
const QString threeHunks = QStringLiteral(
    "diff --git a/a.swift b/a.swift\n"
    "--- a/a.swift\n"
    "+++ b/a.swift\n"
    "@@ -1,2 +1,2 @@\n"
    "-let a = 1\n"
    "+let a = 2\n"
    " let b = \"<b>\"\n"
    "@@ -10,1 +10,2 @@ func f()\n"
    " let c = 3\n"
    "+let d = 4\n"
    "@@ -20,1 +21,1 @@\n"
    "-old\n"
    "+new\n");

// Status 0 makes the text a diff, and without a callback it comes as a complete preview with no
// stages.
FilePreview diffPreview(const QString& diff, const QString& path = QStringLiteral("a.swift"))
{
    return filePreview(0, diff, true, path);
}

// Side, line and path together place the comment; the id returns in the text, so each one can be
// told apart.
ReviewComment comment(const QString& id, const QString& side, qint64 line, const QString& path = QStringLiteral("a.swift"))
{
    ReviewComment c;
    c.id = id;
    c.filePath = path;
    c.side = side;
    c.lineNumber = line;
    c.text = QStringLiteral("remarque ") + id;
    return c;
}

// Keeps the order of the list, so tests also see the order in which comments are shown.
QStringList ids(const QList<ReviewComment>& comments)
{
    QStringList list;
    for (const ReviewComment& c : comments) list << c.id;
    return list;
}

} // namespace

TEST(DiffWidgetRules, GutterShowsTheButtonOnlyOnANumberedLineThatIsHoveredOrEdited)
{
    // The button needs a number and either the pointer or an open editor. The opacity is worked
    // out from those last two alone, so a line without a number gets 0 when hovered even though no
    // button takes its place.
    const struct {
        const char* name;
        bool hasNumber, hovered, editing;
        bool button;
        double numberOpacity;
    } cases[] = {
        {"resting", true, false, false, false, 1},
        {"hovered", true, true, false, true, 0},
        {"editing, pointer gone", true, false, true, true, 0},
        {"no number, hovered", false, true, false, false, 0},
        {"no number, resting", false, false, false, false, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DiffWidgetRules::showsCommentButton(c.hasNumber, c.hovered, c.editing), c.button) << c.name;
        EXPECT_EQ(DiffWidgetRules::numberOpacity(c.hovered, c.editing), c.numberOpacity) << c.name;
    }
}

TEST(DiffWidgetRules, AddNeedsMoreThanBlanks)
{
    // Spaces, tabs and line feeds count as blank, however many there are. Markup such as "<b>" is
    // ordinary text and can be sent.
    const struct {
        const char* text;
        bool allowed;
    } cases[] = {{"", false}, {"   ", false}, {" \n\t\n ", false}, {"  ok", true}, {"<b>", true}};
    for (const auto& c : cases) EXPECT_EQ(DiffWidgetRules::canAddComment(QString::fromUtf8(c.text)), c.allowed) << c.text;
}

TEST(DiffWidgetRules, OmissionLabelPerCountAndLanguage)
{
    const struct {
        qint64 count;
        const char* language;
        const char* label; // empty: the 1-point strip
    } cases[] = {
        {0, "fr", ""},
        {1, "fr", "1 ligne inchangée"},
        {2, "fr", "2 lignes inchangées"},
        {1, "en", "1 unmodified line"},
        {2, "en", "2 unmodified lines"},
        {1, "zh-Hans", "1 行未修改"},
        {2, "zh-Hans", "2 行未修改"},
    };
    for (const auto& c : cases) {
        // The key depends on the count alone and is empty for 0, where there is no text to
        // translate. The language then only picks the translation, so singular and plural must
        // both exist in each.
        const QString key = DiffWidgetRules::omissionKey(c.count);
        const QString label = key.isEmpty() ? QString()
                                            : ZudevLocalization::format(key, {c.count}, QString::fromUtf8(c.language));
        EXPECT_EQ(label, QString::fromUtf8(c.label)) << c.count << " " << c.language;
    }
}

TEST(DiffReviewState, HunkBarCountsAndWrapsAround)
{
    DiffReviewState state;
    state.setPreview(diffPreview(threeHunks));
    ASSERT_EQ(state.hunkCount(), 3);
    // Copied before the jumps, which return entries of the list and not positions among the hunks.
    const QList<qsizetype> hunks = state.hunkEntries();

    // Previous from the first goes to the last, next from the last to the first.
    EXPECT_EQ(state.jump(-1), hunks[2]);
    EXPECT_EQ(state.index(), 2);
    EXPECT_EQ(state.jump(1), hunks[0]);
    EXPECT_EQ(state.index(), 0);
    EXPECT_EQ(state.jump(1), hunks[1]);

    // An index past the end is accepted and only the displayed number is limited: 5 would show as
    // 6 and is held at 3. At index 0 it shows 1.
    state.setIndex(5);
    EXPECT_EQ(state.shownIndex(), 3);
    EXPECT_EQ(ZudevLocalization::format(QStringLiteral("Bloc %lld / %lld"), {state.shownIndex(), state.hunkCount()},
                                        QStringLiteral("fr")),
              QStringLiteral("Bloc 3 / 3"));
    state.setIndex(0);
    EXPECT_EQ(state.shownIndex(), 1);

    DiffReviewState empty;
    // With no hunks a jump returns -1, which is no row, and the index stays at 0.
    EXPECT_EQ(empty.jump(1), -1);
    EXPECT_EQ(empty.index(), 0);
}

TEST(DiffReviewState, CurrentHunkFollowsTheReportedOffsets)
{
    const QList<qsizetype> headings{4, 40, 90};
    // Offsets are keyed by entry, while the result is a position in the list of headings: entry 40
    // is position 1. A heading 12 points down counts as reached and one at 21 does not, and the
    // lowest of those reached is current. When none is reached, the first heading in sight gives
    // 0; if only later ones are reported, the current position is kept, as with entry 90 alone.
    const struct {
        const char* name;
        QHash<qsizetype, double> offsets;
        int current;
        int expected;
    } cases[] = {
        {"the row just under the top", {{4, -300}, {40, 12}, {90, 500}}, 0, 1},
        {"21 points down is not yet current", {{4, -300}, {40, 21}, {90, 500}}, 1, 0},
        {"scrolled back to the top", {{4, 30}, {40, 400}}, 2, 0},
        {"scrolled back, already first", {{4, 30}, {40, 400}}, 0, 0},
        {"only lower rows reported", {{90, 300}}, 1, 1},
        {"equal offsets: the first", {{4, 10}, {40, 10}}, 2, 0},
        {"nothing reported", {}, 2, 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DiffReviewState::synchronizeVisibleHunk(c.offsets, headings, c.current), c.expected) << c.name;
    EXPECT_EQ(DiffReviewState::synchronizeVisibleHunk({{4, 0}}, {}, 0), 0) << "no hunks";
}

TEST(DiffReviewState, SwitchingLayoutStartsAtTheFirstHunkOfTheRows)
{
    DiffReviewState state;
    state.setPreview(diffPreview(threeHunks));
    state.setIndex(2);
    // Taken before the switch, because the state answers for the layout it is in.
    const QList<qsizetype> unified = state.hunkEntries();
    state.setLayout(QStringLiteral("split"));
    EXPECT_EQ(state.index(), 0);
    ASSERT_EQ(state.hunkCount(), 3);
    // Side by side the hunks are rows, after the column header.
    const QList<qsizetype> split = state.hunkEntries();
    // The unified hunks are entries 0, 4 and 7. Side by side the pairing removes one row and the
    // column header adds one, giving 1, 4 and 7, so only the first differs. An index carried over
    // unchanged could point at the wrong row.
    EXPECT_NE(split, unified);
    for (qsizetype entry : split) EXPECT_EQ(state.rows()->entries().kind(entry), DiffEntries::Kind::omission);
    EXPECT_EQ(state.rows()->entries().rowID(split[0]), QStringLiteral("hunk:0"));
    EXPECT_EQ(state.rows()->data(state.rows()->index(0), DiffEntries::KindRole).toString(), QStringLiteral("columns"));
}

TEST(DiffEntries, ContentWidths)
{
    // The text needs 8 points a column plus 70: 100 columns give 870 and 200 give 1670. A unified
    // row is at least as wide as the view. A side-by-side column is at least half the view less
    // the one-point gap, 500 for 1001, and at least 220.
    const struct {
        const char* name;
        double available;
        qint64 columns;
        double unified;
        double column;
    } cases[] = {
        {"short lines on a wide view", 1000, 100, 1000, 870},
        {"a long line widens every row", 1000, 200, 1670, 1670},
        {"narrow view, short lines", 301, 10, 301, 220},
        {"wide view, 50 columns", 1001, 50, 1001, 500},
        {"narrow view, 100 columns", 300, 100, 870, 870},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DiffEntries::unifiedContentWidth(c.available, c.columns), c.unified) << c.name;
        EXPECT_EQ(DiffEntries::splitColumnWidth(c.available, c.columns), c.column) << c.name;
    }
    // The whole side-by-side content: two columns one point apart.
    DiffEntries entries;
    entries.setDiff(parseDiffDisplayLines(QStringLiteral("@@ -1 +1 @@\n-") + QString(100, u'x') + u'\n'), std::nullopt,
                    std::nullopt);
    entries.setLayout(DiffEntries::Layout::split);
    entries.setAvailableWidth(300);
    // The 100 characters give each column 870, and 870 twice plus the gap is 1741, much wider than
    // the 300 available.
    EXPECT_EQ(entries.contentWidth(), 1741);
}

TEST(DiffEntries, CommentsShowAtTheirLocation)
{
    // By entry: the context line is old 7 and new 9, the deletion old 8, the addition new 10.
    const QString diff = QStringLiteral("@@ -7,2 +9,2 @@\n context\n-gone\n+added\n");
    const QList<ReviewComment> comments{
        comment("new9", "new", 9),   comment("old7", "old", 7),   comment("old8", "old", 8),
        comment("new10", "new", 10), comment("second", "new", 9), comment("case", "new", 9, "A.swift"),
    };
    const struct {
        const char* name;
        DiffEntries::Layout layout;
        // The entry is 1 for the context line when unified and 2 side by side, because of the
        // column header. The side is empty when unified, where the line itself decides it.
        qsizetype entry;
        const char* side;
        QStringList expected;
    } cases[] = {
        // Unified: context and added lines by their new number, deleted lines by the old one.
        {"context line, unified", DiffEntries::Layout::unified, 1, "", {"new9", "second"}},
        {"deleted line", DiffEntries::Layout::unified, 2, "", {"old8"}},
        {"added line", DiffEntries::Layout::unified, 3, "", {"new10"}},
        {"hunk line has none", DiffEntries::Layout::unified, 0, "", {}},
        // Side by side each cell shows its own side.
        {"context, left cell", DiffEntries::Layout::split, 2, "old", {"old7"}},
        {"context, right cell", DiffEntries::Layout::split, 2, "new", {"new9", "second"}},
        {"paired row, left", DiffEntries::Layout::split, 3, "old", {"old8"}},
        {"paired row, right", DiffEntries::Layout::split, 3, "new", {"new10"}},
    };
    for (const auto& c : cases) {
        DiffEntries entries;
        entries.setFilePath(QStringLiteral("a.swift"));
        entries.setDiff(parseDiffDisplayLines(diff), std::nullopt, std::nullopt);
        entries.setLayout(c.layout);
        entries.setComments(comments);
        EXPECT_EQ(ids(entries.commentsAt(c.entry, QString::fromUtf8(c.side))), c.expected) << c.name;
    }
    EXPECT_EQ(DiffEntries::unifiedLocation(parseDiffDisplayLines(diff)[1])->key(), QStringLiteral("new:9"));
}

TEST(DiffRowsModel, EditorMovesWithoutItsTextAndAddSendsThePlainCode)
{
    DiffRowsModel rows;
    rows.setFilePath(QStringLiteral("a.swift"));
    rows.setPreview(diffPreview(threeHunks));
    // Connected after the preview is set, so the rows' own arrival is not among the signals
    // counted.
    QSignalSpy changed(&rows, &QAbstractItemModel::dataChanged);
    QSignalSpy added(&rows, &DiffRowsModel::addComment);

    rows.openEditor(3, QString());
    EXPECT_EQ(rows.entries().editingEntry(), 3);
    rows.openEditor(5, QString());
    EXPECT_EQ(rows.entries().editingEntry(), 5);
    // Only the rows that lost and gained the editor are told.
    ASSERT_EQ(changed.size(), 3);
    // The first signal came from opening row 3. Moving the editor sends the other two, first for
    // the row it leaves and then for the row it enters.
    EXPECT_EQ(changed.at(1).at(0).value<QModelIndex>().row(), 3);
    EXPECT_EQ(changed.at(2).at(0).value<QModelIndex>().row(), 5);
    EXPECT_EQ(rows.data(rows.index(3), DiffEntries::EditingRole).toString(), QString());
    // The role answers with the side being edited and not a plain yes, so a side-by-side row can
    // tell which of its cells holds the editor. A context line counts as new.
    EXPECT_EQ(rows.data(rows.index(5), DiffEntries::EditingRole).toString(), QStringLiteral("new"));

    // A hunk line has no location: no editor opens there.
    rows.openEditor(0, QString());
    // The refused request also leaves the editor where it was.
    EXPECT_EQ(rows.entries().editingEntry(), 5);

    // Line 3 of the diff is ` let b = "<b>"`, shown coloured; its plain code goes out, and
    // the remark exactly as typed.
    rows.submitComment(3, QString(), QStringLiteral("  <b>attention</b>\u0000fin"));
    ASSERT_EQ(added.size(), 1);
    EXPECT_EQ(added[0][0].toString(), QStringLiteral("new"));
    // The new side starts at 1 with the added line, so the context line after it is 2.
    EXPECT_EQ(added[0][1].toLongLong(), 2);
    EXPECT_EQ(added[0][2].toString(), QStringLiteral("let b = \"<b>\""));
    EXPECT_TRUE(rows.diffLine(3, QString())->styledText.has_value());
    // The remark holds a NUL in the middle. Passing it through a zero-terminated string would cut
    // it there and lose "fin".
    EXPECT_EQ(added[0][3].toString(), QStringLiteral("  <b>attention</b>\u0000fin"));
    // The remark was sent from row 3 while the editor was open on row 5; sending closes it all the
    // same.
    EXPECT_EQ(rows.entries().editingEntry(), -1);

    rows.submitComment(3, QString(), QStringLiteral(" \n "));
    EXPECT_EQ(added.size(), 1) << "a blank remark is not sent";
}

TEST(DiffRowsModel, SplitEditorIsACell)
{
    DiffRowsModel rows;
    rows.setPreview(diffPreview(threeHunks));
    rows.setSplit(true);
    // Entry 2 is the row pairing "let a = 1" with "let a = 2".
    rows.openEditor(2, QStringLiteral("old"));
    EXPECT_EQ(rows.data(rows.index(2), DiffEntries::EditingRole).toString(), QStringLiteral("old"));
    // The same row again with the other side: the editor goes from one cell to the other, and the
    // row number alone could not show that.
    rows.openEditor(2, QStringLiteral("new"));
    EXPECT_EQ(rows.data(rows.index(2), DiffEntries::EditingRole).toString(), QStringLiteral("new"));
    QSignalSpy added(&rows, &DiffRowsModel::addComment);
    rows.submitComment(2, QStringLiteral("new"), QStringLiteral("ok"));
    ASSERT_EQ(added.size(), 1);
    EXPECT_EQ(added[0][0].toString(), QStringLiteral("new"));
    EXPECT_EQ(added[0][1].toLongLong(), 1);
    EXPECT_EQ(added[0][2].toString(), QStringLiteral("let a = 2"));
}

TEST(DiffRowsModel, DragSelectsAcrossRowsAndCopiesPlainText)
{
    DiffRowsModel rows;
    rows.setPreview(diffPreview(threeHunks));
    // From "a = 1" (row 1, offset 4) to "let b" (row 3, offset 5).
    rows.beginSelection(1, QString(), 4);
    // The first row gives its text from offset 4, the rows between give all of theirs and the last
    // gives its first five characters, joined by line feeds without the plus and minus marks.
    rows.extendSelection(3, 5);
    EXPECT_EQ(rows.selectedText(), QStringLiteral("a = 1\nlet a = 2\nlet b"));
    // A row in the middle is selected from 0 to its full length, and "let a = 2" has nine
    // characters.
    EXPECT_EQ(rows.selectedRange(2, QString()), (std::pair<qsizetype, qsizetype>{0, 9}));
    // Dragged upwards it is the same text.
    rows.beginSelection(3, QString(), 5);
    // The anchor is now below the end of the drag, so the two ends must be put in order before the
    // text is taken.
    rows.extendSelection(1, 4);
    EXPECT_EQ(rows.selectedText(), QStringLiteral("a = 1\nlet a = 2\nlet b"));
    EXPECT_TRUE(rows.copySelection());
    rows.clearSelection();
    // The result tells whether there was anything to copy.
    EXPECT_FALSE(rows.copySelection());
}

TEST(DiffReviewState, RowsArrivingInStagesEndAsTheWholeDiff)
{
    // 17 lines and 13 rows: the three hunks, then a block of three deletions and two additions.
    const QString diff = threeHunks + QStringLiteral("@@ -40,4 +41,3 @@\n-x1\n-x2\n-x3\n+y1\n+y2\n ctx\n");
    const QList<ReviewComment> comments{comment("early", "new", 1), comment("late", "new", 42)};
    const QList<int> roles = DiffEntries::roleNames().keys();
    // Each inner list is one load. The cuts leave one row, end inside a changed block, or stop one
    // line short of the 17.
    const QList<QList<qsizetype>> cutSets{{1}, {2, 5}, {3, 8, 12}, {7}, {16}};
    for (const QList<qsizetype>& cuts : cutSets) {
        std::string name = "cuts";
        for (qsizetype cut : cuts) name += ' ' + std::to_string(cut);
        QList<FilePreview> stages;
        // The stages are collected while this call runs and the complete preview is its result, so
        // it is added last to keep the order of arrival.
        const FilePreview last = filePreview(0, diff, true, QStringLiteral("a.swift"), QString(),
                                             [&](const FilePreview& stage) { stages << stage; }, cuts);
        ASSERT_FALSE(stages.isEmpty()) << name;
        stages << last;

        // Receives the same diff in one piece and serves as the reference for the rows, whatever
        // the cuts were.
        DiffReviewState whole;
        whole.setFilePath(QStringLiteral("a.swift"));
        whole.setComments(comments);
        whole.setPreview(diffPreview(diff));

        DiffReviewState staged;
        staged.setFilePath(QStringLiteral("a.swift"));
        staged.setComments(comments);
        staged.setPreview(stages.first());
        EXPECT_TRUE(stages.first().partial && !last.partial) << name;

        // While rows arrive the bar counts the hunks that are there, so every jump lands on a row.
        const qsizetype firstHunks = stages.first().diffMetrics->unifiedHunks.size();
        // With a cut at 7 the first stage reaches the hunks at entries 0 and 4, so the bar counts
        // two of the four.
        EXPECT_EQ(staged.hunkCount(), firstHunks) << name;
        for (qsizetype entry : staged.hunkEntries()) EXPECT_LT(entry, staged.unifiedRows()->rowCount()) << name;
        // Places the reader on the last hunk that is there. The lower limit keeps the index from
        // becoming -1 if a stage had none.
        staged.setIndex(std::max(0, staged.hunkCount() - 1));
        const int index = staged.index();

        // The reader opens an editor and selects text in the first rows before the rest arrives.
        DiffRowsModel* unified = staged.unifiedRows();
        // Rows 1 and 2 must exist for the editor and the selection. The first stages of one and
        // two lines are too short, so those two sets only test the appending.
        const bool early = unified->rowCount() > 2;
        if (early) {
            unified->openEditor(2, QString());
            unified->beginSelection(1, QString(), 0);
            unified->extendSelection(2, 3);
        }
        const QString selected = unified->selectedText();
        const int linesRevision = unified->linesRevision();

        // These two watch the whole loop, since a single reset would lose the scroll position and
        // the delegates. The insertion spies are made anew for each stage, to compare with the row
        // count just before it.
        QSignalSpy unifiedResets(unified, &QAbstractItemModel::modelReset);
        QSignalSpy splitResets(staged.splitRows(), &QAbstractItemModel::modelReset);
        for (const FilePreview& stage : stages.sliced(1)) {
            const int unifiedBefore = unified->rowCount();
            const int splitBefore = staged.splitRows()->rowCount();
            QSignalSpy unifiedInserted(unified, &QAbstractItemModel::rowsInserted);
            QSignalSpy splitInserted(staged.splitRows(), &QAbstractItemModel::rowsInserted);
            staged.setPreview(stage);
            // The second argument of rowsInserted is the first new row, which must equal the old
            // count.
            for (const QList<QVariant>& insertion : std::as_const(unifiedInserted))
                EXPECT_EQ(insertion.at(1).toInt(), unifiedBefore) << name << ": appended at the end";
            for (const QList<QVariant>& insertion : std::as_const(splitInserted))
                EXPECT_EQ(insertion.at(1).toInt(), splitBefore) << name << ": appended at the end";
        }
        EXPECT_EQ(unifiedResets.size(), 0) << name;
        EXPECT_EQ(splitResets.size(), 0) << name;
        // Rows already shown may get other colours once more text is known, so a change of the
        // lines has to be announced even though no row was replaced.
        EXPECT_GT(unified->linesRevision(), linesRevision) << name << ": the lines shown are laid out again";

        EXPECT_EQ(staged.index(), index) << name << ": the current hunk stays";
        EXPECT_EQ(unified->selectedText(), selected) << name;
        // Only the sets that opened an editor expect it at row 2; -1 stands for none.
        EXPECT_EQ(unified->entries().editingEntry(), early ? 2 : -1) << name;
        EXPECT_EQ(staged.hunkCount(), 4) << name;

        // Once complete the rows are those of the whole diff delivered at once.
        whole.unifiedRows()->openEditor(early ? 2 : -1, QString());
        // The reference opens the same editor beforehand, because the comparison covers what the
        // rows say about editing too.
        for (const QString& layout : {QStringLiteral("unified"), QStringLiteral("split")}) {
            whole.setLayout(layout);
            staged.setLayout(layout);
            EXPECT_EQ(staged.hunkEntries(), whole.hunkEntries()) << name;
            DiffRowsModel* mine = staged.rows();
            DiffRowsModel* theirs = whole.rows();
            ASSERT_EQ(mine->rowCount(), theirs->rowCount()) << name;
            for (int row = 0; row < mine->rowCount(); ++row) {
                for (int role : roles)
                    EXPECT_EQ(mine->data(mine->index(row), role), theirs->data(theirs->index(row), role))
                        << name << " " << layout.toStdString() << " row " << row << " role " << role;
                // The empty side asks for a unified line and the other two for cells. A cell can
                // be missing, so both pointers must agree on that before the lines are compared by
                // value.
                for (const QString& side : {QString(), QStringLiteral("old"), QStringLiteral("new")}) {
                    const DiffDisplayLine* a = mine->diffLine(row, side);
                    const DiffDisplayLine* b = theirs->diffLine(row, side);
                    ASSERT_EQ(bool(a), bool(b)) << name;
                    if (a) EXPECT_EQ(*a, *b) << name << " " << layout.toStdString() << " row " << row << ": colours too";
                }
            }
        }
    }
}

TEST(DiffRowsModel, AnotherDiffOrAnotherLoadReplacesTheRows)
{
    // Only a later stage of the same load is appended; the same rows from another load, or a
    // stage that would shrink the list, replace them.
    QList<FilePreview> first, second;
    const FilePreview firstWhole = filePreview(0, threeHunks, true, QStringLiteral("a.swift"), QString(),
                                               [&](const FilePreview& stage) { first << stage; }, {4});
    // Only the stage handed to the callback is wanted. It has the same text and the same cut as
    // the first load, so nothing but the load itself tells the two apart.
    filePreview(0, threeHunks, true, QStringLiteral("a.swift"), QString(), [&](const FilePreview& stage) { second << stage; }, {4});
    ASSERT_EQ(first.size(), 1);
    ASSERT_EQ(second.size(), 1);
    // The model must go by which load a preview comes from and by its size. Equal rows are not
    // enough, as the second load shows, nor is the same load, as its earlier stage shows.
    const struct {
        const char* name;
        FilePreview shown;
        FilePreview next;
        bool appended;
    } cases[] = {
        {"the next stage", first[0], firstWhole, true},
        {"the whole again", firstWhole, firstWhole, true},
        {"another load's stage", first[0], second[0], false},
        {"an earlier stage after the whole", firstWhole, first[0], false},
        {"a preview without stages", first[0], diffPreview(threeHunks), false},
    };
    for (const auto& c : cases) {
        DiffRowsModel rows;
        rows.setPreview(c.shown);
        // Connected after the first preview, whose own arrival must not count as a replacement.
        QSignalSpy resets(&rows, &QAbstractItemModel::modelReset);
        rows.setPreview(c.next);
        // For the whole given twice this means no reset, although there is nothing to append.
        EXPECT_EQ(resets.isEmpty(), c.appended) << c.name;
        // Whether the rows were appended or replaced, the model ends with exactly the lines of the
        // preview given last. For the earlier stage that is a drop from ten rows to four.
        EXPECT_EQ(rows.rowCount(), c.next.diffLines->size()) << c.name;
    }
}
