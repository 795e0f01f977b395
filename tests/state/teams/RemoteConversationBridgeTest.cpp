/*
 * Drives the bridge's transport against a real ssh server. The first three tests write request
 * files into the remote folder, call fetch or respond, then look at the folder again with separate
 * ssh commands, so what they check is the state left on the remote side. The last test goes
 * through a whole model instead: a scripted remote agent plans a team, two member chats run, and
 * their reports come back as stored calls.
 */
#include "runtime/Utilities.h"
#include "state/teams/ConversationFixture.h"
#include "support/AgentTurn.h"
#include "support/SshServer.h"

#include <QFile>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

// The bridge folder of the remote user of the test sshd, read and answered over ssh; and a team
// planned by a remote agent. Every test on this machine shares that one folder, so these tests
// take turns through a lock file and start from an empty folder.
namespace {
// Relative, so a remote command resolves it from the directory it starts in; after a cd the same
// path would point elsewhere.
const QString bridgeFolder = QStringLiteral(".zudev/chat-bridge");

// The id goes into the JSON without escaping, so pass plain identifiers.
QByteArray requestText(const QString& id)
{
    return QStringLiteral(R"({"id":"%1","kind":"list","source_thread_id":"T","source_message_id":"M"})").arg(id).toUtf8();
}

// Trimmed, so that a one-line listing compares equal to a bare name. The exit status is dropped;
// tests that depend on it call runAsUser themselves.
QString remote(const QString& command)
{
    return QString::fromUtf8(SshServer::runAsUser(command).output).trimmed();
}

class RemoteConversationBridgeTest : public ConversationTest {
protected:
    void SetUp() override
    {
        ConversationTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(SshServer::require());
        // O_CLOEXEC keeps the descriptor out of started programs: a flock belongs to the open
        // file, so a child that inherited it and outlived the test would keep the lock held.
        m_lock = ::open("/tmp/zudev-tests-remote-chat-bridge.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        ASSERT_GE(m_lock, 0);
        // Blocks until the other holder lets go. The folder is emptied after this, because doing
        // it earlier would delete the files of a test still running.
        ASSERT_EQ(::flock(m_lock, LOCK_EX), 0);
        SshServer::runAsUser("rm -rf " + bridgeFolder);
    }
    void TearDown() override
    {
        ConversationTest::TearDown();
        SshServer::runAsUser("rm -rf " + bridgeFolder);
        SshServer::closeMasterConnections();
        // Closing releases the lock, so it comes after the removal above. The value is still -1
        // when SetUp stopped before opening the file, since TearDown runs even then.
        if (m_lock >= 0) ::close(m_lock);
    }
    static Host machine() { return Host{"HOST-REMOTE", "Distant", SshServer::alias(), "/"}; }
    static void writeRequest(const QString& id, const QByteArray& text)
    {
        ASSERT_NO_FATAL_FAILURE(SshServer::writeFile(bridgeFolder + "/requests/" + id + ".json", text));
    }
    static QStringList fetchedIDs()
    {
        QStringList ids;
        for (const ConversationBridgeEnvelope& envelope : ConversationBridgeTransport::fetch(machine()))
            ids.append(envelope.request.id);
        return ids;
    }

private:
    int m_lock = -1;
};
} // namespace

// Six odd entries sit beside one valid request. fetch has to return the valid one and move the
// others to "rejected", whatever order it meets them in.
TEST_F(RemoteConversationBridgeTest, OddFilesAreSetAsideAndHideNoRequest)
{
    const QString valid = "FFFFFFFF-0000-4000-8000-000000000001";
    writeRequest(valid, requestText(valid));
    // Named to come first.
    const QStringList odd{"00000000-0000-4000-8000-000000000001", "00000000-0000-4000-8000-000000000002",
                          "00000000-0000-4000-8000-000000000003", "00000000-0000-4000-8000-000000000004"};
    // The bytes FF and FE occur in no valid UTF-8 text.
    writeRequest(odd[0], "{\"id\":\"\xff\xfe\"}");
    writeRequest(odd[1], "{\"id\":");
    // Trailing spaces are legal JSON, so the length is the one thing wrong with this request.
    writeRequest(odd[2], requestText(odd[2]) + QByteArray(12001, ' '));
    // Opening a pipe for reading blocks until a writer comes, and /dev/zero has no end: a fetch
    // that simply read these two would hang. touch -h changes the link itself instead of its
    // target, and the glob ages the valid request along with the rest.
    ASSERT_EQ(SshServer::runAsUser("cd " + bridgeFolder + "/requests && mkfifo " + odd[3] + ".json && ln -s /dev/zero "
                                   + "00000000-0000-4000-8000-000000000005.json && printf x > notes.json && touch -h -d '1 "
                                   "minute ago' *")
                  .status,
              0);

    EXPECT_EQ(fetchedIDs(), QStringList{valid}) << "a file that is not UTF-8 does not hide the machine's requests";
    // ls sorts by name, digits before letters, hence notes.json at the end.
    EXPECT_EQ(remote("ls " + bridgeFolder + "/rejected"), QStringList({odd[0] + ".json", odd[1] + ".json", odd[2] + ".json",
                                                                 odd[3] + ".json",
                                                                 "00000000-0000-4000-8000-000000000005.json",
                                                                 "notes.json"})
                                                        .join('\n'));
    // Fetching leaves a valid request in place; it goes when respond has answered it, as the next
    // test shows.
    EXPECT_EQ(remote("ls " + bridgeFolder + "/requests"), valid + ".json");
}

TEST_F(RemoteConversationBridgeTest, ALargeAnswerArrivesWholeAndPrivateBeforeTheRequestGoes)
{
    const QString id = newIdentifier();
    writeRequest(id, requestText(id));
    ConversationBridgeRequest request;
    request.id = id;
    // 204,800 characters of two bytes each in UTF-8, so about 400 KB that a cut or a wrong
    // decoding on the way would change.
    const QJsonObject payload{{"result", QString(200 * 1024, u'é')}, {"call_id", id}};
    ConversationBridgeTransport::respond(payload, request, machine());
    const SshServer::Result answer = SshServer::runAsUser("cat " + bridgeFolder + "/responses/" + id + ".json");
    EXPECT_EQ(QJsonDocument::fromJson(answer.output).object(), payload);
    EXPECT_EQ(remote("stat -c %a " + bridgeFolder + "/responses/" + id + ".json"), "600");
    // -A also lists names that begin with a dot, where a temporary file could hide.
    EXPECT_EQ(remote("ls -A " + bridgeFolder + "/responses"), id + ".json") << "no temporary file left";
    EXPECT_EQ(remote("ls -A " + bridgeFolder + "/requests"), "");
    EXPECT_EQ(remote("stat -c %a .zudev/chat-bridge .zudev/chat-bridge/responses"), "700\n700");
}

TEST_F(RemoteConversationBridgeTest, AFolderOthersCouldSwapIsLeftAlone)
{
    const QString id = newIdentifier();
    writeRequest(id, requestText(id));
    // Write access for everyone lets other users rename or replace the entries of this folder.
    ASSERT_EQ(SshServer::runAsUser("chmod 777 " + bridgeFolder + "/requests").status, 0);
    EXPECT_TRUE(fetchedIDs().isEmpty());
    ConversationBridgeRequest request;
    request.id = id;
    // The refusal is read from its effects: the request is still there and no response file
    // exists.
    ConversationBridgeTransport::respond({{"ok", true}}, request, machine());
    EXPECT_EQ(remote("ls -A " + bridgeFolder + "/requests"), id + ".json");
    EXPECT_FALSE(SshServer::exists(bridgeFolder + "/responses/" + id + ".json"));
}

TEST_F(RemoteConversationBridgeTest, ARemoteAgentPlansATeamAndGetsItsAnswersBack)
{
    ASSERT_NO_FATAL_FAILURE(SshServer::installAgent("ravev"));
    const Account account{newIdentifier(), "Ravev distant", Provider::ravev, Sandbox::home(), false};
    store().save(account);
    Sandbox::writeFile(localProfileDirectory(account.id, Provider::ravev) + "/auth.json", R"({"token":"t"})");
    const QString chatID = newIdentifier();
    const QString folder = SshServer::home() + "/projet-" + chatID;
    ChatThread thread = chat(chatID, "Source distante", 1'800'000'000.0, remoteHostID, folder);
    thread.accountID = account.id;
    store().save(thread);
    ASSERT_EQ(SshServer::runAsUser("mkdir -p " + shellQuoted(folder)).status, 0);
    const QString agentBase = SshServer::home() + "/.zudev/profiles/" + account.id + "/ravev/ravev";
    // The planning chat and both members run this one scenario and are told apart by their prompt.
    // One that contains "Tu es " answers with a report; another, such as "Monte une équipe" below,
    // plans a team with two members. The output of that command is saved as "plan", and
    // {plan.parallel_limit} in the answer is filled from it.
    const QByteArray scenario =
        R"({"type":"thread.started","thread_id":"R-1"})" "\n"
        R"({"fake":"if","prompt_contains":"Tu es ","then":[{"type":"item.completed","item":{"id":"m1","type":"agent_message","text":"Rapport distant."}}],"else":[)"
        R"({"fake":"conversation","args":["team-plan","Refonte distante","Deux pistes indépendantes à mener en parallèle","--member","Ada::Tech lead::Conçois le schéma de données","--member","Linus::Tests::Écris les tests d'intégration"],"save":"plan",)"
        R"("print":{"type":"item.completed","item":{"id":"c1","type":"agent_message","text":"Limite : {plan.parallel_limit}"}}}]})" "\n";
    ASSERT_NO_FATAL_FAILURE(SshServer::writeFile(agentBase + ".scenario", scenario));
    bridge->reachRemote = true;
    makeModel(Options{false, true});

    ASSERT_TRUE(model().sendMessage("Monte une équipe", chatID, false));
    // Read while the turn is running; it is the key of the turn's record further down.
    const QString turn = *model().chatState(chatID).turnMessageID;
    ASSERT_TRUE(waitWithClock([&] { return model().agentTeams().size() == 1; }, 90000))
        << qPrintable(model().errorText().value_or(QString()));
    const AgentTeam team = model().agentTeams().first();
    const QList<ConversationCall> calls = reader()->agentTeamCalls(team.id);
    ASSERT_EQ(calls.size(), 2);
    // A chat being idle and its call being stored as complete are two separate facts, so both are
    // awaited for each member.
    const auto done = [&] {
        if (model().isBusy(chatID)) return false;
        for (const ConversationCall& call : calls)
            if (model().isBusy(call.targetThreadID) || storedCall(call.id)->status != "complete") return false;
        return true;
    };
    ASSERT_TRUE(waitWithClock(done, 120000))
        << qPrintable(storedCall(calls[0].id)->status + " " + storedCall(calls[1].id)->status + " "
                      + model().errorText().value_or(QString()));

    EXPECT_EQ(reader()->messages(chatID).last().text, "Limite : 2");
    for (const ConversationCall& call : calls) {
        EXPECT_EQ(storedCall(call.id)->result, "Rapport distant.");
        // The member's chat opens with a message that carries the id of the call itself.
        EXPECT_EQ(reader()->messages(call.targetThreadID).first().id, call.id);
    }
    const TurnChanges record = reader()->turnChanges({turn}).value(turn);
    ASSERT_TRUE(record.timelineEvents);
    // A bool adds 1 or 0, so this counts the rows that meet all three conditions: one per call.
    int finishedRows = 0;
    for (const ActivityTimelineEvent& row : *record.timelineEvents)
        finishedRows += row.id.startsWith("conversation:") && row.isComplete && row.succeeded == true;
    EXPECT_EQ(finishedRows, 2);

    // The model and its background jobs end first, so that none of them writes to the remote
    // folders while they are removed.
    destroyModel();
    QThreadPool::globalInstance()->waitForDone();
    QStringList chats{chatID};
    for (const ConversationCall& call : calls) chats.append(call.targetThreadID);
    // The literal gives the first chat its prefix and the separator gives it to the others: A, B,
    // C become ".zudev/runs/A .zudev/runs/B .zudev/runs/C".
    SshServer::runAsUser("rm -rf .zudev/profiles/" + account.id + " " + shellQuoted(folder) + " .zudev/runs/"
                         + chats.join(" .zudev/runs/"));
}
