/*
 * Checks the cache that keeps a finished turn's changed files as a ready index with a summary of
 * its counts. Asking for an index prepares it on the spot, while prefetch prepares it on a worker
 * thread and stores it once the event loop runs. Entries go when there are too many, when they are
 * idle or at a clear, and a turn that costs too much is never stored. A manual clock sets the
 * ages.
 */
#include "code/workspace/TurnReviewIndexCache.h"
#include "support/ManualClock.h"
#include "support/Wait.h"

#include <QCoreApplication>
#include <QThreadPool>
#include <gtest/gtest.h>

namespace {

// The thread is the same for every turn, so the message id alone tells them apart.
TurnChanges turn(const QString& messageID, QList<TurnFileChange> files = {{"src/a.txt", "M", 1, 2}})
{
    TurnChanges changes;
    changes.threadID = QStringLiteral("chat");
    changes.messageID = messageID;
    changes.files = std::move(files);
    return changes;
}

} // namespace

TEST(TurnReviewIndexCache, Prepares)
{
    const TurnReviewIndexCache::Prepared prepared =
        TurnReviewIndexCache::prepare(turn("m", {{"src/a.txt", "M", 1, 2}, {"b.bin", "A", std::nullopt, std::nullopt}, {"src/c", "D", 0, 4}}));
    // Additions are 1 + 0 and deletions 2 + 4; b.bin adds nothing to either.
    EXPECT_EQ(prepared.summary, (CodeChangeSummary{3, 1, 6, false})) << "a file without counts makes it inexact";
    ASSERT_EQ(prepared.index.files.size(), 3);
    EXPECT_EQ(prepared.index.files[1].path, "b.bin");
    EXPECT_EQ(prepared.index.files[1].status, "A");
    // The rows are src with its two files, and b.bin.
    EXPECT_EQ(prepared.index.expandedRows.size(), 4);

    const TurnReviewIndexCache::Prepared none = TurnReviewIndexCache::prepare(turn("m", {}));
    EXPECT_TRUE(none.index.files.isEmpty() && none.index.roots.isEmpty());
    EXPECT_EQ(none.summary, (CodeChangeSummary{0, 0, 0, true}));

    EXPECT_EQ(TurnReviewIndexCache::estimatedCost(turn("m", {{"abc", "M", 1, 1}, {"abcdefghijk", "M", 1, 1}})), 696);
}

TEST(TurnReviewIndexCache, KeepsEightRecentTurns)
{
    ManualClock clock;
    TurnReviewIndexCache cache;
    for (int i = 1; i <= 9; ++i) {
        cache.index(turn(QString::number(i)));
        // Gives each turn its own time of last use; otherwise no turn would be the oldest.
        clock.advance(1);
    }
    EXPECT_FALSE(cache.contains(turn("1"))) << "the least recently used of nine";
    for (int i = 2; i <= 9; ++i) EXPECT_TRUE(cache.contains(turn(QString::number(i))));
}

TEST(TurnReviewIndexCache, IdleTurnsArePreparedAgain)
{
    ManualClock clock;
    TurnReviewIndexCache cache;
    cache.index(turn("a"));
    clock.advance(299);
    cache.index(turn("b")); // prunes at 299 s: "a" stays
    EXPECT_TRUE(cache.contains(turn("a")));
    cache.index(turn("a")); // used again
    // The clock is now at 599 s and both turns were last used at 299 s. Asking for "b" prepares it
    // again, while "a" is dropped.
    clock.advance(300);
    cache.index(turn("b"));
    EXPECT_TRUE(cache.contains(turn("b")));
    EXPECT_FALSE(cache.contains(turn("a"))) << "used 300 s ago";
}

TEST(TurnReviewIndexCache, PrefetchesOnceAndNeverWhenTooLarge)
{
    ManualClock clock;
    TurnReviewIndexCache cache;
    cache.prefetch(turn("p"));
    cache.prefetch(turn("p"));
    EXPECT_EQ(cache.preparingCount(), 1);
    ASSERT_TRUE(waitUntil([&] { return cache.contains(turn("p")); }));
    EXPECT_EQ(cache.preparingCount(), 0);
    cache.prefetch(turn("p"));
    EXPECT_EQ(cache.preparingCount(), 0) << "cached: nothing to prepare";

    // 4,000 files with 1,100-byte paths cost over 16 MiB.
    QList<TurnFileChange> files;
    for (int i = 0; i < 4'000; ++i) files.append({QString(1'100, u'x') + QString::number(i), "M", 1, 1});
    const TurnChanges huge = turn("huge", files);
    ASSERT_GT(TurnReviewIndexCache::estimatedCost(huge), TurnReviewIndexCache::maximumCost);
    cache.prefetch(huge);
    EXPECT_EQ(cache.preparingCount(), 0);
    EXPECT_EQ(cache.index(huge).index.files.size(), 4'000) << "prepared on the spot";
    EXPECT_FALSE(cache.contains(huge)) << "and never stored";
    QThreadPool::globalInstance()->waitForDone();
}

TEST(TurnReviewIndexCache, ClearDropsTurnsAndPreparationsUnderWay)
{
    TurnReviewIndexCache cache;
    cache.index(turn("kept"));
    cache.prefetch(turn("late"));
    cache.clear();
    EXPECT_FALSE(cache.contains(turn("kept")));
    // The count falls at once, even if the worker is still busy.
    EXPECT_EQ(cache.preparingCount(), 0);
    // Lets the worker end, then delivers what it posted, so a late result would be in the cache by
    // the next check.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_FALSE(cache.contains(turn("late"))) << "prepared for the turns before the clear";
    // The dropped preparation must not count as under way, or this prefetch would do nothing.
    cache.prefetch(turn("late"));
    EXPECT_TRUE(waitUntil([&] { return cache.contains(turn("late")); })) << "prepared again after it";
}
