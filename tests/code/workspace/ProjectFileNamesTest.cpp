/*
 * Creates files whose names hold control characters, a direction override, a backslash, an invalid
 * UTF-8 byte or accents, and follows each through the app's file functions. Every name exists
 * twice, as a committed file that is then edited and as an untracked one in a subfolder. The
 * project listing, git status, file contents and diffs must all find it under the same path
 * string, while visibleFileName gives the form for display.
 */
#include "code/source/FilePreview.h"
#include "code/workspace/ChangeSnapshot.h"
#include "code/workspace/GitFixture.h"
#include "code/workspace/ProjectFiles.h"
#include "platform/FileNames.h"
#include "support/Sandbox.h"

#include <QDir>
#include <QUuid>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

const Host local{"LOCAL", "Ce Mac", std::nullopt, "/"};

// Writes a file by its name's own bytes, which need not be UTF-8.
void writeBytes(const QString& folder, const QByteArray& name, const QByteArray& contents)
{
    // Joined as bytes, because a name such as latin-\xff.txt has no UTF-8 reading that a plain
    // string conversion would preserve.
    const QByteArray path = fileNameBytes(folder) + '/' + name;
    // Creates a missing file and empties an existing one, so the same helper writes both the first
    // version and the edit.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path.toStdString();
    ASSERT_EQ(::write(fd, contents.constData(), size_t(contents.size())), contents.size());
    ::close(fd);
}

struct Name {
    const char* what;
    // The name as it stands on disk, without any folder.
    QByteArray bytes;
    QString shown; // as a row, a header or a tab shows it
};

// The backslash is doubled when shown, which keeps the forms apart: a real line feed appears as
// \n, a backslash followed by n as \\n. Accents and combining marks are harmless to the line and
// stay unchanged. The bytes e2 80 ae are U+202E in UTF-8.
const Name names[] = {
    {"a right-to-left override", "evil\xe2\x80\xaetxt.exe", "evil\\u202Etxt.exe"},
    {"a line feed", "line\nfeed.txt", "line\\nfeed.txt"},
    {"a line feed first", "\nfirst.txt", "\\nfirst.txt"},
    {"a carriage return", "carriage\rreturn.txt", "carriage\\rreturn.txt"},
    {"a tab", "tab\there.txt", "tab\\there.txt"},
    {"a backslash", "back\\slash.txt", "back\\\\slash.txt"},
    {"a byte that is not UTF-8", "latin-\xff.txt", "latin-\\xFF.txt"},
    {"an accent", "caf\xc3\xa9.txt", QString::fromUtf8("caf\xc3\xa9.txt")},
    {"a combining mark first", "\xcc\x81mark.txt", QString::fromUtf8("\xcc\x81mark.txt")},
};

} // namespace

// A project's file names are bytes from anywhere: each is listed, given by the git state,
// previewed and diffed under its own name, and shown in a visible form that neither reorders
// nor breaks the line it stands on.
TEST(ProjectFileNames, ListedShownPreviewedAndDiffed)
{
    const GitRepo repo(Sandbox::root() + "/names-" + QUuid::createUuid().toString(QUuid::WithoutBraces));
    // Needed before the writes below, since open creates files but no folders. Git does not track
    // an empty folder, so the commit leaves it out.
    QDir(repo.path()).mkdir("new");
    for (const Name& name : names) writeBytes(repo.path(), name.bytes, "before\n");
    repo.commitAll();
    // Only after the commit: the old names now differ from their committed text, and those under
    // new/ are unknown to git.
    for (const Name& name : names) {
        writeBytes(repo.path(), name.bytes, "after\n");
        writeBytes(repo.path() + "/new", name.bytes, "fresh\n");
    }

    const ShortRunResult listing = listProjectFiles(local, repo.path());
    ASSERT_EQ(listing.status, 0) << listing.output.toStdString();
    const ProjectFileIndex index = ProjectFileIndex::of(listedFiles(listing.output));
    const ChangeSnapshot snapshot = loadChangeSnapshot(local, repo.path());
    ASSERT_FALSE(snapshot.error) << snapshot.error->toStdString();

    for (const Name& name : names) {
        SCOPED_TRACE(name.what);
        // The string the app uses as path and ID. It is not the shown form, which visibleFileName
        // alone produces.
        const QString path = fileNameFromBytes(name.bytes);
        const QString fresh = QStringLiteral("new/") + path;

        EXPECT_TRUE(index.fileByID.contains(path));
        EXPECT_TRUE(index.fileByID.contains(fresh));
        const auto row = std::find_if(index.expandedRows.cbegin(), index.expandedRows.cend(),
                                      [&](const FlatFileTreeRow& r) { return r.id() == path; });
        // Asserted because the iterator is used on the next line.
        ASSERT_NE(row, index.expandedRows.cend());
        EXPECT_EQ(visibleFileName(row->node().name), name.shown);
        EXPECT_EQ(visibleFileName(fresh), QStringLiteral("new/") + name.shown);

        QStringList entries;
        for (const ChangedFile& file : snapshot.files)
            if (file.path == path || file.path == fresh) entries << file.status + u' ' + file.path;
        // Exactly one row for each path: a name split at its line feed or left in git's quoting
        // would be missing here. The untracked file is listed by itself, not folded into a single
        // "new/" row.
        EXPECT_EQ(entries, (QStringList{QStringLiteral(" M ") + path, QStringLiteral("?? ") + fresh}));
        const auto changed = std::find_if(snapshot.files.cbegin(), snapshot.files.cend(),
                                          [&](const ChangedFile& file) { return file.path == path; });
        ASSERT_NE(changed, snapshot.files.cend());
        // Replacing the single line "before" with "after" counts as one line added and one
        // removed, even if the file's name contains a line feed.
        EXPECT_EQ(changed->additions, 1);
        EXPECT_EQ(changed->deletions, 1);

        const ChangedFileRead read = readChangedFile(local, repo.path(), ChangedFile{"", path, {}, {}, {}, {}});
        EXPECT_EQ(read.status, 0) << read.text.toStdString();
        EXPECT_EQ(read.text, "after\n");
        const ChangedFileRead diff = readChangedFile(local, repo.path(), *changed);
        EXPECT_EQ(diff.status, 0) << diff.text.toStdString();
        EXPECT_TRUE(diff.text.contains("-before\n+after")) << diff.text.toStdString();
        const ChangedFileRead added = readChangedFile(local, repo.path(), ChangedFile{"??", fresh, {}, {}, {}, {}});
        EXPECT_EQ(added.status, 0) << added.text.toStdString();
        EXPECT_TRUE(added.text.contains("+fresh")) << added.text.toStdString();
    }
}
