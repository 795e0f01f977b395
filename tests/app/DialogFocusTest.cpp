#include "app/DialogFocus.h"

#include "app/ZudevApp.h"
#include "support/QmlWarnings.h"
#include "support/Wait.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <gtest/gtest.h>

namespace {
// A window with a text edit behind, a dialog over it (a field, a button pressed only by the
// pointer, a default button, hidden and disabled ones, a cancel button, rows made anew when one
// is pressed) and a sheet that can open over the dialog, with a button down its list. `presses` lists what was pressed.
const QByteArray windowSource = R"(
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Templates as T
import Zudev
Window {
    id: window
    width: 640; height: 480
    property bool dialogShown: false
    property bool sheetShown: false
    property var presses: []
    property int rows: 2
    function pressed(name) { presses = presses.concat([name]) }
    function remakeRows() { rows = 0; rows = 2 }
    component Plain: Rectangle { width: 80; height: 30; Accessible.role: Accessible.Button }

    TextEdit { objectName: "composer"; width: 300; height: 40; activeFocusOnTab: true }
    Plain { objectName: "behind"; x: 320; Accessible.name: "Derrière"; Accessible.onPressAction: window.pressed("behind") }

    Loader {
        anchors.fill: parent
        active: window.dialogShown
        sourceComponent: Item {
            Rectangle {
                id: card
                x: 100; y: 100; width: 400; height: 300
                Column {
                    TextField { objectName: "field"; width: 200 }
                    Plain {
                        objectName: "clicked"
                        MouseArea { anchors.fill: parent; onClicked: window.pressed("clicked") }
                    }
                    Plain { id: ok; objectName: "ok"; Accessible.onPressAction: window.pressed("ok") }
                    Plain { visible: false }
                    Plain { enabled: false }
                    Item { width: 80; height: 30; opacity: 0; Plain {} }
                    Plain { id: cancel; objectName: "cancel"; Accessible.onPressAction: window.pressed("cancel") }
                    // Pressing a row makes the rows anew, as a list does when its model changes.
                    Repeater {
                        model: window.rows
                        Plain { objectName: "row" + index; Accessible.onPressAction: window.remakeRows() }
                    }
                }
            }
            DialogFocus { target: card; defaultButton: ok; cancelButton: cancel }
        }
    }

    Popup {
        id: sheet
        parent: T.Overlay.overlay
        x: 200; y: 200; width: 200; height: 130
        modal: true
        visible: window.sheetShown
        closePolicy: Popup.NoAutoClose
        contentItem: Column {
            Plain { objectName: "sheetButton"; Accessible.onPressAction: window.sheetShown = false }
            Plain { objectName: "sheetOther" }
            Flickable {
                objectName: "sheetList"
                width: 200; height: 60; contentHeight: 300; clip: true
                Plain { objectName: "deep"; y: 250 }
            }
        }
        readonly property DialogFocus keyboard: DialogFocus { target: sheet }
    }
}
)";

class DialogFocusTest : public testing::Test {
protected:
    void SetUp() override
    {
        collectQmlWarnings(engine, warnings);
        QQmlComponent component(&engine);
        component.setData(windowSource, QUrl(QStringLiteral("qrc:/test/DialogFocus.qml")));
        window.reset(qobject_cast<QQuickWindow*>(component.create()));
        ASSERT_NE(window, nullptr) << qPrintable(component.errorString());
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        composer()->forceActiveFocus();
    }
    void TearDown() override
    {
        window.reset();
        EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join(u'\n'));
    }

    QQuickItem* item(const QString& name) const { return window->findChild<QQuickItem*>(name); }
    QQuickItem* composer() const { return item(QStringLiteral("composer")); }
    QString focused() const
    {
        const QQuickItem* focus = window->activeFocusItem();
        return focus ? focus->objectName() : QString();
    }
    QStringList presses() const { return window->property("presses").toStringList(); }
    void openDialog()
    {
        window->setProperty("dialogShown", true);
        ASSERT_TRUE(waitUntil([&] { return item(QStringLiteral("field")) != nullptr; }));
    }
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(window.get(), key, modifiers);
        QCoreApplication::processEvents();
    }

    ZudevApp app{nullptr};
    QQmlEngine engine;
    QStringList warnings;
    std::unique_ptr<QQuickWindow> window;
};

// Tab and Shift+Tab go round what is pressable or editable in the dialog, and skip what is
// hidden, disabled or transparent; the text edit behind never gets the keyboard nor a tab.
TEST_F(DialogFocusTest, TabGoesRoundTheDialogsControlsAndNeverLeavesThem)
{
    ASSERT_NO_FATAL_FAILURE(openDialog());
    QStringList reached;
    for (int i = 0; i < 7; ++i) {
        key(Qt::Key_Tab);
        reached.append(focused());
    }
    EXPECT_EQ(reached, (QStringList{"field", "clicked", "ok", "cancel", "row0", "row1", "field"}));
    key(Qt::Key_Backtab, Qt::ShiftModifier);
    key(Qt::Key_Backtab, Qt::ShiftModifier);
    key(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(focused(), QStringLiteral("cancel"));
    EXPECT_EQ(composer()->property("text").toString(), QString()) << "no tab typed behind";

    // The control Tab reached wears the ring.
    const QQuickItem* ring = nullptr;
    for (QQuickItem* child : window->contentItem()->childItems())
        if (QByteArray(child->metaObject()->className()).startsWith("FocusRing")) ring = child;
    ASSERT_NE(ring, nullptr);
    EXPECT_TRUE(ring->isVisible());
    const QQuickItem* cancel = item(QStringLiteral("cancel"));
    EXPECT_EQ(ring->mapRectToScene(ring->boundingRect()), cancel->mapRectToScene(cancel->boundingRect()).adjusted(-3, -3, 3, 3));
    composer()->forceActiveFocus(); // a click elsewhere
    EXPECT_FALSE(ring->isVisible());
}

// Return, Space and Escape go first to the control with the keyboard; what it leaves presses
// that control (by its accessible press, else by a click), or the dialog's default or cancel button.
TEST_F(DialogFocusTest, KeysTheFocusedControlLeavesPressItOrTheDialogsButtons)
{
    const struct {
        const char* focus;
        Qt::Key key;
        QStringList presses;
    } cases[] = {
        {"field", Qt::Key_Return, {"ok"}},
        {"field", Qt::Key_Enter, {"ok"}},
        {"field", Qt::Key_Space, {}},
        {"field", Qt::Key_Escape, {"cancel"}},
        {"clicked", Qt::Key_Return, {"clicked"}},
        {"clicked", Qt::Key_Space, {"clicked"}},
        {"ok", Qt::Key_Space, {"ok"}},
        {"cancel", Qt::Key_Return, {"cancel"}},
    };
    ASSERT_NO_FATAL_FAILURE(openDialog());
    for (const auto& c : cases) {
        window->setProperty("presses", QVariantList());
        item(QString::fromLatin1(c.focus))->forceActiveFocus();
        key(c.key);
        EXPECT_EQ(presses(), c.presses) << c.focus << " " << QTest::toString(c.key);
    }
    EXPECT_EQ(item(QStringLiteral("field"))->property("text").toString(), QStringLiteral(" ")) << "a field keeps its space";
}

// A control that Tab reached and that is made anew where it was keeps the keyboard, and Tab
// goes on from there.
TEST_F(DialogFocusTest, AControlMadeAnewInItsPlaceKeepsTheKeyboard)
{
    ASSERT_NO_FATAL_FAILURE(openDialog());
    for (int i = 0; i < 5; ++i) key(Qt::Key_Tab);
    const QQuickItem* before = window->activeFocusItem();
    ASSERT_EQ(focused(), QStringLiteral("row0"));
    key(Qt::Key_Return);
    EXPECT_TRUE(waitUntil([&] { return focused() == QStringLiteral("row0") && window->activeFocusItem() != before; }))
        << qPrintable(focused());
    key(Qt::Key_Tab);
    EXPECT_EQ(focused(), QStringLiteral("row1"));
}

// A dialog that closes gives the keyboard back to what had it when it opened: the text edit
// behind, or, for a sheet over the dialog, the dialog's control.
TEST_F(DialogFocusTest, ClosingGivesTheKeyboardBackToWhatHadIt)
{
    ASSERT_NO_FATAL_FAILURE(openDialog());
    key(Qt::Key_Tab);
    key(Qt::Key_Tab);
    key(Qt::Key_Tab);
    ASSERT_EQ(focused(), QStringLiteral("ok"));

    window->setProperty("sheetShown", true);
    ASSERT_TRUE(waitUntil([&] { return item(QStringLiteral("sheetButton"))->isVisible(); }));
    key(Qt::Key_Tab);
    key(Qt::Key_Tab);
    key(Qt::Key_Tab);
    EXPECT_EQ(focused(), QStringLiteral("deep"));
    EXPECT_EQ(item(QStringLiteral("sheetList"))->property("contentY").toDouble(), 250 + 30 + 8 - 60) << "scrolled to show it";
    key(Qt::Key_Tab);
    EXPECT_EQ(focused(), QStringLiteral("sheetButton")) << "round the sheet's buttons";
    key(Qt::Key_Return);
    EXPECT_FALSE(window->property("sheetShown").toBool());
    EXPECT_TRUE(waitUntil([&] { return focused() == QStringLiteral("ok"); })) << qPrintable(focused());

    window->setProperty("dialogShown", false);
    EXPECT_TRUE(waitUntil([&] { return composer()->hasActiveFocus(); })) << qPrintable(focused());
    for (const char c : QByteArrayLiteral("suite"))
        if (c) QTest::keyClick(window.get(), c);
    EXPECT_EQ(composer()->property("text").toString(), QStringLiteral("suite"));
    EXPECT_TRUE(presses().isEmpty());
}
} // namespace
