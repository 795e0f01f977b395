#include "code/workspace/GitFixture.h"
#include "model/database/Database.h"
#include "model/Utilities.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"
#include "runtime/claude/ClaudeCredentialStore.h"
#include "support/AgentTurn.h"
#include "support/ClaudeToken.h"
#include "support/Sandbox.h"
#include "support/X11App.h"

#include <QDateTime>
#include <QDir>

// The built program as a user meets it, with the fake agents in ~/.local/bin and a store seeded
// beforehand.

namespace {
// A fake agent's whole turn: its answer depends on a word of the prompt, so each chat gets its own.
QByteArray ravevTurn(const QByteArray& word, const QByteArray& answer)
{
    return R"({"fake":"if","prompt_contains":")" + word + R"(","then":[{"type":"thread.started","thread_id":"R-1"},)"
           R"({"type":"item.completed","item":{"id":"i1","type":"agent_message","text":")" + answer + R"("}}]})";
}
} // namespace

class X11UserWalk : public X11AppTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(X11AppTest::SetUp());
        ASSERT_NO_FATAL_FAILURE(seed());
    }

    // The store as a returning user left it: the first opening's accounts and machine, a project
    // that is a git repository, and two chats with a little history.
    void seed()
    {
        Database store;
        for (const Account& account : store.accounts()) {
            if (account.provider == Provider::ravev) ravev = account;
            if (account.provider == Provider::claude) claude = account;
        }
        ASSERT_FALSE(ravev.id.isEmpty());
        ASSERT_FALSE(claude.id.isEmpty());
        ASSERT_FALSE(store.hosts().isEmpty());
        const Host host = store.hosts().constFirst();

        repository = std::make_unique<GitRepo>(Sandbox::temp() + QStringLiteral("/atelier"));
        repository->write(QStringLiteral("README"), "Atelier\n");
        repository->commitAll();
        store.save(ProjectConfiguration{host.id, repository->path(), QStringLiteral("Atelier"), {}, false,
                                        QStringLiteral("Projets"), false});
        const QString notes = Sandbox::home() + QStringLiteral("/notes");
        QDir().mkpath(notes);

        const struct {
            QString id;
            QString title;
            QString folder;
            double age;
        } chats[] = {{QStringLiteral("CHAT-LEXIQUE"), QStringLiteral("Revue du lexique"), notes, 2 * 86400.0},
                     {QStringLiteral("CHAT-JOURNAUX"), QStringLiteral("Nettoyage des journaux"), repository->path(),
                      86400.0}};
        // Days ago, so that what the walk sends comes after them.
        const double now = double(QDateTime::currentSecsSinceEpoch());
        for (const auto& chat : chats) {
            ChatThread thread;
            thread.id = chat.id;
            thread.title = chat.title;
            thread.accountID = ravev.id;
            thread.hostID = host.id;
            thread.workDirectory = chat.folder;
            thread.createdAt = Date{now - chat.age - 50};
            thread.updatedAt = Date{now - chat.age};
            store.save(thread);
            store.save(ChatMessage{chat.id + QStringLiteral("-1"), chat.id, QStringLiteral("user"),
                                   QStringLiteral("Commence par lire le code."), Date{now - chat.age - 40}});
            store.save(ChatMessage{chat.id + QStringLiteral("-2"), chat.id, QStringLiteral("assistant"),
                                   QStringLiteral("C’est lu."), Date{now - chat.age - 30}});
            seeded.append(chat.id);
        }

        // The agents, signed in: Ravev by its profile's file, Claude by the app's stored token.
        const FakeAgent ravevAgent(QStringLiteral("ravev"),
                                   {ravevTurn("accents du lexique", "Les accents sont justes.")});
        FakeAgent::playAppServer(ravevAgent.path,
                                 FakeAgent::appServerExchange(R"({"id":2,"result":{"data":[{"model":"ravev-swift",)"
                                                              R"("displayName":"Ravev Swift","isDefault":true,)"
                                                              R"("supportedReasoningEfforts":[]}]}})"));
        Sandbox::writeFile(ravev.configDirectory + QStringLiteral("/auth.json"), R"({"fake":"auth"})");
        const FakeAgent claudeAgent(QStringLiteral("claude"),
                                    {R"({"type":"system","subtype":"init","session_id":"S-1"})",
                                     R"({"type":"result","subtype":"success","is_error":false,)"
                                     R"("result":"Le test est ajouté.","session_id":"S-1"})"});
        ClaudeCredentialStore::save(validClaudeToken(), claude);
    }

    // What the program remembers as the selected chat.
    static QString rememberedSelection()
    {
        UserDefaults settings(configurationDirectory() + QStringLiteral("/Zudev.conf"));
        return settings.string(QStringLiteral("lastSelectedThreadID")).value_or(QString());
    }

    // A chat's messages once its turn has ended: the answer stored and no turn left running.
    static QList<ChatMessage> settledMessages(const QString& threadID, int count)
    {
        QList<ChatMessage> messages;
        eventually([&] {
            Database store(Database::defaultPath(), true);
            messages = store.messages(threadID);
            return messages.size() >= count && messages.last().role == QStringLiteral("assistant") &&
                   store.activeTurnCheckpoints().isEmpty();
        });
        return messages;
    }

    Account ravev;
    Account claude;
    std::unique_ptr<GitRepo> repository;
    QStringList seeded;
};

// Select a chat in the sidebar and send it a message; open a new chat on the project with the
// other account; find the seeded project chat with the search palette.
TEST_F(X11UserWalk, SendsInAChatStartsANewOneAndFindsAChatAgain)
{
    ASSERT_NO_FATAL_FAILURE(startApp());
    const auto editor = [](const Element& element) { return element.role == "text" && element.editable; };

    // 1. The sidebar row, the composer, Return: the answer is stored once, after the message.
    const std::optional<Element> row = waitFor(named("Revue du lexique", "push button"));
    ASSERT_TRUE(row) << qPrintable(screen()) << qPrintable(log());
    click(*row);
    ASSERT_TRUE(eventually([] { return rememberedSelection() == "CHAT-LEXIQUE"; })) << qPrintable(screen());
    const std::optional<Element> composer = waitFor(editor);
    ASSERT_TRUE(composer) << qPrintable(screen());
    click(*composer);
    type("Verifie les accents du lexique");
    key("Return");
    const QList<ChatMessage> first = settledMessages("CHAT-LEXIQUE", 4);
    ASSERT_EQ(first.size(), 4) << qPrintable(screen()) << qPrintable(log());
    EXPECT_EQ(first[2].role, "user");
    EXPECT_EQ(first[2].text, "Verifie les accents du lexique");
    EXPECT_EQ(first[3].role, "assistant");
    EXPECT_EQ(first[3].text, "Les accents sont justes.");

    // 2. Ctrl+N: the sheet starts from the selected chat (its folder, the Ravev account); the
    // project and the Claude account are chosen in their menus, then the message is sent.
    key("ctrl+n");
    const auto accountButton = [](const Element& element) {
        return element.role == "push button" && element.name.startsWith("Compte : ");
    };
    const std::optional<Element> account = waitFor(accountButton);
    ASSERT_TRUE(account) << qPrintable(screen());
    // The project button opens the context bar, on the account button's row.
    const auto projectButton = [&](const QString& name) {
        return [=](const Element& element) {
            return element.role == "push button" && element.name == name &&
                   qAbs(element.centre().y() - account->centre().y()) < account->extents.height() &&
                   element.centre().x() < account->centre().x();
        };
    };
    const std::optional<Element> project = waitFor(projectButton("notes"));
    ASSERT_TRUE(project) << qPrintable(screen());
    click(*project);
    const std::optional<Element> atelier = waitFor([](const Element& element) {
        return element.role == "push button" && element.name.startsWith("atelier, ");
    });
    ASSERT_TRUE(atelier) << qPrintable(screen());
    click(*atelier);
    ASSERT_TRUE(waitFor(projectButton("atelier"))) << qPrintable(screen());
    // A chosen project closes its menu.
    ASSERT_TRUE(eventually([&] {
        return !tree->find([](const Element& element) { return element.name.startsWith("atelier, "); });
    })) << qPrintable(screen());
    click(*account);
    const std::optional<Element> claudeRow = waitFor(named("Claude · Claude Zudev", "push button"));
    ASSERT_TRUE(claudeRow) << qPrintable(screen());
    click(*claudeRow);
    ASSERT_TRUE(waitFor(named("Compte : Claude · Claude Zudev", "push button"))) << qPrintable(screen());
    const std::optional<Element> prompt = waitFor(editor);
    ASSERT_TRUE(prompt) << qPrintable(screen());
    click(*prompt);
    type("Ajoute un test du parseur");
    key("Return");
    ChatThread created;
    ASSERT_TRUE(eventually([&] {
        for (const ChatThread& thread : Database(Database::defaultPath(), true).threads())
            if (!seeded.contains(thread.id)) created = thread;
        return !created.id.isEmpty();
    })) << qPrintable(screen()) << qPrintable(log());
    EXPECT_EQ(created.accountID, claude.id);
    EXPECT_EQ(created.workDirectory, repository->path());
    const QList<ChatMessage> second = settledMessages(created.id, 2);
    ASSERT_EQ(second.size(), 2) << qPrintable(screen()) << qPrintable(log());
    EXPECT_EQ(second[0].role, "user");
    EXPECT_EQ(second[0].text, "Ajoute un test du parseur");
    EXPECT_EQ(second[1].role, "assistant");
    EXPECT_EQ(second[1].text, "Le test est ajouté.");
    EXPECT_TRUE(eventually([&] { return rememberedSelection() == created.id; })) << "the new chat is selected";

    // 3. Ctrl+K, a word of a title, Return: that chat is selected.
    key("ctrl+k");
    ASSERT_TRUE(waitFor(named("Fermer", "push button"))) << qPrintable(screen());
    type("Nettoyage");
    ASSERT_TRUE(waitFor([](const Element& element) {
        return element.name == "Nettoyage des journaux" && element.description == "Sélectionné";
    })) << qPrintable(screen());
    key("Return");
    EXPECT_TRUE(eventually([] { return rememberedSelection() == "CHAT-JOURNAUX"; })) << qPrintable(screen());

    // Nothing was sent twice along the way.
    Database store(Database::defaultPath(), true);
    EXPECT_EQ(store.messages("CHAT-LEXIQUE").size(), 4);
    EXPECT_EQ(store.messages("CHAT-JOURNAUX").size(), 2);
    EXPECT_EQ(store.messages(created.id).size(), 2);
}

// The keyboard in the window's dialogs: Tab goes round the settings' controls and never leaves
// them; Escape closes the settings and the search palette, and what is typed next reaches the
// chat's composer again. In the token sheet Return connects; the "Erreur" alert of a wrong token
// goes with Return and gives the keyboard back to the sheet.
TEST_F(X11UserWalk, TheKeyboardStaysInEachDialogAndComesBackWhenItCloses)
{
    ASSERT_NO_FATAL_FAILURE(startApp());
    const std::optional<Element> row = waitFor(named("Revue du lexique", "push button"));
    ASSERT_TRUE(row) << qPrintable(screen()) << qPrintable(log());
    click(*row);
    ASSERT_TRUE(eventually([] { return rememberedSelection() == "CHAT-LEXIQUE"; })) << qPrintable(screen());
    const std::optional<Element> editor =
        waitFor([](const Element& element) { return element.role == "text" && element.editable; });
    ASSERT_TRUE(editor) << qPrintable(screen());
    const auto composer = [name = editor->name](const Element& element) {
        return element.role == "text" && element.editable && element.name == name;
    };
    const auto composerHolds = [&](const QString& text) {
        return eventually([&] {
            const std::optional<Element> found = tree->find(composer);
            return found && found->text == text;
        }, 10000);
    };
    click(*editor);
    type("Bonjour");
    ASSERT_TRUE(composerHolds("Bonjour")) << qPrintable(screen());
    const auto gone = [&](const QString& name) {
        return eventually([&] { return !tree->find(named(name)); }, 10000);
    };

    // 1. The settings: thirty Tabs go round their controls, every one inside their card.
    key("ctrl+comma");
    const std::optional<Element> backdrop = waitFor(named("Fermer les réglages en cliquant à côté", "push button"));
    ASSERT_TRUE(backdrop) << qPrintable(screen());
    const QSize cardSize(std::min(backdrop->extents.width() - 32, 1040), std::min(backdrop->extents.height() - 32, 740));
    const QRect card(backdrop->extents.center() - QPoint(cardSize.width() / 2, cardSize.height() / 2), cardSize);
    QStringList reached;
    for (int i = 0; i < 30; ++i) {
        key("Tab");
        std::optional<Element> focused;
        if (!eventually([&] {
                focused = tree->find([&](const Element& element) {
                    return element.focused && element.role != "frame" && (i == 0 || element.name != reached.constLast());
                });
                return focused.has_value();
            }, 10000)) {
            ADD_FAILURE() << "Tab " << i + 1 << " reached nothing shown\n" << qPrintable(screen());
            break;
        }
        EXPECT_TRUE(card.contains(focused->centre())) << "Tab " << i + 1 << " left the settings for "
                                                      << qPrintable(focused->name) << "\n" << qPrintable(screen());
        reached.append(focused->name);
    }
    for (const char* control : {"Rechercher", "Apparence", "Chats archivés", "Fermer les réglages"})
        EXPECT_TRUE(reached.contains(QString::fromUtf8(control))) << control << " never reached: " << qPrintable(reached.join(", "));
    EXPECT_GT(reached.lastIndexOf(reached.constFirst()), 0) << "Tab came round: " << qPrintable(reached.join(", "));
    const QString behind = tree->find(composer)->text;
    EXPECT_EQ(behind, "Bonjour") << "no tab typed behind the settings: " << qPrintable(behind);
    key("Escape");
    ASSERT_TRUE(gone("Fermer les réglages")) << qPrintable(screen());
    type("!");
    EXPECT_TRUE(composerHolds("Bonjour!")) << "after the settings\n" << qPrintable(screen());

    // 2. The search palette.
    key("ctrl+k");
    ASSERT_TRUE(waitFor(named("Fermer", "push button"))) << qPrintable(screen());
    key("Tab");
    key("Tab");
    key("Escape");
    ASSERT_TRUE(gone("Rechercher un projet ou un chat")) << qPrintable(screen());
    type("?");
    EXPECT_TRUE(composerHolds("Bonjour!?")) << "after the search palette\n" << qPrintable(screen());

    // 3. The token sheet and the alert over it.
    key("ctrl+comma");
    const std::optional<Element> options = waitFor(named("Options du compte Claude Zudev", "push button"));
    ASSERT_TRUE(options) << qPrintable(screen());
    click(*options);
    const std::optional<Element> paste = waitFor(named("Coller un jeton", "push button"));
    ASSERT_TRUE(paste) << qPrintable(screen());
    click(*paste);
    ASSERT_TRUE(waitFor(named("Afficher le jeton", "push button"))) << qPrintable(screen());
    type("pas-un-jeton");
    key("Return");
    ASSERT_TRUE(waitFor(named("Erreur", "dialog"))) << "Return connects\n" << qPrintable(screen());
    key("Return");
    ASSERT_TRUE(gone("Erreur")) << "Return dismisses the alert\n" << qPrintable(screen());
    ASSERT_TRUE(tree->find(named("Afficher le jeton", "push button"))) << "the sheet stays";
    const QString token = validClaudeToken().replace(u'T', u'U');
    key("ctrl+a");
    type(token);
    key("Return");
    ASSERT_TRUE(gone("Afficher le jeton")) << "the keyboard came back to the token\n" << qPrintable(screen());
    EXPECT_EQ(ClaudeCredentialStore::load(claude), token);
    key("Escape");
    ASSERT_TRUE(gone("Fermer les réglages")) << qPrintable(screen());
    type("#");
    EXPECT_TRUE(composerHolds("Bonjour!?#")) << "after the settings and their sheet\n" << qPrintable(screen());
}
