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
        for (const ProcessIdentity& stray : FakeAgent::runningTurns(fake.path)) ::kill(pid_t(stray.pid), SIGKILL);
    });
    addInterruptedTurn(chatID, turnMessageID, QStringLiteral("Corrige le test"));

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
    ASSERT_TRUE(waitUntil([&] { return FakeAgent::runningTurns(fake.path) == QList<ProcessIdentity>{*first}; }, 5000))
        << "the stand-in outlives the application";

    QProcess app;
    ASSERT_NO_FATAL_FAILURE(startApp(app));
    int mostAtOnce = 0;
    bool answered = false;
    QElapsedTimer clock;
    clock.start();
    while (!answered && clock.elapsed() < 90000 && app.state() == QProcess::Running) {
        mostAtOnce = std::max(mostAtOnce, int(FakeAgent::runningTurns(fake.path).size()));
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
                          << FakeAgent::runningTurns(fake.path).size() << ", the earlier one alive: " << first->isAlive();

    EXPECT_EQ(mostAtOnce, 1) << "two agents worked the same turn";
    EXPECT_FALSE(first->isAlive()) << "the earlier agent still runs";
    const QList<ChatMessage> messages = storedMessages();
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[1].text, QStringLiteral("Voilà.")) << "stored once";
}

} // namespace
