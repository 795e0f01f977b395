/*
 * Reads the open window through QAccessible: a test finds an element in the interface tree or asks
 * one item for its interface, checks role and name, and for the controls that act runs their
 * action and waits for its result. The interface is switched to English before the window opens,
 * while seeded titles and QML object names stay French, which is why the strings below mix both
 * languages. Lookups run inside wait conditions because items come up late, and an interface is
 * good only as long as its item lives.
 */
#include "code/pane/CodePane.h"
#include "window/ChatWindowFixture.h"

#include <QAccessible>

// The controls a screen reader meets in the main window, in English: each has its name, in the
// interface's language, and its role, and the buttons among them act when it presses them.
namespace {
class AccessibleControls : public ChatWindowTest {
protected:
    void SetUp() override
    {
        ChatWindowTest::SetUp();
        app->setAppLanguage(QStringLiteral("en"));
        seedWorkspace();
        openWindow(makeModel());
    }

    // Every element under `parent`, as assistive technologies walk them.
    static void collect(QAccessibleInterface* parent, QList<QAccessibleInterface*>& found)
    {
        // A null parent ends the loop before it starts, so a search under something that is not
        // there yet gives an empty list and the caller can simply try again.
        for (int i = 0; parent && i < parent->childCount(); ++i) {
            QAccessibleInterface* child = parent->child(i);
            if (!child) continue;
            found.append(child);
            collect(child, found);
        }
    }
    static QAccessibleInterface* element(QObject* root, QAccessible::Role role, const QString& name)
    {
        QList<QAccessibleInterface*> found;
        collect(QAccessible::queryAccessibleInterface(root), found);
        // The walk puts a parent before its children, so with several matches the first in tree
        // order wins. Role and name must both match exactly.
        for (QAccessibleInterface* candidate : found)
            if (candidate->role() == role && candidate->text(QAccessible::Name) == name) return candidate;
        return nullptr;
    }
    static bool holds(QObject* root, QAccessible::Role role)
    {
        QList<QAccessibleInterface*> found;
        collect(QAccessible::queryAccessibleInterface(root), found);
        // An element may be in the tree without being on screen, so a menu counts as open only
        // when its state is not invisible.
        return std::any_of(found.begin(), found.end(), [&](QAccessibleInterface* candidate) {
            return candidate->role() == role && !candidate->state().invisible;
        });
    }
    static void press(QAccessibleInterface* target, const QString& action = QAccessibleActionInterface::pressAction())
    {
        // A target that was not found, or one without actions, fails here before the pointer is
        // used.
        ASSERT_NE(target, nullptr);
        ASSERT_NE(target->actionInterface(), nullptr);
        target->actionInterface()->doAction(action);
    }
    void openSettings(const QString& tab)
    {
        view()->setManageInitialTab(tab);
        view()->setShowManage(true);
        ASSERT_TRUE(waitUntil([&] { return item(QStringLiteral("settingsTab:") + tab) != nullptr; }));
        // The initial tab is set before the settings show, and the click then chooses the tab also
        // when they are already up from an earlier call, as in the test that visits three tabs.
        click(item(QStringLiteral("settingsTab:") + tab));
        ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    }
};

TEST_F(AccessibleControls, TheSidebarRowsMenuSquareIsAButton)
{
    QAccessibleInterface* options = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        // The row is itself a button and holds the options button. Searching inside this one row
        // keeps the "Options" of another chat from being taken. The chat's title is data, so it
        // stays French under the English interface.
        QAccessibleInterface* chat = element(window, QAccessible::Button, QStringLiteral("Refonte de l'API de paiement"));
        QList<QAccessibleInterface*> inside;
        collect(chat, inside);
        for (QAccessibleInterface* candidate : inside)
            if (candidate->role() == QAccessible::Button && candidate->text(QAccessible::Name) == u"Options") options = candidate;
        return options != nullptr;
    }));
    press(options);
    EXPECT_TRUE(waitUntil([&] { return holds(window, QAccessible::PopupMenu); })) << "the chat's options open";
}

TEST_F(AccessibleControls, TheTerminalSurfaceIsATerminal)
{
    model().selectThread(QStringLiteral("API-REFONTE"));
    ASSERT_TRUE(waitForSelectionLoad());
    view()->openCodePanel(std::nullopt, CodePaneMode::changes, false);
    ASSERT_TRUE(waitUntil([&] { return item(QStringLiteral("newTabButton")); }));
    // Each click brings up the item the next step needs, so every step waits for its item first;
    // item() gives null until it is there.
    click(item(QStringLiteral("newTabButton")));
    ASSERT_TRUE(waitUntil([&] { return item(QStringLiteral("browserToolTerminal")); }));
    click(item(QStringLiteral("browserToolTerminal")));
    ASSERT_TRUE(waitUntil([&] { return item(QStringLiteral("terminalView")); }));
    QAccessibleInterface* surface = QAccessible::queryAccessibleInterface(item(QStringLiteral("terminalView")));
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(surface->role(), QAccessible::Terminal);
    EXPECT_EQ(surface->text(QAccessible::Name), u"Terminal");
}

TEST_F(AccessibleControls, TheSettingsControls)
{
    // An account card's "…": a menu button named after its account, opened by a press.
    ASSERT_NO_FATAL_FAILURE(openSettings(QStringLiteral("Comptes")));
    QAccessibleInterface* more = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        // The assignment is the condition: polling goes on while the search gives null, and the
        // pointer that ended it is kept for the press.
        return (more = element(window, QAccessible::ButtonMenu, QStringLiteral("More options for the account Claude perso")));
    }));
    press(more);
    EXPECT_TRUE(waitUntil([&] { return holds(window, QAccessible::PopupMenu); })) << "its menu opens";
    // The menu is closed again so that it does not stand in the way of the click on the next
    // settings tab.
    QTest::keyClick(window, Qt::Key_Escape);

    // The OpenRouter models: check boxes named after their models, ticked by a toggle.
    ASSERT_NO_FATAL_FAILURE(openSettings(QStringLiteral("OpenRouter")));
    QQuickItem* row = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        // Taking the first visible row by its prefix keeps the test independent of which models
        // are listed; the expected name comes from that row's own model data.
        return (row = findItem(window->contentItem(), [](QQuickItem* candidate) {
                    return candidate->isVisible() && candidate->objectName().startsWith(u"openRouterModel-");
                })) != nullptr;
    }));
    QAccessibleInterface* box = QAccessible::queryAccessibleInterface(row);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->role(), QAccessible::CheckBox);
    EXPECT_EQ(box->text(QAccessible::Name), row->property("modelData").toMap().value("name").toString());
    EXPECT_TRUE(box->state().checkable);
    const bool ticked = box->state().checked;
    // Kept as a string because the row and its interface may be gone once the toggle has rebuilt
    // the list.
    const QString rowName = row->objectName();
    press(box, QAccessibleActionInterface::toggleAction());
    // The list makes its rows anew for the changed choice.
    EXPECT_TRUE(waitUntil([&] {
        // Looks the row up again by name on each try, as the old pointers must not be used any
        // more. The wait ends when a row is there and its state is the opposite of the one read
        // before the toggle.
        QQuickItem* shown = item(rowName);
        return shown && QAccessible::queryAccessibleInterface(shown)->state().checked != ticked;
    }));

    // The connections' scope switch speaks the label it shows.
    ASSERT_NO_FATAL_FAILURE(openSettings(QStringLiteral("Connexions")));
    ASSERT_TRUE(waitUntil([&] { return item(QStringLiteral("scope:Ce Mac")) != nullptr; }));
    // The object name carries the French key whatever the language, so "scope:Ce Mac" must speak
    // "This Mac", while "SSH" reads the same in both.
    const struct {
        const char* scope;
        const char* name;
    } scopes[] = {{"scope:Ce Mac", "This Mac"}, {"scope:SSH", "SSH"}};
    for (const auto& scope : scopes) {
        QAccessibleInterface* button = QAccessible::queryAccessibleInterface(item(QString::fromUtf8(scope.scope)));
        ASSERT_NE(button, nullptr) << scope.scope;
        EXPECT_EQ(button->role(), QAccessible::Button) << scope.scope;
        EXPECT_EQ(button->text(QAccessible::Name), QString::fromUtf8(scope.name)) << scope.scope;
    }
}

TEST_F(AccessibleControls, TheReviewCommentEditorIsNamedByItsPlaceholder)
{
    QQmlComponent component(engine.get());
    // The editor is built alone from inline QML in the window's engine. qsTr looks a text up under
    // the name of its component's file, which here comes from the URL, Editor.
    component.setData("import QtQuick\nimport Zudev\n"
                      "Item { width: 400; height: 200; DiffCommentEditor { width: 360; title: 'notes.txt'; "
                      "placeholder: qsTr('Remarque pour l’agent') } }",
                      QUrl(QStringLiteral("qrc:/test/Editor.qml")));
    std::unique_ptr<QObject> root(component.create());
    ASSERT_NE(root, nullptr) << qPrintable(component.errorString());
    auto* editor = qobject_cast<QQuickItem*>(root.get());
    // Sets only the visual parent, which puts the editor in the window's scene; the unique_ptr
    // still owns it and deletes it when the test ends.
    editor->setParentItem(window->contentItem());
    QAccessibleInterface* field = QAccessible::queryAccessibleInterface(byName(editor, QStringLiteral("diffCommentField")));
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->role(), QAccessible::EditableText);
    EXPECT_EQ(field->text(QAccessible::Name), u"Remark for the agent");
}
} // namespace
