/*
 * Drives RuntimeDisplay with a clock moved by hand, so batching is tested without real waiting.
 * Text, status, activities and timeline rows go in as pending state, and advancing the clock by
 * the batch delay shows them together with at most one changed signal. Final texts, take calls and
 * checkpoints are then checked to settle or include pending state without that wait. Expected rows
 * are built with the same helper as the input, so whole rows can be compared.
 */
#include "runtime/RuntimeDisplay.h"
#include "support/ManualClock.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {
using Kind = ActivityTimelineEvent::Kind;

ActivityTimelineEvent row(const QString& id, Kind kind, const QString& title, std::optional<QString> detail,
                          double time, bool complete = false)
{
    ActivityTimelineEvent event;
    event.id = id;
    event.kind = kind;
    event.title = title;
    event.detail = std::move(detail);
    event.timestamp = Date{time};
    event.isComplete = complete;
    return event;
}

// Member order matters: the clock comes first so that the display takes its start time from it,
// and the signal spy comes last because it needs a display that already exists.
class RuntimeDisplayTest : public testing::Test {
protected:
    ManualClock clock;
    RuntimeDisplay display;
    QSignalSpy changes{&display, &RuntimeDisplay::changed};

    // Moves the clock by exactly one delay, enough to run whatever batch is scheduled at that
    // moment.
    void batch() { clock.advance(RuntimeDisplay::batchDelay); }
};
} // namespace

TEST_F(RuntimeDisplayTest, StartsPreparing)
{
    EXPECT_EQ(display.status(), "Prépare la requête…");
    EXPECT_EQ(display.startedAt(), clock.now());
    EXPECT_EQ(display.timelineRevision(), 0);
    EXPECT_EQ(clock.pendingCount(), 0);
}

TEST_F(RuntimeDisplayTest, TextArrivesInOneBatchPerInterval)
{
    display.append("");
    EXPECT_EQ(clock.pendingCount(), 0);

    display.append("a");
    clock.advance(0.05);
    display.append("b");
    clock.advance(0.05);
    display.append("c");
    EXPECT_EQ(display.text(), "");
    // This makes 0.13 s since "a" but only 0.03 s since "c". The text appears now because the
    // delay counts from the first pending change; a delay restarted by each append would still
    // show nothing.
    clock.advance(0.03);
    EXPECT_EQ(display.text(), "abc");
    EXPECT_EQ(changes.count(), 1);

    display.append("d");
    batch();
    EXPECT_EQ(display.text(), "abcd");
    EXPECT_EQ(changes.count(), 2);
}

TEST_F(RuntimeDisplayTest, StatusAndActivities)
{
    display.setStatus("Prépare la requête…");
    EXPECT_EQ(clock.pendingCount(), 0) << "the shown status again schedules nothing";

    // Only a repeat of the latest activity is dropped: the second "Lit a" goes, but the one after
    // "Lit b" stays. Each activity also becomes the status, which is why "Travaille" is never
    // shown.
    display.setStatus("Travaille");
    display.setStatus("Travaille");
    display.addActivity("Lit a");
    display.addActivity("Lit a");
    display.addActivity("Lit b");
    display.addActivity("Lit a");
    // All the calls above share one scheduled batch.
    EXPECT_EQ(clock.pendingCount(), 1);
    batch();
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(display.status(), "Lit a");
    EXPECT_EQ(display.activities(), QStringList({"Lit a", "Lit b", "Lit a"}));

    display.addActivity("Lit a"); // same last line: only the status would change, and it has not
    EXPECT_EQ(clock.pendingCount(), 0);

    display.setStatus("x");
    display.setStatus("Lit a"); // back to the shown status before the batch
    batch();
    EXPECT_EQ(changes.count(), 1) << "a batch that changes nothing visible stays silent";
}

TEST_F(RuntimeDisplayTest, KeepsTheNewest128Activities)
{
    for (int i = 0; i < 200; ++i) display.addActivity(QString::number(i));
    batch();
    ASSERT_EQ(display.activities().size(), 128);
    // 200 added less 128 kept drops 0 to 71, so the list starts at 72. The limit must hold even
    // when everything arrives within one batch.
    EXPECT_EQ(display.activities().first(), "72");
    EXPECT_EQ(display.activities().last(), "199");
    EXPECT_EQ(changes.count(), 1);
}

TEST_F(RuntimeDisplayTest, MergesRowsByIDKeepingFirstTimestampAndDetail)
{
    const auto first = row("r1", Kind::tool, "Exécute", QStringLiteral("ls -l"), 10);
    // The later state of r1 brings a new title and completion but no detail. The merged row keeps
    // the detail "ls -l" and the time 10 from the first state.
    const auto second = row("r1", Kind::tool, "Exécuté", std::nullopt, 20, true);
    const auto expected = row("r1", Kind::tool, "Exécuté", QStringLiteral("ls -l"), 10, true);

    // A row can merge with one already shown or with one still pending; both paths must give the
    // same result.
    for (const bool shownFirst : {false, true}) {
        SCOPED_TRACE(shownFirst ? "first row already shown" : "both rows pending");
        RuntimeDisplay fresh;
        fresh.addTimelineEvent(first);
        if (shownFirst) batch();
        fresh.addTimelineEvent(row("r2", Kind::message, "Bonjour", std::nullopt, 15));
        fresh.addTimelineEvent(second);
        batch();
        ASSERT_EQ(fresh.timelineEvents().size(), 2);
        // r1 stays ahead of r2 although its last update came later: a merge keeps the row's place.
        EXPECT_EQ(fresh.timelineEvents()[0], expected);
        EXPECT_EQ(fresh.timelineEvents()[1].id, "r2");
        // The revision rises once for each batch that changes the timeline, not once for each row.
        EXPECT_EQ(fresh.timelineRevision(), shownFirst ? 2 : 1);
        EXPECT_EQ(fresh.timelineCounts(), (TurnActivityCounts{1, 1}));
    }
}

TEST_F(RuntimeDisplayTest, SummaryFollowsMessageRows)
{
    display.addTimelineEvent(row("m1", Kind::message, "Un", std::nullopt, 1));
    display.addTimelineEvent(row("t1", Kind::tool, "Outil", QStringLiteral("sortie"), 2));
    display.addTimelineEvent(row("m2", Kind::message, "Deux", QStringLiteral("Deux, en détail"), 3));
    batch();
    // Each message row gives its detail, or its title when it has none, joined without a
    // separator. The tool row between them adds nothing.
    EXPECT_EQ(display.timelineMessageText(), "UnDeux, en détail");

    // An earlier row changing re-joins the text after it; a row turning into a tool leaves it.
    display.addTimelineEvent(row("m1", Kind::message, "Un", QStringLiteral("Un bis"), 4));
    batch();
    EXPECT_EQ(display.timelineMessageText(), "Un bisDeux, en détail");
    // A row's kind can change on update. m2 no longer counts as a message, so its text leaves the
    // summary even though it gave text before.
    display.addTimelineEvent(row("m2", Kind::tool, "Deux", std::nullopt, 5));
    display.addTimelineEvent(row("m3", Kind::reasoning, "Pense", std::nullopt, 6));
    batch();
    EXPECT_EQ(display.timelineMessageText(), "Un bis");
    EXPECT_EQ(display.timelineCounts(), (TurnActivityCounts{2, 2}));
    // The running counts must match a fresh count over the same rows, also after a row has changed
    // kind.
    EXPECT_EQ(display.timelineCounts(), TurnActivityCounts::from(display.timelineEvents()));
}

TEST_F(RuntimeDisplayTest, FinalTextReplacesStreamAndDropsTheRepeatedMessageRow)
{
    display.append("partiel");
    // The title equals the first non-blank line of the final text below, without its leading
    // spaces, and that makes this row a repeat of the answer.
    display.addTimelineEvent(row("m1", Kind::message, "Réponse", QStringLiteral("Réponse\ncomplète"), 1));
    batch();
    ASSERT_EQ(display.timelineEvents().size(), 1);
    const int before = changes.count();

    // Still pending when the final text arrives, so it must be discarded and not added to that
    // text by a later batch.
    display.append("encore");
    display.setFinal("\n  Réponse\ncomplète");
    EXPECT_EQ(display.text(), "\n  Réponse\ncomplète");
    EXPECT_TRUE(display.hasFinalResponse());
    EXPECT_TRUE(display.timelineEvents().isEmpty());
    // One revision for the batch that added the row and one for its removal.
    EXPECT_EQ(display.timelineRevision(), 2);
    EXPECT_EQ(display.timelineMessageText(), "");
    // A final text is announced at once, with a single signal for both the new text and the
    // removed row.
    EXPECT_EQ(changes.count(), before + 1);
    batch();
    EXPECT_EQ(display.text(), "\n  Réponse\ncomplète") << "the dropped stream never shows";

    display.setFinal("\n  Réponse\ncomplète");
    EXPECT_EQ(changes.count(), before + 1) << "the same final text again changes nothing";

    // A matching pending row is removed before it ever shows.
    display.addTimelineEvent(row("m2", Kind::message, "Autre", std::nullopt, 2));
    display.addTimelineEvent(row("m3", Kind::message, "Fin", std::nullopt, 3));
    display.setFinal("Fin");
    batch();
    // m2 was pending at the same time but has another title, so it survives and shows with the
    // batch.
    ASSERT_EQ(display.timelineEvents().size(), 1);
    EXPECT_EQ(display.timelineEvents()[0].id, "m2");
}

TEST_F(RuntimeDisplayTest, FinalKeyIsTheFirst240Characters)
{
    const QString longLine = QString(300, QLatin1Char('x'));
    // The title is the first 240 of the line's 300 characters. It matches only if the final text's
    // line is cut to that same length.
    display.addTimelineEvent(row("m1", Kind::message, longLine.left(240), std::nullopt, 1));
    display.setFinal(longLine + "\nsuite");
    // Taking the rows includes pending ones, so no batch is needed first.
    EXPECT_TRUE(display.takeTimelineEvents().isEmpty());
}

TEST(RuntimeDisplayFinalKey, IsCutFromTheFirstLineHoweverLongItIs)
{
    // A character of six units: 240 of them run past the start of the line first read.
    const QString accented = QStringLiteral("e\u0301\u0301\u0301\u0301\u0301");
    // One flag is a single character made of two regional indicators, four UTF-16 units in all, so
    // 240 flags take 960 units. Cutting by units, or between the two indicators, would give
    // another key.
    const QString flag = QStringLiteral("\U0001F1EB\U0001F1F7");
    // Leading blank lines and spaces are skipped, but the line ends only at \n, so trailing spaces
    // and a \r stay in the key.
    struct Case {
        const char* name;
        QString text;
        QString key;
    } cases[] = {
        {"a first line of 100,000 characters", QString(100'000, u'x') + "\nsuite", QString(240, u'x')},
        {"characters of several units", accented.repeated(300) + "\nsuite", accented.repeated(240)},
        {"pairs of regional indicators", flag.repeated(1000), flag.repeated(240)},
        {"blank lines and spaces before it", "\n\n  Titre court  \r\nsuite", "Titre court  \r"},
        {"a text of one short line", "Fin", "Fin"},
    };
    for (const Case& c : cases) {
        ManualClock clock;
        RuntimeDisplay display;
        // This title is the key plus one character. It has to stay, which shows that the match is
        // on the whole title and not on its beginning.
        display.addTimelineEvent(row("other", Kind::message, c.key + "!", std::nullopt, 1));
        display.addTimelineEvent(row("match", Kind::message, c.key, std::nullopt, 2));
        display.setFinal(c.text);
        const QList<ActivityTimelineEvent> rows = display.takeTimelineEvents();
        ASSERT_EQ(rows.size(), 1) << c.name;
        EXPECT_EQ(rows[0].id, "other") << c.name;
    }
}

TEST_F(RuntimeDisplayTest, TakeOperations)
{
    display.append("vu");
    batch();
    display.append(" et pas vu");
    // The pending text joins the shown one in place, and the whole is given without a copy.
    const QString taken = display.takeText();
    EXPECT_EQ(taken, "vu et pas vu");
    // constData never detaches a shared QString, so equal pointers prove that both strings use one
    // buffer.
    EXPECT_EQ(taken.constData(), display.text().constData());
    // The text taken above must not be added again by a batch scheduled before the take.
    batch();
    EXPECT_EQ(display.text(), "vu et pas vu");

    display.addActivity("a");
    display.addTimelineEvent(row("r", Kind::tool, "t", std::nullopt, 1));
    EXPECT_EQ(display.takeActivities(), QStringList{"a"});
    EXPECT_EQ(display.takeTimelineEvents().size(), 1);
    // The takes have absorbed all pending state, so no batch may remain scheduled.
    EXPECT_EQ(clock.pendingCount(), 0);
}

TEST_F(RuntimeDisplayTest, CheckpointRoundTrip)
{
    display.append("texte");
    batch();
    display.append(" en attente");
    display.addActivity("activité");
    display.addTimelineEvent(row("r", Kind::tool, "t", QStringLiteral("d"), 1));
    batch();
    display.addTimelineEvent(row("r", Kind::tool, "t2", std::nullopt, 2, true));
    display.setStatus("statut en attente");
    clock.advance(5);
    // advance() ran the batches; start new pending state for the checkpoint to include.
    display.append(" plus");
    display.setStatus("dernier");
    display.addActivity("autre");

    const QList<SubagentRecord> subagents{{"s", "Aide", SubagentStatus::running, Provider::claude, Date{3}}};
    const TurnCheckpoint saved = display.checkpoint("M", "T", QStringLiteral("session"), subagents, 2, true);
    EXPECT_EQ(saved.messageID, "M");
    EXPECT_EQ(saved.threadID, "T");
    EXPECT_EQ(saved.providerSessionID, "session");
    EXPECT_EQ(saved.subagents, subagents);
    EXPECT_EQ(saved.recoveryAttempts, 2);
    EXPECT_EQ(saved.startedAt, display.startedAt());
    EXPECT_EQ(saved.updatedAt, clock.now());
    EXPECT_EQ(saved.text, "texte en attente plus");
    EXPECT_EQ(saved.status, "autre");
    EXPECT_EQ(saved.activities, QStringList({"activité", "autre"}));
    ASSERT_EQ(saved.timelineEvents.size(), 1);
    // The title and completion come from the second state, the detail and time 1 from the first,
    // so the checkpoint saves the merged row.
    EXPECT_EQ(saved.timelineEvents[0], row("r", Kind::tool, "t2", QStringLiteral("d"), 1, true));
    EXPECT_EQ(saved.finalResponseReceived, false);
    EXPECT_FALSE(saved.remoteOffset || saved.baselineGitTree || saved.providerFinalCandidate || saved.imageRequest);
    // The last argument here leaves the timeline out of the checkpoint.
    EXPECT_TRUE(display.checkpoint("M", "T", std::nullopt, {}, 0, false).timelineEvents.isEmpty());

    // Moves time on so that a restored display taking its start from the clock would differ from
    // the saved start.
    clock.advance(60);
    TurnCheckpoint stored = saved;
    // A checkpoint may lack this value; restoring must then count as no final response.
    stored.finalResponseReceived.reset();
    // A stored timeline with a repeated id still gives a consistent display.
    stored.timelineEvents.append(row("r", Kind::message, "again", std::nullopt, 9));
    RuntimeDisplay restored(stored);
    EXPECT_EQ(restored.startedAt(), display.startedAt());
    EXPECT_EQ(restored.text(), "texte en attente plus");
    EXPECT_FALSE(restored.hasFinalResponse());
    EXPECT_EQ(restored.status(), "autre");
    EXPECT_EQ(restored.timelineRevision(), 0);
    ASSERT_EQ(restored.timelineEvents().size(), 1);
    EXPECT_EQ(restored.timelineEvents()[0].title, "again");
    // The repeated row brings the message kind and the title "again" but no detail, so it keeps
    // "d" from the first, and a detail goes before a title in this text.
    EXPECT_EQ(restored.timelineMessageText(), "d");
    // Adding the same id once more must find the restored row and not create a second one.
    restored.addTimelineEvent(row("r", Kind::message, "final", std::nullopt, 10));
    EXPECT_EQ(restored.takeTimelineEvents().size(), 1);
}

TEST_F(RuntimeDisplayTest, AStreamingRowStaysOneRowAcrossBatches)
{
    // The newest row streams state after state, pending and shown; the pending positions start
    // again with each batch, so an id pending in an earlier batch is no longer pending.
    display.addTimelineEvent(row("r1", Kind::message, "a", std::nullopt, 1));
    display.addTimelineEvent(row("r1", Kind::message, "ab", std::nullopt, 2));
    batch();
    display.addTimelineEvent(row("r1", Kind::message, "abc", std::nullopt, 3));
    display.addTimelineEvent(row("r2", Kind::tool, "Outil", std::nullopt, 4));
    display.addTimelineEvent(row("r1", Kind::message, "abcd", std::nullopt, 5));
    batch();
    // r3 takes the first pending position, which r1 held in both earlier batches. An r1 position
    // left over from them would send the next update into r3's row.
    display.addTimelineEvent(row("r3", Kind::reasoning, "Pense", std::nullopt, 6));
    display.addTimelineEvent(row("r1", Kind::message, "abcde", std::nullopt, 7));
    display.addTimelineEvent(row("r3", Kind::reasoning, "Pensé", std::nullopt, 8, true));
    batch();

    // Each row has its latest title but the time of its first state: r1 keeps 1 after five states
    // and r3 keeps 6.
    const QList<ActivityTimelineEvent> expected = {row("r1", Kind::message, "abcde", std::nullopt, 1),
                                                   row("r2", Kind::tool, "Outil", std::nullopt, 4),
                                                   row("r3", Kind::reasoning, "Pensé", std::nullopt, 6, true)};
    EXPECT_EQ(display.timelineEvents(), expected);
    EXPECT_EQ(display.timelineRevision(), 3);
    EXPECT_EQ(display.timelineMessageText(), "abcde");
}

// A saver reads the reply in pieces: textFrom gives the shown and pending reply from any
// position, and the lineage holds while the reply only grows, whether a final text carries it
// further or not.
TEST_F(RuntimeDisplayTest, ReplyReadInPiecesKeepsItsLineageWhileItOnlyGrows)
{
    const auto whole = [&] { return display.textFrom(0); };
    const auto piecesAgree = [&] {
        const QString reply = whole();
        EXPECT_EQ(display.textLength(), reply.size());
        for (qsizetype from = -1; from <= reply.size() + 1; ++from) {
            // A negative position counts as the start. It is raised to 0 here because QString::mid
            // with a negative position takes the missing part off the count: mid(-1, 3) gives two
            // characters.
            const qsizetype start = std::max<qsizetype>(from, 0);
            EXPECT_EQ(display.textFrom(from), reply.mid(start)) << from;
            for (qsizetype count = 0; count <= reply.size() + 1; ++count)
                EXPECT_EQ(display.textFrom(from, count), reply.mid(start, count)) << from << " " << count;
        }
    };
    const quint64 first = display.textLineage();
    EXPECT_NE(first, 0u);
    EXPECT_NE(RuntimeDisplay().textLineage(), first) << "each display has its own lineage";

    display.append("Bonjour ");
    piecesAgree(); // all pending
    batch();
    display.append("le monde");
    piecesAgree(); // shown and pending
    EXPECT_EQ(whole(), "Bonjour le monde");
    // With the last argument false the checkpoint leaves the reply out, for a saver that stores it
    // in pieces; by default it holds the shown and pending text.
    EXPECT_TRUE(display.checkpoint("M", "T", std::nullopt, {}, 0, false, false).text.isEmpty());
    EXPECT_EQ(display.checkpoint("M", "T", std::nullopt, {}, 0, false).text, "Bonjour le monde");
    EXPECT_EQ(display.textLineage(), first);

    // The cases run in order on one display, each starting from the final text before it, so their
    // order matters. "Sal" is the beginning of "Salut" but still needs a new lineage: a reader
    // that already has five characters would hold two that are gone.
    const struct {
        const char* name;
        QString finalText;
        bool keepsLineage;
    } finals[] = {
        {"carries the streamed reply further", "Bonjour le monde !", true},
        {"the same text again", "Bonjour le monde !", true},
        {"replaces it", "Salut", false},
        {"shorter than what was streamed", "Sal", false},
    };
    for (const auto& c : finals) {
        // Read again for each case, since a replaced reply changes it for the cases that follow.
        const quint64 before = display.textLineage();
        display.setFinal(c.finalText);
        EXPECT_EQ(whole(), c.finalText) << c.name;
        EXPECT_EQ(display.textLineage() == before, c.keepsLineage) << c.name;
        piecesAgree();
    }
}
