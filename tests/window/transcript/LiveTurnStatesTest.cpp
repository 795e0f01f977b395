#include "runtime/RuntimeDisplay.h"
#include "support/ManualClock.h"
#include "window/transcript/AssistantMessageBody.h"
#include "window/transcript/EditMessageSheet.h"
#include "window/transcript/LiveTurnChangesBadge.h"
#include "window/transcript/WorkingState.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QThreadPool>
#include <gtest/gtest.h>
#include <memory>

namespace {
TEST(WorkingState, RunningLine)
{
    const Date start{1'800'000'000.0};
    const struct {
        double elapsed;
        TurnActivityCounts counts;
        const char* preference;
        const char* line;
    } cases[] = {
        {12, {1, 3}, "fr", "En cours depuis 12 s · 1 message · 3 actions"},
        {65.9, {0, 0}, "fr", "En cours depuis 1 min 5 s"},
        {3725, {2, 1}, "fr", "En cours depuis 1 h 2 min 5 s · 2 messages · 1 action"},
        // A start in the future (the clock was set back) reads 0 s.
        {-30, {1, 0}, "fr", "En cours depuis 0 s · 1 message"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WorkingState::runningLine(start, Date{start.secondsSince1970 + c.elapsed}, c.counts,
                                            QString::fromUtf8(c.preference)),
                  QString::fromUtf8(c.line))
            << c.elapsed;
}

TEST(WorkingState, StreamedTextNotAlreadyInTheTimeline)
{
    const struct {
        const char* text;
        const char* timeline;
        const char* remainder;
    } cases[] = {
        {"Je regarde.Voici la suite", "Je regarde.", "Voici la suite"},
        {"Je regardE.Voici", "Je regarde.", "Je regardE.Voici"},
        {"Je regarde.", "Je regarde.", ""},
        {"Tout le texte", "", "Tout le texte"},
        {"Je regarde.\n", "Je regarde.", "\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WorkingState::streamedTextNotAlreadyInTimeline(QString::fromUtf8(c.text), QString::fromUtf8(c.timeline)),
                  QString::fromUtf8(c.remainder))
            << c.text;
}

TEST(WorkingState, FollowsTheDisplay)
{
    ManualClock clock;
    RuntimeDisplay display;
    WorkingState state;
    state.setAppLanguage(QStringLiteral("fr"));
    QSignalSpy timeline(&state, &WorkingState::timelineChanged);
    QSignalSpy lines(&state, &WorkingState::runningLineChanged);
    QSignalSpy content(&state, &WorkingState::contentChanged);
    state.setDisplay(&display);
    EXPECT_EQ(state.activityMode(), "status");
    EXPECT_EQ(state.runningLine(), "En cours depuis 0 s");
    EXPECT_FALSE(state.hasRemainder());

    // The 1 s tick changes the running line only.
    timeline.clear();
    lines.clear();
    content.clear();
    clock.advance(1.0);
    EXPECT_EQ(state.runningLine(), "En cours depuis 1 s");
    EXPECT_EQ(lines.count(), 1);
    EXPECT_EQ(content.count(), 0);
    EXPECT_EQ(timeline.count(), 0);

    display.setStatus(QStringLiteral("Analyse du dépôt"));
    clock.advance(0.2);
    EXPECT_EQ(state.status(), "Analyse du dépôt");
    EXPECT_EQ(timeline.count(), 0);

    ActivityTimelineEvent step;
    step.id = "s1";
    step.kind = ActivityTimelineEvent::Kind::tool;
    step.title = "Exécute : ls";
    step.symbolName = "terminal";
    display.addTimelineEvent(step);
    clock.advance(0.2);
    EXPECT_EQ(state.activityMode(), "timeline");
    EXPECT_EQ(timeline.count(), 1);
    EXPECT_EQ(state.timelineEvents().value<QList<ActivityTimelineEvent>>().size(), 1);
    EXPECT_EQ(state.runningLine(), "En cours depuis 1 s · 1 action");

    // Streamed text alone raises no timeline rebuild.
    display.append(QStringLiteral("Voici"));
    clock.advance(0.2);
    EXPECT_EQ(state.remainder(), "Voici");
    EXPECT_TRUE(state.hasRemainder());
    EXPECT_EQ(timeline.count(), 1);

    display.setFinal(QStringLiteral("Voici la réponse"));
    clock.advance(0.2);
    EXPECT_EQ(state.activityMode(), "final");
    EXPECT_EQ(state.activityLabel(), "Activité");
}

// A display streaming into the live row's body, as the working view binds them.
class LiveBody : public ::testing::Test {
protected:
    LiveBody()
    {
        state.setDisplay(&display);
        StreamingMessageBlockCache::shared().clear();
        body.setStreaming(true);
        body.setStream(&state);
    }

    ManualClock clock;
    RuntimeDisplay display;
    WorkingState state;
    AssistantMessageBodyState body;
};

// The live body reads the remainder in pieces: at every batch its rows are the parse of the
// remainder, and the display stays the only holder of its text, so appending never copies it.
TEST_F(LiveBody, ReadsTheRemainderInPieces)
{
    QSignalSpy reset(body.blocks(), &QAbstractItemModel::modelReset);
    // On the heap, as an agent's text comes: a literal's static data would count as shared.
    const auto heap = [](const QString& text) { return QString::fromUtf16(text.utf16(), text.size()); };
    const auto expectRows = [&](const char* step) {
        EXPECT_EQ(body.blocks()->blocks(), parseMessageBlocks(state.remainder())) << step;
        EXPECT_TRUE(display.text().isDetached()) << step;
    };

    const QString deltas[] = {
        QStringLiteral("# Plan\n\nUn para"), QStringLiteral("graphe qui "), QStringLiteral("continue\r"),
        QStringLiteral("\n- un\n- d"), QStringLiteral("eux 👍"), QStringLiteral("\n```\ncode"), QStringLiteral("\n```\nFin"),
    };
    for (const QString& delta : deltas) {
        display.append(heap(delta));
        clock.advance(0.2);
        expectRows(qPrintable(delta));
    }
    const quint64 growing = state.remainderKey();

    // A message row that the text begins with leaves the remainder: another text to read.
    ActivityTimelineEvent said;
    said.id = QStringLiteral("m1");
    said.kind = ActivityTimelineEvent::Kind::message;
    said.title = QStringLiteral("# Plan");
    said.detail = QStringLiteral("# Plan\n\n");
    display.addTimelineEvent(said);
    clock.advance(0.2);
    EXPECT_NE(state.remainderKey(), growing);
    EXPECT_TRUE(state.remainder().startsWith(QStringLiteral("Un paragraphe")));
    expectRows("timeline");
    display.append(heap(QStringLiteral(" et la suite")));
    clock.advance(0.2);
    expectRows("after the timeline");

    // A final text that is not the stream's continuation replaces it.
    display.setFinal(heap(QStringLiteral("Autre réponse\n\n> note")));
    expectRows("final");
    EXPECT_EQ(reset.count(), 0);
}

// A paragraph longer than a piece streams as rows of bounded pieces: an update re-cuts only
// its last piece, the rows before it keep their strings, and the rows joined are the parse.
TEST_F(LiveBody, ALongStreamingParagraphGrowsAtItsLastPiece)
{
    MessageBlocksModel* rows = body.blocks();
    const auto joined = [&] {
        QList<MessageBlock> blocks;
        for (int row = 0; row < rows->rowCount(); ++row) {
            if (rows->continues(row)) blocks.last().text += rows->blocks().at(row).text;
            else blocks.append(rows->blocks().at(row));
        }
        return blocks;
    };
    const auto expectPieces = [&](const char* step) {
        EXPECT_EQ(joined(), parseMessageBlocks(state.remainder())) << step;
        for (const MessageBlock& row : rows->blocks())
            EXPECT_LE(row.text.size(), MessageBlocksModel::pieceLength) << step;
    };

    const QString words = QStringLiteral("mot ").repeated(3000); // 12,000 units, a pair at each end
    display.append(QStringLiteral("# Titre\n") + words);
    clock.advance(0.2);
    expectPieces("first");
    ASSERT_EQ(rows->rowCount(), 3);
    EXPECT_TRUE(rows->continues(2));
    EXPECT_EQ(rows->data(rows->index(2), MessageBlocksModel::GapRole).toDouble(), 0);

    QSignalSpy changed(rows, &QAbstractItemModel::dataChanged);
    QSignalSpy inserted(rows, &QAbstractItemModel::rowsInserted);
    for (int batch = 0; batch < 4; ++batch) {
        const QList<MessageBlock> before = rows->blocks();
        changed.clear();
        display.append(QStringLiteral("👍🏽 ") + words.left(5000));
        clock.advance(0.2);
        expectPieces("grown");
        // The last piece before the batch is the first row touched; the rows above keep
        // their strings.
        ASSERT_FALSE(changed.isEmpty());
        EXPECT_EQ(changed.first().at(0).toModelIndex().row(), before.size() - 1) << batch;
        for (qsizetype row = 0; row + 1 < before.size(); ++row)
            EXPECT_EQ(rows->blocks().at(row).text.constData(), before.at(row).text.constData()) << batch << " " << row;
    }
    EXPECT_FALSE(inserted.isEmpty());

    // Finished, then followed: the paragraph stays in pieces, a list comes after it.
    display.append(QStringLiteral("\n\n- un\n"));
    clock.advance(0.2);
    expectPieces("finished");
    // Another text size changes every gap.
    changed.clear();
    body.setFontSize(20);
    EXPECT_FALSE(changed.isEmpty());
    EXPECT_DOUBLE_EQ(rows->data(rows->index(1), MessageBlocksModel::GapRole).toDouble(), 8 * 20.0 / 14);
    expectPieces("text size");
}

// A stored answer made as a turn finishes takes the live body's pieces (the live one, or the
// last one gone) where its text is the streamed one, instead of copying them; whatever streamed,
// its rows are those of its own text.
TEST_F(LiveBody, AStoredAnswerTakesTheStreamedPieces)
{
    const auto settle = [] {
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
    };
    // Words that differ, so that pieces of another text do not meet the same strings again.
    QString streamed = QStringLiteral("# Titre\n");
    for (int word = 0; streamed.size() < AssistantMessageBodyState::longText + 40000; ++word)
        streamed += QStringLiteral("mot%1 ").arg(word);
    const auto expectRows = [&](AssistantMessageBodyState& stored, const QString& text, const QList<MessageBlock>& live,
                                bool shares, const char* name) {
        const QList<MessageBlock>& rows = stored.blocks()->blocks();
        EXPECT_EQ(rows, MessageBlocksModel::rows(parseMessageBlocks(text)).blocks) << name;
        ASSERT_GT(rows.size(), 10) << name;
        EXPECT_EQ(rows.at(1).text.constData() == live.at(1).text.constData(), shares) << name;
        EXPECT_EQ(rows.at(10).text.constData() == live.at(10).text.constData(), shares) << name;
    };

    {
        RuntimeDisplay gone;
        WorkingState goneState;
        goneState.setDisplay(&gone);
        auto goneBody = std::make_unique<AssistantMessageBodyState>();
        goneBody->setStreaming(true);
        goneBody->setStream(&goneState);
        gone.append(streamed);
        clock.advance(0.2);
        const QList<MessageBlock> live = goneBody->blocks()->blocks();
        goneBody.reset();
        AssistantMessageBodyState stored;
        stored.setContent(streamed);
        settle();
        expectRows(stored, streamed, live, true, "live body gone");
    }

    display.append(streamed);
    clock.advance(0.2);
    const QList<MessageBlock> live = body.blocks()->blocks();
    const struct {
        const char* name;
        QString text;
        bool shares;
    } cases[] = {
        {"same text", streamed, true},
        {"longer", streamed + QStringLiteral(" et la fin"), true},
        {"shorter", streamed.left(streamed.size() - 20000), true},
        {"another", QString(streamed).replace(QStringLiteral("mot"), QStringLiteral("MOT")), false},
    };
    for (const auto& c : cases) {
        AssistantMessageBodyState stored;
        stored.setContent(c.text);
        settle();
        expectRows(stored, c.text, live, c.shares, c.name);
    }
}

TEST(WorkingState, ScrollRequestsAreThrottled)
{
    ManualClock clock;
    WorkingState state;
    QSignalSpy updates(&state, &WorkingState::update);
    // Ten changes within 0.1 s: one call at the first, one about 0.2 s after it.
    for (int i = 0; i < 10; ++i) {
        state.requestScroll();
        clock.advance(0.01);
    }
    EXPECT_EQ(updates.count(), 1);
    clock.advance(0.2);
    EXPECT_EQ(updates.count(), 2);
    clock.advance(1.0);
    EXPECT_EQ(updates.count(), 2);

    // A wall clock set back an hour changes nothing: the throttle runs on monotonic time.
    clock.setWallTime(Date{clock.now().secondsSince1970 - 3600});
    state.requestScroll();
    EXPECT_EQ(updates.count(), 3);
    state.requestScroll();
    clock.advance(0.25);
    EXPECT_EQ(updates.count(), 4);

    // A view that goes away while a call waits never calls back.
    auto gone = std::make_unique<WorkingState>();
    int goneCalls = 0;
    QObject::connect(gone.get(), &WorkingState::update, [&] { ++goneCalls; });
    gone->requestScroll();
    gone->requestScroll();
    EXPECT_EQ(goneCalls, 1);
    gone.reset();
    clock.advance(1.0);
    EXPECT_EQ(goneCalls, 1);
    EXPECT_EQ(clock.pendingCount(), 0);
}

LiveTurnMetrics metrics(qint64 fileCount, int listed, qint64 additions = 14, qint64 deletions = 3)
{
    LiveTurnMetrics m;
    m.fileCount = fileCount;
    m.additions = additions;
    m.deletions = deletions;
    for (int i = 0; i < listed; ++i) m.files.append({QStringLiteral("src/f%1.cpp").arg(i, 3, 10, QChar(u'0')), 1, 2});
    return m;
}

TEST(LiveTurnChangesBadge, TextsAndCardSizes)
{
    LiveTurnChangesBadgeState badge;
    badge.setProperty("appLanguage", QStringLiteral("fr"));
    badge.setMetrics(metrics(1, 1, 0, 0));
    EXPECT_EQ(badge.fileCountText(), "1 fichier modifié");
    EXPECT_EQ(badge.additionsText(), "+0");
    EXPECT_EQ(badge.deletionsText(), "−0");
    badge.setMetrics(metrics(2, 2));
    EXPECT_EQ(badge.fileCountText(), "2 fichiers modifiés");
    EXPECT_EQ(badge.additionsText() + badge.deletionsText(), "+14−3");

    const struct {
        qint64 fileCount;
        int listed;
        double height;
        bool indicators;
        const char* remainder;
    } cases[] = {
        {3, 3, 116, false, ""},   {7, 7, 250, false, ""}, {8, 8, 250, true, ""},
        {150, 100, 250, true, "… 50 autres fichiers"}, {5, 0, 48, false, "… 5 autres fichiers"},
    };
    for (const auto& c : cases) {
        badge.setMetrics(metrics(c.fileCount, c.listed));
        EXPECT_EQ(badge.cardHeight(), c.height) << c.fileCount;
        EXPECT_EQ(badge.showsScrollIndicators(), c.indicators) << c.fileCount;
        EXPECT_EQ(badge.remainderText(), QString::fromUtf8(c.remainder)) << c.fileCount;
        EXPECT_EQ(badge.files().size(), c.listed);
    }
    EXPECT_EQ(LiveTurnChangesBadgeState::cardWidth(200), 220);
    EXPECT_EQ(LiveTurnChangesBadgeState::cardWidth(260), 236);
    EXPECT_EQ(LiveTurnChangesBadgeState::cardWidth(400), 270);

    const struct {
        const char* path;
        const char* name;
    } names[] = {{"src/app/main.cpp", "main.cpp"}, {"src/app/", "app"}, {"//a//", "a"}, {"/", "/"}, {"", ""}};
    for (const auto& n : names)
        EXPECT_EQ(LiveTurnChangesBadgeState::fileName(QString::fromUtf8(n.path)), QString::fromUtf8(n.name)) << n.path;

    LiveTurnMetrics binary;
    binary.fileCount = 1;
    binary.files = {{QStringLiteral("logo.png"), std::nullopt, std::nullopt}};
    badge.setMetrics(binary);
    const QVariantMap row = badge.files().first().toMap();
    EXPECT_TRUE(row["binary"].toBool());
    EXPECT_EQ(row["binaryText"].toString(), "Binaire");
}

TEST(LiveTurnChangesBadge, HoverOpensAfterHalfASecond)
{
    ManualClock clock;
    LiveTurnChangesBadgeState badge;
    badge.setMetrics(metrics(2, 2));

    // 0.4 s then away: never opens.
    badge.badgeHoverChanged(true);
    clock.advance(0.4);
    badge.badgeHoverChanged(false);
    clock.advance(1.0);
    EXPECT_FALSE(badge.showingDetails());

    // 0.5 s opens; re-entering while open starts nothing more.
    badge.badgeHoverChanged(true);
    clock.advance(0.5);
    EXPECT_TRUE(badge.showingDetails());

    // From the badge to the card within 0.16 s keeps it open.
    badge.badgeHoverChanged(false);
    clock.advance(0.1);
    badge.detailHoverChanged(true);
    clock.advance(0.5);
    EXPECT_TRUE(badge.showingDetails());
    // Leaving the card for elsewhere closes it 0.16 s later.
    badge.detailHoverChanged(false);
    clock.advance(0.15);
    EXPECT_TRUE(badge.showingDetails());
    clock.advance(0.02);
    EXPECT_FALSE(badge.showingDetails());

    // A count without listed files never opens.
    badge.setMetrics(metrics(4, 0));
    badge.badgeHoverChanged(true);
    clock.advance(1.0);
    EXPECT_FALSE(badge.showingDetails());
    badge.badgeHoverChanged(false);
    clock.advance(1.0);
    EXPECT_EQ(clock.pendingCount(), 0);
}

TEST(MessageEditor, SizesAndSend)
{
    const QString oneLine = QStringLiteral("Peux-tu relire le cache ?");
    const QString manyLines = QStringList(40, QStringLiteral("ligne")).join(u'\n');
    const struct {
        const char* name;
        QString text;
        double bubble;
        double width;
        double minHeight;
        double maxHeight;
    } cases[] = {
        {"narrow bubble", oneLine, 200, 260, 38, 38},
        {"middle bubble", oneLine, 500, 472, 38, 38},
        {"wide bubble", oneLine, 800, 720, 38, 38},
        {"many lines stop at 160", manyLines, 500, 472, 160, 160},
        {"empty", QString(), 500, 472, 38, 38},
        {"a few lines grow", QStringLiteral("a\nb\nc\nd"), 500, 472, 60, 120},
    };
    for (const auto& c : cases) {
        const QSizeF size = MessageEditorState::initialEditorSize(c.text, 14, c.bubble);
        EXPECT_EQ(size.width(), c.width) << c.name;
        EXPECT_GE(size.height(), c.minHeight) << c.name;
        EXPECT_LE(size.height(), c.maxHeight) << c.name;
        EXPECT_EQ(size.height(), std::ceil(size.height())) << c.name;
    }

    const struct {
        const char* text;
        int attachments;
        bool canSend;
    } sends[] = {{"texte", 0, true}, {" \n\t ", 0, false}, {" \n ", 1, true}, {"", 0, false}, {"", 3, true}};
    for (const auto& s : sends)
        EXPECT_EQ(MessageEditorState::canSend(QString::fromUtf8(s.text), s.attachments), s.canSend) << s.text;

    MessageEditorState editor;
    editor.setProperty("attachmentCount", 1);
    EXPECT_EQ(editor.attachmentNote(), "1 pièce jointe conservée");
    editor.setProperty("attachmentCount", 3);
    EXPECT_EQ(editor.attachmentNote(), "3 pièces jointes conservées");
    editor.setProperty("attachmentCount", 0);
    EXPECT_EQ(editor.attachmentNote(), QString());
    editor.sent(false);
    EXPECT_TRUE(editor.failed());
    editor.sent(true);
    EXPECT_FALSE(editor.failed());
}
} // namespace
