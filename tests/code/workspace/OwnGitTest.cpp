/*
 * Builds git repositories whose configuration, hooks and filters each name a command that drops a
 * marker file, runs the app's git functions over them and expects the markers folder to stay
 * empty. A Place supplies the operations that depend on the machine, so one driver serves both the
 * local machine and the test ssh server. Each case makes a folder, builds the repository by
 * script, drives the flows, lists the markers and cleans up, in that order. The other tests check
 * results: features under the same settings, the refusal of a folder with another owner, and git
 * variables left in the environment.
 */
#include "code/pane/BranchComparison.h"
#include "code/source/FilePreview.h"
#include "code/source/FilePreviewCache.h"
#include "code/workspace/ChangeSnapshot.h"
#include "code/workspace/CodeSearch.h"
#include "code/workspace/GitFixture.h"
#include "code/workspace/LiveTurnMetrics.h"
#include "code/workspace/ProjectCommands.h"
#include "code/workspace/ProjectFiles.h"
#include "code/workspace/TurnTrees.h"
#include "code/workspace/TurnUndo.h"
#include "platform/Identifiers.h"
#include "runtime/Utilities.h"
#include "runtime/Worktrees.h"
#include "support/Sandbox.h"
#include "support/SshServer.h"

#include <QDir>
#include <functional>
#include <gtest/gtest.h>

// GoogleTest finds this by argument-dependent lookup when an expectation on a QString fails. It
// stands outside the anonymous namespace because QString itself is a global type.
static void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

// A project folder's git configuration and hooks are the project's, so hostile: each setting
// below names a command that writes a file into the markers folder, and no flow of the app that
// runs git may run one. The repository is made by sh in its folder, with $marks set.
namespace {

// Both pointers are borrowed. The table's rows point at literals, but the combined row in
// expectNoMarkerAnywhere points into a local QByteArray, which has to outlive it.
struct Setting {
    const char* name;
    const char* script;
};

const Setting settings[] = {
    // First, so that the hostile settings after it in "all of them" do not run as it is made.
    {"submodule's own configuration", R"(mkdir sub
        (cd sub && git init -q && printf '*.txt filter=sf\n' > .gitattributes && printf 'in\n' > s.txt && git add -A
         git -c user.name=t -c user.email=t@t commit -qm sub)
        git add sub 2>/dev/null
        git commit -qm sub
        (cd sub && git config filter.sf.clean "touch '$marks/submodule-clean'; cat"
         git config core.fsmonitor "touch '$marks/submodule-fsmonitor'; false"
         printf 'on\n' > s.txt))"},
    {"fsmonitor", R"(git config core.fsmonitor "touch '$marks/fsmonitor'; false")"},
    {"hooks", R"(for hook in post-index-change reference-transaction post-checkout post-commit pre-auto-gc; do
                   printf '#!/bin/sh\ntouch "%s/hook-${0##*/}"\n' "$marks" > .git/hooks/$hook
                   chmod +x .git/hooks/$hook
                 done)"},
    {"clean and smudge filters", R"(git config filter.zf.clean "touch '$marks/clean'; cat"
                                    git config filter.zf.smudge "touch '$marks/smudge'; cat"
                                    git config filter.zf.required true)"},
    {"process filter", R"(git config filter.Zp.process "touch '$marks/process'")"},
    {"external diff", R"(git config diff.external "touch '$marks/external'; true")"},
    {"diff driver", R"(git config diff.zd.textconv "touch '$marks/textconv'; cat"
                       git config diff.zd.command "touch '$marks/diff-command'; true")"},
    {"pager", R"(git config core.pager "touch '$marks/pager'; cat"
                 git config pager.diff "touch '$marks/pager'; cat")"},
    // A partial clone fetches a missing object on demand, through the remote's ssh command.
    {"lazy fetch over ssh", R"sh(git config core.repositoryformatversion 1
                               git config extensions.partialClone origin
                               git config remote.origin.url ssh://zudev.invalid/project
                               git config remote.origin.promisor true
                               git config core.sshCommand "touch '$marks/ssh'; false"
                               git config credential.helper "!touch '$marks/credential'; false"
                               rm -f ".git/objects/$(git rev-parse HEAD:a.txt | sed 's|^..|&/|')")sh"},
};

// The project: a commit on "main" and a branch "work" with an edited file (same size, so
// status has to read it through the clean filter), a file of a driver of a mixed-case name and
// an untracked one. The setting comes after the commit.
QString hostileProject(const QString& marks, const QString& setting)
{
    // With set -e the first failing step ends the script with an error that the runner can see.
    // The attributes are committed while their drivers are still undefined, so making the base
    // commit runs none of them. For b.txt the later attribute line wins for the filter, giving Zp,
    // while diff=zd from the *.txt line still holds. The edits to a.txt and c.txt come last and
    // are left unstaged, so reading them is up to the flows.
    return QStringLiteral("set -e\nmarks=") + shellQuoted(marks) + QStringLiteral(R"(
mkdir -p "$marks"
git init -q -b main
git config user.name t
git config user.email t@t
printf '*.txt filter=zf diff=zd\nb.txt filter=Zp\n' > .gitattributes
printf 'one\n' > a.txt
printf 'two\n' > b.txt
git add -A
git commit -qm base
git checkout -qb work
)") + setting + QStringLiteral(R"(
printf 'uno\n' > a.txt
printf 'new\n' > c.txt
)");
}

// Joins the scripts in table order, each closed by a line break so that the last command of one
// does not run into the first of the next.
QString allSettings()
{
    QString all;
    for (const Setting& setting : settings) all += QString::fromUtf8(setting.script) + u'\n';
    return all;
}

// Where the repositories are made and the flows run: this machine or the test sshd's user.
struct Place {
    // Handed to the app's functions; the callbacks below have to reach the same machine, or the
    // flows would look at a folder that is not there.
    Host host;
    std::function<QString(int)> newFolder; // a fresh empty folder for case `n`
    // Runs the script with `folder` as its working directory, which must exist already.
    std::function<void(const QString& folder, const QString& script)> run;
    // The names found in `folder`, hidden ones included; an empty list means no command left a
    // marker.
    std::function<QStringList(const QString& folder)> files;
    // Cleans up after a case. It needs the worktree's identifier because a remote worktree lies
    // outside the case's folder.
    std::function<void(const QString& folder, const QString& worktreeID)> remove;
};

// Every flow of the app that runs git, on `host` in `folder`; a turn edits b.txt through `run`.
// Undo works on this machine only.
void driveEveryFlow(const Place& place, const QString& folder, const QString& worktreeID, const QString& worktreeRoot)
{
    const Host& host = place.host;
    // The results are dropped on purpose: a setting may make a flow fail, as when an object is
    // gone, and the caller judges only by the markers.
    loadChangeSnapshot(host, folder);
    listProjectFiles(host, folder);
    // One preview for each kind of change: a.txt is tracked and edited, so git has a filter and a
    // diff driver to consider, while c.txt is untracked and has no committed side.
    makeFilePreview(host, folder, ChangedFile{QStringLiteral(" M"), QStringLiteral("a.txt"), {}, {}, {}, {}});
    makeFilePreview(host, folder, ChangedFile{QStringLiteral("??"), QStringLiteral("c.txt"), {}, {}, {}, {}});
    searchProjectContents(host, folder, QStringLiteral("two"));

    // A turn is described by two trees, taken before and after its edit. Either capture can come
    // back empty, and the steps that need it are then skipped.
    const std::optional<QString> before = captureTurnTree(host, folder);
    // The edit goes through the Place, so it lands on the machine the host names. The doubled
    // backslash leaves \n for printf to turn into a line break.
    place.run(folder, QStringLiteral("printf 'deux\\n' > b.txt"));
    if (before) scanLiveTurnMetrics(host, folder, *before);
    const std::optional<QString> after = captureTurnTree(host, folder);
    if (before && after) {
        const std::optional<TurnChanges> changes = loadTurnChanges(host, folder, *before, *after, "m", "t");
        const ChangedFile changed{QStringLiteral("M"), QStringLiteral("b.txt"), {}, {}, {}, {}};
        turnFilePreview(host, folder, changed, *before, *after);
        // Calls the variant for several files. a.txt got its edit before the first capture, so the
        // turn itself changed only b.txt.
        turnFilePreviews(host, folder, {changed, ChangedFile{QStringLiteral("M"), QStringLiteral("a.txt"), {}, {}, {}, {}}},
                         *before, *after);
        if (!host.sshAlias && changes) {
            try {
                // An undo that throws is accepted here, since only the markers count;
                // FlowsStillWorkUnderTheHostileConfiguration is where undo has to succeed.
                TurnUndo::apply(TurnUndo::prepare(host, folder, *changes));
            } catch (const std::exception&) {
            }
        }
    }
    loadBranchComparison(host, folder, std::nullopt);
    // A new worktree means a checkout, the moment when git would turn to smudge filters and the
    // post-checkout hook.
    try {
        createWorktree(host, folder, worktreeID, worktreeRoot);
    } catch (const std::exception&) {
    }
}

// One repository per setting and one with all of them, each driven through every flow.
void expectNoMarkerAnywhere(const Place& place)
{
    // A copy of the table, so that the combined row can be added as one more case.
    QList<Setting> rows(std::begin(settings), std::end(settings));
    // Has to stay alive as long as `rows`: the row added next keeps a bare pointer into this
    // array.
    const QByteArray all = allSettings().toUtf8();
    rows.append(Setting{"all of them", all.constData()});
    int index = 0;
    for (const Setting& row : rows) {
        SCOPED_TRACE(row.name);
        const QString base = place.newFolder(index++);
        // The quote and the blank in the name make every flow prove that it passes the folder on
        // as one word.
        const QString folder = base + QStringLiteral("/project's folder");
        // The markers lie beside the project, not in it, so a marker can't turn up as an untracked
        // file and change what the flows see.
        const QString marks = base + QStringLiteral("/marks");
        place.run(base, QStringLiteral("mkdir ") + shellQuoted(folder));
        place.run(folder, hostileProject(marks, QString::fromUtf8(row.script)));
        // Made here and not in driveEveryFlow because the cleanup below needs the same identifier.
        const QString worktreeID = newIdentifier();
        driveEveryFlow(place, folder, worktreeID, base + QStringLiteral("/worktrees"));
        // Comparing the joined names makes a failure say which commands ran, for example
        // "fsmonitor hook-post-checkout".
        EXPECT_EQ(place.files(marks).join(u' ').toStdString(), "");
        place.remove(base, worktreeID);
    }
}

Place thisMachine()
{
    // The missing ssh alias is what marks the host as this machine; driveEveryFlow tests the same
    // field before it tries an undo.
    return {Host{"LOCAL", "Ce Mac", std::nullopt, "/"},
            [](int n) {
                // Numbered by case, so no repository or marker of one setting is left in the way
                // of the next.
                const QString base = Sandbox::root() + QStringLiteral("/case ") + QString::number(n);
                QDir().mkpath(base);
                return base;
            },
            [](const QString& folder, const QString& script) {
                // The folder is quoted for sh and the script starts on a line of its own, so a
                // name such as "project's folder" can't break into the commands.
                const ShortRunResult result = runShort(
                    QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("cd ") + shellQuoted(folder) + u'\n' + script},
                    std::nullopt, 30);
                // Records the failure with the script's output but does not stop the test; a
                // caller that can't go on checks HasFailure itself.
                EXPECT_EQ(result.status, 0) << result.output.toStdString();
            },
            [](const QString& folder) { return QDir(folder).entryList(QDir::Files | QDir::Hidden); },
            [](const QString&, const QString&) {}};
}

} // namespace

TEST(OwnGit, NoCommandARepositoryNamesRuns)
{
    expectNoMarkerAnywhere(thisMachine());
}

// The counterpart of the marker tests, which a flow that simply failed would also pass: here each
// result is compared with what the repository really holds.
TEST(OwnGit, FlowsStillWorkUnderTheHostileConfiguration)
{
    // Filters and drivers switched off, the app's features keep working on the repository.
    const QString base = Sandbox::root() + QStringLiteral("/features");
    const QString folder = base + QStringLiteral("/project");
    QDir().mkpath(folder);
    QString hostile;
    // The lazy fetch row is left out because it deletes the committed object of a.txt, which the
    // diff and the new worktree below both have to read.
    for (const Setting& setting : settings)
        if (QByteArray(setting.name) != "lazy fetch over ssh") hostile += QString::fromUtf8(setting.script) + u'\n';
    thisMachine().run(folder, hostileProject(base + QStringLiteral("/marks"), hostile));
    // A script that failed leaves a half-made repository, and everything after it would fail for
    // the wrong reason.
    ASSERT_FALSE(HasFailure());
    const Host local{"LOCAL", "Ce Mac", std::nullopt, "/"};

    const ChangeSnapshot snapshot = loadChangeSnapshot(local, folder);
    EXPECT_FALSE(snapshot.error);
    QStringList statuses;
    for (const ChangedFile& file : snapshot.files) statuses << file.status + u' ' + file.path;
    // Two rows only: b.txt has a filter but no edit yet, and the submodule gets no row although
    // its own s.txt was edited.
    EXPECT_EQ(statuses, (QStringList{" M a.txt", "?? c.txt"}));
    // value(0) gives an empty ChangedFile when the list is empty, so a failed expectation above
    // does not end in an invalid access.
    EXPECT_TRUE(readChangedFile(local, folder, snapshot.files.value(0)).text.contains("+uno"));

    const std::optional<QString> before = captureTurnTree(local, folder);
    Sandbox::writeFile(folder + QStringLiteral("/b.txt"), "deux\n");
    // Without a first tree this becomes nullopt, so the assertion below stops the test in both
    // cases.
    const std::optional<LiveTurnMetrics> live = before ? scanLiveTurnMetrics(local, folder, *before) : std::nullopt;
    ASSERT_TRUE(live);
    // The edits to a.txt and c.txt are older than the first tree, so b.txt alone belongs to the
    // turn.
    EXPECT_EQ(live->fileCount, 1);
    const std::optional<QString> after = captureTurnTree(local, folder);
    ASSERT_TRUE(before && after);
    const std::optional<TurnChanges> changes = loadTurnChanges(local, folder, *before, *after, "m", "t");
    ASSERT_TRUE(changes);
    ASSERT_EQ(changes->files.size(), 1);
    EXPECT_EQ(changes->files[0].path, "b.txt");
    // No try block here, unlike in driveEveryFlow: an undo that throws must fail the test.
    TurnUndo::apply(TurnUndo::prepare(local, folder, *changes));
    EXPECT_EQ(Sandbox::readFile(folder + QStringLiteral("/b.txt")), "two\n");

    const BranchComparisonResult comparison = loadBranchComparison(local, folder, std::nullopt);
    EXPECT_TRUE(comparison.comparison) << comparison.message.toStdString();
    const WorktreeLocation made = createWorktree(local, folder, newIdentifier(), base + QStringLiteral("/worktrees"));
    // The worktree gets the committed "one", not the "uno" of the project folder, and the checkout
    // succeeds although filter.zf.required is true.
    EXPECT_EQ(Sandbox::readFile(made.path + QStringLiteral("/a.txt")), "one\n");
    EXPECT_EQ(QDir(base + QStringLiteral("/marks")).entryList(QDir::Files | QDir::Hidden).join(u' ').toStdString(), "");
}

TEST(OwnGit, AFolderAnotherUserOwnsIsRefusedInFrench)
{
    // Created and committed before the variable below is set, since git started by the fixture
    // would inherit it too.
    const GitRepo repo(Sandbox::root() + QStringLiteral("/their 'folder'"));
    repo.commitAll();
    const QString refusal = QStringLiteral("Git refuse d’ouvrir ce dépôt : son dossier appartient à un autre "
                                           "utilisateur. Si tu lui fais confiance, autorise-le dans un terminal "
                                           "avec : git config --global --add safe.directory ")
        + shellQuoted(repo.path());
    const Host local{"LOCAL", "Ce Mac", std::nullopt, "/"};
    // Git's own stand-in for a folder of another owner.
    qputenv("GIT_TEST_ASSUME_DIFFERENT_OWNER", "1");
    const ChangeSnapshot snapshot = loadChangeSnapshot(local, repo.path());
    QString worktreeError;
    try {
        createWorktree(local, repo.path(), newIdentifier(), Sandbox::root() + QStringLiteral("/worktrees"));
    } catch (const std::exception& error) {
        worktreeError = QString::fromUtf8(error.what());
    }
    // Unset before any expectation, and after the catch, so that git started later in this process
    // is not refused as well.
    qunsetenv("GIT_TEST_ASSUME_DIFFERENT_OWNER");
    // The snapshot's error must be exactly the advice, with the path quoted for a terminal; the
    // worktree's exception may carry text around it.
    EXPECT_EQ(snapshot.error, refusal);
    EXPECT_TRUE(worktreeError.contains(refusal)) << worktreeError.toStdString();
}

TEST(OwnGit, TheAppsEnvironmentPicksNoRepository)
{
    // Variables that name a repository, a work tree, an index or an object store, as a parent
    // process may leave them: the app's git still works on the chat's folder.
    const GitRepo project(Sandbox::root() + QStringLiteral("/project"));
    // The two repositories differ in every answer: this one has a single untracked file, the other
    // a single committed one, so a mix-up shows in the names.
    project.write("mine.txt", "mine\n");
    const GitRepo other(Sandbox::root() + QStringLiteral("/other"));
    other.write("theirs.txt", "theirs\n");
    other.commitAll();
    const QList<std::pair<const char*, QString>> variables{
        {"GIT_DIR", other.path() + "/.git"},
        {"GIT_WORK_TREE", other.path()},
        {"GIT_INDEX_FILE", other.path() + "/.git/index"},
        {"GIT_OBJECT_DIRECTORY", other.path() + "/.git/objects"},
        {"GIT_CEILING_DIRECTORIES", project.path()},
    };
    // These change the test process itself, and child processes inherit its environment unless it
    // is altered for them.
    for (const auto& [name, value] : variables) qputenv(name, value.toUtf8());
    const Host local{"LOCAL", "Ce Mac", std::nullopt, "/"};
    const ChangeSnapshot snapshot = loadChangeSnapshot(local, project.path());
    const std::optional<QString> tree = captureTurnTree(local, project.path());
    // Cleared before the expectations, because a failed ASSERT would return early and because
    // project.git below starts git itself.
    for (const auto& [name, value] : variables) qunsetenv(name);

    EXPECT_FALSE(snapshot.error);
    QStringList statuses;
    for (const ChangedFile& file : snapshot.files) statuses << file.status + u' ' + file.path;
    EXPECT_EQ(statuses, QStringList{"?? mine.txt"});
    ASSERT_TRUE(tree);
    // Reading the tree from the project also shows where it was stored: had GIT_OBJECT_DIRECTORY
    // been followed, its objects would lie in the other repository.
    EXPECT_EQ(project.git({"ls-tree", "--name-only", *tree}), "mine.txt");
}

class RemoteOwnGit : public SshTest {};

TEST_F(RemoteOwnGit, NoCommandARepositoryNamesRunsOverSsh)
{
    // The case number is ignored, as RemoteFolder::create is asked for a folder each time.
    Place remote{Host{"REMOTE", "Serveur", SshServer::alias(), "/"},
                 [](int) { return RemoteFolder::create(); },
                 [](const QString& folder, const QString& script) { RemoteFolder::run(folder, script); },
                 [](const QString& folder) {
                     // ls -A includes hidden names but not "." and "..". Skipping empty parts
                     // turns empty output into an empty list.
                     return QString::fromUtf8(RemoteFolder::run(folder, QStringLiteral("ls -A"))).split(u'\n', Qt::SkipEmptyParts);
                 },
                 [](const QString& folder, const QString& worktreeID) {
                     // A remote worktree goes to the remote home's own folder of worktrees.
                     SshServer::runAsUser(QStringLiteral("rm -rf ") + shellQuoted(SshServer::home() + "/.zudev/worktrees/" + worktreeID));
                     RemoteFolder::remove(folder);
                 }};
    expectNoMarkerAnywhere(remote);
}
