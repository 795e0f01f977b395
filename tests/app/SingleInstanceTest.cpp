#include "app/SingleInstance.h"
#include "model/database/Database.h"
#include "platform/Paths.h"
#include "platform/ProcessIdentity.h"
#include "state/AppModelFixture.h"
#include "support/AgentTurn.h"
#include "support/Program.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLockFile>
#include <QProcess>
#include <QScopeGuard>
#include <csignal>

// The built program started twice over one sandboxed home: the first owns the data folder, a
// second start leaves everything to it and ends; a lock whose holder is gone stops nobody.
namespace {

const QString chatID = QStringLiteral("CHAT-DOUBLE");
const QString turnMessageID = QStringLiteral("MESSAGE-DOUBLE");

// The pid the folder's lock names, 0 when there is none.
qint64 lockHolder()
{
    QLockFile lock(SingleInstance::lockFilePath(applicationSupportDirectory()));
    qint64 pid = 0;
    QString host;
    QString application;
    return lock.getLockInfo(&pid, &host, &application) ? pid : 0;
}

class SingleInstanceTest : public AppModelTest {
protected:
    void TearDown() override
    {
        for (QProcess* process : {&first, &second}) {
            if (process->state() == QProcess::NotRunning) continue;
            process->kill();
            process->waitForFinished(10000);
        }
        AppModelTest::TearDown();
    }

    // The folder's Zudev, once it holds the folder and serves its socket.
    void startFirst()
    {
        closeStore(); // the application is the store's writer
        ASSERT_NO_FATAL_FAILURE(startProgram(first));
        const QString socket = QDir::tempPath() + u'/' + SingleInstance::serverName(applicationSupportDirectory());
        ASSERT_TRUE(waitUntil(
            [&] {
                return (lockHolder() == first.processId() && QFileInfo::exists(socket))
                    || first.state() != QProcess::Running;
            },
            30000));
        ASSERT_EQ(first.state(), QProcess::Running);
    }

    // A later start, to its end; its standard error is kept.
    void runSecond(int timeoutMs)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        second.setProcessEnvironment(environment);
        second.setProgram(QStringLiteral(ZUDEV_BINARY_DIR "/Zudev"));
        second.setProcessChannelMode(QProcess::SeparateChannels);
        QElapsedTimer clock;
        clock.start();
        second.start();
        ASSERT_TRUE(second.waitForStarted(10000));
        // Events of this process run meanwhile: a server of the test may be the one it reaches.
        const bool ended = waitUntil([&] { return second.state() == QProcess::NotRunning; }, timeoutMs);
        secondMs = clock.elapsed();
        ASSERT_TRUE(ended) << "the second start still runs after " << timeoutMs << " ms";
        secondError = QString::fromUtf8(second.readAllStandardError());
    }

    QProcess first;
    QProcess second;
    qint64 secondMs = 0;
    QString secondError;
};

// While the first streams a turn, a second start asks it to show itself and ends at once: the
// first's agent works on, and its answer is stored once.
TEST_F(SingleInstanceTest, ASecondStartDuringATurnLeavesTheTurnToTheFirst)
{
    // The first run waits for the test's word; a later one, which the second start would have
    // been, gives another answer.
    const QByteArray scenario = QJsonDocument::fromJson(R"({"fake": "once", "file": "first", "then": [
            {"type": "thread.started", "thread_id": "R-1"},
            {"fake": "wait", "file": "go"},
            {"type": "item.completed", "item": {"id": "i1", "type": "agent_message", "text": "Réponse unique."}}],
        "else": [
            {"type": "item.completed", "item": {"id": "i2", "type": "agent_message", "text": "Seconde réponse."}}]})")
                                    .toJson(QJsonDocument::Compact);
    FakeAgent fake(QStringLiteral("ravev"), {scenario});
    const auto cleanup = qScopeGuard([&] {
        for (const ProcessIdentity& stray : FakeAgent::runningTurns(fake.path)) ::kill(pid_t(stray.pid), SIGKILL);
    });
    addInterruptedTurn(chatID, turnMessageID, QStringLiteral("Une seule réponse"));

    closeStore(); // the application is the store's writer
    ASSERT_NO_FATAL_FAILURE(startProgram(first));
    std::optional<ProcessIdentity> agent;
    ASSERT_TRUE(waitUntil(
        [&] {
            std::optional<TurnCheckpoint> stored;
            try {
                stored = Database(Database::defaultPath(), true).turnCheckpoint(turnMessageID);
            } catch (const ZudevError&) {
                return false; // the application may be writing it
            }
            if (stored) agent = stored->agentProcess;
            return (agent && stored->providerSessionID == QStringLiteral("R-1")) || first.state() != QProcess::Running;
        },
        60000));
    ASSERT_EQ(first.state(), QProcess::Running);
    ASSERT_TRUE(agent);

    ASSERT_NO_FATAL_FAILURE(runSecond(2000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << qPrintable(secondError);
    EXPECT_EQ(FakeAgent::runningTurns(fake.path), QList<ProcessIdentity>{*agent}) << "the first's agent was ended or doubled";
    EXPECT_EQ(lockHolder(), first.processId());

    Sandbox::writeFile(fake.path + QStringLiteral(".go"), {});
    QList<ChatMessage> messages;
    EXPECT_TRUE(waitUntil(
        [&] {
            try {
                messages = Database(Database::defaultPath(), true).messages(chatID);
            } catch (const ZudevError&) {
            }
            return messages.size() >= 2 || first.state() != QProcess::Running;
        },
        60000));
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[1].role, QStringLiteral("assistant"));
    EXPECT_EQ(messages[1].text, QStringLiteral("Réponse unique."));
    EXPECT_EQ(first.state(), QProcess::Running);
}

// A lock whose holder is gone: the next start takes the folder over, and answers the start after
// it, whatever socket the holder left.
TEST_F(SingleInstanceTest, ALockWhoseHolderIsGoneDoesNotStopTheNextStart)
{
    // A program of that name still running under the dead holder's pid: a copy of sleep.
    const QString impostor = Sandbox::temp() + QStringLiteral("/Zudev");
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), impostor));
    QProcess sleeper;
    const auto endSleeper = qScopeGuard([&] {
        sleeper.kill();
        sleeper.waitForFinished(10000);
    });

    const struct {
        const char* name;
        std::function<void()> leaveLock;
    } cases[] = {
        {"holder killed",
         [&] {
             ASSERT_NO_FATAL_FAILURE(startFirst());
             ::kill(pid_t(first.processId()), SIGKILL);
             ASSERT_TRUE(first.waitForFinished(10000));
         }},
        {"holder's pid taken by another program named Zudev",
         [&] {
             sleeper.start(impostor, {QStringLiteral("600")});
             ASSERT_TRUE(sleeper.waitForStarted(10000));
             // A lock as the library writes it, naming the other program's pid and name.
             const QString path = SingleInstance::lockFilePath(applicationSupportDirectory());
             QDir().mkpath(applicationSupportDirectory());
             QByteArray contents;
             {
                 QLockFile written(path);
                 ASSERT_TRUE(written.tryLock());
                 contents = Sandbox::readFile(path);
             }
             QList<QByteArray> lines = contents.split('\n');
             ASSERT_GE(lines.size(), 2);
             lines[0] = QByteArray::number(sleeper.processId());
             lines[1] = "Zudev";
             Sandbox::writeFile(path, lines.join('\n'));
             ASSERT_EQ(lockHolder(), sleeper.processId());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(c.leaveLock());
        ASSERT_NO_FATAL_FAILURE(startFirst());
        ASSERT_NO_FATAL_FAILURE(runSecond(2000));
        EXPECT_EQ(second.exitCode(), 0) << qPrintable(secondError);
        first.kill();
        first.waitForFinished(10000);
    }
}

// The lock is held but nobody answers on its socket: the start says so in French, ends with a
// failure, and leaves the store alone.
TEST_F(SingleInstanceTest, AHolderThatDoesNotAnswerIsReported)
{
    closeStore();
    QFile::remove(Database::defaultPath());
    const QString folder = applicationSupportDirectory();
    QDir().mkpath(folder);
    QLockFile held(SingleInstance::lockFilePath(folder));
    ASSERT_TRUE(held.tryLock());
    QLocalServer silent;
    const struct {
        const char* name;
        bool listening;
    } cases[] = {{"no socket", false}, {"a socket that never answers", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.listening) {
            QLocalServer::removeServer(SingleInstance::serverName(folder));
            ASSERT_TRUE(silent.listen(SingleInstance::serverName(folder)));
        }
        ASSERT_NO_FATAL_FAILURE(runSecond(10000));
        EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
        EXPECT_NE(second.exitCode(), 0);
        EXPECT_TRUE(secondError.contains(QStringLiteral("Zudev est déjà ouvert sur le dossier ") + folder))
            << qPrintable(secondError);
        EXPECT_TRUE(secondError.contains(QStringLiteral("ne répond pas"))) << qPrintable(secondError);
        EXPECT_FALSE(QFile::exists(Database::defaultPath())) << "the store was opened";
    }
}

} // namespace
