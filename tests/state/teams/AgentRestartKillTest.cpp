#include "model/database/Database.h"
#include "platform/ProcessIdentity.h"
#include "state/AppModelFixture.h"
#include "support/AgentTurn.h"
#include "support/Program.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QScopeGuard>
#include <QThread>
#include <csignal>

// The application itself, offscreen over this test's sandbox, killed while a local agent works a
// turn, then started again. The agent outlives the kill (agents are not stopped at a quit either),
// and it ignores SIGTERM: the restart ends it before it runs the turn again, so one agent at a
// time works the turn, and its answer is stored once.
namespace {

const QString chatID = QStringLiteral("CHAT-TUE");
const QString turnMessageID = QStringLiteral("MESSAGE-TUE");

// The stand-in agents running now: processes of the fake's script that are not zombies.
QList<ProcessIdentity> runningAgents(const QString& script)
{
    QList<ProcessIdentity> found;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number) continue;
        QFile commandLine(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!commandLine.open(QIODevice::ReadOnly)) continue;
        if (!commandLine.readAll().contains(script.toUtf8() + '\0' + "exec")) continue;
        const std::optional<ProcessIdentity> process = ProcessIdentity::of(pid);
        if (process && process->isAlive()) found.append(*process);
    }
    return found;
}

class AgentRestartKill : public AppModelTest {
protected:
    void startApp(QProcess& app)
    {
        closeStore(); // the application is the store's writer
        ASSERT_NO_FATAL_FAILURE(startProgram(app));
    }

    std::optional<TurnCheckpoint> storedCheckpoint()
    {
        try {
            return Database(Database::defaultPath(), true).turnCheckpoint(turnMessageID);
        } catch (const ZudevError&) {
            return std::nullopt; // the application may be writing it
        }
    }

    QList<ChatMessage> storedMessages() { return Database(Database::defaultPath(), true).messages(chatID); }
};

TEST_F(AgentRestartKill, TheKilledAppsAgentIsEndedBeforeTheTurnRunsAgain)
{
    // The first run waits for ever, deaf to SIGTERM; a later one answers.
    const QByteArray scenario = QJsonDocument::fromJson(R"({"fake": "once", "file": "first", "then": [
            {"fake": "ignore-term"},
            {"type": "thread.started", "thread_id": "R-1"},
            {"fake": "wait", "file": "never"}],
        "else": [
            {"type": "item.completed", "item": {"id": "i2", "type": "agent_message", "text": "Voilà."}}]})")
                                    .toJson(QJsonDocument::Compact);
    FakeAgent fake(QStringLiteral("ravev"), {scenario});
    // Whatever the outcome, no stand-in outlives the test.
    const auto cleanup = qScopeGuard([&] {
        for (const ProcessIdentity& stray : runningAgents(fake.path)) ::kill(pid_t(stray.pid), SIGKILL);
    });
    QDir().mkpath(Sandbox::home() + QStringLiteral("/project"));
    addThread(chatID, 1'700'000'000.0, hostID, Sandbox::home() + QStringLiteral("/project"));
    store().save(ChatMessage{turnMessageID, chatID, QStringLiteral("user"), QStringLiteral("Corrige le test"),
                             Date{1'700'000'001.0}});
    // A turn that ran no tool: the start relaunches it.
    TurnCheckpoint checkpoint;
    checkpoint.messageID = turnMessageID;
    checkpoint.threadID = chatID;
    checkpoint.startedAt = Date{1'700'000'001.0};
    checkpoint.updatedAt = Date{1'700'000'002.0};
    checkpoint.status = QStringLiteral("Travaille…");
    store().save(checkpoint);

    std::optional<ProcessIdentity> first;
    {
        QProcess app;
        ASSERT_NO_FATAL_FAILURE(startApp(app));
        ASSERT_TRUE(waitUntil(
            [&] {
                const std::optional<TurnCheckpoint> stored = storedCheckpoint();
                // The session comes after the agent turned deaf to SIGTERM.
                if (stored) first = stored->agentProcess;
                return (first && stored->providerSessionID == QStringLiteral("R-1"))
                    || app.state() == QProcess::NotRunning;
            },
            60000));
        ASSERT_EQ(app.state(), QProcess::Running) << "the application ended before its agent started";
        app.kill();
        ASSERT_TRUE(app.waitForFinished(10000));
    }
    ASSERT_TRUE(first);
    ASSERT_TRUE(waitUntil([&] { return runningAgents(fake.path) == QList<ProcessIdentity>{*first}; }, 5000))
        << "the stand-in outlives the application";

    QProcess app;
    ASSERT_NO_FATAL_FAILURE(startApp(app));
    int mostAtOnce = 0;
    bool answered = false;
    QElapsedTimer clock;
    clock.start();
    while (!answered && clock.elapsed() < 90000 && app.state() == QProcess::Running) {
        mostAtOnce = std::max(mostAtOnce, int(runningAgents(fake.path).size()));
        try {
            const QList<ChatMessage> messages = storedMessages();
            answered = !messages.isEmpty() && messages.last().role == QStringLiteral("assistant");
        } catch (const ZudevError&) {
        }
        QThread::msleep(20);
    }
    app.kill();
    app.waitForFinished(10000);
    const std::optional<TurnCheckpoint> left = storedCheckpoint();
    ASSERT_TRUE(answered) << "no answer after the restart; the turn's status: "
                          << qPrintable(left ? left->status : QStringLiteral("no checkpoint")) << ", agents running: "
                          << runningAgents(fake.path).size() << ", the earlier one alive: " << first->isAlive();

    EXPECT_EQ(mostAtOnce, 1) << "two agents worked the same turn";
    EXPECT_FALSE(first->isAlive()) << "the earlier agent still runs";
    const QList<ChatMessage> messages = storedMessages();
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[1].text, QStringLiteral("Voilà.")) << "stored once";
}

} // namespace
