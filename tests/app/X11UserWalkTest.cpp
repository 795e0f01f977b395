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
