/*
 * Drives the code pane in a shown window and checks what comes of it in the pane's state and in
 * the item tree. A test seeds a git project and one chat, opens the window on them, then acts
 * through mouse and keyboard or straight on the pane. Items are looked up by object name or by a
 * property's value, and looked up again after a change, because a new list of tabs makes new
 * buttons. Clicks, layout and the agent's turn finish later, so most checks wait on a condition
 * first. Most tests end by requiring that QML gave no warning.
 */
#include "code/pane/CodePane.h"
#include "code/workspace/GitFixture.h"
#include "model/database/Database.h"
#include "state/pane/SideChatState.h"
#include "support/AgentTurn.h"
#include "window/ChatWindowFixture.h"
#include "window/transcript/AssistantMessageBody.h"

#include <QAccessible>
#include <QClipboard>
#include <QDir>

// The code pane as the user reaches it in the main window: the rail's buttons and "+" open
// tabs, clicks and right clicks on the tabs, close others, closing the last tab, the branch
// bar, and the side chat that sends to the fake agent.
namespace {
// Text that reads differently once rendered: as rich text the tags would vanish and "gras" turn
// bold, so finding this exact string in a plain-text view shows that it was left alone.
const QString markup = QStringLiteral("<img src=\"file:///nonexistent.png\"><b>gras</b>");

// Adds the seeded project and the lookups shared by the tests. The lookups search the tree on each
// call and return null while nothing matches, so they can serve as the condition of a wait.
class CodePaneWindow : public ChatWindowTest {
protected:
    // Path of the seeded repository, empty until seed() has run; a test can add files there
    // afterwards.
    QString folder;

    // Chat "T" on this machine, on a project with main and feature, a change in the work tree;
    // its last answer holds markup.
    void seed()
    {
        keepOnlyFixtureRows();
        // The counts and names in the tests come from this repository. Its files are a.txt and
        // src/b.cpp, so the project lists 2; only a.txt differs from the last commit, so the
        // changes list 1; "feature" is checked out and "main" is its base.
        folder = Sandbox::home() + "/project";
        GitRepo repo(folder, {"-b", "main"});
        repo.write("a.txt", "one\n");
        repo.commitAll("base");
        repo.git({"checkout", "-q", "-b", "feature"});
        repo.write("a.txt", "one\ntwo\n");
        repo.write("src/b.cpp", "int b;\n");
        repo.commitAll("feature work");
        repo.write("a.txt", "changed\n");
        ChatThread thread = addThread("T", 1'800'000'100.0, hostID, folder);
        thread.title = "Refonte du lecteur";
        store().save(thread);
        store().save(ChatMessage{"T-m1", "T", "user", "Explique le lecteur", Date{1'700'000'000.0}});
        store().save(ChatMessage{"T-m2", "T", "assistant", "Voici " + markup, Date{1'700'000'001.0}});
    }
    // A failed ASSERT here leaves only this method, so callers wrap it in ASSERT_NO_FATAL_FAILURE
    // to stop the test as well. The chat's selection must have loaded before the window is made on
    // the model.
    void open(bool builtInRuntimes = false)
    {
        seed();
        // This local hides the fixture's member of the same name, which is the ZudevApp and not
        // the model.
        AppModel& app = makeModel(Options{.builtInRuntimes = builtInRuntimes});
        app.selectThread("T");
        ASSERT_TRUE(waitForSelectionLoad());
        openWindow(app);
    }
    // Null both when the pane's item does not exist and when its "pane" property holds no
    // CodePaneState. Check it before use, since the pane comes and goes with its tabs.
    CodePaneState* pane()
    {
        QQuickItem* root = item(QStringLiteral("codePane"));
        return root ? qobject_cast<CodePaneState*>(root->property("pane").value<QObject*>()) : nullptr;
    }
    // An item without an "entry" property yields an empty map and so an empty title, which matches
    // none of the titles asked for.
    QQuickItem* railButton(const QString& title)
    {
        return findItem(window->contentItem(), [&](QQuickItem* candidate) {
            return candidate->property("entry").toMap().value("title").toString() == title;
        });
    }
    QQuickItem* tabButton(const QString& title) { return item("workspaceTab:" + title); }
    // The titles in the strip's order, the active one marked with a star: with "Modifications"
    // active the result is {"Fichiers", "*Modifications"}. One comparison thus checks the order,
    // the number and the active tab. The pane must exist.
    QStringList tabTitles()
    {
        QStringList titles;
        for (const QVariant& tab : pane()->property("tabs").toList())
            titles << (tab.toMap().value("active").toBool() ? "*" : "") + tab.toMap().value("title").toString();
        return titles;
    }
    // The prefix test is needed because the class name of a QML type carries a generated suffix.
    // Only visible rows count, so a menu that is closed gives null.
    QQuickItem* menuRow(const QString& title)
    {
        return findItem(window->contentItem(), [&](QQuickItem* candidate) {
            return candidate->isVisible() && candidate->property("title").toString() == title &&
                   QString(candidate->metaObject()->className()).startsWith("SidebarMenuAction");
        });
    }
    // Popups live in the window's overlay, under its content item.
    QQuickItem* overlayItem(const std::function<bool(QQuickItem*)>& matches)
    {
        return findItem(window->contentItem(), matches);
    }
};

// Follows one pane through its life: tabs opened from the rail, switched and closed from the
// strip, picked from the menu of a narrow pane, then closed one after the other. Each part starts
// from the tabs the previous one left, so the order of the parts matters.
TEST_F(CodePaneWindow, TabsFromTheRailAndTheStrip)
{
    ASSERT_NO_FATAL_FAILURE(open());
    click(railButton(QStringLiteral("Fichiers")));
    ASSERT_TRUE(waitUntil([&] { return pane() != nullptr; }));
    ASSERT_TRUE(waitUntil([&] { return tabTitles() == QStringList{"*Fichiers"}; })) << qPrintable(tabTitles().join('|'));
    ASSERT_TRUE(waitUntil([&] { return pane()->files().size() == 2; }));

    click(railButton(QStringLiteral("Modifications")));
    ASSERT_TRUE(waitUntil([&] { return tabTitles() == QStringList{"Fichiers", "*Modifications"}; }));
    // The number drops from 2 to 1 because the pane now lists a.txt alone, the one file changed
    // since the last commit.
    ASSERT_TRUE(waitUntil([&] { return pane()->files().size() == 1; })) << "the work tree's change";

    click(item(QStringLiteral("newTabButton")));
    ASSERT_TRUE(waitUntil([&] { return tabTitles().size() == 3; }));
    EXPECT_EQ(tabTitles().last(), "*Nouvel onglet");

    // A left click activates; a right click opens the menu without activating. The new tab
    // scrolled the strip to its end: the user scrolls back to the first tabs.
    item(QStringLiteral("workspaceTabList"))->setProperty("contentX", 0);
    // The list makes a button only when it needs it, so the first tab's may be missing until the
    // scroll has taken effect.
    ASSERT_TRUE(waitUntil([&] { return tabButton("Fichiers") != nullptr; }));
    click(tabButton("Fichiers"));
    ASSERT_TRUE(waitUntil([&] { return tabTitles().first() == "*Fichiers"; }));
    // click() sends the left button only, so the right click repeats its wait for the polish;
    // otherwise the button's centre could be that of an older layout.
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    QTest::mouseClick(window, Qt::RightButton, Qt::NoModifier, centre(tabButton("Modifications")).toPoint());
    QQuickItem* closeOthers = nullptr;
    // The condition stores the row it finds, so the click further down uses the very item that
    // ended the wait.
    ASSERT_TRUE(waitUntil([&] { return (closeOthers = menuRow(QStringLiteral("Fermer les autres onglets"))) != nullptr; }));
    EXPECT_EQ(tabTitles().first(), "*Fichiers");
    EXPECT_EQ(menuRow(QStringLiteral("Copier le chemin")), nullptr) << "a tab without a file has no path to copy";
    click(closeOthers);
    // The tab whose menu was opened is the one that stays, and it becomes active although
    // "Fichiers" was active before.
    ASSERT_TRUE(waitUntil([&] { return tabTitles() == QStringList{"*Modifications"}; }));

    // A narrow pane lists the tabs in the "Onglets ouverts" menu.
    click(railButton(QStringLiteral("Fichiers")));
    click(item(QStringLiteral("newTabButton")));
    // "Modifications" was left alone, and the rail and the "+" have each added a tab: 1 + 2 = 3.
    ASSERT_TRUE(waitUntil([&] { return tabTitles().size() == 3; }));
    pane()->setPaneWidth(500);
    ASSERT_TRUE(waitUntil([&] { return item(QStringLiteral("openTabsMenu")) &&
                                       item(QStringLiteral("openTabsMenu"))->isVisible(); }));
    // Its tip shows while the pointer rests on it, and hides while the menu it would cover shows.
    const auto tip = [&]() -> QObject* {
        // A tool tip is a popup, a QObject but not a QQuickItem, so it is looked for among the
        // button's object children rather than in the item tree.
        for (QObject* object : item(QStringLiteral("openTabsMenu"))->findChildren<QObject*>())
            if (object->inherits("QQuickToolTip") && object->property("visible").toBool()) return object;
        return nullptr;
    };
    // From below: the pointer may already rest where the button now is, which moves nothing.
    QTest::mouseMove(window, centre(item(QStringLiteral("openTabsMenu"))).toPoint() + QPoint(0, 30));
    // Gives the event loop time to handle the first position, so that the second arrives as a
    // separate move onto the button.
    QTest::qWait(20);
    QTest::mouseMove(window, centre(item(QStringLiteral("openTabsMenu"))).toPoint());
    ASSERT_TRUE(waitUntil([&] { return tip() != nullptr; }));
    click(item(QStringLiteral("openTabsMenu")));
    QQuickItem* row = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        return (row = overlayItem([](QQuickItem* candidate) {
                    return candidate->isVisible() &&
                           candidate->property("entry").toMap().value("title").toString() == "Modifications";
                })) != nullptr;
    }));
    EXPECT_TRUE(waitUntil([&] { return tip() == nullptr; })) << "the tip covers the menu";
    click(row);
    ASSERT_TRUE(waitUntil([&] { return tabTitles().first() == "*Modifications"; }));

    // Closing the last tab hides the pane.
    while (pane() && !pane()->tabs().isEmpty()) {
        // Taken anew on each round, since closing a tab shifts the others. The loop ends when the
        // pane is gone or has no tabs left.
        const QString title = pane()->tabs().first().title();
        // The tab's button, shown or scrolled out of the strip.
        QQuickItem* close = findItem(window->contentItem(), [&](QQuickItem* candidate) {
            return candidate->property("tab").toMap().value("title") == title;
        });
        ASSERT_NE(close, nullptr);
        // Closes through the pane's state and not with a click, because a tab scrolled out of the
        // strip cannot be hit with the mouse.
        pane()->closeTab(close->property("tab").toMap().value("id").toString());
        QTest::qWait(20);
    }
    // The message gives the number of tabs left, or -1 when the pane itself is already gone.
    ASSERT_TRUE(waitUntil([&] { return !view()->showCode(); })) << (pane() ? pane()->tabs().size() : -1);
    EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join('\n'));
}

// "Navigateur" adds a tab past the strip's end: the strip brings it into view and keeps it there
// when the page reports its title; tabs scrolled out of the strip are hidden, to accessibility too.
TEST_F(CodePaneWindow, TheNewTabComesIntoViewAndTabsOutOfTheStripAreHidden)
{
    ASSERT_NO_FATAL_FAILURE(open());
    Sandbox::writeFile(folder + "/README.md", "# Lecteur\n");
    view()->openCodePanel(std::nullopt, CodePaneMode::changes, false);
    // The first tab must be in place before others are added: this one and the three below make 4,
    // and the browser's makes the 5 expected later.
    ASSERT_TRUE(waitUntil([&] { return pane() && pane()->activeTabID(); }));
    pane()->openTab(CodePaneMode::projectFiles, QStringLiteral("a.txt"));
    pane()->openTab(CodePaneMode::projectFiles, QStringLiteral("src/b.cpp"));
    pane()->openTab(CodePaneMode::projectFiles, QStringLiteral("README.md"));
    ASSERT_TRUE(waitUntil([&] { return item(QStringLiteral("openTabsMenu")); })) << "the tabs overflow";

    click(railButton(QStringLiteral("Navigateur")));
    ASSERT_TRUE(waitUntil([&] { return pane()->tabs().size() == 5 && pane()->activeTabID() == pane()->tabs().last().id; }));
    // The page's title comes with a new list of tabs.
    ASSERT_TRUE(waitUntil([&] { return pane()->browserTabTitles().contains(pane()->tabs().last().id); }));
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    idle(0.2);

    QQuickItem* list = item(QStringLiteral("workspaceTabList"));
    ASSERT_NE(list, nullptr);
    const QRectF strip = list->mapRectToScene(QRectF(0, 0, list->width(), list->height()));
    QList<QQuickItem*> tabs;
    // The search serves as a walk here: the predicate collects and returns false, so it never
    // stops at a match. Items hidden by scrolling are visited too, which is why all 5 tabs are
    // found.
    findItem(list, [&](QQuickItem* candidate) {
        if (candidate->property("tab").toMap().contains("id")) tabs << candidate;
        return false;
    });
    ASSERT_EQ(tabs.size(), 5);
    const auto placeOf = [](QQuickItem* tab) { return tab->mapRectToScene(QRectF(0, 0, tab->width(), tab->height())); };
    for (QQuickItem* tab : tabs) {
        const QVariantMap row = tab->property("tab").toMap();
        const QRectF place = placeOf(tab);
        SCOPED_TRACE(row.value("title").toString().toStdString());
        if (row.value("active").toBool()) EXPECT_TRUE(strip.contains(place)) << "the active tab shows whole";
        // A tab cut by the strip's edge still counts as inside and must be visible. One that
        // merely touches the edge does not, because QRectF needs a real overlap to intersect.
        const bool inStrip = place.intersects(strip);
        EXPECT_EQ(tab->isVisible(), inStrip);
        // The tab's buttons say the same to a screen reader.
        findItem(tab, [&](QQuickItem* part) {
            // Null for parts that have no accessible interface; of the others only the buttons are
            // compared.
            QAccessibleInterface* element = QAccessible::queryAccessibleInterface(part);
            if (element && element->role() == QAccessible::Button)
                EXPECT_EQ(element->state().invisible, !inStrip) << qPrintable(element->text(QAccessible::Name));
            return false;
        });
    }

    QQuickItem* wholeStrip = list->parentItem()->parentItem();
    const QRectF stripFrame = wholeStrip->mapRectToScene(QRectF(0, 0, wholeStrip->width(), wholeStrip->height()));
    EXPECT_TRUE(picture().copy(stripFrame.toRect()).save(QStringLiteral(ZUDEV_BINARY_DIR "/screenshots/tab-strip.png")));

    // The first tab again, from the open-tabs menu: at the strip's leading edge. A new list of
    // tabs makes new buttons.
    pane()->activateTab(tabs.first()->property("tab").toMap().value("id").toString());
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    idle(0.2);
    // The pointers gathered before belong to the old buttons and must not be used once the tabs
    // have changed.
    tabs.clear();
    findItem(list, [&](QQuickItem* candidate) {
        if (candidate->property("tab").toMap().contains("id")) tabs << candidate;
        return false;
    });
    ASSERT_EQ(tabs.size(), 5);
    EXPECT_TRUE(tabs.first()->property("tab").toMap().value("active").toBool());
    // The strip keeps a margin of 4 before its first tab, so a tab scrolled fully to the start
    // stands there and not at the edge itself.
    EXPECT_EQ(placeOf(tabs.first()).left(), strip.left() + 4);
    EXPECT_FALSE(tabs.last()->isVisible());
    EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join('\n'));
}

// The active tab stays in the strip at the narrow window sizes: after the chat's tabs are
// restored with the last one active, and through resizes. A strip narrower than a tab (850 wide)
// shows as much of it as it holds from its leading edge: icon, title and options.
TEST_F(CodePaneWindow, TheActiveTabStaysInTheStrip)
{
    ASSERT_NO_FATAL_FAILURE(open());
    // The identifiers are random but kept in this list, so comparing the pane's tabs with it later
    // shows that these very tabs came back, in this order, and not new ones of the same kinds.
    const QList<WorkspaceTab> stored{
        {QUuid::createUuid(), CodePaneMode::changes, std::nullopt},
        {QUuid::createUuid(), CodePaneMode::projectFiles, std::nullopt},
        {QUuid::createUuid(), CodePaneMode::projectFiles, QStringLiteral("a.txt")},
        {QUuid::createUuid(), CodePaneMode::projectFiles, QStringLiteral("src/b.cpp")},
        {QUuid::createUuid(), CodePaneMode::agentTree, std::nullopt},
    };
    // Where the active tab stands against the tab scroller, in the window.
    const auto placeOfActive = [&](QRectF& strip, QRectF& place) {
        QQuickItem* list = item(QStringLiteral("workspaceTabList"));
        QQuickItem* active = list ? findItem(list, [](QQuickItem* candidate) {
            return candidate->property("tab").toMap().value("active").toBool();
        }) : nullptr;
        if (!active || !active->isVisible()) return false;
        strip = list->mapRectToScene(QRectF(0, 0, list->width(), list->height()));
        place = active->mapRectToScene(QRectF(0, 0, active->width(), active->height()));
        return true;
    };
    // Asks for the tab's whole width or, in a strip too narrow, the strip's width less its margin
    // of 4, with half a unit for rounding. In a strip of 200, a tab of 150 must show 149.5 and a
    // tab of 260 must show min(260, 196) - 0.5 = 195.5. A tab that begins left of the strip fails
    // however much of it shows.
    const auto activeTabShows = [&] {
        QRectF strip, place;
        if (!placeOfActive(strip, place)) return false;
        // Whole, or from its leading edge as far as the strip goes.
        return place.left() >= strip.left() &&
               strip.intersected(place).width() >= std::min(place.width(), strip.width() - 4) - 0.5;
    };
    // Evaluated only when a check fails, as the text streamed into it, so it tells where the tab
    // stood at that moment.
    const auto describe = [&] {
        QRectF strip, place;
        if (!placeOfActive(strip, place)) return std::string("no active tab shown");
        return QStringLiteral("strip %1..%2, active tab %3..%4")
            .arg(strip.left()).arg(strip.right()).arg(place.left()).arg(place.right()).toStdString();
    };

    // One stage of the run. A stage that does not restore goes on with the window, the tabs and
    // the scroll position of the one before, so moving a stage changes what it tests.
    struct Step {
        const char* name;
        QSize size;
        bool restore; // the pane opens anew on the stored tabs, the last one active
    };
    const Step steps[] = {
        {"restored at 1440×900", {1440, 900}, true},
        {"resized to 1000×700", {1000, 700}, false},
        {"resized to 850×580", {850, 580}, false},
        {"resized back to 1000×700", {1000, 700}, false},
        {"restored at 850×580", {850, 580}, true},
        {"restored at 1000×700", {1000, 700}, true},
        {"resized to 850×580 again", {850, 580}, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.restore) {
            // The order matters: the old window goes, the tabs are stored, and only then is a
            // window made whose pane can find them. The model lives on, so chat "T" stays
            // selected.
            closeWindow();
            WorkspaceTabMemory::shared().save(stored, stored.last().id, QStringLiteral("T"));
            openWindow(model());
            window->resize(step.size);
            ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
            // Asks for the mode of the last stored tab. The pane must then hold exactly the stored
            // five, with no tab added for the request.
            view()->openCodePanel(std::nullopt, CodePaneMode::agentTree, false);
            ASSERT_TRUE(waitUntil([&] { return pane() && pane()->tabs() == stored; }));
            EXPECT_EQ(pane()->activeTabID(), stored.last().id);
        } else {
            window->resize(step.size);
        }
        // The width is part of the condition so that the layout from before the resize cannot end
        // the wait.
        EXPECT_TRUE(waitUntil([&] { return window->width() == step.size.width() && activeTabShows(); })) << describe();
        // Settled: nothing moves it out afterwards.
        idle(0.3);
        EXPECT_TRUE(activeTabShows()) << describe();
    }
    EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join('\n'));
}

// Checks the branch bar's names, then sends one message from the side chat and follows it to the
// agent and back. Both the stored answer and the new reply hold markup that must appear as
// written.
TEST_F(CodePaneWindow, BranchBarAndSideChat)
{
    // The agent's whole scripted turn: it starts a thread, then completes one message whose text
    // holds tags.
    const FakeAgent agent("ravev", {R"({"type":"thread.started","thread_id":"R-1"})",
                                    R"({"type":"item.completed","item":{"id":"i1","type":"agent_message","text":"<b>Fait</b> <img src=x>"}})"});
    ASSERT_NO_FATAL_FAILURE(open(true));
    view()->openCodePanel(std::nullopt, CodePaneMode::branch, false);
    ASSERT_TRUE(waitUntil([&] { return pane() && pane()->showsBranchBar(); }));
    EXPECT_EQ(pane()->branchName(), "feature");
    EXPECT_EQ(pane()->branchBase(), "main");
    QQuickItem* baseMenu = item(QStringLiteral("branchBaseMenu"));
    ASSERT_NE(baseMenu, nullptr);
    EXPECT_TRUE(baseMenu->isVisible());

    // The side chat shows the conversation as text.
    pane()->openTab(QStringLiteral("sideChat"), QString());
    QQuickItem* answer = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        answer = findItem(window->contentItem(), [](QQuickItem* candidate) {
            // Each message has a text of the same object name, so the start of the text picks out
            // the seeded answer.
            return candidate->objectName() == "sideChatMessageText" && candidate->property("text").toString().startsWith("Voici");
        });
        return answer != nullptr;
    }));
    EXPECT_EQ(answer->property("text").toString(), "Voici " + markup);
    // 0 is the value of PlainText in Qt's text formats. The text property would hold the same
    // string in a rich-text view, so the format has to be checked too.
    EXPECT_EQ(answer->property("textFormat").toInt(), 0) << "plain text: the markup is not rendered";

    QQuickItem* field = item(QStringLiteral("sideChatField"));
    ASSERT_NE(field, nullptr);
    // The key events go to the window, which hands them to the focused item, so the field must
    // have the focus first.
    click(field);
    for (const char key : QByteArrayLiteral("Et le cache")) QTest::keyClick(window, key);
    ASSERT_TRUE(waitUntil([&] { return field->property("text").toString() == "Et le cache"; }));
    QTest::keyClick(window, Qt::Key_Return);
    // The field is emptied when the message has been taken; the reply is looked for only once the
    // chat is no longer busy.
    ASSERT_TRUE(waitUntil([&] { return field->property("text").toString().isEmpty(); })) << "accepted";
    ASSERT_TRUE(waitWithClock([&] { return !model().isBusy("T"); }, 20000));
    QQuickItem* reply = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        reply = findItem(window->contentItem(), [](QQuickItem* candidate) {
            return candidate->objectName() == "sideChatMessageText" && candidate->property("text").toString().contains("Fait");
        });
        return reply != nullptr;
    }));
    EXPECT_EQ(reply->property("text").toString(), "<b>Fait</b> <img src=x>");
    EXPECT_EQ(reply->property("textFormat").toInt(), 0);
    // Closes the circle: what was typed in the field is in the input the agent recorded.
    EXPECT_TRUE(agent.record().value("input").toString().contains("Et le cache"));
    EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join('\n'));
}

// The side chat's live row shows the running turn's whole text as written, as pieces of which
// only those near the view have text views.
TEST_F(CodePaneWindow, SideChatLiveRowShowsTheTextInPieces)
{
    // The script starts a thread and then sleeps without answering, which keeps the turn running
    // while the test supplies the text itself.
    const FakeAgent agent("ravev", {R"({"type":"thread.started","thread_id":"R-1"})", R"({"fake":"sleep","seconds":30})"});
    ASSERT_NO_FATAL_FAILURE(open(true));
    view()->openCodePanel(std::nullopt, CodePaneMode::branch, false);
    ASSERT_TRUE(waitUntil([&] { return pane() && pane()->showsBranchBar(); }));
    pane()->openTab(QStringLiteral("sideChat"), QString());
    ASSERT_TRUE(waitUntil([&] { return item(QStringLiteral("sideChatMessages")) != nullptr; }));
    ASSERT_TRUE(model().sendMessage(QStringLiteral("Un long texte"), QStringLiteral("T"), false));
    // The text is handed over only once the turn runs and has its runtime display.
    ASSERT_TRUE(waitUntil([&] { return model().isBusy("T") && model().chatState("T").runtimeDisplay; }));

    QString lines;
    // A heading sign and bold marks in each line, so a view that rendered them would no longer
    // match the source.
    for (int line = 0; line < 3000; ++line) lines += QStringLiteral("# ligne %1 **brute**\n").arg(line);
    model().receive(RuntimeEvents::Delta{lines}, QStringLiteral("T"));
    // The text of each visible live piece, gathered by a walk whose predicate never matches. Empty
    // while the row has not been made.
    const auto shown = [&] {
        QStringList texts;
        findItem(window->contentItem(), [&](QQuickItem* candidate) {
            if (candidate->objectName() == "sideChatWorkingText" && candidate->isVisible())
                texts.append(candidate->property("text").toString());
            return false;
        });
        return texts;
    };
    ASSERT_TRUE(waitWithClock([&] { return !shown().isEmpty(); }));
    const QList<MessageBlocksModel::Piece> pieces = MessageBlocksModel::pieces(lines);
    // Guards the comparison below: with a text of very few pieces, all of them could be near the
    // view.
    ASSERT_GT(pieces.size(), 3);
    const QStringList made = shown();
    EXPECT_LT(made.size(), pieces.size()) << "only the pieces near the view are made";
    for (const QString& text : made) {
        // Each view must hold exactly the characters from a piece's start up to, but not
        // including, its end; a view that trimmed or joined pieces would match none.
        EXPECT_TRUE(std::any_of(pieces.begin(), pieces.end(), [&](const auto& piece) {
            return QStringView(lines).mid(piece.start, piece.end - piece.start) == text;
        })) << "a piece of the text, as written";
    }
    // Ends the turn by hand, as the sleeping agent gives no answer that would complete it.
    model().stopSelected();
    ASSERT_TRUE(waitWithClock([&] { return !model().isBusy("T"); }, 20000));
    EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join('\n'));
}

// Saves pictures of the pane in both appearances for a person to look at. It checks that the tabs
// open and the files are written, and compares no pixels.
TEST_F(CodePaneWindow, Screenshots)
{
    const QString shots = QStringLiteral(ZUDEV_BINARY_DIR "/screenshots");
    ASSERT_TRUE(QDir().mkpath(shots));
    // Does without open(), because the window is made anew for each appearance while the chat and
    // the model are shared.
    seed();
    makeModel();
    model().selectThread(QStringLiteral("T"));
    ASSERT_TRUE(waitForSelectionLoad());
    for (const QString& appearance : {QStringLiteral("light"), QStringLiteral("dark")}) {
        app->setAppearance(appearance);
        openWindow(model());
        window->resize(1440, 900);
        view()->openCodePanel(std::nullopt, CodePaneMode::changes, false);
        ASSERT_TRUE(waitUntil([&] { return pane() && pane()->activeTabID(); })) << "restored";
        pane()->openTab(CodePaneMode::projectFiles, QStringLiteral("src/b.cpp"));
        pane()->openTab(CodePaneMode::sideChat, std::nullopt);
        // Opened last so that the first picture shows the branch tab; the side chat is asked for
        // again before the second.
        pane()->openTab(CodePaneMode::branch, std::nullopt);
        ASSERT_TRUE(waitUntil([&] { return pane()->showsBranchBar(); }));
        QQuickItem* root = item(QStringLiteral("codePane"));
        // Measured once for both pictures, as changing tabs leaves the pane's frame in place. The
        // crop takes scene units as image pixels, which holds at a device pixel ratio of 1.
        const QRectF frame = root->mapRectToScene(QRectF(0, 0, root->width(), root->height()));
        QImage image = picture().copy(frame.toRect());
        EXPECT_TRUE(image.save(shots + "/code-pane-" + appearance + ".png"));
        pane()->openTab(CodePaneMode::sideChat, std::nullopt);
        image = picture().copy(frame.toRect());
        EXPECT_TRUE(image.save(shots + "/code-pane-side-chat-" + appearance + ".png"));
        closeWindow();
    }
}
} // namespace
