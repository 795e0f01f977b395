/*
 * Follows messages queued behind a running turn until they are sent. startBusy leaves the chat
 * with a first turn that stays open, queueComposerMessage adds behind it, and answer() ends the
 * turn so that the model sends the head of the queue as the next one. The queue exists twice, in
 * the model's chat state and in the database, and the tests compare the two after a change. The
 * last test skips this path and starts a model over a queue left by an earlier run.
 */
#include "state/AppModelFixture.h"
#include "state/chats/Attachments.h"

#include <QDir>
#include <QFile>
#include <QThreadPool>

namespace {
using namespace RuntimeEvents;

// A model over its own store (its loops run on the manual clock) with chat "T" selected and
// busy with a first turn that only ends when the test says so.
class MessageQueueTest : public AppModelTest {
protected:
    void TearDown() override
    {
        // The model goes first so that it starts no more jobs, then the running ones are waited
        // for, and the fixture they may use comes last.
        destroyModel();
        QThreadPool::globalInstance()->waitForDone();
        AppModelTest::TearDown();
    }

    QString project() const { return Sandbox::home() + QStringLiteral("/project"); }

    // Returns once the runtime has been given "Premier". Pass false when the test has already
    // stored the chat, for instance to give it a draft before the model loads it. Call it inside
    // ASSERT_NO_FATAL_FAILURE: a failed ASSERT in here leaves this method, not the test.
    void startBusy(bool addChat = true)
    {
        // A queued message is stored at once after the answer that lets it go: their times must
        // differ, as on a real clock, for the chat's order to be the order they were written in.
        clock.setReadingStep(0.001);
        QDir().mkpath(project());
        if (addChat) addThread("T");
        makeModel();
        model().selectThread("T");
        // Selecting a chat loads its content in the background; a test that looks at the draft
        // depends on this having ended.
        ASSERT_TRUE(waitForSelectionLoad());
        ASSERT_TRUE(model().sendMessage("Premier", "T", false));
        ASSERT_TRUE(waitUntil([&] { return runtimes.made.size() == 1 && !runtimes.made[0]->calls.isEmpty(); }));
    }
    // Ends the running turn of "T" with an answer.
    void answer()
    {
        // Later than the message it answers: the store orders a chat's messages by time.
        clock.advance(1);
        // The text comes before the completion that closes the turn. There is no wait for an idle
        // chat here, because the next queued message may make it busy again at once.
        model().receive(FinalText{"Fait."}, "T");
        model().receive(Completed{true, std::nullopt}, "T");
    }
    // The queue as the model holds it in memory; stored() reads the same list from the database.
    QStringList queued()
    {
        QStringList texts;
        for (const QueuedMessage& message : model().chatState("T").queuedMessages) texts.append(message.text);
        return texts;
    }
    QStringList stored()
    {
        QStringList texts;
        for (const QueuedMessage& message : reader()->queuedMessages("T")) texts.append(message.text);
        return texts;
    }
    // The index must exist. Tests take the ids early, because a message leaves this list when it
    // is sent.
    QString queuedID(int index) { return model().chatState("T").queuedMessages.at(index).id; }
    std::unique_ptr<Database> reader() { return std::make_unique<Database>(Database::defaultPath(), true); }
};
} // namespace

TEST_F(MessageQueueTest, ThreeQueuedMessagesAreSentInOrderOnePerIdle)
{
    ASSERT_NO_FATAL_FAILURE(startBusy());
    EXPECT_FALSE(model().queueComposerMessage("   ", std::nullopt)) << "nothing to queue";
    EXPECT_FALSE(model().queueComposerMessage("", ImageGenerationRequest{"m", std::nullopt}))
        << "an image request alone is not queued";
    for (const QString text : {"Deux", "Trois", "Quatre"}) ASSERT_TRUE(model().queueComposerMessage(text, std::nullopt));
    EXPECT_EQ(queued(), QStringList({"Deux", "Trois", "Quatre"}));
    EXPECT_EQ(stored(), queued());
    // Up by one for each accepted message; the two refused calls above did not count.
    EXPECT_EQ(model().chatState("T").queuedRevision, 3);
    EXPECT_EQ(model().queuedThreadIDsCache(), QSet<QString>{"T"});
    // For a chat on a remote machine this list would name it until the machine has acknowledged
    // the queue.
    EXPECT_TRUE(reader()->queuedMessageSyncPendingThreadIDs().isEmpty()) << "a local chat's queue is synced at once";
    // Kept now, since the queue is empty by the time they are compared.
    const QStringList ids{queuedID(0), queuedID(1), queuedID(2)};

    // Each answer lets the next message go, one turn at a time.
    for (int turn = 1; turn <= 4; ++turn) {
        // Turn 1 is "Premier", already running; turns 2 to 4 are the queued messages. Equality on
        // the count shows that no answer let two messages go.
        ASSERT_TRUE(waitUntil([&] { return runtimes.made.size() == turn && !runtimes.made.last()->calls.isEmpty(); }))
            << turn;
        answer();
    }
    // Four user messages and four answers.
    ASSERT_TRUE(waitUntil([&] { return reader()->messages("T").size() == 8 && !model().isBusy("T"); }));

    const QList<ChatMessage> messages = reader()->messages("T");
    QStringList roles, userTexts, userIDs;
    for (const ChatMessage& message : messages) {
        roles.append(message.role);
        if (message.role == "user") {
            userTexts.append(message.text);
            userIDs.append(message.id);
        }
    }
    EXPECT_EQ(roles, QStringList({"user", "assistant", "user", "assistant", "user", "assistant", "user", "assistant"}))
        << "one message per idle chat";
    EXPECT_EQ(userTexts, QStringList({"Premier", "Deux", "Trois", "Quatre"}));
    // mid(1) leaves out "Premier", which was sent directly and had no queued id.
    EXPECT_EQ(userIDs.mid(1), ids) << "a sent message keeps its queued id";
    ASSERT_EQ(runtimes.made.size(), 4);
    EXPECT_EQ(runtimes.made[3]->calls[0].messages.last().id, ids[2]);
    EXPECT_TRUE(queued().isEmpty());
    EXPECT_TRUE(stored().isEmpty());
    EXPECT_TRUE(model().queuedThreadIDsCache().isEmpty());
}

TEST_F(MessageQueueTest, EditMoveAndRemoveBetweenTurns)
{
    ASSERT_NO_FATAL_FAILURE(startBusy());
    for (const QString text : {"A", "B", "C"}) ASSERT_TRUE(model().queueComposerMessage(text, std::nullopt));
    const QString a = queuedID(0), b = queuedID(1), c = queuedID(2);
    // The expected revision, raised by hand below next to each change that should raise it.
    int revision = model().chatState("T").queuedRevision;

    model().editQueuedMessage(b, "T", " \n ");
    EXPECT_EQ(queued(), QStringList({"A", "B", "C"})) << "a blank edit is ignored";
    model().editQueuedMessage(b, "T", " B modifié ");
    // Trimming decides whether an edit is blank, but the spaces of an accepted edit are kept.
    EXPECT_EQ(queued(), QStringList({"A", " B modifié ", "C"})) << "stored as given";
    EXPECT_EQ(stored(), queued());
    EXPECT_EQ(model().chatState("T").queuedRevision, ++revision);

    // One move and its expected outcome. "raises" is separate from "order" because a move can
    // leave the order alone and still raise the revision.
    struct Move {
        QString id;
        int offset;
        QStringList order;
        bool raises;
    };
    // The moves build on one another. A up from the top and C down from the bottom change nothing
    // in the order yet raise the revision; A by two places is ignored altogether. Then C goes up
    // past B, and A goes down past C, which leaves C, A, B.
    const QList<Move> moves{{a, -1, {"A", " B modifié ", "C"}, true},
                            {c, +1, {"A", " B modifié ", "C"}, true},
                            {a, 2, {"A", " B modifié ", "C"}, false},
                            {c, -1, {"A", "C", " B modifié "}, true},
                            {a, +1, {"C", "A", " B modifié "}, true}};
    for (const Move& move : moves) {
        model().moveQueuedMessage(move.id, "T", move.offset);
        EXPECT_EQ(queued(), move.order) << move.offset;
        EXPECT_EQ(stored(), move.order);
        if (move.raises) ++revision;
        EXPECT_EQ(model().chatState("T").queuedRevision, revision) << move.offset;
    }

    // C is at the head by now, so removing it makes A the next to be sent.
    model().removeQueuedMessage(c, "T", true);
    EXPECT_EQ(queued(), QStringList({"A", " B modifié "}));
    EXPECT_EQ(stored(), queued());
    EXPECT_EQ(model().queuedThreadIDsCache(), QSet<QString>{"T"}) << "one message is left";

    answer();
    ASSERT_TRUE(waitUntil([&] { return runtimes.made.size() == 2 && !runtimes.made[1]->calls.isEmpty(); }));
    EXPECT_EQ(runtimes.made[1]->calls[0].messages.last().text, "A");
    EXPECT_EQ(queued(), QStringList({" B modifié "}));
}

TEST_F(MessageQueueTest, RemovingWithItsAttachmentsDeletesOnlyFilesNothingElseNames)
{
    QDir().mkpath(project());
    // Two files for the same queued message: one that nothing else refers to, and one that a
    // message of chat "U" refers to as well.
    Sandbox::writeFile(Sandbox::root() + "/own.txt", "propre");
    Sandbox::writeFile(Sandbox::root() + "/shared.txt", "partagé");
    const DraftAttachment own = AttachmentStore::add(Sandbox::root() + "/own.txt");
    const DraftAttachment shared = AttachmentStore::add(Sandbox::root() + "/shared.txt");
    // Another chat's sent message uses the second file (as a branch shares its source's files).
    addThread("U");
    store().save(ChatMessage{"U-m", "U", "user", "Voir fichier", Date{1'700'000'000.0}});
    // This row has the same local path as the draft's second file, and it is what keeps that file
    // alive below.
    store().save(ChatAttachment{"U-a", "U-m", "U", shared.name, shared.localPath, shared.mimeType, shared.byteCount});
    addThread("T");
    // The draft has to be stored before the model selects the chat, hence startBusy(false) on a
    // chat that already exists.
    store().saveDraft("T", QString(), {own, shared});
    ASSERT_NO_FATAL_FAILURE(startBusy(false));
    // Sending "Premier" did not take the draft's files with it.
    ASSERT_EQ(model().draftAttachments().size(), 2);

    ASSERT_TRUE(model().queueComposerMessage("Avec fichiers", std::nullopt));
    EXPECT_TRUE(model().draftAttachments().isEmpty());
    EXPECT_EQ(reader()->draft("T"), Database::Draft()) << "the draft moved into the queue";
    ASSERT_EQ(model().chatState("T").queuedMessages[0].attachments, QList<DraftAttachment>({own, shared}));

    // With true, the message's files are deleted too, except those that something else still
    // names.
    model().removeQueuedMessage(queuedID(0), "T", true);
    EXPECT_FALSE(QFile::exists(own.localPath));
    EXPECT_TRUE(QFile::exists(shared.localPath)) << "still attached to a message of another chat";
    EXPECT_TRUE(model().queuedThreadIDsCache().isEmpty());
}

TEST_F(MessageQueueTest, RefusedSendKeepsTheMessageQueued)
{
    ASSERT_NO_FATAL_FAILURE(startBusy());
    ASSERT_TRUE(model().queueComposerMessage("Suite", std::nullopt));
    // Removed while the first turn is still running, so it is the queued message that meets the
    // missing folder.
    ASSERT_TRUE(QDir(project()).removeRecursively());
    answer();
    ASSERT_TRUE(waitUntil([&] { return !model().isBusy("T"); }));
    ASSERT_TRUE(waitUntil([&] { return model().errorText() == "Dossier introuvable : " + project(); }));
    // The refusal comes before the message leaves the queue, so neither copy of the queue loses
    // it.
    EXPECT_EQ(queued(), QStringList({"Suite"}));
    EXPECT_EQ(stored(), queued());

    // The folder is back: the bridge passes offer the head again only once its hold has passed.
    QDir().mkpath(project());
    // Ten seconds after the refusal the head is still held; twelve more bring it to 22 s, past the
    // hold.
    clock.advance(10);
    QCoreApplication::processEvents();
    EXPECT_EQ(runtimes.made.size(), 1);
    clock.advance(12);
    ASSERT_TRUE(waitUntil([&] { return runtimes.made.size() == 2 && !runtimes.made[1]->calls.isEmpty(); }));
    EXPECT_EQ(runtimes.made[1]->calls[0].messages.last().text, "Suite");
    EXPECT_TRUE(queued().isEmpty());
}

TEST_F(MessageQueueTest, UnansweredUserMessageOrAlreadySentHeadHoldsTheQueue)
{
    QDir().mkpath(project());
    addThread("T");
    // The returned id is reused for the chat message saved below. That shared id, and not the
    // text, marks the head as already sent.
    const QueuedMessage head = store().enqueueMessage("T", "Déjà parti", {}, std::nullopt, {}, false);
    store().enqueueMessage("T", "Suivant", {}, std::nullopt, {}, false);
    // The head was stored as a chat message before the application stopped; that turn has no answer.
    store().save(ChatMessage{head.id, "T", "user", "Déjà parti", Date{1'700'000'000.0}});
    // Made last, so that the model finds both the queue and the unanswered message when it starts.
    makeModel(Options{true});
    QCoreApplication::processEvents();
    EXPECT_EQ(stored(), QStringList({"Suivant"})) << "the sent head is removed without being sent again";
    EXPECT_EQ(runtimes.made.size(), 0) << "the newest stored message is the user's, unanswered";
}
