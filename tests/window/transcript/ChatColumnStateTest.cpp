/*
 * Drives the state behind a chat's column against an application model and a window state, without
 * building a window. A table test checks the width arithmetic alone; the other tests share a
 * fixture. Each of those fills the store, calls makeModel, then binds the column to the model and
 * the view and selects a chat. Loading is asynchronous, so tests wait for the selection before
 * reading rows. They then act through the column, or feed runtime events straight to the model in
 * place of an agent, and read the outcome from row ids, signals, the view and the scroll
 * notification.
 */
#include "app/NotificationCenter.h"
#include "app/ZudevLocalization.h"
#include "state/AppModelFixture.h"
#include "support/AttachmentCopies.h"
#include "window/layout/ContentView.h"
#include "window/transcript/ActivityTimelineView.h"
#include "window/transcript/ChatColumn.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QSignalSpy>

namespace {
// The content is the column less 32 points, never below zero, and capped: 600 gives 568, and 20
// gives 0 rather than -12. The cap is 640 at 700 and 819, and 738 at 900 and 1000, so the wider
// cap starts somewhere between 819 and 900. A user's bubble takes 70% of the content: 568 × 0.7 =
// 397.6.
TEST(ChatColumnWidths, FollowTheColumn)
{
    const struct {
        double column;
        double content;
        double bubble;
    } cases[] = {{900, 738, 516.6}, {1000, 738, 516.6}, {819, 640, 448}, {700, 640, 448},
                 {600, 568, 397.6}, {500, 468, 327.6}, {20, 0, 0}};
    for (const auto& c : cases) {
        ChatColumnState column;
        column.setColumnWidth(c.column);
        EXPECT_DOUBLE_EQ(column.contentWidth(), c.content) << c.column;
        // The product with 0.7 has no exact binary value, hence a tolerance here and not for the
        // content width.
        EXPECT_NEAR(column.userBubbleWidth(), c.bubble, 1e-9) << c.column;
    }
}

// The column on the real model, its window state, and the notification that scrolls the list.
class ChatColumnRules : public AppModelTest {
protected:
    ContentViewState view;
    // Declared after the view, so it is destroyed first, while the view it was given still exists.
    ChatColumnState column;
    std::unique_ptr<QSignalSpy> bottomRequests;

    void SetUp() override
    {
        AppModelTest::SetUp();
        // The centre is shared by the whole process, so the spy records requests whoever posts
        // them. That is why tests empty it just before the step they measure.
        bottomRequests = std::make_unique<QSignalSpy>(&NotificationCenter::shared(),
                                                      &NotificationCenter::zudevTranscriptScrollToBottom);
    }

    // Binds the column to the model and the view before the selection changes, so the column sees
    // the load from its start. The model's selection and the column's thread are set separately
    // and must name the same chat. It returns void because the ASSERT macros need that; a failure
    // in here leaves this function, not the calling test.
    void open(const QString& threadID)
    {
        // The chats' folder, where their turns run.
        ASSERT_TRUE(QDir().mkpath(Sandbox::home() + "/project"));
        view.observeModel(&model());
        column.setModel(&model());
        column.setContentView(&view);
        model().selectThread(threadID);
        column.setThreadID(threadID);
        ASSERT_TRUE(waitForSelectionLoad());
        nextPass();
        // Comes last: opening a chat may itself ask for the bottom, and tests count only what
        // follows.
        bottomRequests->clear();
    }
    // Handles the events already queued, so that updates the column puts off to the event loop
    // have run before a check.
    static void nextPass() { QCoreApplication::processEvents(); }
    QStringList rowIDs() const
    {
        QStringList ids;
        for (const TranscriptRow& row : const_cast<ChatColumnState&>(column).rows()->rows()) ids.append(row.id());
        return ids;
    }
};

TEST_F(ChatColumnRules, ChatFactsAndNotices)
{
    addThread("L", 1'800'000'000.0, hostID);
    addThread("R", 1'800'000'000.0, remoteHostID);
    addMessages("L", 81);
    makeModel();
    const struct {
        const char* chat;
        bool media;
    } hosts[] = {{"L", true}, {"R", false}};
    // Wired by hand instead of through open, which would wait for the load and hide the loading
    // state checked below.
    view.observeModel(&model());
    column.setModel(&model());
    column.setContentView(&view);
    for (const auto& h : hosts) {
        column.setThreadID(QString::fromUtf8(h.chat));
        EXPECT_EQ(column.localMediaEnabled(), h.media) << h.chat;
    }

    column.setThreadID("L");
    model().selectThread("L");
    // Read before the event loop runs again, while the load is still pending.
    EXPECT_TRUE(column.loading());
    ASSERT_TRUE(waitForSelectionLoad());
    EXPECT_FALSE(column.loading());
    // A page holds 80 messages, so of the 81 stored one stays behind; that also makes the notice
    // singular.
    EXPECT_TRUE(column.hasOlderMessages());
    EXPECT_EQ(column.olderMessagesText(), "1 message précédent");
    // The request identity is the chat's id plus "initial" until something is sent; afterwards the
    // sent message's id takes that place. A changed identity is what asks for the bottom again.
    EXPECT_EQ(column.bottomRequestID(), "L:initial");
    EXPECT_EQ(column.rows()->rowCount(), 81) << "a day row and 80 messages";
    EXPECT_FALSE(column.liveMessageID());
}

TEST_F(ChatColumnRules, AChatsFirstRowsGoToTheEndAtOnceAndLaterOnesDoNot)
{
    addThread("A");
    addMessages("A", 100);
    addThread("E");
    makeModel();
    // Made before the first open, since the signal under test is sent during opening.
    QSignalSpy ends(&column, &ChatColumnState::scrollToEnd);
    open("E");
    EXPECT_EQ(ends.count(), 0) << "nothing to show";
    open("A");
    EXPECT_EQ(ends.count(), 1);
    model().loadOlderMessages();
    ASSERT_TRUE(waitForSelectionLoad());
    nextPass();
    EXPECT_EQ(ends.count(), 1) << "an older page keeps its anchor";
}

TEST_F(ChatColumnRules, FollowingAndPagingRules)
{
    addThread("A");
    addMessages("A", 200);
    makeModel();
    open("A");

    // An older page: the first message of before goes to the top, nothing scrolls to the bottom.
    const QString anchor = model().messages().first().id;
    QSignalSpy scrolls(&column, &ChatColumnState::scrollToRow);
    model().loadOlderMessages();
    ASSERT_TRUE(waitForSelectionLoad());
    nextPass();
    ASSERT_EQ(scrolls.count(), 1);
    // The signal carries a row index, not a message id, and day rows shift the indexes, so the row
    // is looked up and compared by its id.
    EXPECT_EQ(column.rows()->rows().at(scrolls.first().at(0).toInt()).id(), "message:" + anchor);
    EXPECT_FALSE(model().olderPageAnchorID());
    EXPECT_EQ(bottomRequests->count(), 0);

    // The viewport: a change of more than half a point, from a known height, while following.
    const struct {
        double from;
        double to;
        bool follows;
        int requests;
    } heights[] = {{500, 500.4, true, 0}, {500, 501, true, 1}, {0, 400, true, 0}, {500, 600, false, 0}};
    for (const auto& h : heights) {
        bottomRequests->clear();
        view.setFollowsTranscriptBottom(h.follows);
        column.viewportHeightChanged(h.from, h.to);
        EXPECT_EQ(bottomRequests->count(), h.requests) << h.from << " → " << h.to;
        if (h.requests) EXPECT_TRUE(bottomRequests->first().at(0).toBool()) << "stabilised";
    }

    // A new answer while following asks once the rows are laid out; not while away.
    for (const bool follows : {true, false}) {
        bottomRequests->clear();
        // Holds only until the send: both passes expect following afterwards, so the false one
        // shows that sending overrides it.
        view.setFollowsTranscriptBottom(follows);
        ASSERT_TRUE(model().sendMessage(QStringLiteral("Suite ?"), "A", false)) << qPrintable(model().errorText().value_or(""));
        // The completion below is meant for a running turn, so the runtime must exist first.
        ASSERT_TRUE(waitWithClock([&] { return model().chatState("A").runtime != nullptr; }));
        model().receive(RuntimeEvents::Completed{true, std::nullopt}, "A");
        ASSERT_TRUE(waitWithClock([&] { return !model().isBusy("A"); }));
        // Sending brings the view back to the bottom, through the new request identity.
        EXPECT_TRUE(view.followsTranscriptBottom());
        EXPECT_EQ(column.bottomRequestID(), "A:" + *model().latestSentMessageID());
    }
}

TEST_F(ChatColumnRules, AnswersArrivingWhileAwayAreNotFollowed)
{
    addThread("A");
    addMessages("A", 10);
    makeModel();
    open("A");
    ASSERT_TRUE(model().sendMessage(QStringLiteral("Question"), "A", false));
    ASSERT_TRUE(waitWithClock([&] { return model().chatState("A").runtime != nullptr; }));
    nextPass();
    // A live turn is known by the id of the user's message that started it, not by an answer's id;
    // its activity header row uses the same key.
    EXPECT_EQ(column.liveMessageID(), model().latestSentMessageID());
    EXPECT_TRUE(rowIDs().contains("activity-header:" + *model().latestSentMessageID()));

    // Must come after the send, which turns following back on.
    view.setFollowsTranscriptBottom(false);
    bottomRequests->clear();
    model().receive(RuntimeEvents::Delta{QStringLiteral("Réponse")}, "A");
    model().receive(RuntimeEvents::Completed{true, std::nullopt}, "A");
    ASSERT_TRUE(waitWithClock([&] { return !model().isBusy("A"); }));
    nextPass();
    EXPECT_EQ(bottomRequests->count(), 0);
    EXPECT_EQ(model().messages().last().text, "Réponse");
}

TEST_F(ChatColumnRules, ActivityExpansionBelongsToTheLastSend)
{
    addThread("A");
    addMessages("A", 2);
    TurnChanges changes;
    changes.messageID = messageID("A", 0);
    changes.threadID = "A";
    changes.executionDurationSeconds = 4;
    // Activities kept as plain strings, without timeline events, are shown under a group id made
    // from "legacy-", the message id and an index, as the expanded row's id below shows.
    changes.activities = QStringList{QStringLiteral("Exécute : ls"), QStringLiteral("Modifie a.txt")};
    store().save(changes);
    makeModel();
    open("A");
    const QString header = "activity-header:" + messageID("A", 0);
    ASSERT_TRUE(rowIDs().contains(header));
    QSignalSpy expansion(&column, &ChatColumnState::expansionChanged);
    column.toggleActivity(messageID("A", 0));
    EXPECT_TRUE(column.activityIsExpanded(messageID("A", 0)));
    EXPECT_EQ(column.expandedTurns(), QStringList{messageID("A", 0)});
    EXPECT_EQ(expansion.count(), 1);
    EXPECT_TRUE(rowIDs().contains("activity:" + messageID("A", 0) + ":activity-group:legacy-" + messageID("A", 0) + "-0"));

    ASSERT_TRUE(model().sendMessage(QStringLiteral("Autre chose"), "A", false));
    // No pass of the event loop lies between the send and these checks: the collapse is immediate,
    // and rows() already reflects it.
    EXPECT_FALSE(column.activityIsExpanded(messageID("A", 0))) << "a send collapses every activity";
    EXPECT_TRUE(column.expandedTurns().isEmpty());
    EXPECT_GE(expansion.count(), 2);
    // The filter matches a substring. Header rows begin with "activity-header:", which does not
    // contain "activity:", so they may stay and only expanded content is counted.
    EXPECT_EQ(rowIDs().filter(QStringLiteral("activity:")).size(), 0);
}

TEST_F(ChatColumnRules, GoalCommands)
{
    addThread("A");
    makeModel();
    open("A");
    // Without text the command opens the creator sheet for this chat; with text, as further down,
    // it writes the goal directly.
    EXPECT_TRUE(column.slashGoal(QString()));
    EXPECT_TRUE(view.showGoalCreator());
    EXPECT_EQ(view.goalCreatorThreadID(), QStringLiteral("A"));
    EXPECT_TRUE(column.saveGoal(QStringLiteral("Finir les tests")));
    EXPECT_EQ(model().chatState("A").goal->text, "Finir les tests");
    EXPECT_TRUE(column.slashGoal(QStringLiteral("Finir la doc")));
    EXPECT_EQ(model().chatState("A").goal->text, "Finir la doc") << "edited, not a second goal";
    // saveGoal takes its chat from the view's sheet state, so clearing that id leaves it nothing
    // to write to and it returns false.
    view.setShowGoalCreator(false, QString());
    EXPECT_FALSE(column.saveGoal(QStringLiteral("x"))) << "no chat for the sheet";
}

TEST_F(ChatColumnRules, ChosenFilesGoToTheDraftOneByOne)
{
    addThread("A");
    makeModel();
    open("A");
    const QString folder = Sandbox::temp() + "/choix";
    Sandbox::writeFile(folder + "/un.txt", "1");
    ASSERT_TRUE(QDir().mkpath(folder + "/dossier"));
    Sandbox::writeFile(folder + "/trois.txt", "333");
    // The folder sits between two files on purpose: its refusal must not stop the third entry, and
    // the error must outlast that entry's success.
    column.addAttachmentFiles({QUrl::fromLocalFile(folder + "/un.txt"), QUrl::fromLocalFile(folder + "/dossier"),
                               QUrl::fromLocalFile(folder + "/trois.txt")});
    // The copies finish later, so the draft is read only once they have settled.
    settleAttachmentCopies();
    ASSERT_EQ(model().draftAttachments().size(), 2);
    EXPECT_EQ(model().draftAttachments()[0].name, "un.txt");
    EXPECT_EQ(model().draftAttachments()[1].name, "trois.txt");
    EXPECT_EQ(model().errorText(), "Seuls les fichiers réguliers peuvent être joints.");

    // Sizes as the system writes them; the tiles of a message read the files of the model.
    EXPECT_EQ(ZudevLocalization::fileSize(24'000), QLocale::system().formattedDataSize(24'000, 1, QLocale::DataSizeSIFormat));
}
} // namespace

namespace {
TEST_F(ChatColumnRules, RecoveryBannerForAnUnansweredTurn)
{
    addThread("A");
    addMessages("A", 4);
    addThread("U");
    addMessages("U", 3);
    addThread("V");
    const QList<ChatMessage> answered = addMessages("V", 3);
    // A record without an answer: the turn ended, so the banner shows but does not call it
    // interrupted. Chat U has neither record nor checkpoint and counts as interrupted.
    TurnChanges record;
    record.messageID = answered.last().id;
    record.threadID = "V";
    record.executionDurationSeconds = 4;
    store().save(record);
    addThread("I");
    const QList<ChatMessage> interrupted = addMessages("I", 1);
    // A checkpoint holds what a turn had produced before it stopped; the banner hands back its
    // text and its single step.
    TurnCheckpoint checkpoint;
    checkpoint.messageID = interrupted.last().id;
    checkpoint.threadID = "I";
    checkpoint.startedAt = Date{1'800'000'000.0};
    checkpoint.updatedAt = Date{1'800'000'030.0};
    checkpoint.text = QStringLiteral("Début de réponse");
    ActivityTimelineEvent step;
    step.id = "t1";
    step.kind = ActivityTimelineEvent::Kind::tool;
    step.title = "Exécute : make";
    step.symbolName = "terminal";
    step.isComplete = true;
    checkpoint.timelineEvents = {step};
    store().save(checkpoint);
    // Its agent is not installed: the turn never started.
    addThread("N");
    const QList<ChatMessage> refused = addMessages("N", 1);
    TurnChanges refusal;
    refusal.messageID = refused.last().id;
    refusal.threadID = "N";
    refusal.error = QStringLiteral("Exécutable introuvable : ravev (cherché dans /usr/local/bin, /usr/bin)");
    store().save(refusal);
    makeModel();

    const struct {
        const char* chat;
        bool shown;
        bool interrupted;
        const char* text;
        int events;
    } cases[] = {
        {"A", false, false, "", 0},
        {"U", true, true, "", 0},
        {"V", true, false, "", 0},
        {"I", true, true, "Début de réponse", 1},
        {"N", false, false, "", 0},
    };
    for (const auto& c : cases) {
        open(QString::fromUtf8(c.chat));
        EXPECT_EQ(column.showsRecoveryBanner(), c.shown) << c.chat;
        EXPECT_EQ(column.recoveryWasInterrupted(), c.interrupted) << c.chat;
        EXPECT_EQ(column.recoveryText(), QString::fromUtf8(c.text)) << c.chat;
        // The events arrive in a QVariant, and value() gives an empty list when the held type does
        // not convert, so chat I's count of 1 is what proves the type.
        EXPECT_EQ(column.recoveryEvents().value<QList<ActivityTimelineEvent>>().size(), c.events) << c.chat;
    }

    // "Réessayer ce tour" starts the turn: the chat is busy and the banner goes.
    open("U");
    // Created after open, so signals from the chat change are not counted.
    QSignalSpy changed(&column, &ChatColumnState::recoveryChanged);
    column.retryTurn();
    ASSERT_TRUE(waitWithClock([&] { return model().isBusy("U"); }));
    EXPECT_FALSE(column.showsRecoveryBanner());
    EXPECT_GE(changed.count(), 1);
    // A second click finds the chat busy and starts nothing.
    const qsizetype made = runtimes.made.size();
    column.retryTurn();
    nextPass();
    EXPECT_EQ(runtimes.made.size(), made);
}

TEST_F(ChatColumnRules, EditingAMessageBranchesTheChat)
{
    addThread("A");
    const QList<ChatMessage> messages = addMessages("A", 4);
    makeModel();
    open("A");
    const qsizetype chats = model().threads().size();
    // Refused without creating a chat: the count below grows by one for both calls together.
    EXPECT_FALSE(column.editMessage("no-such-message", "x"));
    ASSERT_TRUE(column.editMessage(messages[2].id, QStringLiteral("Version modifiée")));
    EXPECT_EQ(model().threads().size(), chats + 1);
    EXPECT_NE(model().selectedThreadID(), QStringLiteral("A"));
    ASSERT_TRUE(waitForSelectionLoad());
    EXPECT_EQ(model().messages().last().text, "Version modifiée");
    // The branch keeps the messages before the edited one and drops those after it: of four,
    // editing index 2 leaves 0, 1 and the new text.
    EXPECT_EQ(model().messages().size(), 3);

    ChatColumnState::copyMessage(QStringLiteral("**gras**\nligne"));
    // The Markdown source is copied as written, with its asterisks, not the rendered text.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "**gras**\nligne");
}
} // namespace
