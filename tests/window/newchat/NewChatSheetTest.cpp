/*
 * Tests the new-chat sheet, first its stateless rules on hand-built machines and chats, then the
 * sheet's state object over a working model, scripted runtimes, a temporary sandbox and real git
 * repositories. The fixture makes the model and the sheet on first use, so a test seeds the store
 * first, then calls appear(), makes its choices and creates the chat. Attachment copies and
 * worktrees finish in the background, and their results show only after the matching wait. Much of
 * the checking concerns ownership: whether a copied file belongs to the sheet, a chat or nobody
 * once the sheet closes. The last test repeats the worktree path over SSH.
 */
#include "window/newchat/NewChatSheet.h"

#include "code/workspace/GitFixture.h"
#include "model/StoreFixture.h"
#include "platform/Identifiers.h"
#include "runtime/Utilities.h"
#include "state/AppModelFixture.h"
#include "state/chats/Attachments.h"
#include "support/SshServer.h"
#include "window/layout/ContentView.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QSignalSpy>
#include <QThreadPool>

namespace {
// Takes the folder before the alias, the reverse of the fields of Host, so that the alias can be
// left out for a machine that has none.
Host host(const QString& id, const QString& name, const QString& folder, std::optional<QString> alias = std::nullopt)
{
    return Host{id, name, std::move(alias), folder};
}

// Times are seconds since 1970, so small numbers such as 10 and 20 are enough to order chats. An
// archived chat gets the same instant for both dates. The source is the folder its worktree was
// made from, left unset for an ordinary chat.
ChatThread chat(const QString& id, const QString& hostID, const QString& folder, double updatedAt,
                bool archived = false, std::optional<QString> source = std::nullopt)
{
    ChatThread thread;
    thread.id = id;
    thread.hostID = hostID;
    thread.workDirectory = folder;
    thread.updatedAt = Date::fromSecondsSince1970(updatedAt);
    if (archived) thread.archivedAt = Date::fromSecondsSince1970(updatedAt);
    thread.sourceDirectory = std::move(source);
    return thread;
}

// Flattens each project to "machine:folder", so one list comparison checks content, order and
// absence of duplicates together, and tells apart the same folder on two machines.
QStringList ids(const QList<NewChatProject>& projects)
{
    QStringList list;
    for (const NewChatProject& project : projects) list.append(project.hostID + u':' + project.directory);
    return list;
}
} // namespace

TEST(NewChatSheetRules, DirectoryForNewChatHost)
{
    // The order of the rules is what counts here: exactly "/" is kept whatever the machine, then
    // an absolute folder is kept if the machine does not change, then comes the target's newest
    // open chat, then the machine's own folder. For "box" the open chats have times 10, 20 and 20,
    // so the first of the two at 20 gives /srv/tie-first; the archived one at 30 does not count.
    const Host mac = host("mac", "Ce Mac", "/Users/moi");
    const Host box = host("box", "Serveur", "/home/coder", "box");
    const QList<ChatThread> threads = {
        chat("a", "box", "/srv/old", 10),
        chat("b", "box", "/srv/tie-first", 20),
        chat("c", "box", "/srv/tie-second", 20),
        chat("d", "box", "/srv/archived", 30, true),
        chat("e", "mac", "/Users/moi/app", 5),
        chat("f", "gone", "/x", 50),
    };
    // This machine's one chat is archived and has the highest time of all, 99, so choosing by time
    // alone would give /srv/g instead of the machine's folder.
    const Host archivedOnly = host("arch", "Archives", "/home/arch");
    const QList<ChatThread> withArchived = threads + QList<ChatThread>{chat("g", "arch", "/srv/g", 99, true)};
    const struct {
        const char* name;
        Host target;
        QString currentHost;
        QString currentDirectory;
        QList<ChatThread> chats;
        QString expected;
    } cases[] = {
        {"no project stays no project", box, "mac", "/", threads, "/"},
        {"same machine keeps an absolute folder", mac, "mac", "/Users/moi/x", threads, "/Users/moi/x"},
        {"same machine replaces a relative folder", mac, "mac", "relatif", threads, "/Users/moi/app"},
        {"same machine replaces an empty folder", mac, "mac", "", threads, "/Users/moi/app"},
        {"a spaced slash is not no project", box, "mac", " /", threads, "/srv/tie-first"},
        {"newest open chat, first of a tie", box, "mac", "/Users/moi", threads, "/srv/tie-first"},
        {"only archived chats: the machine's folder", archivedOnly, "mac", "/Users/moi", withArchived, "/home/arch"},
        {"no chats: the machine's folder", host("new", "Neuve", "/opt"), "mac", "/a", threads, "/opt"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(directoryForNewChatHost(c.target, c.currentHost, c.currentDirectory, c.chats), c.expected) << c.name;
}

TEST(NewChatSheetRules, ProjectNameAndSubmission)
{
    // The folder is trimmed before it is judged: blank gives the placeholder, "/" means no
    // project, and anything else gives its last path component. "/srv/app/" has to read "app", so
    // a closing slash must not produce an empty name.
    const struct {
        const char* directory;
        const char* expected;
    } names[] = {{"", "un projet"},       {"   ", "un projet"},      {"/", "Sans projet"}, {"  /\n", "Sans projet"},
                 {"/srv/app/", "app"},    {" /srv/app ", "app"},    {"/srv/app", "app"},  {"relatif", "relatif"}};
    for (const auto& c : names)
        EXPECT_EQ(NewChatSheet::selectedProjectName(QString::fromUtf8(c.directory)), QString::fromUtf8(c.expected))
            << c.directory;

    // A blank prompt is refused with 0 as the second argument and accepted with 1, while a prompt
    // with any visible character passes with 0.
    EXPECT_FALSE(NewChatSheet::canSubmitNewChat(" \n\t", 0));
    EXPECT_TRUE(NewChatSheet::canSubmitNewChat(" \n\t", 1));
    EXPECT_TRUE(NewChatSheet::canSubmitNewChat(" a ", 0));
}

TEST(NewChatSheetRules, DroppedImageNames)
{
    // A usable name without an extension gets the one of the MIME type, and a name that has one
    // keeps it, even "photo.jpeg" for a PNG. Empty names, the dot entries and names holding a
    // slash or a null character cannot serve as a file name in a folder, so they fall back to
    // "Image.png".
    const struct {
        QString suggested;
        const char* expected;
    } cases[] = {
        {"capture", "capture.png"},         {"", "Image.png"},        {".", "Image.png"},
        {"..", "Image.png"},                {"a/b.png", "Image.png"}, {QString("x") + QChar(0) + "y", "Image.png"},
        {"photo.jpeg", "photo.jpeg"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NewChatSheet::dropFileName(c.suggested, "image/png"), QString::fromUtf8(c.expected)) << c.suggested.toStdString();
}

TEST(NewChatSheetRules, ProjectListOrderAndSearch)
{
    const QList<Host> hosts = {host("mac", "Ce Mac", "/Users/moi"), host("box", "Serveur Été", "/home/coder", "box")};
    // Covers the ways a chat can feed the list: two chats sharing a folder, a worktree with its
    // source, an archived chat, one whose machine is not in the list, and one whose source equals
    // its own folder.
    const QList<ChatThread> threads = {
        chat("old", "mac", "/Users/moi/api", 10),
        chat("wt", "box", "/home/coder/.zudev/worktrees/W", 30, false, QString("/srv/app")),
        chat("same", "mac", "/Users/moi/api", 20),
        chat("archived", "mac", "/Users/moi/secret", 40, true),
        chat("orphan", "gone", "/nowhere", 50),
        chat("plain", "box", "/srv/app", 5, false, QString("/srv/app")),
    };
    // First comes "/" for each machine, then chat folders from newest to oldest, then the
    // machines' own folders. The worktree chat at 30 gives its folder and then its source
    // /srv/app, which therefore stands before /Users/moi/api at 20, although the plain chat in
    // /srv/app has only 5. The archived folder and the one on the unlisted machine do not appear.
    const QStringList expected = {"mac:/", "box:/", "box:/home/coder/.zudev/worktrees/W", "box:/srv/app",
                                  "mac:/Users/moi/api", "mac:/Users/moi", "box:/home/coder"};
    EXPECT_EQ(ids(NewChatSheet::projects(hosts, threads, hosts.first(), "  ")), expected);
    EXPECT_EQ(ids(NewChatSheet::projects(hosts, threads, hosts.first(), " /Users/moi/api ")), expected)
        << "a listed folder is not added again";
    EXPECT_EQ(ids(NewChatSheet::projects(hosts, threads, hosts.first(), "/")), expected);
    EXPECT_EQ(ids(NewChatSheet::projects(hosts, threads, hosts.last(), " /opt/new\n")).first(), "box:/opt/new")
        << "a typed folder comes first, trimmed";
    // Without a current machine there is nothing to attach a typed folder to, so it is left out.
    EXPECT_EQ(ids(NewChatSheet::projects(hosts, threads, std::nullopt, "/opt/new")), expected);

    // The search works on a list already built, so it can remove rows but keeps their order.
    const QList<NewChatProject> all = NewChatSheet::projects(hosts, threads, std::nullopt, QString());
    // The search text is trimmed and compared without case or accents. "serveur ete" matches the
    // name "Serveur Été" and so keeps all four rows of that machine, "SANS" matches the title of
    // the "/" rows, and "worktrees" matches inside a path.
    const struct {
        const char* search;
        QStringList expected;
    } searches[] = {
        {"", expected},
        {"  ", expected},
        {"serveur ete", {"box:/", "box:/home/coder/.zudev/worktrees/W", "box:/srv/app", "box:/home/coder"}},
        {" SANS ", {"mac:/", "box:/"}},
        {"API", {"mac:/Users/moi/api"}},
        {"worktrees", {"box:/home/coder/.zudev/worktrees/W"}},
        {"zzz", {}},
    };
    for (const auto& c : searches)
        EXPECT_EQ(ids(NewChatSheet::filteredProjects(all, QString::fromUtf8(c.search))), c.expected) << c.search;
}

// The sheet over a real model: this machine (folder <home>) and "zudev-test", a Ravev and a
// Claude account, and the workspace of the fixture.
class NewChatSheetTest : public AppModelTest {
protected:
    // The order matters. The sheet was given a pointer to the model, so it goes first; then
    // running copies finish and the event loop delivers their results, which deletes files that no
    // longer have a sheet. The model follows, and the thread pool is drained before the base class
    // takes its own fixture down.
    void TearDown() override
    {
        m_sheet.reset();
        NewChatSheetState::waitForCopies();
        QCoreApplication::processEvents();
        if (hasModel()) destroyModel();
        QThreadPool::globalInstance()->waitForDone();
        AppModelTest::TearDown();
    }

    // Makes the sheet on first use and the model too if the test has not. Rows the model should
    // load must therefore be stored before the first call. It does not call appear(), so a test
    // can still set preferred values.
    NewChatSheetState& sheet()
    {
        if (!m_sheet) {
            if (!hasModel()) makeModel();
            m_sheet = std::make_unique<NewChatSheetState>();
            m_sheet->setModel(&model());
        }
        return *m_sheet;
    }
    // Stands for the user closing the sheet. References obtained from sheet() dangle afterwards,
    // and the next call to sheet() makes a new one over the same model.
    void dropSheet() { m_sheet.reset(); }

    // Lets the copies asked for so far arrive.
    static void settleCopies()
    {
        // Two steps are needed: the first waits for the background work, the second runs the
        // queued results on this thread. Without the second, pendingAttachments() and
        // validationError() would still show the state before the copy.
        NewChatSheetState::waitForCopies();
        QCoreApplication::processEvents();
    }

    // The file closes as the function returns, so its bytes are on disk before the caller uses the
    // path. A repeated name overwrites the earlier file.
    QString writeFile(const QString& name, const QByteArray& bytes)
    {
        const QString path = Sandbox::temp() + u'/' + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    // Looks in the system's temporary folder for the folders made while a drop is received; an
    // empty answer means that they were removed again.
    static QStringList dropFolders()
    {
        return QDir(QDir::tempPath()).entryList({QStringLiteral("zudev-drop-*")}, QDir::Dirs);
    }

private:
    // Null before the first use and after dropSheet(), which is how sheet() knows to make a new
    // one.
    std::unique_ptr<NewChatSheetState> m_sheet;
};

TEST_F(NewChatSheetTest, SeedingTakesPreferredThenSelectionThenDefaults)
{
    seedWorkspace();
    // The chat is on the remote machine and uses the Claude account, so each value seeded from it
    // differs from the default checked first.
    ChatThread selected = addThread("S", 1'900'000'000.0, remoteHostID, "/srv/selected");
    selected.accountID = claudeAccountID;
    store().save(selected);
    AppModel& appModel = makeModel();

    // Nothing selected: the first Ravev account, the first machine, its folder.
    NewChatSheetState& fresh = sheet();
    fresh.appear();
    // The store's first open seeded its own accounts beside the fixture's.
    const auto firstRavev = std::find_if(appModel.accounts().begin(), appModel.accounts().end(),
                                         [](const Account& account) { return account.provider == Provider::ravev; });
    ASSERT_NE(firstRavev, appModel.accounts().end());
    EXPECT_EQ(fresh.accountID(), firstRavev->id);
    EXPECT_EQ(fresh.hostID(), appModel.hosts().first().id);
    EXPECT_EQ(fresh.directory(), appModel.hosts().first().workDirectory);
    // No value means that the account's default model is used, not that the choice failed.
    EXPECT_EQ(fresh.selectedModelID(), std::nullopt);
    dropSheet();

    // The selected chat's account (Claude: "sonnet"), machine and folder.
    appModel.selectThread("S");
    // Selecting loads the chat in the background, and the sheet reads the selection in appear(),
    // so the load has to be over first.
    ASSERT_TRUE(waitForSelectionLoad());
    NewChatSheetState& fromChat = sheet();
    fromChat.appear();
    EXPECT_EQ(fromChat.accountID(), claudeAccountID);
    EXPECT_EQ(fromChat.hostID(), remoteHostID);
    EXPECT_EQ(fromChat.directory(), "/srv/selected");
    EXPECT_EQ(fromChat.selectedModelID(), "sonnet");
    // A second appearance changes none of the user's choices.
    fromChat.setDirectory("/ailleurs");
    fromChat.appear();
    EXPECT_EQ(fromChat.directory(), "/ailleurs");
    dropSheet();

    // What the window passed wins.
    NewChatSheetState& preferred = sheet();
    // Has to come before appear(), which does the seeding. The chat "S" is still selected with
    // another account, machine and folder, so the checks below show that the passed values take
    // precedence.
    preferred.setPreferred(openRouterAccountID, hostID, QString("/"));
    preferred.appear();
    EXPECT_EQ(preferred.accountID(), openRouterAccountID);
    EXPECT_EQ(preferred.hostID(), hostID);
    EXPECT_EQ(preferred.directory(), "/");
    EXPECT_EQ(preferred.selectedProjectName(), "Sans projet");
}

TEST_F(NewChatSheetTest, MenusFollowTheAccountsProvider)
{
    seedWorkspace();
    makeModel();
    NewChatSheetState& state = sheet();
    state.appear();
    // Each row gives an account and what the menus must show for it. "NOBODY" is an id that
    // matches no account and must give neutral texts instead of failing. A null modelTitle means
    // that the expected title is looked up in the account's catalogue.
    const struct {
        QString account;
        const char* symbol;
        const char* title;
        bool canRefresh;
        bool showsDefaultRow;
        bool showsCustomModel;
        bool showsModelIDs;
        const char* modelTitle;
    } cases[] = {
        {claudeAccountID, "asterisk", "Claude · ", false, false, true, false, "Claude Sonnet"},
        {accountID, "sparkle", "Ravev · ", true, true, true, false, "Modèle par défaut"},
        {openRouterAccountID, "network", "OpenRouter · ", true, true, false, true, nullptr},
        {"NOBODY", "person.crop.circle", "Choisir un compte", false, true, true, false, "Modèle par défaut"},
    };
    for (const auto& c : cases) {
        // Set again before each change of account, so that the empty effort checked below can only
        // come from chooseAccount().
        state.setSelectedEffort(QString("high"));
        state.chooseAccount(c.account);
        EXPECT_EQ(state.accountSymbol(), c.symbol) << c.symbol;
        EXPECT_TRUE(state.accountTitle().startsWith(QString::fromUtf8(c.title))) << c.symbol;
        const ModelPickerInputs& inputs = state.picker()->inputs();
        EXPECT_EQ(inputs.canRefresh, c.canRefresh) << c.symbol;
        EXPECT_EQ(inputs.showsDefaultModelRow, c.showsDefaultRow) << c.symbol;
        EXPECT_EQ(inputs.showsCustomModel, c.showsCustomModel) << c.symbol;
        EXPECT_EQ(inputs.showsModelIDs, c.showsModelIDs) << c.symbol;
        // No title: the name of the option the catalogue marks as its default.
        QString expectedTitle = QString::fromUtf8(c.modelTitle);
        if (!c.modelTitle)
            for (const ModelOption& option : model().ravevModelOptions(c.account, state.hostID()))
                if (option.isDefault) expectedTitle = option.name;
        // Keeps the title check meaningful: if no option were marked as default, the expected
        // title would be empty and an empty title would pass.
        EXPECT_FALSE(expectedTitle.isEmpty()) << c.symbol;
        EXPECT_EQ(state.selectedModelTitle(), expectedTitle) << c.symbol;
        EXPECT_EQ(state.selectedEffort(), std::nullopt) << "an account change clears the effort";
        // The key joins account and machine, since the options are asked for with both.
        EXPECT_EQ(state.modelCatalogKey(), c.account + ":" + state.hostID());
    }
    // A chosen id the catalogue does not list reads by its readable name.
    state.chooseAccount(accountID);
    // The id is trimmed as it is saved, so "  opus  " is stored as "opus".
    state.saveCustomModel("  opus  ");
    EXPECT_EQ(state.selectedModelID(), "opus");
    EXPECT_EQ(state.selectedModelTitle(), "Opus");

    // The machine menu: the folder follows the machine, the worktree entry needs a project.
    state.setDirectory("/");
    EXPECT_FALSE(state.worktreeAvailable());
    // Asking for a worktree while the folder is "/" has no effect: there is no project to make one
    // from, and makeWorktree() stays false.
    state.chooseFolderMode(true);
    EXPECT_FALSE(state.makeWorktree());
    state.chooseHost(remoteHostID);
    // "/" means no project on any machine, so it survives the change of machine, where another
    // folder would be replaced.
    EXPECT_EQ(state.directory(), "/");
    EXPECT_EQ(state.folderEntryTitle(), "Dossier distant");
    EXPECT_EQ(state.environmentSymbol(), "server.rack");
    state.setDirectory("/srv/app");
    state.chooseFolderMode(true);
    EXPECT_EQ(state.environmentSymbol(), "arrow.triangle.branch");
    state.setHostID("NOWHERE");
    EXPECT_EQ(state.environmentTitle(), "Machine");
}

TEST_F(NewChatSheetTest, CanCreateChecksInOrder)
{
    makeModel();
    NewChatSheetState& state = sheet();
    state.appear();
    state.setPrompt("Bonjour");
    // Proves that the starting state can create. Each case below makes its change from that same
    // state, so a refusal comes from that change alone.
    ASSERT_TRUE(state.canCreate());
    // Surrounding blanks are ignored, so "  /srv/app \n" counts as absolute, while "~/src" does
    // not because the tilde is not expanded. Image mode adds two conditions of its own, readiness
    // and a model id; the last three image cases show that both are needed.
    const struct {
        const char* name;
        std::function<void(NewChatSheetState&)> change;
        bool expected;
    } cases[] = {
        {"unknown account", [](NewChatSheetState& s) { s.setAccountID("NOBODY"); }, false},
        {"unknown machine", [](NewChatSheetState& s) { s.setHostID("NOWHERE"); }, false},
        {"relative folder", [](NewChatSheetState& s) { s.setDirectory("src"); }, false},
        {"tilde folder", [](NewChatSheetState& s) { s.setDirectory("~/src"); }, false},
        {"blank folder", [](NewChatSheetState& s) { s.setDirectory("  "); }, false},
        {"spaced absolute folder", [](NewChatSheetState& s) { s.setDirectory("  /srv/app \n"); }, true},
        {"blank prompt", [](NewChatSheetState& s) { s.setPrompt(" \n"); }, false},
        {"image mode not ready", [](NewChatSheetState& s) { s.setImageMode(true); }, false},
        {"image mode ready",
         [](NewChatSheetState& s) {
             s.setImageMode(true);
             s.setImageReady(true);
             s.setImageModelID("img");
         },
         true},
        {"image mode without a model",
         [](NewChatSheetState& s) {
             s.setImageMode(true);
             s.setImageReady(true);
         },
         false},
    };
    // A new sheet per case keeps one case's change from leaking into the next, while the model is
    // shared.
    for (const auto& c : cases) {
        dropSheet();
        NewChatSheetState& fresh = sheet();
        fresh.appear();
        fresh.setPrompt("Bonjour");
        c.change(fresh);
        EXPECT_EQ(fresh.canCreate(), c.expected) << c.name;
    }
}

// The path field on this computer: a path that names no folder here is refused under the field
// and becomes neither the folder nor a project of the list; on a remote machine it is taken as
// typed.
TEST_F(NewChatSheetTest, ATypedPathBecomesTheFolderOnlyWhenItIsOneHere)
{
    const QString home = Sandbox::home();
    const QString workshop = home + "/atelier";
    QDir().mkpath(workshop);
    // The temporary QFile creates an empty file and closes it at the end of the statement. It
    // exists so that a path can be present on disk and still not be a folder.
    QFile(home + "/notes.txt").open(QIODevice::WriteOnly);
    makeModel();
    // A refused path leaves the folder as it was, here the home folder. Blanks are ignored for the
    // check but kept in the folder: "  <path> " is accepted and stored as typed. An emptied field
    // is accepted too, without an error, and leaves an empty folder. The doubled home path is what
    // results from typing a full path after the one already in the field.
    const struct {
        const char* name;
        QString host;
        QString typed;
        QString directory; // after typing
        QString error;
    } cases[] = {
        {"an existing folder", hostID, workshop, workshop, ""},
        {"with spaces around it", hostID, "  " + workshop + " ", "  " + workshop + " ", ""},
        {"typed onto the prefilled one", hostID, home + home + "/atelier", home,
         "Dossier introuvable : " + home + home + "/atelier"},
        {"a file", hostID, home + "/notes.txt", home, "Dossier introuvable : " + home + "/notes.txt"},
        {"relative", hostID, "atelier", home, "Dossier introuvable : atelier"},
        {"a tilde", hostID, "~/atelier", home, "Dossier introuvable : ~/atelier"},
        {"emptied", hostID, "", "", ""},
        {"on the remote machine", remoteHostID, "/srv/nouveau", "/srv/nouveau", ""},
    };
    for (const auto& c : cases) {
        dropSheet();
        NewChatSheetState& state = sheet();
        state.appear();
        // The machine is set before the folder because it decides whether a typed path is checked
        // on this disk.
        state.setHostID(c.host);
        state.setDirectory(c.host == hostID ? home : "/home/zudev-test");
        state.typeDirectory(c.typed);
        EXPECT_EQ(state.directory(), c.directory) << c.name;
        EXPECT_EQ(state.typedDirectoryError(), c.error) << c.name;
        // The list holds typed folders trimmed, so the search for the row uses the trimmed text.
        const QString refused = c.typed.trimmed();
        const bool listed = std::any_of(state.projects().begin(), state.projects().end(),
                                        [&](const NewChatProject& project) { return project.directory == refused; });
        // A typed path is a project exactly when it was accepted and is not empty, which covers
        // both the refused paths and the emptied field.
        EXPECT_EQ(listed, c.error.isEmpty() && !refused.isEmpty()) << c.name;
    }

    // The message goes with the next folder, typed or chosen, and with a change of machine.
    NewChatSheetState& state = sheet();
    // The loop's last case left this sheet on the remote machine, where the missing folder would
    // be accepted without a message.
    state.setHostID(hostID);
    state.typeDirectory(home + "/ailleurs");
    ASSERT_FALSE(state.typedDirectoryError().isEmpty());
    state.typeDirectory(workshop);
    EXPECT_EQ(state.typedDirectoryError(), QString());
    state.typeDirectory(home + "/ailleurs");
    // A project's id is the machine id, a null character and the folder. The null character cannot
    // occur in a path, so the two parts stay distinct.
    state.chooseProject(hostID + QChar(0) + QString("/"));
    EXPECT_EQ(state.typedDirectoryError(), QString());
    state.typeDirectory(home + "/ailleurs");
    ASSERT_FALSE(state.typedDirectoryError().isEmpty());
    state.setHostID(remoteHostID);
    EXPECT_EQ(state.typedDirectoryError(), QString());
}

TEST_F(NewChatSheetTest, CreatingRunsItsStepsInOrder)
{
    makeModel();
    NewChatSheetState& state = sheet();
    state.appear();
    const QString attachmentPath = writeFile("note.txt", "contenu");
    state.addAttachment(QUrl::fromLocalFile(attachmentPath));
    // The copy has to arrive before createChat(), or the chat would be made without the
    // attachment.
    settleCopies();
    ASSERT_EQ(state.pendingAttachments().size(), 1);
    state.setPrompt("  Corrige le test  ");
    state.setDirectory(" " + Sandbox::home() + " ");

    // Signals of the sheet and of the model go into one list, so their order relative to each
    // other can be checked. The attachments change twice: once as they pass to the new chat's
    // draft and once as sending empties it.
    QStringList effects;
    QObject::connect(&state, &NewChatSheetState::creatingChanged, [&](bool on) {
        effects << (on ? "creating" : "done");
    });
    QObject::connect(&model(), &AppModel::selectedThreadIDChanged, [&] { effects << "selected"; });
    QObject::connect(&model(), &AppModel::draftAttachmentsChanged, [&] { effects << "attachments"; });
    QObject::connect(&state, &NewChatSheetState::closeRequested, [&] {
        effects << "close";
        // The sheet still counts as creating while it asks to be closed; the flag falls only
        // afterwards, as "done" following "close" shows.
        EXPECT_TRUE(state.creating());
    });
    // Without a worktree the creation finishes inside this call, which is why the effects can be
    // checked right after it.
    state.createChat();
    EXPECT_EQ(effects, QStringList({"creating", "selected", "attachments", "attachments", "close", "done"}))
        << "the sent message empties the draft's attachments";
    EXPECT_FALSE(state.creating());
    // This flag lives in the object shared through lifetime() and records that the files have
    // changed owner, so the sheet's end must leave them alone.
    EXPECT_TRUE(state.lifetime()->attachmentsTransferred);

    const std::optional<ChatThread> created = model().selectedThread();
    ASSERT_TRUE(created);
    EXPECT_EQ(created->workDirectory, Sandbox::home());
    ScriptedRuntime* runtime = nullptr;
    // The runtime appears and receives its call some time after the creation. The condition
    // assigns the pointer as it polls, so it is valid once the wait succeeds.
    ASSERT_TRUE(waitUntil([&] { return (runtime = runtimes.last(created->id)) && !runtime->calls.isEmpty(); }));
    EXPECT_EQ(runtime->calls.first().messages.last().text, "Corrige le test");
    EXPECT_EQ(runtime->calls.first().attachments.size(), 1);

    // The sheet goes: the attachment's file belongs to the chat now.
    const QString copied = runtime->calls.first().attachments.first().localPath;
    dropSheet();
    EXPECT_TRUE(QFileInfo::exists(copied));
}

TEST_F(NewChatSheetTest, ARefusedCreationStaysInTheSheet)
{
    makeModel();
    NewChatSheetState& state = sheet();
    state.appear();
    state.setPrompt("Bonjour");
    // The account disappears behind the sheet's back.
    model().removeAccount(accountID);
    state.setAccountID(claudeAccountID);
    state.setHostID(hostID);
    // Going to an existing account and back makes the sheet hold the id of the removed one, which
    // canCreate() must then reject.
    state.setAccountID(accountID);
    ASSERT_FALSE(state.canCreate());
    state.createChat();
    EXPECT_EQ(state.validationError(), std::nullopt) << "nothing is tried while canCreate is false";

    // A refusal of the model itself: an unknown machine passed through a stale choice.
    state.setAccountID(claudeAccountID);
    QSignalSpy closes(&state, &NewChatSheetState::closeRequested);
    // Cleared beforehand, so that an empty value after the attempt shows that the refusal went to
    // the sheet and not to the model's general error.
    model().setErrorText(std::nullopt);
    // Store refusing the chat row.
    RawConnection raw(Database::defaultPath());
    // The trigger aborts any insertion into the threads table from a separate connection, so the
    // store itself refuses the chat. Its text "refusé" can then be recognised in the message the
    // sheet shows.
    ASSERT_TRUE(raw.exec("CREATE TRIGGER refuse BEFORE INSERT ON threads BEGIN SELECT RAISE(ABORT, 'refusé'); END;"));
    state.createChat();
    ASSERT_TRUE(state.validationError());
    EXPECT_TRUE(state.validationError()->contains("refusé")) << state.validationError()->toStdString();
    EXPECT_EQ(model().errorText(), std::nullopt);
    // The typed message stays and the sheet does not ask to close, so the user can try again.
    EXPECT_EQ(state.prompt(), "Bonjour");
    EXPECT_FALSE(state.creating());
    EXPECT_EQ(closes.count(), 0);
    // Another folder clears the message.
    state.setDirectory("/tmp");
    EXPECT_EQ(state.validationError(), std::nullopt);
}

TEST_F(NewChatSheetTest, AWorktreeChatSendsItsFirstTurnThere)
{
    GitRepo repository(Sandbox::temp() + "/repository");
    repository.write("README", "bonjour\n");
    // A worktree checks out a commit, so the repository needs at least one before the sheet can
    // make a chat in it.
    repository.commitAll();
    makeModel();
    NewChatSheetState& state = sheet();
    state.appear();
    state.setDirectory(repository.path());
    state.chooseFolderMode(true);
    state.setPrompt("Ajoute un test");
    QSignalSpy closes(&state, &NewChatSheetState::closeRequested);
    state.createChat();
    // With a worktree, createChat() returns while git still works. Meanwhile canCreate() is false,
    // which is what makes the second press harmless: one close request and one chat are counted
    // below.
    EXPECT_TRUE(state.creating());
    EXPECT_FALSE(state.canCreate());
    state.createChat(); // a second press does nothing
    ASSERT_TRUE(waitUntil([&] { return !state.creating(); }, 120000));
    EXPECT_EQ(state.validationError(), std::nullopt);
    EXPECT_EQ(closes.count(), 1);
    const std::optional<ChatThread> created = model().selectedThread();
    ASSERT_TRUE(created);
    // The chat works in the new folder and remembers the repository as its source. Git's own list
    // is asked as well, to confirm that the folder is a registered worktree and not a plain
    // directory.
    EXPECT_EQ(created->sourceDirectory, repository.path());
    EXPECT_TRUE(repository.git({"worktree", "list"}).contains(created->workDirectory));
    ScriptedRuntime* runtime = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (runtime = runtimes.last(created->id)) && !runtime->calls.isEmpty(); }));
    EXPECT_EQ(runtime->calls.first().messages.last().text, "Ajoute un test");
    EXPECT_EQ(model().threads().size(), 1);
}

TEST_F(NewChatSheetTest, AWorktreeOfANonRepositoryKeepsTheSheet)
{
    makeModel();
    NewChatSheetState& state = sheet();
    state.appear();
    // The sandbox's temporary folder exists but holds no repository, so the folder check passes
    // and it is making the worktree that fails.
    state.setDirectory(Sandbox::temp());
    state.chooseFolderMode(true);
    state.setPrompt("Bonjour");
    state.addAttachment(QUrl::fromLocalFile(writeFile("a.txt", "a")));
    settleCopies();
    state.createChat();
    ASSERT_TRUE(waitUntil([&] { return !state.creating(); }, 120000));
    ASSERT_TRUE(state.validationError());
    EXPECT_TRUE(state.validationError()->startsWith("Création du worktree impossible : "))
        << state.validationError()->toStdString();
    EXPECT_EQ(state.prompt(), "Bonjour");
    ASSERT_EQ(state.pendingAttachments().size(), 1);
    // On failure the files still belong to the sheet, so a new attempt can send them without
    // copying again.
    EXPECT_TRUE(QFileInfo::exists(state.pendingAttachments().first().localPath));
    // The failed worktree must not leave an empty chat behind.
    EXPECT_TRUE(model().threads().isEmpty());
}

// Closing the sheet while its worktree is made: nothing is sent and the previous chat comes
// back, but the message is the new chat's draft; on failure the copies go and the error shows.
// The window hears that the creation ended when the worktree is done, not when the sheet closes.
TEST_F(NewChatSheetTest, ASheetClosedDuringItsWorktreeLeavesTheMessageAsADraft)
{
    GitRepo repository(Sandbox::temp() + "/repository");
    repository.write("README", "bonjour\n");
    repository.commitAll();
    addThread("OLD", 1'800'000'000.0, hostID, Sandbox::home());
    makeModel();
    model().selectThread("OLD");
    ASSERT_TRUE(waitForSelectionLoad());

    // Both outcomes run over the same model, so each pass has to end with "OLD" selected and no
    // error left for the next.
    for (const bool fails : {false, true}) {
        NewChatSheetState& state = sheet();
        state.appear();
        state.setDirectory(fails ? Sandbox::temp() : repository.path());
        state.chooseFolderMode(true);
        state.setPrompt("  Garde-moi  ");
        state.addAttachment(QUrl::fromLocalFile(writeFile("piece.txt", "pièce")));
        settleCopies();
        ASSERT_EQ(state.pendingAttachments().size(), 1);
        const QString copy = state.pendingAttachments().first().localPath;
        // The ids known before the creation. The new chat is later found as the one that is not in
        // this set, since its id is not known in advance.
        const QSet<QString> before = [&] {
            QSet<QString> ids;
            for (const ChatThread& thread : model().threads()) ids.insert(thread.id);
            return ids;
        }();
        QObject window; // the window's view state, as the sheet's owner wires it
        // The window outlives the sheet. Once the sheet is destroyed its signal can no longer
        // fire, so the end of the creation has to reach the window through this view: "ended" is
        // not logged, yet the property goes back to false.
        state.setView(&window);
        QStringList signalled;
        QObject::connect(&state, &NewChatSheetState::creatingChanged, &window, [&](bool creating) {
            signalled << (creating ? "started" : "ended");
            window.setProperty("newChatCreating", creating);
        });
        state.createChat();
        // Runs while the worktree is still being made, since createChat() returns before git is
        // done.
        dropSheet();
        EXPECT_EQ(signalled, QStringList{"started"}) << "closing the sheet does not end the creation";
        EXPECT_TRUE(window.property("newChatCreating").toBool());
        EXPECT_TRUE(QFileInfo::exists(copy)) << "kept while the creation runs";
        // The two passes end differently: success adds a chat to the list, failure sets the
        // model's error, as there is no sheet left to show it in.
        ASSERT_TRUE(waitUntil([&] { return fails ? model().errorText().has_value() : model().threads().size() > before.size(); }, 120000));
        QCoreApplication::processEvents();
        EXPECT_FALSE(window.property("newChatCreating").toBool()) << "told once the worktree is done";
        ASSERT_TRUE(waitForSelectionLoad());
        EXPECT_EQ(model().selectedThreadID(), "OLD");
        if (fails) {
            EXPECT_TRUE(model().errorText()->startsWith("Création du worktree impossible : "));
            // Neither a sheet nor a chat owns the copy now, so it must be deleted.
            EXPECT_FALSE(QFileInfo::exists(copy));
            model().setErrorText(std::nullopt);
            continue;
        }
        QString made;
        for (const ChatThread& thread : model().threads())
            if (!before.contains(thread.id)) made = thread.id;
        ASSERT_FALSE(made.isEmpty());
        EXPECT_EQ(runtimes.last(made), nullptr) << "nothing sent";
        // The draft is read from the database and not from the model, which shows that the message
        // was really stored. Its text was trimmed, from "  Garde-moi  " to "Garde-moi".
        const Database::Draft draft = Database(std::nullopt, true).draft(made);
        EXPECT_EQ(draft.text, "Garde-moi");
        ASSERT_EQ(draft.attachments.size(), 1);
        // The path is the one the sheet had: the file changes owner and is not copied again.
        EXPECT_EQ(draft.attachments.first().localPath, copy);
        EXPECT_TRUE(QFileInfo::exists(copy));
    }
}

TEST_F(NewChatSheetTest, TheProjectListIsMadeWhileItsPopoverShows)
{
    seedWorkspace();
    addThread("A", 1'900'000'000.0, hostID, "/srv/alpha");
    addThread("B", 1'900'000'100.0, hostID, "/srv/beta");
    makeModel();
    NewChatSheetState& state = sheet();
    state.appear();
    // Reads the folders through the list model's own roles, as the view does, so the checks cover
    // what is displayed and not the sheet's inner list.
    const auto rows = [&] {
        QStringList directories;
        NewChatProjectListModel& list = *state.projectRows();
        for (int row = 0; row < list.rowCount(); ++row)
            directories.append(list.data(list.index(row), NewChatProjectListModel::SubtitleRole).toString());
        return directories;
    };
    EXPECT_TRUE(rows().isEmpty()) << "no list before the popover opens";

    state.setShowProjectOptions(true);
    const QStringList shown = rows();
    EXPECT_TRUE(shown.join(u'|').contains("/srv/alpha")) << qPrintable(shown.join(u'|'));
    EXPECT_TRUE(shown.join(u'|').contains("/srv/beta"));
    // Open, it follows the search.
    state.setProjectSearch("alpha");
    EXPECT_EQ(rows().size(), 1) << qPrintable(rows().join(u'|'));

    // Closed, it waits; it is made again as it opens.
    state.setShowProjectOptions(false);
    state.setProjectSearch("");
    // The search is empty again, but the closed list still has the single row for "alpha"; the
    // rows are made anew at the next opening.
    EXPECT_EQ(rows().size(), 1);
    state.setShowProjectOptions(true);
    EXPECT_EQ(rows(), shown);
}

TEST_F(NewChatSheetTest, ChoosingAFolderAsksTheWindowsPanel)
{
    makeModel();
    NewChatSheetState& state = sheet();
    state.appear();
    // The blanks are deliberate: the folder is kept as typed, while the panel must be given the
    // trimmed path to start from.
    state.setDirectory(" /srv/depart ");
    state.setProjectSearch("x");
    state.setShowProjectOptions(true);

    // Without a window nothing happens.
    state.chooseProjectFolder();
    QCoreApplication::processEvents();
    EXPECT_EQ(state.directory(), " /srv/depart ");

    QList<AppModel::FolderPanelRequest> requests;
    // The panel below captures this by reference, so changing it changes the next answer. No value
    // stands for a cancelled panel.
    std::optional<QString> answer = QString("/srv/choisi");
    model().setFolderPanel([&](const AppModel::FolderPanelRequest& request, auto done) {
        requests.append(request);
        done(answer);
    });
    state.chooseProjectFolder();
    // The request is queued and not made inside the call, so the events have to be processed
    // before the panel sees it.
    EXPECT_TRUE(requests.isEmpty()) << "asked on the next turn of the event loop";
    QCoreApplication::processEvents();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests.first().startFolder, "/srv/depart");
    EXPECT_EQ(state.directory(), "/srv/choisi");
    EXPECT_EQ(state.projectSearch(), "");
    EXPECT_FALSE(state.showProjectOptions());
    EXPECT_EQ(state.projects().first().directory, "/srv/choisi") << "a folder no chat uses comes first";

    // Cancelled, or answered after the sheet went: nothing changes.
    answer.reset();
    state.chooseProjectFolder();
    QCoreApplication::processEvents();
    EXPECT_EQ(state.directory(), "/srv/choisi");
    answer = QString("/srv/tard");
    state.chooseProjectFolder();
    // The sheet goes before its queued request runs, so the panel is not asked at all. The count
    // therefore stays at 2: the accepted request and the cancelled one.
    dropSheet();
    QCoreApplication::processEvents();
    EXPECT_EQ(requests.size(), 2);
}

TEST_F(NewChatSheetTest, TheWindowServesTheFolderPanel)
{
    makeModel();
    QStringList answers;
    const auto ask = [&](const QString& start) {
        // A cancelled request is logged as "(aucun)", which distinguishes it from a request that
        // got no answer and leaves no entry.
        model().chooseFolder({"Choisis", "Ouvrir", start},
                             [&](std::optional<QString> folder) { answers << folder.value_or("(aucun)"); });
    };
    {
        ContentViewState window;
        window.setModel(&model());
        QSignalSpy requests(&window, &ContentViewState::folderPanelRequested);
        ask("/srv/depart");
        ASSERT_EQ(requests.size(), 1);
        EXPECT_EQ(requests.first().at(0).toUrl(), QUrl::fromLocalFile("/srv/depart"));
        EXPECT_EQ(requests.first().at(1).toString(), "Choisis");
        EXPECT_EQ(requests.first().at(2).toString(), "Ouvrir");
        window.answerFolderPanel(QUrl::fromLocalFile("/srv/choisi"));
        ask(QString());
        // Without a start folder the address is empty, not a file address with an empty path.
        EXPECT_EQ(requests.last().at(0).toUrl(), QUrl());
        ask(QString()); // a new request cancels the open one
        window.answerFolderPanel(QUrl());
        // No request is open any more, as the empty answer before it closed the last one, so this
        // late folder is dropped.
        window.answerFolderPanel(QUrl::fromLocalFile("/trop/tard"));
        ask(QString()); // left open when the window goes
    }
    // The first entry is the chosen folder, the second the request replaced by a newer one, the
    // third the empty answer. The request still open as the window goes adds nothing.
    EXPECT_EQ(answers, QStringList({"/srv/choisi", "(aucun)", "(aucun)"}));
    ask(QString()); // no window: nothing happens
    EXPECT_EQ(answers.size(), 3);
}

TEST_F(NewChatSheetTest, PastesAndDropsArriveInOrder)
{
    makeModel();
    NewChatSheetState& state = sheet();
    state.appear();
    const QString first = writeFile("un.txt", "1");
    const QString second = writeFile("deux.md", "2");
    QDir().mkpath(Sandbox::temp() + "/dossier");

    QMimeData files;
    // Two files with a folder between them and a web address at the end. The files must arrive in
    // this order, and the folder must give an error without stopping the file after it.
    files.setUrls({QUrl::fromLocalFile(first), QUrl::fromLocalFile(Sandbox::temp() + "/dossier"),
                   QUrl::fromLocalFile(second), QUrl("https://example.com/x.png")});
    state.pasteAttachments(QUrl(), &files);
    settleCopies();
    QStringList names;
    for (const DraftAttachment& attachment : state.pendingAttachments()) names << attachment.name;
    EXPECT_EQ(names, QStringList({"un.txt", "deux.md"}));
    EXPECT_EQ(state.validationError(), "Seuls les fichiers réguliers peuvent être joints.");

    // Nothing in it can be attached, which must give a message of its own and not a silent
    // failure.
    const QMimeData empty;
    state.pasteAttachments(QUrl(), &empty);
    settleCopies();
    EXPECT_EQ(state.validationError(), "Aucune image dans le presse-papiers.");

    QMimeData image;
    image.setData("image/png", QByteArray("\x89PNG\r\n\x1a\n", 8));
    // The address ends in a slash and so offers no file name; the image gets the fallback name
    // with the extension of its type.
    image.setUrls({QUrl("https://example.com/a/../")});
    EXPECT_TRUE(state.receiveDroppedAttachments(image));
    QMimeData unsupported;
    unsupported.setText("texte");
    // The answer comes at once and tells whether the drop is taken; the copying itself follows
    // later, hence the wait below.
    EXPECT_FALSE(state.receiveDroppedAttachments(unsupported));
    settleCopies();
    ASSERT_EQ(state.pendingAttachments().size(), 3);
    EXPECT_EQ(state.pendingAttachments().last().name, "Image.png");
    // The folder a drop passes through must be gone once the attachment has its own copy.
    EXPECT_TRUE(dropFolders().isEmpty());

    // A file that cannot be read names itself.
    state.addAttachment(QUrl::fromLocalFile(Sandbox::temp() + "/absent.txt"));
    settleCopies();
    EXPECT_EQ(state.validationError(), "Lecture impossible : absent.txt");

    // Removing deletes the copy.
    const DraftAttachment removed = state.pendingAttachments().first();
    state.removeAttachment(removed.id);
    EXPECT_FALSE(QFileInfo::exists(removed.localPath));
    EXPECT_EQ(state.pendingAttachments().size(), 2);

    // Copies still running when the sheet goes are deleted when they arrive, like the others.
    const QList<DraftAttachment> left = state.pendingAttachments();
    // Not waited for on purpose: the sheet closes before the result of this copy is delivered.
    state.addAttachment(QUrl::fromLocalFile(first));
    dropSheet();
    settleCopies();
    for (const DraftAttachment& attachment : left) EXPECT_FALSE(QFileInfo::exists(attachment.localPath));
    // Checks the whole attachment folder, which includes the late copy whose path the test does
    // not know.
    EXPECT_TRUE(QDir(AttachmentStore::directory()).entryList(QDir::Files).isEmpty());
}

TEST_F(NewChatSheetTest, PastedTextGoesBackIntoThePrompt)
{
    makeModel();
    NewChatSheetState& state = sheet();
    state.appear();
    const QString longText = QString("ligne\n").repeated(1000);
    // A line break is added only if the prompt is not empty and does not end in one already:
    // "avant" gets one, "avant\n" does not.
    const struct {
        const char* prompt;
        const char* separator;
    } cases[] = {{"", ""}, {"avant", "\n"}, {"avant\n", ""}};
    for (const auto& c : cases) {
        state.setPrompt(QString::fromUtf8(c.prompt));
        state.addPastedTextAttachment(longText);
        settleCopies();
        ASSERT_EQ(state.pendingAttachments().size(), 1);
        const DraftAttachment pasted = state.pendingAttachments().first();
        EXPECT_TRUE(pasted.isPastedText());
        state.expandPastedTextAttachment(pasted.id);
        EXPECT_EQ(state.prompt(), QString::fromUtf8(c.prompt) + QString::fromUtf8(c.separator) + longText) << c.prompt;
        EXPECT_TRUE(state.pendingAttachments().isEmpty());
        // The text is in the prompt again, so both the attachment and its file must go, or the
        // message would carry it twice.
        EXPECT_FALSE(QFileInfo::exists(pasted.localPath));
    }

    // A pasted text that is no longer UTF-8 stays an attachment.
    state.setPrompt("garde");
    state.addPastedTextAttachment(longText);
    settleCopies();
    const DraftAttachment pasted = state.pendingAttachments().first();
    {
        QFile file(pasted.localPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The byte 0xFF does not occur in UTF-8, so the file can no longer be decoded. Opening for
        // writing empties it first, and the end of the block closes it before the sheet reads it.
        file.write("\xff\xfe invalide");
    }
    state.expandPastedTextAttachment(pasted.id);
    ASSERT_TRUE(state.validationError());
    EXPECT_TRUE(state.validationError()->contains("UTF-8"));
    // Prompt and attachment both stay as they were, so a failed expansion loses nothing.
    EXPECT_EQ(state.prompt(), "garde");
    EXPECT_EQ(state.pendingAttachments().size(), 1);
}

// A worktree on the test machine: made there, its chat selected and its first turn sent.
class RemoteNewChatSheetTest : public NewChatSheetTest {
protected:
    // The base fixture comes first. If the server cannot be used, the failure raised here makes
    // the test framework skip the test's body; TearDown() still runs.
    void SetUp() override
    {
        NewChatSheetTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(SshServer::require());
    }
    void TearDown() override
    {
        // The SSH connections are closed before the base class removes the model and the
        // environment they were opened for.
        SshServer::closeMasterConnections();
        NewChatSheetTest::TearDown();
    }
};

TEST_F(RemoteNewChatSheetTest, AWorktreeOnTheRemoteMachine)
{
    // A fresh identifier gives each run its own folder, so remains of an earlier run do not get in
    // the way.
    const QString repository = SshServer::home() + "/depot-" + newIdentifier();
    // The commands are chained so that the first failure ends the run and shows in the status. The
    // commit names its author on the command line, so it does not depend on git settings on that
    // machine.
    const SshServer::Result made = SshServer::runAsUser(
        "git init -q -b main " + repository + " && cd " + repository +
        " && echo hi > README && git add README && git -c user.name=t -c user.email=t@example.com commit -q -m first");
    ASSERT_EQ(made.status, 0) << made.output.constData();
    makeModel();
    NewChatSheetState& state = sheet();
    state.appear();
    state.chooseHost(remoteHostID);
    state.setDirectory(repository);
    state.chooseFolderMode(true);
    state.setPrompt("Regarde le README");
    // The account's sign-in, copied to the machine before the first turn.
    Sandbox::writeFile(localProfileDirectory(state.accountID(), Provider::ravev) + "/auth.json", R"({"token":"t"})");
    state.createChat();
    ASSERT_TRUE(waitUntil([&] { return !state.creating(); }, 120000));
    EXPECT_EQ(state.validationError(), std::nullopt);
    const std::optional<ChatThread> created = model().selectedThread();
    ASSERT_TRUE(created);
    EXPECT_EQ(created->hostID, remoteHostID);
    EXPECT_EQ(created->sourceDirectory, repository);
    // The list comes from git on the remote machine, which proves that the worktree was made there
    // and not on this computer.
    const SshServer::Result list = SshServer::runAsUser("git -C " + repository + " worktree list");
    EXPECT_TRUE(list.output.contains(created->workDirectory.toUtf8())) << list.output.constData();
    ScriptedRuntime* runtime = nullptr;
    // Looks for a "send" call with messages instead of taking the first call, and fetches the
    // runtime again each time, because it may not exist yet when polling starts.
    const auto sent = [&]() -> const ScriptedRuntime::Call* {
        if (!(runtime = runtimes.last(created->id))) return nullptr;
        for (const ScriptedRuntime::Call& call : runtime->calls)
            if (call.name == "send" && !call.messages.isEmpty()) return &call;
        return nullptr;
    };
    // If the wait fails, the model's error is printed, since a failure after the creation is
    // reported there and no longer in the sheet.
    ASSERT_TRUE(waitUntil([&] { return sent() != nullptr; }))
        << model().errorText().value_or(QString()).toStdString();
    EXPECT_EQ(sent()->messages.last().text, "Regarde le README");
    SshServer::runAsUser("rm -rf " + repository + " " + created->workDirectory);
}
