/*
 * Tests the project editor twice: first its state object with recorded actions, then the same
 * object wired to the window's view state and the real model. In the first half present() loads a
 * project, the test edits it, and save, cancel or remove only call back into the recorder. In the
 * second half the view supplies the actions, so saving changes the model and removing leads to a
 * confirmation. The editor itself hands over what was typed; accepting or refusing it is up to the
 * model.
 */
#include "settings/newchat/ProjectEditorDialog.h"

#include "state/AppModelFixture.h"
#include "window/layout/ContentView.h"

#include <QDir>
#include <QThreadPool>

namespace {
// Host id and folder are fixed, so the cases differ only by alias and configuration. The remote
// test passes an alias to get a project that counts as remote.
ProjectGroup project(std::optional<QString> alias, std::optional<ProjectConfiguration> configuration)
{
    return ProjectGroup{Host{"H", "Machine", std::move(alias), "/home/moi"}, "/srv/app", {}, std::move(configuration)};
}

// The dialog's edits, recorded through its actions.
struct Recorder {
    QStringList calls;
    std::optional<ProjectConfiguration> saved;

    // The callbacks capture this recorder by address, so it must outlive their use. The tests
    // declare it before the editor, which is therefore destroyed first.
    ProjectEditorDialogState::Actions actions()
    {
        return {[this] { calls << "cancel"; },
                [this](const ProjectConfiguration& configuration) {
                    calls << "save";
                    saved = configuration;
                },
                [this] { calls << "remove"; }};
    }
};
} // namespace

TEST(ProjectEditorDialog, StartsFromTheProjectAndSavesWhatWasTyped)
{
    const ProjectConfiguration configured{"H", "/srv/app", "Boutique", {}, true, "Travail", false};
    const struct {
        const char* name;
        ProjectGroup group;
        QString expectedName;
        QStringList expectedSources;
        bool canSave;
    } cases[] = {
        {"no configuration", project(std::nullopt, std::nullopt), "app", {"/srv/app"}, true},
        {"configuration without sources", project(std::nullopt, configured), "Boutique", {}, false},
    };
    for (const auto& c : cases) {
        Recorder recorder;
        ProjectEditorDialogState editor;
        editor.present(c.group, recorder.actions());
        EXPECT_EQ(editor.name(), c.expectedName) << c.name;
        EXPECT_EQ(editor.sourcePaths(), c.expectedSources) << c.name;
        EXPECT_EQ(editor.canSave(), c.canSave) << c.name;
    }

    // Saved unchanged, a project without settings gets "Projets", unpinned and shown.
    Recorder recorder;
    ProjectEditorDialogState editor;
    editor.present(project(std::nullopt, std::nullopt), recorder.actions());
    editor.save();
    EXPECT_EQ(recorder.saved, (ProjectConfiguration{"H", "/srv/app", "app", {"/srv/app"}, false, "Projets", false}));
    // A blank name disables the button but Return still hands it over: the model refuses it.
    editor.setName("   ");
    EXPECT_FALSE(editor.canSave());
    editor.save();
    EXPECT_EQ(recorder.saved->name, "   ");
    // A configured project keeps its pin, section and visibility.
    editor.present(project(std::nullopt, configured), recorder.actions());
    // "/a" is given twice and kept once, at its first place, so the sources become "/a", "/b".
    editor.addLocalFolders({QUrl::fromLocalFile("/a"), QUrl::fromLocalFile("/b"), QUrl::fromLocalFile("/a")});
    editor.save();
    EXPECT_EQ(recorder.saved, (ProjectConfiguration{"H", "/srv/app", "Boutique", {"/a", "/b"}, true, "Travail", false}));
    editor.removeSource("/a");
    EXPECT_EQ(editor.sourcePaths(), QStringList({"/b"}));
    editor.cancel();
    editor.remove();
    // The three saves are the unchanged one, the blank name and the configured project. Calling
    // present() again did not reset the recorder.
    EXPECT_EQ(recorder.calls, QStringList({"save", "save", "save", "cancel", "remove"}));
}

TEST(ProjectEditorDialog, RemotePathsAreTypedAndTrimmed)
{
    Recorder recorder;
    ProjectEditorDialogState editor;
    editor.present(project(QString("box"), std::nullopt), recorder.actions());
    EXPECT_TRUE(editor.remote());
    editor.startRemoteSource();
    EXPECT_TRUE(editor.addingRemoteSource());
    // The sources build up from row to row. The button judges the text as typed, so leading spaces
    // leave it disabled, while adding trims first and accepts "/srv/lib". A relative path is
    // refused and keeps the row open with its text. A path already listed is not added twice, but
    // the row still closes and empties.
    const struct {
        const char* typed;
        bool buttonEnabled;
        QStringList sources;
        bool rowOpen;
    } cases[] = {
        {"relatif", false, {"/srv/app"}, true},
        {"  /srv/lib ", false, {"/srv/app", "/srv/lib"}, false},
        {"/srv/app", true, {"/srv/app", "/srv/lib"}, false},
    };
    for (const auto& c : cases) {
        // A successful add closes the row, so it is opened again for the next case.
        editor.startRemoteSource();
        editor.setRemoteSource(c.typed);
        EXPECT_EQ(editor.canAddRemoteSource(), c.buttonEnabled) << c.typed;
        editor.addRemoteSource();
        EXPECT_EQ(editor.sourcePaths(), c.sources) << c.typed;
        EXPECT_EQ(editor.addingRemoteSource(), c.rowOpen) << c.typed;
        EXPECT_EQ(editor.remoteSource().isEmpty(), !c.rowOpen) << c.typed;
    }
}

TEST(ProjectEditorDialog, CardWidthStaysBetween320And540)
{
    const struct {
        double available;
        double card;
    } cases[] = {{300, 320}, {352, 320}, {500, 468}, {572, 540}, {1200, 540}};
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(ProjectEditorDialog::cardWidth(c.available), c.card) << c.available;
}

// The window's project dialogs over the real model.
class ProjectDialogsTest : public AppModelTest {
protected:
    void TearDown() override
    {
        // The view holds a pointer to the model, so it goes first. Work still running in the
        // global thread pool is waited for before the base fixture tears down.
        m_view.reset();
        destroyModel();
        QThreadPool::globalInstance()->waitForDone();
        AppModelTest::TearDown();
    }
    ContentViewState& view()
    {
        // Created on first use, because the model it points to exists only after makeModel().
        if (!m_view) {
            m_view = std::make_unique<ContentViewState>();
            m_view->setModel(&model());
        }
        return *m_view;
    }
    // Returns a copy of the group as it is now, so call it again after a change. An empty result
    // means the model no longer lists the folder.
    std::optional<ProjectGroup> group(const QString& folder)
    {
        for (const ProjectGroup& candidate : model().projectGroups())
            if (candidate.directory == folder) return candidate;
        return std::nullopt;
    }
    // An unknown id also gives false; only a true result proves that the chat exists.
    bool archived(const QString& id)
    {
        for (const ChatThread& thread : model().threads())
            if (thread.id == id) return thread.archivedAt.has_value();
        return false;
    }

private:
    std::unique_ptr<ContentViewState> m_view;
};

TEST_F(ProjectDialogsTest, TheEditorSavesRefusesAndHandsOverToTheRemoval)
{
    const QString folder = Sandbox::home() + "/project";
    addThread("A");
    makeModel();
    ProjectEditorDialogState editor;
    // The project is set before the editor is presented, since the view fills the editor from it.
    view().setEditingProject(group(folder));
    view().presentProjectEditor(&editor);

    // A blank name: the model refuses, the editor stays with its edits.
    editor.setName("  ");
    editor.save();
    EXPECT_EQ(model().errorText(), "Indique un nom et au moins un dossier source absolu.");
    EXPECT_TRUE(view().editingProject());
    EXPECT_EQ(editor.name(), "  ");

    editor.setName("Mon projet");
    editor.save();
    // The view drops the edited project only once the model has accepted the save, which is why it
    // was still set after the refusal above.
    EXPECT_FALSE(view().editingProject());
    EXPECT_EQ(group(folder)->title(), "Mon projet");

    // Removing from the editor asks the confirmation for the same project; confirming hides it
    // and archives its chats.
    view().setEditingProject(group(folder));
    view().presentProjectEditor(&editor);
    editor.remove();
    EXPECT_FALSE(view().editingProject());
    ASSERT_TRUE(view().removingProject());
    EXPECT_EQ(view().removingProject()->directory, folder);
    view().confirmRemoveProject();
    EXPECT_FALSE(view().removingProject());
    EXPECT_TRUE(archived("A"));
    EXPECT_FALSE(group(folder));
}

TEST_F(ProjectDialogsTest, ConfirmationsAndARunningChat)
{
    const QString folder = Sandbox::home() + "/project";
    QDir().mkpath(folder);
    addThread("A");
    addThread("B");
    makeModel();

    // Dismissed: nothing happens, the state is cleared.
    view().setArchivingProject(group(folder));
    view().dismissArchiveProject();
    view().setRemovingProject(group(folder));
    view().dismissRemoveProject();
    EXPECT_FALSE(view().archivingProject());
    EXPECT_FALSE(view().removingProject());
    EXPECT_FALSE(archived("A"));

    // A running chat blocks both; the confirmation closes all the same.
    model().selectThread("A");
    // Selecting loads the chat asynchronously, so the message is sent only after that load has
    // finished.
    ASSERT_TRUE(waitForSelectionLoad());
    ASSERT_TRUE(model().sendMessage("Travaille", "A", false));
    ASSERT_TRUE(waitUntil([&] { return model().isBusy("A"); }));
    for (const bool remove : {false, true}) {
        // Cleared on each pass, so the removal cannot pass on the message left by the archiving.
        model().setErrorText(std::nullopt);
        if (remove) {
            view().setRemovingProject(group(folder));
            view().confirmRemoveProject();
        } else {
            view().setArchivingProject(group(folder));
            view().confirmArchiveProject();
        }
        EXPECT_EQ(model().errorText(), "Attends la fin des chats en cours avant d’archiver ce projet.");
        EXPECT_FALSE(view().archivingProject());
        EXPECT_FALSE(view().removingProject());
        // B is idle. It must stay unarchived too: one running chat blocks the whole project, not
        // just itself.
        EXPECT_FALSE(archived("B"));
        EXPECT_TRUE(group(folder));
    }
    model().stopSelected();
    // Stopping is not immediate, and confirming while the chat is still busy would be refused
    // again.
    ASSERT_TRUE(waitUntil([&] { return !model().isBusy("A"); }));
    model().setErrorText(std::nullopt);
    view().setArchivingProject(group(folder));
    view().confirmArchiveProject();
    EXPECT_TRUE(archived("A"));
    EXPECT_TRUE(archived("B"));
    EXPECT_EQ(model().errorText(), std::nullopt);
}
