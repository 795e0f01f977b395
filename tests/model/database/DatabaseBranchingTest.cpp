/*
 * Exercises branchFromMessage, which copies a conversation up to a chosen user message into a new
 * chat and gives that last copy a new text. The fixture stores one source chat with messages,
 * attachments and turn records; the tests branch from M1, M3 or M5 and read the result back
 * through the same store. Copies have ids of their own, so they are compared by position, which
 * relies on messages being read in order of time and then id. Where the new chat's times matter, a
 * ManualClock is set up before the branch is made.
 */
#include "model/ChatTitle.h"
#include "model/database/Database.h"
#include "model/StoreFixture.h"
#include "support/Checks.h"
#include "support/ManualClock.h"

#include <gtest/gtest.h>

namespace {
// Doubles of this size are about 0.00000024 apart, so a step of one microsecond still gives a
// distinct, if rounded, time.
constexpr double t = 1'790'000'100.0;
} // namespace

class DatabaseBranchingTest : public StoreTest {
protected:
    void SetUp() override
    {
        // The base class provides the store used from here on, so its SetUp has to run first.
        StoreTest::SetUp();
        source = thread(QStringLiteral("SRC"));
        // These fields are set so that the tests can tell what a branch inherits (model, worktree
        // branch) from what it drops (the pin).
        source.model = QStringLiteral("modele");
        source.worktreeBranch = QStringLiteral("zudev/branche");
        source.isPinned = true;
        store->save(source);
        // Three messages share one time; their stored order is by id.
        const std::tuple<const char*, const char*, double> rows[] = {
            {"M1", "user", t}, {"M2", "assistant", t}, {"M3", "user", t}, {"M4", "assistant", t + 5}, {"M5", "user", t + 10}};
        for (const auto& [id, role, time] : rows)
            store->save(message(QString::fromLatin1(id), source.id, time, QString::fromLatin1(role)));
        // M1 has one attachment and M3 has two, so a branch at M3 has to copy those of an earlier
        // message as well as those of the edited one. M5 has none, which the blank-text refusal
        // relies on.
        store->save(attachment(QStringLiteral("A1"), QStringLiteral("M1"), source.id));
        store->save(attachment(QStringLiteral("A3a"), QStringLiteral("M3"), source.id));
        store->save(attachment(QStringLiteral("A3b"), QStringLiteral("M3"), source.id));
        TurnChanges first = changes(QStringLiteral("M1"), source.id, t + 1);
        // A non-empty file list gives the copied record something to be compared by.
        first.files = {{QStringLiteral("a.txt"), QStringLiteral("M"), 3, 1}};
        store->save(first);
        store->save(changes(QStringLiteral("M3"), source.id, t + 2));
    }

    ChatThread source;
};

TEST_F(DatabaseBranchingTest, CopiesTheConversationUpToTheEditedMessage)
{
    ManualClock clock(Date{1'900'000'000.0});
    // Snapshots taken before the branch, to show at the end that the source was not altered.
    const QList<ChatMessage> sourceMessages = store->messages(source.id);
    const auto sourceAttachments = store->attachments(source.id);

    const Database::Branch branch = store->branchFromMessage(source, QStringLiteral("M3"), QStringLiteral("  Corrige le bug\n"));

    // The title is made from the trimmed text and the edited message's first attachment, while the
    // message itself keeps its surrounding blanks.
    EXPECT_EQ(branch.thread.title, ChatTitle::suggest(QStringLiteral("Corrige le bug"), QStringLiteral("A3a.png")));
    EXPECT_EQ(branch.thread.model, source.model);
    EXPECT_EQ(branch.thread.worktreeBranch, source.worktreeBranch);
    EXPECT_EQ(branch.thread.createdAt, clock.now());
    EXPECT_FALSE(branch.thread.isPinned);
    // Besides the position in the list, this checks that the returned thread equals the stored
    // one.
    EXPECT_EQ(store->threads().first(), branch.thread);

    const QList<ChatMessage> copies = store->messages(branch.thread.id);
    ASSERT_EQ(copies.size(), 3);
    EXPECT_EQ(copies[0].createdAt, Date{t});
    // M1, M2 and M3 all have time t. The copies have new ids, so a tie could be read back in
    // another order; moving each one a microsecond past the one before keeps the conversation in
    // sequence.
    EXPECT_EQ(copies[1].createdAt, Date{t + 0.000001});
    // Added in two steps because the third time follows from the second, and doubles round at each
    // addition.
    EXPECT_EQ(copies[2].createdAt, Date{(t + 0.000001) + 0.000001});
    EXPECT_EQ(copies[0].text, sourceMessages[0].text);
    EXPECT_EQ(copies[1].role, QStringLiteral("assistant"));
    EXPECT_EQ(copies[2].text, QStringLiteral("  Corrige le bug\n")) << "stored exactly as given";
    EXPECT_EQ(branch.message, copies[2]);

    const auto copiedAttachments = store->attachments({copies[0].id, copies[2].id});
    ASSERT_EQ(copiedAttachments.value(copies[2].id).size(), 2);
    // The copied rows keep the source's paths: the files are shared between the two chats, and
    // just the rows are new.
    EXPECT_EQ(copiedAttachments.value(copies[2].id)[0].localPath, QStringLiteral("/files/A3a.png"));
    EXPECT_EQ(copiedAttachments.value(copies[2].id)[1].localPath, QStringLiteral("/files/A3b.png"));
    EXPECT_NE(copiedAttachments.value(copies[0].id)[0].id, QStringLiteral("A1"));

    // The earlier turn's record follows its message; the edited turn's record does not.
    const auto records = store->turnChanges({copies[0].id, copies[2].id});
    // Two ids are asked for and one record comes back, the one for the copy of M1.
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records.value(copies[0].id).threadID, branch.thread.id);
    EXPECT_EQ(records.value(copies[0].id).files, store->turnChanges({QStringLiteral("M1")}).value("M1").files);
    EXPECT_FALSE(store->turnCheckpoint(copies[2].id));

    EXPECT_EQ(store->messages(source.id), sourceMessages);
    EXPECT_EQ(store->attachments(source.id), sourceAttachments);

    // Once the source is gone, the branch's own attachment row must still count as a use of the
    // shared file.
    store->deleteThread(source.id);
    EXPECT_TRUE(store->isAttachmentPathReferenced(QStringLiteral("/files/A3b.png")));
}

TEST_F(DatabaseBranchingTest, LaterMessagesKeepTheirOwnTimes)
{
    const Database::Branch branch = store->branchFromMessage(source, QStringLiteral("M5"), QStringLiteral("Encore"));
    QList<Date> times;
    for (const ChatMessage& copy : store->messages(branch.thread.id)) times.append(copy.createdAt);
    // Just the tied messages are moved: M4 at t + 5 is already later than the third copy at about
    // t + 0.000002, so it and M5 keep their times.
    EXPECT_EQ(times, (QList<Date>{Date{t}, Date{t + 0.000001}, Date{(t + 0.000001) + 0.000001}, Date{t + 5}, Date{t + 10}}));
}

TEST_F(DatabaseBranchingTest, AnImageRequestStartsTheBranchAsOne)
{
    ManualClock clock(Date{1'900'000'000.0});
    // SetUp already stored a record for M3; this one is saved under the same message id, now with
    // an image request.
    TurnChanges image = changes(QStringLiteral("M3"), source.id, t + 2);
    image.imageRequest = ImageGenerationRequest{QStringLiteral("image-model"), QStringLiteral("16:9")};
    store->save(image);

    const Database::Branch branch = store->branchFromMessage(source, QStringLiteral("M3"), QStringLiteral("Un chat roux"));
    const std::optional<TurnCheckpoint> checkpoint = store->turnCheckpoint(branch.message.id);
    ASSERT_TRUE(checkpoint);
    // The whole struct is compared, so fields left at their defaults here also prove that nothing
    // but the image request came over from the source turn.
    TurnCheckpoint expected;
    expected.messageID = branch.message.id;
    expected.threadID = branch.thread.id;
    expected.startedAt = clock.now();
    expected.updatedAt = clock.now();
    expected.status = QStringLiteral("Prépare la requête…");
    expected.imageRequest = image.imageRequest;
    EXPECT_EQ(*checkpoint, expected);
}

TEST_F(DatabaseBranchingTest, RefusalsWriteNothing)
{
    struct Case {
        const char* name;
        QString messageID;
        QString text;
        QString error;
    };
    const Case cases[] = {
        {"unknown message", "NONE", "Texte", "Message introuvable dans ce chat."},
        {"assistant message", "M2", "Texte", "Message introuvable dans ce chat."},
        {"blank text without attachment", "M5", " \n\t", "Le message modifié ne peut pas être vide."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(errorText([&] { store->branchFromMessage(source, c.messageID, c.text); }), c.error) << c.name;
        // One thread means the source alone; a branch written before the refusal would be counted
        // here.
        EXPECT_EQ(store->threads().size(), 1) << c.name;
    }

    // Blank text is accepted for M1 because it has an attachment, whose file name then supplies
    // the title.
    const Database::Branch branch = store->branchFromMessage(source, QStringLiteral("M1"), QStringLiteral("\n "));
    EXPECT_EQ(branch.thread.title, QStringLiteral("Fichier : A1.png"));
    EXPECT_EQ(store->messages(branch.thread.id).size(), 1);
    EXPECT_EQ(store->attachments(branch.thread.id).size(), 1);
}
