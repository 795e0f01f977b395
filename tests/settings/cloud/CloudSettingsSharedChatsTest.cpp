/*
 * Checks how the cloud page feeds its shared chats card, using a second client as the user's other
 * device. That client registers the account, shares a chat and uploads two attachments before the
 * page is initialized, so the page's first refresh has something to find. The test then follows
 * the card through a normal opening, a failed reload and signing out, watching the page's error
 * line alongside.
 */
#include "cloud/api/CloudAPIEndpoint.h"
#include "cloud/api/CloudSyncAPI.h"
#include "platform/UserDefaults.h"
#include "settings/cloud/CloudSettingsView.h"
#include "settings/cloud/SharedChatsCard.h"
#include "state/AppModelFixture.h"
#include "support/CloudServer.h"

#include <QDateTime>
#include <QSignalSpy>
#include <QThreadPool>

namespace {

const QString sharedChat = QStringLiteral("5d0e7c1a-2b3f-4a5b-8c6d-7e8f9a0b1c2d");

// The timeout is a non-fatal failure, so result() is still reached and blocks until the future
// ends. It also rethrows an exception held by the future, which makes a failed server call fail
// the test.
template <typename T>
T awaited(QFuture<T> future)
{
    EXPECT_TRUE(waitUntil([&] { return future.isFinished(); }, 20000));
    return future.result();
}

// The cloud page's shared chats card as the page feeds it: a chat shared by another of the
// user's devices with two attachments, the page signed in on the same account.
class CloudSettingsSharedChats : public AppModelTest {
protected:
    void SetUp() override
    {
        AppModelTest::SetUp();
        // Sets the fixture's clock to the present, so that it agrees with the server's about
        // whether a session is still valid. It has to come before the registration below.
        clock.setWallTime(Date::fromSecondsSince1970(double(QDateTime::currentSecsSinceEpoch())));
        ASSERT_NO_FATAL_FAILURE(server.start());
        CloudAPIEndpoint::save(server.baseURL().toString(), UserDefaults::shared());
        // The refresh installs shared skills for accounts with UUID ids only.
        for (const Account& account : store().accounts()) store().deleteAccount(account.id);
        store().save(Account{QStringLiteral("0B6F3A52-7C1D-4E8F-9A2B-3C4D5E6F7A81"), QStringLiteral("Ravev"), Provider::ravev,
                             Sandbox::home(), true});
        other = std::make_unique<CloudSyncAPIClient>(server.baseURL());
        // The page is given no credentials, yet the test expects it signed in, so this
        // registration must precede initialize().
        awaited(other->registerAccount("ana@example.org", "mot de passe", "portable", "linux"));
        awaited(other->setChatSync(sharedChat, true, QStringLiteral("Plan de migration"), QStringLiteral("Claude")));
        for (const auto& [id, name, type] : {std::tuple{"A1B2C3D4-0000-4000-8000-0000000000A1", "Devis.pdf", "application/pdf"},
                                             std::tuple{"A1B2C3D4-0000-4000-8000-0000000000B2", "capture.png", "image/png"}}) {
            const QString path = Sandbox::temp() + "/" + name;
            // The file must exist before the upload, and its 2000 bytes match the size declared in
            // the attachment.
            Sandbox::writeFile(path, QByteArray(2000, 'x'));
            awaited(other->uploadAttachment(sharedChat, ChatAttachment{id, "M-1", sharedChat, name, path, type, 2000}));
        }
        makeModel();
        page = std::make_unique<CloudSettingsViewState>();
        page->setModel(&model());
        QSignalSpy refreshed(page.get(), &CloudSettingsViewState::refreshFinished);
        page->initialize();
        ASSERT_TRUE(refreshed.count() > 0 || refreshed.wait(30000));
        // Obtained from the page, so it must not be used once the page is reset.
        card = page->sharedChatsCard();
        ASSERT_TRUE(card);
    }
    void TearDown() override
    {
        page.reset();
        QThreadPool::globalInstance()->waitForDone();
        AppModelTest::TearDown();
    }

    // toggle() also closes an open chat, so call this only on a closed one. The signal is expected
    // after a failed load too, as the scripted 500 below shows.
    void openAndWait(const QString& chat)
    {
        QSignalSpy refreshed(card, &SharedChatsCardState::attachmentsRefreshed);
        card->toggle(chat);
        ASSERT_TRUE(refreshed.count() > 0 || refreshed.wait(30000));
    }

    // Members are destroyed in reverse order, so the server declared first outlives both clients.
    CloudServer server;
    std::unique_ptr<CloudSyncAPIClient> other;
    std::unique_ptr<CloudSettingsViewState> page;
    SharedChatsCardState* card = nullptr;
};

TEST_F(CloudSettingsSharedChats, TheCardShowsThePageChatsAndReportsToItsErrorLine)
{
    ASSERT_TRUE(page->signedIn());
    // From the refresh's read of the cache, or the poller's first poll.
    ASSERT_TRUE(waitUntil([&] { return card->chats()->rowCount() == 1; }, 20000))
        << page->sharedChats().size() << " " << qPrintable(page->error().value_or(QString()));
    EXPECT_EQ(card->chats()->index(0).data(SharedChatsCardChats::TitleRole).toString(), "Plan de migration");
    ASSERT_NE(card->access(), nullptr) << "the page's client and attachment cache reach the rows";
    EXPECT_EQ(card->access()->cache(), page->attachmentCache());

    openAndWait(sharedChat);
    EXPECT_EQ(card->expandedAttachments().size(), 2);
    EXPECT_FALSE(page->error().has_value());

    // Closes the chat, so that the next openAndWait opens it and loads again. The failure is
    // scripted in between, limited to requests matching "/attachments".
    card->toggle(sharedChat);
    server.script(QJsonObject{{"status", 500}, {"match", "/attachments"}});
    openAndWait(sharedChat);
    EXPECT_EQ(page->error(), cloudErrorDescription(std::make_exception_ptr(CloudAPIError::server(500))));
    EXPECT_EQ(card->expandedAttachments().size(), 2) << "what was shown stays";

    // Signing out must empty the card and withdraw its access object, so a pointer from access()
    // is not to be kept across it.
    QSignalSpy finished(page.get(), &CloudSettingsViewState::operationFinished);
    page->signOut();
    ASSERT_TRUE(finished.count() > 0 || finished.wait(30000));
    EXPECT_TRUE(card->isEmpty());
    EXPECT_EQ(card->access(), nullptr);
    EXPECT_TRUE(card->sharedAttachments().isEmpty());
}

} // namespace
