#include "cloud/api/CloudAPIEndpoint.h"
#include "cloud/api/CloudSyncAPI.h"
#include "cloud/sync/CloudSyncCoordinator.h"
#include "model/ZudevError.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"
#include "state/AppModelFixture.h"
#include "state/cloud/CloudChatBridge.h"
#include "state/cloud/CloudImportedChatRefresh.h"
#include "support/CloudServer.h"

#include <QDateTime>
#include <QDir>
#include <QJsonArray>

namespace {

const QString chatID = QStringLiteral("6F1C2E3A-9B4D-4C5E-8F70-0A1B2C3D4E5F");
const QString attachmentA = QStringLiteral("A0000000-0000-4000-8000-00000000000A");
const QString attachmentB = QStringLiteral("B0000000-0000-4000-8000-00000000000B");

QString messageUUID(int i)
{
    return QString("00000000-0000-4000-8000-%1").arg(i, 12, 10, QChar(u'0'));
}

class CloudImportedRefresh : public AppModelTest {
protected:
    void SetUp() override
    {
        AppModelTest::SetUp();
        // Sessions expire by the wall clock.
        clock.setWallTime(Date::fromSecondsSince1970(double(QDateTime::currentSecsSinceEpoch())));
        ASSERT_NO_FATAL_FAILURE(server.start());
        CloudAPIEndpoint::save(server.baseURL().toString(), UserDefaults::shared());
        other = std::make_unique<CloudSyncAPIClient>(server.baseURL());
        auto future = other->registerAccount("ana@example.org", "mot de passe", "autre poste", "linux");
        ASSERT_TRUE(waitUntil([&] { return future.isFinished(); }, 20000));
        userID = future.result().user.id;
    }

    template <typename T>
    T wait(QFuture<T> future)
    {
        EXPECT_TRUE(waitUntil([&] { return future.isFinished(); }, 20000));
        return future.result();
    }

    // What another device does on the server.
    void appendMessage(int i)
    {
        const auto document = wait(other->chat(chatID, std::nullopt));
        const CloudJSON payload = CloudJSON::object(
            {{"id", CloudJSON::string(messageUUID(i))},
             {"role", CloudJSON::string(i % 2 ? "assistant" : "user")},
             {"text", CloudJSON::string(QString("Texte %1").arg(i))},
             {"createdAt", CloudJSON::string(CloudSyncCoordinator::writtenDate(Date{1'700'000'000.0 + i}))},
             {"attachmentIDs", CloudJSON::array({})}});
        wait(other->appendChatEvent(chatID, messageUUID(i), "message", payload, document.document->version));
    }
    void link(const QString& attachment, int message)
    {
        const QString path = Sandbox::temp() + "/envoi-" + attachment;
        Sandbox::writeFile(path, "contenu " + attachment.toUtf8());
        wait(other->uploadAttachment(chatID, ChatAttachment{attachment, messageUUID(message), chatID, "notes.txt",
                                                            path, "text/plain", QFileInfo(path).size()}));
        const auto document = wait(other->chat(chatID, std::nullopt));
        const CloudJSON payload = CloudJSON::object({{"attachmentID", CloudJSON::string(attachment)},
                                                     {"messageID", CloudJSON::string(messageUUID(message))}});
        wait(other->appendChatEvent(chatID, attachment, "attachment_link", payload, document.document->version));
    }

    // The shared chat with `messages` messages, imported here into its own folder and selected.
    void shareAndImport(int messages, Options options = {})
    {
        keepOnlyFixtureRows();
        makeModel(options);
        wait(other->setChatSync(chatID, true, QString("Plan"), QString("Claude"), std::nullopt));
        for (int i = 0; i < messages; ++i) appendMessage(i);
        coordinator = CloudChatBridge::coordinator();
        ASSERT_TRUE(coordinator);
        const std::optional<CloudSharedChat> shared = coordinator->refreshChat(chatID);
        ASSERT_TRUE(shared.has_value());
        folder = Sandbox::home() + "/projet";
        QDir().mkpath(folder);
        localID = model().importSharedChat(*shared, userID, accountID, hostID, folder, {});
        model().selectThread(localID);
        ASSERT_TRUE(waitForSelectionLoad());
    }

    std::exception_ptr refresh(const QString& cloudChat = chatID)
    {
        bool done = false;
        std::exception_ptr error;
        CloudChatBridge::refreshImportedChat(model(), cloudChat, userID, BackgroundTask::make(),
                                             [&](std::exception_ptr e) {
                                                 error = e;
                                                 done = true;
                                             });
        EXPECT_TRUE(waitUntil([&] { return done; }, 30000));
        return error;
    }

    struct Outcome {
        bool done = false;
        bool imported = false;
        std::exception_ptr error;
    };
    void perform(const CloudSharedChat& chat, Outcome& outcome, BackgroundTask task = BackgroundTask::make())
    {
        std::shared_ptr<CloudSyncAPIClient> api(coordinator, &coordinator->api());
        CloudImportedChatRefresh::perform(chat, userID, api, model(), task, [&outcome](bool imported, std::exception_ptr e) {
            outcome = {true, imported, e};
        });
    }

    QStringList localMessageIDs()
    {
        QStringList ids;
        for (const ChatMessage& message : model().cloudMessages(localID)) ids.append(message.id);
        return ids;
    }

    int requestsEndingWith(const QString& suffix, qsizetype from)
    {
        int count = 0;
        const QJsonArray all = server.requests();
        for (qsizetype k = from; k < all.size(); ++k)
            if (all[k].toObject()["path"].toString().section('?', 0, 0).endsWith(suffix)) ++count;
        return count;
    }

    static QStringList importedFiles()
    {
        return QDir(QDir(applicationSupportDirectory()).filePath("Attachments")).entryList(QDir::Files);
    }

    CloudServer server;
    std::unique_ptr<CloudSyncAPIClient> other;
    QString userID;
    std::shared_ptr<CloudSyncCoordinator> coordinator;
    QString folder;
    QString localID;
};

TEST_F(CloudImportedRefresh, NewMessagesAndLinksReachTheImportedChat)
{
    ASSERT_NO_FATAL_FAILURE(shareAndImport(2));
    EXPECT_EQ(localMessageIDs().size(), 2);

    // Nothing new: no attachment list is asked for and nothing changes.
    qsizetype mark = server.requests().size();
    EXPECT_FALSE(refresh());
    EXPECT_EQ(requestsEndingWith("/attachments", mark), 0);
    EXPECT_EQ(localMessageIDs().size(), 2);

    // A message from the other device: stored here and shown in the open transcript.
    appendMessage(2);
    EXPECT_FALSE(refresh());
    EXPECT_EQ(localMessageIDs().size(), 3);
    ASSERT_EQ(model().messages().size(), 3);
    EXPECT_EQ(model().messages().last().text, "Texte 2");

    // A known message gains a file: it is fetched, checked and imported.
    link(attachmentA, 0);
    EXPECT_FALSE(refresh());
    const QList<ChatAttachment> attachments = model().cloudAttachments(localID);
    ASSERT_EQ(attachments.size(), 1);
    EXPECT_EQ(attachments[0].id.toLower(), attachmentA.toLower());
    EXPECT_EQ(attachments[0].messageID.toLower(), messageUUID(0).toLower());
    QFile file(attachments[0].localPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "contenu " + attachmentA.toUtf8());

    // The feed repeating and rewinding its entries, refreshes again: each message and file once.
    for (int round = 0; round < 3; ++round) {
        if (round % 2) server.rewindFeed();
        else server.repeatFeed(2);
        coordinator->pollOnce();
        EXPECT_FALSE(refresh());
    }
    QStringList ids = localMessageIDs();
    EXPECT_EQ(ids.size(), 3);
    EXPECT_EQ(QSet<QString>(ids.begin(), ids.end()).size(), 3);
    EXPECT_EQ(model().cloudAttachments(localID).size(), 1);
    EXPECT_EQ(importedFiles().size(), 1);

    // A chat never imported: nothing asked of the server.
    mark = server.requests().size();
    EXPECT_FALSE(refresh("Chat-jamais-importe"));
    EXPECT_EQ(server.requests().size(), mark);
}

TEST_F(CloudImportedRefresh, OneImportAtATimeAndFailuresCleanUp)
{
    ASSERT_NO_FATAL_FAILURE(shareAndImport(2));

    // Two callers at once: the second returns at once without importing.
    appendMessage(2);
    std::optional<CloudSharedChat> chat = coordinator->refreshChat(chatID);
    ASSERT_TRUE(chat.has_value());
    Outcome first, second;
    perform(*chat, first);
    perform(*chat, second);
    EXPECT_TRUE(second.done);
    EXPECT_FALSE(second.imported);
    ASSERT_TRUE(waitUntil([&] { return first.done; }, 30000));
    EXPECT_TRUE(first.imported);
    EXPECT_FALSE(first.error);
    EXPECT_TRUE(CloudImportedChatRefresh::inFlight().isEmpty());

    // The import fails after the file was copied: the copy is deleted, the error reaches the
    // caller, and the key is released so the next call tries again.
    link(attachmentB, 1);
    chat = coordinator->refreshChat(chatID);
    ASSERT_TRUE(chat.has_value());
    ASSERT_TRUE(QDir(folder).removeRecursively());
    Outcome failed;
    perform(*chat, failed);
    ASSERT_TRUE(waitUntil([&] { return failed.done; }, 30000));
    ASSERT_TRUE(failed.error);
    try {
        std::rethrow_exception(failed.error);
    } catch (const ZudevError& error) {
        EXPECT_EQ(error.errorDescription(), "Dossier local introuvable : " + folder);
    }
    EXPECT_TRUE(importedFiles().isEmpty());
    EXPECT_TRUE(model().cloudAttachments(localID).isEmpty());
    EXPECT_TRUE(CloudImportedChatRefresh::inFlight().isEmpty());

    QDir().mkpath(folder);
    Outcome retried;
    perform(*chat, retried);
    ASSERT_TRUE(waitUntil([&] { return retried.done; }, 30000));
    EXPECT_TRUE(retried.imported);
    EXPECT_EQ(model().cloudAttachments(localID).size(), 1);

    // Cancelled during the file preparation: nothing imported, the copied file deleted.
    const QString third = QStringLiteral("C0000000-0000-4000-8000-00000000000C");
    link(third, 2);
    chat = coordinator->refreshChat(chatID);
    BackgroundTask task = BackgroundTask::make();
    Outcome cancelled;
    server.hold("/attachments/" + third, false);
    perform(*chat, cancelled, task);
    ASSERT_TRUE(waitUntil([&] { return server.held() == 1; }, 20000));
    task.cancel();
    server.release();
    ASSERT_TRUE(waitUntil([&] { return cancelled.done; }, 30000));
    EXPECT_FALSE(cancelled.imported);
    EXPECT_TRUE(cancelled.error);
    EXPECT_EQ(importedFiles().size(), 1);
    EXPECT_EQ(model().cloudAttachments(localID).size(), 1);

    // The local chat deleted meanwhile: nothing to do.
    model().deleteThread(localID);
    Outcome deleted;
    perform(*chat, deleted);
    ASSERT_TRUE(waitUntil([&] { return deleted.done; }, 30000));
    EXPECT_FALSE(deleted.imported);
    EXPECT_FALSE(deleted.error);
}

// The application's own loop: the selected imported chat shows another device's message
// within one 12 s round.
TEST_F(CloudImportedRefresh, SelectedChatShowsAnotherDevicesMessage)
{
    Options options;
    options.builtInCloudSync = true;
    ASSERT_NO_FATAL_FAILURE(shareAndImport(2, options));
    ASSERT_TRUE(waitForSelectionLoad());
    appendMessage(2);
    // The clock goes no further than one round: on a busy machine the round's requests take real
    // time, during which a clock moved at each check would run on past the round.
    const double start = clock.monotonic();
    ASSERT_TRUE(waitUntil(
        [&] {
            if (clock.monotonic() - start < 12.5) clock.advance(0.05);
            return model().messages().size() == 3;
        },
        60000));
    // Asked for under the id the sharing device gave, not the store's lower-case one.
    EXPECT_EQ(requestsEndingWith("/chats/" + chatID.toLower(), 0), 0);
    EXPECT_EQ(model().messages().last().text, "Texte 2");

    // The shared chats page shown: this loop pauses.
    model().setSharedChatsVisible(true);
    appendMessage(3);
    const qsizetype mark = server.requests().size();
    EXPECT_FALSE(waitWithClock([&] { return requestsEndingWith("/chats/" + chatID, mark) > 0; }, 3000));
    EXPECT_EQ(model().messages().size(), 3);
}

} // namespace
