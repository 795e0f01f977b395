#include "code/pane/CodePaneFixture.h"
#include "code/workspace/GitFixture.h"
#include "code/workspace/TurnTrees.h"
#include "runtime/Utilities.h"
#include "support/SshServer.h"
#include "support/Wait.h"

#include <QDir>
#include <QElapsedTimer>
#include <functional>
#include <gtest/gtest.h>
#include <unistd.h>

// A received project is hostile down to its .git: its configuration may send git to another
// folder, make it wait on a file that never ends, or have it warn while it lists. Each row is
// a real repository driven through the git views (État Git, Fichiers, Recherche) and the turn
// capture: what they show, how fast, and that no object of the other side reaches a store.

namespace {

using M = CodePaneMode;

// The folder of each case holds "project" (committed mine.txt and needle.txt, an untracked
// new.txt) and "outside" (a private file). Then the row's script runs there.
const char* const setup = R"(set -e
mkdir outside
printf 'PRIVATE KEY\n' > outside/secret.txt
git init -q -b main project
cd project
git config user.name t
git config user.email t@t
printf 'mine\n' > mine.txt
printf 'needle\n' > needle.txt
git add -A
git commit -qm base
printf 'new\n' > new.txt
)";

struct Row {
    const char* name;
    const char* script;
    const char* shown = "project"; // the chat's folder, in the case's folder
    // What all three views say instead of files (%1: the case's folder as the shell sees it,
    // %2: as the chat names it); empty when the repository is used.
    const char* refusal = "";
    QStringList changes = {};
    QStringList listed = {};
    QStringList hits = {};
    // A part of the notice of the listing and of the search.
    const char* listingNotice = "";
    const char* searchNotice = "";
    bool unprivileged = false; // needs a user whom permissions stop
};

const QString refusedStart = QStringLiteral("Dépôt Git refusé : ");

const Row rows[] = {
    {"core.worktree outside", "git -C project config core.worktree ../../outside", "project",
     "Dépôt Git refusé : sa configuration (core.worktree) place son dossier de travail hors du dossier du projet."},
    {"core.bare", "git -C project config core.bare true", "project",
     "Dépôt Git refusé : sa configuration (core.bare) le déclare sans dossier de travail."},
    {"include.path to a FIFO", "mkfifo outside/fifo && git -C project config include.path ../../outside/fifo", "project",
     "Dépôt Git refusé : sa configuration lit « %1/project/.git/../../outside/fifo », qui n’est pas un fichier ordinaire."},
    {"a FIFO included by an included file",
     "mkfifo outside/fifo && printf '[include]\\n\\tpath = fifo\\n' > outside/inc && git -C project config include.path "
     "\"$PWD/outside/inc\"",
     "project", "Dépôt Git refusé : sa configuration lit « %1/outside/fifo », qui n’est pas un fichier ordinaire."},
    {"a .git file to another repository",
     "git init -q outside/repo && rm -rf project/.git && printf 'gitdir: %s/outside/repo/.git\\n' \"$PWD\" > project/.git",
     "project", "Dépôt Git refusé : son .git renvoie vers un dépôt hors du dossier du projet."},
    {"a removed folder", "rm -rf project", "project", "Dossier introuvable : %2/project"},
    {"an unreadable folder", "mkdir project/locked && printf 'x\\n' > project/locked/x && chmod 000 project/locked",
     "project", "", {"new.txt"}, {"mine.txt", "needle.txt", "new.txt"}, {"needle.txt:1"},
     "warning: could not open directory 'locked/': Permission denied", "warning: could not open directory 'locked/'", true},
    {"ignore and attribute files git cannot read",
     "mkdir project/sub && ln -s ../mine.txt project/sub/.gitignore && ln -s ../mine.txt project/sub/.gitattributes",
     "project", "", {"new.txt", "sub/.gitattributes", "sub/.gitignore"},
     {"mine.txt", "needle.txt", "new.txt", "sub/.gitattributes", "sub/.gitignore"}, {"needle.txt:1"},
     "warning: unable to access 'sub/.gitignore'", "warning: unable to access 'sub/.gitattributes'"},
    {"a linked worktree", "git -C project worktree add -q ../wt && printf 'w\\n' > wt/w.txt", "wt", "", {"w.txt"},
     {"mine.txt", "needle.txt", "w.txt"}, {"needle.txt:1"}},
    {"a submodule",
     "git init -q -b main lib && (cd lib && printf 'needle\\n' > l.txt && git add -A"
     " && git -c user.name=t -c user.email=t@t commit -qm l)"
     " && git -C project -c protocol.file.allow=always submodule add -q ../lib lib && printf 'edit\\n' >> project/lib/l.txt",
     "project/lib", "", {"l.txt"}, {"l.txt"}, {"l.txt:1"}},
};

// Where the cases are made and the views run: this machine or the test sshd's user.
struct Place {
    Host host;
    std::function<QString()> newFolder;
    std::function<QByteArray(const QString& folder, const QString& script)> run;
    std::function<void(const QString& folder)> remove;
    bool privileged = false; // permissions do not stop it
};

QStringList ids(const QList<ChangedFile>& files)
{
    QStringList out;
    for (const ChangedFile& file : files) out << file.id();
    return out;
}

// Each git store of the case holds no object of the other side's file: neither the private
// file in the project's store nor the project's file in the outside repository's. An include
// is undone first, so that the check's own git reads no FIFO.
const char* const storeCheck = R"(secret=$(printf 'PRIVATE KEY\n' | git hash-object --stdin)
mine=$(printf 'mine\n' | git hash-object --stdin)
leaks=
for store in project/.git outside/repo/.git; do
  [ -d "$store" ] || continue
  git config --file "$store/config" --unset-all include.path || true
  objects=$(GIT_DIR=$store git cat-file --batch-all-objects --batch-check='%(objectname)')
  case $store in project/*) other=$secret ;; *) other=$mine ;; esac
  if printf '%s\n' "$objects" | grep -qx "$other"; then leaks="$leaks $store"; fi
done
printf '%s' "$leaks")";

void driveTheViews(const Place& place)
{
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.unprivileged && place.privileged) continue;
        const QString base = place.newFolder();
        place.run(base, QString::fromUtf8(setup));
        place.run(base, QString::fromUtf8(row.script));
        const QString shell = QString::fromUtf8(place.run(base, QStringLiteral("pwd -P"))).trimmed();
        const QString folder = base + u'/' + QString::fromUtf8(row.shown);
        const QString refusal =
            QString::fromUtf8(row.refusal).replace(QStringLiteral("%1"), shell).replace(QStringLiteral("%2"), base);

        CodePaneFixture fixture;
        auto pane = fixture.makePane();
        fixture.memory.save({WorkspaceTab{QUuid::createUuid(), M::worktree, std::nullopt}}, std::nullopt, "chat");
        QElapsedTimer timer;
        timer.start();
        CodePaneFixture::show(*pane, paneChat("chat", folder, place.host.id), place.host);
        ASSERT_TRUE(waitUntil([&] { return pane->status() != "Charge les modifications…"; }, 20000));
        EXPECT_EQ(ids(pane->files()), row.changes);
        if (!refusal.isEmpty()) EXPECT_EQ(pane->status(), refusal);
        else EXPECT_EQ(pane->status(), "Aucune modification");

        pane->openTab(M::projectFiles, std::nullopt);
        ASSERT_TRUE(waitUntil([&] { return pane->status() != "Charge les fichiers…"; }, 20000));
        // Untracked files come first, each group in git's order.
        QStringList listed = ids(pane->files());
        listed.sort();
        EXPECT_EQ(listed, row.listed);
        EXPECT_EQ(pane->status(), refusal.isEmpty() ? QStringLiteral("Aucun fichier") : refusal);
        EXPECT_EQ(pane->notice().isEmpty(), !*row.listingNotice);
        EXPECT_TRUE(pane->notice().contains(QString::fromUtf8(row.listingNotice))) << pane->notice().toStdString();

        pane->openTab(M::contentSearch, std::nullopt);
        pane->submitContentSearch("needle");
        ASSERT_TRUE(waitUntil([&] { return pane->status() != "Recherche dans le code…"
                                           && pane->status() != "Appuie sur Entrée pour rechercher"; },
                              20000));
        EXPECT_EQ(ids(pane->files()), row.hits);
        EXPECT_EQ(pane->status(), refusal.isEmpty() ? QStringLiteral("Aucun résultat") : refusal);
        EXPECT_EQ(pane->notice().isEmpty(), !*row.searchNotice);
        EXPECT_TRUE(pane->notice().contains(QString::fromUtf8(row.searchNotice))) << pane->notice().toStdString();

        // The turn's capture is the one call that writes objects.
        const std::optional<QString> tree = captureTurnTree(place.host, folder);
        EXPECT_EQ(tree.has_value(), refusal.isEmpty());
        // Refused at once: git's own time-outs (6 s to 45 s) are far off.
        if (!refusal.isEmpty()) {
            EXPECT_LT(timer.elapsed(), 5000);
        }
        EXPECT_EQ(QString::fromUtf8(place.run(base, QString::fromUtf8(storeCheck))), "");
        place.remove(base);
    }
}

} // namespace

TEST(CodePaneRepositories, EachViewWorksOnTheFolderItself)
{
    int n = 0;
    driveTheViews({paneLocalHost,
                   [&n] {
                       const QString folder = Sandbox::root() + QStringLiteral("/case ") + QString::number(++n);
                       QDir().mkpath(folder);
                       return folder;
                   },
                   [](const QString& folder, const QString& script) {
                       const ShortRunResult result = runShort(
                           QStringLiteral("/bin/sh"),
                           {QStringLiteral("-c"), QStringLiteral("cd ") + shellQuoted(folder) + u'\n' + script},
                           std::nullopt, 30);
                       EXPECT_EQ(result.status, 0) << result.output.toStdString();
                       return result.output.toUtf8();
                   },
                   [](const QString&) {}, ::geteuid() == 0});
}

class RemoteCodePaneRepositories : public SshTest {};

TEST_F(RemoteCodePaneRepositories, EachViewWorksOnTheFolderItselfOverSsh)
{
    driveTheViews({Host{"REMOTE", "Serveur", SshServer::alias(), "/"}, [] { return RemoteFolder::create(); },
                   [](const QString& folder, const QString& script) { return RemoteFolder::run(folder, script); },
                   [](const QString& folder) {
                       RemoteFolder::run(folder, QStringLiteral("chmod -R u+rwx . 2>/dev/null || true"));
                       RemoteFolder::remove(folder);
                   }});
}
