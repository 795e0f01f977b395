/*
 * Drives the application's real main window with simulated clicks and keys, then checks the
 * new-chat sheet, the project editor and a chat's composer through item geometry, view state and
 * stored messages. The fixture holds one app object, one QML engine, one window and one list of
 * QML warnings. A test first fills the store, then calls open(), which builds the model, hands it
 * to the app and loads the window over it. Items are then found by name, text or class, usually by
 * polling, since the interface changes asynchronously. Teardown takes things apart from the window
 * down to the model.
 */
#include "app/NotificationCenter.h"
#include "app/ZudevApp.h"
#include "app/ZudevLocalization.h"
#include "code/workspace/GitFixture.h"
#include "model/database/Database.h"
#include "state/AppModelFixture.h"
#include "support/AgentTurn.h"
#include "support/QmlWarnings.h"
#include "support/QuickItems.h"
#include "window/layout/ContentView.h"
#include "window/newchat/NewChatSheet.h"

#include <QAccessible>
#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QThreadPool>

namespace {
const QString screenshots = QStringLiteral(ZUDEV_BINARY_DIR "/screenshots");

// The application's main window over the real model, the new-chat sheet in its main column.
class NewChatSheetWindowTest : public AppModelTest {
protected:
    void SetUp() override
    {
        AppModelTest::SetUp();
        app = std::make_unique<ZudevApp>(nullptr);
        // Hooked up before any QML is loaded, so warnings raised while the window is being built
        // also land in the list that each test expects to be empty at its end.
        collectQmlWarnings(engine, warnings);
    }
    // The order matters. The window goes first, since its items show the model; the app then lets
    // go of the model before it is destroyed. Pending copies are waited for while the model still
    // exists, and the global thread pool is drained before the base class takes down the rest.
    void TearDown() override
    {
        window.reset();
        app->setModel(nullptr);
        NewChatSheetState::waitForCopies();
        destroyModel();
        QThreadPool::globalInstance()->waitForDone();
        AppModelTest::TearDown();
    }

    // Needs seeded threads and the language or appearance to be set beforehand if the window is to
    // start with them. It can be called again in one test once the window and the model have been
    // destroyed, as Screenshots does. It returns void because the ASSERT macros leave a function
    // with a plain return.
    void open(Options options = {}, int width = 1240, int height = 800)
    {
        makeModel(options);
        app->setModel(&model());
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Zudev/ZudevWindow.qml")));
        // create() gives the caller ownership of the root object, which the unique_ptr takes. A
        // load failure or a root that is not a window both yield null here, caught by the
        // assertion below.
        window.reset(qobject_cast<QQuickWindow*>(component.create()));
        // Copied before the assertion, so that its message can say why the window failed to load.
        for (const QQmlError& error : component.errors()) warnings.append(error.toString());
        ASSERT_NE(window, nullptr) << qPrintable(warnings.join(u'\n'));
        window->resize(width, height);
        window->show();
        // Grabbing an image needs an exposed window, and key events and focus need an active one,
        // so both states are awaited before a test goes on.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }

    QQuickItem* item(const QString& name) const { return byName(window->contentItem(), name); }
    // Matches the whole text exactly and skips hidden items. An item with no text property reads
    // as an empty string, so it cannot match a non-empty text.
    QQuickItem* withText(const QString& text) const
    {
        return findItem(window->contentItem(), [&](QQuickItem* candidate) {
            return candidate->isVisible() && candidate->property("text").toString() == text;
        });
    }
    // The QML engine names a component's class after its file plus a generated suffix, so only the
    // prefix is compared; the underscore keeps out longer names that merely start the same way.
    // Null means that no sheet is in the window, which the tests use to tell when it opens and
    // closes.
    NewChatSheetState* sheet() const
    {
        QQuickItem* found = findItem(window->contentItem(), [](QQuickItem* candidate) {
            return QByteArray(candidate->metaObject()->className()).startsWith("NewChatSheet_");
        });
        return found ? qobject_cast<NewChatSheetState*>(found->property("sheetState").value<QObject*>()) : nullptr;
    }
    // Clicks the item's centre in scene coordinates: a 100 by 40 item at (200, 300) is clicked at
    // (250, 320). The centre must lie inside the window, so an item scrolled or laid out beyond it
    // fails here instead of sending a click to nothing. The short wait lets the event loop run
    // what the click has queued.
    void click(QQuickItem* target)
    {
        ASSERT_NE(target, nullptr);
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        ASSERT_TRUE(QRectF(0, 0, window->width(), window->height()).contains(centre)) << "on screen";
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, centre.toPoint());
        QTest::qWait(10);
    }
    // The window's view state.
    ContentViewState* contentView() const
    {
        QQuickItem* content = window->findChild<QQuickItem*>(QStringLiteral("content"));
        return content ? qvariant_cast<ContentViewState*>(content->property("view")) : nullptr;
    }
    void typeText(const QString& text)
    {
        // Meant for plain ASCII: each byte is sent as one key, and toLatin1 replaces a character
        // outside Latin-1 with a question mark.
        for (const char c : text.toLatin1()) QTest::keyClick(window.get(), c);
    }
    void save(const QString& name)
    {
        ASSERT_TRUE(QDir().mkpath(screenshots));
        // Gives the scene time to draw its latest state before it is grabbed.
        QTest::qWait(100);
        const QImage image = window->grabWindow();
        ASSERT_FALSE(image.isNull());
        EXPECT_TRUE(image.save(screenshots + u'/' + name + QStringLiteral(".png")));
    }

    // Made after the sandbox's settings, so that it hears their changes (the language).
    std::unique_ptr<ZudevApp> app;
    QQmlEngine engine;
    // Never cleared between two calls of open(), so a test that opens several windows checks the
    // warnings of them all at once.
    QStringList warnings;
    // Declared after the engine, hence destroyed before it: QML objects must not outlive the
    // engine that made them.
    std::unique_ptr<QQuickWindow> window;
};

// Ctrl+N, a folder from the panel, the Ravev account, a model of the catalogue, a message and
// Return: the chat is selected and the agent's answer stored.
TEST_F(NewChatSheetWindowTest, ANewChatFromTheKeyboardAndThePanel)
{
    GitRepo repository(Sandbox::temp() + "/depot");
    repository.write("README", "bonjour\n");
    repository.commitAll();
    // The agent's scripted output, one JSON event a line: the thread's start, then one finished
    // message. That message's text is what the stored answer is compared with at the end.
    const FakeAgent agent("ravev", {R"({"type":"thread.started","thread_id":"R-1"})",
                                    R"({"type":"item.completed","item":{"id":"i1","type":"agent_message","text":"C’est fait."}})"});
    addThread("OLD", 1'800'000'000.0, hostID, Sandbox::home());
    open({.builtInRuntimes = true});
    // The default model is Ravev Swift, so finding ravev-deep on the finished chat shows that the
    // choice made in the picker was carried through.
    ASSERT_TRUE(loadCatalogue(accountID, hostID, R"([
        {"model": "ravev-swift", "displayName": "Ravev Swift", "isDefault": true, "supportedReasoningEfforts": []},
        {"model": "ravev-deep", "displayName": "Ravev Deep", "supportedReasoningEfforts": []}])"));
    // Selecting OLD first gives the later wait something to differ from: once the selected chat is
    // no longer OLD, the new one has taken its place.
    model().selectThread("OLD");
    ASSERT_TRUE(waitForSelectionLoad());
    // The desktop's folder panel answers the temporary repository.
    model().setFolderPanel([&](const AppModel::FolderPanelRequest&, auto done) { done(repository.path()); });

    QTest::keyClick(window.get(), Qt::Key_N, Qt::ControlModifier);
    NewChatSheetState* state = nullptr;
    // The lambda stores the pointer while it polls, so after a successful wait the variable holds
    // the item that ended it. The same pattern is used throughout these tests.
    ASSERT_TRUE(waitUntil([&] { return (state = sheet()) != nullptr; }));
    click(item("projectButton"));
    ASSERT_TRUE(waitUntil([&] { return item("chooseFolderButton") != nullptr; }));
    save("new-chat-project-picker");
    click(item("chooseFolderButton"));
    ASSERT_TRUE(waitUntil([&] { return state->directory() == repository.path(); }));
    EXPECT_FALSE(state->showProjectOptions());

    // Starts from the other account, so that the account checked after the click is the result of
    // that click and not of a default.
    state->setAccountID(claudeAccountID);
    click(item("accountButton"));
    QQuickItem* ravev = nullptr;
    QString ravevName;
    // The row's label holds the account's name, which is read from the model so that the test does
    // not depend on how the fixture names it.
    for (const Account& account : model().accounts())
        if (account.id == accountID) ravevName = account.name;
    ASSERT_TRUE(waitUntil([&] { return (ravev = withText("Ravev · " + ravevName)); }));
    click(ravev);
    EXPECT_EQ(state->accountID(), accountID);

    click(item("modelPicker"));
    ASSERT_TRUE(waitUntil([&] { return state->picker()->isPresented(); }));
    // A model with reasoning efforts opens on its efforts; the models are one page back.
    QTest::qWait(50);
    if (QQuickItem* models = item("effortPageModelButton")) click(models);
    QQuickItem* deep = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        // The row is recognised by the title in its model data rather than by an object name. An
        // item without such data gives an empty map and is passed over.
        return (deep = findItem(window->contentItem(), [](QQuickItem* candidate) {
                    return candidate->isVisible() &&
                           candidate->property("modelData").toMap().value("title") == QStringLiteral("Ravev Deep");
                }));
    }));
    click(deep);
    ASSERT_EQ(state->selectedModelID(), "ravev-deep");

    QQuickItem* editor = item("newChatEditor");
    ASSERT_NE(editor, nullptr);
    click(editor);
    // The byte array leaves out the literal's closing null; looping over the bare literal would
    // send that null as one more key.
    for (const char key : QByteArrayLiteral("Lis le README")) QTest::keyClick(window.get(), key);
    // Return sends the prompt as the state holds it, so the whole text must have arrived there
    // first.
    ASSERT_TRUE(waitWithClock([&] { return state->prompt() == "Lis le README"; }));
    QTest::keyClick(window.get(), Qt::Key_Return);

    ASSERT_TRUE(waitUntil([&] { return model().selectedThreadID() != QStringLiteral("OLD"); }));
    const QString created = *model().selectedThreadID();
    EXPECT_EQ(model().selectedThread()->workDirectory, repository.path());
    EXPECT_EQ(model().selectedThread()->model, "ravev-deep");
    ASSERT_TRUE(waitWithClock([&] { return !model().isBusy(created); }, 20000));
    EXPECT_FALSE(model().errorText()) << model().errorText().value_or(QString()).toStdString();
    // Read through a database object of its own, not through the model, so the check covers what
    // was really stored. Two messages are expected in order: the prompt, then the agent's answer.
    const QList<ChatMessage> messages = Database(Database::defaultPath(), true).messages(created);
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages.first().text, "Lis le README");
    EXPECT_EQ(messages.last().text, "C’est fait.");
    EXPECT_TRUE(waitUntil([&] { return sheet() == nullptr; })) << "the sheet closed on the new chat";
    EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join(u'\n'));
}

// The project popover stands over its button within the card, so the prompt stays in sight;
// its list shows a scroll bar only when its rows overflow; the caption and the three boxes share
// one leading edge.
TEST_F(NewChatSheetWindowTest, TheProjectPickerStaysInItsCardAndOffThePrompt)
{
    for (int index = 0; index < 3; ++index)
        addThread(QString("P%1").arg(index), 1'800'000'000.0 + index, hostID, Sandbox::home() + QString("/projets/app-%1").arg(index));
    open({}, 1240, 1000);
    NewChatSheetState* state = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (state = sheet()) != nullptr; }));
    state->setPrompt("Ajoute la pagination à l’API des paiements");
    state->setShowProjectOptions(true);
    QQuickItem* picker = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (picker = item("projectPicker")) != nullptr && picker->isVisible(); }));
    // Lets the popover's layout settle before its geometry is read; the rectangles below are taken
    // once and do not follow later moves.
    QTest::qWait(50);
    // Brings items with different parents into one coordinate system, without which their edges
    // could not be compared.
    const auto sceneRect = [](QQuickItem* target) {
        return target->mapRectToScene(QRectF(0, 0, target->width(), target->height()));
    };
    // The popover's frame is two levels above the picker. Changing that nesting in the QML changes
    // what is measured here.
    QQuickItem* panel = picker->parentItem()->parentItem();
    const QRectF popover = sceneRect(panel);
    const QRectF card = sceneRect(item("contextBar"));
    const QRectF prompt = sceneRect(item("newChatEditor"));
    EXPECT_GE(popover.left(), card.left()) << "within the card";
    EXPECT_LE(popover.right(), card.right()) << "within the card";
    // Scene y grows downwards, so a bottom edge at 500 and a card top at 508 mean that the popover
    // lies wholly above the card.
    EXPECT_LE(popover.bottom(), card.top()) << "over the project button";
    EXPECT_FALSE(popover.intersects(prompt)) << "the prompt stays in sight";

    const QRectF search = sceneRect(item("projectSearchRow"));
    // The list's parent is measured, not the list itself, as that is the box to be aligned with
    // the two rows.
    const QRectF list = sceneRect(item("projectList")->parentItem());
    const QRectF caption = sceneRect(item("projectPathCaption"));
    const QRectF path = sceneRect(item("projectPathRow"));
    for (const QRectF& box : {list, caption, path}) EXPECT_DOUBLE_EQ(box.left(), search.left());
    // The caption is left out: it shares the boxes' leading edge but not their width.
    for (const QRectF& box : {list, path}) EXPECT_DOUBLE_EQ(box.width(), search.width());

    // Each machine's "Sans projet", its folder and three chat folders: more than the list's
    // height. The machines' "Sans projet" alone fit.
    QQuickItem* scrollBar = item("projectListScrollBar");
    ASSERT_NE(scrollBar, nullptr);
    // Checked before the scroll bar, so that a missing bar cannot be put down to too few rows.
    ASSERT_GE(state->projectRows()->rowCount(), 5);
    EXPECT_TRUE(waitUntil([&] { return scrollBar->isVisible(); }));
    state->setProjectSearch("Sans projet");
    // The filter must have taken effect before the bar is looked at again, or the full list would
    // still be the one measured.
    ASSERT_TRUE(waitUntil([&] { return state->projectRows()->rowCount() <= 3; }));
    EXPECT_TRUE(waitUntil([&] { return !scrollBar->isVisible(); })) << "a few rows fit";
    save("new-chat-project-picker-few");
    EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join(u'\n'));
}

// The path field starts as the sheet's folder, selected: a path typed in replaces it. One that
// names no folder here stays in the field, said to be missing under it, and changes nothing.
TEST_F(NewChatSheetWindowTest, APathTypedInTheProjectPickerReplacesTheFolder)
{
    const QString workshop = Sandbox::home() + QStringLiteral("/atelier");
    ASSERT_TRUE(QDir().mkpath(workshop));
    open();
    NewChatSheetState* state = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (state = sheet()) != nullptr; }));
    const QString prefilled = state->directory();
    ASSERT_FALSE(prefilled.isEmpty());
    state->setShowProjectOptions(true);
    QQuickItem* field = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (field = item("projectPathField")) != nullptr; }));
    EXPECT_EQ(field->property("text").toString(), prefilled);

    click(field);
    EXPECT_TRUE(field->hasActiveFocus());
    EXPECT_EQ(field->property("selectedText").toString(), prefilled);
    typeText(workshop);
    QTest::keyClick(window.get(), Qt::Key_Return);
    // Checked without a wait, so the Return key has to apply the path before keyClick comes back.
    EXPECT_EQ(field->property("text").toString(), workshop);
    EXPECT_EQ(state->directory(), workshop);
    EXPECT_EQ(item("projectPathError"), nullptr);

    const QString nowhere = Sandbox::home() + QStringLiteral("/nulle/part");
    // Takes the focus away, so that the next click enters the path field afresh and selects its
    // text again. Otherwise the second path could be typed into the first instead of replacing it.
    click(item("projectSearchField"));
    click(field);
    typeText(nowhere);
    QTest::keyClick(window.get(), Qt::Key_Return);
    EXPECT_EQ(state->directory(), workshop);
    QQuickItem* error = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (error = item("projectPathError")) != nullptr; }));
    // Expected in French, since this test sets no language, unlike the two that switch to English.
    EXPECT_EQ(error->property("text").toString(), QStringLiteral("Dossier introuvable : ") + nowhere);
    save("new-chat-project-path-missing");
    EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join(u'\n'));
}

// The project editor's card casts its shadow, and in English its remote-path field reads English.
TEST_F(NewChatSheetWindowTest, TheProjectEditorCastsItsShadowAndReadsEnglish)
{
    // Set before open(), so that the window is built in English from the start.
    app->setAppLanguage(QStringLiteral("en"));
    addThread(QStringLiteral("R"), 1'800'000'000.0, remoteHostID, QStringLiteral("/srv/site"));
    open();
    ContentViewState* view = contentView();
    ASSERT_NE(view, nullptr);
    // The group comes from the remote chat added above and is found by its folder. If none
    // matched, no editor would open and the wait below would fail.
    for (const ProjectGroup& group : model().projectGroups())
        if (group.directory == QStringLiteral("/srv/site")) view->setEditingProject(group);
    QQuickItem* card = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (card = item("projectEditorCard")) != nullptr; }));
    QTest::qWait(30);
    EXPECT_TRUE(castsPanelShadow(card, 24, 14));

    click(item("addSourceButton"));
    QQuickItem* remote = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (remote = item("remoteSourceField")) != nullptr; }));
    EXPECT_EQ(remote->property("placeholderText").toString(), QStringLiteral("/absolute/path/on-the-server"));
    save("project-editor-remote-en");
    EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join(u'\n'));
}

// Screenshots of the sheet, light and dark: three accounts, two machines, twenty chats, the
// project popover open; and the project editor.
TEST_F(NewChatSheetWindowTest, Screenshots)
{
    seedWorkspace();
    for (int index = 0; index < 16; ++index) {
        // Every third chat is remote. Indexes 0 to 15 give six remote chats over four folders and
        // ten local ones over five: chat 9 goes to /srv/site-1 and chat 10 to app-0. Several chats
        // thus share a folder, as in a used workspace.
        ChatThread thread = addThread(QString("C%1").arg(index), 1'800'000'000.0 + index, index % 3 ? hostID : remoteHostID,
                                      index % 3 ? Sandbox::home() + QString("/projets/app-%1").arg(index % 5)
                                                : QString("/srv/site-%1").arg(index % 4));
        thread.title = QString("Chat %1").arg(index);
        // The title is changed on the local copy, so the chat has to be saved again for the window
        // to show it.
        store().save(thread);
    }
    for (const QString& appearance : {QStringLiteral("light"), QStringLiteral("dark")}) {
        app->setAppearance(appearance);
        open();
        NewChatSheetState* state = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (state = sheet()) != nullptr; }));
        state->setPrompt("Ajoute la pagination à l’API des paiements");
        state->setShowProjectOptions(true);
        save("new-chat-" + appearance);
        state->setShowProjectOptions(false);
        // The window goes before the model it shows, as in TearDown, and the next open() builds
        // both anew. The seeded chats stay in the store for the next pass.
        window.reset();
        destroyModel();
    }
    app->setAppearance(QStringLiteral("light"));
    open();
    ContentViewState* view = contentView();
    ASSERT_NE(view, nullptr);
    // A group may have no configuration, so its presence is tested before its name is read.
    for (const ProjectGroup& group : model().projectGroups())
        if (group.configuration && group.configuration->name == "Paiements") view->setEditingProject(group);
    ASSERT_TRUE(waitUntil([&] { return item("projectEditorCard") != nullptr; }));
    save("project-editor");
    EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join(u'\n'));
}
// In English, the new-chat screen and a chat's composer read English: their texts and the names
// assistive tools hear, the sheet's title and placeholder, the composer's buttons and its effort.
TEST_F(NewChatSheetWindowTest, TheNewChatScreenAndTheComposerReadEnglish)
{
    app->setAppLanguage(QStringLiteral("en"));
    addThread(QStringLiteral("T"), 1'800'000'000.0, hostID, Sandbox::home());
    open();
    ASSERT_TRUE(waitUntil([&] { return sheet() != nullptr; }));
    // What the window shows and names: visible texts and the accessible names of its elements.
    const auto shown = [&] {
        QStringList texts;
        // The predicate never accepts an item, which turns the search into a walk over the whole
        // tree; its result is not needed.
        findItem(window->contentItem(), [&](QQuickItem* candidate) {
            const QString text = candidate->property("text").toString();
            if (candidate->isVisible() && !text.isEmpty()) texts.append(text);
            return false;
        });
        // A std::function rather than a plain lambda, because it calls itself for each child.
        const std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* parent) {
            for (int i = 0; i < parent->childCount(); ++i) {
                QAccessibleInterface* child = parent->child(i);
                // An invisible element is skipped along with everything below it, as walk() is not
                // called on it.
                if (!child || child->state().invisible) continue;
                texts.append(child->text(QAccessible::Name));
                walk(child);
            }
        };
        walk(QAccessible::queryAccessibleInterface(window.get()));
        return texts;
    };
    // A French key the English table translates otherwise, seen as is, was not looked up; a
    // machine's name ("Ce Mac" as the first opening names this one) is the user's own.
    const auto untranslated = [&](const QStringList& texts) {
        QStringList french;
        const auto& english = ZudevLocalization::table(QStringLiteral("en"));
        const auto isHostName = [&](const QString& text) {
            return std::any_of(model().hosts().begin(), model().hosts().end(), [&](const Host& host) { return host.name == text; });
        };
        // A text is reported only if it is a key of the table, its English differs from it and it
        // is no machine's name. A key whose English is spelt the same passes, as does a text the
        // table does not know, such as a chat's title.
        for (const QString& text : texts)
            if (english.contains(text) && english.value(text) != text && !isHostName(text)) french.append(text);
        return french;
    };

    QStringList texts = shown();
    for (const char* expected : {"What are we going to work on?", "What do you want to do?", "Add an attachment",
                                 "Dictate a message", "Create the chat and send · Enter"})
        EXPECT_TRUE(texts.contains(QString::fromUtf8(expected))) << expected << " in " << qPrintable(texts.join(u'|'));
    // Compared with an empty list rather than tested for emptiness, so that a failure can show the
    // texts left in French.
    EXPECT_EQ(untranslated(texts), QStringList()) << "the new-chat screen";

    model().selectThread(QStringLiteral("T"));
    // This text marks the composer's arrival; reading the texts any sooner could still pick up
    // those of the new-chat screen.
    ASSERT_TRUE(waitUntil([&] { return shown().contains(QStringLiteral("Work with Ravev")); }))
        << qPrintable(shown().join(u'|'));
    texts = shown();
    for (const char* expected : {"Add an attachment", "Dictate a message", "Send · Ctrl+↩"})
        EXPECT_TRUE(texts.contains(QString::fromUtf8(expected))) << expected << " in " << qPrintable(texts.join(u'|'));
    EXPECT_EQ(untranslated(texts), QStringList()) << "the composer";
    EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join(u'\n'));
}
} // namespace
