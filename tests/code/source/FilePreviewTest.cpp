#include "code/source/FilePreview.h"
#include "code/workspace/GitFixture.h"
#include "support/Sandbox.h"
#include "support/SshServer.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

// Googletest finds this overload by argument-dependent lookup, so it stays out of the anonymous
// namespace below. Failed comparisons then show the three fields instead of raw bytes.
void PrintTo(const ChangedFileRead& read, std::ostream* out)
{
    *out << "(" << read.status << ", \"" << read.text.toStdString() << "\", " << (read.isDiff ? "diff" : "text") << ")";
}

namespace {

// The empty third field is what makes the host local; the remote tests put an SSH alias there.
const Host local{"LOCAL", "Ce Mac", std::nullopt, "/"};

ChangedFile file(const QString& status, const QString& path, std::optional<qint64> line = std::nullopt)
{
    // The line number only shows in the preview's heading, so reads leave it out; the other fields
    // stay empty because the status and path are enough for these reads.
    return ChangedFile{status, path, {}, {}, line, {}};
}

} // namespace

TEST(FilePreview, LocalReadsStayInTheFolder)
{
    const QString project = Sandbox::root() + "/project";
    Sandbox::writeFile(project + "/x", "inside");
    Sandbox::writeFile(project + "/sub/y", "below");
    // Same name as the file inside but other contents, so a read that leaves the folder shows up
    // as "outside" instead of passing by chance.
    Sandbox::writeFile(Sandbox::root() + "/x", "outside");
    const QString fromRoot = Sandbox::root().mid(1) + "/x"; // the outside file, relative to "/"

    struct Case {
        const char* name;
        QString folder;
        QString path;
        ChangedFileRead expected;
    };
    // The two refusals differ in what decides them: "invalid" follows from the path's text, when
    // it climbs out or names the folder itself, while "unreadable" depends on what is found on
    // disk.
    const ChangedFileRead invalid{-1, "Chemin de fichier invalide", false};
    const ChangedFileRead unreadable{-1, "Lecture impossible", false};
    // Paths are judged after their dots are resolved: "sub/../x" comes back to x and reads,
    // "sub/../../x" ends one level above the project and is refused. A leading slash counts from
    // the folder, so "/x" is the project's x. With "/" as the folder, extra ".." steps stay at the
    // root and the same file is reached.
    const Case cases[] = {
        {"a file of the folder", project, "x", {0, "inside", false}},
        {"one level up", project, "../x", invalid},
        {"through a subfolder and two levels up", project, "sub/../../x", invalid},
        {"into a subfolder and back", project, "sub/../x", {0, "inside", false}},
        {"dots and doubled slashes", project, "./sub//y", {0, "below", false}},
        {"an absolute path lands inside", project, "/x", {0, "inside", false}},
        {"the empty path is the folder", project, "", invalid},
        {"a path back to the folder", project, "sub/..", invalid},
        {"a trailing slash on the folder", project + "/", "x", {0, "inside", false}},
        {"a folder is not readable", project, "sub", unreadable},
        {"a missing file", project, "missing", unreadable},
        {"the root folder reaches everything below it", "/", fromRoot, {0, "outside", false}},
        {"nothing climbs above the root", "/", "../../" + fromRoot, {0, "outside", false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readChangedFile(local, c.folder, file("", c.path)), c.expected);
    }
}

TEST(FilePreview, LinksAreFollowedOnlyInsideTheFolder)
{
    // A project may hold a link to a private file (notes.txt -> ~/.ssh/id_ed25519): the text
    // of the link's path is inside the folder, its target is not.
    const QString project = Sandbox::root() + "/project";
    // What counts is where a chain of links ends, not its first hop: to-real.txt ends at this file
    // and reads, chain.txt goes through notes.txt to the private key and does not.
    Sandbox::writeFile(project + "/real.txt", "inside");
    Sandbox::writeFile(Sandbox::root() + "/private/key", "secret");
    // Targets as written: a relative one is read from the link's folder.
    const auto link = [&](const QString& target, const QString& name) {
        // symlink stores the target exactly as given, which keeps relative targets relative. A
        // failed ASSERT leaves only this lambda, so the test goes on with the failure recorded.
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(project + "/" + name).constData()), 0);
    };
    link("real.txt", "to-real.txt");
    link(Sandbox::root() + "/private/key", "notes.txt");
    // Read from the project folder, this leads to the private folder beside it, the same file
    // notes.txt names by its absolute path.
    link("../private/key", "relative.txt");
    link("notes.txt", "chain.txt"); // a link inside whose own target leads out
    link(Sandbox::root() + "/private", "folder");
    link("gone.txt", "dangling.txt");
    // The opened folder has to be resolved as well as the file: real.txt resolves to a path below
    // project, which would not look like it is below through-link.
    ASSERT_TRUE(QFile::link(project, Sandbox::root() + "/through-link")); // the folder itself, through a link

    struct Case {
        const char* name;
        QString folder;
        const char* status;
        const char* path;
        ChangedFileRead expected;
    };
    // These paths are well formed as text, so the answer is the disk's refusal and not "Chemin de
    // fichier invalide". A link leading out and a dangling one get the same answer.
    const ChangedFileRead unreadable{-1, "Lecture impossible", false};
    const Case cases[] = {
        {"a link to a file of the folder", project, "", "to-real.txt", {0, "inside", false}},
        {"a folder opened through a link of its own", Sandbox::root() + "/through-link", "", "to-real.txt", {0, "inside", false}},
        {"a link out of the folder", project, "", "notes.txt", unreadable},
        {"a relative link out of the folder", project, "", "relative.txt", unreadable},
        {"a chain of links that ends outside", project, "", "chain.txt", unreadable},
        {"a file below a linked folder outside", project, "", "folder/key", unreadable},
        {"a dangling link", project, "", "dangling.txt", unreadable},
        {"an untracked link out is not shown as a new file", project, "??", "notes.txt", unreadable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readChangedFile(local, c.folder, file(c.status, c.path)), c.expected);
    }
    EXPECT_EQ(makeFilePreview(local, project, file("", "notes.txt")).display, "Erreur : Lecture impossible");
}

TEST(FilePreview, OnlyRegularFilesAreRead)
{
    // A FIFO, a device or a link to either would block the reading thread (or act on the
    // device): each must come back unreadable at once.
    const QString project = Sandbox::root() + "/project";
    QDir().mkpath(project);
    // Opening a FIFO for reading waits for a writer, and none ever comes here, so a plain open
    // would hang the test rather than fail it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(project + "/pipe").constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(project + "/pipe", project + "/link-to-pipe"));
    // Reading /dev/zero never reaches an end, and /dev/tty is the process's own terminal, where a
    // read waits for typing.
    ASSERT_TRUE(QFile::link("/dev/zero", project + "/zero"));
    ASSERT_TRUE(QFile::link("/dev/tty", project + "/tty"));
    for (const char* path : {"pipe", "link-to-pipe", "zero", "tty"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(readChangedFile(local, project, file("", path)), (ChangedFileRead{-1, "Lecture impossible", false}));
        EXPECT_EQ(readChangedFile(local, project, file("??", path)), (ChangedFileRead{-1, "Lecture impossible", false}));
    }
}

TEST(FilePreview, LocalReadDecoding)
{
    const QString project = Sandbox::root() + "/project";
    // Reads stop at 200,000 bytes. Index 199,999 is the last byte kept, so the two-byte character
    // loses its second half: 199,999 letters plus one replacement character make the 200,000
    // characters expected below.
    QByteArray big(300'000, 'a');
    big[199'999] = '\xC3'; // the first byte of "é" right at the cut
    big[200'000] = '\xA9';
    Sandbox::writeFile(project + "/big.txt", big);
    // The length is given because the zero byte would end a C string early. The literal is split
    // after \xFF since the following "c" would otherwise be read as another hex digit.
    Sandbox::writeFile(project + "/mixed.bin", QByteArray("a\0b\xFF" "c\r\nd", 8));

    const ChangedFileRead cut = readChangedFile(local, project, file("", "big.txt"));
    EXPECT_EQ(cut.status, 0);
    EXPECT_EQ(cut.text.size(), 200'000);
    EXPECT_EQ(cut.text.back(), QChar::ReplacementCharacter);
    EXPECT_EQ(readChangedFile(local, project, file("", "mixed.bin")).text,
              QString::fromUtf8("a\0b", 3) + QChar::ReplacementCharacter + "c\r\nd");
}

TEST(FilePreview, NewFileDiffs)
{
    // A final line feed ends the last line and does not open another, so "a\nb\n" and "a\nb" both
    // count 2 lines, while "a\n\n" counts "a" and one empty line. An empty file keeps a hunk
    // header with a count of 0.
    const std::tuple<const char*, QString, QString> cases[] = {
        {"empty file", "", "--- /dev/null\n+++ b/p\n@@ -0,0 +1,0 @@\n\n"},
        {"final line feed", "a\nb\n", "--- /dev/null\n+++ b/p\n@@ -0,0 +1,2 @@\n+a\n+b\n"},
        {"no final line feed", "a\nb", "--- /dev/null\n+++ b/p\n@@ -0,0 +1,2 @@\n+a\n+b\n"},
        {"a line then two line feeds", "a\n\n", "--- /dev/null\n+++ b/p\n@@ -0,0 +1,2 @@\n+a\n+\n"},
        {"carriage returns stay", "a\r\nb\r", "--- /dev/null\n+++ b/p\n@@ -0,0 +1,2 @@\n+a\r\n+b\r\n"},
    };
    for (const auto& [name, contents, diff] : cases) EXPECT_EQ(newFileDiff("p", contents), diff) << name;

    // A name with a control character, a quote or a backslash is quoted as git quotes it: a line
    // feed in it starts no line of the diff, whose lines are the file's lines only.
    const std::tuple<const char*, QString, QString> names[] = {
        {"plain", "a b/é.txt", "\n+++ b/a b/é.txt\n"},
        {"a line feed that would start a hunk", "x\n@@ -0,0 +1 @@\n+fake", "\n+++ \"b/x\\n@@ -0,0 +1 @@\\n+fake\"\n"},
        {"quotes, backslashes, tabs and other controls", "q\"\\\t\x01\r\x7f", "\n+++ \"b/q\\\"\\\\\\t\\001\\r\\177\"\n"},
    };
    // Controls without a short escape become three octal digits, as 0x7f gives \177. Spaces and
    // accented letters alone cause no quoting.
    for (const auto& [name, path, header] : names) {
        SCOPED_TRACE(name);
        const QString diff = newFileDiff(path, "one\n");
        EXPECT_TRUE(diff.contains(header)) << diff.toStdString();
        const QList<DiffDisplayLine> lines = parseDiffDisplayLines(diff);
        // Only the file's single line may come out. With a raw line feed in the name, the second
        // name would open a hunk of its own and "+fake" would be counted as an added line.
        ASSERT_EQ(lines.size(), 1);
        EXPECT_EQ(lines[0].kind, DiffDisplayLine::Kind::addition);
        EXPECT_EQ(lines[0].text, "one");
    }
}

TEST(FilePreview, ChangedFilesByStatus)
{
    const GitRepo repo(Sandbox::root() + "/repo");
    // The leading dash could pass for an option, and the quotes, spaces and line break would split
    // or end a badly quoted argument.
    const QString odd = "-it's a \"name\"\nwith a line break.txt";
    repo.write("tracked.txt", "one\ntwo\n");
    repo.write("gone.txt", "bye\n");
    repo.write("old name.txt", "moved\n");
    repo.write(odd, "before\n");
    // Everything written before this is HEAD's version; what follows is the change that the diffs
    // must show.
    repo.commitAll();
    repo.write("tracked.txt", "one\nTWO\n");
    repo.remove("gone.txt");
    repo.git({"mv", "old name.txt", "new name.txt"});
    repo.write(odd, "after\n");
    repo.write("untracked.txt", "fresh\n");
    repo.write("binary.dat", QByteArray("x\0y", 3));
    repo.write("staged.txt", "staged\n");
    repo.git({"add", "staged.txt"});
    // The index now holds one line and the working tree two, so the result tells which of them was
    // read.
    repo.write("staged.txt", "staged\nthen edited\n");

    struct Case {
        const char* name;
        ChangedFile file;
        ChangedFileRead expected;
    };
    // Statuses are passed by hand, not taken from git, so vanished.txt can play a file deleted
    // after it was listed. tracked.txt has changed, yet an empty status still gives its text and
    // no diff.
    const Case cases[] = {
        {"untracked", file("??", "untracked.txt"), {0, newFileDiff("untracked.txt", "fresh\n"), true}},
        {"untracked binary", file("??", "binary.dat"), {0, "Fichier binaire ou non UTF-8 : binary.dat", false}},
        {"staged then edited shows the working tree", file("AM", "staged.txt"),
         {0, newFileDiff("staged.txt", "staged\nthen edited\n"), true}},
        {"gone between listing and reading", file("??", "vanished.txt"), {-1, "Lecture impossible", false}},
        {"plain file of the listing", file("", "tracked.txt"), {0, "one\nTWO\n", false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readChangedFile(local, repo.path(), c.file), c.expected);
    }

    // Git's own diffs against HEAD.
    auto diff = [&](const QString& status, const QString& path) {
        const ChangedFileRead read = readChangedFile(local, repo.path(), file(status, path));
        EXPECT_EQ(read.status, 0) << read.text.toStdString();
        EXPECT_TRUE(read.isDiff);
        return read.text;
    };
    EXPECT_TRUE(diff(" M", "tracked.txt").contains("-two\n+TWO"));
    EXPECT_TRUE(diff(" D", "gone.txt").contains("deleted file mode"));
    // Only the new name is passed, so the moved file's contents appear as added lines.
    EXPECT_TRUE(diff("R ", "new name.txt").contains("+moved"));
    const QString oddDiff = diff(" M", odd);
    EXPECT_TRUE(oddDiff.contains("-before\n+after")) << oddDiff.toStdString();
}

TEST(FilePreview, RepositoryWithoutCommits)
{
    const GitRepo repo(Sandbox::root() + "/fresh");
    repo.write("both.txt", "1\n");
    repo.git({"add", "both.txt"});
    // No commit is made, so HEAD names nothing; the index has "1" and the working tree "1" and
    // "2".
    repo.write("both.txt", "1\n2\n");

    const ChangedFileRead added = readChangedFile(local, repo.path(), file("AM", "both.txt"));
    EXPECT_EQ(added, (ChangedFileRead{0, newFileDiff("both.txt", "1\n2\n"), true})) << "an added file reads its text";
    // Without a HEAD to diff against, a changed file shows what is staged, then what is not.
    const ChangedFileRead modified = readChangedFile(local, repo.path(), file("MM", "both.txt"));
    EXPECT_TRUE(modified.isDiff);
    const QString staged = repo.git({"diff", "--cached", "--", "both.txt"});
    const QString unstaged = repo.git({"diff", "--", "both.txt"});
    // If either diff were empty, the comparison below would no longer prove that both parts are
    // there and in order.
    ASSERT_FALSE(staged.isEmpty() || unstaged.isEmpty());
    EXPECT_EQ(modified.text, staged + "\n" + unstaged);
    // Nothing staged and nothing else: an empty diff, not a lone line break.
    EXPECT_EQ(readChangedFile(local, repo.path(), file(" M", "other.txt")), (ChangedFileRead{0, "", true}));
}

TEST(FilePreview, PreviewsAssembleTextAndDiffs)
{
    const GitRepo repo(Sandbox::root() + "/repo");
    repo.write("main.swift", "let a = 1\n\tlet b = 2\n");
    repo.commitAll();
    repo.write("main.swift", "let a = 10\n\tlet b = 2\n");

    // The heading repeats the line number it was given, even though the file has only two lines.
    const FilePreview hit = makeFilePreview(local, repo.path(), file("", "main.swift", 12));
    EXPECT_EQ(hit.display, "Ligne 12 · main.swift\n\nlet a = 10\n\tlet b = 2\n");
    EXPECT_FALSE(hit.isDiff());
    EXPECT_FALSE(hit.splitRows || hit.diffMetrics);
    // The widest line is the heading: "Ligne 12 · main.swift" has 21 characters.
    EXPECT_EQ(hit.sourceMaxColumns, 21);
    EXPECT_EQ(hit.styled.text, hit.display);
    EXPECT_EQ(hit.styled.tokenAt(hit.display.indexOf("let")), SyntaxToken::keyword);

    const FilePreview diff = makeFilePreview(local, repo.path(), file(" M", "main.swift"));
    ASSERT_TRUE(diff.isDiff());
    ASSERT_TRUE(diff.splitRows && diff.diffMetrics);
    EXPECT_EQ(diff.sourceMaxColumns, 0);
    const QList<DiffDisplayLine>& lines = *diff.diffLines;
    const auto added = std::find_if(lines.cbegin(), lines.cend(), [](const auto& l) { return l.kind == DiffDisplayLine::Kind::addition; });
    ASSERT_NE(added, lines.cend());
    EXPECT_EQ(added->text, "let a = 10");
    ASSERT_TRUE(added->styledText);
    // A diff line's own text has no "+" sign, so position 0 is the keyword "let". In the whole
    // display the same line starts with "+" and is coloured as an addition, as checked below.
    EXPECT_EQ(added->styledText->tokenAt(0), SyntaxToken::keyword);
    EXPECT_EQ(diff.diffMetrics->unifiedHunks.size(), 1);
    EXPECT_EQ(diff.styled.tokenAt(diff.display.indexOf("+let a = 10")), SyntaxToken::addition);

    const FilePreview missing = makeFilePreview(local, repo.path(), file("", "nowhere.swift"));
    EXPECT_EQ(missing.display, "Erreur : Lecture impossible");
    EXPECT_FALSE(missing.isDiff());
    // The error is a single line of text, so its length is also its widest column.
    EXPECT_EQ(missing.sourceMaxColumns, missing.display.size());
}

TEST(FilePreview, LargeDiffsAreCut)
{
    // Three megabytes of changed lines: the diff stops at about two, on a whole line, with a note.
    const GitRepo repo(Sandbox::root() + "/repo");
    QByteArray before, after;
    // Every line differs between the two versions, so none is left as context. At about 45 bytes a
    // line, each side alone passes two megabytes.
    for (int i = 0; i < 60'000; ++i) {
        before += "line " + QByteArray::number(i) + " of the original text, long enough\n";
        after += "LINE " + QByteArray::number(i) + " of the changed text, long enough\n";
    }
    repo.write("big.txt", before);
    repo.commitAll();
    repo.write("big.txt", after);

    const ChangedFileRead read = readChangedFile(local, repo.path(), file(" M", "big.txt"));
    EXPECT_EQ(read.status, 0);
    EXPECT_TRUE(read.isDiff);
    // The spare 100 bytes leave room for the note, which is added after the cut.
    EXPECT_LE(read.text.toUtf8().size(), diffPreviewByteLimit + 100);
    EXPECT_TRUE(read.text.endsWith("\n… Diff trop volumineux : seuls les 2 premiers Mo sont affichés."));
    // The note is the last line, so the second from the end is the last one kept. Lines of both
    // versions end in "long enough", and a line cut midway would not.
    const QString beforeNote = read.text.section(u'\n', -2, -2);
    EXPECT_TRUE(beforeNote.endsWith("long enough")) << "the cut falls between lines";

    const FilePreview preview = filePreview(read.status, read.text, true, "big.txt");
    ASSERT_TRUE(preview.isDiff());
    // The note carries no diff sign, so it is parsed as a header and becomes a heading in the
    // split rows.
    EXPECT_EQ(preview.diffLines->last().kind, DiffDisplayLine::Kind::header);
    EXPECT_EQ(preview.splitRows->last().heading, "… Diff trop volumineux : seuls les 2 premiers Mo sont affichés.");
}

class RemoteFilePreview : public SshTest {};

TEST_F(RemoteFilePreview, ReadsOverSsh)
{
    // The space and the apostrophe break any remote command that does not quote the folder.
    const QString folder = RemoteFolder::create("it's here");
    // The file name starts with a dash to check that no remote command takes it for an option. The
    // identity is given inline so that the commit needs no git configuration on the server.
    RemoteFolder::run(folder, "printf 'remote text\\n' > '-a file.txt' && git init -q && printf 'x\\n' > t.txt && git add t.txt"
                              " && git -c user.name=t -c user.email=t@t commit -qm one && printf 'y\\n' > t.txt");
    const Host remote{"REMOTE", "Serveur", SshServer::alias(), "/"};

    EXPECT_EQ(readChangedFile(remote, folder, file("", "-a file.txt")), (ChangedFileRead{0, "remote text", false}));
    const ChangedFileRead diff = readChangedFile(remote, folder, file(" M", "t.txt"));
    EXPECT_EQ(diff.status, 0);
    EXPECT_TRUE(diff.text.contains("-x\n+y")) << diff.text.toStdString();

    const FilePreview missing = makeFilePreview(remote, folder, file("", "missing.txt"));
    // A missing remote file shows the message of the server's head command, unlike the fixed text
    // of a local read.
    EXPECT_TRUE(missing.display.startsWith("Erreur : head: ")) << missing.display.toStdString();

    const Host down{"DOWN", "Éteint", SshServer::closedAlias(), "/"};
    const ChangedFileRead unreachable = readChangedFile(down, folder, file("", "t.txt"));
    // ssh exits with 255 when the connection itself fails, which sets this apart from a remote
    // command's own status.
    EXPECT_EQ(unreachable.status, 255) << unreachable.text.toStdString();
    // ssh would read an argument starting with a dash as an option, here one that runs a command;
    // the expected -1 is not an ssh exit status.
    const Host refused{"BAD", "Refusé", QStringLiteral("-oProxyCommand=touch /tmp/x"), "/"};
    EXPECT_EQ(readChangedFile(refused, folder, file("", "t.txt")), (ChangedFileRead{-1, "Alias SSH invalide", false}));
    RemoteFolder::remove(folder);
}

TEST_F(RemoteFilePreview, LinksAreFollowedOnlyInsideTheFolder)
{
    const QString folder = RemoteFolder::create("project");
    // dangling.txt points to a missing file in an existing folder, nowhere.txt to one whose folder
    // is missing too, so resolving the parent folder fails only for the second.
    RemoteFolder::run(folder, "mkdir ../private && printf 'secret' > ../private/key && printf 'inside' > real.txt"
                              " && ln -s real.txt to-real.txt && ln -s \"$(cd .. && pwd)/private/key\" notes.txt"
                              " && ln -s ../private/key relative.txt && ln -s notes.txt chain.txt"
                              " && ln -s ../private folder && ln -s ../private/gone.txt dangling.txt"
                              " && ln -s /nowhere/gone.txt nowhere.txt");
    const Host remote{"REMOTE", "Serveur", SshServer::alias(), "/"};

    struct Case {
        const char* name;
        const char* status;
        const char* path;
        ChangedFileRead expected;
    };
    // The status is 1 where local reads give -1, and a path climbing out with ".." gets this same
    // answer instead of the local "Chemin de fichier invalide".
    const ChangedFileRead unreadable{1, "Lecture impossible", false};
    const Case cases[] = {
        {"a link to a file of the folder", "", "to-real.txt", {0, "inside", false}},
        {"a link out of the folder", "", "notes.txt", unreadable},
        {"a relative link out of the folder", "", "relative.txt", unreadable},
        {"a chain of links that ends outside", "", "chain.txt", unreadable},
        {"a file below a linked folder outside", "", "folder/key", unreadable},
        {"a path that climbs out", "", "../private/key", unreadable},
        {"a dangling link out of the folder", "", "dangling.txt", unreadable},
        {"a dangling link to a missing folder", "", "nowhere.txt", unreadable},
        {"an untracked link out is not shown as a new file", "??", "notes.txt", unreadable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readChangedFile(remote, folder, file(c.status, c.path)), c.expected);
    }
    RemoteFolder::remove(folder);
}
