/*
 * Checks the cache that tells whether an SSH alias can be reached. A question either joins a probe
 * already under way, is served from an answer less than 30 seconds old, or starts a new probe, and
 * its callback arrives later through the event loop. Most tests put a counting probe and a manual
 * clock in place of ssh and real time, so they can hold probes, move time and count runs. The last
 * two tests cover the real probe, first with a recorded command runner and then against a test
 * server.
 */
#include "app/rail/SidebarSSHStatus.h"
#include "runtime/Utilities.h"

#include "support/ManualClock.h"
#include "support/SshServer.h"
#include "support/Wait.h"

#include <QMutex>
#include <QSemaphore>
#include <QThreadPool>
#include <gtest/gtest.h>
#include <atomic>
#include <memory>

namespace {
// A probe that counts its runs per alias and answers from a table; aliases listed in `held`
// wait until release() lets them go.
struct CountingProbe {
    struct State {
        QMutex lock;
        QHash<QString, int> runs;
        QHash<QString, bool> answers;
        QSet<QString> held;
        QSemaphore gate;
    };
    std::shared_ptr<State> state = std::make_shared<State>();

    SidebarSSHStatus::Probe probe() const
    {
        return [state = state](const QString& alias) {
            bool hold = false;
            bool answer = false;
            {
                // Probes run on other threads, so the count is changed and read under the lock.
                // The lock ends before the wait on the gate, or runs() would block for as long as
                // a probe is held.
                QMutexLocker locker(&state->lock);
                ++state->runs[alias];
                hold = state->held.contains(alias);
                // Read before the wait, so a held probe returns the answer that was in the table
                // when it started. Aliases not listed answer true.
                answer = state->answers.value(alias, true);
            }
            if (hold) state->gate.acquire();
            return answer;
        };
    }
    int runs(const QString& alias) const
    {
        QMutexLocker locker(&state->lock);
        return state->runs.value(alias);
    }
    // Lets a single held probe go; several need as many permits.
    void release() const { state->gate.release(); }
};

// One question: its answer once it came.
struct Asked {
    // Shared with the callback, so a late answer still has somewhere to go after this object is
    // gone. An empty optional means no answer yet, which differs from an answer of false.
    std::shared_ptr<std::optional<bool>> answer = std::make_shared<std::optional<bool>>();

    static Asked ask(SidebarSSHStatus& status, const QString& alias, QObject* context)
    {
        Asked asked;
        status.connected(alias, context, [answer = asked.answer](bool connected) { *answer = connected; });
        return asked;
    }
    bool wait() const { return waitUntil([answer = answer] { return answer->has_value(); }); }
};

struct SidebarSSHStatusTest : testing::Test {
    ManualClock clock;
    // Has to be declared before status, whose initializer calls probe() on it.
    CountingProbe fake;
    QObject context;
    SidebarSSHStatus status{fake.probe()};

    // Asks and waits for the answer.
    std::optional<bool> answer(const QString& alias)
    {
        const Asked asked = Asked::ask(status, alias, &context);
        EXPECT_TRUE(asked.wait()) << qPrintable(alias);
        // The star opens only the shared pointer, so an answer that never came is returned as an
        // empty optional.
        return *asked.answer;
    }
};

TEST_F(SidebarSSHStatusTest, TwoAskersShareOneProbeAndBothGetItsAnswer)
{
    fake.state->held.insert(QStringLiteral("box"));
    fake.state->answers.insert(QStringLiteral("box"), false);
    const Asked first = Asked::ask(status, QStringLiteral("box"), &context);
    const Asked second = Asked::ask(status, QStringLiteral("box"), &context);
    ASSERT_TRUE(waitUntil([&] { return fake.runs(QStringLiteral("box")) == 1; }));
    // Gives a second probe or an early answer the time to show up before the checks.
    QTest::qWait(20);
    EXPECT_FALSE(first.answer->has_value());
    // One permit is enough only if both askers share a probe; a second probe would stay held.
    fake.release();
    ASSERT_TRUE(first.wait());
    ASSERT_TRUE(second.wait());
    EXPECT_EQ(*first.answer, false);
    EXPECT_EQ(*second.answer, false);
    EXPECT_EQ(fake.runs(QStringLiteral("box")), 1);
    // The alias is still held and no permit is left, so a new probe could not answer here.
    EXPECT_EQ(answer(QStringLiteral("box")), false) << "one entry, served from the cache";
    EXPECT_EQ(fake.runs(QStringLiteral("box")), 1);
}

TEST_F(SidebarSSHStatusTest, AnswersAreKeptThirtySecondsOfMonotonicTime)
{
    // The steps add up, and so do the run counts. A cached reply does not renew the entry: the
    // question at 29.9 s leaves the limit at 30 s after the probe's answer. Changes to the wall
    // clock neither age nor refresh it.
    const struct {
        const char* name;
        std::function<void(ManualClock&)> step;
        int runs; // after asking again
    } steps[] = {
        {"first question", [](ManualClock&) {}, 1},
        {"29.9 s later: cached", [](ManualClock& c) { c.advance(29.9); }, 1},
        {"30 s after the answer: a new probe", [](ManualClock& c) { c.advance(0.1); }, 2},
        {"wall clock set back a day: still cached",
         [](ManualClock& c) { c.setWallTime(c.now().addingSeconds(-86'400)); }, 2},
        {"wall clock set back, 30 s on: a new probe, not a stale answer", [](ManualClock& c) { c.advance(30); }, 3},
        {"wall clock moved a day ahead: still cached",
         [](ManualClock& c) { c.setWallTime(c.now().addingSeconds(86'400)); }, 3},
    };
    for (const auto& s : steps) {
        s.step(clock);
        EXPECT_EQ(answer(QStringLiteral("box")), true) << s.name;
        EXPECT_EQ(fake.runs(QStringLiteral("box")), s.runs) << s.name;
    }
}

TEST_F(SidebarSSHStatusTest, RefusalsAreCachedLikeAnswers)
{
    fake.state->answers.insert(QStringLiteral("down"), false);
    EXPECT_EQ(answer(QStringLiteral("down")), false);
    clock.advance(29);
    EXPECT_EQ(answer(QStringLiteral("down")), false);
    EXPECT_EQ(fake.runs(QStringLiteral("down")), 1);
    // The entry is 29 seconds old here, so the new table value becomes visible only after the next
    // second.
    fake.state->answers.insert(QStringLiteral("down"), true);
    clock.advance(1);
    EXPECT_EQ(answer(QStringLiteral("down")), true) << "a machine that came back is seen after 30 s";
}

TEST_F(SidebarSSHStatusTest, AliasesDoNotWaitForEachOther)
{
    fake.state->held.insert(QStringLiteral("slow"));
    const Asked slow = Asked::ask(status, QStringLiteral("slow"), &context);
    EXPECT_EQ(answer(QStringLiteral("fast")), true);
    EXPECT_FALSE(slow.answer->has_value());
    fake.release();
    EXPECT_TRUE(slow.wait());
}

// Dead machines hold their probes for up to 21 s each; the pool that store reads and git share
// must still run work meanwhile.
TEST_F(SidebarSSHStatusTest, HeldProbesLeaveTheSharedPoolFree)
{
    // One more than the shared pool can run at once: if probes used that pool, the last would
    // never start and the job below would find no thread.
    const int held = QThreadPool::globalInstance()->maxThreadCount() + 1;
    QList<Asked> asked;
    for (int i = 0; i < held; ++i) {
        const QString alias = QStringLiteral("dead-%1").arg(i);
        fake.state->held.insert(alias);
        asked.append(Asked::ask(status, alias, &context));
    }
    const bool allStarted = waitUntil([&] {
        for (int i = 0; i < held; ++i)
            if (fake.runs(QStringLiteral("dead-%1").arg(i)) != 1) return false;
        return true;
    });
    // Shared with the job, which might run only after this test has ended.
    const auto ran = std::make_shared<std::atomic<bool>>(false);
    QThreadPool::globalInstance()->start([ran] { *ran = true; });
    const bool poolRan = waitUntil([ran] { return ran->load(); });
    // The results are kept in variables and checked after the release, so the held probes are let
    // go whatever came out.
    fake.state->gate.release(held);
    EXPECT_TRUE(allStarted) << "every probe runs at once";
    EXPECT_TRUE(poolRan) << "the shared pool still runs other work";
    for (const Asked& question : asked) EXPECT_TRUE(question.wait());
}

TEST_F(SidebarSSHStatusTest, AnswersComeLaterAndNeverToAGoneContext)
{
    EXPECT_EQ(answer(QStringLiteral("box")), true);
    const Asked cached = Asked::ask(status, QStringLiteral("box"), &context);
    EXPECT_FALSE(cached.answer->has_value()) << "not inside the call, even from the cache";
    EXPECT_TRUE(cached.wait());

    clock.advance(30);
    fake.state->held.insert(QStringLiteral("box"));
    auto gone = std::make_unique<QObject>();
    const Asked orphan = Asked::ask(status, QStringLiteral("box"), gone.get());
    // The probe must be running before its asker is destroyed, so that its answer arrives with
    // nobody left to receive it.
    ASSERT_TRUE(waitUntil([&] { return fake.runs(QStringLiteral("box")) == 2; }));
    gone.reset();
    fake.release();
    // Answered only once the probe's answer was stored, whether it joins the probe or not.
    EXPECT_EQ(answer(QStringLiteral("box")), true);
    EXPECT_FALSE(orphan.answer->has_value());
    EXPECT_EQ(answer(QStringLiteral("box")), true);
    EXPECT_EQ(fake.runs(QStringLiteral("box")), 2) << "the gone asker's answer was kept";
}

TEST(SidebarSSHProbe, RefusesUnsafeAliasesWithoutRunningSsh)
{
    struct Run {
        QString program;
        QStringList arguments;
        double timeout = 0;
    };
    auto runs = std::make_shared<QList<Run>>();
    // Captured by reference and read at each call, so the loop below can change the exit status
    // between runs. It has to outlive the probe.
    std::atomic<int> status = 0;
    const SidebarSSHStatus::Probe probe =
        SidebarSSHStatus::sshProbe([runs, &status](const QString& program, const QStringList& arguments, double timeout) {
            runs->append({program, arguments, timeout});
            return status.load();
        });

    // An alias beginning with a dash would be read by ssh as an option. Empty aliases and those
    // with white space, the no-break space included, are refused as well.
    for (const QString& alias : {QString(), QStringLiteral("-oProxyCommand=x"), QStringLiteral("a b"),
                                 QStringLiteral("a\u00A0b"), QStringLiteral("a\nb"), QStringLiteral("a\tb")}) {
        EXPECT_FALSE(probe(alias)) << qPrintable(alias);
    }
    EXPECT_TRUE(runs->isEmpty());

    // Only 0 counts as connected. ssh itself exits with 255 on a connection error, and otherwise
    // passes on the status of the remote command.
    const struct {
        int exitStatus;
        bool connected;
    } exits[] = {{0, true}, {255, false}, {1, false}, {-1, false}};
    for (const auto& e : exits) {
        status = e.exitStatus;
        EXPECT_EQ(probe(QStringLiteral("box")), e.connected) << e.exitStatus;
    }
    // One run for each exit status; the refused aliases above added none.
    ASSERT_EQ(runs->size(), 4);
    EXPECT_EQ(runs->first().program, QStringLiteral("/usr/bin/ssh"));
    EXPECT_EQ(runs->first().arguments, zudevSSHArguments(QStringLiteral("box"), QStringLiteral("true"), false, 15, false, true));
    EXPECT_EQ(runs->first().timeout, 20);
}

class RemoteSidebarSSHStatus : public SshTest {};

TEST_F(RemoteSidebarSSHStatus, TheDefaultProbeReachesTheTestServer)
{
    SidebarSSHStatus status;
    QObject context;
    // Both questions are put before any waiting, so the two probes can run side by side.
    const Asked open = Asked::ask(status, SshServer::alias(), &context);
    const Asked closed = Asked::ask(status, SshServer::closedAlias(), &context);
    ASSERT_TRUE(waitUntil([&] { return open.answer->has_value() && closed.answer->has_value(); }, 60'000));
    EXPECT_EQ(*open.answer, true);
    EXPECT_EQ(*closed.answer, false);
}
} // namespace
