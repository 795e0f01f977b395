/*
 * Drives the settings overlay of a real QML main window with mouse and key events, then checks the
 * view state, the model, the local cloud server and the items on screen. SetUp() builds the app,
 * the model and the engine in that order, each test opens a window through create(), and
 * TearDown() takes everything apart from the window inwards. Items are found by object name, often
 * one that contains a French title, so the interface language matters. After an action a test must
 * let events run with settle() or waitUntil() before it looks at the result. QML warnings gather
 * in one list, which each test expects to be empty at its end.
 */
#include "app/ZudevApp.h"
#include "cloud/api/CloudAPIEndpoint.h"
#include "cloud/api/CloudSyncAPI.h"
#include "platform/UserDefaults.h"
#include "settings/pages/ManageView.h"
#include "settings/pages/UsageView.h"
#include "state/AppModelFixture.h"
#include "support/CloudServer.h"
#include "support/QmlWarnings.h"
#include "window/layout/ContentView.h"
#include "window/sidebar/SidebarState.h"

#include <QDateTime>
#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QThreadPool>

namespace {
// The main window with its settings over the harness model and its seeded store, shown offscreen
// and driven with keys and clicks; usage answers come from a fake fetch.
class SettingsWindowTest : public AppModelTest {
protected:
    // The order matters: the store is filled and the fake usage fetch installed before
    // makeModel(), so the model starts on the seeded rows, and the app receives the model before
    // any QML is created.
    void SetUp() override
    {
        AppModelTest::SetUp();
        app = std::make_unique<ZudevApp>(nullptr);
        // Object names such as "settingsTab:Comptes" and the expected status lines are French, so
        // the language is set here and not left to the machine running the test.
        app->setAppLanguage(QStringLiteral("fr"));
        app->setAppearance(QStringLiteral("light"));
        keepOnlyFixtureRows();
        seedWorkspace();
        // The fetch is shared state, so TearDown() has to clear it. It answers at once, inside the
        // call, which leaves no request pending when a page is captured.
        UsageState::setSharedFetch([](const Account& account, const QList<Host>&, QObject*,
                                      std::function<void(AccountUsageSnapshot)> done) {
            const Date now = Clock::shared().now();
            // One provider answers "unavailable" so that the usage page shows its message beside
            // the pages with figures.
            if (account.provider == Provider::openrouter) {
                done({account.id, hostID, now,
                      AccountUsageState::unavailable(QStringLiteral("La consommation OpenRouter n’est pas encore affichée ici."))});
                return;
            }
            // Both windows end relative to the same clock reading: the first 5400 s later, which
            // is 1 h 30, the second 3 days and 2 hours later. Claude accounts get 30 and the
            // others 92, so the two kinds differ on the page.
            AccountUsageBucket bucket{QStringLiteral("codex"), QStringLiteral("Limites"),
                                      AccountUsageWindow{account.provider == Provider::claude ? 30 : 92, 300, now.addingSeconds(5400)},
                                      AccountUsageWindow{80, 10080, now.addingSeconds(3 * 86400 + 7200)}};
            done({account.id, hostID, now, AccountUsageState::available({bucket})});
        });
        makeModel();
        app->setModel(&model());
        engine = std::make_unique<QQmlEngine>();
        // Connected before any component is created, so that warnings raised while the first
        // window loads are caught as well.
        collectQmlWarnings(*engine, warnings);
    }
    // Undoes SetUp() from the outside in: the window's objects go before the engine that runs
    // them, and the app lets go of the model before the model is destroyed. Work still in the
    // global thread pool is awaited before the app itself goes away.
    void TearDown() override
    {
        // A test that stops early can leave a login running, and a test may also have destroyed
        // its model, hence the check first.
        if (hasModel()) model().cancelLogin();
        window.reset();
        engine.reset();
        app->setModel(nullptr);
        destroyModel();
        QThreadPool::globalInstance()->waitForDone();
        UsageState::setSharedFetch({});
        app.reset();
        AppModelTest::TearDown();
    }

    // Compiles the QML source, shows its window and waits until it is exposed and active. The
    // fixture owns the window and the returned pointer merely borrows it; a second call replaces
    // the first window. Returns null when the source fails or its root is not a window, with the
    // component's errors added to the warnings, which the callers print.
    QQuickWindow* create(const QByteArray& source, int width, int height)
    {
        QQmlComponent component(engine.get());
        // The URL is a base for relative names and a label in error messages; the source itself
        // comes from the byte array.
        component.setData(source, QUrl(QStringLiteral("qrc:/test/Settings.qml")));
        window.reset(component.create());
        for (const QQmlError& error : component.errors()) warnings.append(error.toString());
        auto* quick = qobject_cast<QQuickWindow*>(window.get());
        if (!quick) return nullptr;
        quick->resize(width, height);
        quick->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(quick));
        // Keys go to the item with active focus, and that needs an active window, so typing would
        // be lost without this.
        quick->requestActivate();
        EXPECT_TRUE(QTest::qWaitForWindowActive(quick));
        settle();
        return quick;
    }
    QQuickWindow* openMainWindow(int width, int height)
    {
        return create("import QtQuick\nimport Zudev\nZudevWindow {}\n", width, height);
    }
    // The main window with its settings open on `tab`, their card `card` large.
    QQuickWindow* openSettings(const QString& tab = QStringLiteral("Comptes"), QSize card = {1040, 740})
    {
        // Adds the 16 of room on each side of the card, so the default 1040 × 740 card asks for a
        // 1072 × 772 window.
        QQuickWindow* quick = openMainWindow(card.width() + 32, card.height() + 32);
        ContentViewState* view = contentView(quick);
        if (!view) return nullptr;
        // Set before the overlay is shown, so that it opens directly on this tab.
        view->setManageInitialTab(tab);
        view->setShowManage(true);
        settle();
        return quick;
    }
    static ContentViewState* contentView(QObject* mainWindow)
    {
        QQuickItem* content = mainWindow ? named(mainWindow, QStringLiteral("content")) : nullptr;
        return content ? content->property("view").value<ContentViewState*>() : nullptr;
    }
    // The settings view of the overlay, while it is up.
    static QObject* settingsView(QObject* mainWindow)
    {
        // Goes from the loader to its item and on to the item's settings. Each step may be
        // missing, so null here also means that the settings are closed; one test waits for
        // exactly that.
        QQuickItem* loader = mainWindow ? named(mainWindow, QStringLiteral("manageOverlayLoader")) : nullptr;
        QObject* overlay = loader ? loader->property("item").value<QObject*>() : nullptr;
        return overlay ? overlay->property("settings").value<QObject*>() : nullptr;
    }
    static ManageViewState* manage(QObject* mainWindow)
    {
        QObject* view = settingsView(mainWindow);
        return view ? view->property("manage").value<ManageViewState*>() : nullptr;
    }

    static void settle()
    {
        // Handling one event often posts another, so several rounds run before the short real-time
        // wait. That wait does not move the model's clock, which is advanced by hand.
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        QTest::qWait(30);
    }
    static void type(QQuickWindow* window, const QString& text)
    {
        for (const QChar c : text) {
            // Qt's key codes for ASCII letters are those of the capitals: 'c' is 0x63, becomes
            // 0x43 and so Qt::Key_C. Other characters get Key_unknown, and the field takes its
            // text from the string sent with the event.
            const Qt::Key key = c.unicode() < 128 ? Qt::Key(c.toUpper().unicode()) : Qt::Key_unknown;
            QTest::sendKeyEvent(QTest::Press, window, key, QString(c), Qt::NoModifier);
            QTest::sendKeyEvent(QTest::Release, window, key, QString(c), Qt::NoModifier);
        }
    }
    // Typed text reaches its owner once the field's 180 ms pause is over on the model's clock.
    void typeAndWait(QQuickWindow* window, const QString& text)
    {
        type(window, text);
        // The keys have to be handled first, so that the field's pause has begun before the clock
        // moves. The 0.2 s then exceeds the 180 ms, and the second settle() delivers what the
        // pause held back.
        settle();
        clock.advance(0.2);
        settle();
    }
    // Walks both the visual children and the QObject children, because an item can hang in one
    // tree without being in the other. Objects that are not items are passed through but not
    // listed.
    static void collect(QObject* object, QList<QQuickItem*>& items)
    {
        if (auto* item = qobject_cast<QQuickItem*>(object)) {
            // An item reachable through both trees is met twice; stopping here avoids duplicates
            // and endless recursion.
            if (items.contains(item)) return;
            items.append(item);
            for (QQuickItem* child : item->childItems()) collect(child, items);
        }
        for (QObject* child : object->children()) collect(child, items);
    }
    // Returns the first visible item with this name, or null. Visibility includes the item's
    // parents, so a match on a hidden page does not count. The pointer is borrowed and goes stale
    // when the page that made the item is dropped, so look it up again after changing tabs.
    static QQuickItem* named(QObject* root, const QString& name)
    {
        QList<QQuickItem*> items;
        collect(root, items);
        // A window is not an item itself, so its visual tree is entered through the content item.
        if (auto* quick = qobject_cast<QQuickWindow*>(root)) collect(quick->contentItem(), items);
        for (QQuickItem* item : items)
            if (item->isVisible() && item->objectName() == name) return item;
        return nullptr;
    }
    QQuickItem* named(const QString& name) const { return named(window.get(), name); }
    // A popup (sheet, alert) that is up: popups are objects of the item that declares them.
    static QObject* shownPopup(QObject* root, const QString& name)
    {
        QList<QQuickItem*> items;
        collect(root, items);
        if (auto* quick = qobject_cast<QQuickWindow*>(root)) collect(quick->contentItem(), items);
        // A popup is a plain object and not an item, so collect() does not list it; it turns up
        // among the direct children of the items that were listed. The visible property separates
        // an open popup from one that is merely declared.
        for (QQuickItem* item : items)
            for (QObject* child : item->children())
                if (child->objectName() == name && child->property("visible").toBool()) return child;
        return nullptr;
    }
    static void click(QQuickItem* item)
    {
        // A fatal assertion ends this helper but not the test that called it. The failure is still
        // recorded, and the test goes on with its next line.
        ASSERT_NE(item, nullptr);
        // The click lands at the item's centre in window coordinates, as a user's would, so it
        // does not reach an item that is covered or scrolled out of sight. clickInView() is for
        // those.
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(item->window(), Qt::LeftButton, {}, centre.toPoint());
        settle();
    }
    // Scrolls the page that holds `item` until the item is in view, then clicks it.
    static void clickInView(QQuickItem* item)
    {
        ASSERT_NE(item, nullptr);
        // Looks for the nearest scrolling ancestor. An item outside any such page is clicked where
        // it stands.
        QQuickItem* page = item->parentItem();
        while (page && !page->inherits("QQuickFlickable")) page = page->parentItem();
        if (page) {
            auto* content = qvariant_cast<QQuickItem*>(page->property("contentItem"));
            // Measured against the scrolled content, so the value does not depend on the current
            // scroll position. The item is then centred within the allowed range: with top 900 and
            // height 40 in a page 600 high whose content is 1000, 900 − 280 = 620 is cut to 400.
            const double top = item->mapToItem(content, QPointF(0, 0)).y();
            // Content shorter than the page would give a negative limit, and std::clamp needs its
            // upper bound to be no less than its lower one.
            const double room = std::max(0.0, page->property("contentHeight").toDouble() - page->height());
            page->setProperty("contentY", std::clamp(top - (page->height() - item->height()) / 2, 0.0, room));
            settle();
        }
        click(item);
    }
    void focusAndType(QQuickItem* field, const QString& text)
    {
        ASSERT_NE(field, nullptr);
        click(field);
        typeAndWait(field->window(), text);
    }
    // Writes settings-<name>.png to the build folder's screenshots. It checks that an image was
    // grabbed and stored, but compares no pixels, so the pictures are there to be looked at.
    static void save(QQuickWindow* quick, const QString& name)
    {
        const QString folder = QStringLiteral(ZUDEV_BINARY_DIR "/screenshots");
        ASSERT_TRUE(QDir().mkpath(folder));
        const QImage image = quick->grabWindow();
        ASSERT_FALSE(image.isNull());
        EXPECT_TRUE(image.save(folder + QStringLiteral("/settings-") + name + QStringLiteral(".png")));
    }

    int hosts(const QString& aliasPrefix)
    {
        int count = 0;
        // Hosts without an SSH alias, such as the local machine, are not counted.
        for (const Host& host : model().hosts())
            if (host.sshAlias && host.sshAlias->startsWith(aliasPrefix)) ++count;
        return count;
    }

    // Members are destroyed in reverse order, so this order also takes the window down before the
    // engine, and the engine before the app.
    std::unique_ptr<ZudevApp> app;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QObject> window;
    QStringList warnings;
};

TEST_F(SettingsWindowTest, EveryTabSheetAndAlertShowsWithoutWarnings)
{
    QQuickWindow* quick = openSettings();
    ASSERT_NE(quick, nullptr) << qPrintable(warnings.join(u'\n'));
    ManageViewState* state = manage(quick);
    ASSERT_NE(state, nullptr);
    // A null screenshot name skips the light picture for that tab. The dark round below captures
    // every tab.
    const struct {
        const char* tab;
        const char* screenshot;
    } tabs[] = {{"Apparence", "appearance"}, {"Agents", nullptr},       {"Comptes", "accounts"},
                {"OpenRouter", "openrouter"}, {"Utilisation", "usage"}, {"Connexions", "connections"},
                {"Cloud Zudev", nullptr},    {"Chats archivés", "archived"}};
    for (const auto& tab : tabs) {
        click(named(QStringLiteral("settingsTab:") + QString::fromUtf8(tab.tab)));
        EXPECT_EQ(state->tab(), QString::fromUtf8(tab.tab));
        settle();
        if (tab.screenshot) save(quick, QString::fromLatin1(tab.screenshot));
    }
    // Every tab once more in the dark appearance.
    app->setAppearance(QStringLiteral("dark"));
    // File names come from the titles here, in lower case and cut at the first blank: "Chats
    // archivés" is saved as settings-chats-dark.png.
    for (const auto& tab : tabs) {
        click(named(QStringLiteral("settingsTab:") + QString::fromUtf8(tab.tab)));
        settle();
        save(quick, QString::fromUtf8(tab.tab).toLower().section(u' ', 0, 0) + QStringLiteral("-dark"));
    }
    app->setAppearance(QStringLiteral("light"));

    // The sheets and the alerts, each closed by Escape.
    click(named(QStringLiteral("settingsTab:Comptes")));
    // The options are driven through the state and not through clicks; what is under test here is
    // the sheet they lead to.
    state->toggleAccountOptions(claudeAccountID);
    state->runAccountOption(claudeAccountID, QStringLiteral("pasteToken"));
    settle();
    ASSERT_NE(shownPopup(quick, QStringLiteral("claudeTokenSheet")), nullptr);
    QQuickItem* tokenField = named(QStringLiteral("claudeTokenField"));
    ASSERT_NE(tokenField, nullptr);
    EXPECT_TRUE(tokenField->hasActiveFocus()) << "the token field takes the focus when the sheet shows";
    // 2 is TextInput.Password in Qt Quick's echo modes.
    EXPECT_EQ(tokenField->property("echoMode").toInt(), 2) << "masked";
    QTest::keyClick(quick, Qt::Key_Escape);
    settle();
    EXPECT_FALSE(state->claudeTokenPresented());

    // Asking for a removal just puts up the alert. Escape must drop the pending request, not carry
    // it out.
    state->requestAccountRemoval(secondClaudeAccountID);
    settle();
    ASSERT_NE(shownPopup(quick, QStringLiteral("removalAlert")), nullptr);
    QTest::keyClick(quick, Qt::Key_Escape);
    settle();
    EXPECT_FALSE(state->hasRemoval());

    // The dialog belongs to the archived chats' page.
    click(named(QStringLiteral("settingsTab:Chats archivés")));
    state->setShowingDeleteAllArchived(true);
    settle();
    ASSERT_NE(shownPopup(quick, QStringLiteral("deleteAllDialog")), nullptr);
    QTest::keyClick(quick, Qt::Key_Escape);
    settle();
    EXPECT_FALSE(state->showingDeleteAllArchived());

    // A login with no agent here still opens its sheet; Escape stops it.
    state->runAccountOption(accountID, QStringLiteral("connect"));
    settle();
    ASSERT_NE(shownPopup(quick, QStringLiteral("loginSheet")), nullptr);
    QTest::keyClick(quick, Qt::Key_Escape);
    settle();
    EXPECT_FALSE(model().loginActive());
    EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join(u'\n'));
}

// The settings are one of the main window's overlays, never a window: each way in shows them
// over a dimmed backdrop in a card with 16 of room on every side (at most 1040 × 740) on the
// tab asked for; the backdrop, the close button and Escape close them, and they open again on
// "Comptes".
TEST_F(SettingsWindowTest, EveryWayInAndOutOfTheSettingsOverlay)
{
    QQuickWindow* main = openMainWindow(1000, 700);
    ASSERT_NE(main, nullptr) << qPrintable(warnings.join(u'\n'));
    ContentViewState* view = contentView(main);
    ASSERT_NE(view, nullptr);
    // Counted before the first opening. The same count after each way in shows that the settings
    // appeared inside the main window.
    const qsizetype windows = QGuiApplication::topLevelWindows().size();
    // Finds the first visible item by class, with an optional extra test. The name is compared by
    // its beginning, because the engine adds a suffix to the class names of types written in QML.
    const auto ofClass = [&](const char* className, const std::function<bool(QQuickItem*)>& also = {}) {
        QList<QQuickItem*> items;
        collect(main->contentItem(), items);
        for (QQuickItem* item : items)
            if (item->isVisible() && QByteArray(item->metaObject()->className()).startsWith(className) && (!also || also(item)))
                return item;
        return static_cast<QQuickItem*>(nullptr);
    };
    const auto text = [&](const QString& shown) {
        return ofClass("QQuickText", [&](QQuickItem* item) { return item->property("text").toString() == shown; });
    };
    const auto closeButton = [&] { return named(main, QStringLiteral("settingsCloseButton")); };

    // Each row pairs an action with the tab it should lead to. The order matters too, since the
    // row's position decides below how the settings are closed.
    const struct {
        const char* way;
        std::function<void()> open;
        const char* tab;
    } ways[] = {
        {"Ctrl+,", [&] { QTest::keyClick(main, Qt::Key_Comma, Qt::ControlModifier); }, "Comptes"},
        {"the rail's more menu", [&] {
             click(named(main, QStringLiteral("railMoreButton")));
             click(text(QStringLiteral("Réglages")));
         }, "Comptes"},
        {"the profile popover", [&] {
             click(named(main, QStringLiteral("railProfileButton")));
             click(named(main, QStringLiteral("profileSettingsEntry")));
         }, "Comptes"},
        {"the sidebar's menu", [&] {
             click(ofClass("SidebarNavigationMenu"));
             click(ofClass("SidebarMenuAction", [](QQuickItem* item) { return item->property("title") == QStringLiteral("Réglages"); }));
         }, "Comptes"},
        {"the title bar's menu", [&] {
             // The menu is run through its state: the row's index is what chooseTitleBarMenuItem()
             // expects, so the entry is found by title, ellipsis included, and not by a fixed
             // position.
             const QVariantList rows = view->titleBarMenuRows();
             for (int i = 0; i < rows.size(); ++i)
                 if (rows[i].toMap().value("title") == QStringLiteral("Réglages…")) view->chooseTitleBarMenuItem(i);
             settle();
         }, "Comptes"},
        {"a project's connection", [&] { view->sidebar()->editProjectConnection(); settle(); }, "Connexions"},
    };
    for (size_t i = 0; i < std::size(ways); ++i) {
        const auto& way = ways[i];
        way.open();
        settle();
        ASSERT_TRUE(view->showManage()) << way.way;
        EXPECT_EQ(QGuiApplication::topLevelWindows().size(), windows) << way.way << ": no second window";
        ManageViewState* state = manage(main);
        ASSERT_NE(state, nullptr) << way.way;
        EXPECT_EQ(state->tab(), QString::fromUtf8(way.tab)) << way.way;
        QQuickItem* card = named(main, QStringLiteral("manageCard"));
        ASSERT_NE(card, nullptr);
        // The window is 1000 × 700, and 16 of room on each side leaves 968 × 668. The backdrop
        // below must cover the whole window, margins included.
        EXPECT_EQ(card->mapRectToScene(card->boundingRect()), QRectF(16, 16, 968, 668)) << way.way;
        QQuickItem* backdrop = named(main, QStringLiteral("manageBackdrop"));
        ASSERT_NE(backdrop, nullptr);
        EXPECT_EQ(backdrop->size(), QSizeF(1000, 700));
        EXPECT_EQ(backdrop->property("color").value<QColor>(), QColor::fromRgbF(0, 0, 0, 0.46f));

        // A click inside the card keeps the settings; outside it, on the backdrop, closes them
        // (or the close button, or Escape, in turn).
        QTest::mouseClick(main, Qt::LeftButton, {}, QPoint(100, 640));
        settle();
        ASSERT_TRUE(view->showManage()) << way.way;
        // Six ways in and three ways out make each exit run twice: rows 0 and 3 click the
        // backdrop, 1 and 4 the button, 2 and 5 press Escape. The point (8, 350) lies in the
        // 16-wide strip to the left of the card.
        switch (i % 3) {
        case 0: QTest::mouseClick(main, Qt::LeftButton, {}, QPoint(8, 350)); break;
        case 1: click(closeButton()); break;
        default: QTest::keyClick(main, Qt::Key_Escape); break;
        }
        settle();
        EXPECT_FALSE(view->showManage()) << way.way;
        // Closing also resets the tab asked for. This matters most for the row that opened on
        // "Connexions", which would otherwise decide where the next opening starts.
        EXPECT_EQ(view->manageInitialTab(), QStringLiteral("Comptes")) << way.way;
        EXPECT_EQ(named(main, QStringLiteral("manageCard")), nullptr) << way.way;
    }

    // The card follows the window, up to its largest size.
    main->resize(2000, 1000);
    view->setShowManage(true);
    settle();
    QQuickItem* card = named(main, QStringLiteral("manageCard"));
    ASSERT_NE(card, nullptr);
    // At 2000 × 1000 the card stops growing at 1040 × 740 and is centred: (2000 − 1040) / 2 = 480
    // and (1000 − 740) / 2 = 130.
    EXPECT_EQ(card->mapRectToScene(card->boundingRect()), QRectF(480, 130, 1040, 740));
    EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join(u'\n'));
}

// The pages' controls work in the main window: the tab search, a machine added and tested, an
// archived chat restored and another deleted.
TEST_F(SettingsWindowTest, TheSettingsTabsAndButtonsWorkInTheMainWindow)
{
    QQuickWindow* main = openMainWindow(1200, 760);
    ASSERT_NE(main, nullptr) << qPrintable(warnings.join(u'\n'));
    QTest::keyClick(main, Qt::Key_Comma, Qt::ControlModifier);
    settle();
    QQuickWindow* settings = main;
    ManageViewState* state = manage(main);
    ASSERT_NE(state, nullptr);

    // The sidebar search leaves one row.
    focusAndType(named(settings, QStringLiteral("settingsSearchInput")), QStringLiteral("conn"));
    EXPECT_EQ(state->tabRows().size(), 1);
    click(named(settings, QStringLiteral("settingsTab:Connexions")));
    EXPECT_EQ(state->content(), QStringLiteral("connections"));

    // SSH: fill the form, add, the row appears, test it.
    click(named(settings, QStringLiteral("scope:SSH")));
    focusAndType(named(settings, QStringLiteral("hostNameField")), QStringLiteral("Atelier"));
    // ssh reads an argument with a leading dash as an option, so such an alias must leave the add
    // button disabled even though both fields are filled.
    focusAndType(named(settings, QStringLiteral("hostAliasField")), QStringLiteral("-oProxyCommand=x"));
    EXPECT_FALSE(named(settings, QStringLiteral("addHostButton"))->isEnabled());
    QQuickItem* alias = named(settings, QStringLiteral("hostAliasField"));
    // Typing adds to what a field holds, so the refused alias is cleared first.
    alias->setProperty("text", QString());
    focusAndType(alias, QStringLiteral("atelier"));
    ASSERT_TRUE(named(settings, QStringLiteral("addHostButton"))->isEnabled());
    click(named(settings, QStringLiteral("addHostButton")));
    ASSERT_NE(named(settings, QStringLiteral("hostRow:Atelier")), nullptr);
    // The form empties once the machine is added, ready for another.
    EXPECT_EQ(state->hostName(), QString());
    click(named(settings, QStringLiteral("testHost:Atelier")));
    const auto atelier = std::find_if(model().hosts().begin(), model().hosts().end(),
                                      [](const Host& host) { return host.name == QStringLiteral("Atelier"); });
    ASSERT_NE(atelier, model().hosts().end());
    // Copied out because the wait below runs the event loop, and the iterator would not outlive a
    // change to the list of hosts.
    const QString atelierID = atelier->id;
    // The id stays in the checking set while the test runs. The connection is expected to fail,
    // and just the start of the message is compared because the rest is ssh's own wording.
    ASSERT_TRUE(waitUntil([&] { return !state->checking().contains(atelierID); }, 30000));
    EXPECT_TRUE(state->statuses().value(atelierID).startsWith(QStringLiteral("Échec SSH")))
        << state->statuses().value(atelierID).toStdString();

    // Archived chats: restore one, it is back in the list; delete the other after confirming.
    click(named(settings, QStringLiteral("settingsSearchInput")));
    // Selects the earlier "conn" so that the next text replaces it; otherwise the search would be
    // for "connarch" and hide the tab.
    QTest::keyClick(settings, Qt::Key_A, Qt::ControlModifier);
    typeAndWait(settings, QStringLiteral("arch"));
    click(named(settings, QStringLiteral("settingsTab:Chats archivés")));
    click(named(settings, QStringLiteral("restore:Ancienne API")));
    // Restoring keeps the chat in the model and clears its archive time, whereas the deletion
    // further down must take the chat out of the list.
    EXPECT_FALSE(std::find_if(model().threads().begin(), model().threads().end(), [](const ChatThread& t) {
                     return t.id == QStringLiteral("API-ANCIENNE");
                 })->archivedAt.has_value());
    // Archives a second chat through the model, so that the page has a row to delete after the
    // first one was restored.
    model().archiveThread(QStringLiteral("DOCS"), true);
    settle();
    click(named(settings, QStringLiteral("trash:Documentation du déploiement")));
    ASSERT_NE(shownPopup(settings, QStringLiteral("removalAlert")), nullptr);
    click(named(settings, QStringLiteral("destructiveButton")));
    EXPECT_TRUE(std::none_of(model().threads().begin(), model().threads().end(),
                             [](const ChatThread& t) { return t.id == QStringLiteral("DOCS"); }));

    // Escape closes the settings; the next opening starts on the accounts with a fresh state.
    QTest::keyClick(settings, Qt::Key_Escape);
    // The closing may take a few turns of the event loop. Pressing the shortcut before the overlay
    // has gone would meet the old state instead of a new one.
    ASSERT_TRUE(waitUntil([&] { return manage(main) == nullptr; }));
    QTest::keyClick(main, Qt::Key_Comma, Qt::ControlModifier);
    settle();
    ASSERT_NE(manage(main), nullptr);
    EXPECT_EQ(manage(main)->tab(), QStringLiteral("Comptes"));
    // The search still held "arch" when the settings closed, so an empty query shows that the
    // state was made anew.
    EXPECT_EQ(manage(main)->settingsQuery(), QString());
    EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join(u'\n'));
}
// Return presses the sheets' and alerts' default buttons: the token sheet connects, the alert
// of a refused token goes and gives the keyboard back to the token, the removal removes. (A
// token the model takes is the desktop walk's.)
TEST_F(SettingsWindowTest, ReturnPressesTheDefaultButtonOfTheSheetsAndAlerts)
{
    QQuickWindow* main = openSettings();
    ASSERT_NE(main, nullptr) << qPrintable(warnings.join(u'\n'));
    ManageViewState* state = manage(main);
    ASSERT_NE(state, nullptr);
    state->toggleAccountOptions(claudeAccountID);
    state->runAccountOption(claudeAccountID, QStringLiteral("pasteToken"));
    settle();
    QQuickItem* token = named(QStringLiteral("claudeTokenField"));
    ASSERT_NE(token, nullptr);
    ASSERT_TRUE(waitUntil([&] { return token->hasActiveFocus(); }));

    // Uses type() without advancing the clock, so Return follows the text directly, as it does for
    // someone typing quickly.
    type(main, QStringLiteral("court"));
    QTest::keyClick(main, Qt::Key_Return);
    settle();
    ASSERT_NE(shownPopup(main, QStringLiteral("errorAlert")), nullptr) << "Return connects; the model refuses";
    // The sheet stays open beneath the alert. The next Return must therefore go to the alert and
    // not submit the same token again.
    EXPECT_TRUE(state->claudeTokenPresented());
    QTest::keyClick(main, Qt::Key_Return);
    settle();
    EXPECT_EQ(shownPopup(main, QStringLiteral("errorAlert")), nullptr) << "Return dismisses the alert";
    EXPECT_FALSE(model().errorText());
    // Focus may come back a little after the alert has gone, so it is awaited instead of being
    // read once.
    EXPECT_TRUE(waitUntil([&] { return token->hasActiveFocus(); })) << "back to the token";

    EXPECT_TRUE(state->claudeTokenPresented()) << "the sheet stays for another try";
    QTest::keyClick(main, Qt::Key_Escape);
    settle();
    EXPECT_FALSE(state->claudeTokenPresented());

    state->requestAccountRemoval(secondClaudeAccountID);
    settle();
    ASSERT_NE(shownPopup(main, QStringLiteral("removalAlert")), nullptr);
    // Return confirms here, while Escape on the same alert cancels in the test of the sheets. The
    // account must be gone from the model, and not just the alert from the screen.
    QTest::keyClick(main, Qt::Key_Return);
    settle();
    EXPECT_FALSE(state->hasRemoval());
    EXPECT_TRUE(std::none_of(model().accounts().begin(), model().accounts().end(),
                             [](const Account& account) { return account.id == secondClaudeAccountID; }));
    EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join(u'\n'));
}

TEST_F(SettingsWindowTest, CloudTabChoosesTheServerAndCreatesAnAccount)
{
    // The skill installer takes part only for accounts with UUID ids: the store gets one such
    // account, with one chat, in place of the harness's.
    const QString account = QStringLiteral("0B6F3A52-7C1D-4E8F-9A2B-3C4D5E6F7A81");
    const QString chat = QStringLiteral("6F1C2E3A-9B4D-4C5E-8F70-0A1B2C3D4E5F");
    // The app drops the model, and the model is destroyed, before the rows under it are replaced.
    // The new model is then built from the changed store, as in SetUp().
    app->setModel(nullptr);
    destroyModel();
    // Chats go before accounts, because each chat refers to an account by id.
    for (const ChatThread& thread : store().threads()) store().deleteThread(thread.id);
    for (const Account& existing : store().accounts()) store().deleteAccount(existing.id);
    store().save(Account{account, QStringLiteral("Ravev"), Provider::ravev, Sandbox::home(), true});
    ChatThread thread;
    thread.id = chat;
    thread.title = QStringLiteral("Migration des paiements");
    thread.accountID = account;
    thread.hostID = hostID;
    thread.workDirectory = Sandbox::home() + QStringLiteral("/paiements");
    thread.createdAt = Date{1'690'000'000.0};
    thread.updatedAt = Date{1'800'000'000.0};
    store().save(thread);
    // The three messages are what the upload counts later: the "0/3" on the progress line and the
    // three events stored on the server.
    addMessages(chat, 3);
    makeModel();
    app->setModel(&model());
    // Sessions expire by the wall clock.
    clock.setWallTime(Date::fromSecondsSince1970(double(QDateTime::currentSecsSinceEpoch())));

    CloudServer server;
    // A fatal failure inside start() would not stop this test by itself; the macro turns it into
    // one here.
    ASSERT_NO_FATAL_FAILURE(server.start());
    // Stored before the window opens, so the address field must show this value first. It is
    // replaced by the local server's address before the first request is expected.
    UserDefaults::shared().set(QString::fromLatin1(CloudAPIEndpoint::settingsKey), QStringLiteral("https://cloud.example.com"));
    QQuickWindow* quick = openSettings(QStringLiteral("Cloud Zudev"));
    ASSERT_NE(quick, nullptr) << qPrintable(warnings.join(u'\n'));
    ASSERT_NE(named(QStringLiteral("cloudSignInSection")), nullptr);
    EXPECT_EQ(named(QStringLiteral("cloudAccountSection")), nullptr);
    save(quick, QStringLiteral("cloud-signed-out"));

    QQuickItem* address = named(QStringLiteral("cloudEndpointField"));
    ASSERT_NE(address, nullptr);
    EXPECT_EQ(address->property("text").toString(), QStringLiteral("https://cloud.example.com"));
    click(address);
    QTest::keyClick(quick, Qt::Key_A, Qt::ControlModifier);
    // The slash is added on purpose: the address is saved without it, which the next check reads
    // back from the field.
    typeAndWait(quick, server.baseURL().toString() + "/");
    click(named(QStringLiteral("cloudSaveEndpointButton")));
    EXPECT_EQ(address->property("text").toString(), server.baseURL().toString()) << "stored without the slash";
    EXPECT_EQ(named(QStringLiteral("cloudStatusLine"))->property("text").toString(),
              QStringLiteral("Serveur Zudev enregistré."));

    click(named(QStringLiteral("cloudMode-Créer un compte")));
    QQuickItem* button = named(QStringLiteral("cloudAuthButton"));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->property("text").toString(), QStringLiteral("Créer le compte"));
    EXPECT_FALSE(button->isEnabled());
    focusAndType(named(QStringLiteral("cloudEmailField")), QStringLiteral("ana@example.org"));
    QQuickItem* password = named(QStringLiteral("cloudPasswordField"));
    focusAndType(password, QStringLiteral("secret"));
    EXPECT_EQ(password->property("echoMode").toInt(), 2) << "masked";
    QTest::keyClick(quick, Qt::Key_Return);
    settle();
    // Counting the server's requests proves that Return sent nothing; a button that is still
    // enabled would not show that alone.
    EXPECT_EQ(server.requests().size(), 0) << "Return signs nobody in";
    ASSERT_TRUE(button->isEnabled());
    click(button);
    ASSERT_TRUE(waitUntil([&] { return named(QStringLiteral("cloudAccountSection")) != nullptr; }, 20000));
    EXPECT_EQ(named(QStringLiteral("cloudSignInSection")), nullptr);
    EXPECT_EQ(named(QStringLiteral("cloudAccountEmail"))->property("text").toString(), QStringLiteral("ana@example.org"));
    // The first request must be the registration, which shows that the chosen mode reached the
    // server and not just the button's label.
    EXPECT_EQ(server.requests()[0].toObject()["path"].toString(), QStringLiteral("/v1/auth/register"));
    ASSERT_TRUE(waitUntil([&] { return named(QStringLiteral("cloudLastRefreshLine")) != nullptr; }, 20000))
        << "the refresh started the poller, whose first poll is shown";
    for (const char* section : {"cloudServerSection", "cloudAccountSection", "cloudPreferencesSection",
                                "cloudSelectedChatSection"})
        EXPECT_NE(named(QString::fromLatin1(section)), nullptr) << section;
    EXPECT_EQ(named(QStringLiteral("cloudErrorLine")), nullptr);

    // Something of everything on the account, as another device would leave it, brought in by
    // "Actualiser".
    {
        // A second client on the same server plays the other device. Its changes are unknown to
        // the model under test until the refresh further down.
        CloudSyncAPIClient device(server.baseURL());
        // Waits while the event loop keeps running, then returns the reply. Calling result()
        // straight away would block the thread that may have to deliver it.
        const auto done = [](auto future) {
            EXPECT_TRUE(waitUntil([&] { return future.isFinished(); }, 20000));
            return future.result();
        };
        // Replies wrap the new object in a named field, so the id is read from inside "template"
        // or "skill".
        const auto id = [](const CloudJSON& reply, const char* key) {
            return reply.objectValue().value(QString::fromLatin1(key)).objectValue().value("id").stringValue();
        };
        // Read from the inside out: add the configuration, take its id from the reply, then enable
        // it by that id.
        done(device.enableSSHTemplate(id(done(device.addSSHTemplate("Serveur de build", "build.example.org", 2222,
                                                                      QStringLiteral("ana"))),
                                         "template"),
                                      true));
        // Added but left disabled. The count of exactly one cloud machine below therefore also
        // proves that this one is not brought in.
        done(device.addSSHTemplate("Bastion", "bastion.example.org", 22));
        done(device.enableSkill(id(done(device.addSkill("Revue de diff", "Relis chaque diff avant de valider.\n",
                                                         "Relecture avant commit")),
                                   "skill"),
                                true));
        CloudMemoryEventRequest event;
        event.provider = QStringLiteral("ravev");
        event.sourceEventId = QStringLiteral("evt-1");
        event.kind = QStringLiteral("turn");
        event.scope = QStringLiteral("project");
        event.body = QStringLiteral("Les migrations passent par le script db/migrate.sh, jamais à la main.");
        done(device.appendMemoryEvent(event));
        done(device.setChatSync(QStringLiteral("5d0e7c1a-2b3f-4a5b-8c6d-7e8f9a0b1c2d"), true,
                                QStringLiteral("Refonte du tableau de bord"), QStringLiteral("Claude")));
    }
    clickInView(named(QStringLiteral("cloudRefreshButton")));
    ASSERT_TRUE(waitUntil([&] { return hosts(QStringLiteral("zudev-cloud-")) == 1; }, 20000))
        << "the enabled configuration became a machine";
    // The long lists make only the rows in sight of the page's scroll view.
    for (const char* list : {"cloudSSHRows", "cloudSkillRows", "sharedChatRows"}) {
        ASSERT_TRUE(waitUntil([&] { return named(QString::fromLatin1(list)) != nullptr; }, 20000)) << list;
        QQuickItem* rows = named(QString::fromLatin1(list));
        // The rows must lie inside the viewport they are given. Otherwise what counts as being in
        // sight would be worked out against the wrong area.
        auto* viewport = qobject_cast<QQuickItem*>(rows->property("viewport").value<QObject*>());
        ASSERT_NE(viewport, nullptr) << list;
        EXPECT_TRUE(viewport->isAncestorOf(rows)) << list;
    }

    // The chat selected in the main window, switched to sync; the upload is held half-way to
    // show its progress line.
    model().selectThread(chat);
    settle();
    EXPECT_EQ(named(QStringLiteral("cloudSelectedChatTitle"))->property("text").toString(),
              QStringLiteral("Migration des paiements"));
    // Set before the switch is clicked, so that the first batch cannot slip past. While it is held
    // none of the three messages is confirmed, which keeps "0/3" on screen long enough to check
    // and capture.
    server.hold(QStringLiteral("events/batch"), false);
    clickInView(named(QStringLiteral("cloudChatSyncSwitch")));
    ASSERT_TRUE(waitUntil([&] { return server.held() == 1; }, 20000));
    ASSERT_TRUE(waitUntil([&] { return named(QStringLiteral("cloudUploadProgress")) != nullptr; }, 20000));
    EXPECT_EQ(named(QStringLiteral("cloudUploadCount"))->property("text").toString(), QStringLiteral("0/3"));
    save(quick, QStringLiteral("cloud-signed-in"));
    // Once the batch is let through, the progress line has to disappear before the final status
    // texts are read.
    server.release();
    ASSERT_TRUE(waitUntil([&] { return named(QStringLiteral("cloudUploadProgress")) == nullptr; }, 20000));
    EXPECT_EQ(named(QStringLiteral("cloudStatusLine"))->property("text").toString(),
              QStringLiteral("Chat partagé sur le cloud Zudev."));
    EXPECT_EQ(named(QStringLiteral("cloudSelectedChatState"))->property("text").toString(),
              QStringLiteral("Partagé entre vos appareils"));
    EXPECT_EQ(server.storedEvents(chat).size(), 3) << "the server holds the chat";

    clickInView(named(QStringLiteral("cloudSignOutButton")));
    ASSERT_TRUE(waitUntil([&] { return named(QStringLiteral("cloudSignInSection")) != nullptr; }, 20000));
    EXPECT_EQ(named(QStringLiteral("cloudStatusLine"))->property("text").toString(),
              QStringLiteral("Déconnecté du compte Zudev."));
    // Signing out keeps the address in the form, so signing in again does not need it retyped.
    EXPECT_EQ(named(QStringLiteral("cloudEmailField"))->property("text").toString(), QStringLiteral("ana@example.org"));

    EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join(u'\n'));
}
} // namespace

// The add button shows the form at the end of the accounts and scrolls until the form's bottom
// edge meets the bottom of the visible area, its name field focused:
// build/screenshots/settings-account-form.png.
TEST_F(SettingsWindowTest, TheAddAccountFormScrollsToTheBottomOfThePage)
{
    // The card is lower than usual, 600 instead of 740, so that the accounts and the form do not
    // fit without scrolling.
    QQuickWindow* quick = openSettings(QStringLiteral("Comptes"), {1040, 600});
    ASSERT_NE(quick, nullptr) << qPrintable(warnings.join(u'\n'));
    click(named(QStringLiteral("addAccountButton")));
    QQuickItem* form = nullptr;
    // The form is made after the click, so it is looked up until it exists; the lambda keeps the
    // pointer for the lines below.
    ASSERT_TRUE(waitUntil([&] { return (form = named(QStringLiteral("accountForm"))) != nullptr; }));
    QQuickItem* page = form->parentItem();
    while (page && !page->inherits("QQuickFlickable")) page = page->parentItem();
    ASSERT_NE(page, nullptr);
    // A precondition: if everything fitted, the page would have no reason to scroll and the
    // position check would say nothing about it.
    ASSERT_GT(page->property("contentHeight").toDouble(), page->height()) << "the form is below the fold";
    // Mapped to the page and not to its content, so the value changes as the page scrolls. It
    // equals the page's height once the form's lower edge touches the bottom of the visible area.
    const auto formBottom = [&] { return form->mapToItem(page, QPointF(0, form->height())).y(); };
    // Polled because the scrolling may take several frames, with half a pixel of tolerance for
    // fractional positions.
    EXPECT_TRUE(waitUntil([&] { return std::abs(formBottom() - page->height()) < 0.5; }))
        << formBottom() << " against " << page->height();
    EXPECT_TRUE(named(QStringLiteral("accountNameField"))->hasActiveFocus());
    save(quick, QStringLiteral("account-form"));
    EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join(u'\n'));
}
