/*
 * Checks how a branch is compared with a base: which base is picked, which files and counts come
 * out, and which French message appears when there is no comparison. The project helper builds
 * real Git repositories in the sandbox, and loadBranchComparison reads them from disk, so the
 * order of the Git commands sets the history the tests rely on. The cache test takes its times as
 * plain numbers and touches no repository, while the last test repeats a small comparison on a
 * folder reached over SSH.
 */
#include "code/pane/BranchComparison.h"
#include "code/workspace/GitFixture.h"
#include "support/Sandbox.h"
#include "support/SshServer.h"

#include <gtest/gtest.h>

namespace {

const Host local{"LOCAL", "Ce Mac", std::nullopt, "/"};

// A project on "feature", branched from "main", beside "develop"; with `withOrigin`, a bare
// "origin" holds main and develop and names develop as its default branch.
GitRepo project(const QString& name, bool withOrigin)
{
    GitRepo repo(Sandbox::root() + u'/' + name, {"-b", "main"});
    repo.write("base.txt", "1\n");
    repo.commitAll("base");
    repo.git({"branch", "develop"});
    repo.git({"checkout", "-q", "-b", "feature"});
    repo.write("base.txt", "1\n2\n3\n");
    // The length is given because the data starts with a zero byte, where a plain C string would
    // end. That byte also makes Git treat the file as binary, so it gets no line counts.
    repo.write("image.bin", QByteArray("\0\1\2", 3));
    repo.commitAll("feature work");
    if (withOrigin) {
        const GitRepo origin(Sandbox::root() + u'/' + name + ".git", {"--bare"});
        repo.git({"remote", "add", "origin", origin.path()});
        repo.git({"push", "-q", "origin", "main", "develop"});
        repo.git({"fetch", "-q", "origin"});
        // Points origin/HEAD at develop, not main, so a base taken from the remote's default
        // differs from one found by the name main.
        repo.git({"remote", "set-head", "origin", "develop"});
    }
    return repo;
}

// Returns the message when no comparison came back, so the caller's equality check fails with the
// reason in view. EXPECT is used because gtest's ASSERT macros can't leave a function that returns
// a value.
QString baseOf(const GitRepo& repo, const std::optional<QString>& selected)
{
    const BranchComparisonResult result = loadBranchComparison(local, repo.path(), selected);
    EXPECT_TRUE(result.comparison) << result.message.toStdString();
    return result.comparison ? result.comparison->base : result.message;
}

} // namespace

TEST(BranchComparison, ChoosesTheBase)
{
    const GitRepo withOrigin = project("with-origin", true);
    const BranchComparisonResult result = loadBranchComparison(local, withOrigin.path(), std::nullopt);
    ASSERT_TRUE(result.comparison) << result.message.toStdString();
    EXPECT_EQ(result.message, QString());
    EXPECT_EQ(result.comparison->branch, "feature");
    EXPECT_EQ(result.comparison->availableBases, (QStringList{"develop", "main", "origin/develop", "origin/main"}))
        << "sorted, without the current branch and without origin/HEAD";

    // develop sorts before main here, yet main is expected: its name counts before the order of
    // the list.
    const GitRepo plain = project("plain", false);
    const GitRepo others(Sandbox::root() + "/others", {"-b", "topic"});
    others.commitAll();
    // zeta is created before beta, so expecting beta shows that the choice follows sorted order,
    // not creation order.
    others.git({"branch", "zeta"});
    others.git({"branch", "beta"});

    struct Case {
        const char* name;
        const GitRepo& repo;
        std::optional<QString> selected;
        QString base;
    };
    const Case cases[] = {
        {"origin's default wins over origin/main and main", withOrigin, std::nullopt, "origin/develop"},
        {"a selected base that exists", withOrigin, QStringLiteral("main"), "main"},
        {"a selected base that no longer exists", withOrigin, QStringLiteral("gone"), "origin/develop"},
        {"the current branch as the selected base", withOrigin, QStringLiteral("feature"), "origin/develop"},
        {"no remote: main", plain, std::nullopt, "main"},
        {"no remote and no main: the first other branch", others, std::nullopt, "beta"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(baseOf(c.repo, c.selected), c.base);
    }
}

TEST(BranchComparison, ComparesWithTheMergeBase)
{
    const GitRepo repo = project("repo", false);
    const BranchComparisonResult result = loadBranchComparison(local, repo.path(), QStringLiteral("main"));
    ASSERT_TRUE(result.comparison) << result.message.toStdString();
    const BranchComparison& comparison = *result.comparison;
    // main hasn't moved since feature left it, so the merge base is main's own commit.
    EXPECT_EQ(comparison.before, repo.git({"rev-parse", "main"}));
    EXPECT_EQ(comparison.after, repo.git({"rev-parse", "HEAD"}));
    ASSERT_EQ(comparison.files.size(), 2);
    EXPECT_EQ(comparison.files[0].path, "base.txt");
    EXPECT_EQ(comparison.files[0].status, "M");
    EXPECT_EQ(comparison.files[0].additions, 2);
    EXPECT_FALSE(comparison.files[1].additions) << "a binary file has no counts";
    // Files, added lines, deleted lines, and whether the counts are exact: base.txt grows from one
    // line to three, which gives 2, and the uncounted image.bin turns the last field false.
    EXPECT_EQ(comparison.summary, (CodeChangeSummary{2, 2, 0, false}));
    EXPECT_EQ(comparison.index.expandedRows.size(), 2);

    // A branch whose head is the merge base has nothing to show.
    repo.git({"checkout", "-q", "-b", "fresh", "main"});
    // fresh and main share one commit, and that gives an empty comparison with exact zero counts,
    // not a failure message.
    const BranchComparisonResult same = loadBranchComparison(local, repo.path(), QStringLiteral("main"));
    ASSERT_TRUE(same.comparison) << same.message.toStdString();
    EXPECT_TRUE(same.comparison->files.isEmpty());
    EXPECT_TRUE(same.comparison->index.roots.isEmpty());
    EXPECT_EQ(same.comparison->summary, (CodeChangeSummary{0, 0, 0, true}));
}

TEST(BranchComparison, Failures)
{
    const GitRepo single(Sandbox::root() + "/single", {"-b", "main"});
    single.commitAll();
    const GitRepo detached = project("detached", false);
    detached.git({"checkout", "-q", "--detach"});
    const GitRepo orphan = project("orphan", false);
    // The next commit has no parent, so alone and main share no history. main is passed as the
    // base because the message names it.
    orphan.git({"checkout", "-q", "--orphan", "alone"});
    orphan.commitAll("unrelated");
    // main is the current branch even before its first commit, so this case reports a missing base
    // and not a missing branch.
    const GitRepo empty(Sandbox::root() + "/empty", {"-b", "main"});
    const QString plain = Sandbox::root() + "/plain";
    QDir().mkpath(plain);
    const GitRepo elsewhere = project("elsewhere", false);
    // Set last, since later Git commands in this repository would work on the other folder.
    elsewhere.git({"config", "core.worktree", Sandbox::root() + "/plain"});

    const std::tuple<const char*, QString, std::optional<QString>, QString> cases[] = {
        {"a single branch", single.path(), std::nullopt, "Aucune branche de base disponible"},
        {"a detached head", detached.path(), std::nullopt, "Aucune branche active"},
        {"no common ancestor", orphan.path(), QStringLiteral("main"), "Aucun ancêtre commun avec main"},
        {"not a repository", plain, std::nullopt, "Aucune branche active"},
        {"no commit yet", empty.path(), std::nullopt, "Aucune branche de base disponible"},
        {"a folder that is gone", Sandbox::root() + "/gone", std::nullopt, "Dossier introuvable : " + Sandbox::root() + "/gone"},
        {"a repository whose work tree is elsewhere", elsewhere.path(), std::nullopt,
         "Dépôt Git refusé : sa configuration (core.worktree) place son dossier de travail hors du dossier du projet."},
    };
    for (const auto& [name, folder, selected, message] : cases) {
        SCOPED_TRACE(name);
        const BranchComparisonResult result = loadBranchComparison(local, folder, selected);
        EXPECT_FALSE(result.comparison);
        EXPECT_EQ(result.message, message);
    }
    const Host refused{"BAD", "Refusé", QStringLiteral("-bad"), "/"};
    EXPECT_EQ(loadBranchComparison(refused, plain, std::nullopt).message, "Aucune branche active");
}

TEST(BranchComparisonCache, KeysTimesAndCosts)
{
    BranchComparisonCache cache;
    BranchComparison comparison;
    comparison.base = "origin/main";
    comparison.files = {ChangedFile{"M", "abc", 1, 1, {}, {}}};
    EXPECT_EQ(BranchComparisonCache::cost(comparison), 512 + 3 + 96);

    const double t = 1000;
    cache.store(local, "/p", std::nullopt, comparison, t);
    cache.store(local, "/q", std::nullopt, comparison, t);
    // An entry is fresh below 60 s: at 59 s it still is, while at 60 s the lookup returns it but
    // marks it stale.
    const std::optional<BranchComparisonCache::Lookup> noBase = cache.lookup(local, "/p", std::nullopt, t + 59);
    ASSERT_TRUE(noBase);
    EXPECT_TRUE(noBase->fresh);
    EXPECT_EQ(noBase->comparison.base, "origin/main");
    const std::optional<BranchComparisonCache::Lookup> resolved = cache.lookup(local, "/p", QStringLiteral("origin/main"), t + 60);
    ASSERT_TRUE(resolved) << "found again under the base it resolved to";
    EXPECT_FALSE(resolved->fresh) << "60 s old: shown, then loaded again";
    EXPECT_FALSE(cache.lookup(local, "/p", QStringLiteral("main"), t));

    cache.invalidate(local, "/p");
    EXPECT_FALSE(cache.lookup(local, "/p", std::nullopt, t + 61));
    EXPECT_FALSE(cache.lookup(local, "/p", QStringLiteral("origin/main"), t + 61));
    EXPECT_TRUE(cache.lookup(local, "/q", std::nullopt, t + 61)) << "another folder keeps its comparisons";
    // A lookup renews the entry: this one comes 361 s after the store but 300 s after the previous
    // lookup, which is still within the limit. The next comes 300.5 s later and finds nothing.
    EXPECT_TRUE(cache.lookup(local, "/q", std::nullopt, t + 361)) << "used 300 s before";
    EXPECT_FALSE(cache.lookup(local, "/q", std::nullopt, t + 661.5)) << "idle for more than 300 s";

    // Over 16 MiB: shown by the caller, never stored.
    BranchComparison huge = comparison;
    // The paths alone come to 20,000 × 1,000 = 20,000,000 characters, above the 16,777,216 of 16
    // MiB. The lookup uses the time of the store, so age can't explain the miss.
    huge.files = QList<ChangedFile>(20'000, ChangedFile{"M", QString(1'000, u'x'), 1, 1, {}, {}});
    cache.store(local, "/r", std::nullopt, huge, t);
    EXPECT_FALSE(cache.lookup(local, "/r", std::nullopt, t));
}

class RemoteBranchComparison : public SshTest {};

TEST_F(RemoteBranchComparison, ComparesOverSsh)
{
    // The apostrophe and the space would break a remote command that left the folder unquoted.
    const QString folder = RemoteFolder::create("it's branched");
    // main stops at the first commit and work adds one line in a second, hence one file with one
    // addition. Each commit carries its own name and address, so the server needs no Git identity.
    RemoteFolder::run(folder, "git init -q -b main && printf 'a\\n' > a.txt && git add a.txt"
                              " && git -c user.name=t -c user.email=t@t commit -qm one && git checkout -q -b work"
                              " && printf 'b\\n' >> a.txt && git -c user.name=t -c user.email=t@t commit -qam two");
    const Host remote{"REMOTE", "Serveur", SshServer::alias(), "/"};
    const BranchComparisonResult result = loadBranchComparison(remote, folder, std::nullopt);
    ASSERT_TRUE(result.comparison) << result.message.toStdString();
    EXPECT_EQ(result.comparison->base, "main");
    EXPECT_EQ(result.comparison->summary, (CodeChangeSummary{1, 1, 0, true}));
    RemoteFolder::remove(folder);
}
