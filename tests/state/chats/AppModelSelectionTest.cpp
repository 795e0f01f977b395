/*
 * Fills a store, builds an AppModel on it and checks what choosing a chat does to the shown
 * messages, the composer, the per-chat state and the remembered selection. Stored data comes first
 * and the model second; selectThread then only starts the load, so loaded content is checked after
 * waitForSelectionLoad has returned true. What is read between those two calls is the state the
 * model sets at once. Messages are identified by thread and index, so a page is an index range,
 * and the newest page ends at the last stored message.
 */
#include "state/AppModelFixture.h"

#include "platform/UserDefaults.h"

#include <QFile>
#include <QSignalSpy>

namespace {
// Keeps the order of the list, so a comparison with expectedIDs covers the sequence as well as the
// content.
QStringList idsOf(const QList<ChatMessage>& messages)
{
    QStringList ids;
    for (const ChatMessage& message : messages) ids.append(message.id);
    return ids;
}
} // namespace

class AppModelSelection : public AppModelTest {
protected:
    // The range is half open: 220 to 300 gives 80 ids, from index 220 up to 299.
    QStringList expectedIDs(const QString& threadID, int from, int to) const
    {
        QStringList ids;
        for (int i = from; i < to; ++i) ids.append(messageID(threadID, i));
        return ids;
    }
};

TEST_F(AppModelSelection, LongChatOpensOnItsNewestPageAndOlderPagesGoInFront)
{
    addThread(QStringLiteral("A"));
    addMessages(QStringLiteral("A"), 300);
    AppModel& model = makeModel();

    model.selectThread(QStringLiteral("A"));
    // Read before any wait, so the state has to change inside selectThread itself.
    EXPECT_EQ(model.selectedMessagesLoadState(), MessageLoadState::loading());
    ASSERT_TRUE(waitForSelectionLoad());
    EXPECT_EQ(model.selectedMessagesLoadState(), MessageLoadState::idle());
    // A page holds 80 messages: 300 - 80 = 220 is the first index shown, and also the number still
    // hidden.
    EXPECT_EQ(idsOf(model.messages()), expectedIDs(QStringLiteral("A"), 220, 300));
    EXPECT_TRUE(model.hasOlderMessages());
    EXPECT_EQ(model.hiddenMessageCount(), 220);

    model.loadOlderMessages();
    EXPECT_TRUE(model.olderMessagesLoading());
    model.loadOlderMessages(); // ignored while the first request runs
    ASSERT_TRUE(waitForSelectionLoad());
    EXPECT_FALSE(model.olderMessagesLoading());
    EXPECT_EQ(idsOf(model.messages()), expectedIDs(QStringLiteral("A"), 140, 300));
    // The anchor is the message that was first before the older page went in front: 220, although
    // the list now begins at 140. The view needs it to keep its place.
    EXPECT_EQ(model.olderPageAnchorID(), messageID(QStringLiteral("A"), 220));
    EXPECT_EQ(model.hiddenMessageCount(), 140);

    model.loadOlderMessages(); // ignored until the view has scrolled to the anchor
    ASSERT_TRUE(waitForSelectionLoad());
    // Still 300 - 140 = 160 messages, because the anchor is set and the request was dropped.
    EXPECT_EQ(model.messages().size(), 160);

    // Clearing the anchor plays the part of the view, and without it each request would be
    // ignored. The first round goes from 140 to 60; the second has only 60 messages left, so it
    // stops at 0 instead of taking a full 80.
    for (int expectedFirst : {60, 0}) {
        model.setOlderPageAnchorID(std::nullopt);
        model.loadOlderMessages();
        ASSERT_TRUE(waitForSelectionLoad());
        EXPECT_EQ(idsOf(model.messages()), expectedIDs(QStringLiteral("A"), expectedFirst, 300));
    }
    EXPECT_FALSE(model.hasOlderMessages());
    EXPECT_EQ(model.hiddenMessageCount(), 0);
    EXPECT_EQ(model.messages().size(), 300);
}

TEST_F(AppModelSelection, PageBoundaries)
{
    struct Case {
        const char* name;
        int stored;
        int shown;
        bool hasOlder;
        int hidden;
        // After one older page (when hasOlder).
        int shownAfterOlder;
    };
    // With 81 stored, 80 are shown and the older page brings the single one left. With 161, the
    // first page hides 81 and the second still leaves 161 - 160 = 1.
    const Case cases[] = {
        {"empty chat", 0, 0, false, 0, 0},
        {"one page exactly", 80, 80, false, 0, 80},
        {"one more than a page", 81, 80, true, 1, 81},
        {"two pages and one", 161, 80, true, 81, 160},
    };
    // The case name doubles as the thread id, so names must differ from one another.
    for (const Case& c : cases) addMessages(addThread(QString::fromLatin1(c.name)).id, c.stored);
    AppModel& model = makeModel();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString id = QString::fromLatin1(c.name);
        model.selectThread(id);
        ASSERT_TRUE(waitForSelectionLoad());
        EXPECT_EQ(model.messages().size(), c.shown);
        EXPECT_EQ(model.hasOlderMessages(), c.hasOlder);
        EXPECT_EQ(model.hiddenMessageCount(), c.hidden);
        // Also called when nothing older exists: the counts must then stay as they were and no
        // anchor may appear. The anchor set by the 81 case is not cleared here, so choosing the
        // next chat has to drop it, or the older page of the 161 case would be ignored.
        model.loadOlderMessages();
        ASSERT_TRUE(waitForSelectionLoad());
        EXPECT_EQ(model.messages().size(), c.shownAfterOlder);
        EXPECT_EQ(model.hiddenMessageCount(), c.stored - c.shownAfterOlder);
        EXPECT_EQ(model.hasOlderMessages(), c.stored > c.shownAfterOlder);
        // The first message of the newest page, for example index 161 - 80 = 81.
        if (c.hasOlder) EXPECT_EQ(model.olderPageAnchorID(), messageID(id, c.stored - 80));
        else EXPECT_FALSE(model.olderPageAnchorID());
    }
}

TEST_F(AppModelSelection, ResultsOfAnEarlierSelectionNeverReachTheNextChat)
{
    addThread(QStringLiteral("A"));
    addThread(QStringLiteral("B"));
    addMessages(QStringLiteral("A"), 120, 1'700'000'000.0);
    addMessages(QStringLiteral("B"), 3, 1'710'000'000.0);
    // A gets one of each kind of per-chat data (queued message, review comment, turn changes with
    // a subagent, draft), so a leak of any one of them shows up in its own check below.
    store().enqueueMessage(QStringLiteral("A"), QStringLiteral("en attente"), {}, std::nullopt, {}, false);
    store().save(ReviewComment{QStringLiteral("REVIEW"), QStringLiteral("A"), QStringLiteral("main.cpp"),
                               QStringLiteral("new"), 3, QStringLiteral("int x;"), QStringLiteral("Renommer"),
                               Date{1'700'000'500.0}});
    TurnChanges changes;
    // Index 118 lies in A's newest page, which runs from 120 - 80 = 40 to 119, so its changes
    // belong to a message that is shown once A is loaded.
    changes.messageID = messageID(QStringLiteral("A"), 118);
    changes.threadID = QStringLiteral("A");
    changes.capturedAt = Date{1'700'000'600.0};
    changes.subagents = QList<SubagentRecord>{{QStringLiteral("S"), QStringLiteral("aide"), SubagentStatus::completed,
                                               Provider::ravev, Date{1'700'000'600.0}}};
    store().save(changes);
    store().saveDraft(QStringLiteral("A"), QStringLiteral("brouillon de A"), {});
    AppModel& model = makeModel();

    // No event is processed between the two selections: every result of A arrives after B was chosen.
    model.selectThread(QStringLiteral("A"));
    model.selectThread(QStringLiteral("B"));
    ASSERT_TRUE(waitForSelectionLoad());

    EXPECT_EQ(model.selectedThreadID(), QStringLiteral("B"));
    EXPECT_EQ(idsOf(model.messages()), expectedIDs(QStringLiteral("B"), 0, 3));
    EXPECT_FALSE(model.hasOlderMessages());
    EXPECT_EQ(model.hiddenMessageCount(), 0);
    EXPECT_TRUE(model.turnChangesByMessage().isEmpty());
    EXPECT_EQ(model.composer(), QString());
    // Held by reference and read again after the return to A, so the state of a chat must stay at
    // one address while it is filled.
    const ChatState& a = model.chatState(QStringLiteral("A"));
    // A's own state stays empty too: late results are dropped, not filed under the chat they came
    // from.
    EXPECT_TRUE(a.queuedMessages.isEmpty());
    EXPECT_TRUE(a.reviewComments.isEmpty());
    EXPECT_FALSE(a.latestTurnChanges);
    EXPECT_TRUE(a.subagents.isEmpty());
    EXPECT_FALSE(a.lastPersistedDraft);
    EXPECT_EQ(model.selectedMessagesLoadState(), MessageLoadState::idle());

    // Back to A: everything of A now arrives, its draft included.
    model.selectThread(QStringLiteral("A"));
    ASSERT_TRUE(waitForSelectionLoad());
    EXPECT_EQ(idsOf(model.messages()), expectedIDs(QStringLiteral("A"), 40, 120));
    EXPECT_EQ(a.queuedMessages.size(), 1);
    EXPECT_EQ(a.reviewComments.size(), 1);
    ASSERT_TRUE(a.latestTurnChanges);
    EXPECT_EQ(a.latestTurnChanges->messageID, changes.messageID);
    EXPECT_EQ(a.subagents.size(), 1);
    EXPECT_TRUE(model.turnChangesByMessage().contains(changes.messageID));
    EXPECT_EQ(model.composer(), QStringLiteral("brouillon de A"));
    // One, although A was chosen twice: the draft of the first, overtaken load was never put in
    // the composer.
    EXPECT_EQ(a.composerLoadRevision, 1);
    EXPECT_EQ(a.lastPersistedDraft, (DraftSnapshot{QStringLiteral("brouillon de A"), {}}));
}

TEST_F(AppModelSelection, ComposerOfTheLeftChatIsKeptInMemory)
{
    addThread(QStringLiteral("A"));
    addThread(QStringLiteral("B"));
    store().saveDraft(QStringLiteral("A"), QStringLiteral("stocké"), {});
    AppModel& model = makeModel();
    model.selectThread(QStringLiteral("A"));
    ASSERT_TRUE(waitForSelectionLoad());
    ASSERT_EQ(model.composer(), QStringLiteral("stocké"));

    model.selectThread(QStringLiteral("B"));
    ASSERT_TRUE(waitForSelectionLoad());
    // Leaving A moves the composer's text into its draftText; B has no draft and so starts empty.
    EXPECT_EQ(model.chatState(QStringLiteral("A")).draftText, QStringLiteral("stocké"));
    EXPECT_EQ(model.composer(), QString());

    // The draft in memory is shown at once and the store is not read again.
    model.selectThread(QStringLiteral("A"));
    EXPECT_EQ(model.composer(), QStringLiteral("stocké"));
    ASSERT_TRUE(waitForSelectionLoad());
    EXPECT_EQ(model.chatState(QStringLiteral("A")).composerLoadRevision, 1);
}

TEST_F(AppModelSelection, UnknownArchivedOrShownChatChangesNothing)
{
    addThread(QStringLiteral("A"));
    ChatThread archived = addThread(QStringLiteral("ARCHIVED"));
    // The thread is already stored without a date; saving it again under the same id archives it
    // before the model reads the store.
    archived.archivedAt = Date{1'800'000'000.0};
    store().save(archived);
    AppModel& model = makeModel({.injectStore = true});
    model.selectThread(QStringLiteral("A"));
    ASSERT_TRUE(waitForSelectionLoad());
    const int generation = model.selectionGeneration();

    // The last id is the chat already shown. There is no wait after selectThread, so a load
    // started by mistake would still be visible as a loading state, and a new selection as a
    // changed generation.
    for (const QString& id : {QStringLiteral("ARCHIVED"), QStringLiteral("UNKNOWN"), QStringLiteral("A")}) {
        SCOPED_TRACE(qPrintable(id));
        model.selectThread(id);
        EXPECT_EQ(model.selectedThreadID(), QStringLiteral("A"));
        EXPECT_EQ(model.selectionGeneration(), generation);
        EXPECT_EQ(model.selectedMessagesLoadState(), MessageLoadState::idle());
        EXPECT_EQ(UserDefaults::shared().string(QStringLiteral("lastSelectedThreadID")), QStringLiteral("A"));
    }
}

TEST_F(AppModelSelection, SelectionSwitchesMachineAndIsRememberedForTheNextStart)
{
    addThread(QStringLiteral("LOCAL"));
    addThread(QStringLiteral("REMOTE"), 1'800'000'000.0, remoteHostID, QStringLiteral("/home/zudev-test"));
    AppModel& model = makeModel();
    model.selectThread(QStringLiteral("REMOTE"));
    EXPECT_EQ(model.selectedHostID(), remoteHostID);
    EXPECT_EQ(model.selectedHost()->sshAlias, QStringLiteral("zudev-test"));
    // This lists loads still running, so it is read before the wait lets them finish. The key
    // joins the account id and the host id.
    EXPECT_TRUE(model.ravevModelLoading().contains(QStringLiteral("ACCOUNT-RAVEV:HOST-REMOTE")))
        << "the chat's catalogue loads on its machine";
    ASSERT_TRUE(waitForSelectionLoad());
    destroyModel();

    // Nothing is selected on this second model; the chat can come only from what the first one
    // left behind.
    AppModel& next = makeModel();
    EXPECT_EQ(next.selectedThreadID(), QStringLiteral("REMOTE"));
}

TEST_F(AppModelSelection, AStoreThatCannotBeReadFailsTheLoad)
{
    addThread(QStringLiteral("A"));
    AppModel& model = makeModel();
    // The model keeps its own connection; the background reader opens the file by name.
    ASSERT_TRUE(QFile::rename(model.database()->path(), model.database()->path() + QStringLiteral(".moved")));

    model.selectThread(QStringLiteral("A"));
    ASSERT_TRUE(waitForSelectionLoad());
    // A failed read also ends the wait with true, so the load state, not the wait, tells success
    // from failure.
    EXPECT_EQ(model.selectedMessagesLoadState(), MessageLoadState::failed(QStringLiteral("Impossible de lire la base locale.")));
    EXPECT_EQ(model.errorText(), QStringLiteral("Impossible de lire la base locale."));
}
