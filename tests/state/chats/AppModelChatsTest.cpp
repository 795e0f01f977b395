#include "state/AppModelFixture.h"

#include "code/workspace/GitFixture.h"
#include "model/StoreFixture.h"
#include "platform/Identifiers.h"
#include "platform/UserDefaults.h"
#include "support/SshServer.h"

#include <QDir>
#include <QFileInfo>
#include <QThreadPool>

namespace {
std::optional<ChatThread> findThread(const QList<ChatThread>& threads, const QString& id)
{
    for (const ChatThread& thread : threads)
        if (thread.id == id) return thread;
    return std::nullopt;
}

std::optional<ChatThread> storedThread(const QString& id)
{
    return findThread(Database(std::nullopt, true).threads(), id);
}

// Makes every write of a chat row fail with `message` until the returned trigger is dropped.
void refuseThreadWrites(const QString& message)
{
    RawConnection raw(Database::defaultPath());
    ASSERT_TRUE(raw.exec("CREATE TRIGGER refuse_insert BEFORE INSERT ON threads BEGIN SELECT RAISE(ABORT, '" + message +
                         "'); END; CREATE TRIGGER refuse_update BEFORE UPDATE ON threads BEGIN SELECT RAISE(ABORT, '" +
                         message + "'); END;"))
        << qPrintable(raw.lastError);
}
} // namespace

class AppModelChats : public AppModelTest {
protected:
    // Runs a worktree creation and waits for its completion; the completion's text.
    std::optional<QString> createWorktreeChat(AppModel& model, const QString& account, const QString& host,
                                              const QString& source, const std::optional<QString>& root,
                                              const std::optional<QString>& modelID = std::nullopt,
                                              const std::optional<QString>& effort = std::nullopt)
    {
        int calls = 0;
        std::optional<QString> result;
        model.createWorktreeThread(account, host, source, modelID, effort, root, [&](std::optional<QString> text) {
            ++calls;
            result = text;
        });
        EXPECT_TRUE(waitUntil([&] { return calls > 0; }, 120000));
        QCoreApplication::processEvents();
        EXPECT_EQ(calls, 1);
        return result;
    }

    // The chats of the model that were not there before.
    QList<ChatThread> newThreads(AppModel& model, const QSet<QString>& before)
    {
        QList<ChatThread> made;
        for (const ChatThread& thread : model.threads())
            if (!before.contains(thread.id)) made.append(thread);
        return made;
    }
    QSet<QString> threadIDs(AppModel& model)
    {
        QSet<QString> ids;
        for (const ChatThread& thread : model.threads()) ids.insert(thread.id);
        return ids;
    }
};

TEST_F(AppModelChats, CreatesAndSelectsAChatInAFolder)
{
    AppModel& model = makeModel();
    const QString folder = Sandbox::home() + "/project";
    const Date now = clock.now();

    ASSERT_TRUE(model.createThread(accountID, hostID, "  " + folder + "\n", QString(" gpt-5 \t"), QString("HIGH")));
    ASSERT_TRUE(model.selectedThreadID());
    const std::optional<ChatThread> made = storedThread(*model.selectedThreadID());
    ASSERT_TRUE(made);
    EXPECT_TRUE(isUUIDText(made->id));
    EXPECT_EQ(made->title, "Nouveau chat");
    EXPECT_EQ(made->accountID, accountID);
    EXPECT_EQ(made->hostID, hostID);
    EXPECT_EQ(made->workDirectory, folder);
    EXPECT_EQ(made->createdAt, now);
    EXPECT_EQ(made->updatedAt, now);
    EXPECT_EQ(made->model, "gpt-5");
    EXPECT_EQ(made->reasoningEffort, "high");
    EXPECT_FALSE(made->archivedAt || made->sourceDirectory || made->worktreeBranch || made->isPinned || made->isReady);
    EXPECT_EQ(findThread(model.threads(), made->id), made) << "the lists were reloaded";
    EXPECT_EQ(model.selectedHostID(), hostID);
    EXPECT_EQ(UserDefaults::shared().string("lastSelectedThreadID"), made->id);
}

TEST_F(AppModelChats, RefusedCreationsSetErrorTextAndStoreNothing)
{
    AppModel& model = makeModel();
    struct Case {
        const char* name;
        QString account;
        QString host;
        QString folder;
        QString error;
    };
    const Case cases[] = {
        {"unknown account", "NOBODY", hostID, "/srv/app", "Compte ou machine introuvable."},
        {"unknown machine", accountID, "NOWHERE", "/srv/app", "Compte ou machine introuvable."},
        {"relative folder", accountID, hostID, "srv/app", "Le dossier de travail doit être un chemin absolu."},
        {"blank folder", accountID, hostID, " \n", "Le dossier de travail doit être un chemin absolu."},
    };
    const int before = model.threads().size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model.setErrorText(std::nullopt);
        EXPECT_FALSE(model.createThread(c.account, c.host, c.folder, std::nullopt, std::nullopt));
        EXPECT_EQ(model.errorText(), c.error);
    }
    EXPECT_EQ(Database(std::nullopt, true).threads().size(), before);
    EXPECT_FALSE(model.selectedThreadID());

    refuseThreadWrites("écriture refusée");
    model.setErrorText(std::nullopt);
    EXPECT_FALSE(model.createThread(accountID, hostID, "/srv/app", std::nullopt, std::nullopt));
    EXPECT_EQ(model.errorText(), "écriture refusée");
    EXPECT_FALSE(model.selectedThreadID());
}

TEST_F(AppModelChats, ModelsAreTrimmedAndEffortsKeptOnlyWhenOffered)
{
    AppModel& model = makeModel();
    struct Case {
        const char* name;
        QString account;
        std::optional<QString> modelID;
        std::optional<QString> effort;
        std::optional<QString> storedModel;
        std::optional<QString> storedEffort;
    };
    const Case cases[] = {
        {"nothing given", accountID, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"blank model", accountID, QString("  \n"), QString("low"), std::nullopt, QString("low")},
        {"capitals offered by Ravev", accountID, QString("gpt"), QString("XHigh"), QString("gpt"), QString("xhigh")},
        {"effort not offered", accountID, QString("gpt"), QString("ultra"), QString("gpt"), std::nullopt},
        {"empty effort", accountID, std::nullopt, QString(""), std::nullopt, std::nullopt},
        {"Claude without a model", claudeAccountID, std::nullopt, QString("MEDIUM"), std::nullopt, QString("medium")},
        {"Claude model not in a catalogue", claudeAccountID, QString("opus"), QString("high"), QString("opus"),
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(model.createThread(c.account, hostID, "/srv/app", c.modelID, c.effort));
        const std::optional<ChatThread> made = findThread(model.threads(), *model.selectedThreadID());
        ASSERT_TRUE(made);
        EXPECT_EQ(made->model, c.storedModel);
        EXPECT_EQ(made->reasoningEffort, c.storedEffort);
    }
    EXPECT_EQ(model.validatedReasoningEffort(QString("high"), std::nullopt, "NOBODY", hostID), std::nullopt);
}

TEST_F(AppModelChats, ACatalogueDecidesTheEffortsOfItsModels)
{
    addThread("A");
    AppModel& model = makeModel();
    ASSERT_TRUE(loadCatalogue(accountID, hostID,
                              R"([{"model": "fast", "displayName": "Fast", "isDefault": true,
                                   "supportedReasoningEfforts": ["minimal", "low"], "defaultReasoningEffort": "low"},
                                  {"model": "deep", "displayName": "Deep"}])"));

    EXPECT_EQ(model.validatedReasoningEffort(QString("MINIMAL"), QString("fast"), accountID, hostID), "minimal");
    EXPECT_EQ(model.validatedReasoningEffort(QString("minimal"), std::nullopt, accountID, hostID), "minimal")
        << "no model: the default entry";
    EXPECT_EQ(model.validatedReasoningEffort(QString("high"), QString("fast"), accountID, hostID), std::nullopt);
    EXPECT_EQ(model.validatedReasoningEffort(QString("xhigh"), QString("deep"), accountID, hostID), "xhigh")
        << "an entry without efforts falls back to the provider's";
}

TEST_F(AppModelChats, CreatingAChatInAHiddenProjectShowsItAgain)
{
    const QString project = "/srv/app";
    const QString source = "/srv/app-src";
    store().save(ProjectConfiguration{hostID, project, "App", {project, source}, false, "Projets", true});
    store().save(ProjectConfiguration{hostID, "/srv/other", "Autre", {"/srv/other"}, false, "Projets", true});
    store().save(ProjectConfiguration{remoteHostID, project, "App distante", {project}, false, "Projets", true});
    AppModel& model = makeModel();
    const auto hidden = [&](const QString& host, const QString& directory) {
        for (const ProjectConfiguration& configuration : model.projectConfigurations())
            if (configuration.hostID == host && configuration.directory == directory) return configuration.isHidden;
        ADD_FAILURE() << "no configuration for " << qPrintable(directory);
        return false;
    };

    ASSERT_TRUE(model.createThread(accountID, hostID, source + "\n", std::nullopt, std::nullopt));
    EXPECT_FALSE(hidden(hostID, project)) << "a source folder of the project";
    EXPECT_TRUE(hidden(hostID, "/srv/other"));
    EXPECT_TRUE(hidden(remoteHostID, project)) << "another machine's project";

    ASSERT_TRUE(model.saveProject(ProjectConfiguration{hostID, project, "App", {project}, false, "Projets", true}));
    ASSERT_TRUE(model.createThread(accountID, hostID, project, std::nullopt, std::nullopt));
    EXPECT_FALSE(hidden(hostID, project)) << "the project's own folder";
    const bool shown = std::any_of(model.projectGroups().begin(), model.projectGroups().end(),
                                   [&](const ProjectGroup& group) { return group.directory == project; });
    EXPECT_TRUE(shown);
}

TEST_F(AppModelChats, WithoutAStoreNothingIsCreatedNorAnyWorktreeMade)
{
    QDir().mkpath(Database::defaultPath()); // a folder where the store file should be
    GitRepo repository(Sandbox::temp() + "/repository");
    repository.write("README", "bonjour\n");
    repository.commitAll();
    const QString root = Sandbox::temp() + "/worktrees";

    AppModel model;
    ASSERT_EQ(model.database(), nullptr);
    model.setErrorText(std::nullopt);
    EXPECT_FALSE(model.createThread(accountID, hostID, "/srv/app", std::nullopt, std::nullopt));
    EXPECT_EQ(model.errorText(), "Base locale indisponible.");

    std::optional<QString> result = QString("pas appelé");
    model.createWorktreeThread(accountID, hostID, repository.path(), std::nullopt, std::nullopt, root,
                               [&](std::optional<QString> text) { result = text; });
    EXPECT_EQ(result, "Base locale indisponible.");
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_FALSE(QFileInfo::exists(root));
    EXPECT_EQ(repository.git({"worktree", "list"}).count('\n'), 0) << "only the main working tree";
}

TEST_F(AppModelChats, WorktreeChatOnALocalRepository)
{
    GitRepo repository(Sandbox::temp() + "/repository");
    repository.write("README", "bonjour\n");
    repository.commitAll();
    AppModel& model = makeModel();
    const QSet<QString> before = threadIDs(model);
    const QString root = Sandbox::temp() + "/worktrees";

    EXPECT_EQ(createWorktreeChat(model, accountID, hostID, repository.path(), root, QString(" gpt "), QString("LOW")),
              std::nullopt);
    const QList<ChatThread> made = newThreads(model, before);
    ASSERT_EQ(made.size(), 1);
    const ChatThread& thread = made.first();
    EXPECT_EQ(thread.workDirectory, root + "/" + thread.id);
    EXPECT_EQ(thread.sourceDirectory, repository.path());
    EXPECT_EQ(thread.worktreeBranch, "zudev/" + thread.id.toLower());
    EXPECT_EQ(thread.title, "Nouveau chat");
    EXPECT_EQ(thread.model, "gpt");
    EXPECT_EQ(thread.reasoningEffort, "low");
    EXPECT_EQ(thread.createdAt, thread.updatedAt);
    EXPECT_EQ(model.selectedThreadID(), thread.id);
    EXPECT_EQ(model.selectedHostID(), hostID);
    EXPECT_EQ(storedThread(thread.id), thread);
    EXPECT_EQ(GitRepo(thread.workDirectory).git({"rev-parse", "--abbrev-ref", "HEAD"}), *thread.worktreeBranch);
}

TEST_F(AppModelChats, WorktreeFailuresReachTheCompletion)
{
    GitRepo repository(Sandbox::temp() + "/repository");
    repository.write("README", "bonjour\n");
    repository.commitAll();
    AppModel& model = makeModel();
    const QSet<QString> before = threadIDs(model);
    const QString root = Sandbox::temp() + "/worktrees";

    // Checked before anything runs: the completion is called at once.
    std::optional<QString> immediate;
    model.createWorktreeThread("NOBODY", hostID, repository.path(), std::nullopt, std::nullopt, root,
                               [&](std::optional<QString> text) { immediate = text; });
    EXPECT_EQ(immediate, "Compte ou machine introuvable.");
    model.createWorktreeThread(accountID, "NOWHERE", repository.path(), std::nullopt, std::nullopt, root,
                               [&](std::optional<QString> text) { immediate = text; });
    EXPECT_EQ(immediate, "Compte ou machine introuvable.");

    EXPECT_EQ(createWorktreeChat(model, accountID, hostID, "relatif", root),
              "Le dossier source doit être un chemin absolu.");
    const std::optional<QString> notGit = createWorktreeChat(model, accountID, hostID, Sandbox::temp(), root);
    ASSERT_TRUE(notGit);
    EXPECT_TRUE(notGit->startsWith("Création du worktree impossible : ")) << qPrintable(*notGit);

    // The store refuses the chat: its text is reported and the worktree stays on disk.
    refuseThreadWrites("chat refusé");
    EXPECT_EQ(createWorktreeChat(model, accountID, hostID, repository.path(), root), "chat refusé");
    EXPECT_EQ(QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);
    EXPECT_TRUE(newThreads(model, before).isEmpty());
    EXPECT_FALSE(model.selectedThreadID());
}

TEST_F(AppModelChats, RenamingTrimsTheTitleAndKeepsTheActivityTime)
{
    const ChatThread original = addThread("A", 1'800'000'000.0);
    addThread("B");
    AppModel& model = makeModel();
    const int revision = model.sidebarRevision();

    model.renameThread("A", "  Nouveau nom \n");
    ChatThread renamed = original;
    renamed.title = "Nouveau nom";
    EXPECT_EQ(findThread(model.threads(), "A"), renamed);
    EXPECT_EQ(storedThread("A"), renamed) << "updatedAt left as it was";
    EXPECT_EQ(model.sidebarRevision(), revision + 1);

    struct Case {
        const char* name;
        QString id;
        QString title;
    };
    const Case ignored[] = {{"blank title", "A", " \t\n"}, {"empty title", "A", ""}, {"unknown chat", "Z", "Titre"}};
    for (const Case& c : ignored) {
        SCOPED_TRACE(c.name);
        model.renameThread(c.id, c.title);
        EXPECT_EQ(findThread(model.threads(), "A"), renamed);
        EXPECT_EQ(model.sidebarRevision(), revision + 1);
        EXPECT_EQ(model.errorText(), std::nullopt);
    }

    refuseThreadWrites("renommage refusé");
    model.renameThread("A", "Autre nom");
    EXPECT_EQ(model.errorText(), "renommage refusé");
    EXPECT_EQ(findThread(model.threads(), "A"), renamed) << "the list keeps the old title";
}

TEST_F(AppModelChats, PinningChangesOnlyActiveChatsThatNeedIt)
{
    addThread("A");
    ChatThread archived = addThread("ARCHIVED");
    archived.archivedAt = Date{1'800'000'100.0};
    store().save(archived);
    AppModel& model = makeModel();
    const int revision = model.sidebarRevision();

    model.setThreadPinned("A", true);
    EXPECT_TRUE(findThread(model.threads(), "A")->isPinned);
    EXPECT_TRUE(storedThread("A")->isPinned);
    EXPECT_EQ(model.sidebarRevision(), revision + 1);

    model.setThreadPinned("A", true); // already pinned: nothing written, nothing published
    model.setThreadPinned("ARCHIVED", true);
    model.setThreadPinned("Z", true);
    EXPECT_EQ(model.sidebarRevision(), revision + 1);
    EXPECT_FALSE(storedThread("ARCHIVED")->isPinned);

    refuseThreadWrites("épinglage refusé");
    model.setThreadPinned("A", false);
    EXPECT_EQ(model.errorText(), "épinglage refusé");
    EXPECT_TRUE(findThread(model.threads(), "A")->isPinned);
}

// Worktree chats of a remote machine, over the test sshd.
class RemoteAppModelChats : public AppModelChats {
protected:
    void SetUp() override
    {
        AppModelChats::SetUp();
        ASSERT_NO_FATAL_FAILURE(SshServer::require());
    }
    void TearDown() override
    {
        SshServer::closeMasterConnections();
        AppModelChats::TearDown();
    }
};

TEST_F(RemoteAppModelChats, WorktreeChatInTheRemoteHome)
{
    const QString repository = SshServer::home() + "/repository-" + newIdentifier();
    const SshServer::Result made = SshServer::runAsUser(
        "git init -q -b main " + repository + " && cd " + repository +
        " && echo hi > README && git add README && git -c user.name=t -c user.email=t@example.com commit -q -m first");
    ASSERT_EQ(made.status, 0) << made.output.constData();
    AppModel& model = makeModel();
    const QSet<QString> before = threadIDs(model);

    EXPECT_EQ(createWorktreeChat(model, accountID, remoteHostID, repository, std::nullopt), std::nullopt);
    const QList<ChatThread> threads = newThreads(model, before);
    ASSERT_EQ(threads.size(), 1);
    const ChatThread& thread = threads.first();
    EXPECT_EQ(thread.hostID, remoteHostID);
    EXPECT_EQ(thread.workDirectory, SshServer::home() + "/.zudev/worktrees/" + thread.id);
    EXPECT_EQ(thread.sourceDirectory, repository);
    EXPECT_EQ(thread.worktreeBranch, "zudev/" + thread.id.toLower());
    EXPECT_EQ(model.selectedThreadID(), thread.id);
    EXPECT_EQ(model.selectedHostID(), remoteHostID);
    EXPECT_EQ(SshServer::runAsUser("git -C " + thread.workDirectory + " rev-parse --abbrev-ref HEAD").output,
              (*thread.worktreeBranch + "\n").toUtf8());
    SshServer::runAsUser("rm -rf " + repository + " " + thread.workDirectory);
}
