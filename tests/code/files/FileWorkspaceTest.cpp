/*
 * Drives a code pane's state and checks what its file viewer, tree, flat list and toolbar then
 * show. Tests that need file contents use a real Git repository and wait for background loads,
 * while the row tests hand the pane a ChangeSnapshot directly. The row models and the toolbar
 * state read the pane given to setPane, so a test changes the pane and reads the model, or acts on
 * the model and reads the pane. Signal spies tell small row updates from full resets, which would
 * end with the same rows on screen.
 */
#include "code/files/FileTreeRowsModel.h"
#include "code/files/FileViewToolbar.h"
#include "code/files/FlatFileRowsModel.h"
#include "code/workspace/GitFixture.h"

#include "code/pane/CodePaneFixture.h"
#include "support/ManualClock.h"
#include "support/Wait.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QUuid>
#include <gtest/gtest.h>

namespace {
using M = CodePaneMode;

// A pane on the files of a real repository, its listing loaded.
struct FilesPane {
    // The random suffix gives each instance its own directory, so a repository left by another
    // test cannot add files to the listing.
    GitRepo repo{Sandbox::root() + "/repo-" + QUuid::createUuid().toString(QUuid::WithoutBraces)};
    CodePaneFixture fixture;
    // Declared after the fixture that makes it, so it is destroyed first.
    std::unique_ptr<CodePaneState> pane = fixture.makePane();

    // Files are committed before the pane is shown, and the constructor returns once the listing
    // has as many entries as were written, because file() searches that listing. The wait uses
    // EXPECT since GoogleTest's ASSERT macros cannot be used in a constructor; after a failed wait
    // the test goes on.
    explicit FilesPane(const QList<std::pair<QString, QByteArray>>& files)
    {
        for (const auto& [path, bytes] : files) repo.write(path, bytes);
        repo.commitAll();
        CodePaneFixture::show(*pane, paneChat("chat", repo.path()), paneLocalHost);
        pane->openTab(M::projectFiles, std::nullopt);
        EXPECT_TRUE(waitUntil([&] { return pane->files().size() == files.size(); }));
    }

    // A missing id records a failure and yields an empty ChangedFile, so the test carries on to
    // its next check instead of stopping here.
    ChangedFile file(const QString& id) const
    {
        for (const ChangedFile& f : pane->files())
            if (f.id() == id) return f;
        ADD_FAILURE() << "no file " << id.toStdString();
        return {};
    }
};

TEST(FileWorkspace, ALaterSelectionNeverShowsAnEarlierFile)
{
    FilesPane files({{"a.txt", "first"}, {"c.txt", "the third file"}, {"d.txt", "the fourth file"}});
    QStringList shown;
    // Records the text at each change signal, so even a brief appearance of the wrong file is
    // caught, which a check of the final text would miss.
    QObject::connect(files.pane.get(), &CodePaneState::previewChanged, [&] { shown << files.pane->contents(); });
    files.pane->select(files.file("c.txt"));
    // Selected without returning to the event loop, so a queued result of the first load cannot be
    // delivered between the two calls.
    files.pane->select(files.file("d.txt"));
    EXPECT_EQ(files.pane->contents(), "Charge le fichier…");
    ASSERT_TRUE(waitUntil([&] { return files.pane->contents() == "the fourth file"; }));
    QTest::qWait(100); // c's load lands too, and is dropped
    EXPECT_FALSE(shown.contains("the third file"));
    EXPECT_EQ(files.pane->contents(), "the fourth file");
    EXPECT_EQ(files.pane->selectedPath(), "d.txt");
    // The selection is also kept under the tab's id, apart from the pane's current selectedPath.
    EXPECT_EQ(files.pane->selectedPathsByTab().value(*files.pane->activeTabID()), "d.txt");
    // The source view gets the text with a new revision.
    const QUuid revision = files.pane->sourceRenderID();
    files.pane->select(files.file("c.txt"));
    // Checked straight after select(), without waiting for a load: the revision changes with the
    // selection itself.
    EXPECT_NE(files.pane->sourceRenderID(), revision);
}

TEST(FileWorkspace, CachedPreviewsByAgeOfUse)
{
    ManualClock clock;
    FilesPane files({{"x.txt", "x text"}, {"y.txt", "y text"}});
    FilePreviewCache& previews = files.fixture.previews;
    // Returns the text present right after select(), before the event loop runs again, which is
    // what the user sees at once.
    const auto show = [&](const char* id) {
        files.pane->select(files.file(id));
        return files.pane->contents();
    };
    show("x.txt");
    // Also waits for the loads to reach zero, so that a later count holds the loads of its own
    // step and no leftover.
    ASSERT_TRUE(waitUntil([&] { return files.pane->contents() == "x text" && previews.runningLoads() == 0; }));
    show("y.txt");
    ASSERT_TRUE(waitUntil([&] { return files.pane->contents() == "y text" && previews.runningLoads() == 0; }));

    struct Step {
        const char* name;
        // Seconds since the previous step. The second step comes 70 s after the first fetch, so
        // the text is old enough to reload. Each show counts as a use: the third step is at 369 s,
        // 299 after the use at 70 s, and the fourth at 669 s, exactly 300 after the third.
        double advance;
        const char* shownAtOnce;
        int loadsStarted;
    };
    const Step steps[] = {
        {"fetched under a minute ago: shown, nothing loaded", 10, "x text", 0},
        {"fetched a minute ago: shown and reloaded quietly", 60, "x text", 1},
        {"used 299 s ago: still shown at once", 299, "x text", 1},
        {"unused for 300 s: gone, loaded again", 300, "Charge le fichier…", 1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        clock.advance(step.advance);
        // The order matters: show() may start a load, which is counted before the wait below lets
        // it finish. Old text together with one running load is the quiet reload. From the second
        // step on x.txt is already selected, and selecting it again still has this effect.
        EXPECT_EQ(show("x.txt"), step.shownAtOnce);
        EXPECT_EQ(previews.runningLoads(), step.loadsStarted);
        ASSERT_TRUE(waitUntil([&] { return files.pane->contents() == "x text" && previews.runningLoads() == 0; }));
    }
}

TEST(FileWorkspace, LocalMediaLoadsNothingAndCollapsedFoldersOpen)
{
    FilesPane files({{"img/logo.png", "not really a png"}, {"src/deep/main.c", "int main;"}, {"top.txt", "t"}});
    // Drops what the cache may hold for this repository, so the absence of a load below cannot be
    // put down to a cached preview.
    files.fixture.previews.invalidate(paneLocalHost, files.repo.path());
    files.pane->select(files.file("img/logo.png"));
    EXPECT_EQ(files.pane->contents(), "");
    EXPECT_EQ(files.fixture.previews.runningLoads(), 0);
    EXPECT_EQ(files.pane->viewerKind(), "media");

    files.pane->setCollapsedDirectories({"dir:src", "dir:img"});
    // Setting the collapsed folders does not rebuild the rows by itself. The rebuild is done
    // before the spy is attached, so its count starts from zero.
    files.pane->rebuildVisibleTreeRows();
    QSignalSpy rebuilt(files.pane.get(), &CodePaneState::treeRowsReset);
    files.pane->select(files.file("src/deep/main.c"));
    EXPECT_EQ(files.pane->collapsedDirectories(), QSet<QString>{"dir:img"}); // exactly the folders above it
    EXPECT_EQ(rebuilt.count(), 1);
    files.pane->select(files.file("top.txt"));
    EXPECT_EQ(rebuilt.count(), 1); // nothing was collapsed above it
    // Without a machine nothing is recorded.
    files.pane->setThread(paneChat("chat", files.repo.path()), std::nullopt);
    // The selection stays on top.txt, the last file selected while a machine was set.
    files.pane->select(files.file("src/deep/main.c"));
    EXPECT_EQ(files.pane->selectedPath(), "top.txt");
}

TEST(FileWorkspace, DividerWidths)
{
    CodePaneFixture fixture;
    auto pane = fixture.makePane();
    struct Case {
        const char* name;
        double paneWidth;
        double start;
        // Each value is the distance from the start of the drag, not from the previous value, and
        // a move to the right is positive. From 300, the moves -100 then -200 give 300 + 200 =
        // 500; adding them up would give 600. A move of 200 gives 100, raised to the floor of 150,
        // and -400 gives 700, lowered to 620.
        std::vector<double> translations; // the changes, then the end
        double saved;
    };
    const Case cases[] = {
        {"right narrows, down to the floor", 1000, 300, {50, 200}, 150},
        {"left widens", 1000, 300, {-100, -200}, 500},
        {"capped at 620", 1000, 300, {-400}, 620},
        {"a narrow pane caps at 150", 400, 300, {-100}, 150},
        {"an end with no change starts from the shown width", 1000, 300, {-20}, 320},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pane->setPaneWidth(c.paneWidth);
        pane->setTreeWidth(c.start);
        pane->setTreeWidthIsCustom(true);
        // The last value is kept for the end of the drag, so a row with one value sends no change
        // at all and the end must find its own starting width.
        for (size_t i = 0; i + 1 < c.translations.size(); ++i) {
            pane->treeDividerChanged(c.translations[i]);
            // A missing live width becomes -1, which no shown width can equal, so the check also
            // fails when the drag has set none.
            EXPECT_EQ(pane->displayedTreeWidth(), pane->liveTreeWidth().value_or(-1)); // shown, not saved
        }
        pane->treeDividerEnded(c.translations.back());
        EXPECT_EQ(pane->treeWidth(), c.saved);
        EXPECT_TRUE(pane->treeWidthIsCustom());
        // The end of a drag clears both the live width and the start. A start left behind would be
        // taken as the origin of the next drag.
        EXPECT_FALSE(pane->liveTreeWidth());
        EXPECT_FALSE(pane->treeDragStart());
    }

    // Accessibility steps of 20, within the same bounds, saved at once.
    pane->setPaneWidth(1000);
    pane->setTreeWidth(610);
    // 610 + 20 = 630 is held at 620, and further down 160 - 20 = 140 is held at 150. A step of 0
    // leaves the width alone.
    pane->adjustTreeWidth(+1);
    EXPECT_EQ(pane->treeWidth(), 620);
    EXPECT_EQ(pane->property("treeWidthPoints").toLongLong(), 620);
    pane->setTreeWidth(160);
    pane->adjustTreeWidth(-1);
    EXPECT_EQ(pane->treeWidth(), 150);
    pane->adjustTreeWidth(0);
    EXPECT_EQ(pane->treeWidth(), 150);
}

TEST(FileWorkspace, ShowingAFileAndTheHeader)
{
    FilesPane files({{"src/a.txt", "a"}, {"b.txt", "b"}});
    // Outside the diff modes a click opens the file's own tab.
    const qsizetype tabs = files.pane->tabs().size();
    files.pane->showFilePath("src/a.txt");
    EXPECT_EQ(files.pane->activeTabPath(), "src/a.txt");
    EXPECT_EQ(files.pane->tabs().size(), tabs + 1);
    files.pane->showFilePath("src/a.txt");
    EXPECT_EQ(files.pane->tabs().size(), tabs + 1); // re-activated, not opened twice

    files.pane->copySelectedPath();
    EXPECT_EQ(files.fixture.copied, QStringList{"src/a.txt"});
    // The ".." is resolved in the path's text: README.md was not written to this repository, so
    // the file need not exist. A path that is already absolute comes back unchanged.
    EXPECT_EQ(files.pane->absolutePath("src/../README.md"), files.repo.path() + "/README.md");
    EXPECT_EQ(files.pane->absolutePath("/etc/x"), "/etc/x");
    EXPECT_EQ(files.pane->property("selectedFileInfo").toMap().value("name").toString(), "a.txt");
    // A plain file's header menu only copies; the layout rows come with a diff.
    EXPECT_EQ(files.pane->fileHeaderMenuItems().size(), 1);
    EXPECT_EQ(files.pane->viewerKind(), "source");

    // In a diff mode, on a tab fixed to a file, a click goes back to the mode's general tab and
    // asks the review to scroll to the file.
    files.pane->openTab(M::worktree, QStringLiteral("b.txt"));
    ASSERT_EQ(files.pane->activeTabPath(), "b.txt");
    files.pane->showFile(ChangedFile{"M", "src/a.txt", 1, 2, {}, {}});
    EXPECT_EQ(files.pane->activeTabPath(), std::nullopt);
    EXPECT_EQ(files.pane->mode(), M::worktree);
    EXPECT_EQ(files.pane->selectedPath(), "src/a.txt");
    ASSERT_TRUE(files.pane->reviewJump());
    EXPECT_EQ(files.pane->reviewJump()->path, "src/a.txt");
    // The same file clicked again must carry a new id, since the path alone would not tell a
    // second request from the first.
    const QUuid first = files.pane->reviewJump()->id;
    files.pane->showFile(ChangedFile{"M", "src/a.txt", 1, 2, {}, {}});
    EXPECT_NE(files.pane->reviewJump()->id, first);
    EXPECT_EQ(files.pane->viewerKind(), "continuousReview");
}

TEST(FileWorkspace, FlatRowsOfSearchHits)
{
    CodePaneFixture fixture;
    auto pane = fixture.makePane();
    CodePaneFixture::show(*pane, paneChat("chat", "/work/app"), paneLocalHost);
    // Two hits in one file that differ by line, the second without a snippet, next to an ordinary
    // change that has counts but no line. Together they cover the ids, the missing values and the
    // filter.
    ChangedFile hit{"", "src/a.c", {}, {}, 12, QStringLiteral("int a;")};
    ChangedFile other = hit;
    other.line = 40;
    other.snippet.reset();
    const ChangedFile plain{"M", "src/b.c", 3, 4, {}, {}};
    pane->applyChangeSnapshot(
        ChangeSnapshot{{hit, other, plain}, ProjectFileIndex::of({hit, other, plain}), std::nullopt, std::nullopt, 1});
    FlatFileRowsModel model;
    // Attached before setPane so that it also watches the model take its first rows. In this mode
    // it logs a broken model rule as a warning and does not fail the test.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
    model.setPane(pane.get());
    EXPECT_EQ(model.rowCount(), 0) << "no flat list without a filter";
    pane->setSearch("a.c");
    EXPECT_TRUE(pane->showsFlatList());
    ASSERT_EQ(model.rowCount(), 2);
    const auto at = [&](int row, FlatFileRowsModel::Role role) { return model.data(model.index(row), role); };
    EXPECT_EQ(at(0, FlatFileRowsModel::IdRole).toString(), "src/a.c:12");
    EXPECT_EQ(at(1, FlatFileRowsModel::IdRole).toString(), "src/a.c:40");
    EXPECT_TRUE(at(0, FlatFileRowsModel::IsHitRole).toBool());
    EXPECT_EQ(at(0, FlatFileRowsModel::LineRole).toInt(), 12);
    // A missing snippet reads as empty text.
    EXPECT_EQ(at(1, FlatFileRowsModel::SnippetRole).toString(), "");
    EXPECT_EQ(at(0, FlatFileRowsModel::TooltipRole).toString(), "/work/app/src/a.c");
    EXPECT_FALSE(at(0, FlatFileRowsModel::HasCountsRole).toBool());
    EXPECT_EQ(model.rowOf("src/a.c:40"), 1);
    EXPECT_EQ(model.rowOf("src/a.c"), -1) << "a hit's id carries its line";

    // A new selection changes the two rows only; the other hit of the same file stays unselected.
    pane->selectPath("src/a.c:12");
    // Attached after the first selection, so just the move from one hit to the other is counted.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    pane->selectPath("src/a.c:40");
    // Two signals rather than one range: row 0 loses the selection and row 1 gains it. Matching by
    // path alone would leave both rows selected, as they belong to the same file.
    ASSERT_EQ(changed.count(), 2);
    EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), 0);
    EXPECT_EQ(changed[1][0].value<QModelIndex>().row(), 1);
    EXPECT_FALSE(at(0, FlatFileRowsModel::SelectedRole).toBool());
    EXPECT_TRUE(at(1, FlatFileRowsModel::SelectedRole).toBool());
    EXPECT_EQ(resets.count(), 0);

    pane->setSearch("b.c");
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_TRUE(at(0, FlatFileRowsModel::HasCountsRole).toBool());
    EXPECT_EQ(at(0, FlatFileRowsModel::DeletionsRole).toInt(), 4);
    pane->setSearch("");
    EXPECT_FALSE(pane->showsFlatList());
    EXPECT_EQ(model.rowCount(), 0);
}

TEST(FileTreeRows, RolesFoldersAndSelection)
{
    CodePaneFixture fixture;
    auto pane = fixture.makePane();
    CodePaneFixture::show(*pane, paneChat("chat", "/work/app"), paneLocalHost);
    // a/x.txt has no counts while README.md has a count of zero, and one path goes through "..":
    // the checks below must tell these apart.
    const QList<ChangedFile> files{{"M", "a/b/c/deep.txt", 3, 0, {}, {}}, {"M", "a/x.txt", {}, {}, {}, {}},
                                   {"M", "src/../README.md", 0, 5, {}, {}}, {"M", "z.txt", 1, 1, {}, {}}};
    pane->applyChangeSnapshot(ChangeSnapshot{files, ProjectFileIndex::of(files), std::nullopt, std::nullopt, 1});
    FileTreeRowsModel model;
    model.setPane(pane.get());
    // Reads one role down the whole list, so a single comparison covers the values, their order
    // and the row count.
    const auto column = [&](int role) {
        QVariantList values;
        for (int row = 0; row < model.rowCount(); ++row) values << model.data(model.index(row), role);
        return values;
    };
    // A folder that holds nothing but one folder shares its row: a/b holds only c, so the row is
    // named "b/c" but keeps the id of the outer folder, dir:a/b. Folder a also holds x.txt and so
    // has its own row. Folders stand before files at each level, and ids keep the ".." as written.
    EXPECT_EQ(column(FileTreeRowsModel::IdRole),
              (QVariantList{"dir:a", "dir:a/b", "a/b/c/deep.txt", "a/x.txt", "dir:src", "src/../README.md", "z.txt"}));
    EXPECT_EQ(column(FileTreeRowsModel::NameRole), (QVariantList{"a", "b/c", "deep.txt", "x.txt", "src/..", "README.md", "z.txt"}));
    EXPECT_EQ(column(FileTreeRowsModel::DepthRole), (QVariantList{0, 1, 2, 1, 0, 1, 0}));
    // Each level adds 15, starting from 7 for a folder and 8 for a file: deep.txt at depth 2 gets
    // 8 + 30 = 38, and the folder dir:a/b at depth 1 gets 7 + 15 = 22.
    EXPECT_EQ(column(FileTreeRowsModel::LeadingPaddingRole), (QVariantList{7.0, 22.0, 38.0, 23.0, 7.0, 23.0, 8.0}));
    EXPECT_EQ(model.data(model.index(5), FileTreeRowsModel::TooltipRole).toString(), "/work/app/README.md");
    EXPECT_EQ(model.data(model.index(5), FileTreeRowsModel::AdditionsRole).toInt(), 0);
    // -1 means that there is no count, as opposed to the real 0 of the row checked just before.
    EXPECT_EQ(model.data(model.index(3), FileTreeRowsModel::DeletionsRole).toInt(), -1);
    // One guide per level above the row, 15 apart from 11: 11, 26, 41. At depth 0 there is none.
    EXPECT_EQ(FileTreeRowsModel::guideOffsets(3), (QList<double>{11, 26, 41}));
    EXPECT_TRUE(FileTreeRowsModel::guideOffsets(0).isEmpty());

    // A folder's toggle removes and inserts its descendants' rows only.
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    model.toggleFolder(0);
    ASSERT_EQ(removed.count(), 1);
    // The signal's arguments are parent, first and last. Row 0 is dir:a and its descendants are
    // rows 1 to 3, so closing it leaves 7 - 3 = 4 rows.
    EXPECT_EQ(removed[0][1].toInt(), 1);
    EXPECT_EQ(removed[0][2].toInt(), 3);
    EXPECT_TRUE(model.data(model.index(0), FileTreeRowsModel::CollapsedRole).toBool());
    EXPECT_EQ(model.rowCount(), 4);
    model.toggleFolder(0);
    ASSERT_EQ(inserted.count(), 1);
    EXPECT_EQ(inserted[0][1].toInt(), 1);
    EXPECT_EQ(inserted[0][2].toInt(), 3);
    EXPECT_EQ(resets.count(), 0);
    model.toggleFolder(2); // a file: nothing
    EXPECT_EQ(model.rowCount(), 7);

    // A new selection changes two rows.
    pane->selectPath("a/x.txt");
    // Attached after a first selection, so that there is an old row to clear: row 3 loses the
    // selection and row 6 gains it.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    pane->selectPath("z.txt");
    ASSERT_EQ(changed.count(), 2);
    EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), 3);
    EXPECT_EQ(changed[1][0].value<QModelIndex>().row(), 6);
    EXPECT_TRUE(model.data(model.index(6), FileTreeRowsModel::SelectedRole).toBool());
    EXPECT_FALSE(model.data(model.index(3), FileTreeRowsModel::SelectedRole).toBool());
    EXPECT_EQ(resets.count(), 0);
}

// A new snapshot whose rows begin with the rows shown keeps them in place: their values change,
// rows past them are inserted; any other new snapshot resets the list.
TEST(FileTreeRows, ANewSnapshotContinuingTheShownRowsKeepsThem)
{
    // Shown as three rows: dir:a, then x.txt and y.txt. A file added after them therefore lands at
    // row 3.
    const QList<ChangedFile> before{{"M", "a/x.txt", 1, 0, {}, {}}, {"M", "a/y.txt", 2, 0, {}, {}}};
    struct Case {
        const char* name;
        QList<ChangedFile> after;
        bool reset;
        // First and last row of the single insertion expected; empty when no insertion may be
        // announced.
        std::optional<std::pair<int, int>> inserted;
    };
    // The last case keeps the number of rows but changes their ids: c holds only a, so both share
    // a row with the id dir:c. Comparing row counts would wrongly keep the list.
    const Case cases[] = {
        {"same rows, new counts", {{"M", "a/x.txt", 7, 3, {}, {}}, {"M", "a/y.txt", 2, 0, {}, {}}}, false, std::nullopt},
        {"rows added after", {{"M", "a/x.txt", 1, 0, {}, {}}, {"M", "a/y.txt", 2, 0, {}, {}}, {"M", "b.txt", 1, 1, {}, {}}},
         false, std::pair{3, 3}},
        {"a row added before the last", {{"M", "a/w.txt", 1, 0, {}, {}}, {"M", "a/x.txt", 1, 0, {}, {}}, {"M", "a/y.txt", 2, 0, {}, {}}},
         true, std::nullopt},
        {"a row gone", {{"M", "a/x.txt", 1, 0, {}, {}}}, true, std::nullopt},
        {"the folder's rows moved under another", {{"M", "c/a/x.txt", 1, 0, {}, {}}, {"M", "c/a/y.txt", 2, 0, {}, {}}}, true,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CodePaneFixture fixture;
        auto pane = fixture.makePane();
        CodePaneFixture::show(*pane, paneChat("chat", "/work/app"), paneLocalHost);
        pane->applyChangeSnapshot(ChangeSnapshot{before, ProjectFileIndex::of(before), std::nullopt, std::nullopt, 1});
        FileTreeRowsModel model;
        // Fatal ends the program at the first announcement that does not match the model's rows,
        // so a wrong range cannot slip by.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        model.setPane(pane.get());
        // Attached after setPane, so the reset that may come with the first rows is not counted.
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        pane->applyChangeSnapshot(ChangeSnapshot{c.after, ProjectFileIndex::of(c.after), std::nullopt, std::nullopt, 2});
        EXPECT_EQ(resets.count() > 0, c.reset);
        if (c.inserted) {
            ASSERT_EQ(inserted.count(), 1);
            EXPECT_EQ(inserted[0][1].toInt(), c.inserted->first);
            EXPECT_EQ(inserted[0][2].toInt(), c.inserted->second);
        } else {
            EXPECT_EQ(inserted.count(), 0);
        }
        // Whichever way, the list reads the new rows and their values.
        ASSERT_EQ(model.rowCount(), pane->visibleTreeRows().size());
        for (int row = 0; row < model.rowCount(); ++row) {
            const FileTreeNode& node = pane->visibleTreeRows()[row].node();
            EXPECT_EQ(model.data(model.index(row), FileTreeRowsModel::IdRole).toString(), node.id);
            // Folders and files without a count both read as -1, so one expression covers each
            // kind of row.
            EXPECT_EQ(model.data(model.index(row), FileTreeRowsModel::AdditionsRole).toInt(),
                      node.file && node.file->additions ? *node.file->additions : -1);
        }
    }
}

// Folds a menu's flags into its titles, so comparing one list checks order, selection, disabled
// rows and separators together. The marks have a fixed order: a selected and disabled row reads
// "title ✓ (off)", and a separator before a row puts "— " in front.
QStringList titles(const QVariantList& items)
{
    QStringList out;
    for (const QVariant& item : items) {
        const QVariantMap map = item.toMap();
        QString title = map.value("title").toString();
        if (map.value("selected").toBool()) title += " ✓";
        if (map.value("disabled").toBool()) title += " (off)";
        if (map.value("separatorBefore").toBool()) title = "— " + title;
        out << title;
    }
    return out;
}

// Keeps the buttons' order, since the tests also pick buttons by position.
QStringList actions(const QVariantList& buttons)
{
    QStringList out;
    for (const QVariant& button : buttons) out << button.toMap().value("action").toString();
    return out;
}

// Toggling folders one by one splices rows; the result must be the rows a full rebuild gives,
// announced by insert/remove ranges that a view following them ends up with too.
TEST(FileTreeRows, TogglesMatchAFullRebuild)
{
    struct Case {
        const char* name;
        bool sortedByChanges;
        // Set before the rows are first built, so the model starts with these folders already
        // closed.
        QSet<QString> initiallyClosed;
        QStringList toggles; // folder ids, clicked in turn
        QSet<QString> closedBehindTheRows = {}; // set after the rows were made, without a rebuild
    };
    const Case cases[] = {
        {"a leaf folder closed and reopened", false, {}, {"dir:a/b", "dir:a/b"}},
        {"an inner folder stays closed when its parent reopens", false, {}, {"dir:a/b", "dir:a", "dir:a"}},
        {"every folder closed deepest first, then opened outermost first", false, {},
         {"dir:a/c/d", "dir:a/c", "dir:a/b", "dir:a", "dir:e", "dir:a", "dir:a/c", "dir:e", "dir:a/b", "dir:a/c/d"}},
        {"the last folder of the tree", false, {}, {"dir:e", "dir:e", "dir:e"}},
        {"starting with closed folders", false, {"dir:a/c", "dir:e"}, {"dir:a", "dir:a", "dir:a/c", "dir:e"}},
        {"a tree sorted by changes", true, {}, {"dir:a/c", "dir:a", "dir:a", "dir:e", "dir:a/c"}},
        {"the rows on screen decide over a set changed without a rebuild", false, {}, {"dir:a", "dir:a"}, {"dir:a"}},
    };
    // Here no folder holds just one folder and nothing else, so none share a row and each folder
    // id in the toggles has a row of its own.
    const QList<ChangedFile> files{{"M", "a/b/x.txt", 1, 1, {}, {}},  {"M", "a/b/y.txt", 2, 0, {}, {}},
                                   {"M", "a/c/d/z.txt", 9, 9, {}, {}}, {"M", "a/c/q.txt", 1, 0, {}, {}},
                                   {"M", "a/w.txt", 0, 1, {}, {}},     {"M", "e/f.txt", 40, 0, {}, {}},
                                   {"M", "top.txt", 3, 3, {}, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CodePaneFixture fixture;
        auto pane = fixture.makePane();
        CodePaneFixture::show(*pane, paneChat("chat", "/work/app"), paneLocalHost);
        pane->applyChangeSnapshot(ChangeSnapshot{files, ProjectFileIndex::of(files), std::nullopt, std::nullopt, 1});
        // Sorting by changes is offered in diff views, so outside one the sorted case would not
        // test what it names.
        ASSERT_TRUE(pane->isDiffMode());
        pane->setSortFilesByChanges(c.sortedByChanges);
        pane->setCollapsedDirectories(c.initiallyClosed);
        // The sort and the closed folders are set first, and one rebuild then applies both before
        // the model reads the rows.
        pane->rebuildVisibleTreeRows();

        FileTreeRowsModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        model.setPane(pane.get());
        // From here the set and the rows disagree: dir:a is listed as closed while its children
        // are still shown. The first toggle must follow the rows and close it, so dir:a stays in
        // the set.
        if (!c.closedBehindTheRows.isEmpty()) pane->setCollapsedDirectories(c.closedBehindTheRows);
        const auto idAt = [&](int row) { return model.data(model.index(row), FileTreeRowsModel::IdRole).toString(); };
        // What a view holds: it starts from the rows and follows the announced ranges only.
        QStringList followed;
        for (int row = 0; row < model.rowCount(); ++row) followed << idAt(row);
        // Qt emits rowsInserted once the rows are in the model, so their ids can be read here.
        // Inserting from first to last puts each id at its final place.
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, [&](const QModelIndex&, int first, int last) {
            for (int row = first; row <= last; ++row) followed.insert(row, idAt(row));
        });
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved,
                         [&](const QModelIndex&, int first, int last) { followed.remove(first, last - first + 1); });
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);

        for (const QString& folder : c.toggles) {
            SCOPED_TRACE(folder.toStdString());
            // Looked up again for each toggle, because earlier ones shift the rows. A toggle must
            // name a folder whose parents are open at that point, or it has no row.
            const int row = model.rowOf(folder);
            ASSERT_GE(row, 0);
            const auto depthAt = [&](int r) { return model.data(model.index(r), FileTreeRowsModel::DepthRole).toInt(); };
            // Read from the screen and not from the set: a folder is closed when no deeper row
            // follows it. With dir:e closed, the next row is top.txt at the same depth 0. This
            // works because folders come from file paths and so are not empty.
            const bool wasClosed = row + 1 >= model.rowCount() || depthAt(row + 1) <= depthAt(row);
            model.toggleFolder(row);
            const QList<FileTreeNode> roots =
                c.sortedByChanges ? sortedFileTreeByChanges(pane->fileTreeNodes()) : pane->fileTreeNodes();
            // The reference result: the whole tree flattened afresh with the pane's current set,
            // with no use of the spliced rows.
            const QList<FlatFileTreeRow> rebuilt = flattenedFileTree(roots, pane->collapsedDirectories());
            QStringList expected;
            for (const FlatFileTreeRow& r : rebuilt) expected << r.id();
            // Checked apart from the model's own rows: the model could hold the right rows and
            // still announce a wrong range, which would leave a view out of step.
            EXPECT_EQ(followed, expected);
            ASSERT_EQ(model.rowCount(), expected.size());
            for (int i = 0; i < model.rowCount(); ++i) {
                EXPECT_EQ(idAt(i), expected[i]);
                EXPECT_EQ(model.data(model.index(i), FileTreeRowsModel::DepthRole).toLongLong(), rebuilt[i].depth);
                // Rows below a splice move, so the lookup from id to row must have moved with
                // them.
                EXPECT_EQ(model.rowOf(expected[i]), i);
                EXPECT_EQ(model.data(model.index(i), FileTreeRowsModel::CollapsedRole).toBool(),
                          pane->collapsedDirectories().contains(expected[i]));
            }
            // The toggle must flip what was on screen: a folder seen open is in the set
            // afterwards, and one seen closed is not.
            EXPECT_NE(pane->collapsedDirectories().contains(folder), wasClosed);
        }
        // A file hidden in a closed folder has no row.
        for (const ChangedFile& file : files) {
            bool hidden = false;
            // mid(4) drops the "dir:" prefix, and the added slash ties the match to whole folder
            // names: dir:a/c becomes "a/c/", which a/c/d/z.txt starts with. One closed folder at
            // any level above is enough to hide the file.
            for (const QString& closed : pane->collapsedDirectories())
                hidden = hidden || file.path.startsWith(closed.mid(4) + u'/');
            EXPECT_EQ(model.rowOf(file.id()) < 0, hidden) << file.path.toStdString();
        }
        EXPECT_EQ(resets.count(), 0);
    }
}

TEST(FileViewToolbar, RowsPerModeAndWidth)
{
    CodePaneFixture fixture;
    auto pane = fixture.makePane();
    CodePaneFixture::show(*pane, paneChat("chat"), paneLocalHost);
    FileViewToolbarState toolbar;
    toolbar.setPane(pane.get());
    EXPECT_EQ(titles(toolbar.viewMenuItems()), (QStringList{"Modifications ✓", "État Git", "Branche", "Fichiers", "Recherche",
                                                            "Chat latéral", "Agent Tree"}));
    // The id joins the title and the symbol name with a NUL character. It is added as QChar(0)
    // because a NUL inside a plain C string literal would end the text there.
    EXPECT_EQ(toolbar.viewMenuItems()[0].toMap().value("id").toString(), QString("Modifications") + QChar(0) + "square.stack.3d.up");

    struct Case {
        M mode;
        const char* title;
        QStringList options;
    };
    // Of these four, the changes view alone offers the branch comparison, which is why its sort
    // rows begin with a separator. The views that are not diffs keep the sort by changes visible
    // but disabled, and have no layout rows.
    const Case cases[] = {
        {M::changes, "Modifications",
         {"Comparer la branche", "— Trier par nom ✓", "Trier par nombre de modifications", "— Diff unifié ✓", "Diff côte à côte"}},
        {M::branch, "Branche", {"Trier par nom ✓", "Trier par nombre de modifications", "— Diff unifié ✓", "Diff côte à côte"}},
        {M::projectFiles, "Fichiers", {"Trier par nom ✓", "Trier par nombre de modifications (off)"}},
        {M::contentSearch, "Recherche", {"Trier par nom ✓", "Trier par nombre de modifications (off)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        pane->openTab(c.mode, std::nullopt);
        EXPECT_EQ(toolbar.menuTitle(), c.title);
        EXPECT_EQ(titles(toolbar.optionItems()), c.options);
    }

    // Below 620 the two toggles stand aside; at 620 the sort toggle joins, and the layout toggle
    // in a diff view.
    pane->setPaneWidth(619.9);
    // 619.9 would round to 620, so this also shows that the width is compared without rounding.
    EXPECT_EQ(actions(toolbar.buttons()), (QStringList{"search", "refresh", "files", "tree"}));
    pane->setPaneWidth(620);
    EXPECT_EQ(actions(toolbar.buttons()), (QStringList{"search", "refresh", "files", "sort", "tree"}));
    // Position 3 is the sort button: wide enough to be shown, but of no use outside a diff view.
    EXPECT_FALSE(toolbar.buttons()[3].toMap().value("enabled").toBool()); // not a diff view
    pane->openTab(M::worktree, std::nullopt);
    EXPECT_EQ(actions(toolbar.buttons()), (QStringList{"search", "refresh", "files", "sort", "diffLayout", "tree"}));

    // Sorting in a diff view, then a files view keeps the choice but offers it disabled.
    toolbar.press("sort");
    EXPECT_TRUE(pane->sortFilesByChanges());
    pane->openTab(M::projectFiles, std::nullopt);
    EXPECT_EQ(titles(toolbar.optionItems()), (QStringList{"Trier par nom", "Trier par nombre de modifications ✓ (off)"}));
    // The disabled row is chosen first, then the row by name. The second choice takes effect even
    // though this is not a diff view.
    toolbar.chooseOption(toolbar.optionItems()[1].toMap().value("id").toString());
    toolbar.chooseOption(toolbar.optionItems()[0].toMap().value("id").toString());
    EXPECT_FALSE(pane->sortFilesByChanges());

    // A stored layout that is neither: nothing selected, the toggle stores "unified".
    pane->openTab(M::worktree, std::nullopt);
    pane->setDiffLayout("");
    // mid(3) skips the three rows before the layout pair. An empty layout must match neither, so
    // no tick appears.
    EXPECT_EQ(titles(toolbar.optionItems()).mid(3), (QStringList{"— Diff unifié", "Diff côte à côte"}));
    // Position 4 is the layout button, whose label names what a press will do. Anything other than
    // "unified" leads to "unified", and the next press gives "split".
    EXPECT_EQ(toolbar.buttons()[4].toMap().value("label").toString(), "Afficher le diff unifié");
    toolbar.press("diffLayout");
    EXPECT_EQ(pane->diffLayout(), "unified");
    toolbar.press("diffLayout");
    EXPECT_EQ(pane->diffLayout(), "split");

    toolbar.press("tree");
    EXPECT_FALSE(pane->showFileTree());
    // The label has turned round as well: with the tree hidden, it offers to show it.
    EXPECT_EQ(toolbar.buttons().last().toMap().value("label").toString(), "Afficher l’arbre de fichiers");
    // Counting from zero, item 4 is "Recherche", which leads to the content search mode.
    toolbar.chooseView(toolbar.viewMenuItems()[4].toMap().value("id").toString());
    EXPECT_EQ(pane->mode(), M::contentSearch);
    EXPECT_FALSE(toolbar.showsCounts());
}
} // namespace
