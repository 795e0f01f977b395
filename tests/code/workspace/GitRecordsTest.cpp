/*
 * Checks the parsers for git's NUL-separated status and numstat output, and the id of a
 * ChangedFile. The two parser tests run tables of cases and compare each result whole. No git
 * process runs, so cut-off and malformed records are written out by hand like the good ones.
 */
#include "code/workspace/GitFixture.h"
#include "code/workspace/GitRecords.h"

#include <gtest/gtest.h>


TEST(GitRecords, StatusEntries)
{
    struct Case {
        const char* name;
        QString output;
        QList<GitStatusEntry> expected;
    };
    // A record is two status characters, one skipped, then the path. An R or C in either column
    // makes the next piece the old path, so "R  new name|old name|" yields one entry. The skip
    // counts code units: a blank and a combining mark look like one character, yet the mark
    // belongs to the path.
    const Case cases[] = {
        {"empty", "", {}},
        {"rename passes over its old path", z("R  new name|old name| M other|"),
         {{"R ", "new name"}, {" M", "other"}}},
        {"copy in the work-tree column", z(" C copy|source|?? new|"), {{" C", "copy"}, {"??", "new"}}},
        {"four characters give a one-character path", z("?? a|"), {{"??", "a"}}},
        {"three characters are skipped", z("?? | M b|"), {{" M", "b"}}},
        {"blanks, tabs and line breaks stay in paths", z("?? a b\tc\nd|"), {{"??", "a b\tc\nd"}}},
        {"the third character is dropped whatever it is", z("MMxpath|"), {{"MM", "path"}}},
        {"a path that starts with a combining mark keeps it", QString::fromUtf8("?? \xCC\x81" "ab") + QChar(0),
         {{"??", QString::fromUtf8("\xCC\x81" "ab")}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseGitStatusEntries(c.output), c.expected);
    }
}

TEST(GitRecords, NumstatCounts)
{
    struct Case {
        const char* name;
        QString output;
        LineCountMap expected;
    };
    // An empty path after the second tab marks a rename, whose old and new paths are the next two
    // pieces; the record for z after it must still be read.
    const Case cases[] = {
        {"empty", "", {}},
        {"plain records", z("3\t1\ta.txt|0\t7\tdir/b c|"), {{"a.txt", {3, 1}}, {"dir/b c", {0, 7}}}},
        {"binary files are left out", z("-\t-\timage.png|1\t0\tx|"), {{"x", {1, 0}}}},
        {"a rename counts under its new path", z("2\t2\t|old|new|1\t1\tz|"), {{"new", {2, 2}}, {"z", {1, 1}}}},
        {"a rename cut off before its new path ends the parse", z("1\t1\ta|4\t0\t|old|"), {{"a", {1, 1}}}},
        {"tabs after the second stay in the path", z("1\t2\ta\tb|"), {{"a\tb", {1, 2}}}},
        {"a later record replaces an earlier one", z("1\t1\tp|5\t6\tp|"), {{"p", {5, 6}}}},
        {"signs are read, other text is not", z("+4\t-1\tsigned|4x\t1\tbad| 4\t1\tblank|"),
         {{"signed", {4, -1}}}},
        {"overflow is not a number", z("99999999999999999999\t1\tbig|"), {}},
        {"pieces without two tabs are skipped", z("junk|1\t1\tok|"), {{"ok", {1, 1}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseGitNumstatZeroTerminated(c.output), c.expected);
    }
}

TEST(GitRecords, ChangedFileIdentity)
{
    ChangedFile file{"M", "src/main.cpp", 1, 2, std::nullopt, std::nullopt};
    EXPECT_EQ(file.id(), "src/main.cpp");
    // The line number keeps several search hits in one file apart.
    file.line = 12;
    EXPECT_EQ(file.id(), "src/main.cpp:12");
}
