#include "runtime/RuntimeDisplay.h"
#include "support/ManualClock.h"
#include "window/transcript/LiveTextRows.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {
// The rows are the display's text cut into its pieces, each row exactly its piece.
void expectPiecesOf(const LiveTextRows& live, const RuntimeDisplay& display, const char* step)
{
    const QString& text = display.text();
    const QList<MessageBlock>& rows = const_cast<LiveTextRows&>(live).rows()->blocks();
    if (text.isEmpty()) {
        EXPECT_TRUE(rows.isEmpty()) << step;
        EXPECT_FALSE(live.hasText()) << step;
        return;
    }
    EXPECT_TRUE(live.hasText()) << step;
    const QList<MessageBlocksModel::Piece> pieces = MessageBlocksModel::pieces(text);
    ASSERT_EQ(rows.size(), pieces.size()) << step;
    for (qsizetype i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows[i].text, QStringView(text).mid(pieces[i].start, pieces[i].end - pieces[i].start)) << step << " row " << i;
    // The display stays the only holder of its text, so appending to it never copies it.
    EXPECT_TRUE(text.isDetached()) << step;
}

// The side chat's live text: plain pieces of the display's whole text at every batch (Markdown
// stays text), a grown text touching only its last piece, another text cut afresh.
TEST(LiveTextRows, FollowTheDisplayInPieces)
{
    ManualClock clock;
    RuntimeDisplay display;
    LiveTextRows live;
    live.setDisplay(&display);
    expectPiecesOf(live, display, "empty");
    MessageBlocksModel* rows = live.rows();
    QSignalSpy reset(rows, &QAbstractItemModel::modelReset);

    // On the heap, as an agent's text comes: a literal's static data would count as shared.
    const auto heap = [](const QString& text) { return QString::fromUtf16(text.utf16(), text.size()); };
    const QString line = QStringLiteral("# pas un titre, `du texte` 👍🏽 ").repeated(40) + u'\n';
    const QString deltas[] = {QStringLiteral("Voici\n\n- un"), line.repeated(3), QStringLiteral("mot ").repeated(5000),
                              line.left(7), line.mid(7)};
    for (const QString& delta : deltas) {
        const QList<MessageBlock> before = rows->blocks();
        QSignalSpy changed(rows, &QAbstractItemModel::dataChanged);
        display.append(heap(delta));
        clock.advance(0.2);
        expectPiecesOf(live, display, "grown");
        // Only the last piece before the batch changes; the rows above keep their strings.
        for (const QList<QVariant>& change : changed)
            EXPECT_GE(change.at(0).toModelIndex().row(), before.size() - 1);
        for (qsizetype row = 0; row + 1 < before.size(); ++row)
            EXPECT_EQ(rows->blocks().at(row).text.constData(), before.at(row).text.constData()) << row;
    }
    EXPECT_GT(rows->rowCount(), 2);

    // A final text that does not carry the stream on replaces it.
    display.setFinal(heap(QStringLiteral("Autre réponse")));
    expectPiecesOf(live, display, "final");
    ASSERT_EQ(rows->rowCount(), 1);
    EXPECT_EQ(rows->data(rows->index(0), MessageBlocksModel::KindRole), QStringLiteral("prose"));
    EXPECT_EQ(rows->data(rows->index(0), MessageBlocksModel::GapRole).toDouble(), 0);

    // Another turn's display, then none.
    RuntimeDisplay next;
    live.setDisplay(&next);
    expectPiecesOf(live, next, "next turn");
    next.append(heap(QStringLiteral("Suite")));
    clock.advance(0.2);
    expectPiecesOf(live, next, "next turn grown");
    live.setDisplay(nullptr);
    EXPECT_EQ(rows->rowCount(), 0);
    EXPECT_FALSE(live.hasText());
    EXPECT_EQ(reset.count(), 0);
}
} // namespace
