/*
 * Drives a side chat's state object against a model whose runtimes play scripted events, and its
 * row model on its own. The state object shows messages only while its chat is the one selected in
 * the model, so the tests move the two apart and check what is shown in between. Sending goes
 * through the model: acceptance makes the chat busy, and the draft is then cleared or kept
 * depending on whether it changed meanwhile. Loading is asynchronous, so expectations on messages
 * come after a wait for the selection.
 */
#include "runtime/RuntimeDisplay.h"
#include "state/AppModelFixture.h"
#include "state/pane/SideChatState.h"

#include <QDir>
#include <QSignalSpy>
#include <QThreadPool>

namespace {
using namespace RuntimeEvents;

QStringList ids(const SideChatState& chat)
{
    QStringList out;
    for (const ChatMessage& message : chat.messageRows().messages()) out << message.id;
    return out;
}

// Two chats, "T" with four messages and "U" with two, on a model with scripted runtimes.
class SideChatStateTest : public AppModelTest {
protected:
    void SetUp() override
    {
        AppModelTest::SetUp();
        QDir().mkpath(Sandbox::home() + "/project");
        addThread("T", 1'800'000'100.0, hostID, Sandbox::home() + "/project");
        addThread("U", 1'800'000'000.0, hostID, Sandbox::home() + "/project");
        addMessages("T", 4);
        addMessages("U", 2);
        // The script has no completion event, so a turn of "T" stays busy until the test itself
        // delivers Completed.
        runtimes.scripts["T"] = {Status{"Travaille…"}, Delta{"Bon"}};
    }
    void TearDown() override
    {
        destroyModel();
        // The model goes first and the global pool is drained next, so no pooled job is still
        // running when the base fixture tears down.
        QThreadPool::globalInstance()->waitForDone();
        AppModelTest::TearDown();
    }
    AppModel& start()
    {
        AppModel& app = makeModel(Options{.injectStore = true});
        app.selectThread("T");
        // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function
        // returning void.
        EXPECT_TRUE(waitForSelectionLoad());
        return app;
    }
};

TEST_F(SideChatStateTest, ShowsOnlyTheSelectedChatsLoadedMessages)
{
    AppModel& app = start();
    SideChatState chat;
    chat.setModel(&app);

    struct Case {
        const char* name;
        QString threadID;
        QStringList expected;
        bool enabled;
    };
    const QList<Case> cases{
        {"the selected chat", "T", {messageID("T", 0), messageID("T", 1), messageID("T", 2), messageID("T", 3)}, true},
        {"another chat", "U", {}, false},
        {"no chat", "", {}, false},
    };
    for (const Case& c : cases) {
        chat.setThreadID(c.threadID);
        EXPECT_EQ(ids(chat), c.expected) << c.name;
        EXPECT_EQ(chat.enabled(), c.enabled) << c.name;
        EXPECT_EQ(chat.isSelected(), c.enabled) << c.name;
    }

    // Right after the selection moves, the model may still hold the other chat's page.
    chat.setThreadID("U");
    app.selectThread("U");
    // An empty list passes too: at this point the page may be missing, but it must not be the one
    // of "T".
    for (const QString& id : ids(chat)) EXPECT_TRUE(id.startsWith("U-")) << "never the previous chat's messages";
    ASSERT_TRUE(waitForSelectionLoad());
    EXPECT_EQ(ids(chat), (QStringList{messageID("U", 0), messageID("U", 1)}));
    EXPECT_EQ(chat.lastMessageID(), messageID("U", 1));
}

TEST_F(SideChatStateTest, RowsFollowThePageByID)
{
    SideChatMessagesModel rows;
    QSignalSpy inserted(&rows, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&rows, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(&rows, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(&rows, &QAbstractItemModel::modelReset);
    const auto message = [](const QString& id, const QString& text = "x") {
        return ChatMessage{id, "T", "user", text, Date{}};
    };
    // Filling an empty model counts as a reset, not as insertions.
    rows.apply({message("b"), message("c")});
    EXPECT_EQ(reset.count(), 1);

    struct Case {
        const char* name;
        QList<ChatMessage> page;
        int inserted, removed, changed, reset;
    };
    // The cases build on each other, each page being applied over the one before, so their order
    // matters. The numbers count signals, not rows: going from a, b, c, d to b, c gives two
    // removals because a and d are not adjacent. A page sharing no id with the previous one resets
    // the model, and so does an empty one.
    const QList<Case> cases{
        {"a new message", {message("b"), message("c"), message("d")}, 1, 0, 0, 0},
        {"an older page", {message("a"), message("b"), message("c"), message("d")}, 1, 0, 0, 0},
        {"an edited text", {message("a"), message("b", "edited"), message("c"), message("d")}, 0, 0, 1, 0},
        {"a shorter page", {message("b", "edited"), message("c")}, 0, 2, 0, 0},
        {"another chat", {message("x"), message("y")}, 0, 0, 0, 1},
        {"nothing", {}, 0, 0, 0, 1},
    };
    for (const Case& c : cases) {
        inserted.clear();
        removed.clear();
        changed.clear();
        reset.clear();
        rows.apply(c.page);
        EXPECT_EQ(rows.messages(), c.page) << c.name;
        EXPECT_EQ(inserted.count(), c.inserted) << c.name;
        EXPECT_EQ(removed.count(), c.removed) << c.name;
        EXPECT_EQ(changed.count(), c.changed) << c.name;
        EXPECT_EQ(reset.count(), c.reset) << c.name;
    }
}

TEST_F(SideChatStateTest, SendKeepsWhatWasTypedAfterwards)
{
    AppModel& app = start();
    SideChatState chat;
    chat.setModel(&app);
    chat.setThreadID("T");

    // Blank drafts cannot be sent.
    for (const QString& blank : {QString(), QStringLiteral("   "), QStringLiteral(" \n\t ")}) {
        chat.setDraft(blank);
        EXPECT_FALSE(chat.canSend());
        chat.send();
        EXPECT_FALSE(app.isBusy("T"));
        EXPECT_EQ(chat.draft(), blank);
    }

    // Typing while the message is being accepted keeps the new text.
    chat.setDraft("  Salut\n");
    ASSERT_TRUE(chat.canSend());
    // The draft changes inside send(), once the model already reports the chat busy. The
    // connection is cut right after, so the text checked below can only come from that moment.
    QMetaObject::Connection typing = QObject::connect(&app, &AppModel::chatStateChanged, &chat, [&](const QString& id) {
        if (id == "T" && app.isBusy("T")) chat.setDraft("  Salut\nencore");
    });
    chat.send();
    QObject::disconnect(typing);
    ASSERT_TRUE(app.isBusy("T"));
    EXPECT_EQ(chat.draft(), "  Salut\nencore");
    EXPECT_EQ(app.messages().last().text, "Salut") << "the model stores the text it was given, trimmed by itself";

    // While the turn runs the composer refuses; the live display is offered.
    EXPECT_FALSE(chat.enabled());
    EXPECT_FALSE(chat.canSend());
    ASSERT_NE(chat.workingDisplay(), nullptr);
    chat.send();
    EXPECT_EQ(chat.draft(), "  Salut\nencore");

    // Once idle, an untouched draft is emptied on acceptance.
    app.receive(Completed{true, std::nullopt}, "T");
    ASSERT_TRUE(waitWithClock([&] { return !app.isBusy("T"); }, 20000));
    EXPECT_EQ(chat.workingDisplay(), nullptr);
    // The next turn also stays open, so the busy check after sending cannot miss it.
    runtimes.scripts["T"] = {Status{"Travaille…"}};
    chat.setDraft(" Et ensuite ");
    chat.send();
    ASSERT_TRUE(app.isBusy("T"));
    // The draft still equals what was sent, so all of it goes, including the surrounding spaces.
    EXPECT_EQ(chat.draft(), "");
}
} // namespace
