#include "platform/Identifiers.h"
#include "runtime/Utilities.h"
#include "runtime/Worktrees.h"
#include "model/ZudevError.h"
#include "support/Checks.h"
#include "support/Sandbox.h"
#include "support/SshServer.h"

#include <gtest/gtest.h>

namespace {

const Host thisMachine{QStringLiteral("local"), QStringLiteral("Ce Mac"), std::nullopt, QStringLiteral("/")};


QString git(const QString& folder, const QString& arguments)
{
    const ShortRunResult result = runShort("/bin/sh", {"-c", "git -C '" + folder + "' " + arguments}, std::nullopt, 30);
    EXPECT_EQ(result.status, 0) << qPrintable(arguments) << ": " << qPrintable(result.output);
    return result.output;
}

// A repository with one commit on "main", in a sandbox folder.
QString makeRepository(const QString& name)
{
    const QString folder = Sandbox::temp() + "/" + name;
    QDir().mkpath(folder);
    git(folder, "init -q -b main");
    Sandbox::writeFile(folder + "/README", "hello\n");
    git(folder, "add README");
    git(folder, "-c user.name=t -c user.email=t@example.com commit -q -m first");
    return folder;
}

} // namespace

TEST(Worktrees, RefusesBadSourcesAndIdsBeforeRunningAnything)
{
    struct Case {
        const char* name;
        QString source;
        QString id;
        QString error;
    };
    const Case cases[] = {
        {"relative source", "project", newIdentifier(), "Le dossier source doit être un chemin absolu."},
        {"blank source", "   \n", newIdentifier(), "Le dossier source doit être un chemin absolu."},
        {"id not a UUID", "/srv/project", "chat-1", "Identifiant de worktree invalide."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errorText([&] { createWorktree(thisMachine, c.source, c.id); }), c.error);
    }
    const Host badAlias{"h", "Serveur", QString("-oProxyCommand=x"), "/"};
    EXPECT_EQ(errorText([&] { createWorktree(badAlias, "/srv/project", newIdentifier()); }), "Alias SSH invalide.");
}

TEST(Worktrees, CreatesALocalWorktreeOnItsOwnBranch)
{
    const QString repository = makeRepository("project");
    QDir().mkpath(repository + "/sub");
    const QString id = newIdentifier();
    const QString root = Sandbox::temp() + "/worktrees";

    // Surrounding blanks are trimmed; any folder inside the repository will do.
    const WorktreeLocation location = createWorktree(thisMachine, "  " + repository + "/sub\n", id, root);
    EXPECT_EQ(location, (WorktreeLocation{root + "/" + id, "zudev/" + id.toLower()}));
    EXPECT_EQ(git(location.path, "rev-parse --abbrev-ref HEAD"), "zudev/" + id.toLower());
    EXPECT_EQ(git(location.path, "rev-parse HEAD"), git(repository, "rev-parse main"));

    EXPECT_EQ(errorText([&] { createWorktree(thisMachine, repository, id, root); }),
              "Création du worktree impossible : Ce dossier de worktree existe déjà.");

    const QString other = newIdentifier();
    EXPECT_EQ(createWorktree(thisMachine, repository, other).path, Sandbox::dataHome() + "/Zudev/Worktrees/" + other)
        << "the default root";

    EXPECT_TRUE(errorText([&] { createWorktree(thisMachine, Sandbox::temp(), newIdentifier(), root); })
                    .startsWith("Création du worktree impossible : "))
        << "not a repository";
}

TEST(Worktrees, BranchesFromTheRemoteDefaultBranch)
{
    const QString origin = makeRepository("origin");
    const QString clone = Sandbox::temp() + "/clone";
    git(Sandbox::temp(), "clone -q '" + origin + "' '" + clone + "'");
    // The clone's own HEAD moves ahead; the worktree still starts from origin's default branch.
    git(clone, "-c user.name=t -c user.email=t@example.com commit -q --allow-empty -m local");
    const WorktreeLocation location = createWorktree(thisMachine, clone, newIdentifier(), Sandbox::temp() + "/wt");
    EXPECT_EQ(git(location.path, "rev-parse HEAD"), git(origin, "rev-parse main"));
    EXPECT_NE(git(location.path, "rev-parse HEAD"), git(clone, "rev-parse HEAD"));
}

class RemoteWorktrees : public SshTest {};

TEST_F(RemoteWorktrees, CreatesTheWorktreeInTheRemoteHome)
{
    const QString id = newIdentifier();
    const QString repository = SshServer::home() + "/repository-" + id;
    const SshServer::Result made = SshServer::runAsUser(
        "git init -q -b main " + repository + " && cd " + repository
        + " && echo hi > README && git add README && git -c user.name=t -c user.email=t@example.com commit -q -m first");
    ASSERT_EQ(made.status, 0) << made.output.constData();

    const Host server{"h", "Serveur", SshServer::alias(), SshServer::home()};
    const WorktreeLocation location = createWorktree(server, repository, id);
    EXPECT_EQ(location, (WorktreeLocation{SshServer::home() + "/.zudev/worktrees/" + id, "zudev/" + id.toLower()}));
    EXPECT_EQ(SshServer::runAsUser("git -C " + location.path + " rev-parse --abbrev-ref HEAD").output,
              ("zudev/" + id.toLower() + "\n").toUtf8());

    EXPECT_EQ(errorText([&] { createWorktree(server, repository, id); }),
              "Création du worktree impossible : Ce dossier de worktree existe déjà.");
    SshServer::runAsUser("rm -rf " + repository + " " + location.path);
}
