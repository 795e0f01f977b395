/*
 * Checks how the shared utility pool ends, both when asked to finish and when the application
 * exits. The first test fills each thread, queues one more task and looks at which ones ran. The
 * second starts this same test program again as a child process, which leaves a task running, and
 * the parent then looks for the file that task writes last.
 */
#include "platform/UtilityPool.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>

namespace {
// Tells the second test which role it plays: unset in the parent, and in the child the path of the
// file to write.
const char* const markVariable = "ZUDEV_UTILITY_POOL_MARK";

// Polls every millisecond for up to 10 seconds. The last load decides, so a count reached right at
// the deadline still passes.
bool waitFor(const std::atomic<int>& value, int expected)
{
    const QDeadlineTimer deadline(10000);
    while (value.load() < expected && !deadline.hasExpired()) QThread::msleep(1);
    return value.load() >= expected;
}
} // namespace

TEST(UtilityPool, FinishingDropsWaitingTasksAndWaitsForRunningOnes)
{
    QThreadPool& pool = utilityPool();
    const int threads = pool.maxThreadCount();
    std::atomic<int> started{0};
    std::atomic<int> finished{0};
    std::atomic<int> waitingRan{0};
    for (int i = 0; i < threads; ++i)
        pool.start([&] {
            ++started;
            QThread::msleep(200);
            ++finished;
        });
    // Each thread must hold a sleeping task before the extra one is queued, or a free thread could
    // start it at once.
    ASSERT_TRUE(waitFor(started, threads));
    pool.start([&] { ++waitingRan; });

    finishUtilityTasks();
    // Each task counts itself finished 200 ms after it started, so a full count here shows that
    // the call waited.
    EXPECT_EQ(finished.load(), threads);
    EXPECT_EQ(waitingRan.load(), 0);

    // The pool still serves afterwards.
    std::atomic<int> later{0};
    pool.start([&] { ++later; });
    pool.waitForDone();
    EXPECT_EQ(later.load(), 1);
}

// A task still running when the application goes ends before the program's statics, which it
// may read: the child process leaves one running as its tests end, and it must get to its end.
TEST(UtilityPool, TheApplicationsEndWaitsForTheRunningTasks)
{
    const QString childMark = qEnvironmentVariable(markVariable);
    if (!childMark.isEmpty()) {
        std::atomic<int> started{0};
        // The path is captured by value because the task outlives this test body. The counter can
        // be a reference: the task touches it only once, before waitFor can see the count.
        utilityPool().start([childMark, &started] {
            ++started;
            QThread::msleep(300);
            QFile mark(childMark);
            if (mark.open(QIODevice::WriteOnly)) mark.write("fin");
        });
        ASSERT_TRUE(waitFor(started, 1));
        return;
    }
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString mark = folder.filePath(QStringLiteral("fin"));
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(markVariable), mark);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The filter limits the child to this one test, which takes the branch above because the
    // variable is set.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=UtilityPool.TheApplicationsEndWaitsForTheRunningTasks")});
    ASSERT_TRUE(child.waitForFinished(60000));
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0);
    // The file appears only after the task's 300 ms sleep, long after the child's test body
    // returned, so its presence shows the exit waited.
    EXPECT_TRUE(QFile::exists(mark));
}
