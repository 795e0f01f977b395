/*
 * Exercises how the store keeps unsent text per chat: the draft being typed and the queue of
 * messages waiting to go out. Each test runs in a fixture that saves one chat, T, then changes it
 * through the store and reads it back through the store's own getters. Where a getter cannot tell
 * two states apart, a second raw SQLite connection to the same file looks at the rows. The queue
 * tests also follow a per-chat revision and its dirty mark, which tell what still has to be
 * pushed.
 */
#include "model/StoreFixture.h"
#include "platform/Identifiers.h"
#include "model/ZudevError.h"
#include "support/ManualClock.h"

#include <gtest/gtest.h>

namespace {
// Keeps the order of the list it is given, so comparing the result checks both the sort order and
// the stored numbers.
QList<qint64> positionsOf(const QList<QueuedMessage>& queue)
{
    QList<qint64> positions;
    for (const QueuedMessage& message : queue) positions.append(message.position);
    return positions;
}

QStringList textsOf(const QList<QueuedMessage>& queue)
{
    QStringList texts;
    for (const QueuedMessage& message : queue) texts.append(message.text);
    return texts;
}
} // namespace

class QueueStoreTest : public StoreTest {
protected:
    // The base SetUp runs first, then T is saved, because the drafts and queues in these tests all
    // belong to that chat.
    void SetUp() override
    {
        StoreTest::SetUp();
        savedThread(QStringLiteral("T"));
    }

    // Shortest form of queueing: no attachment, no image request, no review comment to consume,
    // and false leaves the chat's draft in place.
    QueuedMessage enqueue(const QString& text)
    {
        return store->enqueueMessage(QStringLiteral("T"), text, {}, std::nullopt, {}, false);
    }

    // The store is never handed this clock, yet the round-trip test expects createdAt to equal
    // clock.now() exactly, so the fixture has to keep it alive while messages are queued.
    ManualClock clock;
};

TEST_F(QueueStoreTest, DraftIsReplacedWhole)
{
    const DraftAttachment first{"D1", "a.txt", "/files/a.txt", "text/plain", 1};
    // 5,000,000,000 is above 4,294,967,295, the largest unsigned 32-bit value, so a byte count
    // narrowed anywhere on the way to the file and back would fail the comparison.
    const DraftAttachment second{"D2", "b.png", "/files/b.png", "image/png", 5'000'000'000};
    struct Case {
        const char* name;
        QString text;
        QList<DraftAttachment> attachments;
        bool rowKept;
    };
    // The order matters, since each case overwrites the draft left by the one before. The second
    // shows that D1 disappears when it is not in the new list, and the last needs the row left by
    // the blanks case to have something to remove.
    const Case cases[] = {
        {"text and two attachments", "Bonjour", {first, second}, true},
        {"one attachment left", "Bonjour", {second}, true},
        {"attachment without text", "", {first}, true},
        {"blanks are kept", "   ", {}, true},
        {"nothing removes the draft", "", {}, false},
    };
    // An empty draft and a missing one both read back as an empty Draft, so the rows are counted
    // directly to tell them apart.
    RawConnection raw(path);
    for (const Case& c : cases) {
        store->saveDraft(QStringLiteral("T"), c.text, c.attachments);
        EXPECT_EQ(store->draft(QStringLiteral("T")), (Database::Draft{c.text, c.attachments})) << c.name;
        EXPECT_EQ(raw.value(QStringLiteral("SELECT COUNT(*) FROM drafts")), c.rowKept ? "1" : "0") << c.name;
    }
    // An unknown chat gives an empty draft, not an error.
    EXPECT_EQ(store->draft(QStringLiteral("NONE")), Database::Draft{});
}

TEST_F(QueueStoreTest, QueuedMessagesRoundTripWithTheirAttachmentsAndImageRequest)
{
    const DraftAttachment attached{"D", "a.txt", "/files/a.txt", "text/plain", 3};
    const ImageGenerationRequest request{"image-model", QStringLiteral("16:9")};
    const QueuedMessage withAll =
        store->enqueueMessage(QStringLiteral("T"), QStringLiteral("Dessine"), {attached}, request, {}, false);
    const QueuedMessage plain = enqueue(QStringLiteral("Ensuite"));

    EXPECT_EQ(withAll.threadID, QStringLiteral("T"));
    EXPECT_TRUE(isUUIDText(withAll.id));
    // Equality with its own uppercase copy pins the letter case of the id, which the UUID check
    // alone does not spell out.
    EXPECT_EQ(withAll.id, withAll.id.toUpper());
    EXPECT_EQ(withAll.createdAt, clock.now());
    EXPECT_EQ(store->queuedMessages(QStringLiteral("T")), (QList<QueuedMessage>{withAll, plain}));

    RawConnection raw(path);
    // A message without an image request stores SQL NULL, which the raw connection renders as the
    // text NULL.
    EXPECT_EQ(raw.value(QStringLiteral("SELECT image_request_json FROM queued_messages WHERE text='Ensuite'")),
              QStringLiteral("NULL"));
    // The JSON stays well formed but carries an id and nothing else. Reading must then throw for
    // the whole queue, even though the row of the first message is still intact, so a damaged
    // attachment is not silently dropped.
    ASSERT_TRUE(raw.exec(QStringLiteral("UPDATE queued_messages SET attachments_json='[{\"id\":\"D\"}]' WHERE text='Ensuite'")));
    EXPECT_THROW(store->queuedMessages(QStringLiteral("T")), ZudevError);
}

// A new position is the largest one in use plus one. After 1, 2, 3, deleting the third leaves 2 as
// the largest, so the next message gets 3 again.
TEST_F(QueueStoreTest, PositionsGrowFromTheLargestAndMovesSwap)
{
    enqueue(QStringLiteral("un"));
    enqueue(QStringLiteral("deux"));
    const QueuedMessage third = enqueue(QStringLiteral("trois"));
    EXPECT_EQ(positionsOf(store->queuedMessages(QStringLiteral("T"))), (QList<qint64>{1, 2, 3}));

    store->deleteQueuedMessage(third.id);
    EXPECT_EQ(enqueue(QStringLiteral("trois bis")).position, 3);
    // Removing the head does not renumber the rest: 2 and 3 stay as they are, so positions give an
    // order and not an index starting at 1.
    store->deleteQueuedMessage(store->queuedMessages(QStringLiteral("T")).first().id);
    EXPECT_EQ(positionsOf(store->queuedMessages(QStringLiteral("T"))), (QList<qint64>{2, 3}));

    const QString second = store->queuedMessages(QStringLiteral("T")).last().id;
    // The move exchanges two position values: "trois bis" goes from 3 to 2 and "deux" from 2 to 3.
    // The texts change places while the set of positions remains 2, 3.
    store->moveQueuedMessage(second, QStringLiteral("T"), -1);
    EXPECT_EQ(textsOf(store->queuedMessages(QStringLiteral("T"))), (QStringList{"trois bis", "deux"}));
    EXPECT_EQ(positionsOf(store->queuedMessages(QStringLiteral("T"))), (QList<qint64>{2, 3}));
}

TEST_F(QueueStoreTest, EveryChangeRaisesTheRevisionOnceAndMarksItDirty)
{
    EXPECT_EQ(store->queuedMessageSyncRevision(QStringLiteral("T")), 0);
    const QueuedMessage first = enqueue(QStringLiteral("un"));
    const QueuedMessage second = enqueue(QStringLiteral("deux"));

    struct Case {
        const char* name;
        std::function<void()> change;
        qint64 raisedBy;
    };
    // The cases share one queue and build on each other. "move second up" puts "deux" at the head,
    // which is why repeating the same move has no neighbour to swap with and must leave the
    // revision alone.
    const Case cases[] = {
        {"enqueue", [&] { enqueue(QStringLiteral("trois")); }, 1},
        {"edit", [&] { store->updateQueuedMessage(first.id, QStringLiteral("un, corrigé")); }, 1},
        {"move second up", [&] { store->moveQueuedMessage(second.id, QStringLiteral("T"), -1); }, 1},
        {"move first up, outside", [&] { store->moveQueuedMessage(second.id, QStringLiteral("T"), -1); }, 0},
        {"move last down, outside",
         [&] { store->moveQueuedMessage(store->queuedMessages("T").last().id, QStringLiteral("T"), 1); }, 0},
        {"move unknown", [&] { store->moveQueuedMessage(QStringLiteral("NONE"), QStringLiteral("T"), 1); }, 0},
        {"edit unknown", [&] { store->updateQueuedMessage(QStringLiteral("NONE"), QStringLiteral("x")); }, 0},
        {"remove unknown", [&] { store->deleteQueuedMessage(QStringLiteral("NONE")); }, 0},
        {"remove", [&] { store->deleteQueuedMessage(first.id); }, 1},
    };
    for (const Case& c : cases) {
        const qint64 before = store->queuedMessageSyncRevision(QStringLiteral("T"));
        // Clearing the mark at the current revision first means that a pending chat seen
        // afterwards can come from this case's change alone.
        store->markQueuedMessagesSynced(QStringLiteral("T"), before);
        c.change();
        EXPECT_EQ(store->queuedMessageSyncRevision(QStringLiteral("T")), before + c.raisedBy) << c.name;
        EXPECT_EQ(store->queuedMessageSyncPendingThreadIDs(), c.raisedBy ? QStringList{"T"} : QStringList{}) << c.name;
    }

    // Plays a change that arrives during a push. The revision is 6 here (two enqueues, then four
    // effective cases) and the new message makes it 7. Acknowledging 6 must not clear the mark, or
    // that message would never be pushed; acknowledging 7 does.
    const qint64 pushed = store->queuedMessageSyncRevision(QStringLiteral("T"));
    enqueue(QStringLiteral("pendant l’envoi"));
    store->markQueuedMessagesSynced(QStringLiteral("T"), pushed);
    EXPECT_EQ(store->queuedMessageSyncPendingThreadIDs(), QStringList{QStringLiteral("T")}) << "an older revision stays dirty";
    store->markQueuedMessagesSynced(QStringLiteral("T"), pushed + 1);
    EXPECT_TRUE(store->queuedMessageSyncPendingThreadIDs().isEmpty());
}

// The dirty mark outlives the queue rows. If it went away with the last message, nothing would say
// that the emptied queue still has to be pushed.
TEST_F(QueueStoreTest, RemovingTheLastMessageKeepsTheChatToPush)
{
    const QueuedMessage only = enqueue(QStringLiteral("seul"));
    EXPECT_EQ(store->queuedThreadIDs(), QStringList{QStringLiteral("T")});
    store->deleteQueuedMessage(only.id);
    EXPECT_TRUE(store->queuedThreadIDs().isEmpty());
    EXPECT_EQ(store->queuedMessageSyncPendingThreadIDs(), QStringList{QStringLiteral("T")});
}

TEST_F(QueueStoreTest, QueuingCarriesTheCommentsAndTheDraft)
{
    store->saveDraft(QStringLiteral("T"), QStringLiteral("brouillon"), {{"D", "a.txt", "/files/a.txt", "text/plain", 1}});
    store->save(ReviewComment{"R1", "T", "a.cpp", "new", 1, "x", "un", Date{1}});
    store->save(ReviewComment{"R2", "T", "a.cpp", "new", 2, "y", "deux", Date{2}});

    // The listed review comments leave the store along with the queueing. Naming R1 leaves R2
    // behind, and the final false keeps the draft.
    store->enqueueMessage(QStringLiteral("T"), QStringLiteral("texte"), {}, std::nullopt, {QStringLiteral("R1")}, false);
    EXPECT_EQ(store->reviewComments(QStringLiteral("T")).size(), 1);
    EXPECT_EQ(store->draft(QStringLiteral("T")).text, QStringLiteral("brouillon"));

    // With true the draft is cleared too, its attachment included, since the result must equal a
    // default Draft.
    store->enqueueMessage(QStringLiteral("T"), QStringLiteral("texte"), {}, std::nullopt, {QStringLiteral("R2")}, true);
    EXPECT_TRUE(store->reviewComments(QStringLiteral("T")).isEmpty());
    EXPECT_EQ(store->draft(QStringLiteral("T")), Database::Draft{});
}
