#include "model/ModelsJSON.h"
#include "model/StoreFixture.h"
#include "model/ZudevError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QThread>
#include <QSet>
#include <csignal>
#include <functional>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits>
#include <sys/wait.h>
#include <unistd.h>

namespace {
using Kind = ActivityTimelineEvent::Kind;

ActivityTimelineEvent event(const char* id, Kind kind, const char* title, std::optional<QString> detail, double time,
                            bool complete = false)
{
    return {QLatin1String(id), kind, QString::fromUtf8(title), std::move(detail), std::nullopt, Date{time}, complete,
            std::nullopt};
}

TurnCheckpoint checkpointFor(const ChatMessage& message, double updatedAt = 100)
{
    TurnCheckpoint checkpoint;
    checkpoint.messageID = message.id;
    checkpoint.threadID = message.threadID;
    checkpoint.startedAt = Date{90};
    checkpoint.updatedAt = Date{updatedAt};
    checkpoint.status = QStringLiteral("Réfléchit");
    return checkpoint;
}
} // namespace

class TurnStoreTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        savedThread(QStringLiteral("T"));
    }
};

TEST_F(TurnStoreTest, UserTurnIsAllOrNothing)
{
    const DraftAttachment drafted{"D", "d.txt", "/files/d.txt", "text/plain", 4};
    store->saveDraft(QStringLiteral("T"), QStringLiteral("brouillon"), {drafted});
    const ReviewComment comment{"R", "T", "a.cpp", "new", 3, "int a;", "Renomme", Date{5}};
    store->save(comment);

    const ChatMessage sent = message(QStringLiteral("M"), QStringLiteral("T"), 10);
    TurnCheckpoint checkpoint = checkpointFor(sent);
    checkpoint.timelineEvents = {event("E", Kind::tool, "Exécute : make", std::nullopt, 11)};
    const ChatAttachment good = attachment(QStringLiteral("A1"), sent.id, sent.threadID);
    const ChatAttachment orphan = attachment(QStringLiteral("A2"), QStringLiteral("GONE"), sent.threadID);

    EXPECT_THROW(store->saveUserTurn(sent, {good, orphan}, {QStringLiteral("R")}, checkpoint, true), ZudevError);
    EXPECT_FALSE(store->message(sent.id));
    EXPECT_FALSE(store->turnCheckpoint(sent.id));
    EXPECT_TRUE(store->attachments(QStringLiteral("T")).isEmpty());
    EXPECT_EQ(store->reviewComments(QStringLiteral("T")), QList<ReviewComment>{comment});
    EXPECT_EQ(store->draft(QStringLiteral("T")), (Database::Draft{"brouillon", {drafted}}));

    store->saveUserTurn(sent, {good}, {QStringLiteral("R"), QStringLiteral("UNKNOWN")}, checkpoint, false);
    EXPECT_EQ(store->message(sent.id), sent);
    EXPECT_EQ(store->turnCheckpoint(sent.id), checkpoint);
    EXPECT_EQ(store->attachments(QStringLiteral("T")), QList<ChatAttachment>{good});
    EXPECT_TRUE(store->reviewComments(QStringLiteral("T")).isEmpty());
    EXPECT_EQ(store->draft(QStringLiteral("T")).text, QStringLiteral("brouillon")) << "the draft was not sent";

    store->saveUserTurn(message(QStringLiteral("M2"), QStringLiteral("T"), 20), {}, {}, std::nullopt, true);
    EXPECT_EQ(store->draft(QStringLiteral("T")), Database::Draft{});
    EXPECT_FALSE(store->turnCheckpoint(QStringLiteral("M2")));
}

// The turn's agent on this machine is kept with its checkpoint; a checkpoint written before agents
// were recorded reads as one with nothing to end, and a stop still under way is kept until done.
TEST_F(TurnStoreTest, AgentProcessesAreKeptWithTheirTurnAndTheirStops)
{
    const ChatMessage sent = message(QStringLiteral("M"), QStringLiteral("T"), 10);
    TurnCheckpoint checkpoint = checkpointFor(sent);
    checkpoint.agentProcess = ProcessIdentity{4242, 987654321012ULL};
    store->saveScheduledTurn(sent, checkpoint);
    EXPECT_EQ(store->turnCheckpoint(sent.id), checkpoint);

    QJsonObject older = StoredJSON::encode(checkpoint);
    older.remove(QStringLiteral("agentProcess"));
    EXPECT_FALSE(StoredJSON::decode<TurnCheckpoint>(older).agentProcess);
    QJsonObject negative = StoredJSON::encode(checkpoint);
    negative[QStringLiteral("agentProcess")] = QJsonObject{{"pid", -1}, {"startTicks", 5}};
    EXPECT_THROW(StoredJSON::decode<TurnCheckpoint>(negative), ZudevError);

    const ProcessIdentity first{10, 20};
    const ProcessIdentity second{11, 21};
    store->savePendingAgentStop(first);
    store->savePendingAgentStop(second);
    store->savePendingAgentStop(first);
    EXPECT_EQ(QSet<qint64>({store->pendingAgentStops().value(0).pid, store->pendingAgentStops().value(1).pid}),
              QSet<qint64>({10, 11}));
    EXPECT_EQ(store->pendingAgentStops().size(), 2);
    store->deletePendingAgentStop(first);
    EXPECT_EQ(store->pendingAgentStops(), QList<ProcessIdentity>{second});
}

TEST_F(TurnStoreTest, ScheduledTurnStoresMessageAndCheckpoint)
{
    const ChatMessage sent = message(QStringLiteral("M"), QStringLiteral("T"), 10);
    TurnCheckpoint checkpoint = checkpointFor(sent);
    checkpoint.isScheduledGoal = true;
    store->saveScheduledTurn(sent, checkpoint);
    EXPECT_EQ(store->message(sent.id), sent);
    EXPECT_EQ(store->turnCheckpoint(sent.id), checkpoint);
}

TEST_F(TurnStoreTest, AnEventSeenAgainKeepsItsPlaceTimeAndDetail)
{
    const ChatMessage sent = message(QStringLiteral("M"), QStringLiteral("T"), 10);
    store->saveScheduledTurn(sent, checkpointFor(sent));

    store->saveTurnCheckpointEvent(sent.id, event("A", Kind::tool, "Exécute : ls", QStringLiteral("a.txt"), 100));
    store->saveTurnCheckpointEvent(sent.id, event("B", Kind::message, "Réponse", std::nullopt, 101));
    ActivityTimelineEvent finished = event("A", Kind::tool, "A exécuté : ls", std::nullopt, 105, true);
    finished.succeeded = true;
    store->saveTurnCheckpointEvent(sent.id, finished);

    ActivityTimelineEvent expectedA = finished;
    expectedA.timestamp = Date{100};
    expectedA.detail = QStringLiteral("a.txt");
    const QList<ActivityTimelineEvent> expected{expectedA, event("B", Kind::message, "Réponse", std::nullopt, 101)};
    EXPECT_EQ(store->turnCheckpoint(sent.id)->timelineEvents, expected);

    // A newer detail replaces the kept one.
    finished.detail = QStringLiteral("a.txt\nb.txt");
    store->saveTurnCheckpointEvent(sent.id, finished);
    EXPECT_EQ(store->turnCheckpoint(sent.id)->timelineEvents.first().detail, finished.detail);

    RawConnection raw(path);
    EXPECT_EQ(raw.rows(QStringLiteral("SELECT event_id,ordinal FROM turn_checkpoint_events ORDER BY ordinal")),
              (QList<QStringList>{{"A", "0"}, {"B", "1"}}));

    EXPECT_THROW(store->saveTurnCheckpointEvent(QStringLiteral("NO-CHECKPOINT"), expectedA), ZudevError);
}

TEST_F(TurnStoreTest, CheckpointSnapshotLeavesItsTimelineToTheEventRows)
{
    const ChatMessage sent = message(QStringLiteral("M"), QStringLiteral("T"), 10);
    store->save(sent);
    TurnCheckpoint checkpoint = checkpointFor(sent);
    checkpoint.providerSessionID = QStringLiteral("session");
    checkpoint.remoteOffset = 5'000'000'000;
    checkpoint.text = QStringLiteral("Voici");
    checkpoint.activities = {QStringLiteral("Exécute : ls")};
    checkpoint.subagents = {{"S", "Explorateur", SubagentStatus::running, Provider::claude, Date{95}}};
    checkpoint.timelineEvents = {event("C", Kind::reasoning, "Réflexion", std::nullopt, 91),
                                 event("A", Kind::tool, "Exécute : ls", std::nullopt, 92),
                                 event("B", Kind::message, "Réponse", std::nullopt, 93)};
    store->save(checkpoint);
    EXPECT_EQ(store->turnCheckpoint(sent.id), checkpoint);

    RawConnection raw(path);
    EXPECT_TRUE(raw.value(QStringLiteral("SELECT snapshot_json FROM turn_checkpoints")).contains(QLatin1String("\"timelineEvents\":[]")));

    // The rows, not the snapshot, make the timeline.
    ASSERT_TRUE(raw.exec(QStringLiteral("DELETE FROM turn_checkpoint_events")));
    EXPECT_TRUE(store->turnCheckpoint(sent.id)->timelineEvents.isEmpty());

    store->save(checkpoint);
    store->deleteTurnCheckpoint(sent.id);
    EXPECT_FALSE(store->turnCheckpoint(sent.id));
    EXPECT_EQ(raw.value(QStringLiteral("SELECT COUNT(*) FROM turn_checkpoint_events")), QStringLiteral("0"));
}

TEST_F(TurnStoreTest, ActiveCheckpointsComeOldestFirstAndFailAsAWhole)
{
    const ChatMessage first = message(QStringLiteral("M1"), QStringLiteral("T"), 10);
    const ChatMessage second = message(QStringLiteral("M2"), QStringLiteral("T"), 20);
    store->saveScheduledTurn(first, checkpointFor(first, 300));
    store->saveScheduledTurn(second, checkpointFor(second, 200));
    EXPECT_EQ(store->activeTurnCheckpoints(), (QList<TurnCheckpoint>{checkpointFor(second, 200), checkpointFor(first, 300)}));

    RawConnection raw(path);
    ASSERT_TRUE(raw.exec(QStringLiteral("UPDATE turn_checkpoints SET snapshot_json='{\"messageID\":\"M1\"}' WHERE message_id='M1'")));
    EXPECT_THROW(store->activeTurnCheckpoints(), ZudevError);
    EXPECT_THROW(store->turnCheckpoint(QStringLiteral("M1")), ZudevError);
    EXPECT_TRUE(store->turnCheckpoint(QStringLiteral("M2")));
}

TEST_F(TurnStoreTest, ChangeRecordsAreKeyedByTheirOwnMessage)
{
    for (const char* id : {"M1", "M2", "M3"}) store->save(message(QLatin1String(id), QStringLiteral("T"), 10));
    TurnChanges older = changes(QStringLiteral("M1"), QStringLiteral("T"), 50);
    older.files = {{"a.cpp", "M", 3, 1}, {"image.png", "A", std::nullopt, std::nullopt}};
    const TurnChanges newer = changes(QStringLiteral("M2"), QStringLiteral("T"), 60);
    store->save(older);
    store->save(newer);

    EXPECT_EQ(store->latestTurnChanges(QStringLiteral("T")), newer);
    EXPECT_FALSE(store->latestTurnChanges(QStringLiteral("OTHER")));
    const auto byMessage = store->turnChanges({QStringLiteral("M1"), QStringLiteral("M2"), QStringLiteral("M3")});
    EXPECT_EQ(byMessage, (QHash<QString, TurnChanges>{{"M1", older}, {"M2", newer}}));
    EXPECT_TRUE(store->turnChanges(QStringList{}).isEmpty());

    // The key is the id inside the record, not the row's.
    RawConnection raw(path);
    ASSERT_TRUE(raw.exec(QStringLiteral("UPDATE turn_changes SET files_json=replace(files_json,'\"M2\"','\"M3\"') "
                                        "WHERE message_id='M2'")));
    EXPECT_EQ(store->turnChanges({QStringLiteral("M2")}).keys(), QStringList{QStringLiteral("M3")});

    ASSERT_TRUE(raw.exec(QStringLiteral("UPDATE turn_changes SET files_json='{}' WHERE message_id='M1'")));
    EXPECT_THROW(store->turnChanges({QStringLiteral("M1"), QStringLiteral("M2")}), ZudevError);
}

TEST_F(TurnStoreTest, ReviewCommentsUpdateOnlyTheirText)
{
    const ReviewComment later{"B", "T", "b.cpp", "old", 7, "x", "Deuxième", Date{20}};
    const ReviewComment tieLow{"A", "T", "a.cpp", "new", 1, "y", "Égalité", Date{10}};
    const ReviewComment tieHigh{"C", "T", "c.cpp", "new", 2, "z", "Égalité aussi", Date{10}};
    for (const ReviewComment& comment : {later, tieHigh, tieLow}) store->save(comment);
    EXPECT_EQ(store->reviewComments(QStringLiteral("T")), (QList<ReviewComment>{tieLow, tieHigh, later}));

    ReviewComment edited = later;
    edited.text = QStringLiteral("Corrigé");
    edited.lineNumber = 99;
    store->save(edited);
    ReviewComment expected = later;
    expected.text = edited.text;
    EXPECT_EQ(store->reviewComments(QStringLiteral("T")).last(), expected);

    store->deleteReviewComment(QStringLiteral("A"));
    store->deleteReviewComment(QStringLiteral("UNKNOWN"));
    EXPECT_EQ(store->reviewComments(QStringLiteral("T")).size(), 2);
}

// The running text is written as the part added since the previous save; whatever the order of
// saves, a read gives back the last text saved, and a text that only grew is not written again:
// its file holds each of its bytes once.
TEST_F(TurnStoreTest, CheckpointTextIsWrittenByWhatWasAdded)
{
    const ChatMessage sent = message(QStringLiteral("M"), QStringLiteral("T"), 10);
    store->save(sent);
    const QString pair = QStringLiteral("\U0001F600");
    const struct {
        const char* name;
        QStringList saves;
        int pieces; // in the text's file after the last save
    } cases[] = {
        {"grows", {"", "Un", "Un deux", "Un deux trois"}, 3},
        {"same text again (its time only)", {"Un", "Un", "Un deux"}, 3},
        {"replaced", {"Un deux", "Autre"}, 1},
        {"shrinks", {"Un deux", "Un"}, 1},
        {"pair cut between saves", {QStringLiteral("a") + pair.left(1), QStringLiteral("a") + pair + QStringLiteral("b")}, 2},
        {"grows after a rewrite", {"Un", "Deux", "Deux trois"}, 2},
    };
    for (const auto& c : cases) {
        store->deleteTurnCheckpoint(sent.id);
        TurnCheckpoint checkpoint = checkpointFor(sent);
        for (const QString& text : c.saves) {
            checkpoint.text = text;
            store->save(checkpoint);
            // Half a surrogate pair waits for its other half.
            TurnCheckpoint expected = checkpoint;
            if (text.endsWith(pair.front())) expected.text.chop(1);
            EXPECT_EQ(store->turnCheckpoint(sent.id), expected) << c.name << " " << qPrintable(text);
        }
        const QString stored = store->turnCheckpoint(sent.id)->text;
        EXPECT_EQ(turnTextPieces(path, sent.id), (TurnTextPieces{c.pieces, stored.toUtf8().size()})) << c.name;
        // Another connection (the app after a restart) takes over from what is stored.
        Database other(path);
        checkpoint.text += QStringLiteral(" suite");
        other.save(checkpoint);
        EXPECT_EQ(store->turnCheckpoint(sent.id), checkpoint) << c.name;
    }
    // A rolled-back turn leaves nothing noted as written: the next save is read back whole.
    store->deleteTurnCheckpoint(sent.id);
    TurnCheckpoint checkpoint = checkpointFor(sent);
    checkpoint.text = QStringLiteral("abc");
    store->save(checkpoint);
    checkpoint.text = QStringLiteral("abX");
    const ChatAttachment orphan = attachment(QStringLiteral("A"), QStringLiteral("GONE"), sent.threadID);
    EXPECT_THROW(store->saveUserTurn(sent, {orphan}, {}, checkpoint, false), ZudevError);
    checkpoint.text = QStringLiteral("abXd");
    store->save(checkpoint);
    EXPECT_EQ(store->turnCheckpoint(sent.id), checkpoint);
    store->deleteTurnCheckpoint(sent.id);
    EXPECT_FALSE(QFile::exists(*TurnTextFile::path(path, sent.id)));
}

// A running turn saves its reply through its lineage: a save asks only for the part it has not
// written, at most `most` units of it, and a new lineage, a file changed behind its back or a
// rollback make it ask for the whole.
TEST_F(TurnStoreTest, GrowingCheckpointTextAsksOnlyForWhatItHasNotWritten)
{
    const ChatMessage sent = message(QStringLiteral("M"), QStringLiteral("T"), 10);
    store->save(sent);
    const QString pair = QStringLiteral("\U0001F600");
    constexpr qsizetype all = std::numeric_limits<qsizetype>::max();
    struct Save {
        quint64 lineage;
        QString text;
        qsizetype asked;         // the position the save asks the text from
        QString stored = {};     // the text stored after it, when not the whole text
        qsizetype most = all;
    };
    const struct {
        const char* name;
        QList<Save> saves;
        int pieces; // in the text's file after the last save (a save that adds nothing adds its time)
    } cases[] = {
        {"grows", {{1, "", 0}, {1, "Un", 0}, {1, "Un deux", 2}, {1, "Un deux", 7}, {1, "Un deux trois", 7}}, 4},
        {"new lineage", {{1, "Un deux", 0}, {2, "Autre", 0}, {2, "Autre suite", 5}}, 2},
        {"shorter in the same lineage", {{1, "Un deux", 0}, {1, "Un", 0}}, 1},
        {"no lineage", {{0, "Un", 0}, {0, "Un deux", 0}}, 1},
        {"no lineage is never sliced", {{0, "Un deux", 0, {}, 2}}, 1},
        {"pair cut between saves",
         {{1, QStringLiteral("a") + pair.left(1), 0}, {1, QStringLiteral("a") + pair + QStringLiteral("b"), 1}}, 2},
        {"sliced", {{1, "abcdefgh", 0, "abc", 3}, {1, "abcdefgh", 3, "abcdef", 3}, {1, "abcdefghij", 6, "abcdefghi", 3},
                    {1, "abcdefghij", 9, {}, 3}}, 4},
        {"a slice ending inside a pair",
         {{1, QStringLiteral("a") + pair + QStringLiteral("b"), 0, "a", 2},
          {1, QStringLiteral("a") + pair + QStringLiteral("b"), 1, QStringLiteral("a") + pair, 2},
          {1, QStringLiteral("a") + pair + QStringLiteral("b"), 3, {}, 2}}, 3},
    };
    for (const auto& c : cases) {
        store->deleteTurnCheckpoint(sent.id);
        TurnCheckpoint checkpoint = checkpointFor(sent);
        for (const Save& save : c.saves) {
            SCOPED_TRACE(testing::Message() << c.name << " " << qPrintable(save.text));
            QList<qsizetype> asked;
            checkpoint.text = QStringLiteral("ignored");
            const bool whole = store->save(
                checkpoint, Database::GrowingText{save.lineage, save.text.size(),
                                                  [&](qsizetype from, qsizetype count) {
                                                      asked.append(from);
                                                      return save.text.mid(from, count);
                                                  },
                                                  save.most});
            EXPECT_EQ(asked, QList<qsizetype>{save.asked});
            TurnCheckpoint expected = checkpoint;
            expected.text = save.stored.isNull() ? save.text : save.stored;
            if (expected.text.endsWith(pair.front())) expected.text.chop(1);
            EXPECT_EQ(whole, save.stored.isNull());
            EXPECT_EQ(store->turnCheckpoint(sent.id), expected);
        }
        const QString stored = store->turnCheckpoint(sent.id)->text;
        EXPECT_EQ(turnTextPieces(path, sent.id), (TurnTextPieces{c.pieces, stored.toUtf8().size()})) << c.name;
    }

    // A file that no longer holds what was written (removed, cut or replaced behind the store's
    // back) and a rolled-back turn all make the next save write the whole reply.
    const auto growing = [](const QString& text, QList<qsizetype>& asked) {
        return Database::GrowingText{7, text.size(), [text, &asked](qsizetype from, qsizetype count) {
                                         asked.append(from);
                                         return text.mid(from, count);
                                     }};
    };
    const QString file = *TurnTextFile::path(path, sent.id);
    const struct {
        const char* name;
        std::function<void()> behindItsBack;
    } changes[] = {
        {"file removed", [&] { QFile::remove(file); }},
        {"file cut", [&] { QFile(file).resize(QFileInfo(file).size() - 1); }},
        {"file grown", [&] { QFile f(file); f.open(QIODevice::Append); f.write("x"); }},
        {"replaced by another connection",
         [&] {
             Database other(path);
             TurnCheckpoint same = checkpointFor(sent);
             same.text = QStringLiteral("abc");
             other.save(same);
         }},
        {"rolled back",
         [&] {
             const ChatAttachment orphan = attachment(QStringLiteral("A"), QStringLiteral("GONE"), sent.threadID);
             EXPECT_THROW(store->saveUserTurn(sent, {orphan}, {}, checkpointFor(sent), false), ZudevError);
         }},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.name);
        QList<qsizetype> asked;
        store->deleteTurnCheckpoint(sent.id);
        TurnCheckpoint checkpoint = checkpointFor(sent);
        store->save(checkpoint, growing(QStringLiteral("abc"), asked));
        change.behindItsBack();
        store->save(checkpoint, growing(QStringLiteral("abcd"), asked));
        EXPECT_EQ(asked, QList<qsizetype>({0, 0}));
        checkpoint.text = QStringLiteral("abcd");
        EXPECT_EQ(store->turnCheckpoint(sent.id), checkpoint);
    }
}

// Dropping a stored answer's checkpoint only frees its copy of the text, but the connection goes
// on erasing what it deletes: a deleted chat's texts leave no trace in the file.
TEST_F(TurnStoreTest, DroppingACheckpointLeavesDeletedChatsErased)
{
    const ChatMessage sent = message(QStringLiteral("M"), QStringLiteral("T"), 10);
    store->save(sent);
    TurnCheckpoint checkpoint = checkpointFor(sent);
    checkpoint.text = QStringLiteral("copie ").repeated(20000);
    store->save(checkpoint);
    ChatMessage answer = message(QStringLiteral("A"), QStringLiteral("T"), 11, QStringLiteral("assistant"));
    answer.text = QStringLiteral("secret ").repeated(20000);
    store->saveAssistantMessage(answer, {});
    store->deleteTurnCheckpoint(sent.id);
    EXPECT_FALSE(store->turnCheckpoint(sent.id));

    store->deleteThread(QStringLiteral("T"));
    RawConnection raw(path);
    ASSERT_TRUE(raw.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"))) << qPrintable(raw.lastError);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains("secret secret"));
}

// A whole checkpoint saved again writes only the timeline rows that are new or changed.
TEST_F(TurnStoreTest, WholeCheckpointSavedAgainWritesOnlyNewOrChangedEvents)
{
    const ChatMessage sent = message(QStringLiteral("M"), QStringLiteral("T"), 10);
    store->save(sent);
    RawConnection raw(path);
    // Counts the event rows written by any connection (a replace is a delete, then an insert).
    ASSERT_TRUE(raw.exec(QStringLiteral("CREATE TABLE written (id TEXT);"
                                        "CREATE TRIGGER count_written AFTER INSERT ON turn_checkpoint_events "
                                        "BEGIN INSERT INTO written VALUES (new.event_id); END;")))
        << qPrintable(raw.lastError);
    TurnCheckpoint checkpoint = checkpointFor(sent);
    checkpoint.timelineEvents = {event("A", Kind::tool, "Exécute : make", QStringLiteral("sortie"), 11),
                                 event("B", Kind::message, "Bonjour", std::nullopt, 12)};
    store->save(checkpoint);
    store->save(checkpoint);
    // A new state of A without detail keeps the stored detail: the row is written, B is not.
    checkpoint.timelineEvents[0] = event("A", Kind::tool, "Exécuté : make", std::nullopt, 13, true);
    checkpoint.timelineEvents.append(event("C", Kind::tool, "Lit a.cpp", std::nullopt, 14));
    store->save(checkpoint);
    store->save(checkpoint);
    EXPECT_EQ(raw.rows(QStringLiteral("SELECT id FROM written ORDER BY rowid")),
              QList<QStringList>({{"A"}, {"B"}, {"A"}, {"C"}}));
    const auto restored = store->turnCheckpoint(sent.id);
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->timelineEvents.value(0),
              event("A", Kind::tool, "Exécuté : make", QStringLiteral("sortie"), 11, true));
    EXPECT_EQ(restored->timelineEvents.size(), 3);
}

namespace {
// A long answer as its saves see it: the text after each save and what each save stores (a save
// that ends inside a surrogate pair stores the text without its half).
struct Growth {
    QString text;
    QList<qsizetype> lengths; // of the text at each save
    // What a save of the first `length` units stores: a save that ends inside a surrogate pair
    // leaves its half out.
    qsizetype stored(qsizetype length) const { return text.at(length - 1).isHighSurrogate() ? length - 1 : length; }
};

Growth growth(quint32 seed, qsizetype limit, qsizetype step)
{
    static const QString words = QStringLiteral("Le parseur lit chaque bloc une fois 👩‍💻 e\u0301 et garde la suite. ");
    QRandomGenerator random(seed);
    Growth result;
    // The words over and over, cut anywhere between saves, inside surrogate pairs too.
    while (result.text.size() < limit) {
        const qsizetype count = random.bounded(qsizetype(1), step);
        for (qsizetype i = 0; i < count; ++i) result.text += words.at(result.text.size() % words.size());
        result.lengths.append(result.text.size());
    }
    return result;
}
} // namespace

// A writer killed with SIGKILL at a random point of a long answer: the store gives back exactly
// one of the texts it saved (its file cut anywhere, even inside a piece), never less than the last
// save it acknowledged, and a restarted app goes on from there. Both ways of saving: the whole text compared with the last one, and the
// running turn's growing text (up to 50 MiB, pieces of up to 1 MiB) written by its new part,
// whole or in slices (where the store may also hold a slice's end, acknowledged or not).
TEST_F(TurnStoreTest, KilledWriterLosesNothingAcknowledged)
{
    const ChatMessage sent = message(QStringLiteral("M"), QStringLiteral("T"), 10);
    store->save(sent);
    const auto grown = [](const Growth& answer, qsizetype length, qsizetype most) {
        return Database::GrowingText{1, length,
                                     [&answer](qsizetype from, qsizetype count) { return answer.text.mid(from, count); },
                                     most};
    };
    constexpr qsizetype all = std::numeric_limits<qsizetype>::max();
    const struct {
        const char* name;
        bool growing;
        qsizetype most; // units a save writes at most
        qsizetype limit;
        qsizetype step;
        int rounds;
    } modes[] = {
        {"whole text", false, all, 6'000'000, 6000, 6},
        {"growing text", true, all, qsizetype(50) << 20, qsizetype(1) << 20, 4},
        {"growing text in slices", true, 300'000, qsizetype(50) << 20, qsizetype(1) << 20, 4},
    };
    QRandomGenerator random(40);
    for (const auto& mode : modes) {
        for (int round = 0; round < mode.rounds; ++round) {
            SCOPED_TRACE(testing::Message() << mode.name << " round " << round);
            store->deleteTurnCheckpoint(sent.id);
            const quint32 seed = random.generate();
            const Growth answer = growth(seed, mode.limit, mode.step);
            int acks[2];
            ASSERT_EQ(pipe(acks), 0);
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                close(acks[0]);
                Database writer(path);
                TurnCheckpoint checkpoint = checkpointFor(sent);
                for (const qsizetype length : answer.lengths) {
                    if (mode.growing) {
                        while (!writer.save(checkpoint, grown(answer, length, mode.most))) {}
                    } else {
                        checkpoint.text = answer.text.left(length);
                        writer.save(checkpoint);
                    }
                    const qint64 acknowledged = answer.stored(length);
                    if (write(acks[1], &acknowledged, sizeof acknowledged) != sizeof acknowledged) _exit(2);
                }
                pause();
                _exit(0);
            }
            close(acks[1]);
            QThread::msleep(random.bounded(20, 600));
            kill(child, SIGKILL);
            int status = 0;
            waitpid(child, &status, 0);
            qint64 lastAcknowledged = -1;
            qint64 value = 0;
            while (read(acks[0], &value, sizeof value) == sizeof value) lastAcknowledged = value;
            close(acks[0]);

            Database reopened(path);
            const std::optional<TurnCheckpoint> restored = reopened.turnCheckpoint(sent.id);
            // A text being written aside when the writer died is gone after the open.
            const QStringList files = QDir(TurnTextFile::folder(path)).entryList(QDir::Files | QDir::Hidden);
            EXPECT_TRUE(files.isEmpty() || files == QStringList{QStringLiteral("M.text")}) << qPrintable(files.join(' '));
            if (lastAcknowledged < 0 && !restored) continue; // killed before its first save
            ASSERT_TRUE(restored);
            const QString& text = restored->text;
            QSet<qsizetype> saved;
            for (const qsizetype length : answer.lengths) saved.insert(answer.stored(length));
            if (mode.most == all) EXPECT_TRUE(saved.contains(text.size())) << " restored " << text.size();
            EXPECT_GE(text.size(), lastAcknowledged);
            EXPECT_TRUE(QStringView(answer.text).startsWith(text));
            // The kill may tear a write anywhere: the file cut at any byte still gives a start of
            // what was saved, and with unsliced saves one of the saved texts.
            // (The restarted app below writes the text whole, from what it read before the cut.)
            const QString file = *TurnTextFile::path(path, sent.id);
            if (QFile::exists(file)) {
                QFile(file).resize(random.bounded(QFileInfo(file).size()));
                const QString torn = reopened.turnCheckpoint(sent.id)->text;
                EXPECT_TRUE(QStringView(text).startsWith(torn)) << " torn " << torn.size();
                if (mode.most == all) EXPECT_TRUE(torn.isEmpty() || saved.contains(torn.size())) << " torn " << torn.size();
            }
            // The restarted app's display starts a new lineage from the restored text.
            TurnCheckpoint next = *restored;
            next.text += QStringLiteral(" suite");
            if (mode.growing) {
                const QString continued = next.text;
                for (const QString& whole : {continued, continued + QStringLiteral(" et fin")})
                    reopened.save(next, Database::GrowingText{2, whole.size(), [&](qsizetype from, qsizetype count) {
                                                                  return whole.mid(from, count);
                                                              }});
                next.text = continued + QStringLiteral(" et fin");
            } else {
                reopened.save(next);
            }
            EXPECT_EQ(store->turnCheckpoint(sent.id)->text, next.text);
        }
    }
}

namespace {
QStringList turnTextFiles(const QString& storePath)
{
    return QDir(TurnTextFile::folder(storePath)).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

Database::GrowingText grownText(const QString& text, quint64 lineage = 1)
{
    return Database::GrowingText{lineage, text.size(),
                                 [text](qsizetype from, qsizetype count) { return text.mid(from, count); }};
}
} // namespace

// A save that only adds text (the steady case of a streaming answer) leaves the checkpoint's row
// alone: the text's file keeps the save's time, which reads give back and order checkpoints by.
TEST_F(TurnStoreTest, ASaveThatOnlyAddsTextLeavesTheRowAlone)
{
    const ChatMessage first = message(QStringLiteral("M"), QStringLiteral("T"), 10);
    const ChatMessage second = message(QStringLiteral("N"), QStringLiteral("T"), 11);
    store->save(first);
    store->save(second);
    RawConnection raw(path);
    ASSERT_TRUE(raw.exec(QStringLiteral(
        "CREATE TABLE written (id TEXT);"
        "CREATE TRIGGER counted_insert AFTER INSERT ON turn_checkpoints BEGIN INSERT INTO written VALUES (new.message_id); END;"
        "CREATE TRIGGER counted_update AFTER UPDATE ON turn_checkpoints BEGIN INSERT INTO written VALUES (new.message_id); END;")))
        << qPrintable(raw.lastError);
    const struct {
        const char* name;
        const char* text;
        const char* status;
        double time;
        bool rowWritten;
    } saves[] = {
        {"first save", "Un", "Réfléchit", 100, true},
        {"text added", "Un deux", "Réfléchit", 101, false},
        {"nothing but time", "Un deux", "Réfléchit", 102, false},
        {"status changed", "Un deux trois", "Rédige", 103, true},
        {"text added again", "Un deux trois quatre", "Rédige", 106, false},
    };
    TurnCheckpoint checkpoint = checkpointFor(first);
    int written = 0;
    for (const auto& save : saves) {
        SCOPED_TRACE(save.name);
        checkpoint.text = QString::fromUtf8(save.text);
        checkpoint.status = QString::fromUtf8(save.status);
        checkpoint.updatedAt = Date{save.time};
        store->save(checkpoint, grownText(checkpoint.text));
        written += save.rowWritten ? 1 : 0;
        EXPECT_EQ(raw.value(QStringLiteral("SELECT COUNT(*) FROM written")).toInt(), written);
        EXPECT_EQ(store->turnCheckpoint(first.id), checkpoint);
        Database reader(path, true);
        EXPECT_EQ(reader.turnCheckpoint(first.id), checkpoint);
    }
    // Nor does it wait for another connection's write (a finished answer being stored).
    ASSERT_TRUE(raw.exec(QStringLiteral("BEGIN IMMEDIATE")));
    checkpoint.text += QStringLiteral(" cinq");
    EXPECT_NO_THROW(store->save(checkpoint, grownText(checkpoint.text)));
    ASSERT_TRUE(raw.exec(QStringLiteral("COMMIT")));
    EXPECT_EQ(store->turnCheckpoint(first.id), checkpoint);

    // N's row is newer than M's (103), M's file newer than both.
    store->save(checkpointFor(second, 104));
    QStringList order;
    for (const TurnCheckpoint& active : store->activeTurnCheckpoints()) order.append(active.messageID);
    EXPECT_EQ(order, QStringList({QStringLiteral("N"), QStringLiteral("M")}));
}

// Stores written before the text had its file keep it in the snapshot, or in a table of rows
// that the current schema does not have: the rows move to the text file (to the snapshot for an
// id that names no file; a file written after them wins) and the table goes. Either way the text
// reads, on read-only connections too, and a restarted turn goes on in the file.
TEST_F(TurnStoreTest, TextKeptByEarlierStoresStillReads)
{
    const struct {
        const char* name;
        const char* id;
        const char* snapshotText;
        QStringList rows;
        const char* laterFile; // nullptr: none
        const char* expected;
    } cases[] = {
        {"in rows of its own", "M", "", {"Un ", "deux 😀 ", "trois"}, nullptr, "Un deux 😀 trois"},
        {"in rows, for an id that names no file", "M.2", "", {"Un ", "deux"}, nullptr, "Un deux"},
        {"in rows left beside a later file", "M", "", {"Ancien"}, "Un deux trois", "Un deux trois"},
        {"in the snapshot", "M", "Un deux", {}, nullptr, "Un deux"},
    };
    const QString oldTable = QStringLiteral(
        "CREATE TABLE turn_checkpoint_text (message_id TEXT NOT NULL, ordinal INTEGER NOT NULL,"
        " length INTEGER NOT NULL, chunk TEXT NOT NULL, PRIMARY KEY(message_id, ordinal),"
        " FOREIGN KEY(message_id) REFERENCES turn_checkpoints(message_id) ON DELETE CASCADE)");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ChatMessage sent = message(QString::fromLatin1(c.id), QStringLiteral("T"), 10);
        store->save(sent);
        store->deleteTurnCheckpoint(sent.id);
        store.reset();
        {
            RawConnection raw(path);
            TurnCheckpoint old = checkpointFor(sent);
            old.text = QString::fromUtf8(c.snapshotText);
            ASSERT_TRUE(raw.exec(QStringLiteral("INSERT INTO turn_checkpoints VALUES ('%1','T','%2',100)")
                                     .arg(sent.id, StoredJSON::encodeText(old).replace(u'\'', QStringLiteral("''")))))
                << qPrintable(raw.lastError);
            if (!c.rows.isEmpty()) {
                ASSERT_TRUE(raw.exec(oldTable)) << qPrintable(raw.lastError);
            }
            for (qsizetype i = 0; i < c.rows.size(); ++i)
                ASSERT_TRUE(raw.exec(QStringLiteral("INSERT INTO turn_checkpoint_text VALUES ('%1',%2,%3,'%4')")
                                         .arg(sent.id)
                                         .arg(i)
                                         .arg(c.rows[i].size())
                                         .arg(c.rows[i])))
                    << qPrintable(raw.lastError);
        }
        if (c.laterFile)
            TurnTextFile::create(*TurnTextFile::path(path, sent.id), QString::fromUtf8(c.laterFile), 100);
        store = std::make_unique<Database>(path);

        TurnCheckpoint expected = checkpointFor(sent);
        expected.text = QString::fromUtf8(c.expected);
        EXPECT_EQ(store->turnCheckpoint(sent.id), expected);
        EXPECT_EQ(Database(path, true).activeTurnCheckpoints(), QList<TurnCheckpoint>{expected});
        EXPECT_EQ(RawConnection(path).value(
                      QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE name='turn_checkpoint_text'")),
                  QStringLiteral("0"));

        Database restarted(path);
        TurnCheckpoint next = *restarted.turnCheckpoint(sent.id);
        next.text += QStringLiteral(" suite");
        restarted.save(next, grownText(next.text));
        EXPECT_EQ(store->turnCheckpoint(sent.id), next);
        if (TurnTextFile::path(path, sent.id)) {
            EXPECT_EQ(turnTextPieces(path, sent.id).textBytes, next.text.toUtf8().size());
        }
        store->deleteThread(QStringLiteral("T"));
        Database::waitForBackgroundWrites(); // the file's scrub, before the next case makes it again
        savedThread(QStringLiteral("T"));
    }
}

// A running turn's text file goes with its checkpoint, however the checkpoint goes: dropped once
// its answer is stored (by any connection), with its chat, or behind the app's back before a
// crash (then at the next open). Another turn's file stays.
TEST_F(TurnStoreTest, TextFileGoesWithItsCheckpoint)
{
    savedThread(QStringLiteral("U"));
    const ChatMessage bystander = message(QStringLiteral("B"), QStringLiteral("U"), 5);
    store->save(bystander);
    TurnCheckpoint kept = checkpointFor(bystander);
    kept.text = QStringLiteral("Reste");
    store->save(kept);
    const struct {
        const char* name;
        std::function<void()> drop;
    } cases[] = {
        {"dropped once its answer is stored", [&] { store->deleteTurnCheckpoint(QStringLiteral("M")); }},
        {"dropped by the writing thread's connection",
         [&] { Database::openForMaintenance(path)->deleteTurnCheckpoint(QStringLiteral("M")); }},
        {"chat deleted", [&] { store->deleteThread(QStringLiteral("T")); }},
        {"deleted behind the app's back before a crash",
         [&] {
             store.reset();
             ASSERT_TRUE(RawConnection(path).exec(QStringLiteral("DELETE FROM turn_checkpoints WHERE message_id='M'")));
             store = std::make_unique<Database>(path);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        savedThread(QStringLiteral("T"));
        const ChatMessage sent = message(QStringLiteral("M"), QStringLiteral("T"), 10);
        store->save(sent);
        TurnCheckpoint checkpoint = checkpointFor(sent);
        checkpoint.text = QStringLiteral("Réponse en cours");
        store->save(checkpoint);
        ASSERT_EQ(turnTextFiles(path), QStringList({QStringLiteral("B.text"), QStringLiteral("M.text")}));
        c.drop();
        Database::waitForBackgroundWrites();
        EXPECT_FALSE(store->turnCheckpoint(sent.id));
        EXPECT_EQ(turnTextFiles(path), QStringList{QStringLiteral("B.text")});
        EXPECT_EQ(store->turnCheckpoint(bystander.id), kept);
    }

    // The open leaves alone a file that a connection is still writing, and files not of its own.
    const QString folder = TurnTextFile::folder(path);
    std::unique_ptr<TurnTextFile> writing =
        TurnTextFile::create(*TurnTextFile::path(path, QStringLiteral("X")), u"pas encore de ligne", 1);
    QFile foreign(folder + QStringLiteral("/notes.txt"));
    ASSERT_TRUE(foreign.open(QIODevice::WriteOnly));
    foreign.close();
    QFile halfMade(folder + QStringLiteral("/M.a1b2c3.part"));
    ASSERT_TRUE(halfMade.open(QIODevice::WriteOnly));
    halfMade.close();
    { Database reopened(path); }
    EXPECT_EQ(turnTextFiles(path), QStringList({QStringLiteral("B.text"), QStringLiteral("X.text"), QStringLiteral("notes.txt")}));
    writing.reset();
    { Database reopened(path); }
    EXPECT_EQ(turnTextFiles(path), QStringList({QStringLiteral("B.text"), QStringLiteral("notes.txt")}));
}

// Only a plain identifier names a file: any other id (a stored or received one could be anything)
// keeps its text in the snapshot, and no file appears anywhere.
TEST_F(TurnStoreTest, OnlyPlainIdsNameAFile)
{
    const struct {
        QString id;
        bool plain;
    } ids[] = {
        {QStringLiteral("1B9D6BCD-BBFD-4B2D-9B5D-AB8DFBBD4BED"), true},
        {QStringLiteral("abc_DEF-09"), true},
        {QStringLiteral("../M"), false},
        {QStringLiteral("a/b"), false},
        {QStringLiteral("."), false},
        {QStringLiteral(".."), false},
        {QString(), false},
        {QStringLiteral("M.text"), false},
        {QStringLiteral("x y"), false},
        {QStringLiteral("été"), false},
        {QStringLiteral("M\n"), false},
        {QString(129, u'a'), false},
    };
    const QDir storeFolder = QFileInfo(path).absoluteDir();
    const QStringList around = storeFolder.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    QStringList files;
    for (const auto& [id, plain] : ids) {
        SCOPED_TRACE(qPrintable(id));
        EXPECT_EQ(TurnTextFile::path(path, id).has_value(), plain);
        const ChatMessage sent = message(id, QStringLiteral("T"), 10);
        store->save(sent);
        TurnCheckpoint checkpoint = checkpointFor(sent);
        checkpoint.text = QStringLiteral("Début");
        store->save(checkpoint);
        EXPECT_EQ(store->turnCheckpoint(id), checkpoint);
        checkpoint.text += QStringLiteral(" et suite");
        store->save(checkpoint, grownText(checkpoint.text));
        EXPECT_EQ(store->turnCheckpoint(id), checkpoint);
        EXPECT_EQ(Database(path, true).turnCheckpoint(id), checkpoint);
        if (plain) files.append(id + QStringLiteral(".text"));
    }
    files.sort();
    EXPECT_EQ(turnTextFiles(path), files);
    QStringList now = storeFolder.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    now.removeAll(QFileInfo(TurnTextFile::folder(path)).fileName());
    EXPECT_EQ(now, around);
}

// A tail torn by a crash or damaged on the disk is left out: the text reads up to the last whole
// piece and never holds bytes of a broken one; the next save writes the text whole again.
TEST_F(TurnStoreTest, ABrokenTailIsLeftOut)
{
    const ChatMessage sent = message(QStringLiteral("M"), QStringLiteral("T"), 10);
    store->save(sent);
    TurnCheckpoint checkpoint = checkpointFor(sent);
    QStringList texts{QString()}; // the text read back when a file ends at each piece, in order
    QList<qsizetype> ends{8};     // where each piece ends in the file (after its 8-byte header)
    for (const QString& part : {QStringLiteral("Un "), QStringLiteral("deux "), QStringLiteral("trois 😀")}) {
        texts.append(texts.last() + part);
        ends.append(ends.last() + 16 + part.toUtf8().size());
        store->save(checkpoint, grownText(texts.last()));
    }
    const QString file = *TurnTextFile::path(path, sent.id);
    QFile reading(file);
    ASSERT_TRUE(reading.open(QIODevice::ReadOnly));
    const QByteArray whole = reading.readAll();
    ASSERT_EQ(whole.size(), ends.last());
    const auto flipped = [&](qsizetype at) {
        QByteArray bytes = whole;
        bytes[at] = char(bytes[at] ^ 0x10);
        return bytes;
    };
    struct Damage {
        QString name;
        QByteArray bytes;
        QString expected;
    };
    QList<Damage> damages = {
        {QStringLiteral("bytes after the end"), whole + QByteArray("\x05\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0abc", 19), texts[3]},
        {QStringLiteral("last piece's text"), flipped(whole.size() - 2), texts[2]},
        {QStringLiteral("last piece's length"), flipped(ends[2]), texts[2]},
        {QStringLiteral("last piece's checksum"), flipped(ends[2] + 4), texts[2]},
        {QStringLiteral("last piece's time"), flipped(ends[2] + 8), texts[2]},
        {QStringLiteral("first piece's text"), flipped(ends[0] + 16), QString()},
        {QStringLiteral("header"), flipped(0), QString()},
    };
    for (qsizetype cut = 0; cut < whole.size(); ++cut) {
        qsizetype piece = 0;
        while (piece + 1 < ends.size() && ends[piece + 1] <= cut) ++piece;
        damages.append({QStringLiteral("cut at %1").arg(cut), whole.left(cut), texts[piece]});
    }
    for (const Damage& damage : damages) {
        SCOPED_TRACE(qPrintable(damage.name));
        QFile writing(file);
        ASSERT_TRUE(writing.open(QIODevice::WriteOnly | QIODevice::Truncate));
        writing.write(damage.bytes);
        writing.close();
        TurnCheckpoint expected = checkpoint;
        expected.text = damage.expected;
        EXPECT_EQ(store->turnCheckpoint(sent.id), expected);
    }
    const QString next = texts.last() + QStringLiteral(" fin");
    store->save(checkpoint, grownText(next));
    checkpoint.text = next;
    EXPECT_EQ(store->turnCheckpoint(sent.id), checkpoint);
}
