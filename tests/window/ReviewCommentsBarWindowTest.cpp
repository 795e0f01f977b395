#include "code/pane/CodePane.h"
#include "code/workspace/GitFixture.h"
#include "model/database/Database.h"
#include "support/AgentTurn.h"
#include "window/ChatWindowFixture.h"

#include <QThreadPool>

// The bar of pending line comments in the code pane: its button sends them to the agent as the
// chat's next message, without touching what the user is typing in the main composer.
namespace {

class ReviewCommentsBarWindow : public ChatWindowTest {
protected:
    void TearDown() override
    {
        closeWindow();
        QThreadPool::globalInstance()->waitForDone();
        ChatWindowTest::TearDown();
    }
    CodePaneState* pane()
    {
        QQuickItem* root = item(QStringLiteral("codePane"));
        return root ? qobject_cast<CodePaneState*>(root->property("pane").value<QObject*>()) : nullptr;
    }
};

TEST_F(ReviewCommentsBarWindow, SendReachesTheAgentAndLeavesTheComposerEmpty)
{
    const FakeAgent agent("ravev", {R"({"type":"thread.started","thread_id":"R-1"})",
                                    R"({"type":"item.completed","item":{"id":"i1","type":"agent_message","text":"Corrigé."}})"});
    keepOnlyFixtureRows();
    const QString folder = Sandbox::home() + "/project";
    GitRepo repo(folder);
    repo.write("notes.txt", "avant\n");
    repo.commitAll();
    repo.write("notes.txt", "après\n");
    addThread("T", 1'800'000'100.0, hostID, folder);
    store().save(ChatMessage{"T-m1", "T", "user", "Modifie les notes", Date{1'700'000'000.0}});
    store().save(ChatMessage{"T-m2", "T", "assistant", "Fait.", Date{1'700'000'001.0}});

    AppModel& app = makeModel(Options{.builtInRuntimes = true});
    app.selectThread("T");
    ASSERT_TRUE(waitForSelectionLoad());
    app.addReviewComment("T", "notes.txt", "new", 1, "après", "Garde <b>avant</b>");
    ASSERT_EQ(app.chatState("T").reviewComments.size(), 1);
    ASSERT_TRUE(app.composer().isEmpty());
    openWindow(app);

    view()->openCodePanel(std::nullopt, CodePaneMode::worktree, false);
    ASSERT_TRUE(waitUntil([&] { return pane() && pane()->showsReviewCommentsBar(); }));
    // The count reads in the interface's language, and follows it.
    const auto countText = [&] {
        QQuickItem* send = item(QStringLiteral("sendReviewComments"));
        QQuickItem* text = send ? findItem(send->parentItem(), [](QQuickItem* candidate) {
            return candidate->inherits("QQuickText") && candidate->property("text").toString().startsWith(u'1');
        }) : nullptr;
        return text ? text->property("text").toString() : QString();
    };
    EXPECT_TRUE(waitUntil([&] { return countText() == "1 commentaire en attente"; })) << qPrintable(countText());
    ChatWindowTest::app->setAppLanguage("en");
    EXPECT_TRUE(waitUntil([&] { return countText() == "1 pending comment"; })) << qPrintable(countText());
    ChatWindowTest::app->setAppLanguage("zh-Hans");
    EXPECT_TRUE(waitUntil([&] { return countText() == "1 条待发送的评论"; })) << qPrintable(countText());
    ChatWindowTest::app->setAppLanguage("fr");
    QQuickItem* send = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        return (send = item(QStringLiteral("sendReviewComments"))) != nullptr && send->isVisible() &&
               send->property("enabled").toBool();
    }));
    // (The offscreen window may drop the first synthetic click it gets, hence the retries.)
    // The bar may be made again meanwhile: the button is looked up before each click.
    for (int i = 0; i < 3 && !app.isBusy("T") && !app.chatState("T").reviewComments.isEmpty(); ++i) {
        if ((send = item(QStringLiteral("sendReviewComments"))) == nullptr) break;
        click(send);
        waitUntil([&] { return app.isBusy("T") || app.chatState("T").reviewComments.isEmpty(); }, 700);
    }
    ASSERT_TRUE(app.chatState("T").reviewComments.isEmpty()) << "the send takes the pending comments";
    ASSERT_TRUE(waitWithClock([&] { return !app.isBusy("T"); }, 20000));

    // One user message carries the comment; the agent got it; nothing is left pending or typed.
    const QString input = agent.record().value("input").toString();
    EXPECT_TRUE(input.contains("notes.txt")) << qPrintable(input);
    EXPECT_TRUE(input.contains("Garde <b>avant</b>")) << qPrintable(input);
    EXPECT_TRUE(store().reviewComments("T").isEmpty());
    QStringList userTexts;
    for (const ChatMessage& message : store().messages("T"))
        if (message.role == "user") userTexts << message.text;
    ASSERT_EQ(userTexts.size(), 2);
    EXPECT_TRUE(userTexts.last().startsWith("Revue des modifications :")) << qPrintable(userTexts.last());
    EXPECT_TRUE(app.composer().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return !pane()->showsReviewCommentsBar(); }));
    QQuickItem* composer = item(QStringLiteral("composerTextArea"));
    ASSERT_NE(composer, nullptr);
    EXPECT_TRUE(composer->property("text").toString().isEmpty());
    EXPECT_TRUE(warnings.isEmpty()) << qPrintable(warnings.join('\n'));
}
} // namespace
