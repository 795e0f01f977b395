/*
 * Drives the main window end to end: mouse and key events go in through QTest, and the results are
 * read back from the window's items, its ContentViewState, the model and the stored settings. A
 * test first seeds the sandbox store, then calls open(), which makes the model if there is none
 * yet, loads a small QML window around ContentView and waits until it is exposed. From then on
 * items are looked up in the visual tree by class name, property or objectName, and what appears
 * later is polled with a timeout. QML warnings gather in one list during the test, and each test
 * ends by expecting it to be empty.
 */
#include "app/ZudevApp.h"
#include "model/StoreFixture.h"
#include "platform/UserDefaults.h"
#include "state/AppModelFixture.h"
#include "support/QmlWarnings.h"
#include "support/QuickItems.h"
#include "window/layout/ContentView.h"
#include "window/sidebar/ProjectSidebarHeader.h"
#include "window/sidebar/SidebarState.h"

#include <QDir>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

namespace {
// The main window over a model of a sandbox store, driven with the mouse and the keyboard.
class ContentViewWindowTest : public AppModelTest {
protected:
    void SetUp() override
    {
        // The base fixture comes first. The reachability answer and the warning collector must
        // both be in place before open() loads any QML, or the first headers and the first
        // warnings would miss them.
        AppModelTest::SetUp();
        // The dots answer at once: green for the test machine, red otherwise.
        ProjectSidebarHeaderState::setReachability([](const QString& alias, QObject*, std::function<void(bool)> done) {
            // The answer is given inside the call itself, so a test has no probe to wait for.
            done(alias == QLatin1String("zudev-test"));
        });
        collectQmlWarnings(engine, warnings);
    }
    void TearDown() override
    {
        // The order matters: the window's items use the model, so the window goes first, then the
        // app lets go of its pointer, and then the model is destroyed.
        window.reset();
        app.setModel(nullptr);
        destroyModel();
        // Jobs still running in the global pool must end before the base fixture is taken down
        // beneath them.
        QThreadPool::globalInstance()->waitForDone();
        // The function is set on the class, not on an object, so it would outlive this test if it
        // were not cleared.
        ProjectSidebarHeaderState::setReachability({});
        AppModelTest::TearDown();
    }

    // A realistic store: local and remote projects, pinned, ready and worktree chats, a section.
    void seedRealisticStore()
    {
        const QString home = Sandbox::home();
        const struct {
            const char* id;
            const char* title;
            double updated;
            QString host;
            QString folder;
            bool pinned;
            bool ready;
            std::optional<QString> branch;
        } chats[] = {
            {"api-1", "Corriger la pagination de l’API", 50, hostID, home + "/api", true, false, {}},
            {"api-2", "Ajouter les tests d’intégration", 49, hostID, home + "/api", false, true, {}},
            {"api-3", "Migration vers la v2 du schéma", 48, hostID, home + "/api", false, false, QStringLiteral("schema-v2")},
            {"web-1", "Refonte de la page d’accueil", 47, hostID, home + "/web", false, false, {}},
            {"web-2", "Réduire le temps de chargement", 46, hostID, home + "/web", false, false, {}},
            {"srv-1", "Configurer nginx", 45, remoteHostID, QStringLiteral("/srv/site"), false, true, {}},
            {"srv-2", "Logs de déploiement", 44, remoteHostID, QStringLiteral("/srv/site"), false, false, {}},
            {"free-1", "Question sur les regex", 43, hostID, QStringLiteral("/"), false, false, {}},
        };
        // The offset orders the chats by age: api-1 gets 1,800,000,050 and is the newest, free-1
        // gets 1,800,000,043 and is the oldest. The fields below are set on a local value, so they
        // reach the store through the save at the end of the loop body.
        for (const auto& c : chats) {
            ChatThread thread = addThread(QString::fromUtf8(c.id), 1'800'000'000.0 + c.updated, c.host, c.folder);
            thread.title = QString::fromUtf8(c.title);
            thread.isPinned = c.pinned;
            thread.isReady = c.ready;
            thread.worktreeBranch = c.branch;
            store().save(thread);
        }
        // The web folder is the one project with a stored configuration. None is seeded for /api
        // or /srv/site, yet the tests find their headers by key all the same.
        store().save(ProjectConfiguration{hostID, home + "/web", QStringLiteral("Site web"), {home + "/web"}, true,
                                          QStringLiteral("Favoris"), false});
    }

    // Opens a fresh window, in place of the last one if there was one, and returns null when the
    // QML gives no window; callers wrap it in ASSERT_TRUE so that the test stops there. It can be
    // called several times in a test, each time over the same model.
    QQuickWindow* open(int width = 1440, int height = 900)
    {
        // The model is made here and not in SetUp, so that a test can fill the store before the
        // model exists.
        if (!hasModel()) makeModel({.injectStore = true});
        app.setModel(&model());
        QQmlComponent component(&engine);
        // The objectName is what view() looks for. The URL gives the inline source a name in error
        // messages and a base for relative paths.
        component.setData("import QtQuick\nimport Zudev\nWindow { ContentView { objectName: 'content'; anchors.fill: parent } }\n",
                          QUrl(QStringLiteral("qrc:/test/Window.qml")));
        // The caller owns what create() returns. The new window is made before reset() deletes the
        // old one, so a test that wants no overlap resets the window itself first.
        window.reset(qobject_cast<QQuickWindow*>(component.create()));
        // Loading errors join the warnings, so the failure message of the next check shows why
        // there is no window.
        for (const QQmlError& error : component.errors()) warnings.append(error.toString());
        EXPECT_NE(window, nullptr) << qPrintable(warnings.join('\n'));
        if (!window) return nullptr;
        window->resize(width, height);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        // Activation is a request that the platform answers through the event loop, hence the
        // short wait. Without an active window the items would not get the keyboard focus that the
        // tests check.
        window->requestActivate();
        QTest::qWait(30);
        return window.get();
    }

    bool hasModel() { return modelMade; }
    // Hides the base's makeModel to note that a model exists, so open() does not make a second one
    // over a model that the test made itself.
    AppModel& makeModel(Options options)
    {
        modelMade = true;
        return AppModelTest::makeModel(options);
    }

    // The state behind the content item of the window now open. It needs a successful open()
    // before it, and must be asked for again after another open(), which brings a new content
    // item.
    ContentViewState& view()
    {
        QQuickItem* content = window->findChild<QQuickItem*>(QStringLiteral("content"));
        return *qvariant_cast<ContentViewState*>(content->property("view"));
    }

    // The first visible item, depth first in the visual tree, that `matches`.
    static QQuickItem* find(QQuickItem* root, const std::function<bool(QQuickItem*)>& matches)
    {
        // The root itself is not tested, and a null root gives null, so a lookup can be chained on
        // the result of another one.
        if (!root) return nullptr;
        for (QQuickItem* child : root->childItems()) {
            // An invisible item is skipped with its whole subtree. An item at opacity 0 still
            // counts as visible and is found.
            if (!child->isVisible()) continue;
            if (matches(child)) return child;
            if (QQuickItem* found = find(child, matches)) return found;
        }
        return nullptr;
    }
    // A sidebar row by its key: the chat's id for "thread", or "host:folder" for any other kind.
    // Null means that no such row is on show, which the tests use to wait for rows to come and go.
    QQuickItem* row(const QString& kind, const QString& key)
    {
        return find(window->contentItem(), [&](QQuickItem* item) {
            // The list sets delegates aside for reuse, and one of those can still hold the key of
            // the chat it showed last, so pooled ones are left out. Class names are compared by
            // their start because the QML engine adds a generated suffix to the names of QML
            // types.
            return item->property(kind == "thread" ? "threadID" : "projectKey").toString() == key &&
                   !item->property("pooled").toBool() &&
                   QByteArray(item->metaObject()->className())
                       .startsWith(kind == "thread" ? "ThreadSidebarRow" : "ProjectSidebarHeader");
        });
    }
    // Any visible item will do here, not just a row. An item without the property reads as an
    // empty string, so the value looked for must not be empty.
    QQuickItem* rowAny(const QString& property, const QString& value)
    {
        return find(window->contentItem(), [&](QQuickItem* item) { return item->property(qPrintable(property)).toString() == value; });
    }
    // Gives null while no menu shows such an entry, so it serves to wait both for a menu to open
    // and for it to close.
    QQuickItem* menuEntry(const QString& title)
    {
        return find(window->contentItem(), [&](QQuickItem* item) {
            return QByteArray(item->metaObject()->className()).startsWith("SidebarMenuAction") &&
                   item->property("title").toString() == title;
        });
    }
    // The offset is added in the item's own coordinates before mapping to the scene: for an item
    // of 200 by 40, an offset of {-40, 0} gives the point (60, 20) inside it.
    QPoint centre(QQuickItem* item, QPointF offset = {})
    {
        return item->mapToScene(QPointF(item->width() / 2, item->height() / 2) + offset).toPoint();
    }
    void click(QQuickItem* item, Qt::MouseButton button = Qt::LeftButton, QPointF offset = {})
    {
        // ASSERT leaves this helper and not the test that called it: a missing item is reported as
        // a failure, and the test goes on with its next line.
        ASSERT_NE(item, nullptr);
        // The pointer moves there first, so the item under it has its hover state before the press
        // arrives.
        QTest::mouseMove(window.get(), centre(item, offset));
        QTest::mouseClick(window.get(), button, {}, centre(item, offset));
        QTest::qWait(10);
    }

    ZudevApp app{nullptr};
    QQmlEngine engine;
    QStringList warnings;
    // Declared after the engine, so it is destroyed before it even if TearDown did not get to
    // reset it.
    std::unique_ptr<QQuickWindow> window;
    // Set by makeModel and read by open(). It needs no reset, since each test runs in a fixture
    // object of its own.
    bool modelMade = false;
};

// Two chats play different parts: web-1 ends up selected and renamed, while api-2 is archived and
// brought back without being the selected one.
TEST_F(ContentViewWindowTest, ClickSelectsDoubleClickRenamesAndTheMenuArchivesWithUndo)
{
    seedRealisticStore();
    ASSERT_TRUE(open());
    QQuickItem* chat = row("thread", "api-2");
    ASSERT_NE(chat, nullptr);

    click(chat);
    EXPECT_EQ(model().selectedThreadID(), QStringLiteral("api-2"));
    // Selecting a chat starts a load that ends later. Waiting for it keeps this load from
    // overlapping with the one that the next click starts.
    ASSERT_TRUE(waitForSelectionLoad());

    // The second click of a double click opens the rename dialog, which has the focus.
    QTest::mouseDClick(window.get(), Qt::LeftButton, {}, centre(row("thread", "web-1")));
    EXPECT_EQ(model().selectedThreadID(), QStringLiteral("web-1")) << "its first click selects";
    ASSERT_TRUE(QTest::qWaitFor([&] { return view().renamingThreadID() == QStringLiteral("web-1"); }, 2000));
    QTest::qWait(30);
    // Its card casts a shadow: black at 0.3, 24 of blur, 10 down.
    QQuickItem* card = rowAny("objectName", QStringLiteral("quickTextCard"));
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(castsPanelShadow(card, 24, 10));
    // The field starts as the chat's title, selected: what is typed replaces it.
    QQuickItem* field = find(card, [](QQuickItem* item) { return item->inherits("QQuickTextInput"); });
    ASSERT_NE(field, nullptr);
    EXPECT_TRUE(field->hasActiveFocus());
    EXPECT_EQ(field->property("text").toString(), QStringLiteral("Refonte de la page d’accueil"));
    EXPECT_EQ(field->property("selectedText").toString(), QStringLiteral("Refonte de la page d’accueil"));
    // The keys go in one by one, which works because the text is plain ASCII. The first one
    // replaces the selected title; were it not selected, the new text would be joined to the old
    // title.
    for (const char c : QByteArrayLiteral("Nouvelle page"))
        if (c) QTest::keyClick(window.get(), c);
    QTest::keyClick(window.get(), Qt::Key_Return);
    EXPECT_EQ(view().renamingThreadID(), QString());
    EXPECT_EQ(view().sidebar()->thread("web-1")->title, QStringLiteral("Nouvelle page"));

    // Right click, "Supprimer": archived with its toast; "Annuler" brings it back selected.
    click(row("thread", "api-2"), Qt::RightButton);
    QQuickItem* remove = nullptr;
    // The lambda stores what it finds, so after the wait the pointer is the entry seen by the
    // successful poll.
    ASSERT_TRUE(QTest::qWaitFor([&] { return (remove = menuEntry(QStringLiteral("Supprimer"))); }, 2000));
    click(remove);
    EXPECT_TRUE(view().sidebar()->thread("api-2")->archivedAt);
    EXPECT_TRUE(view().archiveToastShown());
    // rowOf() gives -1 for a key that is not in the list: the chat still exists in the sidebar's
    // state but has lost its row.
    EXPECT_EQ(view().sidebar()->rows()->rowOf("thread:api-2"), -1);
    QQuickItem* undo = nullptr; // the toast is made when it first shows
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (undo = rowAny("objectName", QStringLiteral("archiveUndo"))) && undo->isVisible(); }, 2000));
    click(undo);
    EXPECT_FALSE(view().sidebar()->thread("api-2")->archivedAt);
    EXPECT_FALSE(view().archiveToastShown());
    // web-1 was selected when api-2 was archived, and the undo leaves the selection there.
    EXPECT_EQ(model().selectedThreadID(), QStringLiteral("web-1")) << "it was not the chat on screen";
    EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join('\n'));
}

// A row's tooltip and options menu are made when first wanted, so a long list makes no popups;
// the tooltip comes after its rest, in plain text, and goes with the pointer.
TEST_F(ContentViewWindowTest, ARowsTooltipAndMenuAreMadeWhenFirstWanted)
{
    seedRealisticStore();
    ASSERT_TRUE(open());
    // The sidebar rows' popups: they belong to the item that declares them (or its loader),
    // wherever they are drawn.
    const auto popups = [&](const char* kind) {
        QList<QObject*> found;
        std::function<void(QQuickItem*, bool)> walk = [&](QQuickItem* item, bool inRow) {
            const QByteArray name = item->metaObject()->className();
            // The flag is passed by value: it holds for everything below a row but does not leak
            // to the row's siblings.
            inRow = inRow || name.startsWith("ThreadSidebarRow") || name.startsWith("ProjectSidebarHeader");
            if (inRow)
                for (QObject* object : item->children())
                    if (object->inherits(kind)) found.append(object);
            for (QQuickItem* child : item->childItems()) walk(child, inRow);
        };
        walk(window->contentItem(), false);
        return found;
    };
    // QQuickPopup is the base of both tooltips and menus, so one check rules out the two kinds.
    EXPECT_TRUE(popups("QQuickPopup").isEmpty()) << popups("QQuickPopup").size() << " popups made before any is wanted";

    QQuickItem* chat = row("thread", "api-1");
    ASSERT_NE(chat, nullptr);
    QTest::mouseMove(window.get(), centre(chat, {-40, 0}));
    QObject* tip = nullptr;
    // value(0) gives null for an empty list, and the size is tested before the tooltip is read.
    // The timeout leaves room for the delay before a tooltip shows.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const QList<QObject*> tips = popups("QQuickToolTip");
        tip = tips.value(0);
        return tips.size() == 1 && tip->property("visible").toBool();
    }, 3000));
    EXPECT_EQ(tip->property("text").toString(), chat->property("toolTip").toString());
    auto* text = qvariant_cast<QQuickItem*>(tip->property("contentItem"));
    ASSERT_NE(text, nullptr);
    // With plain text, a chat title that holds markup characters is shown as it was written.
    EXPECT_EQ(text->property("textFormat").toInt(), int(Qt::PlainText));

    // The QPointer turns null when its object is deleted, so the wait below proves that the
    // tooltip is destroyed and not merely hidden.
    const QPointer<QObject> shown = tip;
    QTest::mouseMove(window.get(), centre(row("project", hostID + ":" + Sandbox::home() + "/api"), {-40, 0}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown.isNull(); }, 3000));

    click(chat, Qt::RightButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return menuEntry(QStringLiteral("Supprimer")) != nullptr; }, 2000));
    EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join('\n'));
}

// The machine's own folder ("home") is listed without chats: its header keeps the chevron's room
// but draws none, while a project with chats shows whether they are open.
TEST_F(ContentViewWindowTest, AProjectWithoutChatsShowsNoChevron)
{
    seedRealisticStore();
    ASSERT_TRUE(open());
    // Looks the header up again on each call, so the result stays right if the list rebuilds its
    // rows after a click.
    const auto chevron = [&](const QString& project) -> QQuickItem* {
        QQuickItem* header = row("project", project);
        return header ? find(header, [](QQuickItem* item) { return item->objectName() == "projectChevron"; }) : nullptr;
    };
    const QString api = hostID + ":" + Sandbox::home() + "/api";
    const QString home = hostID + ":" + Sandbox::home();
    // Finding the chevron and then reading opacity 0 shows that the item is there and takes its
    // room, although nothing is drawn.
    ASSERT_NE(chevron(home), nullptr);
    ASSERT_NE(chevron(api), nullptr);
    EXPECT_EQ(chevron(home)->opacity(), 0);
    EXPECT_EQ(chevron(api)->opacity(), 1);
    EXPECT_EQ(chevron(api)->property("symbol").toString(), "chevron.down");
    // Titles stay aligned: the empty project's title starts where the others' do.
    const auto titleX = [&](const QString& project) {
        QQuickItem* header = row("project", project);
        QQuickItem* title = find(header, [&](QQuickItem* item) {
            return item->metaObject()->className() == QByteArray("QQuickText") &&
                   item->property("text") == header->property("title");
        });
        return title ? title->mapToScene({}).x() : -1.0;
    };
    EXPECT_GT(titleX(home), 0);
    EXPECT_EQ(titleX(home), titleX(api));

    click(row("project", api));
    EXPECT_EQ(chevron(api)->property("symbol").toString(), "chevron.right");
    click(row("project", home));
    EXPECT_EQ(chevron(home)->opacity(), 0) << "collapsing it shows nothing either";
    EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join('\n'));
}

TEST_F(ContentViewWindowTest, CollapseHistoryAndTheDividerDrag)
{
    seedRealisticStore();
    ASSERT_TRUE(open());
    const QString api = hostID + ":" + Sandbox::home() + "/api";
    // The rows are keyed "project:" plus the project key and "thread:" plus the chat id. The model
    // is read next to the items because it changes at once, while the delegates follow later.
    SidebarRowsModel& rows = *view().sidebar()->rows();
    click(row("project", api));
    EXPECT_EQ(rows.rowOf("thread:api-1"), -1);
    EXPECT_TRUE(rows.index(rows.rowOf("project:" + api)).data(SidebarRowsModel::CollapsedRole).toBool());
    click(row("project", api));
    EXPECT_NE(rows.rowOf("thread:api-1"), -1);
    // The row is back in the model, but its delegate is made afterwards, and the next click needs
    // the item.
    ASSERT_TRUE(QTest::qWaitFor([&] { return row("thread", "api-1") != nullptr; }, 1000));

    click(row("thread", "api-1"));
    ASSERT_TRUE(waitForSelectionLoad());
    click(row("thread", "web-2"));
    ASSERT_TRUE(waitForSelectionLoad());
    // The visits so far end with api-1, web-2, so going back gives api-1 and going forward gives
    // web-2 again.
    click(rowAny("help", QStringLiteral("Chat précédent")));
    EXPECT_EQ(model().selectedThreadID(), QStringLiteral("api-1"));
    ASSERT_TRUE(waitForSelectionLoad());
    click(rowAny("help", QStringLiteral("Chat suivant")));
    EXPECT_EQ(model().selectedThreadID(), QStringLiteral("web-2"));
    ASSERT_TRUE(waitForSelectionLoad());

    // Dragging the sidebar divider writes the width once, at the end.
    QQuickItem* divider = rowAny("label", QStringLiteral("Redimensionner la barre latérale"));
    ASSERT_NE(divider, nullptr);
    int writes = 0;
    // Other settings may change as well, so the count is limited to the key of the sidebar's
    // width.
    QObject::connect(&UserDefaults::shared(), &UserDefaults::changed, [&](const QString& key) {
        if (key == QLatin1String("sidebarWidth")) ++writes;
    });
    const QPoint start = centre(divider);
    QTest::mousePress(window.get(), Qt::LeftButton, {}, start);
    // Six moves of 10 take the divider from the default 288 to 288 + 60 = 348, below the bound of
    // 520. The width on screen follows while nothing is stored yet.
    for (int dx = 10; dx <= 60; dx += 10) {
        QTest::mouseMove(window.get(), start + QPoint(dx, 0));
        QTest::qWait(20);
    }
    EXPECT_EQ(writes, 0);
    EXPECT_DOUBLE_EQ(view().displayedSidebarWidth(), 348);
    // Released where the last move ended, so the stored width is the one already displayed.
    QTest::mouseRelease(window.get(), Qt::LeftButton, {}, start + QPoint(60, 0));
    EXPECT_EQ(writes, 1);
    EXPECT_DOUBLE_EQ(UserDefaults::shared().real(QStringLiteral("sidebarWidth")), 348);
    EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join('\n'));
}

// The rail's buttons reach the window, and the road of one search: the sidebar's search button
// opens the palette (the rail shows search as current), Return on a chat selects it, closes the
// palette and records the visit.
TEST_F(ContentViewWindowTest, TheRailAndTheSearchPaletteReachTheWindow)
{
    seedRealisticStore();
    ASSERT_TRUE(open());
    // Gives the history an earlier entry, to which the back button returns at the end of the test.
    click(row("thread", "web-1"));
    ASSERT_TRUE(waitForSelectionLoad());

    // The title sits inside the button's "entry" map, so it cannot be matched with rowAny().
    const auto railButton = [&](const QString& title) {
        return find(window->contentItem(), [&](QQuickItem* item) {
            return QByteArray(item->metaObject()->className()).startsWith("RailNavigationButton") &&
                   item->property("entry").toMap().value("title").toString() == title;
        });
    };
    click(railButton(QStringLiteral("Fichiers")));
    EXPECT_TRUE(view().showCode());
    EXPECT_EQ(view().railSelection(), ContentViewState::Destination::files);
    EXPECT_TRUE(railButton(QStringLiteral("Fichiers"))->property("current").toBool());
    click(railButton(QStringLiteral("Accueil")));
    EXPECT_FALSE(view().showCode());
    EXPECT_EQ(view().railSelection(), ContentViewState::Destination::home);

    QQuickItem* searchButton = find(window->contentItem(), [](QQuickItem* item) {
        return QByteArray(item->metaObject()->className()).startsWith("SidebarSearchRow");
    });
    click(searchButton);
    ASSERT_TRUE(view().searchPresented());
    EXPECT_EQ(view().railSelection(), ContentViewState::Destination::search);
    QQuickItem* field = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (field = rowAny("objectName", QStringLiteral("searchField"))); }, 2000));
    // Keys go to the item that has the focus, so typing before the field has it would lose the
    // first letters.
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasActiveFocus(); }, 2000));
    // Of the seeded titles, "Corriger la pagination de l’API" alone contains this word, so Return
    // can pick nothing but api-1.
    for (const char c : QByteArrayLiteral("pagination"))
        if (c) QTest::keyClick(window.get(), c);
    QTest::keyClick(window.get(), Qt::Key_Return);
    EXPECT_EQ(model().selectedThreadID(), QStringLiteral("api-1"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !view().searchPresented(); }, 2000));
    ASSERT_TRUE(waitForSelectionLoad());
    EXPECT_EQ(view().railSelection(), ContentViewState::Destination::home);

    click(rowAny("help", QStringLiteral("Chat précédent")));
    EXPECT_EQ(model().selectedThreadID(), QStringLiteral("web-1")) << "the palette's choice is in the history";
    EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join('\n'));
}

// The list keeps a few delegates and hands them to other chats as it scrolls: a menu open on a
// row whose delegate is set aside closes, and a menu opened later acts on the chat it was
// opened for, not on one the delegate showed before.
TEST_F(ContentViewWindowTest, AMenuLeavesWithItsRowAndActsOnItsCurrentChat)
{
    // The ids are padded to two digits, c00 to c59, and each chat is a second older than the one
    // before. So c00 is the newest and c59 the oldest, and 60 rows are more than a window 600 high
    // can show.
    for (int i = 0; i < 60; ++i) {
        ChatThread thread = addThread(QStringLiteral("c%1").arg(i, 2, 10, QLatin1Char('0')), 1'800'000'000.0 - i);
        thread.title = QStringLiteral("Chat %1").arg(i);
        store().save(thread);
    }
    ASSERT_TRUE(open(1440, 600));
    // Other list views may be in the window; the sidebar's is told apart by its reuse of
    // delegates.
    auto* list = qobject_cast<QQuickItem*>(find(window->contentItem(), [](QQuickItem* item) {
        return QByteArray(item->metaObject()->className()) == "QQuickListView" && item->property("reuseItems").toBool();
    }));
    ASSERT_NE(list, nullptr);

    click(row("thread", "c00"), Qt::RightButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return menuEntry(QStringLiteral("Supprimer")) != nullptr; }, 2000));
    // Jumps to the end in one step, which sets the delegate of c00 aside. row() ignores pooled
    // delegates, so it then gives null for c00.
    QMetaObject::invokeMethod(list, "positionViewAtEnd");
    ASSERT_TRUE(QTest::qWaitFor([&] { return row("thread", "c00") == nullptr; }, 2000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return menuEntry(QStringLiteral("Supprimer")) == nullptr; }, 2000))
        << "the menu of a row scrolled away closed";

    QQuickItem* last = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (last = row("thread", "c59")) != nullptr; }, 2000));
    click(last, Qt::RightButton);
    QQuickItem* remove = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (remove = menuEntry(QStringLiteral("Supprimer"))); }, 2000));
    click(remove);
    EXPECT_TRUE(view().sidebar()->thread("c59")->archivedAt);
    // c00 is the chat whose menu was opened first. It must be untouched, even if its delegate or
    // its menu now serves another chat.
    EXPECT_FALSE(view().sidebar()->thread("c00")->archivedAt);
    EXPECT_EQ(view().archiveToastTitle(), QStringLiteral("Chat 59"));
    EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join('\n'));
}

// The "Erreur" alert goes with Return, Escape or "OK", each clearing the text, a new text
// brings it up again, and the keyboard goes back to the chat's composer.
TEST_F(ContentViewWindowTest, ErrorAlertClearsTheTextWhenClosed)
{
    seedRealisticStore();
    ASSERT_TRUE(open());
    click(row("thread", "api-2"));
    ASSERT_TRUE(waitForSelectionLoad());
    // The composer is kept for the whole test: after each alert, this same item must have the
    // focus again.
    QQuickItem* composer = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return (composer = rowAny("objectName", QStringLiteral("composerTextArea"))) && composer->hasActiveFocus();
    }, 3000));
    // Each way to close the alert runs in turn; its name is printed when a check fails.
    const struct {
        const char* way;
        std::function<void()> dismiss;
    } ways[] = {
        {"Return", [&] { QTest::keyClick(window.get(), Qt::Key_Return); }},
        {"Escape", [&] { QTest::keyClick(window.get(), Qt::Key_Escape); }},
        {"OK", [&] { click(rowAny("text", QStringLiteral("OK"))); }},
    };
    for (const auto& way : ways) {
        // The same text is used each time. The alert can come back because closing it cleared the
        // text before.
        model().setErrorText(QStringLiteral("Écriture refusée"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return rowAny("text", QStringLiteral("Écriture refusée")) != nullptr; }, 2000));
        way.dismiss();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !model().errorText(); }, 2000)) << way.way;
        EXPECT_TRUE(QTest::qWaitFor([&] { return composer->hasActiveFocus(); }, 2000)) << way.way;
    }
    QTest::keyClick(window.get(), Qt::Key_S);
    // The text is exactly "s", so neither Return nor any other key meant for the alert was typed
    // into the composer.
    EXPECT_EQ(composer->property("text").toString(), QStringLiteral("s")) << "typing reaches the composer";
    EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join('\n'));
}

// A project's confirmation takes Return as its button and Escape as "Annuler".
TEST_F(ContentViewWindowTest, AProjectConfirmationTakesReturnAndEscape)
{
    seedRealisticStore();
    ASSERT_TRUE(open());
    const QString api = hostID + ":" + Sandbox::home() + "/api";
    // The removal and the archiving confirmations are both found by the same objectName on their
    // button.
    const auto confirmation = [&] { return rowAny("objectName", QStringLiteral("confirmButton")); };
    view().sidebar()->removeProject(api);
    ASSERT_TRUE(QTest::qWaitFor([&] { return confirmation() != nullptr; }, 2000));
    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_EQ(view().removingProjectKey(), QString());
    // Escape closes the question and leaves the project's chats as they were.
    EXPECT_FALSE(view().sidebar()->thread("api-1")->archivedAt);

    view().sidebar()->archiveProject(api);
    ASSERT_TRUE(QTest::qWaitFor([&] { return confirmation() != nullptr; }, 2000));
    QTest::keyClick(window.get(), Qt::Key_Return);
    EXPECT_EQ(view().archivingProjectKey(), QString());
    EXPECT_TRUE(view().sidebar()->thread("api-1")->archivedAt) << "Return archives the project's chats";
    EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join('\n'));
}

// Renders the window to build-folder/screenshots/: light and dark over a realistic store, a
// hovered row, the open menus, the toast, the alert and a 1240-point window.
TEST_F(ContentViewWindowTest, Screenshots)
{
    seedRealisticStore();
    const QString folder = QStringLiteral(ZUDEV_BINARY_DIR "/screenshots");
    ASSERT_TRUE(QDir().mkpath(folder));
    // Waits a moment so that pending changes are drawn before the grab. A null image ends this
    // lambda and not the test.
    const auto save = [&](const QString& name) {
        QTest::qWait(60);
        const QImage image = window->grabWindow();
        ASSERT_FALSE(image.isNull());
        EXPECT_TRUE(image.save(folder + "/" + name + ".png"));
    };
    // Each pass undoes what it changed, the archived chat and the error text, so the dark pictures
    // show the same store as the light ones.
    for (const QString& appearance : {QStringLiteral("light"), QStringLiteral("dark")}) {
        app.setAppearance(appearance);
        ASSERT_TRUE(open());
        click(row("thread", "api-1"));
        ASSERT_TRUE(waitForSelectionLoad());
        QTest::mouseMove(window.get(), centre(row("thread", "web-1")));
        save("sidebar-" + appearance);
        QTest::mouseMove(window.get(), centre(row("project", remoteHostID + ":/srv/site")));
        save("sidebar-project-hover-" + appearance);
        click(row("thread", "srv-1"), Qt::RightButton);
        save("sidebar-chat-menu-" + appearance);
        // The menu has to go before the next picture, or it would still be open over the
        // navigation menu.
        QTest::keyClick(window.get(), Qt::Key_Escape);
        view().sidebar()->setMenuPresented(true);
        save("sidebar-navigation-menu-" + appearance);
        view().sidebar()->setMenuPresented(false);
        view().sidebar()->deleteThread("web-2");
        save("archive-toast-" + appearance);
        model().setErrorText(QStringLiteral("Le dossier du projet doit être un chemin absolu."));
        save("error-alert-" + appearance);
        model().setErrorText(std::nullopt);
        QTest::qWait(30);
        view().undoArchive();
        window.reset();
    }
    app.setAppearance(QStringLiteral("light"));
    // With the default sidebar of 288, 1240 is the narrowest window that still has the activity
    // rail inline.
    ASSERT_TRUE(open(1240, 800));
    click(row("thread", "api-3"));
    ASSERT_TRUE(waitForSelectionLoad());
    save("main-window-1240");
    EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join('\n'));
}
} // namespace
