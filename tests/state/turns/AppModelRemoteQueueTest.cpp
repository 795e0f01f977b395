/*
 * Checks how the queue of a chat on a remote machine is copied there. A change raises the chat's
 * revision in the database and marks it pending; the model then sends the whole queue as one JSON
 * document over ssh, and the mark goes when the machine acknowledges that same revision. One
 * fixture talks to a real ssh server and reads the stored file back. The other puts a fake program
 * in place of ssh, with a fixed reply, and looks at what it was sent. The program's path is shared
 * by the whole process, so it is set before the model starts and restored at the end.
 */
#include "platform/Identifiers.h"
#include "runtime/remote/RemoteTurnProcess.h"
#include "state/AppModelFixture.h"
#include "state/chats/Attachments.h"
#include "support/FakePrograms.h"
#include "support/SshServer.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThreadPool>

namespace {
// The status texts of the model, letter for letter. If the wording of the first one changed there,
// waitForPushEnd would take a running push for a finished one.
const QString pushing = QStringLiteral("Synchronisation sur le VPS…");
const QString synced = QStringLiteral("Sur le VPS");
const QString waiting = QStringLiteral("En attente du VPS");

// A chat on the machine reached as "zudev-test"; the model opens its own store, so every
// queue change and every bridge pass pushes.
class QueueMirrorTest : public AppModelTest {
protected:
    // A new id per test, so that the files on the shared machine do not meet those of another
    // test.
    const QString chatID = newIdentifier();

    void SetUp() override
    {
        AppModelTest::SetUp();
        addThread(chatID, 1'800'000'000.0, remoteHostID, QStringLiteral("/home/zudev-test"));
        // An unanswered message holds the queue: nothing is sent, the queue only travels.
        store().save(ChatMessage{chatID + "-m", chatID, "user", "Première question", Date{1'700'000'000.0}});
    }
    void TearDown() override
    {
        destroyModel();
        QThreadPool::globalInstance()->waitForDone();
        // Restored after the model and its jobs are gone; otherwise a late push could still run
        // with the real ssh.
        RemoteTurnProcess::sshProgram = QStringLiteral("/usr/bin/ssh");
        AppModelTest::TearDown();
    }

    // Needs start() first, which sets the pointer. An absent status reads as an empty text.
    QString status() const { return m_statusOwner->chatState(chatID).queuedRemoteStatus.value_or(QString()); }
    // A push that failed ends the wait as well, so check the status afterwards. It also returns at
    // once if an earlier push has left its status, which is why the wait for a second push below
    // has its own condition.
    bool waitForPushEnd(int timeoutMs = 30000)
    {
        return waitUntil([&] { return !status().isEmpty() && status() != pushing; }, timeoutMs);
    }
    AppModel& start()
    {
        m_statusOwner = &makeModel();
        return *m_statusOwner;
    }
    std::unique_ptr<Database> reader() { return std::make_unique<Database>(Database::defaultPath(), true); }
    // Read from the database, so it is what a later start would find. The model's dirty ids are
    // the same fact in memory, and the tests check both.
    bool pending() { return reader()->queuedMessageSyncPendingThreadIDs().contains(chatID); }

    // Borrowed from the base fixture. It dangles after destroyModel() until the next start().
    AppModel* m_statusOwner = nullptr;
};

class RemoteQueueMirrorTest : public QueueMirrorTest {
protected:
    void SetUp() override
    {
        QueueMirrorTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(SshServer::require());
    }
    void TearDown() override
    {
        // First, because a model still running could push again and bring back the files removed
        // on the next line.
        QueueMirrorTest::TearDown();
        // arg() fills in both places marked %1: the queue's document and the chat's folder of
        // staged attachments.
        SshServer::runAsUser(QStringLiteral("rm -rf .zudev/queues/%1.json .zudev/attachments/%1").arg(chatID));
        SshServer::closeMasterConnections();
    }
    QJsonObject remoteDocument()
    {
        const SshServer::Result result =
            SshServer::runAsUser("cat " + SshServer::home() + "/.zudev/queues/" + chatID + ".json");
        // EXPECT, since ASSERT cannot be used in a method that returns a value. After a failure
        // the caller goes on with whatever the output parses to, an empty object if it is not
        // JSON.
        EXPECT_EQ(result.status, 0) << result.output.constData();
        return QJsonDocument::fromJson(result.output).object();
    }
};
} // namespace

TEST_F(RemoteQueueMirrorTest, PushedDocumentMatchesTheStore)
{
    Sandbox::writeFile(Sandbox::root() + "/plan.txt", "étapes");
    const DraftAttachment file = AttachmentStore::add(Sandbox::root() + "/plan.txt");
    // Queued before the model exists, so the push comes from the start itself and not from a
    // change the model made.
    const QueuedMessage first = store().enqueueMessage(chatID, "Avec plan", {file}, std::nullopt, {}, false);
    const QueuedMessage second = store().enqueueMessage(chatID, "Ensuite", {}, std::nullopt, {}, false);
    start();
    ASSERT_TRUE(waitForPushEnd());
    ASSERT_EQ(status(), synced);

    const QJsonObject document = remoteDocument();
    EXPECT_EQ(document.value("revision").toInteger(), reader()->queuedMessageSyncRevision(chatID));
    EXPECT_EQ(document.value("provider").toString(), "ravev");
    const QJsonArray messages = document.value("messages").toArray();
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0].toObject().value("id").toString(), first.id);
    EXPECT_EQ(messages[0].toObject().value("text").toString(), "Avec plan");
    EXPECT_EQ(messages[1].toObject().value("id").toString(), second.id);
    EXPECT_EQ(messages[1].toObject().value("attachments").toArray().size(), 0);
    const QJsonArray attachments = messages[0].toObject().value("attachments").toArray();
    ASSERT_EQ(attachments.size(), 1);
    const QJsonObject staged = attachments[0].toObject();
    EXPECT_EQ(staged.value("name").toString(), file.name);
    EXPECT_EQ(staged.value("mime_type").toString(), file.mimeType);
    // The document writes the remote home as "~"; it is replaced by the full path before the file
    // is read.
    const SshServer::Result copy = SshServer::runAsUser("cat " + staged.value("path").toString().replace(
                                                                   "~", SshServer::home()));
    EXPECT_EQ(copy.output, QByteArray("étapes")) << "the path names the staged copy";
    EXPECT_FALSE(pending());
    EXPECT_FALSE(model().remoteQueueDirtyIDsCache().contains(chatID));

    // Emptying the queue pushes an empty list.
    model().removeQueuedMessage(first.id, chatID, false);
    model().removeQueuedMessage(second.id, chatID, false);
    // The status may still read as synced from the push before, so the pending mark is what tells
    // that the last removal has arrived.
    ASSERT_TRUE(waitUntil([&] { return !pending() && status() == synced; }, 30000));
    const QJsonObject emptied = remoteDocument();
    EXPECT_EQ(emptied.value("revision").toInteger(), reader()->queuedMessageSyncRevision(chatID));
    // toArray() is also empty for a missing value; this line tells an empty list from no list.
    EXPECT_TRUE(emptied.value("messages").isArray());
    EXPECT_TRUE(emptied.value("messages").toArray().isEmpty());
}

TEST_F(RemoteQueueMirrorTest, UnreachableMachineIsRetriedAndCatchesUp)
{
    // ssh as if the machine were down until the flag file exists.
    const QString flag = Sandbox::root() + "/reachable";
    const QString attempts = Sandbox::root() + "/attempts";
    const QString wrapper = Sandbox::root() + "/ssh";
    // Notes each call as one line in the attempts file. Without the flag file it then fails with
    // 255, the status ssh uses for its own errors; with it, the real ssh takes over with the same
    // arguments.
    Sandbox::writeFile(wrapper, ("#!/bin/sh\necho x >> '" + attempts + "'\n[ -e '" + flag
                                 + "' ] || { echo 'ssh: connect to host 127.0.0.1: Connection refused' >&2; exit 255; }\n"
                                   "exec /usr/bin/ssh \"$@\"\n")
                                    .toUtf8());
    QFile(wrapper).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    RemoteTurnProcess::sshProgram = wrapper;
    store().enqueueMessage(chatID, "Quand tu peux", {}, std::nullopt, {}, false);
    start();
    ASSERT_TRUE(waitForPushEnd());
    EXPECT_EQ(status(), waiting);
    EXPECT_TRUE(pending());
    EXPECT_TRUE(model().remoteQueueDirtyIDsCache().contains(chatID));
    EXPECT_EQ(Sandbox::readFile(attempts).count('\n'), 1);

    // Opening for writing creates the file: from here on the machine is reachable, though the
    // model has not been told.
    QFile(flag).open(QIODevice::WriteOnly);
    clock.advance(12);
    // A push started by the clock would have run and reported by the end of these two lines, so
    // the count below is final.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_EQ(Sandbox::readFile(attempts).count('\n'), 1) << "no retry within 15 s";
    // 12 s and 4 s make 16, just past the 15 s delay.
    clock.advance(4);
    ASSERT_TRUE(waitUntil([&] { return status() == synced; }, 30000));
    EXPECT_FALSE(pending());
    EXPECT_EQ(remoteDocument().value("revision").toInteger(), reader()->queuedMessageSyncRevision(chatID));
}

TEST_F(QueueMirrorTest, OnlyTheScriptsAcknowledgementOfThePushedRevisionCounts)
{
    struct Case {
        const char* name;
        QString reply; // "{rev}": the pushed revision
        int exitStatus;
        bool counts;
    };
    // The reply has to hold the line "QUEUED" with the pushed revision, alone on its line, and the
    // program has to exit with 0. For revision 5 the longer number is "QUEUED 50", which a
    // comparison of the beginning would accept.
    const QList<Case> cases{
        {"exact line", "QUEUED {rev}\n", 0, true},
        {"after a login banner", "Bienvenue sur le VPS\nQUEUED {rev}\n", 0, true},
        {"an older revision", "QUEUED 1\n", 0, false},
        {"a longer number", "QUEUED {rev}0\n", 0, false},
        {"a refusal containing the word", "NOT QUEUED {rev}\n", 0, false},
        {"a failed exit", "QUEUED {rev}\n", 1, false},
        {"no answer", "", 0, false},
    };
    // Revision 1. The first case then adds another message and pushes revision 2, so "QUEUED 1" is
    // out of date for whichever case uses it.
    store().enqueueMessage(chatID, QStringLiteral("Première"), {}, std::nullopt, {}, false);
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // The model of the case before must be gone before the test writes to the store. The store
        // is closed again below, ahead of the model opening its own.
        destroyModel();
        // A new queue change before each start: the chat is dirty at a revision above 1.
        store().enqueueMessage(chatID, QStringLiteral("Tâche"), {}, std::nullopt, {}, false);
        const qint64 revision = store().queuedMessageSyncRevision(chatID);
        ASSERT_GT(revision, 1);
        closeStore();
        RemoteTurnProcess::sshProgram =
            FakePrograms::install("ssh", QString(test.reply).replace("{rev}", QString::number(revision)).toUtf8(),
                                  test.exitStatus);
        start();
        ASSERT_TRUE(waitForPushEnd());
        EXPECT_EQ(status(), test.counts ? synced : waiting);
        EXPECT_EQ(pending(), !test.counts);
        EXPECT_EQ(model().remoteQueueDirtyIDsCache().contains(chatID), !test.counts);
        // What the fake program read on its standard input. The full queue is sent whether or not
        // the reply counts; it holds two messages in the first case and one more in each that
        // follows.
        const QJsonObject sent =
            QJsonDocument::fromJson(FakePrograms::lastInvocation(RemoteTurnProcess::sshProgram).input).object();
        EXPECT_EQ(sent.value("revision").toInteger(), revision);
        EXPECT_EQ(sent.value("messages").toArray().size(), reader()->queuedMessages(chatID).size());
    }
}

TEST_F(QueueMirrorTest, ChangeDuringAPushIsPushedRightAfterIt)
{
    // The machine always acknowledges revision 2, whatever it is sent.
    RemoteTurnProcess::sshProgram = FakePrograms::install("ssh", "QUEUED 2\n", 0);
    store().enqueueMessage(chatID, "Un", {}, std::nullopt, {}, false);
    // The second message takes the queue to revision 2, the one the fake reply acknowledges.
    const QueuedMessage second = store().enqueueMessage(chatID, "Deux", {}, std::nullopt, {}, false);
    start();
    // No event has been processed since the start, so the model cannot have seen the push end, and
    // the move below falls in the middle of it.
    ASSERT_EQ(status(), pushing);
    model().moveQueuedMessage(second.id, chatID, -1);
    ASSERT_EQ(reader()->queuedMessageSyncRevision(chatID), 3);
    ASSERT_TRUE(waitForPushEnd());
    const QJsonObject last =
        QJsonDocument::fromJson(FakePrograms::lastInvocation(RemoteTurnProcess::sshProgram).input).object();
    // lastInvocation shows the latest call. It would still hold revision 2 if the move had waited
    // for a later pass.
    EXPECT_EQ(last.value("revision").toInteger(), 3) << "pushed again right after the first push";
    EXPECT_EQ(last.value("messages").toArray()[0].toObject().value("text").toString(), "Deux");
    EXPECT_EQ(status(), waiting) << "acknowledged for an older revision";
    EXPECT_TRUE(pending());
    EXPECT_TRUE(model().remoteQueueDirtyIDsCache().contains(chatID));
}

TEST_F(QueueMirrorTest, QueueWithAnImageRequestStaysOnThisComputer)
{
    // This reply would acknowledge the queue's one revision, so a push made by mistake would end
    // as synced and not go unnoticed.
    RemoteTurnProcess::sshProgram = FakePrograms::install("ssh", "QUEUED 1\n", 0);
    store().enqueueMessage(chatID, "Un chat roux", {}, ImageGenerationRequest{"image-model", std::nullopt}, {}, false);
    start();
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    EXPECT_EQ(status(), "Image en attente du Mac");
    EXPECT_FALSE(FakePrograms::lastInvocation(RemoteTurnProcess::sshProgram).ran);
    // Four times the delay after which an unreachable machine is tried again.
    clock.advance(60);
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_FALSE(FakePrograms::lastInvocation(RemoteTurnProcess::sshProgram).ran) << "not retried by the passes";
    // The mark stays, because the machine has no copy of this queue.
    EXPECT_TRUE(pending());
}
