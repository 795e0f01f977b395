#include "platform/Identifiers.h"
#include "runtime/RuntimeDisplay.h"
#include "runtime/Utilities.h"
#include "state/AppModelFixture.h"
#include "state/chats/Attachments.h"
#include "support/Checks.h"
#include "support/SshServer.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThreadPool>

// A remote chat's turn from the model's send to its stored answer, with the fake ravev agent on the
// test sshd: the attachment is staged on the machine, and neither a dropped connection nor an
// application stopped mid-turn loses or repeats anything.
namespace {
const QString sessionLine = QStringLiteral(R"({"type":"thread.started","thread_id":"S-1"})");

// Two rows, then the agent waits for "go" before it ends its command and answers.
const QList<QString> waitingScenario{
    sessionLine,
    QStringLiteral(R"({"type":"item.started","item":{"id":"i1","type":"command_execution","command":"make"}})"),
    QStringLiteral(R"({"type":"item.completed","item":{"id":"i2","type":"agent_message","text":"Premier jet"}})"),
    QStringLiteral(R"({"fake":"wait","file":"go"})"),
    QStringLiteral(R"({"type":"item.completed","item":{"id":"i1","type":"command_execution","command":"make","exit_code":0}})"),
    QStringLiteral(R"({"type":"item.completed","item":{"id":"i9","type":"agent_message","text":"Voilà."}})")};

class RemoteTurnEngineTest : public AppModelTest {
protected:
    void SetUp() override
    {
        AppModelTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(SshServer::require());
        ASSERT_NO_FATAL_FAILURE(SshServer::installAgent(QStringLiteral("ravev")));
        // Its own account and chat ids: the remote profile, runs and attachments are this test's alone.
        account = Account{newIdentifier(), QStringLiteral("Ravev distant"), Provider::ravev, Sandbox::home(), false};
        chatID = newIdentifier();
        store().save(account);
        // Signed in on this machine: the send copies the sign-in to the machine first.
        Sandbox::writeFile(localProfileDirectory(account.id, Provider::ravev) + "/auth.json", R"({"token":"t"})");
        ChatThread thread = addThread(chatID, 1'800'000'000.0, remoteHostID, SshServer::home() + "/projet-" + chatID);
        thread.accountID = account.id;
        store().save(thread);
        ASSERT_EQ(SshServer::runAsUser("mkdir -p " + shellQuoted(thread.workDirectory)).status, 0);
        QByteArray lines;
        for (const QString& line : waitingScenario) lines += line.toUtf8() + '\n';
        ASSERT_NO_FATAL_FAILURE(SshServer::writeFile(agentBase() + ".scenario", lines));
    }
    void TearDown() override
    {
        stopModel();
        SshServer::runAsUser(QStringLiteral("rm -rf .zudev/runs/%1 .zudev/profiles/%2 .zudev/attachments/%1 projet-%1")
                                 .arg(chatID, account.id));
        SshServer::closeMasterConnections();
        AppModelTest::TearDown();
    }

    void start() { makeModel(Options{true, true}); }
    void stopModel()
    {
        destroyModel();
        QThreadPool::globalInstance()->waitForDone();
    }

    // The fake agent's files on the machine: "<base>.scenario", "<base>.record", "<base>.go".
    QString agentBase() const { return SshServer::home() + "/.zudev/profiles/" + account.id + "/ravev/ravev"; }
    QJsonObject record() const
    {
        return QJsonDocument::fromJson(SshServer::runAsUser("cat " + shellQuoted(agentBase() + ".record")).output).object();
    }
    // When the agent last started: a second run rewrites its record.
    QByteArray recordTime() const
    {
        return SshServer::runAsUser("stat -c %y " + shellQuoted(agentBase() + ".record")).output;
    }
    void releaseAgent() { ASSERT_NO_FATAL_FAILURE(SshServer::writeFile(agentBase() + ".go", {})); }

    // What the chat shows and stored, for a failure's message.
    std::string seen(const QString& messageID)
    {
        const auto stored = checkpoint(messageID);
        return QStringLiteral("busy %1, error «%2», status «%3», stored rows %4, offset %5")
            .arg(model().isBusy(chatID))
            .arg(model().errorText().value_or(QString()), status())
            .arg(stored ? stored->timelineEvents.size() : -1)
            .arg(stored && stored->remoteOffset ? *stored->remoteOffset : -1)
            .toStdString();
    }
    std::optional<TurnCheckpoint> checkpoint(const QString& messageID)
    {
        return Database(Database::defaultPath(), true).turnCheckpoint(messageID);
    }
    QString status()
    {
        const auto display = model().chatState(chatID).runtimeDisplay;
        return display ? display->status() : QString();
    }

    // The stored end of the turn: the answer after the question, and each row once, finished.
    void expectStoredTurn(const QString& messageID)
    {
        EXPECT_FALSE(model().errorText()) << model().errorText().value_or(QString()).toStdString();
        Database stored(Database::defaultPath(), true);
        const QList<ChatMessage> messages = stored.messages(chatID);
        ASSERT_EQ(messages.size(), 2);
        EXPECT_EQ(messages[0].id, messageID);
        EXPECT_EQ(messages[1].text, "Voilà.");
        const TurnChanges record = stored.turnChanges({messageID}).value(messageID);
        ASSERT_TRUE(record.timelineEvents);
        QStringList rows;
        for (const ActivityTimelineEvent& row : *record.timelineEvents)
            rows.append(row.id + (row.isComplete ? " done" : " open"));
        const QString prefix = "ravev:" + messageID + ":";
        // The answer is the message itself, not a row.
        EXPECT_EQ(rows, QStringList({prefix + "i1 done", prefix + "i2 done"}))
            << rows.join(" | ").toStdString();
        EXPECT_FALSE(stored.turnCheckpoint(messageID));
    }

    Account account;
    QString chatID;
};
} // namespace

TEST_F(RemoteTurnEngineTest, StagedAttachmentAndADroppedConnection)
{
    const QByteArray image = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(4096, '\x5a') + "fin";
    Sandbox::writeFile(Sandbox::root() + "/l'écran.png", image);
    const DraftAttachment draft = AttachmentStore::add(Sandbox::root() + "/l'écran.png");
    start();
    ASSERT_TRUE(model().sendMessage("Regarde l’écran", chatID, false, {}, std::nullopt, std::nullopt,
                                    QList<DraftAttachment>{draft}));
    const QString id = *model().chatState(chatID).turnMessageID;
    ASSERT_TRUE(waitWithClock([&] {
        const auto stored = checkpoint(id);
        return stored && stored->timelineEvents.size() == 2 && stored->remoteOffset;
    })) << seen(id);

    // The file the agent was given is the user's, byte for byte, in the remote user's own folder.
    const QString staged =
        SshServer::home() + "/.zudev/attachments/" + chatID + "/" + storedAttachmentName(draft.id, draft.name);
    EXPECT_TRUE(record().value("argv").toVariant().toStringList().contains(staged));
    const SshServer::Result digest = SshServer::runAsUser("sha256sum " + shellQuoted(staged));
    EXPECT_EQ(digest.output.left(64), QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex());

    ASSERT_TRUE(SshServer::killOwnConnection("watch", chatID));
    ASSERT_TRUE(waitWithClock([&] { return status().contains("interrompue"); })) << seen(id);
    EXPECT_TRUE(model().isBusy(chatID)) << "the agent goes on on the machine";
    ASSERT_NO_FATAL_FAILURE(releaseAgent());
    ASSERT_TRUE(waitWithClock([&] { return !model().isBusy(chatID); })) << seen(id);
    ASSERT_NO_FATAL_FAILURE(expectStoredTurn(id));
    EXPECT_EQ(runtimes.made.size(), 0) << "the real runtime, not a scripted one";
}

TEST_F(RemoteTurnEngineTest, ApplicationStoppedMidTurnReattachesFromTheStoredOffset)
{
    start();
    ASSERT_TRUE(model().sendMessage("Compile", chatID, false));
    const QString id = *model().chatState(chatID).turnMessageID;
    ASSERT_TRUE(waitWithClock([&] {
        const auto stored = checkpoint(id);
        return stored && stored->timelineEvents.size() == 2 && stored->remoteOffset;
    })) << seen(id);
    const qint64 offset = *checkpoint(id)->remoteOffset;
    const QByteArray started = recordTime();

    // The application goes away; the agent on the machine does not, and ends while nobody watches.
    stopModel();
    ASSERT_NO_FATAL_FAILURE(releaseAgent());
    ASSERT_TRUE(waitUntil([&] { return SshServer::exists(".zudev/runs/" + chatID + "/" + id + "/exit.json"); }, 30000));

    start();
    ASSERT_TRUE(model().isBusy(chatID)) << "restored at launch";
    EXPECT_GE(*checkpoint(id)->remoteOffset, offset);
    ASSERT_TRUE(waitWithClock([&] { return !model().isBusy(chatID); })) << seen(id);
    ASSERT_NO_FATAL_FAILURE(expectStoredTurn(id));
    EXPECT_EQ(recordTime(), started) << "taken up where it was, never run again";
}
