/*
 * Checks how AppModel saves, refuses, hides and authorises projects, where a project is identified
 * by its machine and folder together. Changes are made through the model, then looked up in its
 * own lists and, for stored settings, often also through a fresh Database on the same file.
 * Refusals are recognised by their exact French texts, so the model's error text is cleared before
 * each case in a table.
 */
#include "state/AppModelFixture.h"

#include "platform/UserDefaults.h"

#include <QDir>

namespace {
// Returns a copy because some callers pass a temporary list, which is gone once the statement
// ends. The optional can be compared directly with an expected configuration, and a missing entry
// then simply compares unequal.
std::optional<ProjectConfiguration> configurationOf(const QList<ProjectConfiguration>& list, const QString& host,
                                                    const QString& directory)
{
    for (const ProjectConfiguration& configuration : list)
        if (configuration.hostID == host && configuration.directory == directory) return configuration;
    return std::nullopt;
}

// Matches on the folder alone and returns the first hit, so a test must not use the same folder on
// two machines.
std::optional<ProjectGroup> groupOf(const AppModel& model, const QString& directory)
{
    for (const ProjectGroup& group : model.projectGroups())
        if (group.directory == directory) return group;
    return std::nullopt;
}
} // namespace

class AppModelProjects : public AppModelTest {};

TEST_F(AppModelProjects, SavingCleansTheSourceFoldersAndReplacesTheEntry)
{
    AppModel& model = makeModel();
    const int revision = model.sidebarRevision();
    // The folders shrink from five to two: " /srv/app" and "/srv/lib\n" are trimmed, the second
    // "/srv/app" is a duplicate, and the two blank entries are dropped. The first occurrence
    // decides the order.
    const ProjectConfiguration given{hostID, "/srv/app", "  App \n", {" /srv/app", "", "/srv/app", "/srv/lib\n", "  "},
                                     true, "Travail", false};

    ASSERT_TRUE(model.saveProject(given));
    ProjectConfiguration expected = given;
    expected.name = "App";
    expected.sourceDirectories = {"/srv/app", "/srv/lib"};
    EXPECT_EQ(configurationOf(model.projectConfigurations(), hostID, "/srv/app"), expected);
    EXPECT_EQ(configurationOf(Database(std::nullopt, true).projectConfigurations(), hostID, "/srv/app"), expected);
    // One save raises the revision by one, however many fields were cleaned on the way.
    EXPECT_EQ(model.sidebarRevision(), revision + 1);

    // Counted after the first save, so that the second one has an entry to replace.
    const int count = model.projectConfigurations().size();
    ProjectConfiguration renamed = expected;
    renamed.name = "Application";
    ASSERT_TRUE(model.saveProject(renamed));
    EXPECT_EQ(model.projectConfigurations().size(), count) << "same machine and folder: replaced";
    EXPECT_EQ(configurationOf(model.projectConfigurations(), hostID, "/srv/app"), renamed);
}

TEST_F(AppModelProjects, InvalidConfigurationsAreRefusedWithTheirTexts)
{
    AppModel& model = makeModel();
    const QString folderText = "Le dossier du projet doit être un chemin absolu.";
    const QString contentText = "Indique un nom et au moins un dossier source absolu.";
    struct Case {
        const char* name;
        QString host;
        QString directory;
        QString projectName;
        QStringList sources;
        QString error;
    };
    // Each row has one fault. An unknown machine gets the same text as a bad folder. The project
    // folder is refused when it has surrounding spaces, although source folders are trimmed. Blank
    // sources are dropped before the check, so {" ", ""} counts as none, while a single relative
    // source refuses the whole configuration.
    const Case cases[] = {
        {"unknown machine", "NOWHERE", "/srv/app", "App", {"/srv/app"}, folderText},
        {"relative folder", hostID, "srv/app", "App", {"/srv/app"}, folderText},
        {"untrimmed folder", hostID, " /srv/app", "App", {"/srv/app"}, folderText},
        {"blank name", hostID, "/srv/app", " \n", {"/srv/app"}, contentText},
        {"no source folder", hostID, "/srv/app", "App", {" ", ""}, contentText},
        {"relative source folder", hostID, "/srv/app", "App", {"/srv/app", "lib"}, contentText},
    };
    const QList<ProjectConfiguration> before = model.projectConfigurations();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model.setErrorText(std::nullopt);
        EXPECT_FALSE(model.saveProject({c.host, c.directory, c.projectName, c.sources, false, "Projets", false}));
        EXPECT_EQ(model.errorText(), c.error);
        // A refusal must change nothing in memory; the check after the loop asks the same of the
        // database.
        EXPECT_EQ(model.projectConfigurations(), before);
    }
    EXPECT_EQ(Database(std::nullopt, true).projectConfigurations(), before);
}

// Hiding a project does two things: its chats are archived and a configuration with isHidden set
// is stored. Both a project without settings and a configured one are tried, because the first has
// to have its configuration created.
TEST_F(AppModelProjects, RemovingAProjectArchivesItsChatsAndHidesIt)
{
    const QString folder = Sandbox::home() + "/project";
    // No folder is given for A and B, so they land in the fixture's default one, which has to be
    // the folder built above for the group to hold two chats.
    addThread("A", 1'800'000'002.0);
    addThread("B", 1'800'000'001.0);
    addThread("ELSEWHERE", 1'800'000'000.0, hostID, "/srv/other");
    AppModel& model = makeModel();
    // Taken before the removal, since the group can no longer be looked up once it is hidden.
    const std::optional<ProjectGroup> group = groupOf(model, folder);
    ASSERT_TRUE(group);
    ASSERT_FALSE(group->configuration);
    ASSERT_EQ(group->threads.size(), 2);

    model.removeProjectFromSidebar(*group);
    for (const QString& id : QStringList{"A", "B"}) {
        SCOPED_TRACE(id.toStdString());
        // Archived chats stay in threads() and only get a date. The search calls threads() several
        // times, so it must return the same container each time for the iterators to match.
        const auto stored = std::find_if(model.threads().begin(), model.threads().end(),
                                         [&](const ChatThread& thread) { return thread.id == id; });
        ASSERT_NE(stored, model.threads().end());
        EXPECT_EQ(stored->archivedAt, clock.now());
    }
    // A project without settings is stored with the ones it showed, hidden.
    const ProjectConfiguration hidden{hostID, folder, "project", {folder}, false, "Projets", true};
    // The stored values come from what the sidebar showed: the name "project" is the last part of
    // the folder, and the folder is its own single source.
    EXPECT_EQ(configurationOf(model.projectConfigurations(), hostID, folder), hidden);
    EXPECT_EQ(configurationOf(Database(std::nullopt, true).projectConfigurations(), hostID, folder), hidden);
    EXPECT_FALSE(groupOf(model, folder));
    EXPECT_TRUE(groupOf(model, "/srv/other")) << "other projects are untouched";

    // A configured project keeps its settings when hidden.
    const ProjectConfiguration configured{hostID, "/srv/other", "Autre", {"/srv/other", "/srv/lib"}, true, "Travail",
                                          false};
    ASSERT_TRUE(model.saveProject(configured));
    // groupOf() is dereferenced without a check here; the expectation above has already shown that
    // this group exists.
    model.removeProjectFromSidebar(*groupOf(model, "/srv/other"));
    ProjectConfiguration hiddenConfigured = configured;
    hiddenConfigured.isHidden = true;
    EXPECT_EQ(configurationOf(model.projectConfigurations(), hostID, "/srv/other"), hiddenConfigured);
}

TEST_F(AppModelProjects, ArchivingAProjectWithoutChatsSucceeds)
{
    AppModel& model = makeModel();
    // Built by hand, because a group without chats or settings does not come from any chat in the
    // store.
    const ProjectGroup empty{model.hosts().first(), "/srv/empty", {}, std::nullopt};
    EXPECT_TRUE(model.archiveProjectChats(empty));
    EXPECT_EQ(model.errorText(), std::nullopt);
}

TEST_F(AppModelProjects, PickingTheChatsFolderRecordsItsAccess)
{
    const QString folder = Sandbox::home() + "/Documents/app";
    QDir().mkpath(folder + "/sub");
    const ChatThread local = addThread("L", 1'800'000'000.0, hostID, folder);
    const ChatThread remote = addThread("R", 1'800'000'000.0, remoteHostID, "/home/zudev-test/Documents/app");
    AppModel& model = makeModel();
    ASSERT_TRUE(model.host(local));
    // Access is never asked for here, even under Documents; a picked folder is still recorded.
    EXPECT_FALSE(model.needsLocalProjectAuthorization(local, model.host(local)));
    EXPECT_FALSE(model.needsLocalProjectAuthorization(remote, model.host(remote)));
    EXPECT_FALSE(model.needsLocalProjectAuthorization(local, std::nullopt));

    int completions = 0;
    // The callback stands for the work to do once access is granted, so it must not run when no
    // panel is installed. The counter is carried through the whole test and checked again below.
    model.authorizeLocalProject(local, [&] { ++completions; });
    EXPECT_EQ(model.errorText(), "La fenêtre Zudev est introuvable.") << "no window installed its panel";

    QList<AppModel::FolderPanelRequest> requests;
    std::optional<QString> answer;
    // Plays the user. It captures answer by reference and reads it when called, so setting answer
    // before authorizeLocalProject() decides what is picked. It calls done at once, which lets the
    // results be checked right after the call.
    model.setFolderPanel([&](const AppModel::FolderPanelRequest& request, auto done) {
        requests.append(request);
        done(answer);
    });
    struct Case {
        const char* name;
        std::optional<QString> picked;
        std::optional<QString> error;
    };
    // Only the chat's own folder is accepted: a parent is refused even though it contains the
    // project, and so is a subfolder. Cancelling is no error and leaves the error text empty.
    const Case refused[] = {
        {"cancelled", std::nullopt, std::nullopt},
        {"parent folder", Sandbox::home() + "/Documents", "Choisis exactement le dossier du projet affiché."},
        {"subfolder", folder + "/sub", "Choisis exactement le dossier du projet affiché."},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        model.setErrorText(std::nullopt);
        answer = c.picked;
        model.authorizeLocalProject(local, [&] { ++completions; });
        EXPECT_EQ(model.errorText(), c.error);
        EXPECT_EQ(completions, 0);
        EXPECT_TRUE(UserDefaults::shared().keys("folderBookmark:").isEmpty());
    }
    ASSERT_FALSE(requests.isEmpty());
    EXPECT_EQ(requests.first().message, "Choisis le dossier du projet pour autoriser Zudev à lire ses fichiers.");
    EXPECT_EQ(requests.first().prompt, "Autoriser");
    EXPECT_EQ(requests.first().startFolder, folder);

    // The trailing slash shows that paths are normalised before they are compared and recorded:
    // the key below ends in the folder without it.
    answer = folder + "/";
    model.authorizeLocalProject(local, [&] { ++completions; });
    // Exactly one, so neither the missing panel nor the three refusals ran the callback.
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(UserDefaults::shared().keys("folderBookmark:"), QStringList{"folderBookmark:" + folder});
    EXPECT_EQ(model.accessedFolders(), QStringList{folder});
    EXPECT_FALSE(model.needsLocalProjectAuthorization(local, model.host(local)));

    // The recorded folder is granted again at the next start.
    destroyModel();
    AppModel& reopened = makeModel();
    EXPECT_FALSE(reopened.needsLocalProjectAuthorization(local, reopened.host(local)));
}
