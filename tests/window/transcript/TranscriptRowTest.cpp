/*
 * These tests follow a transcript from chat messages to the rows of a list model.
 * TranscriptTurnSummaries places the turn records, TranscriptRow::make turns messages and
 * placements into a flat row list, and TranscriptRowsModel applies successive lists as differences
 * between row ids. The builders at the top give predictable ids, so the expected rows can be
 * written as plain strings such as "message:A". Day boundaries and the presentation store are
 * checked on their own.
 */
#include "window/transcript/TranscriptDateDivider.h"
#include "window/transcript/TranscriptRow.h"
#include "window/transcript/TranscriptRowsModel.h"
#include "window/transcript/TurnSummaryCard.h"

#include <QAbstractItemModelTester>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {
// The default time is the same for all messages, so they fall on one day unless a test gives its
// own times. The text is derived from the id, which makes two messages with different ids differ
// in content too.
ChatMessage message(const QString& id, const QString& role, double at = 1'700'000'000)
{
    return ChatMessage{id, QStringLiteral("T"), role, QStringLiteral("texte ") + id, Date{at}};
}
ChatMessage user(const QString& id, double at = 1'700'000'000) { return message(id, QStringLiteral("user"), at); }
ChatMessage answer(const QString& id, double at = 1'700'000'000)
{
    return message(id, QStringLiteral("assistant"), at);
}

ActivityTimelineEvent event(const QString& id, ActivityTimelineEvent::Kind kind)
{
    ActivityTimelineEvent result;
    result.id = id;
    result.kind = kind;
    result.title = id;
    return result;
}

// A record with steps (two tool runs around a message) and, when asked, a changed file.
TurnChanges record(const QString& messageID, bool withFiles = true)
{
    TurnChanges changes;
    changes.messageID = messageID;
    changes.threadID = QStringLiteral("T");
    using Kind = ActivityTimelineEvent::Kind;
    // The order matters to the expanded rows: e1 and e2 are neighbouring tool runs and fold into
    // one group named after e1, while e4, cut off by the message e3, stays a row of its own.
    changes.timelineEvents = QList<ActivityTimelineEvent>{event("e1", Kind::tool), event("e2", Kind::tool),
                                                          event("e3", Kind::message), event("e4", Kind::tool)};
    if (withFiles) changes.files = {TurnFileChange{QStringLiteral("a.txt"), QStringLiteral("M"), 1, 0}};
    return changes;
}

// Holds nothing but its message id, so placements leaves it out and no row comes from it.
TurnChanges emptyRecord(const QString& messageID)
{
    TurnChanges changes;
    changes.messageID = messageID;
    return changes;
}

QStringList ids(const QList<TranscriptRow>& rows)
{
    QStringList result;
    for (const TranscriptRow& row : rows) result.append(row.id());
    return result;
}

// Goes through placements first, as make expects records keyed by the message they are placed at,
// not by the user message they belong to. With no days given, only the first message gets a date
// row.
QList<TranscriptRow> rowsOf(const QList<ChatMessage>& messages, const QHash<QString, TurnChanges>& changes,
                            const QSet<QString>& expanded = {}, const std::optional<QString>& live = std::nullopt,
                            bool hasOlder = false, const QSet<QString>& days = {})
{
    return TranscriptRow::make(messages, TranscriptTurnSummaries::placements(messages, changes), days, hasOlder,
                               expanded, live);
}

TEST(TranscriptRows, TurnsAndTheirRecords)
{
    // Records are keyed by the user message that opens the turn. The activity header follows that
    // message and the card of changed files follows the first answer. When another user message
    // comes before any answer, as with A then C, the card of A closes its turn ahead of
    // "message:C".
    const struct {
        const char* name;
        QList<ChatMessage> messages;
        QHash<QString, TurnChanges> changes;
        QSet<QString> expanded;
        std::optional<QString> live;
        QStringList rows;
    } cases[] = {
        {"answered turn", {user("A"), answer("B")}, {{"A", record("A")}}, {}, {},
         {"date:A", "message:A", "activity-header:A", "message:B", "changes:A"}},
        {"no files, no card", {user("A"), answer("B")}, {{"A", record("A", false)}}, {}, {},
         {"date:A", "message:A", "activity-header:A", "message:B"}},
        {"empty record placed nowhere", {user("A"), answer("B")}, {{"A", emptyRecord("A")}}, {}, {},
         {"date:A", "message:A", "message:B"}},
        {"unanswered turn", {user("A")}, {{"A", record("A")}}, {}, {},
         {"date:A", "message:A", "activity-header:A", "changes:A"}},
        {"two users then an answer", {user("A"), user("C"), answer("D")}, {{"A", record("A")}, {"C", record("C")}}, {}, {},
         {"date:A", "message:A", "activity-header:A", "changes:A", "message:C", "activity-header:C", "message:D",
          "changes:C"}},
        {"second answer gets nothing", {user("A"), answer("B"), answer("B2")}, {{"A", record("A")}}, {}, {},
         {"date:A", "message:A", "activity-header:A", "message:B", "changes:A", "message:B2"}},
        {"expanded turn", {user("A"), answer("B")}, {{"A", record("A")}}, {"A"}, {},
         {"date:A", "message:A", "activity-header:A", "activity:A:activity-group:e1", "activity:A:e3",
          "activity:A:e4", "message:B", "changes:A"}},
        {"expanded turn without steps", {user("A"), answer("B")},
         {{"A", [] {
               TurnChanges changes = emptyRecord("A");
               // A duration alone is enough for the record to be placed: the header appears, but
               // expanding it adds no rows.
               changes.executionDurationSeconds = 12;
               return changes;
           }()}},
         {"A"}, {}, {"date:A", "message:A", "activity-header:A", "message:B"}},
        {"running turn", {user("A")}, {}, {}, QString("A"), {"date:A", "message:A", "activity-header:A"}},
        {"running turn with its record already", {user("A")}, {{"A", record("A", false)}}, {}, QString("A"),
         {"date:A", "message:A", "activity-header:A"}},
        {"live but no messages", {}, {}, {}, QString("A"), {}},
        {"other roles", {message("S", "system"), user("A")}, {}, {}, {}, {"date:S", "message:S", "message:A"}},
    };
    for (const auto& c : cases) {
        const QList<TranscriptRow> rows = rowsOf(c.messages, c.changes, c.expanded, c.live);
        EXPECT_EQ(ids(rows), c.rows) << c.name;
    }

    // The live row and the header of the same turn share one identity and differ in kind.
    const auto live = rowsOf({user("A")}, {}, {}, QString("A"));
    // In both lists the activity row comes last, because the turn has no answer and its record has
    // no files, so last() picks the rows to compare.
    const auto finished = rowsOf({user("A")}, {{"A", record("A", false)}}, {}, QString("A"));
    EXPECT_EQ(live.last().kind, TranscriptRow::Kind::liveActivity);
    EXPECT_EQ(finished.last().kind, TranscriptRow::Kind::activityHeader);
}

TEST(TranscriptRows, RecordsArePlacedAtTheFirstAnswer)
{
    const QList<ChatMessage> messages = {user("A"), answer("B"), user("C"), user("E"), answer("F")};
    const auto placed = TranscriptTurnSummaries::placements(
        messages, {{"A", record("A")}, {"C", record("C")}, {"E", emptyRecord("E")}});
    // A's record lands on its answer B. C has no answer before E, so its record stays on C itself,
    // and the empty record of E is placed nowhere, not even on F.
    EXPECT_EQ(QSet<QString>(placed.keyBegin(), placed.keyEnd()), QSet<QString>({"B", "C"}));
    EXPECT_EQ(placed["B"].messageID, "A");
}

TEST(TranscriptRows, DaysStartInTheGivenZone)
{
    const QTimeZone paris("Europe/Paris");
    const QTimeZone tokyo("Asia/Tokyo");
    // 2023-11-14 23:59:30 and 2023-11-15 00:00:30 in Paris (UTC+1).
    const double beforeMidnight = QDateTime(QDate(2023, 11, 14), QTime(23, 59, 30), paris).toSecsSinceEpoch();
    const QList<ChatMessage> aroundMidnight = {user("A", beforeMidnight), answer("B", beforeMidnight + 60)};
    EXPECT_EQ(TranscriptDateSections::startingMessageIDs(aroundMidnight, paris), QSet<QString>({"A", "B"}));
    // In Tokyo both are on the morning of the 15th.
    EXPECT_EQ(TranscriptDateSections::startingMessageIDs(aroundMidnight, tokyo), QSet<QString>({"A"}));

    const double morning = QDateTime(QDate(2023, 11, 14), QTime(0, 30), paris).toSecsSinceEpoch();
    // From 00:30, 23 hours lead to 23:30 on the same date: the calendar day counts, not the time
    // elapsed.
    const QList<ChatMessage> sameDay = {user("A", morning), answer("B", morning + 23 * 3600)};
    EXPECT_EQ(TranscriptDateSections::startingMessageIDs(sameDay, paris), QSet<QString>({"A"}));

    const QList<ChatMessage> threeDays = {user("A", morning), answer("B", morning + 86400),
                                          user("C", morning + 2 * 86400)};
    const QSet<QString> starts = TranscriptDateSections::startingMessageIDs(threeDays, paris);
    for (const bool hasOlder : {true, false}) {
        const auto rows = TranscriptRow::make(threeDays, {}, starts, hasOlder, {}, {});
        QList<bool> lines;
        for (const TranscriptRow& row : rows)
            if (row.kind == TranscriptRow::Kind::date) lines.append(row.showsLine);
        // Only the first date row depends on hasOlder: it shows its line when nothing older
        // remains to load, so the lists are false, true, true and then true, true, true.
        EXPECT_EQ(lines, QList<bool>({!hasOlder, true, true}));
    }
}

TEST(TranscriptRows, StoreFollowsItsOneModel)
{
    // Without a model the store keeps the empty presentation.
    TranscriptPresentationStore store;
    EXPECT_EQ(store.current(), TranscriptPresentation());
    QSignalSpy spy(&store, &TranscriptPresentationStore::currentChanged);
    // Observing null while already without a model changes nothing, so no signal may be sent.
    store.observe(nullptr);
    EXPECT_EQ(spy.count(), 0);
}

// Applying any new row list leaves the model equal to it, with the expected kind of change.
TEST(TranscriptRowsModel, AppliesRowListsAsIdDifferences)
{
    TranscriptRowsModel model;
    // The tester checks the model's signals and indexes throughout the test, and in Fatal mode it
    // aborts at the first inconsistency.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);

    QList<ChatMessage> messages;
    // Ids from 100 leave room for an older page numbered from 10, as rows are matched by id and
    // must not collide.
    for (int i = 0; i < 20; ++i) messages.append(i % 2 ? answer(QString::number(100 + i)) : user(QString::number(100 + i)));
    model.apply(rowsOf(messages, {}), "T");
    EXPECT_EQ(resets.count(), 1);
    // Twenty messages and the one date row.
    EXPECT_EQ(model.rowCount(), 21);

    // An older page goes in at the top in one insertion.
    QList<ChatMessage> older;
    for (int i = 0; i < 4; ++i) older.append(i % 2 ? answer(QString::number(10 + i)) : user(QString::number(10 + i)));
    // The date row belongs to the first message, so "date:100" leaves while "date:10" and the four
    // older messages arrive together.
    const auto paged = rowsOf(older + messages, {}, {}, {}, false);
    model.apply(paged, "T");
    EXPECT_EQ(model.rows(), paged);
    EXPECT_EQ(resets.count(), 1);
    ASSERT_EQ(inserts.count(), 1);
    // The arguments of rowsInserted are parent, first and last, so this is the first inserted row.
    EXPECT_EQ(inserts.last().at(1).toInt(), 0);

    // A running turn, then its record: the live row changes in place.
    messages = older + messages + QList<ChatMessage>{user("200")};
    model.apply(rowsOf(messages, {}, {}, QString("200")), "T");
    const int liveRow = model.indexOf("activity-header:200");
    ASSERT_EQ(liveRow, model.rowCount() - 1);
    // Cleared so that the spies hold only what the next apply emits.
    changes.clear();
    inserts.clear();
    messages.append(answer("201"));
    const auto finished = rowsOf(messages, {{"200", record("200")}});
    model.apply(finished, "T");
    EXPECT_EQ(model.rows(), finished);
    // The answer and the card come after the header, so its index must not move; only its kind
    // changes.
    EXPECT_EQ(model.indexOf("activity-header:200"), liveRow);
    EXPECT_EQ(model.data(model.index(liveRow), TranscriptRowsModel::KindRole), "activityHeader");
    EXPECT_FALSE(changes.isEmpty());

    // Random edits of every kind end equal to a fresh build; another chat resets.
    QRandomGenerator random(7);
    for (int round = 0; round < 200; ++round) {
        QList<ChatMessage> edited = messages;
        // The upper bound is excluded, so a round makes one to three edits.
        const int edits = random.bounded(1, 4);
        for (int k = 0; k < edits; ++k) {
            const int at = edited.isEmpty() ? 0 : random.bounded(int(edited.size()));
            switch (random.bounded(4)) {
            case 0:
                if (!edited.isEmpty()) edited.removeAt(at);
                break;
            case 1:
                // Round and edit number together make an id that has not been used before, which
                // keeps row ids unique.
                edited.insert(at, user(QStringLiteral("n%1-%2").arg(round).arg(k)));
                break;
            case 2:
                // Changes the content but not the id, so the model has to notice more than added
                // or removed ids.
                if (!edited.isEmpty()) edited[at].text += QStringLiteral(" (modifié)");
                break;
            case 3:
                if (edited.size() > 1) edited.move(at, random.bounded(int(edited.size())));
                break;
            }
        }
        QHash<QString, TurnChanges> records;
        // About a third of the user messages get a record, and about half of those records have
        // files.
        for (const ChatMessage& m : edited)
            if (m.role == "user" && random.bounded(3) == 0) records.insert(m.id, record(m.id, random.bounded(2)));
        QSet<QString> expanded;
        // Only turns with a record can be expanded here, each with an even chance.
        for (const QString& id : records.keys())
            if (random.bounded(2)) expanded.insert(id);
        const auto rows = rowsOf(edited, records, expanded);
        model.apply(rows, "T");
        ASSERT_EQ(model.rows(), rows) << round;
        // Edits pile up: the next round starts from this list, which the model now shows.
        messages = edited;
    }
    // Counted afresh here because the check concerns only the change of chat from "T" to "U".
    const int resetsBefore = int(resets.count());
    model.apply(rowsOf({user("X")}, {}), "U");
    EXPECT_EQ(resets.count(), resetsBefore + 1);
}
} // namespace
