/*
 * Checks what is kept about a turn: the file changes attributed to it, the list of its subagents,
 * the timeline row made from a partial reply, and the records of finished, restored or placeholder
 * turns. Small builders make rows, a computed change record and subagent updates with fixed
 * values, so the tests can compare whole records or single fields. Dates are plain seconds, which
 * lets a duration be checked by subtraction. The subagent test is one long sequence in which each
 * call works on the list left by the call before it, so its steps cannot be reordered.
 */
#include "state/turns/TurnRecords.h"

#include "platform/Graphemes.h"

#include <gtest/gtest.h>

namespace {
using Kind = ActivityTimelineEvent::Kind;

ActivityTimelineEvent row(const QString& id, Kind kind)
{
    ActivityTimelineEvent event;
    event.id = id;
    event.kind = kind;
    event.title = id;
    return event;
}

// Both trees and one file are filled in, so the attribution test can tell a record that was kept
// whole from one whose changes were dropped.
TurnChanges computed()
{
    TurnChanges changes;
    changes.messageID = "M";
    changes.threadID = "T";
    changes.capturedAt = Date{50};
    changes.files = {TurnFileChange{"a.txt", "M", 2, 1}};
    changes.beforeTree = "b";
    changes.afterTree = "c";
    return changes;
}

// Leaving out the name stands for a provider that gave none, which is how the tests reach the
// numbered fallback name.
SubagentUpdate update(const QString& id, SubagentStatus status, std::optional<QString> name = std::nullopt)
{
    return SubagentUpdate{id, std::move(name), status, Provider::claude};
}
} // namespace

TEST(TurnRecordsTest, FileChangesCountOnlyWhenAToolRan)
{
    const TurnChanges withTool = attributedTurnChanges(computed(), {row("m", Kind::message), row("t", Kind::tool)});
    EXPECT_EQ(withTool, computed());

    // The error is added here to show that dropping the files and trees leaves the error and the
    // capture date alone. Reasoning rows, like message rows, do not count as a tool.
    TurnChanges talked = computed();
    talked.error = "e";
    const TurnChanges bare = attributedTurnChanges(talked, {row("m", Kind::message), row("r", Kind::reasoning)});
    EXPECT_TRUE(bare.files.isEmpty());
    EXPECT_FALSE(bare.beforeTree);
    EXPECT_FALSE(bare.afterTree);
    EXPECT_EQ(bare.error, "e");
    EXPECT_EQ(bare.capturedAt, Date{50});
}

TEST(TurnRecordsTest, SubagentUpdates)
{
    QList<SubagentRecord> records;
    // An id never seen before whose first update already reports an end must not create a record,
    // and the empty result tells the caller that nothing changed.
    EXPECT_FALSE(applySubagentUpdate(records, update("x", SubagentStatus::completed), Date{1})) << "unknown, ended";
    EXPECT_TRUE(records.isEmpty());

    ASSERT_TRUE(applySubagentUpdate(records, update("a", SubagentStatus::running, "Explorateur"), Date{1}));
    ASSERT_TRUE(applySubagentUpdate(records, update("b", SubagentStatus::running), Date{2}));
    // The list already holds "a" and "b" and this update has no name, so the new record is
    // expected to be called "Sous-agent 3".
    const auto third = applySubagentUpdate(records, update("c", SubagentStatus::running), Date{3});
    ASSERT_TRUE(third);
    EXPECT_EQ(third->name, "Sous-agent 3");

    const ActivityTimelineEvent started = subagentTimelineEvent(*third, Date{3});
    // The status is part of the row id, so the start and the end of one subagent are two separate
    // timeline rows.
    EXPECT_EQ(started.id, "subagent:c:running");
    EXPECT_EQ(started.title, "Sous-agent 3 : exécution lancée");
    EXPECT_EQ(started.kind, Kind::tool);
    EXPECT_EQ(started.symbolName, "person.2");
    EXPECT_FALSE(started.isComplete);

    // The fallback name gives way to the first name the provider sends; the next update shows that
    // a later name is ignored while the status and date still move on.
    const auto renamed = applySubagentUpdate(records, update("c", SubagentStatus::running, "Testeur"), Date{4});
    EXPECT_EQ(renamed->name, "Testeur");
    const auto kept = applySubagentUpdate(records, update("c", SubagentStatus::completed, "Autre"), Date{5});
    EXPECT_EQ(kept->name, "Testeur") << "a provider name is never replaced";
    EXPECT_EQ(kept->updatedAt, Date{5});

    // An ended subagent cannot go back to running, so a late update is refused and the record
    // stays completed. The change from completed to failed just after it is accepted.
    EXPECT_FALSE(applySubagentUpdate(records, update("c", SubagentStatus::running), Date{6})) << "back to running";
    EXPECT_EQ(records[2].status, SubagentStatus::completed);
    const auto failed = applySubagentUpdate(records, update("c", SubagentStatus::failed), Date{7});
    const ActivityTimelineEvent failure = subagentTimelineEvent(*failed, Date{7});
    EXPECT_EQ(failure.id, "subagent:c:failed");
    EXPECT_TRUE(failure.title.endsWith("échec"));
    EXPECT_TRUE(failure.isComplete);
}

TEST(TurnRecordsTest, PartialReplyRow)
{
    TurnCheckpoint checkpoint;
    checkpoint.messageID = "M";
    checkpoint.updatedAt = Date{9};
    checkpoint.text = "  \n\t ";
    EXPECT_FALSE(partialReplyEvent(checkpoint));

    // Leading line feeds are skipped and the title comes from the first line with text, cut from
    // 300 to 240 characters. The detail keeps the whole text, blank lines included, because this
    // reply is short.
    checkpoint.text = "\n\n" + QString(300, 'x') + "\nsuite";
    const auto event = partialReplyEvent(checkpoint);
    ASSERT_TRUE(event);
    EXPECT_EQ(event->id, "checkpoint:partial:M");
    EXPECT_EQ(event->title, QString(240, 'x'));
    EXPECT_EQ(event->detail, checkpoint.text);
    EXPECT_EQ(event->kind, Kind::message);
    EXPECT_EQ(event->symbolName, "text.bubble");
    EXPECT_EQ(event->timestamp, Date{9});
    EXPECT_TRUE(event->isComplete);

    // The title's limit counts user-perceived characters, not UTF-16 units.
    const QString emoji = QStringLiteral("😀");
    // Three emoji of two UTF-16 units each and two joiners make 8 units that the reader sees as
    // one character, so the 240 kept from 250 are 1920 units long.
    const QString family = QStringLiteral("👩\u200D👩\u200D👧");
    // The first case takes 400 UTF-16 units but stays whole, being only 200 characters. In the
    // third, 239 letters leave room for exactly one of the three emoji.
    const struct {
        const char* name;
        QString line;
        QString title;
    } titles[] = {
        {"200 emoji", emoji.repeated(200), emoji.repeated(200)},
        {"300 emoji", emoji.repeated(300), emoji.repeated(240)},
        {"239 letters then emoji", QString(239, 'x') + emoji.repeated(3), QString(239, 'x') + emoji},
        {"joined emoji count once", family.repeated(250), family.repeated(240)},
    };
    for (const auto& c : titles) {
        SCOPED_TRACE(c.name);
        checkpoint.text = c.line + "\nsuite";
        const auto cut = partialReplyEvent(checkpoint);
        ASSERT_TRUE(cut);
        EXPECT_EQ(cut->title, c.title);
    }
}

// A long reply cut off by a kill or a full disk comes back as the relaunched turn's row: what the
// timeline lays out stays short however long the reply, while the reply itself is untouched.
TEST(TurnRecordsTest, PartialReplyRowOfALongReplyKeepsAShortDetail)
{
    const QString family = QStringLiteral("👩\u200D👩\u200D👧");
    // The first three texts each hold 6,291,456 characters, with no break, with spaces only, or
    // with a line feed every six. "mot " is four characters, so 60 repeats fill the 240 of the
    // title, last space included.
    const struct {
        const char* name;
        QString text;
        QString title;
    } cases[] = {
        {"6 MB without a space or a line feed", QString(6 << 20, 'x'), QString(240, 'x')},
        {"6 MB of words on few lines", QStringLiteral("mot ").repeated(3 << 19), QStringLiteral("mot ").repeated(60)},
        {"a million short lines", QStringLiteral("ligne\n").repeated(1 << 20), QStringLiteral("ligne")},
        {"joined emoji", family.repeated(20000), family.repeated(240)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TurnCheckpoint checkpoint;
        checkpoint.messageID = "M";
        checkpoint.text = c.text;
        const auto event = partialReplyEvent(checkpoint);
        ASSERT_TRUE(event);
        EXPECT_EQ(event->title, c.title);
        ASSERT_TRUE(event->detail);
        const QString& detail = *event->detail;
        EXPECT_TRUE(detail.endsWith(QChar(0x2026)));
        // The extra character is the ellipsis that marks the cut.
        EXPECT_LE(characterCount(detail), timelineDetailCharacters + 1);
        // Line feeds separate lines, so a detail of n lines holds n - 1 of them and the comparison
        // has to be strict.
        EXPECT_LT(detail.count(u'\n'), timelineDetailLines);
        EXPECT_TRUE(c.text.startsWith(detail.chopped(1))) << "cut between two characters of the reply";
        EXPECT_EQ(checkpoint.text.size(), c.text.size());
    }
}

TEST(TurnRecordsTest, FinishedRecordCarriesWhatTheDisplaySaw)
{
    const QList<ActivityTimelineEvent> timeline{row("m", Kind::message), row("t", Kind::tool), row("t", Kind::tool),
                                                row("r", Kind::reasoning)};
    // With the flag set, the subagent still running becomes completed and keeps its own date,
    // while the failed one is left as it is.
    const QList<SubagentRecord> subagents = settledSubagents(
        {SubagentRecord{"a", "A", SubagentStatus::running, Provider::claude, Date{1}},
         SubagentRecord{"b", "B", SubagentStatus::failed, Provider::claude, Date{2}}},
        true);
    EXPECT_EQ(subagents[0].status, SubagentStatus::completed);
    EXPECT_EQ(subagents[0].updatedAt, Date{1});
    EXPECT_EQ(subagents[1].status, SubagentStatus::failed);
    // A record that is already completed keeps its status when the flag is false.
    EXPECT_EQ(settledSubagents(subagents.mid(0, 1), false)[0].status, SubagentStatus::completed);

    // The turn runs from 100 to 190.9, and the expected 90 shows that the 90.9 seconds are cut
    // down, not rounded up to 91.
    const TurnFinishFacts facts{{"Analyse la demande", "Lit a.txt", "Réfléchit", "Réfléchit encore"},
                                timeline,
                                subagents,
                                Date{100},
                                Date{190.9},
                                ImageGenerationRequest{"img", std::nullopt}};
    const TurnChanges record = finishedTurnChanges(computed(), facts);
    EXPECT_EQ(record.files, computed().files);
    EXPECT_EQ(record.activities, (QStringList{"Lit a.txt", "Réfléchit encore"}));
    EXPECT_EQ(record.timelineEvents, timeline);
    EXPECT_EQ(record.executionDurationSeconds, 90);
    // Four rows give 2 messages, 1 action and 3 events in all: the two tool rows share the id "t".
    EXPECT_EQ(record.intermediateMessageCount, 2);
    EXPECT_EQ(record.intermediateActionCount, 1);
    EXPECT_EQ(record.intermediateEventCount, 3);
    EXPECT_EQ(record.subagents, subagents);
    EXPECT_EQ(record.imageRequest->modelID, "img");

    TurnFinishFacts early = facts;
    // Ending at 40 after a start at 100 would give -60 seconds, so the duration is held at 0.
    early.completedAt = Date{40};
    EXPECT_EQ(finishedTurnChanges(computed(), early).executionDurationSeconds, 0);
}

TEST(TurnRecordsTest, RecordsOfRestoredAndPlaceholderTurns)
{
    EXPECT_EQ(placeholderTurnChanges("M", "T", Date{3}, false).error, "Résumé Git indisponible pour ce tour");
    EXPECT_FALSE(placeholderTurnChanges("M", "T", Date{3}, true).error);

    TurnCheckpoint checkpoint;
    checkpoint.messageID = "M";
    checkpoint.threadID = "T";
    checkpoint.startedAt = Date{10};
    checkpoint.updatedAt = Date{75.5};
    checkpoint.activities = {"Lit"};
    checkpoint.timelineEvents = {row("t", Kind::tool)};
    checkpoint.subagents = {SubagentRecord{"a", "A", SubagentStatus::running, Provider::ravev, Date{1}}};
    checkpoint.providerCompletedAt = Date{70};

    const TurnChanges answered = answeredTurnChanges(checkpoint);
    EXPECT_EQ(answered.capturedAt, Date{75.5});
    // From 10 to 75.5 is 65.5 seconds, stored as 65. An answered turn is dated by the last update
    // of its checkpoint, whereas the finished one below takes the time the provider completed, 70,
    // and leaves its duration and subagents unset.
    EXPECT_EQ(answered.executionDurationSeconds, 65);
    EXPECT_EQ(answered.subagents, checkpoint.subagents);
    EXPECT_FALSE(answered.error);
    EXPECT_TRUE(answered.files.isEmpty());

    const TurnChanges finished = restoredFinishChanges(checkpoint);
    EXPECT_EQ(finished.capturedAt, Date{70});
    EXPECT_EQ(finished.error, "Résumé Git indisponible après la reprise du tour");
    EXPECT_EQ(finished.timelineEvents, checkpoint.timelineEvents);
    EXPECT_FALSE(finished.subagents);
    EXPECT_FALSE(finished.executionDurationSeconds);

    EXPECT_EQ(generatedImageAttachmentName("/x/image-1.png"), "Image créée.png");
    // Only the extension comes from the path, so a path without one gives a name that ends with
    // the dot.
    EXPECT_EQ(generatedImageAttachmentName("/x/image"), "Image créée.");
}
