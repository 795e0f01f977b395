#include "code/files/FileTreeRowsModel.h"
#include "code/files/FileViewToolbar.h"
#include "code/pane/CodePaneFixture.h"
#include "code/workspace/GitFixture.h"
#include "code/workspace/LoadGate.h"
#include "support/ManualClock.h"
#include "support/SshServer.h"
#include "support/Wait.h"

#include <QSignalSpy>
#include <atomic>
#include <gtest/gtest.h>

namespace {

using M = CodePaneMode;

// main and feature: feature changed a.txt and added c.txt over main; the work tree then has a
// modified src/b.cpp and an untracked new.txt. origin is a bare copy of main.
GitRepo project(const QString& name = QStringLiteral("project"))
{
    GitRepo repo(Sandbox::root() + u'/' + name, {"-b", "main"});
    repo.write("a.txt", "one\n");
    repo.write("src/b.cpp", "int b;\n");
    repo.write("flags.txt", "run --help or -O2\n");
    repo.commitAll("base");
    const GitRepo origin(Sandbox::root() + u'/' + name + ".git", {"--bare"});
    repo.git({"remote", "add", "origin", origin.path()});
    repo.git({"push", "-q", "origin", "main"});
    repo.git({"fetch", "-q", "origin"});
    repo.git({"checkout", "-q", "-b", "feature"});
    repo.write("a.txt", "one\ntwo\n");
    repo.write("c.txt", "new\n");
    repo.commitAll("feature work");
    repo.write("src/b.cpp", "int b = 2;\n");
    repo.write("new.txt", "untracked\n");
    return repo;
}

QStringList paths(const QList<ChangedFile>& files)
{
    QStringList out;
    for (const ChangedFile& f : files) out << f.id();
    return out;
}

class CodePaneRoads : public ::testing::Test {
protected:
    void show(CodePaneState& pane, M mode, const QString& folder, const std::optional<Host>& host = paneLocalHost)
    {
        fixture.memory.save({WorkspaceTab{QUuid::createUuid(), mode, std::nullopt}}, std::nullopt, "chat");
        CodePaneFixture::show(pane, paneChat("chat", folder), host);
    }

    CodePaneFixture fixture;
};

} // namespace

TEST_F(CodePaneRoads, WorkingTreeAndTurn)
{
    const GitRepo repo = project();
    auto pane = fixture.makePane();
    show(*pane, M::worktree, repo.path());
    EXPECT_EQ(pane->status(), "Charge les modifications…");
    ASSERT_TRUE(waitUntil([&] { return !pane->files().isEmpty(); }));
    EXPECT_EQ(paths(pane->files()), (QStringList{"src/b.cpp", "new.txt"}));
    EXPECT_EQ(pane->status(), "Aucune modification");
    EXPECT_EQ(pane->selectedPath(), pane->firstDisplayedFile()->id());
    EXPECT_TRUE(pane->changeSummary());

    // The changes mode without a complete turn shows the working tree too.
    TurnChanges turn;
    turn.threadID = "chat";
    turn.messageID = "m1";
    turn.files = {TurnFileChange{"a.txt", "M", 1, 0}, TurnFileChange{"c.txt", "A", 1, 0}};
    turn.beforeTree = repo.git({"rev-parse", "main^{tree}"});
    pane->setLatestTurnChanges(turn);
    pane->openTab(M::changes, std::nullopt);
    EXPECT_EQ(paths(pane->files()), (QStringList{"src/b.cpp", "new.txt"}));

    // With both trees the turn's own files are listed, at once.
    turn.afterTree = repo.git({"rev-parse", "feature^{tree}"});
    pane->setLatestTurnChanges(turn);
    const QUuid before = pane->reviewRefreshID();
    pane->refresh(false);
    EXPECT_EQ(paths(pane->files()), (QStringList{"a.txt", "c.txt"}));
    EXPECT_EQ(pane->status(), "Aucune modification dans ce tour");
    EXPECT_NE(pane->reviewRefreshID(), before);
    EXPECT_EQ(pane->selectedPath(), "a.txt");

    // A snapshot published meanwhile does not replace the turn.
    fixture.snapshots.request(paneChat("chat", repo.path()), paneLocalHost, true);
    QTest::qWait(300);
    EXPECT_EQ(paths(pane->files()), (QStringList{"a.txt", "c.txt"}));
}

TEST_F(CodePaneRoads, Branch)
{
    ManualClock clock;
    const GitRepo repo = project();
    std::atomic<int> loads = 0;
    auto pane = fixture.makePane([&](const Host& host, const QString& folder, const std::optional<QString>& base) {
        ++loads;
        return loadBranchComparison(host, folder, base);
    });
    show(*pane, M::branch, repo.path());
    EXPECT_EQ(pane->status(), "Compare les branches…");
    ASSERT_TRUE(waitUntil([&] { return pane->branchComparison().has_value(); }));
    const QString base = pane->branchBase();
    EXPECT_EQ(pane->branchName(), "feature");
    EXPECT_TRUE(base == "origin/main" || base == "main") << base.toStdString();
    EXPECT_EQ(paths(pane->files()), (QStringList{"a.txt", "c.txt"}));
    EXPECT_EQ(pane->status(), "Aucun commit différent de " + base);
    EXPECT_TRUE(pane->showsBranchBar());
    // Stored under the base asked for (none) and the base it resolved to.
    EXPECT_TRUE(fixture.branches.lookup(paneLocalHost, repo.path(), std::nullopt, clock.monotonic()));
    EXPECT_TRUE(fixture.branches.lookup(paneLocalHost, repo.path(), base, clock.monotonic()));
    const QVariantList items = pane->branchBaseItems();
    ASSERT_FALSE(items.isEmpty());
    EXPECT_TRUE(items.first().toMap().value("id").toString().endsWith(QChar(u'\0')));

    // Cached 30 s ago: shown, not reloaded. 90 s ago: shown, reloaded behind it.
    loads = 0;
    clock.advance(30);
    pane->refresh(false);
    QTest::qWait(100);
    EXPECT_EQ(loads, 0);
    clock.advance(60);
    pane->refresh(false);
    EXPECT_EQ(pane->status(), "Aucun commit différent de " + base) << "nothing flashes";
    ASSERT_TRUE(waitUntil([&] { return loads == 1; }));

    // Another base: a forced comparison, lists cleared until it arrives.
    const QUuid refreshBefore = pane->reviewRefreshID();
    pane->chooseBranchBase(QStringLiteral("main") + QChar(u'\0'));
    EXPECT_EQ(pane->status(), "Compare les branches…");
    EXPECT_TRUE(pane->files().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return pane->branchBase() == "main"; }));
    EXPECT_NE(pane->reviewRefreshID(), refreshBefore);
    EXPECT_EQ(pane->selectedBranchBase(), "main");
}

TEST_F(CodePaneRoads, BranchFileDiffs)
{
    const GitRepo repo = project();
    auto pane = fixture.makePane([](const Host& host, const QString& folder, const std::optional<QString>& base) {
        return loadBranchComparison(host, folder, base);
    });
    show(*pane, M::branch, repo.path());
    ASSERT_TRUE(waitUntil([&] { return pane->branchComparison().has_value() && pane->diffLines().has_value(); }));
    EXPECT_EQ(pane->selectedPath(), "a.txt");
    const WorkspaceTab branchTab = pane->tabs().first();
    const auto fileNamed = [&](const QString& id) {
        for (const ChangedFile& file : pane->files())
            if (file.id() == id) return file;
        ADD_FAILURE() << "no file " << id.toStdString();
        return ChangedFile{};
    };
    const auto shownDiff = [&](const char* added) {
        return pane->diffLines() && pane->contents().contains(QLatin1String(added));
    };

    // Not cached: the loading text until the diff of the comparison's two commits arrives.
    fixture.previews.invalidate(paneLocalHost, repo.path());
    pane->select(fileNamed("c.txt"));
    EXPECT_EQ(pane->contents(), "Charge le diff de la branche…");
    EXPECT_FALSE(pane->diffLines());
    ASSERT_TRUE(waitUntil([&] { return shownDiff("+new"); }));

    // A diff that arrives after the mode changed is dropped, even with the same file selected
    // and no newer request: a tab fixed to that file, activated while the chat's machine is
    // gone, changes the mode and leaves the request as it was.
    pane->openTab(M::worktree, QStringLiteral("a.txt"));
    const WorkspaceTab fixedTab = pane->tabs().last();
    pane->activate(branchTab, false);
    ASSERT_EQ(pane->mode(), M::branch);
    fixture.previews.invalidate(paneLocalHost, repo.path());
    pane->select(fileNamed("a.txt"));
    EXPECT_EQ(pane->contents(), "Charge le diff de la branche…");
    const QUuid request = pane->requestID();
    pane->setThread(paneChat("chat", repo.path()), std::nullopt);
    pane->activate(fixedTab, false);
    ASSERT_EQ(pane->mode(), M::worktree);
    ASSERT_EQ(pane->selectedPath(), "a.txt");
    ASSERT_EQ(pane->requestID(), request);
    ASSERT_TRUE(waitUntil([&] { return fixture.previews.runningLoads() == 0; }));
    QTest::qWait(50);
    EXPECT_EQ(pane->contents(), "Charge le diff de la branche…");
    EXPECT_FALSE(pane->diffLines());
}

TEST_F(CodePaneRoads, LateResultsAreDropped)
{
    const GitRepo repo = project();
    LoadGate gate;
    std::atomic<bool> empty = false;
    auto pane = fixture.makePane([&](const Host& host, const QString& folder, const std::optional<QString>& base) {
        gate.pass();
        if (empty) return BranchComparisonResult{std::nullopt, "Aucune branche active"};
        return loadBranchComparison(host, folder, base);
    });
    show(*pane, M::branch, repo.path());

    // The branch result comes back after the user moved to the files.
    pane->openTab(M::projectFiles, std::nullopt);
    gate.release();
    ASSERT_TRUE(waitUntil([&] { return !pane->files().isEmpty(); }));
    QTest::qWait(200);
    EXPECT_FALSE(pane->branchComparison());
    EXPECT_EQ(pane->status(), "Aucun fichier");

    // Back on the branch: a reload that finds nothing leaves the shown comparison alone.
    pane->openTab(M::branch, std::nullopt);
    gate.release();
    ASSERT_TRUE(waitUntil([&] { return pane->branchComparison().has_value(); }));
    const QString status = pane->status();
    empty = true;
    pane->refresh(true);
    gate.release();
    QTest::qWait(300);
    EXPECT_TRUE(pane->branchComparison());
    EXPECT_EQ(pane->status(), status);
}

TEST_F(CodePaneRoads, ListingAndSearch)
{
    const GitRepo repo = project();
    auto pane = fixture.makePane();
    show(*pane, M::projectFiles, repo.path());
    EXPECT_EQ(pane->status(), "Charge les fichiers…");
    ASSERT_TRUE(waitUntil([&] { return pane->status() == "Aucun fichier"; }));
    EXPECT_EQ(pane->files().size(), 5);

    pane->openTab(M::contentSearch, std::nullopt);
    EXPECT_EQ(pane->status(), "Saisis un terme à rechercher");
    EXPECT_EQ(pane->contentKind(), "fileWorkspace") << "the search never shows the placeholder";

    struct Case {
        QString query;
        QStringList hits;
        QString status;
    };
    const QList<Case> cases{
        {"--help", {"flags.txt:1"}, "Aucun résultat"},
        {"-O", {"flags.txt:1"}, "Aucun résultat"},
        {"  two ", {"a.txt:2"}, "Aucun résultat"},
        {"absent text", {}, "Aucun résultat"},
        {"   ", {}, "Saisis un terme à rechercher"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query.toStdString());
        pane->setContentQuery(c.query);
        EXPECT_EQ(pane->status(), "Appuie sur Entrée pour rechercher");
        pane->submitContentSearch(c.query);
        ASSERT_TRUE(waitUntil([&] { return pane->status() == c.status; }));
        EXPECT_EQ(paths(pane->files()), c.hits);
        if (!c.hits.isEmpty()) {
            EXPECT_EQ(pane->selectedPath(), c.hits.first());
        }
    }

    // A hit is the selected file by its whole id only.
    pane->submitContentSearch("--help");
    ASSERT_TRUE(waitUntil([&] { return !pane->files().isEmpty(); }));
    EXPECT_EQ(pane->selectedFile()->id(), "flags.txt:1");

    // The same results again keep the selection.
    pane->selectPath("flags.txt:1");
    const QUuid request = pane->requestID();
    pane->refresh(false);
    EXPECT_EQ(pane->selectedPath(), "flags.txt:1");
    EXPECT_NE(pane->requestID(), request);

    // Editing the query outside the search changes nothing.
    pane->openTab(M::projectFiles, std::nullopt);
    const qsizetype listed = pane->files().size();
    pane->setContentQuery("other");
    EXPECT_EQ(pane->files().size(), listed);
}

TEST_F(CodePaneRoads, ALargeListingShowsItsFirstRowsFirst)
{
    fixture.scriptedListing = true;
    for (int i = 0; i < 6'000; ++i)
        fixture.listedPaths << QStringLiteral("src/m%1/f%2.txt").arg(i % 60, 2, 10, QChar(u'0')).arg(i, 4, 10, QChar(u'0'));
    auto pane = fixture.makePane();
    // What the file column has each time the pane's lists change.
    QList<std::pair<qsizetype, qsizetype>> shown; // (files, tree rows)
    QObject::connect(pane.get(), &CodePaneState::filesChanged, [&] {
        shown.append({pane->files().size(), pane->visibleTreeRows().size()});
    });
    QStringList selections;
    QObject::connect(pane.get(), &CodePaneState::selectionChanged,
                     [&] { selections << pane->selectedPath().value_or(QStringLiteral("-")); });
    // The file column's list: the whole listing continues the first rows, so it is inserted after
    // them and the rows on screen keep their delegates.
    FileTreeRowsModel column;
    column.setPane(pane.get());
    QList<int> rowsAtResets;
    QObject::connect(&column, &QAbstractItemModel::modelReset, [&] { rowsAtResets << column.rowCount(); });
    QList<std::pair<int, int>> insertions;
    QObject::connect(&column, &QAbstractItemModel::rowsInserted,
                     [&](const QModelIndex&, int first, int last) { insertions.append({first, last}); });
    show(*pane, M::projectFiles, "/large");
    ASSERT_TRUE(waitUntil([&] { return pane->files().size() == 6'000; }, 60'000))
        << pane->files().size() << " files, " << pane->visibleTreeRows().size() << " rows";
    ASSERT_GE(shown.size(), 2);
    const auto [firstFiles, firstRows] = shown[shown.size() - 2];
    EXPECT_EQ(firstRows, ProjectFileListCache::firstRowCount) << "the first rows came ahead of the whole listing";
    EXPECT_GT(firstFiles, 0);
    EXPECT_LT(firstFiles, 6'000);
    const int first = int(ProjectFileListCache::firstRowCount);
    ASSERT_FALSE(rowsAtResets.isEmpty());
    EXPECT_EQ(rowsAtResets.last(), first);
    const int wholeRows = int(pane->visibleTreeRows().size());
    EXPECT_EQ(insertions, (QList<std::pair<int, int>>{{first, wholeRows - 1}}));
    EXPECT_EQ(column.rowCount(), wholeRows);
    for (const int row : {0, first - 1, first, wholeRows - 1})
        EXPECT_EQ(column.data(column.index(row), FileTreeRowsModel::IdRole).toString(), pane->visibleTreeRows()[row].id());
    EXPECT_EQ(selections, (QStringList{"src/m00/f0000.txt"})) << "the first file, chosen once, kept by the whole";
    EXPECT_EQ(pane->status(), "Aucun fichier");

    // A file further down stays selected when the listing loads again: the first rows do not
    // choose another one meanwhile.
    pane->selectPath("src/m59/f5999.txt");
    selections.clear();
    pane->refresh(true);
    ASSERT_TRUE(waitUntil([&] { return pane->files().size() == 6'000 && pane->selectedPath(); }, 60'000));
    EXPECT_EQ(selections, (QStringList{"-", "src/m59/f5999.txt"}));
}

TEST_F(CodePaneRoads, BadInput)
{
    // Not a repository: the snapshot's error, and the listing still lists.
    const QString plain = Sandbox::root() + "/plain";
    Sandbox::writeFile(plain + "/notes.txt", "x\n");
    auto pane = fixture.makePane();
    show(*pane, M::worktree, plain);
    ASSERT_TRUE(waitUntil([&] { return pane->status() != "Charge les modifications…"; }));
    EXPECT_TRUE(pane->files().isEmpty());
    EXPECT_EQ(pane->contentKind(), "placeholder");
    pane->openTab(M::branch, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return pane->status() != "Compare les branches…"; }));
    EXPECT_FALSE(pane->branchComparison());
    EXPECT_FALSE(pane->status().isEmpty());

    // Detached HEAD and no commits: the comparison's message.
    const GitRepo detached = project("detached");
    detached.git({"checkout", "-q", "--detach"});
    const GitRepo empty(Sandbox::root() + "/empty", {"-b", "main"});
    for (const QString& folder : {detached.path(), empty.path()}) {
        auto branchPane = fixture.makePane();
        CodePaneFixture::show(*branchPane, paneChat("other-" + folder.section('/', -1), folder), paneLocalHost);
        branchPane->openTab(M::branch, std::nullopt);
        ASSERT_TRUE(waitUntil([&] { return branchPane->status() != "Compare les branches…"; }));
        EXPECT_FALSE(branchPane->branchComparison()) << folder.toStdString();
        EXPECT_FALSE(branchPane->status().startsWith("Aucun commit différent")) << branchPane->status().toStdString();
    }

    // No machine: every file mode says so and keeps its lists.
    const GitRepo repo = project("kept");
    auto lost = fixture.makePane();
    show(*lost, M::projectFiles, repo.path());
    ASSERT_TRUE(waitUntil([&] { return !lost->files().isEmpty(); }));
    lost->setThread(paneChat("chat", repo.path()), std::nullopt);
    for (const M mode : {M::projectFiles, M::worktree, M::branch, M::contentSearch}) {
        lost->openTab(mode, std::nullopt);
        lost->refresh(false);
        EXPECT_EQ(lost->status(), "Machine introuvable");
        EXPECT_FALSE(lost->files().isEmpty());
    }
    lost->openTab(M::terminal, std::nullopt);
    EXPECT_EQ(lost->contentKind(), "fileWorkspace") << "no terminal without a machine";
}

// A project folder removed since: the review says the folder is missing, not git's own line.
TEST_F(CodePaneRoads, AFolderThatIsGoneIsSaidMissing)
{
    const QString gone = Sandbox::root() + "/gone";
    for (const M mode : {M::worktree, M::changes}) {
        auto pane = fixture.makePane();
        show(*pane, mode, gone);
        ASSERT_TRUE(waitUntil([&] { return pane->status() != "Charge les modifications…"; }));
        EXPECT_EQ(pane->status(), "Dossier introuvable : " + gone) << rawText(mode).toStdString();
        EXPECT_TRUE(pane->files().isEmpty());
    }
}

TEST_F(CodePaneRoads, FolderAuthorization)
{
    const GitRepo repo = project();
    fixture.needsAuthorization = true;
    auto pane = fixture.makePane();
    show(*pane, M::projectFiles, repo.path());
    EXPECT_EQ(pane->status(), "Autorise l’accès au dossier du projet");
    EXPECT_TRUE(pane->showsAuthorizeButton());
    pane->authorizeFolder();
    EXPECT_EQ(fixture.authorizations, 1);
    ASSERT_TRUE(waitUntil([&] { return pane->status() == "Aucun fichier"; }));

    // A remote chat never offers the button, whatever its status says.
    fixture.needsAuthorization = true;
    pane->setThread(paneChat("chat", repo.path()), Host{"LOCAL", "Serveur", "alias", "/"});
    pane->refresh(true);
    EXPECT_EQ(pane->status(), "Autorise l’accès au dossier du projet");
    EXPECT_FALSE(pane->showsAuthorizeButton());
}

TEST_F(CodePaneRoads, EndOfTurnRefreshesWithForce)
{
    const GitRepo repo = project();
    auto pane = fixture.makePane();
    show(*pane, M::projectFiles, repo.path());
    ASSERT_TRUE(waitUntil([&] { return pane->status() == "Aucun fichier"; }));
    const qsizetype before = pane->files().size();
    repo.write("made-by-turn.txt", "x\n");

    pane->setChatBusy(true);
    QTest::qWait(100);
    EXPECT_EQ(pane->files().size(), before) << "a turn starting changes nothing";
    pane->setChatBusy(false);
    ASSERT_TRUE(waitUntil([&] { return pane->files().size() == before + 1; }));
}

// A tab opened on a project file whose file then goes says that it can no longer be read, as
// for any file it cannot read: back on the tab (its text still fresh in memory), and after the
// end of a turn lists the files again without it (instead of showing another file).
TEST_F(CodePaneRoads, ATabWhoseFileIsGoneSaysSo)
{
    struct Case {
        const char* name;
        bool tracked;
        bool folder; // a folder of the same name takes its place
        bool endOfTurn; // else the user comes back to its tab
    };
    const Case cases[] = {
        {"untracked, deleted, back to its tab", false, false, false},
        {"tracked, replaced by a folder, back to its tab", true, true, false},
        {"untracked, deleted, end of a turn", false, false, true},
        {"untracked, replaced by a folder, end of a turn", false, true, true},
    };
    int made = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CodePaneFixture own;
        const GitRepo repo = project(QStringLiteral("gone-%1").arg(++made));
        repo.write("notes.txt", "old text\n");
        if (c.tracked) repo.commitAll("notes");
        own.memory.save({WorkspaceTab{QUuid::createUuid(), M::projectFiles, std::nullopt}}, std::nullopt, "chat");
        auto pane = own.makePane();
        CodePaneFixture::show(*pane, paneChat("chat", repo.path()), paneLocalHost);
        ASSERT_TRUE(waitUntil([&] { return pane->status() == "Aucun fichier"; }));
        pane->showFilePath("notes.txt");
        ASSERT_TRUE(waitUntil([&] { return pane->contents() == "old text\n"; }));
        const QUuid notesTab = *pane->activeTabID();
        if (!c.endOfTurn) {
            pane->showFilePath("a.txt");
            ASSERT_TRUE(waitUntil([&] { return pane->contents() == "one\ntwo\n"; }));
        }

        repo.remove("notes.txt");
        if (c.folder) repo.write("notes.txt/inside.txt", "x\n");
        if (c.endOfTurn) {
            pane->setChatBusy(true);
            pane->setChatBusy(false);
        } else {
            pane->activateTab(workspaceTabIDText(notesTab));
        }
        EXPECT_TRUE(waitUntil([&] { return pane->contents() == "Erreur : Lecture impossible"; }))
            << qPrintable(pane->contents());
        EXPECT_EQ(pane->selectedPath(), "notes.txt");
        EXPECT_EQ(pane->activeTabID(), notesTab);
    }
}

// The toolbar's counts follow every change set the pane applies, also one whose files and status
// read as before: a turn that changed nothing after one that did shows +0 −0, not the old counts.
TEST_F(CodePaneRoads, CountsFollowATurnThatChangedNothing)
{
    const GitRepo repo = project();
    auto pane = fixture.makePane();
    show(*pane, M::changes, repo.path());
    FileViewToolbarState toolbar;
    toolbar.setPane(pane.get());
    // What the toolbar said when it last told its view to read it again.
    std::pair<int, int> shown{-1, -1};
    QObject::connect(&toolbar, &FileViewToolbarState::changed, [&] { shown = {toolbar.additions(), toolbar.deletions()}; });

    const QString main = repo.git({"rev-parse", "main^{tree}"});
    const QString feature = repo.git({"rev-parse", "feature^{tree}"});
    struct Turn {
        const char* name;
        QString before, after;
        QList<TurnFileChange> files;
        std::pair<int, int> counts;
    };
    const Turn turns[] = {
        {"two lines added", main, feature, {TurnFileChange{"a.txt", "M", 1, 0}, TurnFileChange{"c.txt", "A", 1, 0}}, {2, 0}},
        {"nothing changed", feature, feature, {}, {0, 0}},
        {"one line changed", main, feature, {TurnFileChange{"a.txt", "M", 1, 1}}, {1, 1}},
    };
    for (const Turn& t : turns) {
        SCOPED_TRACE(t.name);
        TurnChanges turn;
        turn.threadID = "chat";
        turn.messageID = QString::fromUtf8(t.name);
        turn.beforeTree = t.before;
        turn.afterTree = t.after;
        turn.files = t.files;
        pane->setLatestTurnChanges(turn);
        pane->refresh(true);
        EXPECT_EQ(pane->status(), "Aucune modification dans ce tour");
        ASSERT_TRUE(toolbar.showsCounts());
        EXPECT_EQ(shown, t.counts);
    }
}

class RemoteCodePaneRoads : public SshTest {
protected:
    CodePaneFixture fixture;
};

// Over ssh, a tab whose file was deleted shows the remote read's failure, not its old text.
TEST_F(RemoteCodePaneRoads, ATabWhoseFileIsGoneSaysSo)
{
    const QString folder = RemoteFolder::create("gone");
    RemoteFolder::run(folder, "git init -q && printf 'old text\\n' > notes.txt && printf 'one\\n' > a.txt");
    const Host remote{"REMOTE", "Serveur", SshServer::alias(), "/"};
    auto pane = fixture.makePane();
    fixture.memory.save({WorkspaceTab{QUuid::createUuid(), M::projectFiles, std::nullopt}}, std::nullopt, "chat");
    CodePaneFixture::show(*pane, paneChat("chat", folder, "REMOTE"), remote);
    ASSERT_TRUE(waitUntil([&] { return pane->status() == "Aucun fichier"; }, 20000)) << pane->status().toStdString();
    pane->showFilePath("notes.txt");
    // The remote read's output comes trimmed of its last line break.
    ASSERT_TRUE(waitUntil([&] { return pane->contents() == "old text"; }, 20000)) << qPrintable(pane->contents());
    const QUuid notesTab = *pane->activeTabID();
    pane->showFilePath("a.txt");
    ASSERT_TRUE(waitUntil([&] { return pane->contents() == "one"; }, 20000));

    RemoteFolder::run(folder, "rm notes.txt");
    pane->activateTab(workspaceTabIDText(notesTab));
    EXPECT_TRUE(waitUntil([&] { return pane->contents().startsWith("Erreur : head: "); }, 20000))
        << qPrintable(pane->contents());
    EXPECT_TRUE(pane->contents().contains("No such file")) << qPrintable(pane->contents());
    RemoteFolder::remove(folder);
}

TEST_F(RemoteCodePaneRoads, RoadsOverSsh)
{
    const QString folder = RemoteFolder::create("pane");
    RemoteFolder::run(folder, "git init -q -b main && printf 'one\\n' > a.txt && printf 'run --help\\n' > f.txt"
                              " && git add . && git -c user.name=t -c user.email=t@t commit -q -m base"
                              " && git checkout -q -b feature && printf 'one\\ntwo\\n' > a.txt"
                              " && git -c user.name=t -c user.email=t@t commit -qam work && printf 'u\\n' > u.txt");
    const Host remote{"REMOTE", "Serveur", SshServer::alias(), "/"};
    auto pane = fixture.makePane();
    fixture.memory.save({WorkspaceTab{QUuid::createUuid(), M::worktree, std::nullopt}}, std::nullopt, "chat");
    CodePaneFixture::show(*pane, paneChat("chat", folder, "REMOTE"), remote);
    ASSERT_TRUE(waitUntil([&] { return !pane->files().isEmpty(); }, 20000));
    EXPECT_EQ(paths(pane->files()), QStringList{"u.txt"});

    pane->openTab(M::branch, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return pane->branchComparison().has_value(); }, 20000)) << pane->status().toStdString();
    EXPECT_EQ(pane->branchName(), "feature");
    EXPECT_EQ(paths(pane->files()), QStringList{"a.txt"});

    pane->openTab(M::projectFiles, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return pane->status() == "Aucun fichier"; }, 20000));
    EXPECT_EQ(pane->files().size(), 3);

    pane->openTab(M::contentSearch, std::nullopt);
    pane->submitContentSearch("--help");
    ASSERT_TRUE(waitUntil([&] { return pane->status() == "Aucun résultat"; }, 20000));
    EXPECT_EQ(paths(pane->files()), QStringList{"f.txt:1"});
    RemoteFolder::remove(folder);

    // A machine that does not answer: the failure shows, nothing hangs.
    const Host down{"DOWN", "Éteint", SshServer::closedAlias(), "/"};
    auto downPane = fixture.makePane();
    CodePaneFixture::show(*downPane, paneChat("down", "/srv/x", "DOWN"), down);
    downPane->openTab(M::projectFiles, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return downPane->status() != "Charge les fichiers…"; }, 30000));
    EXPECT_TRUE(downPane->files().isEmpty());
}
