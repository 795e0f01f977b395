/*
 * Checks how archived chats are compacted, first directly on the store, then through the
 * coordinator that batches the work. The store tests save plain messages, run
 * compactArchivedThread, then compare the raw columns, read on a separate connection, and the
 * decoded text, which must equal the originals. A finished chat leaves a row in
 * archive_compactions with its archiving date, and that date decides whether the chat is still
 * pending. The coordinator tests schedule chats, move a manual clock through the three-second
 * delay, then wait for the worker.
 */
#include "model/database/ArchiveCompactionCoordinator.h"
#include "model/database/Database.h"
#include "model/StoreFixture.h"
#include "support/ManualClock.h"
#include "support/Wait.h"

#include <QFileInfo>
#include <QRandomGenerator>
#include <gtest/gtest.h>

namespace {
// Compresses well: the same journal line over and over, with a counter.
QString repetitiveText(qsizetype bytes, int seed)
{
    // The loop counts UTF-16 units, and UTF-8 is never shorter, so the cut always has enough
    // bytes. A line with a one-digit seed takes 42 characters but 43 bytes because of the é: 512
    // bytes are 11 whole lines (473) and 39 bytes more. A cut inside the é would decode to a
    // replacement character and change the length.
    QString text;
    for (int line = 0; text.size() < bytes; ++line)
        text += QStringLiteral("Journal %1, ligne %2 : compilation réussie.\n").arg(seed).arg(line % 7);
    const QByteArray utf8 = text.toUtf8().left(bytes);
    return QString::fromUtf8(utf8);
}

// Base64 of random bytes: too little redundancy for compaction to pay.
QString noisyText(qsizetype bytes)
{
    // The fixed seed gives the same text on each run. Base64 makes four characters from three
    // bytes, so the cut is always filled.
    QByteArray random(bytes, '\0');
    QRandomGenerator generator(7);
    for (char& byte : random) byte = char(generator.bounded(256));
    return QString::fromLatin1(random.toBase64().left(bytes));
}

// A whole number, so the stored value reads back as the exact text 1800000500.0.
const double archivedAt = 1'800'000'500.0;
} // namespace

class ArchiveCompactionTest : public StoreTest {
protected:
    // An archived chat holding `texts`, message ids in text order M000, M001…
    void archivedChat(const QString& id, const QStringList& texts, double when = archivedAt)
    {
        ChatThread chat = thread(id);
        chat.archivedAt = Date{when};
        store->save(chat);
        // Three padded digits keep ORDER BY id in text order up to M999: M010 sorts after M009.
        // The dates rise by one per message, in the same order.
        for (qsizetype i = 0; i < texts.size(); ++i)
            store->save(ChatMessage{id + QStringLiteral("-M%1").arg(i, 3, 10, QLatin1Char('0')), id,
                                    QStringLiteral("assistant"), texts[i], Date{1000.0 + double(i)}});
    }

    QStringList encodings(const QString& threadID)
    {
        RawConnection raw(path);
        QStringList result;
        for (const QStringList& row :
             raw.rows(QStringLiteral("SELECT text_encoding FROM messages WHERE thread_id='%1' ORDER BY id").arg(threadID)))
            result.append(row.first());
        return result;
    }

    QString completion(const QString& threadID)
    {
        return RawConnection(path).value(
            QStringLiteral("SELECT archived_at FROM archive_compactions WHERE thread_id='%1'").arg(threadID));
    }

    static QStringList texts(const QList<ChatMessage>& messages)
    {
        QStringList result;
        for (const ChatMessage& message : messages) result.append(message.text);
        return result;
    }
};

TEST_F(ArchiveCompactionTest, OnlyArchivedChatsAreTouched)
{
    const QString longText = repetitiveText(4000, 1);
    savedThread(QStringLiteral("LIVE"));
    store->save(message(QStringLiteral("L1"), QStringLiteral("LIVE"), 10));
    store->save(ChatMessage{QStringLiteral("L2"), QStringLiteral("LIVE"), QStringLiteral("user"), longText, Date{11}});

    EXPECT_EQ(store->compactArchivedThread(QStringLiteral("LIVE"), true), 0);
    EXPECT_EQ(store->compactArchivedThread(QStringLiteral("NONE"), true), 0);
    EXPECT_EQ(encodings(QStringLiteral("LIVE")), (QStringList{"plain", "plain"}));
    EXPECT_EQ(RawConnection(path).value(QStringLiteral("SELECT COUNT(*) FROM archive_compactions")), QStringLiteral("0"));
}

TEST_F(ArchiveCompactionTest, CompactsOnlyMessagesWorthIt)
{
    // 511 and 512 bytes stand on either side of the length limit. The noisy text passes the limit
    // but shrinks too little, and the last one checks that multi-byte emoji joined into one sign
    // survive the round trip.
    const QStringList originals{repetitiveText(511, 1), repetitiveText(512, 2), noisyText(1000), QStringLiteral("court"),
                                repetitiveText(100'000, 3) + QStringLiteral("👨‍👩‍👧 fin")};
    archivedChat(QStringLiteral("A"), originals);

    const qint64 saved = store->compactArchivedThread(QStringLiteral("A"), false);
    EXPECT_EQ(encodings(QStringLiteral("A")), (QStringList{"plain", "lzfse-v1", "plain", "plain", "lzfse-v1"}));
    EXPECT_EQ(texts(store->messages(QStringLiteral("A"))), originals);
    EXPECT_EQ(completion(QStringLiteral("A")), QStringLiteral("1800000500.0"));

    RawConnection raw(path);
    qint64 expectedSaving = 0;
    for (const QStringList& row : raw.rows(QStringLiteral(
             "SELECT text_original_length,LENGTH(text) FROM messages WHERE text_encoding='lzfse-v1' ORDER BY id")))
        expectedSaving += row[0].toLongLong() - row[1].toLongLong();
    EXPECT_EQ(saved, expectedSaving);
    // The length is in UTF-8 bytes: this text has 12 é and so only 500 characters.
    EXPECT_EQ(raw.value(QStringLiteral("SELECT text_original_length FROM messages WHERE id='A-M001'")),
              QStringLiteral("512"));

    // Nothing is left to do: the chat is no longer pending and a second run saves nothing.
    EXPECT_TRUE(store->pendingArchiveCompactions(10).isEmpty());
    EXPECT_EQ(store->compactArchivedThread(QStringLiteral("A"), false), 0);

    // A branch of a compacted chat holds plain text.
    ChatThread chat = store->threads().first();
    store->save(ChatMessage{QStringLiteral("A-M999"), QStringLiteral("A"), QStringLiteral("user"), QStringLiteral("Et ?"),
                            Date{2000}});
    // M999 is dated 2000, after the originals at 1000 to 1004, so the branch takes all five of
    // them plus one message in its place: six plain rows.
    const Database::Branch branch = store->branchFromMessage(chat, QStringLiteral("A-M999"), QStringLiteral("Et alors ?"));
    EXPECT_EQ(texts(store->messages(branch.thread.id)).mid(0, 5), originals);
    EXPECT_EQ(encodings(branch.thread.id).count(QStringLiteral("plain")), 6);
}

TEST_F(ArchiveCompactionTest, WalksLongChatsInStepsAndStopsWhenRestored)
{
    QStringList originals;
    for (int i = 0; i < 70; ++i) originals.append(repetitiveText(2000, i));
    archivedChat(QStringLiteral("LONG"), originals);
    archivedChat(QStringLiteral("BACK"), originals);

    // Restores the chat "BACK" as the first step's last update lands: the next step sees it.
    RawConnection raw(path);
    // A trigger kept in the schema also fires for updates made on the store's own connection; a
    // TEMP one would see just this connection's.
    ASSERT_TRUE(raw.exec(QStringLiteral(
        "CREATE TRIGGER restore_back AFTER UPDATE OF text_encoding ON messages WHEN NEW.id='BACK-M031' "
        "BEGIN UPDATE threads SET archived_at=NULL WHERE id='BACK'; END")));

    store->compactArchivedThread(QStringLiteral("LONG"), false);
    EXPECT_EQ(encodings(QStringLiteral("LONG")).count(QStringLiteral("lzfse-v1")), 70);
    EXPECT_EQ(completion(QStringLiteral("LONG")), QStringLiteral("1800000500.0"));

    store->compactArchivedThread(QStringLiteral("BACK"), false);
    const QStringList back = encodings(QStringLiteral("BACK"));
    // M000 to M031 are the first step's 32 messages. They stay compacted after the restore, the
    // other 38 of 70 stay plain, and the mixed chat must still read back whole.
    EXPECT_EQ(back.mid(0, 32), QStringList(32, QStringLiteral("lzfse-v1")));
    EXPECT_EQ(back.mid(32), QStringList(38, QStringLiteral("plain")));
    EXPECT_EQ(completion(QStringLiteral("BACK")), QString()) << "a restored chat gets no completion row";
    EXPECT_EQ(texts(store->messages(QStringLiteral("BACK"))), originals);
}

TEST_F(ArchiveCompactionTest, PendingChatsAreArchivedLongAndNotDoneForThisArchiving)
{
    const QStringList longOnes{repetitiveText(600, 1)};
    archivedChat(QStringLiteral("OLDER"), longOnes, archivedAt);
    archivedChat(QStringLiteral("NEWER"), longOnes, archivedAt + 100);
    archivedChat(QStringLiteral("SHORT"), {QStringLiteral("bref")}, archivedAt + 200);
    archivedChat(QStringLiteral("DONE"), longOnes, archivedAt + 300);
    archivedChat(QStringLiteral("AGAIN"), longOnes, archivedAt + 400);
    RawConnection raw(path);
    // DONE's row carries its own archiving date, so it is finished. AGAIN's row has 1800000500.0
    // while the chat was archived at 1800000900.0, so it is pending again. The 'f' format is
    // needed: the default would round such a number to 1.8e+09.
    ASSERT_TRUE(raw.exec(QStringLiteral("INSERT INTO archive_compactions VALUES ('DONE',%1,1);"
                                        "INSERT INTO archive_compactions VALUES ('AGAIN',%2,1);")
                             .arg(archivedAt + 300, 0, 'f', 1)
                             .arg(archivedAt, 0, 'f', 1)));

    // Latest archiving first: +400, +100, +0. SHORT is missing because its four bytes leave
    // nothing to compact.
    EXPECT_EQ(store->pendingArchiveCompactions(10), (QStringList{"AGAIN", "NEWER", "OLDER"}));
    EXPECT_EQ(store->pendingArchiveCompactions(1), (QStringList{"AGAIN"}));
    // SQLite reads a negative LIMIT as no limit, so the store must handle it to return nothing.
    EXPECT_TRUE(store->pendingArchiveCompactions(-1).isEmpty());
}

TEST_F(ArchiveCompactionTest, ReclaimingShrinksTheFile)
{
    QStringList originals;
    for (int i = 0; i < 300; ++i) originals.append(repetitiveText(8000, i));
    archivedChat(QStringLiteral("BIG"), originals);
    // Packs the file first, so that `before` measures the messages and not leftover pages or data
    // still in the WAL.
    store->reclaimArchiveSpace();
    const qint64 before = QFileInfo(path).size();

    EXPECT_GT(store->compactArchivedThread(QStringLiteral("BIG"), true), 16384);
    EXPECT_LT(QFileInfo(path).size(), before / 4);
    EXPECT_EQ(QFileInfo(path + QStringLiteral("-wal")).size(), 0);
    EXPECT_EQ(texts(store->messages(QStringLiteral("BIG"))), originals);
}

class ArchiveCompactionCoordinatorTest : public ArchiveCompactionTest {
protected:
    void SetUp() override
    {
        ArchiveCompactionTest::SetUp();
        clock = std::make_unique<ManualClock>();
        coordinator = std::make_unique<ArchiveCompactionCoordinator>();
    }

    void TearDown() override
    {
        // The coordinator's delays run on the manual clock, so it goes before the clock, and both
        // go before the store fixture.
        coordinator.reset();
        clock.reset();
        ArchiveCompactionTest::TearDown();
    }

    // running() is already true while the delay counts down, so the clock must be advanced first
    // or this waits until its limit.
    bool finishes() { return waitUntil([&] { return !coordinator->running(); }, 20000); }

    std::unique_ptr<ManualClock> clock;
    std::unique_ptr<ArchiveCompactionCoordinator> coordinator;
};

// The delay counts from the first request and later ones do not restart it: A at 0, B at 2,
// nothing at 2.9, the batch at 3.
TEST_F(ArchiveCompactionCoordinatorTest, RequestsWithinThreeSecondsShareOneBatch)
{
    archivedChat(QStringLiteral("A"), {repetitiveText(3000, 1)});
    archivedChat(QStringLiteral("B"), {repetitiveText(3000, 2)});

    coordinator->schedule(path, QStringLiteral("A"));
    clock->advance(2);
    coordinator->schedule(path, QStringLiteral("B"));
    coordinator->schedule(path, QStringLiteral("A"));
    EXPECT_EQ(clock->pendingCount(), 1);
    EXPECT_EQ(coordinator->pending().value(path), (QSet<QString>{"A", "B"}));

    clock->advance(0.9);
    EXPECT_TRUE(coordinator->running());
    EXPECT_EQ(completion(QStringLiteral("A")), QString());

    clock->advance(0.1);
    EXPECT_TRUE(coordinator->pending().isEmpty());
    ASSERT_TRUE(finishes());
    EXPECT_EQ(completion(QStringLiteral("A")), QStringLiteral("1800000500.0"));
    EXPECT_EQ(completion(QStringLiteral("B")), QStringLiteral("1800000500.0"));
    EXPECT_EQ(clock->pendingCount(), 0);
}

TEST_F(ArchiveCompactionCoordinatorTest, ARequestDuringABatchWaitsForTheNextOne)
{
    archivedChat(QStringLiteral("A"), {repetitiveText(3000, 1)});
    archivedChat(QStringLiteral("B"), {repetitiveText(3000, 2)});
    // A directory where a database file is expected cannot be opened; the failure must not keep
    // the batch from doing A in the other file.
    const QString unreadable = Sandbox::root() + QStringLiteral("/dossier.sqlite");
    QDir().mkpath(unreadable);

    coordinator->schedule(unreadable, QStringLiteral("X"));
    coordinator->schedule(path, QStringLiteral("A"));
    clock->advance(3);
    // The batch is on the worker; its end reaches this thread only through the event loop.
    coordinator->schedule(path, QStringLiteral("B"));
    EXPECT_EQ(clock->pendingCount(), 0);

    // B's delay starts only once the end of the first batch is handled here, so a timer appearing
    // is the sign of that end.
    ASSERT_TRUE(waitUntil([&] { return clock->pendingCount() == 1; }, 20000));
    EXPECT_EQ(completion(QStringLiteral("A")), QStringLiteral("1800000500.0"));
    EXPECT_EQ(completion(QStringLiteral("B")), QString());
    EXPECT_TRUE(coordinator->running());

    clock->advance(3);
    ASSERT_TRUE(finishes());
    EXPECT_EQ(completion(QStringLiteral("B")), QStringLiteral("1800000500.0"));
}

TEST_F(ArchiveCompactionCoordinatorTest, TheFileIsVacuumedOnlyWhileNoTurnRuns)
{
    QStringList originals;
    for (int i = 0; i < 100; ++i) originals.append(repetitiveText(8000, i));
    archivedChat(QStringLiteral("BUSY"), originals);
    archivedChat(QStringLiteral("QUIET"), originals);
    store->reclaimArchiveSpace();
    const auto freePages = [&] { return RawConnection(path).value(QStringLiteral("PRAGMA freelist_count")).toInt(); };

    std::atomic<bool> turnRunning = true;
    coordinator->setTurnRunningCheck([&] { return turnRunning.load(); });
    coordinator->schedule(path, QStringLiteral("BUSY"));
    clock->advance(3);
    ASSERT_TRUE(finishes());
    EXPECT_EQ(encodings(QStringLiteral("BUSY")).count(QStringLiteral("lzfse-v1")), 100);
    EXPECT_GT(freePages(), 0) << "no VACUUM while a turn runs";

    turnRunning = false;
    coordinator->schedule(path, QStringLiteral("QUIET"));
    clock->advance(3);
    ASSERT_TRUE(finishes());
    // VACUUM rewrites the whole file, so this also gives back the pages that BUSY left free.
    EXPECT_EQ(freePages(), 0);
    EXPECT_EQ(texts(store->messages(QStringLiteral("QUIET"))), originals);
}
