/*
 * Tests RemoteTurnProcess with real commands, first the alias check and the remote command run by
 * a local shell, then whole turns over an SSH connection. The SSH tests share a fixture that gives
 * each one its own thread id and removes the matching run folder afterwards. A Recorder collects
 * what a turn reports, and a slow agent with numbered lines makes a lost or repeated line visible.
 * The tests break, stop, cancel or refuse connections and check that the owner still gets the
 * right lines, offsets and a single finish where one is due.
 */
#include "model/ZudevError.h"
#include "platform/Identifiers.h"
#include "runtime/remote/RemoteTurnProcess.h"
#include "runtime/Utilities.h"
#include "support/ManualClock.h"
#include "support/Sandbox.h"
#include "support/SshServer.h"
#include "support/Wait.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <csignal>
#include <unistd.h>

namespace {
const QString interrupted = QStringLiteral("Connexion au VPS interrompue · l’agent continue sur la machine distante…");
const QString recovered = QStringLiteral("Connexion au VPS rétablie · activité récupérée.");

// What a turn reported to its owner.
struct Recorder {
    QStringList lines;
    QList<qint64> offsets;
    QStringList statuses;
    QList<std::pair<int, std::optional<QString>>> finishes;

    void attach(RemoteTurnProcess& turn)
    {
        turn.onLine = [this](const QString& line) { lines.append(line); };
        turn.onOffset = [this](qint64 offset) { offsets.append(offset); };
        turn.onStatus = [this](const QString& status) { statuses.append(status); };
        turn.onFinish = [this](int code, const std::optional<QString>& message) { finishes.append({code, message}); };
    }
};

// The agent of the end-to-end tests: 200 numbered lines at 20 lines a second, then an error.
const QString slowAgent = QStringLiteral(
    "i=1; while [ $i -le 200 ]; do echo line$i; i=$((i+1)); sleep 0.05; done; echo 'agent failed' >&2; exit 3");

QStringList numberedLines(int count)
{
    QStringList lines;
    for (int i = 1; i <= count; ++i) lines.append(QStringLiteral("line%1").arg(i));
    return lines;
}
} // namespace

TEST(RemoteTurnProcess, RefusesAnInvalidAlias)
{
    // An empty name, one that ssh would read as an option because of its leading dash, and one
    // with a space. The constructor must throw, so no process is started for them.
    for (const QString& alias : {QString(), QStringLiteral("-oProxyCommand=x"), QStringLiteral("a b")}) {
        try {
            RemoteTurnProcess turn(alias, "T", "M");
            ADD_FAILURE() << "accepted " << qPrintable(alias);
        } catch (const ZudevError& error) {
            EXPECT_EQ(error.errorDescription(), "Moteur distant Zudev introuvable.");
        }
    }
}

TEST(RemoteTurnProcess, RemoteCommandIsOneShellCommandWellUnderTheArgumentLimit)
{
    // Run here, without ssh, the command ssh would hand to the remote shell.
    const RemoteTurnProcess turn("host", "chat 'quoted' $(id)", "M1");
    const QString command = turn.remoteCommand("launch", QStringLiteral("attach"));
    EXPECT_TRUE(command.startsWith("python3 -u -c '"));
    // Linux refuses one argument over 128 KiB; the command is one argument of ssh and of sh -c.
    EXPECT_LT(command.toUtf8().size(), 100 * 1024);
    // Nothing was ever launched under this id, so both verbs report a missing turn, each with its
    // own word, and still exit with 0. Getting that answer also shows that the script passes
    // through the shell's quoting intact.
    EXPECT_EQ(runShort("/bin/sh", {"-c", command}, std::nullopt, 30), (ShortRunResult{0, "MISSING"}));
    EXPECT_EQ(runShort("/bin/sh", {"-c", turn.remoteCommand("watch", QStringLiteral("0"))}, std::nullopt, 30),
              (ShortRunResult{0, "__ZUDEV_REMOTE_MISSING__"}));
    // The remote command has to be the last ssh argument, in one piece.
    EXPECT_EQ(turn.sshArguments("watch", QStringLiteral("0")).last(), turn.remoteCommand("watch", QStringLiteral("0")));
}

class RemoteTurnProcessOverSSH : public SshTest {
protected:
    // The base fixture goes first. The new identifier keeps the run folder apart from those of
    // other tests and earlier runs on the same server.
    void SetUp() override
    {
        SshTest::SetUp();
        threadID = newIdentifier();
        runFolder = SshServer::home() + "/.zudev/runs/" + threadID;
    }
    void TearDown() override
    {
        // Runs before the base TearDown(), while the fixture is still set up.
        SshServer::runAsUser("rm -rf " + shellQuoted(runFolder));
        SshTest::TearDown();
    }

    std::unique_ptr<RemoteTurnProcess> newTurn(Recorder& recorder, const QString& messageID = QStringLiteral("M1"))
    {
        auto turn = std::make_unique<RemoteTurnProcess>(SshServer::alias(), threadID, messageID);
        recorder.attach(*turn);
        return turn;
    }

    QString threadID;
    QString runFolder;
};

TEST_F(RemoteTurnProcessOverSSH, SurvivesALostWatchConnectionWithoutLosingOrRepeatingLines)
{
    Recorder recorder;
    auto turn = newTurn(recorder);
    turn->command = slowAgent;
    turn->prompt = QStringLiteral("bonjour");
    turn->provider = QStringLiteral("claude");
    turn->providerScript = QStringLiteral("# provider\n");
    turn->conversationScript = QStringLiteral("# bridge\n");
    turn->launch();

    // 40 of 200 lines is about 2 s into a run of 10 s, so the agent is still writing when the
    // connection is cut.
    ASSERT_TRUE(waitUntil([&] { return recorder.lines.size() >= 40; }, 30000));
    EXPECT_TRUE(SshServer::exists(runFolder + "/M1/provider.py"));
    EXPECT_TRUE(SshServer::exists(runFolder + "/M1/bridge.py"));
    // Cuts the watch connection of this thread; the agent runs on remotely and its output waits to
    // be read from the last offset.
    ASSERT_TRUE(SshServer::killOwnConnection("watch", threadID));
    ASSERT_TRUE(waitUntil([&] { return !recorder.finishes.isEmpty(); }, 60000));
    waitUntil([] { return false; }, 300); // nothing may follow the finish

    ASSERT_GE(recorder.statuses.size(), 2);
    EXPECT_EQ(recorder.statuses[0], interrupted);
    EXPECT_EQ(recorder.statuses[1], recovered);
    // Comparing the full list shows both things at once: a gap would shorten it and a repeat would
    // lengthen it.
    EXPECT_EQ(recorder.lines, numberedLines(200));
    EXPECT_EQ(recorder.finishes.size(), 1);
    EXPECT_EQ(recorder.finishes.value(0), (std::pair<int, std::optional<QString>>{3, QStringLiteral("agent failed")}));
    // Offsets only grow, and the last is the end of the output.
    EXPECT_TRUE(std::is_sorted(recorder.offsets.begin(), recorder.offsets.end()));
    // The offset counts bytes of output. The lines hold 9×5 + 90×6 + 101×7 = 1292 characters,
    // join() adds 199 newlines, and the +1 is for the newline after the last line: 1492.
    EXPECT_EQ(turn->offset, numberedLines(200).join('\n').size() + 1);
}

TEST_F(RemoteTurnProcessOverSSH, ANewProcessContinuesFromTheStoredOffset)
{
    Recorder first;
    auto turn = newTurn(first);
    turn->command = slowAgent;
    turn->launch();
    ASSERT_TRUE(waitUntil([&] { return first.lines.size() >= 30; }, 30000));
    turn->stop();
    // Read after stop(), so it matches the last line the first owner received. The agent keeps
    // writing, and the second turn has to pick up that output.
    const qint64 stored = first.offsets.last();
    const int seen = first.lines.size();
    waitUntil([] { return false; }, 500);
    EXPECT_EQ(first.lines.size(), seen) << "silent after stop()";
    turn.reset();

    Recorder second;
    auto again = newTurn(second);
    // Attaches to the running agent instead of starting another, which would print the lines from
    // line1 again.
    again->attachOnly = true;
    again->offset = stored;
    again->launch();
    ASSERT_TRUE(waitUntil([&] { return !second.finishes.isEmpty(); }, 60000));
    // Holds if the second turn starts exactly at the stored offset: too early repeats a line, too
    // late loses one.
    EXPECT_EQ(first.lines + second.lines, numberedLines(200));
    EXPECT_EQ(second.offsets.value(0), stored) << "the acknowledged launch reports the offset it continues from";
    EXPECT_EQ(second.finishes.size(), 1);
    EXPECT_EQ(second.finishes.value(0).first, 3);
    // Joining a running turn is not a reconnection, so neither the interrupted nor the recovered
    // text is shown.
    EXPECT_TRUE(second.statuses.isEmpty());
}

TEST_F(RemoteTurnProcessOverSSH, MissingTurnsCancelAndCleanup)
{
    Recorder missing;
    auto unknown = newTurn(missing, "NOPE");
    unknown->attachOnly = true;
    unknown->launch();
    ASSERT_TRUE(waitUntil([&] { return !missing.finishes.isEmpty(); }, 30000));
    EXPECT_EQ(missing.finishes.value(0),
              (std::pair<int, std::optional<QString>>{126, QStringLiteral("Tour distant introuvable ; aucune commande n’a été relancée.")}));

    Recorder recorder;
    auto turn = newTurn(recorder);
    // Sleeps for 60 s, longer than the 30 s allowed for exit.json below, so that file can't come
    // from the agent ending by itself.
    turn->command = QStringLiteral("echo started; sleep 60");
    turn->launch();
    ASSERT_TRUE(waitUntil([&] { return recorder.lines == QStringList{"started"}; }, 30000));
    turn->cancel();
    // The agent's group ends remotely and records how.
    EXPECT_TRUE(waitUntil([&] { return SshServer::exists(runFolder + "/M1/exit.json"); }, 30000));
    EXPECT_TRUE(recorder.finishes.isEmpty()) << "cancel() ends the turn for the owner without a finish";

    RemoteTurnProcess::cleanup(SshServer::alias(), threadID, "M1");
    // Checked without waiting: cleanup() must have removed the folder by the time it returns.
    EXPECT_FALSE(SshServer::exists(runFolder + "/M1"));
}

TEST_F(RemoteTurnProcessOverSSH, ReconnectionDelaysGrowToSixteenSeconds)
{
    ManualClock clock;
    Recorder recorder;
    auto turn = std::make_unique<RemoteTurnProcess>(SshServer::closedAlias(), threadID, "M1");
    recorder.attach(*turn);
    turn->command = QStringLiteral("true");
    turn->launch();
    ASSERT_TRUE(waitUntil([&] { return recorder.statuses.size() == 1; }, 30000));
    // The delay doubles up to 16 s and then stays there, which is why 16 is listed twice. Stopping
    // 0.01 s short each time shows that a retry comes neither early nor late.
    for (const double delay : {1, 2, 4, 8, 16, 16}) {
        SCOPED_TRACE(delay);
        const qsizetype attempts = recorder.statuses.size();
        clock.advance(delay - 0.01);
        waitUntil([] { return false; }, 200);
        EXPECT_EQ(recorder.statuses.size(), attempts) << "retried too early";
        clock.advance(0.01);
        ASSERT_TRUE(waitUntil([&] { return recorder.statuses.size() == attempts + 1; }, 30000));
    }
    // One status for the first launch and one for each of the six retries.
    EXPECT_EQ(recorder.statuses, QStringList(7, interrupted));
    EXPECT_TRUE(recorder.finishes.isEmpty()) << "a lost connection is never the turn's result";

    // A seventh retry is pending at this point, and 60 s on the clock is well past its 16 s delay.
    turn->stop();
    clock.advance(60);
    waitUntil([] { return false; }, 200);
    EXPECT_EQ(recorder.statuses.size(), 7) << "no retry after stop()";
}
