#include "code/source/SourceCodeView.h"
#include "code/workspace/FileTree.h"

#include <gtest/gtest.h>

namespace {

QList<ChangedFile> files(std::initializer_list<const char*> paths)
{
    QList<ChangedFile> list;
    for (const char* path : paths) list.append(ChangedFile{"", QString::fromUtf8(path), {}, {}, {}, {}});
    return list;
}

// One line per row: indentation by depth, then "name [id]".
QStringList describe(const QList<FlatFileTreeRow>& rows)
{
    QStringList out;
    for (const FlatFileTreeRow& row : rows)
        out << QString(row.depth * 2, u' ') + row.node().name + QStringLiteral(" [") + row.id() + u']';
    return out;
}

} // namespace

TEST(FileTree, BuildsAndFlattens)
{
    struct Case {
        const char* name;
        QList<ChangedFile> files;
        QStringList rows;
    };
    QList<ChangedFile> hits = files({"src/a.txt", "src/a.txt"});
    hits[0].line = 3;
    hits[1].line = 12;
    const Case cases[] = {
        {"no files", {}, {}},
        {"a chain of single folders is merged", files({"a/b/c/x.txt", "a/b/c/y.txt"}),
         {"a/b/c [dir:a]", "  x.txt [a/b/c/x.txt]", "  y.txt [a/b/c/y.txt]"}},
        {"a folder with two children is not merged", files({"a/b/x.txt", "a/y.txt"}),
         {"a [dir:a]", "  b [dir:a/b]", "    x.txt [a/b/x.txt]", "  y.txt [a/y.txt]"}},
        {"a single file is not merged into its folder", files({"a/only.txt"}), {"a [dir:a]", "  only.txt [a/only.txt]"}},
        {"folders in code-point order before files in Finder order",
         files({"file10.txt", "alpha/x", "File2.txt", "Zeta/y", "file2.txt", "b.txt"}),
         {"Zeta [dir:Zeta]", "  y [Zeta/y]", "alpha [dir:alpha]", "  x [alpha/x]", "b.txt [b.txt]",
          "File2.txt [File2.txt]", "file2.txt [file2.txt]", "file10.txt [file10.txt]"}},
        {"search hits in one file keep their own ids", hits, {"src [dir:src]", "  a.txt [src/a.txt:3]", "  a.txt [src/a.txt:12]"}},
        {"a path ending in a slash is a nameless file", files({"d/"}), {"d [dir:d]", "   [d/]"}},
        {"a leading slash is dropped", files({"/abs", "//etc/x", "/etc/y"}),
         {"etc [dir:etc]", "  x [//etc/x]", "  y [/etc/y]", "abs [/abs]"}},
        {"an empty folder name inside a path still ends", files({"a//b"}), {"a/ [dir:a]", "  b [a//b]"}},
        {"folders whose names differ only in composition both stay", files({"\xc3\xa9/x", "e\xcc\x81/y"}),
         {"\xc3\xa9 [dir:\xc3\xa9]", "  x [\xc3\xa9/x]", "e\xcc\x81 [dir:e\xcc\x81]", "  y [e\xcc\x81/y]"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(flattenedFileTree(FileTreeNode::roots(c.files))), c.rows);
    }
}

TEST(FileTree, ATreesStartIsItsFirstRows)
{
    // Made without the rest of the tree, the start must be exactly the whole tree's first rows
    // (lone-folder chains, folder order, Finder order and equal names included), however many
    // are asked for, with those rows' files in list order.
    const QList<ChangedFile> list = files({"b/x/y/z.txt", "b/x/y/w.txt", "a/File2.txt", "a/file10.txt", "a/file2.txt",
                                           "Zeta/q", "a/sub/one/two/f", "c.txt", "B.txt", "a//e", "m/n", "m/o/p/q",
                                           "top.txt", "./dot", "/abs"});
    QList<QStringView> paths;
    for (const ChangedFile& file : list) paths.append(file.path);
    const QList<FlatFileTreeRow> whole = flattenedFileTree(FileTreeNode::roots(list));
    for (qsizetype rows = 0; rows <= whole.size() + 1; ++rows) {
        SCOPED_TRACE(rows);
        const FileTreeStart start = fileTreeStart(paths, rows);
        const QList<FlatFileTreeRow> shown = flattenedFileTree(start.roots);
        EXPECT_EQ(describe(shown), describe(whole.first(std::min(rows, whole.size()))));
        QStringList shownFiles, expected;
        for (const ChangedFile& file : start.files) shownFiles << file.path;
        for (const ChangedFile& file : list)
            if (std::any_of(shown.cbegin(), shown.cend(), [&](const FlatFileTreeRow& row) { return row.id() == file.path; }))
                expected << file.path;
        EXPECT_EQ(shownFiles, expected);
    }
}

TEST(FileTree, CollapsedFoldersHideTheirContents)
{
    const QList<FileTreeNode> roots = FileTreeNode::roots(files({"a/b/x", "a/y", "c/z"}));
    EXPECT_EQ(describe(flattenedFileTree(roots, {"dir:a/b", "c/z"})),
              (QStringList{"a [dir:a]", "  b [dir:a/b]", "  y [a/y]", "c [dir:c]", "  z [c/z]"}));
    EXPECT_EQ(describe(flattenedFileTree(roots, {"dir:a"})), (QStringList{"a [dir:a]", "c [dir:c]", "  z [c/z]"}));
}

TEST(FileTree, PrefixedLevels)
{
    const QList<FileTreeNode> roots = FileTreeNode::roots(files({"lib/x/a", "lib/b"}), "lib");
    EXPECT_EQ(describe(flattenedFileTree(roots)), (QStringList{"x [dir:lib/x]", "  a [lib/x/a]", "b [lib/b]"}));
}

namespace {
ChangedFile counted(const char* path, std::optional<qint64> additions, std::optional<qint64> deletions)
{
    return ChangedFile{"M", QString::fromUtf8(path), additions, deletions, {}, {}};
}
} // namespace

TEST(FileTree, SortedByChanges)
{
    struct Case {
        const char* name;
        QList<ChangedFile> files;
        QStringList rows;
    };
    const Case cases[] = {
        {"a busy file comes before a quieter folder",
         {counted("dir/a", 4, 1), counted("dir/b", 6, 0), counted("big.txt", 30, 10)},
         {"big.txt [big.txt]", "dir [dir:dir]", "  b [dir/b]", "  a [dir/a]"}},
        {"equal counts go by name in the Finder's order",
         {counted("file10", 3, 2), counted("File2", 5, 0), counted("alpha", 0, 5)},
         {"alpha [alpha]", "File2 [File2]", "file10 [file10]"}},
        {"missing counts count nothing", {counted("bin", {}, {}), counted("half", {}, 1)}, {"half [half]", "bin [bin]"}},
        {"a folder sums its whole subtree", {counted("x/y/deep", 9, 9), counted("x/z/one", 1, 0), counted("w", 10, 0)},
         {"x [dir:x]", "  y [dir:x/y]", "    deep [x/y/deep]", "  z [dir:x/z]", "    one [x/z/one]", "w [w]"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(flattenedFileTree(sortedFileTreeByChanges(FileTreeNode::roots(c.files)))), c.rows);
    }
}

TEST(FileTree, SortByChangesIsStable)
{
    // Two search hits in one file share name and count: they keep their given order.
    ChangedFile first = counted("a.txt", 1, 1), second = first;
    first.line = 12;
    second.line = 3;
    const QList<FileTreeNode> sorted = sortedFileTreeByChanges(FileTreeNode::roots({first, second}));
    ASSERT_EQ(sorted.size(), 2);
    EXPECT_EQ(sorted[0].id, "a.txt:12");
    EXPECT_EQ(sorted[1].id, "a.txt:3");
    EXPECT_TRUE(sortedFileTreeByChanges({}).isEmpty());
}

TEST(SourceCodeView, DisplayMetrics)
{
    const std::tuple<const char*, QString, SourceDisplayMetrics> cases[] = {
        {"empty", "", {1, 0}},
        {"a final line feed counts the empty line", "ab\n", {2, 2}},
        {"a tab counts four", "\t", {1, 4}},
        {"an emoji counts two, a combining mark one", QStringLiteral("😀e\u0301"), {1, 4}},
        {"a carriage return counts one", "ab\r\nc", {2, 3}},
        {"the last line counts", "a\nlonger", {2, 6}},
    };
    for (const auto& [name, text, expected] : cases) EXPECT_EQ(sourceDisplayMetrics(text), expected) << name;
}

namespace {
// `levels` nested folders "a", with a file at the bottom, and, when `fileOnEachLevel`, one in
// every folder too, so that no folder is a lone one and each level is a row of its own.
QList<ChangedFile> deepFolders(int levels, bool fileOnEachLevel)
{
    QList<ChangedFile> list;
    QString folder;
    for (int level = 0; level < levels; ++level) {
        folder += QStringLiteral("a/");
        if (fileOnEachLevel || level == levels - 1) list.append(ChangedFile{"", folder + QStringLiteral("f"), 1, 0, {}, {}});
    }
    return list;
}
} // namespace

// A project's folders can nest thousands deep (the names of a clone or an archive are anyone's):
// the tree is built, flattened, sorted and searched without a call per level, and each of its
// forms reaches the deepest file.
TEST(FileTree, FiveThousandLevelsDeep)
{
    constexpr int levels = 5000;
    // A listing names paths of any length (find goes as deep as a folder does): a chain costs
    // a path's length, so it goes ten times deeper.
    for (const int depth : {levels, 10 * levels}) {
        SCOPED_TRACE(QStringLiteral("a chain of %1 lone folders is one row").arg(depth).toStdString());
        const QList<ChangedFile> chain = deepFolders(depth, false);
        const QStringList rows = describe(flattenedFileTree(FileTreeNode::roots(chain)));
        const QString folder = QStringList(depth, QStringLiteral("a")).join(u'/');
        EXPECT_EQ(rows, (QStringList{folder + " [dir:a]", "  f [" + chain.first().path + "]"}));
        QList<QStringView> paths{chain.first().path};
        EXPECT_EQ(describe(flattenedFileTree(fileTreeStart(paths, 10).roots)), rows);
        EXPECT_EQ(describe(flattenedFileTree(sortedFileTreeByChanges(FileTreeNode::roots(chain)))), rows);
    }
    {
        SCOPED_TRACE("a file on every level makes every level a row");
        const QList<ChangedFile> list = deepFolders(levels, true);
        const QList<FileTreeNode> roots = FileTreeNode::roots(list);
        const QList<FlatFileTreeRow> rows = flattenedFileTree(roots);
        ASSERT_EQ(rows.size(), 2 * levels);
        // Depth first: the folders all the way down, then the files on the way back up.
        EXPECT_EQ(rows.at(levels - 1).depth, levels - 1);
        EXPECT_EQ(rows.at(levels).id(), list.last().path);
        EXPECT_EQ(rows.at(levels).depth, levels);
        EXPECT_EQ(rows.last().id(), "a/f");
        const QList<FlatFileTreeRow> sorted = flattenedFileTree(sortedFileTreeByChanges(roots));
        ASSERT_EQ(sorted.size(), rows.size());
        // Each folder counts its whole subtree, so it stays ahead of its level's file.
        EXPECT_EQ(sorted.at(levels).id(), list.last().path);
        EXPECT_EQ(sorted.at(levels).depth, levels);
        QList<QStringView> paths;
        for (const ChangedFile& file : list) paths.append(file.path);
        const QList<FlatFileTreeRow> start = flattenedFileTree(fileTreeStart(paths, levels + 1).roots);
        ASSERT_EQ(start.size(), levels + 1);
        EXPECT_EQ(start.last().id(), list.last().path);
        VisibleTreeRows shown = VisibleTreeRows::prepared(rows);
        EXPECT_EQ(shown.rowOf(list.last().path), levels);
        EXPECT_EQ(shown.close(0), 2 * levels - 1);
        EXPECT_EQ(shown.open(0, {}), 2 * levels - 1);
    }
}
