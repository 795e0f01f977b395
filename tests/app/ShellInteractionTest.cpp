/*
 * Drives the main window with synthetic keys and clicks over a seeded store, then checks both the
 * model and what is visible. SetUp seeds the store, builds the model, hands it to the app and
 * prepares an engine; a test then calls open() to create the window. Input goes through type(),
 * click() or QTest::keyClick, and settle() runs the event loop before results are read. Items are
 * looked up in the live tree by find(). QML warnings and load errors gather in one list, which
 * tests print or expect to be empty.
 */
#include "app/ZudevApp.h"
#include "state/AppModelFixture.h"
#include "support/QmlWarnings.h"
#include "window/layout/ContentView.h"

#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QThreadPool>

namespace {
// The main window over the harness model and its seeded store, driven with keys and clicks.
class ShellInteractionTest : public AppModelTest {
protected:
    // The store is seeded before the model is built over it, and the app has its model before a
    // window is created. The language is fixed because the tests compare French labels such as
    // "Erreur".
    void SetUp() override
    {
        AppModelTest::SetUp();
        app = std::make_unique<ZudevApp>(nullptr);
        app->setAppLanguage(QStringLiteral("fr"));
        app->setAppearance(QStringLiteral("light"));
        seedWorkspace();
        makeModel();
        app->setModel(&model());
        engine = std::make_unique<QQmlEngine>();
        collectQmlWarnings(*engine, warnings);
    }
    // Teardown runs against the order of use: the window goes before the engine that made its
    // objects, and the app lets go of the model before the model is destroyed. Work still in the
    // global thread pool is waited for before the app and the base fixture go.
    void TearDown() override
    {
        window.reset();
        engine.reset();
        app->setModel(nullptr);
        destroyModel();
        QThreadPool::globalInstance()->waitForDone();
        app.reset();
        AppModelTest::TearDown();
    }

    // Builds the window from inline QML and returns it shown, active and settled, or null when the
    // source fails to load or its root is not a window; load errors are then in warnings for the
    // caller to print. The fixture keeps ownership, so the pointer is good until the next open()
    // or TearDown.
    QQuickWindow* open(int width = 1200, int height = 760)
    {
        QQmlComponent component(engine.get());
        component.setData("import QtQuick\nimport Zudev\nZudevWindow {}\n", QUrl(QStringLiteral("qrc:/test/Shell.qml")));
        window.reset(component.create());
        for (const QQmlError& error : component.errors()) warnings.append(error.toString());
        auto* quick = qobject_cast<QQuickWindow*>(window.get());
        if (!quick) return nullptr;
        quick->resize(width, height);
        quick->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(quick));
        quick->requestActivate();
        EXPECT_TRUE(QTest::qWaitForWindowActive(quick));
        settle();
        return quick;
    }
    // Types `text` into the focused field, one key per character.
    static void type(QQuickWindow* window, const QString& text)
    {
        for (const QChar c : text) {
            // For ASCII, Qt's key code is the code of the upper-case character: 'a' (97) becomes
            // 65, Qt::Key_A. A character such as 'é' (233) gets Key_unknown and is carried by the
            // event's text alone.
            const Qt::Key key = c.unicode() < 128 ? Qt::Key(c.toUpper().unicode()) : Qt::Key_unknown;
            QTest::sendKeyEvent(QTest::Press, window, key, QString(c), Qt::NoModifier);
            QTest::sendKeyEvent(QTest::Release, window, key, QString(c), Qt::NoModifier);
        }
    }
    static void settle()
    {
        // Handling one event may post another, hence several rounds; the wait then gives short
        // timers and rendering 20 ms to run.
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        QTest::qWait(20);
    }

    // Every item under `root`, visual children and popups alike.
    static void collect(QObject* object, QList<QQuickItem*>& items)
    {
        if (auto* item = qobject_cast<QQuickItem*>(object)) {
            // An item can be reached both as a visual child and as a QObject child; stopping at
            // one already listed keeps the list free of duplicates and ends the recursion.
            if (items.contains(item)) return;
            items.append(item);
            for (QQuickItem* child : item->childItems()) collect(child, items);
        }
        // Popups are not items themselves, so what they hold is reached through the QObject tree.
        for (QObject* child : object->children()) collect(child, items);
    }
    QQuickItem* find(const std::function<bool(QQuickItem*)>& match) const
    {
        QList<QQuickItem*> items;
        collect(window.get(), items);
        if (auto* quick = qobject_cast<QQuickWindow*>(window.get())) collect(quick->contentItem(), items);
        // isVisible() also takes hidden ancestors into account, so an item in a closed panel is
        // passed over and the tests can read null as "not on screen".
        for (QQuickItem* item : items)
            if (item->isVisible() && match(item)) return item;
        return nullptr;
    }
    QQuickItem* named(const QString& name) const
    {
        return find([&](QQuickItem* item) { return item->objectName() == name; });
    }
    QQuickItem* accountRow(const QString& title) const
    {
        // An item without these properties yields an invalid QVariant, whose string is empty, so
        // it does not match and needs no check beforehand.
        return find([&](QQuickItem* item) {
            return item->property("kind").toString() == QLatin1String("account")
                   && item->property("title").toString() == title;
        });
    }
    void click(QQuickItem* item)
    {
        ASSERT_NE(item, nullptr);
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(qobject_cast<QQuickWindow*>(window.get()), Qt::LeftButton, {}, centre.toPoint());
        settle();
    }
    void save(QQuickWindow* quick, const QString& name)
    {
        const QString folder = QStringLiteral(ZUDEV_BINARY_DIR "/screenshots");
        ASSERT_TRUE(QDir().mkpath(folder));
        const QImage image = quick->grabWindow();
        ASSERT_FALSE(image.isNull());
        EXPECT_TRUE(image.save(folder + u'/' + name + QStringLiteral(".png")));
    }

    std::unique_ptr<ZudevApp> app;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QObject> window;
    QStringList warnings;
};

TEST_F(ShellInteractionTest, CtrlKTypingArrowsAndReturnOpenAChat)
{
    QQuickWindow* quick = open();
    ASSERT_NE(quick, nullptr) << qPrintable(warnings.join(u'\n'));
    QTest::keyClick(quick, Qt::Key_K, Qt::ControlModifier);
    settle();
    ASSERT_NE(named("searchPanel"), nullptr);
    QQuickItem* field = named("searchField");
    ASSERT_NE(field, nullptr);
    EXPECT_TRUE(field->hasActiveFocus());

    type(quick, "api");
    settle();
    // The fixture's clock is moved by hand, so the delay between typing and the updated results
    // passes without a real wait.
    clock.advance(0.09);
    settle();
    QTest::keyClick(quick, Qt::Key_Down);
    QTest::keyClick(quick, Qt::Key_Return);
    settle();
    EXPECT_EQ(model().selectedThreadID(), QStringLiteral("API-REFONTE")) << "the first chat, after the project";
    EXPECT_EQ(named("searchPanel"), nullptr) << "the palette is gone";
    EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join(u'\n'));
}

// The "Erreur" alert has the look of the window's confirmations (its title, the message, one
// "OK"), and while it is up no window command acts behind it.
TEST_F(ShellInteractionTest, TheErrorAlertKeepsTheWindowCommandsFromActingBehindIt)
{
    QQuickWindow* quick = open();
    ASSERT_NE(quick, nullptr) << qPrintable(warnings.join(u'\n'));
    auto* view = qobject_cast<ContentViewState*>(named(QStringLiteral("content"))->property("view").value<QObject*>());
    ASSERT_NE(view, nullptr);
    model().setErrorText(QStringLiteral("Écriture refusée"));
    // Looked up as a plain QObject, as find() returns visible items and a popup is not one.
    QObject* alert = quick->findChild<QObject*>(QStringLiteral("errorAlert"));
    ASSERT_NE(alert, nullptr);
    ASSERT_TRUE(waitUntil([&] { return alert->property("opened").toBool(); }));
    settle();
    const auto shown = [&](const QString& text) {
        return find([&](QQuickItem* item) { return item->property("text").toString() == text; }) != nullptr;
    };
    EXPECT_TRUE(shown(QStringLiteral("Erreur")));
    EXPECT_TRUE(shown(QStringLiteral("Écriture refusée")));
    EXPECT_TRUE(shown(QStringLiteral("OK")));
    EXPECT_FALSE(shown(QStringLiteral("Annuler"))) << "an alert that informs offers nothing to cancel";
    EXPECT_FALSE(shown(QStringLiteral("Supprimer")));
    save(quick, QStringLiteral("error-alert-shell"));

    QTest::keyClick(quick, Qt::Key_N, Qt::ControlModifier);
    QTest::keyClick(quick, Qt::Key_K, Qt::ControlModifier);
    QTest::keyClick(quick, Qt::Key_Comma, Qt::ControlModifier);
    settle();
    EXPECT_FALSE(view->showNewChat()) << "Ctrl+N behind the alert";
    EXPECT_FALSE(view->searchPresented()) << "Ctrl+K behind the alert";
    EXPECT_FALSE(view->showManage()) << "Ctrl+, behind the alert";
    EXPECT_TRUE(alert->property("opened").toBool());

    // The button's label can carry the same text, so the match also asks for a property of the
    // button, minimumWidth.
    click(find([&](QQuickItem* item) {
        return item->property("text").toString() == QLatin1String("OK") && item->property("minimumWidth").isValid();
    }));
    EXPECT_TRUE(waitUntil([&] { return !model().errorText() && !alert->property("visible").toBool(); }));
    // The same key that did nothing a moment ago now works, which shows that the alert was what
    // held it back.
    QTest::keyClick(quick, Qt::Key_N, Qt::ControlModifier);
    settle();
    EXPECT_TRUE(view->showNewChat()) << "with the alert gone, Ctrl+N opens the sheet";
    EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join(u'\n'));
}

// Return follows the typing with neither settle() nor a step of the clock in between, so the
// palette must act on the field's own text rather than on results that come later.
TEST_F(ShellInteractionTest, ReturnActsOnTheTextOnScreenBeforeItIsPublished)
{
    QQuickWindow* quick = open();
    ASSERT_NE(quick, nullptr) << qPrintable(warnings.join(u'\n'));
    QTest::keyClick(quick, Qt::Key_K, Qt::ControlModifier);
    settle();
    type(quick, "refonte");
    QTest::keyClick(quick, Qt::Key_Return);
    settle();
    EXPECT_EQ(model().selectedThreadID(), QStringLiteral("API-REFONTE"));
    EXPECT_EQ(named("searchPanel"), nullptr);
}

TEST_F(ShellInteractionTest, TheProfilePopoverMovesTheSelectedChatToAnotherClaudeAccount)
{
    model().selectThread(QStringLiteral("API-TESTS"));
    ASSERT_TRUE(waitForSelectionLoad());
    QQuickWindow* quick = open();
    ASSERT_NE(quick, nullptr) << qPrintable(warnings.join(u'\n'));
    click(named("railProfileButton"));
    ASSERT_TRUE(waitUntil([&] { return accountRow(QStringLiteral("Claude perso")) != nullptr; }));
    EXPECT_EQ(accountRow(QStringLiteral("Claude test"))->property("marker").toString(), QStringLiteral("checkmark"));

    click(accountRow(QStringLiteral("Claude perso")));
    EXPECT_EQ(model().selectedThread()->accountID, secondClaudeAccountID);
    // A second Database on the same path checks that the move was stored, beyond the model's copy
    // in memory.
    for (const ChatThread& stored : Database(Database::defaultPath(), true).threads())
        if (stored.id == QLatin1String("API-TESTS")) EXPECT_EQ(stored.accountID, secondClaudeAccountID);
    ASSERT_NE(accountRow(QStringLiteral("Claude perso")), nullptr) << "the popover stays open";
    EXPECT_EQ(accountRow(QStringLiteral("Claude perso"))->property("marker").toString(), QStringLiteral("checkmark"));
    EXPECT_EQ(accountRow(QStringLiteral("Claude test"))->property("marker").toString(),
              QStringLiteral("arrow.left.arrow.right"));
    EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join(u'\n'));
}

TEST_F(ShellInteractionTest, TheMoreMenusSearchClosesTheMenuAndOpensThePalette)
{
    QQuickWindow* quick = open();
    ASSERT_NE(quick, nullptr) << qPrintable(warnings.join(u'\n'));
    click(named("railMoreButton"));
    QQuickItem* row = find([](QQuickItem* item) {
        return item->property("modelData").toMap().value("title").toString() == QLatin1String("Rechercher");
    });
    ASSERT_NE(row, nullptr);
    click(row);
    // Menu rows are known by the "action" key of their modelData; with none visible, the menu has
    // closed.
    EXPECT_EQ(find([](QQuickItem* item) { return item->property("modelData").toMap().contains("action"); }), nullptr)
        << "the menu closed";
    EXPECT_NE(named("searchPanel"), nullptr);
}

// Offscreen pictures of the rail, its menus, the popover and the palette, for looking at.
TEST_F(ShellInteractionTest, Screenshots)
{
    model().selectThread(QStringLiteral("API-TESTS"));
    ASSERT_TRUE(waitForSelectionLoad());
    for (const QString& appearance : {QStringLiteral("light"), QStringLiteral("dark")}) {
        app->setAppearance(appearance);
        // Replaces the window of the previous pass, so each appearance is drawn by a window made
        // under it.
        QQuickWindow* quick = open(1100, 720);
        ASSERT_NE(quick, nullptr) << qPrintable(warnings.join(u'\n'));
        click(named("railProfileButton"));
        ASSERT_TRUE(waitUntil([&] {
            QQuickItem* row = accountRow(QStringLiteral("Claude test"));
            return row && !row->property("usage").toList().isEmpty()
                   && row->property("usage").toList().first().toMap().value("kind") == QStringLiteral("window");
        })) << "the stored Claude measure is shown";
        save(quick, QStringLiteral("rail-profile-popover-") + appearance);
        QTest::keyClick(quick, Qt::Key_Escape);
        settle();
        click(named("railMoreButton"));
        save(quick, QStringLiteral("rail-more-menu-") + appearance);
        QTest::keyClick(quick, Qt::Key_Escape);
        settle();
        QTest::keyClick(quick, Qt::Key_K, Qt::ControlModifier);
        settle();
        type(quick, "é");
        clock.advance(0.09);
        settle();
        QTest::keyClick(quick, Qt::Key_Down);
        settle();
        save(quick, QStringLiteral("search-palette-") + appearance);
        // Added to the 'é' already in the field, so the palette now looks for "ézzz".
        type(quick, "zzz");
        clock.advance(0.09);
        settle();
        save(quick, QStringLiteral("search-palette-no-result-") + appearance);
        QTest::keyClick(quick, Qt::Key_Escape);
        settle();
        EXPECT_EQ(named("searchPanel"), nullptr);
    }
    EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join(u'\n'));
}
} // namespace
