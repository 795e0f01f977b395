/*
 * Drives the shared chats page from two sides. One test builds the QML page alone, feeds its state
 * object by hand through setState, select and performAction, and reads the result back from the
 * drawn items. The fixture tests work the whole window with clicks and keys, so data goes from the
 * server through the model and page state to the rows, the resume sheet and finally a local chat.
 * Chats must be shared before the page opens, since openPage waits until three of them have
 * arrived. Much of the work is asynchronous, hence the waits between an action and its check.
 */
#include "support/QmlWarnings.h"
#include "window/ChatWindowFixture.h"
#include "window/sharedchats/CloudChatResumeSheet.h"
#include "window/sharedchats/SharedChatsFixture.h"

#include <QDir>

namespace {

// ZUDEV_BINARY_DIR must be a macro for a plain string literal: it is joined to the path at compile
// time, inside QStringLiteral.
const QString screenshots = QStringLiteral(ZUDEV_BINARY_DIR "/screenshots");

// The page, its detail and the resume sheet without a model or a server: they load and draw
// without a QML warning in each of their states.
TEST(SharedChatsViewQml, PageDetailAndSheetLoadWithoutWarnings)
{
    ZudevApp app(nullptr);
    QQmlEngine engine;
    QStringList warnings;
    // Connected before the component is created, so that warnings raised while the QML loads are
    // collected too.
    collectQmlWarnings(engine, warnings);
    QQmlComponent component(&engine);
    // The alias on the root window lets the C++ side reach the page with root->property("page");
    // an id alone is not visible from outside the QML document.
    component.setData("import QtQuick\nimport Zudev\nWindow { width: 1100; height: 700\n"
                      "  property alias page: page\n"
                      "  SharedChatsView { id: page; anchors.fill: parent }\n"
                      "  EmptyState { width: 300; height: 200; symbol: 'cloud'; title: 'Titre'; detail: 'Détail' }\n"
                      "}\n",
                      QUrl(QStringLiteral("qrc:/test/SharedChats.qml")));
    // create() returns null when the QML has errors. They are added to the warnings first, so the
    // assertion on the window can print the cause.
    std::unique_ptr<QObject> root(component.create());
    for (const QQmlError& error : component.errors()) warnings.append(error.toString());
    auto* window = qobject_cast<QQuickWindow*>(root.get());
    ASSERT_NE(window, nullptr) << qPrintable(warnings.join(u'\n'));
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    auto* pageItem = root->property("page").value<QObject*>();
    ASSERT_NE(pageItem, nullptr);
    auto* page = qobject_cast<SharedChatsViewState*>(pageItem->property("pageState").value<QObject*>());
    ASSERT_NE(page, nullptr);
    page->setShown(false); // no server behind this one

    CloudSharedChat empty{QStringLiteral("E"), std::nullopt, QStringLiteral("Sans message"), QStringLiteral("Claude"),
                          QStringLiteral("api"), QStringLiteral("poste"), Date{2}, {}};
    // A copy of the empty chat that differs in id, title and messages. Its title holds tags and a
    // message holds a line break and asterisks, so text that could be taken for markup goes
    // through the page.
    CloudSharedChat talk = empty;
    talk.id = QStringLiteral("T");
    talk.title = QStringLiteral("<b>Pas du HTML</b>");
    talk.messages = {{"m1", "user", "Ligne 1\nLigne 2 **brut**", Date{1}, std::nullopt},
                     {"m2", "assistant", "Réponse", Date{2}, std::nullopt}};
    // One row per state of the page. The last two share the same chats and differ by the selected
    // id: "T" has two messages, "E" has none.
    const struct {
        const char* name;
        bool loading, signedIn;
        QList<CloudSharedChat> chats;
        QString selected;
    } states[] = {
        {"progress", true, false, {}, {}},
        {"signed out", false, false, {}, {}},
        {"empty", false, true, {}, {}},
        {"list and messages", false, true, {talk, empty}, "T"},
        {"chat without messages", false, true, {talk, empty}, "E"},
    };
    for (const auto& s : states) {
        // Cleared on each turn, so that a warning is reported under the name of the state that
        // raised it.
        warnings.clear();
        page->setState(s.loading, s.signedIn, QStringLiteral("U"), s.chats);
        // Selected after setState, because the id refers to a chat of the list just given. The
        // first three states pass a null id.
        page->select(s.selected);
        // Runs the event loop for a moment, so that deferred QML work and drawing happen before
        // the warnings are read.
        QTest::qWait(30);
        EXPECT_TRUE(warnings.isEmpty()) << s.name << ":\n" << qPrintable(warnings.join(u'\n'));
    }
    QQuickItem* title = byName(window->contentItem(), "sharedChatTitle");
    ASSERT_NE(title, nullptr);
    // The loop ended on chat "E", but its list still holds "T", so selecting is enough here
    // without another setState.
    page->select("T");
    QTest::qWait(30);
    EXPECT_EQ(title->property("text").toString(), "<b>Pas du HTML</b>");

    warnings.clear();
    // Acts on the selected chat "T", whose title must then appear in the sheet's heading with its
    // tags as typed.
    page->performAction();
    QQuickItem* heading = nullptr;
    // The lambda stores the item it finds, so the heading is ready for use once the wait succeeds.
    ASSERT_TRUE(waitUntil([&] { return (heading = byName(window->contentItem(), "resumeSheetHeading")) != nullptr; }));
    EXPECT_EQ(heading->property("text").toString(), "Reprendre « <b>Pas du HTML</b> »");
    EXPECT_FALSE(byName(window->contentItem(), "resumeConfirmButton")->isEnabled()) << "no accounts, no machines";
    QTest::keyClick(window, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return page->resumeSheet() == nullptr; }));
    EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join(u'\n'));
}

// The main window over the loopback server, with three chats shared by the user's other device.
class SharedChatsWindow : public SharedChatsCloud<ChatWindowTest> {
protected:
    // Shares C1, C2 and C3 in that order, with one to three messages each. C2 is the rich one,
    // with three messages and two files, and the resume test relies on these numbers.
    void shareRealisticChats()
    {
        share(uuid('C', 1), "Index manquants sur la table des commandes", "Claude", "boutique", "mac-mini-atelier");
        say(uuid('C', 1), uuid('1', 1), "user", "Les requêtes sur les commandes prennent 3 s, tu peux regarder ?",
            1'765'700'000);
        say(uuid('C', 1), uuid('1', 2), "assistant",
            "Il manque un index sur (client_id, cree_le). Je l’ajoute dans une migration.", 1'765'700'020);

        QTest::qWait(1100); // the server dates its chats to the second: newest first is C3, C2, C1
        share(uuid('C', 2), "Migration vers la nouvelle API de paiement", "Ravev", "paiements", "portable-ana");
        // The message names its two attachments by id before their bytes are sent; the attach
        // calls below use the same ids A1 and A2 and the same message id.
        say(uuid('C', 2), uuid('2', 1), "user",
            "On passe à la v2 de l’API de paiement. Voici le schéma et la documentation du prestataire.",
            1'765'710'000, {uuid('A', 1), uuid('A', 2)});
        say(uuid('C', 2), uuid('2', 2), "assistant",
            "J’ai lu la documentation. Trois changements comptent :\n"
            "1. les montants sont en centimes ;\n"
            "2. la signature des webhooks passe en HMAC-SHA256 ;\n"
            "3. les remboursements deviennent asynchrones.\n\n"
            "Je commence par le client HTTP, puis les webhooks.",
            1'765'710'030);
        say(uuid('C', 2), uuid('2', 3), "user", "Parfait. Garde les anciens webhooks actifs jusqu’à la bascule.",
            1'765'710'090);
        attach(uuid('C', 2), uuid('A', 1), uuid('2', 1), "schema.png", "image/png", pngBytes());
        attach(uuid('C', 2), uuid('A', 2), uuid('2', 1), "api-v2.pdf", "application/pdf", pdfBytes());

        // Same reason as the wait above: 1.1 s is longer than a second, so C2 and C3 cannot be
        // dated to the same one.
        QTest::qWait(1100);
        share(uuid('C', 3), "Tests de bout en bout instables en CI", "Claude", "site-vitrine", "portable-ana");
        say(uuid('C', 3), uuid('3', 1), "user", "Le test du panier échoue une fois sur cinq.", 1'765'720'000);
    }

    // Finds a visible item by the title in its "entry" map. The resume test also uses it for the
    // entries of the sheet's menus, which carry the same property.
    QQuickItem* railButton(const QString& title)
    {
        return findItem(window->contentItem(), [&](QQuickItem* candidate) {
            return candidate->isVisible() && candidate->property("entry").toMap().value("title").toString() == title;
        });
    }
    QQuickItem* chatRow(const QString& id)
    {
        return findItem(window->contentItem(), [&](QQuickItem* candidate) {
            return candidate->isVisible() && candidate->objectName() == "sharedChatRow"
                   && candidate->property("chatID").toString() == id;
        });
    }
    // Recognises the page by the type of its "pageState" object, not by a name. An item without
    // that property gives a null pointer and is passed over; the result is null while no page is
    // there.
    SharedChatsViewState* page()
    {
        QQuickItem* found = findItem(window->contentItem(), [](QQuickItem* candidate) {
            return qobject_cast<SharedChatsViewState*>(candidate->property("pageState").value<QObject*>()) != nullptr;
        });
        return found ? qobject_cast<SharedChatsViewState*>(found->property("pageState").value<QObject*>()) : nullptr;
    }
    void save(const QString& name)
    {
        // mkpath also succeeds when the folder exists. A failed assertion leaves this helper only:
        // the calling test is marked as failed but goes on.
        ASSERT_TRUE(QDir().mkpath(screenshots));
        const QImage image = picture();
        ASSERT_FALSE(image.isNull());
        EXPECT_TRUE(image.save(screenshots + u'/' + name + QStringLiteral(".png")));
    }
    // The rail's "Chats partagés", then the page's first refresh to its end.
    SharedChatsViewState* openPage()
    {
        QQuickItem* button = nullptr;
        // EXPECT and an early return, because ASSERT cannot be used in a function that returns a
        // value. Callers must check for null.
        EXPECT_TRUE(waitUntil([&] { return (button = railButton("Chats partagés")) != nullptr; }));
        if (!button) return nullptr;
        click(button);
        SharedChatsViewState* state = nullptr;
        EXPECT_TRUE(waitUntil([&] { return (state = page()) != nullptr; }));
        // The null test comes first, so a page that never appeared fails here without being
        // dereferenced.
        EXPECT_TRUE(state && waitUntil([&] { return !state->loading() && state->chats().size() == 3; }, 30000));
        return state;
    }
};

// "Chats partagés" → the second chat → "Reprendre sur ce Mac…" → a machine, a folder →
// "Reprendre": the window shows the new local chat with the shared messages; back on the
// page, that chat offers "Actualiser et ouvrir".
TEST_F(SharedChatsWindow, ResumeASharedChatFromTheRail)
{
    keepOnlyFixtureRows();
    ASSERT_NO_FATAL_FAILURE(signIn());
    // Shared before the window opens, so that the page's first refresh already finds the three
    // chats.
    shareRealisticChats();
    ASSERT_NO_FATAL_FAILURE(openWindow(makeModel()));
    SharedChatsViewState* state = openPage();
    ASSERT_NE(state, nullptr);
    EXPECT_TRUE(model().sharedChatsVisible());
    EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join(u'\n'));

    // Newest first gives C3, C2, C1, so index 1 is C2, the chat with attachments.
    const QString second = state->chats()[1].id;
    ASSERT_EQ(second, uuid('C', 2));
    click(chatRow(second));
    ASSERT_TRUE(waitUntil([&] { return state->selectedChatID() == second; }));
    // Selection and drawing are waited for separately: the state can hold the new id before the
    // title item shows its text, and the screenshot needs the latter.
    ASSERT_TRUE(waitUntil([&] { return item("sharedChatTitle") && item("sharedChatTitle")->property("text").toString()
                                                                        == state->chats()[1].title; }));
    save("shared-chats");

    QQuickItem* action = item("sharedChatActionButton");
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->property("text").toString(), "Reprendre sur ce Mac…");
    click(action);
    ASSERT_TRUE(waitUntil([&] { return item("resumeHostMenu") != nullptr; }));

    // Another machine first: its folder comes with it; then this one again.
    const auto choose = [&](const QString& menu, const QString& title) {
        // Opens the menu, waits for the entry, clicks it, then waits until it is gone, so that the
        // next click does not land on a menu still open.
        click(item(menu));
        QQuickItem* entry = nullptr;
        ASSERT_TRUE(waitUntil([&] { return (entry = railButton(title)) != nullptr; })) << qPrintable(title);
        click(entry);
        ASSERT_TRUE(waitUntil([&] { return railButton(title) == nullptr || !railButton(title)->isVisible(); }));
    };
    ASSERT_NO_FATAL_FAILURE(choose("resumeHostMenu", "Distant"));
    EXPECT_EQ(state->resumeSheet()->directory(), "/home/zudev-test");
    ASSERT_NO_FATAL_FAILURE(choose("resumeHostMenu", "Local"));
    EXPECT_EQ(state->resumeSheet()->directory(), Sandbox::home());
    ASSERT_NO_FATAL_FAILURE(choose("resumeAccountMenu", "Claude · Claude test"));

    const QString folder = Sandbox::home() + "/paiements";
    // Created before it is typed, so the chat is resumed in a folder that exists.
    QDir().mkpath(folder);
    QQuickItem* field = item("resumeFolderField");
    click(field);
    ASSERT_TRUE(waitUntil([&] { return field->hasActiveFocus(); }));
    // Selects the folder already in the field, so that the typed path replaces it instead of being
    // added to it.
    QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
    // One key per character through Latin-1: the sandbox path must hold no character outside that
    // set.
    for (const QChar c : folder) QTest::keyClick(window, c.toLatin1());
    clock.advance(0.2);
    ASSERT_TRUE(waitUntil([&] { return state->resumeSheet()->directory() == folder; }));
    save("shared-chats-resume");

    click(item("resumeConfirmButton"));
    ASSERT_TRUE(waitUntil([&] { return view()->property("mainContent").toString() == "chat"; }, 30000));
    // The local chat has the shared chat's id in lower case, which is how the test finds it in the
    // model.
    const QString localID = second.toLower();
    EXPECT_EQ(model().selectedThreadID(), localID);
    ASSERT_TRUE(waitForSelectionLoad());
    // The three messages of C2 are checked first as the model's cloud messages, then in the list
    // of the open chat, which may fill later and is waited for.
    ASSERT_EQ(model().cloudMessages(localID).size(), 3);
    ASSERT_TRUE(waitUntil([&] { return model().messages().size() == 3; }, 10000)) << model().messages().size();
    EXPECT_EQ(model().messages()[2].text, "Parfait. Garde les anciens webhooks actifs jusqu’à la bascule.");
    EXPECT_EQ(model().cloudAttachments(localID).size(), 2);
    // The account and folder are those chosen in the sheet, not values that came with the shared
    // chat.
    EXPECT_EQ(thread(localID)->accountID, claudeAccountID);
    EXPECT_EQ(thread(localID)->workDirectory, folder);
    EXPECT_FALSE(model().sharedChatsVisible());

    // The page is looked up again rather than using the pointer obtained before the chat was
    // shown.
    state = openPage();
    ASSERT_NE(state, nullptr);
    click(chatRow(second));
    ASSERT_TRUE(waitUntil([&] { return state->selectedChatID() == second; }));
    ASSERT_TRUE(waitUntil([&] {
        return item("sharedChatActionButton")->property("text").toString() == "Actualiser et ouvrir";
    }));
    EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join(u'\n'));
}

// Signed out: the panel's "Configurer Cloud Zudev" opens the settings on their cloud tab.
TEST_F(SharedChatsWindow, SignedOutPanelOpensTheCloudSettings)
{
    // No signIn() here: that is what brings up the panel with the button.
    keepOnlyFixtureRows();
    ASSERT_NO_FATAL_FAILURE(openWindow(makeModel()));
    QQuickItem* button = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (button = railButton("Chats partagés")) != nullptr; }));
    click(button);
    QQuickItem* configure = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (configure = item("configureCloudButton")) != nullptr; }, 20000));
    click(configure);
    ASSERT_TRUE(waitUntil([&] { return view()->showManage(); }));
    EXPECT_EQ(view()->manageInitialTab(), "Cloud Zudev");
}

} // namespace
