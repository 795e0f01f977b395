/*
 * Checks that a turn's file changes can be undone, or are refused without harm. Prepare compares
 * the turn's two trees, checks that the folder still holds the state after the turn and returns a
 * plan; apply checks again and then puts back the files one by one. A file changed since then
 * stops the undo, and the message says whether anything had been restored before. Most tests build
 * a repository, run a change between two captures and compare the folder, the error text and the
 * leftover side files. A substitute git on the search path changes a file between two chosen
 * checks.
 */
#include "code/workspace/GitFixture.h"
#include "code/workspace/TurnTrees.h"
#include "code/workspace/TurnUndo.h"
#include "platform/FileNames.h"
#include "support/Sandbox.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

// GoogleTest looks for PrintTo in the namespace of the printed type, and QString is in the global
// one, so this stands outside the unnamed namespace.
static void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {
const Host local{"LOCAL", "Ce Mac", std::nullopt, "/"};

// Runs `change` as the turn, between a before and an after capture.
TurnChanges turn(const GitRepo& repo, const std::function<void()>& change)
{
    // Only the two tree ids are filled in. The plan is worked out from the trees, so the empty
    // file list does not matter.
    TurnChanges changes;
    changes.beforeTree = captureTurnTree(local, repo.path());
    change();
    changes.afterTree = captureTurnTree(local, repo.path());
    EXPECT_TRUE(changes.beforeTree && changes.afterTree);
    return changes;
}

// Uses lstat, so a link is looked at itself and not its target. A missing file gives -1, which
// equals no mode.
int mode(const GitRepo& repo, const QString& path)
{
    struct stat status {};
    if (::lstat(QFile::encodeName(repo.path() + u'/' + path).constData(), &status) != 0) return -1;
    return status.st_mode & 07777;
}

// Finds temporary files left by an undo, in subfolders too. The names start with a dot, so without
// Hidden the list would be empty whatever was left behind.
QStringList sideFiles(const GitRepo& repo)
{
    QStringList found;
    QDirIterator it(repo.path(), {".zudev-undo-*"}, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) found << it.next();
    return found;
}

// Turns the outcome into one text to compare. An exception of another type gets "other: " in front
// and so cannot pass for the expected error.
QString description(const std::function<void()>& operation)
{
    try {
        operation();
    } catch (const TurnUndoError& error) {
        return error.errorDescription();
    } catch (const std::exception& error) {
        return QStringLiteral("other: ") + QString::fromUtf8(error.what());
    }
    return QStringLiteral("no error");
}

// One raw tree entry, for trees git itself would never write.
QByteArray entry(const QByteArray& mode, const QByteArray& name, const QString& id)
{
    // The id goes in as raw bytes, not as digits: 40 hexadecimal digits become 20 bytes. No
    // separator follows, since the length is fixed.
    return mode + ' ' + name + '\0' + QByteArray::fromHex(id.toLatin1());
}

QString tree(const GitRepo& repo, const QByteArray& entries)
{
    QByteArray output;
    QProcess process;
    // Without --literally git checks the entries and refuses names such as "..". Closing the input
    // below is what tells git that the tree is complete.
    process.start("/usr/bin/git", {"-C", repo.path(), "hash-object", "-t", "tree", "--literally", "-w", "--stdin"});
    process.write(entries);
    process.closeWriteChannel();
    process.waitForFinished();
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// Puts a git before the real one on the search path that, after its `call`-th hash of `target`
// (`hash-object --path`), replaces that file in the folder, as an editor saving at the worst
// moment would: git hashed what it read before. The search path comes back at the end of scope.
class InjectedGit {
public:
    InjectedGit(const GitRepo& repo, const QString& target, int call) : m_path(qgetenv("PATH"))
    {
        const QString folder = Sandbox::root() + "/injecting bin";
        const QString script = folder + "/git";
        // The script names the real git by its full path; a bare "git" would find the script
        // again. Each call is a new process, so the number of hashes is kept in a file beside it.
        // The new content is moved into place in one step, and the real git's exit status is
        // returned, so the caller notices nothing.
        Sandbox::writeFile(script, QStringLiteral("#!/bin/sh\n"
                                                  "/usr/bin/git \"$@\"\n"
                                                  "status=$?\n"
                                                  "case \" $* \" in *' hash-object --path %1 '*)\n"
                                                  "  n=$(( $(cat \"$0.count\" 2>/dev/null || echo 0) + 1 )); echo $n > \"$0.count\"\n"
                                                  "  if [ $n = %2 ]; then printf 'injected\\n' > '%3/new' && mv '%3/new' '%3/%1'; fi\n"
                                                  "esac\n"
                                                  "exit $status\n")
                                       .arg(target)
                                       .arg(call)
                                       .arg(repo.path())
                                       .toUtf8());
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Put in front, so a search for git finds the script first; the other programs are still
        // found behind it.
        qputenv("PATH", QFile::encodeName(folder) + ':' + m_path);
    }
    ~InjectedGit() { qputenv("PATH", m_path); }

private:
    QByteArray m_path;
};
} // namespace

TEST(TurnUndo, RestoresEveryKindOfChange)
{
    const GitRepo repo(Sandbox::root() + "/repo");
    repo.write("edited.txt", "old\ntext\n");
    repo.write("tool.sh", "#!/bin/sh\necho hi\n", true);
    repo.write("made executable.sh", "echo\n");
    repo.write("dir/moved.bin", QByteArray("\0\1\2\3", 4));
    repo.write("untouched.txt", "same\n");
    repo.commitAll();
    const QByteArray index = Sandbox::readFile(repo.path() + "/.git/index");

    const TurnChanges changes = turn(repo, [&] {
        repo.write("edited.txt", "new\n");
        repo.remove("tool.sh");
        repo.write("made executable.sh", "echo\n", true);
        // A rename counts as two files in the plan: the old path comes back and the new one goes.
        // With the four other changes that makes six.
        QFile::rename(repo.path() + "/dir/moved.bin", repo.path() + "/dir/renamed.bin");
        repo.write("dir/created.txt", "created\n");
    });
    const TurnUndoPlan plan = TurnUndo::prepare(local, repo.path(), changes);
    // The paths are sorted and five are named; the sixth, tool.sh, is only counted.
    EXPECT_EQ(plan.preview(), "6 fichier(s) seront restaurés à leur état avant ce tour :\n"
                              "dir/created.txt\ndir/moved.bin\ndir/renamed.bin\nedited.txt\nmade executable.sh\n"
                              "… et 1 autres fichiers");
    TurnUndo::apply(plan);

    EXPECT_EQ(repo.read("edited.txt"), "old\ntext\n");
    EXPECT_EQ(mode(repo, "edited.txt"), 0644);
    EXPECT_EQ(repo.read("tool.sh"), "#!/bin/sh\necho hi\n");
    EXPECT_EQ(mode(repo, "tool.sh"), 0755);
    EXPECT_EQ(repo.read("made executable.sh"), "echo\n");
    EXPECT_EQ(mode(repo, "made executable.sh"), 0644);
    EXPECT_EQ(repo.read("dir/moved.bin"), QByteArray("\0\1\2\3", 4));
    EXPECT_FALSE(repo.exists("dir/renamed.bin"));
    EXPECT_FALSE(repo.exists("dir/created.txt"));
    EXPECT_EQ(repo.read("untouched.txt"), "same\n");
    // Compared before git status runs, because status may itself refresh the index file.
    EXPECT_EQ(Sandbox::readFile(repo.path() + "/.git/index"), index);
    EXPECT_EQ(repo.git({"status", "--porcelain"}), "");
    EXPECT_EQ(sideFiles(repo), QStringList());
}

TEST(TurnUndo, NamesThatAreNotUtf8AreUndone)
{
    // A file name is bytes: the turn's change list and its undo reach the very file.
    const GitRepo repo(Sandbox::root() + "/bytes");
    // The paths are built from bytes and opened directly, since these names are not valid UTF-8
    // and a plain text conversion would change them.
    const QByteArray folder = fileNameBytes(repo.path()) + '/';
    const auto write = [&](const QByteArray& name, const QByteArray& contents) {
        const int fd = ::open((folder + name).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, contents.constData(), size_t(contents.size())), contents.size());
        ::close(fd);
    };
    // The byte e9 begins a longer UTF-8 sequence that the dot does not continue, and ff never
    // occurs in UTF-8.
    write("edited-\xe9.txt", "before\n");
    repo.commitAll();

    const TurnChanges captured = turn(repo, [&] {
        write("edited-\xe9.txt", "after\n");
        write("created-\xff.txt", "new\n");
    });
    const std::optional<TurnChanges> changes =
        loadTurnChanges(local, repo.path(), *captured.beforeTree, *captured.afterTree, "m", "t");
    ASSERT_TRUE(changes);
    QStringList listed;
    for (const TurnFileChange& change : changes->files) listed << change.status + u' ' + change.path;
    // The conversion used for the expected names must keep the odd bytes apart, or the undo below
    // could not find the files again.
    EXPECT_EQ(listed, (QStringList{"A " + fileNameFromBytes("created-\xff.txt"), "M " + fileNameFromBytes("edited-\xe9.txt")}));

    TurnUndo::apply(TurnUndo::prepare(local, repo.path(), *changes));
    QByteArray restored(64, '\0');
    const int fd = ::open((folder + "edited-\xe9.txt").constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Cut to the bytes actually read, so the comparison covers the whole file and not the zeros
    // behind it.
    restored.resize(::read(fd, restored.data(), size_t(restored.size())));
    ::close(fd);
    EXPECT_EQ(restored, "before\n");
    struct stat status {};
    EXPECT_NE(::lstat((folder + "created-\xff.txt").constData(), &status), 0);
    EXPECT_EQ(repo.git({"status", "--porcelain"}), "");
}

TEST(TurnUndo, PreviewNamesFiveFiles)
{
    TurnUndoPlan plan;
    // Exactly five, the most that are named: no closing line counts further files.
    for (const char* path : {"a", "b", "c", "d", "e"}) plan.files << TurnUndoPlan::File{path, {}, {}, {}, {}};
    EXPECT_EQ(plan.preview(), "5 fichier(s) seront restaurés à leur état avant ce tour :\na\nb\nc\nd\ne");
}

TEST(TurnUndo, AFileChangedAfterTheTurnStopsEverything)
{
    struct Case {
        const char* name;
        QString path;
        std::function<void(const GitRepo&)> change;
    };
    const Case cases[] = {
        {"content edited", "b.txt", [](const GitRepo& r) { r.write("b.txt", "user\n"); }},
        {"executable bit set", "b.txt", [](const GitRepo& r) { r.write("b.txt", "turn\n", true); }},
        {"replaced by a link", "b.txt",
         [](const GitRepo& r) {
             r.remove("b.txt");
             // a.txt holds the same "turn" text as b.txt, so reading through the link gives the
             // expected content. Only the check of the file type can notice this change.
             QFile::link("a.txt", r.path() + "/b.txt");
         }},
        {"a deleted file came back", "gone.txt", [](const GitRepo& r) { r.write("gone.txt", "again\n"); }},
        {"a created file went away", "new.txt", [](const GitRepo& r) { r.remove("new.txt"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const GitRepo repo(Sandbox::root() + "/" + c.name);
        repo.write("a.txt", "before\n");
        repo.write("b.txt", "before\n");
        repo.write("gone.txt", "gone\n");
        repo.commitAll();
        const TurnChanges changes = turn(repo, [&] {
            repo.write("a.txt", "turn\n");
            repo.write("b.txt", "turn\n");
            repo.remove("gone.txt");
            repo.write("new.txt", "new\n");
        });
        const QString conflict = "Le fichier « " + c.path + " » a changé depuis la fin du tour. Aucun fichier n’a été restauré.";

        // Found at prepare, or at apply when it happens after the plan was made.
        const TurnUndoPlan plan = TurnUndo::prepare(local, repo.path(), changes);
        c.change(repo);
        EXPECT_EQ(description([&] { TurnUndo::prepare(local, repo.path(), changes); }), conflict);
        EXPECT_EQ(description([&] { TurnUndo::apply(plan); }), conflict);
        // a.txt was unchanged and comes first, yet it was not restored: all files are checked
        // before the first one is written.
        EXPECT_EQ(repo.read("a.txt"), "turn\n");
        EXPECT_TRUE(repo.exists("new.txt") || c.path == "new.txt");
        EXPECT_EQ(sideFiles(repo), QStringList());
    }
}

TEST(TurnUndo, AChangeBetweenCheckAndSwapIsSwappedBack)
{
    const GitRepo repo(Sandbox::root() + "/repo");
    repo.write("a.txt", "before\n");
    repo.commitAll();
    const TurnChanges changes = turn(repo, [&] { repo.write("a.txt", "turn\n"); });
    // Hashes of a.txt: prepare's check, apply's two checks, the check right before the exchange
    // (where the file is replaced), then the check of what the exchange took out.
    const InjectedGit injected(repo, "a.txt", 4);
    const TurnUndoPlan plan = TurnUndo::prepare(local, repo.path(), changes);
    EXPECT_EQ(description([&] { TurnUndo::apply(plan); }),
              "Le fichier « a.txt » a changé depuis la fin du tour. Aucun fichier n’a été restauré.");
    EXPECT_EQ(repo.read("a.txt"), "injected\n");
    EXPECT_EQ(sideFiles(repo), QStringList());
}

TEST(TurnUndo, AStopPartWayKeepsWhatWasRestored)
{
    const GitRepo repo(Sandbox::root() + "/repo");
    const QStringList paths{"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"};
    for (const QString& path : paths) repo.write(path, "before\n");
    repo.commitAll();
    const TurnChanges changes = turn(repo, [&] {
        for (const QString& path : paths) repo.write(path, "turn\n");
    });
    // c.txt changes after apply's first round of checks.
    const InjectedGit injected(repo, "c.txt", 2);
    const TurnUndoPlan plan = TurnUndo::prepare(local, repo.path(), changes);
    EXPECT_EQ(description([&] { TurnUndo::apply(plan); }),
              "Annulation interrompue : 2 fichier(s) restauré(s) avant l’arrêt sur c.txt. "
              "Le fichier « c.txt » a changé depuis la fin du tour.");
    // The files go in path order: two restored, c.txt left with the other writer's content, and
    // the two after it not reached.
    const QList<QByteArray> expected{"before\n", "before\n", "injected\n", "turn\n", "turn\n"};
    for (int i = 0; i < paths.size(); ++i) EXPECT_EQ(repo.read(paths[i]), expected[i]) << paths[i].toStdString();
    EXPECT_EQ(sideFiles(repo), QStringList());
}

TEST(TurnUndo, UnsafePathsAreRefused)
{
    const GitRepo repo(Sandbox::root() + "/repo");
    repo.write("dir/a.txt", "before\n");
    repo.write("link target/a.txt", "before\n");
    repo.commitAll();
    const QString blob = repo.git({"rev-parse", "HEAD:dir/a.txt"});
    // As the state before the turn, an empty tree makes each crafted entry below look like a file
    // that the turn created.
    const QString empty = tree(repo, {});
    // A ".." entry has to be a folder, so it needs a tree with a file in it: the path becomes
    // "../a.txt".
    const QString sub = tree(repo, entry("100644", "a.txt", blob));
    const auto crafted = [&](const QByteArray& entry) {
        TurnChanges changes;
        changes.beforeTree = empty;
        changes.afterTree = tree(repo, entry);
        return changes;
    };
    const QString unsafe = "Annulation indisponible : un chemin Git du tour n’est pas sûr";
    EXPECT_EQ(description([&] { TurnUndo::prepare(local, repo.path(), crafted(entry("40000", "..", sub))); }), unsafe);
    EXPECT_EQ(description([&] { TurnUndo::prepare(local, repo.path(), crafted(entry("100644", "/etc", blob))); }), unsafe);
    EXPECT_EQ(description([&] { TurnUndo::prepare(local, repo.path(), crafted(entry("100644", ".", blob))); }), unsafe);

    // A folder on the way replaced by a link to a folder after the turn.
    const TurnChanges changes = turn(repo, [&] { repo.write("dir/a.txt", "turn\n"); });
    QDir(repo.path() + "/dir").removeRecursively();
    // The path dir/a.txt still leads to a file, but now to the one in "link target".
    QFile::link("link target", repo.path() + "/dir");
    EXPECT_EQ(description([&] { TurnUndo::prepare(local, repo.path(), changes); }), unsafe);

    // The same rule holds for a plan handed to apply.
    for (const QString& path : {QStringLiteral("../x"), QStringLiteral("/etc/passwd"), QStringLiteral("a//b"),
                                QStringLiteral("./a"), QStringLiteral("a") + QChar(0) + "b", QStringLiteral("dir/a.txt")}) {
        SCOPED_TRACE(path.toStdString());
        // The plan describes a file created by the turn, so undoing it means deleting it. The blob
        // matches the content behind the link, so for dir/a.txt the content check would not stop
        // the deletion; the path rule has to.
        const TurnUndoPlan plan{repo.path(), empty, empty, {{path, "000000", "100644", QString(40, u'0'), blob}}};
        EXPECT_EQ(description([&] { TurnUndo::apply(plan); }), "Annulation indisponible : chemin Git invalide");
    }
    EXPECT_EQ(repo.read("link target/a.txt"), "before\n");
}

TEST(TurnUndo, LinksAndSubmodulesAreNotOrdinaryFiles)
{
    const GitRepo repo(Sandbox::root() + "/repo");
    repo.write("a.txt", "a\n");
    repo.commitAll();
    // Git records a link with a mode of its own, not that of a regular file, and prepare already
    // refuses it.
    const TurnChanges changes = turn(repo, [&] { QFile::link("a.txt", repo.path() + "/link"); });
    EXPECT_EQ(description([&] { TurnUndo::prepare(local, repo.path(), changes); }),
              "Annulation indisponible : link n’est pas un fichier ordinaire");
}

TEST(TurnUndo, ContentUpToThirtyTwoMebibytes)
{
    struct Case {
        const char* name;
        qint64 size;
        QString error;
    };
    // The limit itself is still allowed. The size is judged in apply: prepare succeeds in both
    // cases.
    const Case cases[] = {
        {"the limit is restored", TurnUndo::maximumContentSize, "no error"},
        {"one byte more is refused", TurnUndo::maximumContentSize + 1,
         "Annulation indisponible : fichier trop volumineux ou objet Git indisponible"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const GitRepo repo(Sandbox::root() + "/" + c.name);
        QByteArray big(c.size, 'x');
        // Marks each block of 4,096 bytes with a letter, "a" to "z" and round again, so blocks put
        // back in the wrong order would not compare equal.
        for (qint64 i = 0; i < big.size(); i += 4096) big[i] = char('a' + i / 4096 % 26);
        repo.write("big.dat", big);
        repo.commitAll();
        const TurnChanges changes = turn(repo, [&] { repo.write("big.dat", "small\n"); });
        const TurnUndoPlan plan = TurnUndo::prepare(local, repo.path(), changes);
        EXPECT_EQ(description([&] { TurnUndo::apply(plan); }), c.error);
        EXPECT_EQ(repo.read("big.dat"), c.error == "no error" ? big : QByteArray("small\n"));
        EXPECT_EQ(sideFiles(repo), QStringList());
    }
}

TEST(TurnUndo, RestoresWhatACheckoutWouldWrite)
{
    // Line-ending conversion applies; the repository's own filter drivers never run, so the
    // content comes back as it is stored.
    const GitRepo repo(Sandbox::root() + "/repo");
    // Git stores windows.txt with plain line feeds and writes CRLF at checkout. The filter "fake"
    // has no commands yet, so the commit stores asset.big as it is.
    repo.write(".gitattributes", "*.txt text eol=crlf\n*.big filter=fake\n");
    repo.write("windows.txt", "one\r\ntwo\r\n");
    repo.write("asset.big", "pointer\n");
    repo.commitAll();
    // Both commands create this file when they run. They are set before the captures, so its
    // absence at the end covers capture, prepare and apply.
    const QString ran = Sandbox::root() + "/filter ran";
    repo.git({"config", "filter.fake.clean", "touch '" + ran + "'; sed s/content/pointer/"});
    repo.git({"config", "filter.fake.smudge", "touch '" + ran + "'; sed s/pointer/content/"});

    const TurnChanges changes = turn(repo, [&] {
        repo.remove("windows.txt");
        repo.write("asset.big", "other content\n");
    });
    TurnUndo::apply(TurnUndo::prepare(local, repo.path(), changes));
    EXPECT_EQ(repo.read("windows.txt"), "one\r\ntwo\r\n");
    // Had the smudge command run, this would read "content".
    EXPECT_EQ(repo.read("asset.big"), "pointer\n");
    EXPECT_FALSE(QFile::exists(ran));
}

TEST(TurnUndo, UnavailableTurns)
{
    const GitRepo repo(Sandbox::root() + "/repo");
    repo.write("a.txt", "a\n");
    repo.commitAll();
    const QString head = repo.git({"rev-parse", "HEAD^{tree}"});
    // Returns the error text alone; the plan is not needed, as each of these turns is refused by
    // prepare.
    const auto prepare = [&](const Host& host, std::optional<QString> before, std::optional<QString> after) {
        TurnChanges changes;
        changes.beforeTree = before;
        changes.afterTree = after;
        return description([&] { TurnUndo::prepare(host, repo.path(), changes); });
    };
    const Host remote{"REMOTE", "Serveur", QStringLiteral("server"), "/"};
    // The trees are valid here, so the host alone is the reason for the refusal.
    EXPECT_EQ(prepare(remote, head, head), "Annulation indisponible : les dossiers SSH ne sont pas encore pris en charge");
    const QString noTrees = "Annulation indisponible : les arbres Git de ce tour ne sont pas disponibles";
    EXPECT_EQ(prepare(local, std::nullopt, head), noTrees);
    // Ids are accepted in lower case only, the way git writes them.
    EXPECT_EQ(prepare(local, head, head.toUpper()), noTrees);
    EXPECT_EQ(prepare(local, head, head), "Annulation indisponible : aucun fichier à restaurer");
    // Well formed, but no such object exists: the id passes the first check and git's own message
    // comes through.
    EXPECT_TRUE(prepare(local, head, QString(40, u'1')).startsWith("Annulation indisponible : fatal:"));
}
