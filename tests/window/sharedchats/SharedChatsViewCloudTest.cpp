#include "model/ZudevError.h"
#include "state/cloud/CloudImportedChatRefresh.h"
#include "window/sharedchats/CloudChatResumeSheet.h"
#include "window/sharedchats/SharedChatsFixture.h"

#include <QJsonArray>

namespace {

const QString chatA = QStringLiteral("6F1C2E3A-9B4D-4C5E-8F70-0A1B2C3D4E5F");
const QString chatB = QStringLiteral("7A2D3F4B-0C5E-4D6F-9081-1B2C3D4E5F60");

class SharedChatsPage : public SharedChatsCloudTest {
protected:
    void TearDown() override
    {
        page.reset();
        SharedChatsCloudTest::TearDown();
    }

    SharedChatsViewState& makePage()
    {
        page = std::make_unique<SharedChatsViewState>();
        page->setModel(&model());
        return *page;
    }

    std::optional<CloudSharedChat> listed(const QString& id)
    {
        for (const CloudSharedChat& chat : page->chats())
            if (chat.id == id) return chat;
        return std::nullopt;
    }

    // The resume to its end: its failure, and the chat it asked the window to open.
    struct Resumed {
        std::exception_ptr error;
        QString opened;
    };
    Resumed resume(const CloudSharedChat& chat, const QString& account, const QString& host, const QString& folder)
    {
        Resumed outcome;
        bool done = false;
        const auto connection = QObject::connect(page.get(), &SharedChatsViewState::openLocalChat,
                                                 [&](const QString& id) { outcome.opened = id; });
        page->resume(chat, account, host, folder, [&](std::exception_ptr error) {
            outcome.error = error;
            done = true;
        });
        EXPECT_TRUE(waitUntil([&] { return done; }, 30000));
        QObject::disconnect(connection);
        return outcome;
    }
    static QString text(std::exception_ptr error)
    {
        try {
            std::rethrow_exception(error);
        } catch (const ZudevError& failure) {
            return failure.errorDescription();
        } catch (...) {
        }
        return QStringLiteral("(autre)");
    }

    // Chat A with two messages, the first of which links a picture and a PDF.
    void shareChatWithFiles()
    {
        share(chatA, "Migration de la base", "Claude", "api", "portable");
        say(chatA, uuid('1', 1), "user", "Peux-tu migrer le schéma ?", 1'700'000'000);
        say(chatA, uuid('1', 2), "assistant", "Voici le plan de migration.", 1'700'000'010);
        attach(chatA, uuid('A', 1), uuid('1', 1), "schema.png", "image/png", pngBytes());
        attach(chatA, uuid('A', 2), uuid('1', 1), "plan.pdf", "application/pdf", pdfBytes());
    }

    std::unique_ptr<SharedChatsViewState> page;
};

TEST_F(SharedChatsPage, SignedOutAsksNothingAndSignedInWithoutChatsOffersTheSettings)
{
    keepOnlyFixtureRows();
    makeModel();
    makePage().select(QStringLiteral("KEPT"));
    ASSERT_TRUE(refreshed(*page));
    EXPECT_EQ(page->content(), "signedOut");
    EXPECT_FALSE(page->cloudUserID().has_value());
    EXPECT_EQ(page->selectedChatID(), QString("KEPT"));
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_FALSE(page->error().has_value());

    ASSERT_NO_FATAL_FAILURE(signIn());
    ASSERT_TRUE(refreshed(*page));
    EXPECT_EQ(page->content(), "empty");
    EXPECT_EQ(page->cloudUserID(), userID);
    EXPECT_FALSE(page->selectedChatID().has_value()) << "a selection without chats goes after the poll";
    QSignalSpy settings(page.get(), &SharedChatsViewState::openCloudSettings);
    page->requestCloudSettings();
    EXPECT_EQ(settings.count(), 1);
}

// The cached list is shown before the poll and the selection moves only after it.
TEST_F(SharedChatsPage, SelectionAroundThePoll)
{
    keepOnlyFixtureRows();
    makeModel();
    ASSERT_NO_FATAL_FAILURE(signIn());
    share(chatA, "Plus ancien", "Claude", "api", "portable");
    say(chatA, uuid('1', 1), "user", "Bonjour", 1'700'000'000);
    QTest::qWait(1100); // the server dates its chats to the second
    share(chatB, "Plus récent", "Ravev", "web", "fixe");
    say(chatB, uuid('2', 1), "user", "Salut", 1'700'000'100);

    ASSERT_TRUE(refreshed(makePage()));
    ASSERT_EQ(page->chats().size(), 2);
    EXPECT_EQ(page->chats()[0].id, chatB) << "newest first";
    EXPECT_EQ(page->selectedChatID(), chatB);
    EXPECT_EQ(page->content(), "list");
    EXPECT_EQ(page->detailOrigin(), "Ravev · web · fixe");

    // A new page with a stale selection: kept over the cached list, moved once the poll ends.
    makePage().select(QStringLiteral("GONE"));
    server.hold("/sync/chats", false);
    page->refresh();
    ASSERT_TRUE(waitUntil([&] { return server.held() == 1; }, 20000));
    ASSERT_TRUE(waitUntil([&] { return page->chats().size() == 2; }, 20000));
    EXPECT_EQ(page->selectedChatID(), QString("GONE"));
    EXPECT_FALSE(page->hasSelectedChat());
    EXPECT_TRUE(page->loading());
    QSignalSpy finished(page.get(), &SharedChatsViewState::refreshFinished);
    server.release();
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }, 20000));
    EXPECT_EQ(page->selectedChatID(), chatB);

    // The selected chat deleted on the server: the selection moves to the first one left.
    server.deleteChat(chatB);
    ASSERT_TRUE(refreshed(*page));
    ASSERT_EQ(page->chats().size(), 1);
    EXPECT_EQ(page->selectedChatID(), chatA);
    EXPECT_EQ(page->detailTitle(), "Plus ancien");
}

// A first resume copies the messages and both files and opens the new chat; the page then
// offers "Actualiser et ouvrir", and a second resume refreshes that copy whatever the choices.
TEST_F(SharedChatsPage, ResumeImportsThenRefreshes)
{
    keepOnlyFixtureRows();
    makeModel();
    ASSERT_NO_FATAL_FAILURE(signIn());
    shareChatWithFiles();
    ASSERT_TRUE(refreshed(makePage()));
    const std::optional<CloudSharedChat> shared = listed(chatA);
    ASSERT_TRUE(shared.has_value());
    EXPECT_EQ(page->actionLabel(), "Reprendre sur ce Mac…");

    const QString folder = Sandbox::home() + "/api";
    QDir().mkpath(folder);
    const int threadsBefore = int(model().threads().size());
    const Resumed first = resume(*shared, claudeAccountID, hostID, folder);
    ASSERT_FALSE(first.error) << qPrintable(text(first.error));
    ASSERT_FALSE(first.opened.isEmpty());
    EXPECT_EQ(first.opened, chatA.toLower());
    EXPECT_EQ(int(model().threads().size()), threadsBefore + 1);
    const std::optional<ChatThread> local = thread(first.opened);
    ASSERT_TRUE(local.has_value());
    EXPECT_EQ(local->accountID, claudeAccountID);
    EXPECT_EQ(local->workDirectory, folder);
    const QList<ChatMessage> messages = model().cloudMessages(first.opened);
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[1].text, "Voici le plan de migration.");
    const QList<ChatAttachment> files = model().cloudAttachments(first.opened);
    ASSERT_EQ(files.size(), 2);
    for (const ChatAttachment& file : files) EXPECT_TRUE(QFileInfo(file.localPath).isFile()) << qPrintable(file.name);
    EXPECT_EQ(importedFiles().size(), 2);
    EXPECT_FALSE(model().cloudRequestedThreadIDs().contains(first.opened)) << "sharing stays off";

    EXPECT_EQ(page->actionLabel(), "Actualiser et ouvrir");

    // The other device goes on; a resume now takes the refresh path and ignores its choices.
    say(chatA, uuid('1', 3), "user", "Et les index ?", 1'700'000'020);
    const Resumed second = resume(*shared, QStringLiteral("NOPE"), QStringLiteral("NOPE"), QStringLiteral("relatif"));
    ASSERT_FALSE(second.error) << qPrintable(text(second.error));
    EXPECT_EQ(second.opened, first.opened);
    EXPECT_EQ(int(model().threads().size()), threadsBefore + 1);
    EXPECT_EQ(model().cloudMessages(first.opened).size(), 3);
    EXPECT_EQ(importedFiles().size(), 2);

    // The button's own path: the refresh runs, then the copy opens; resuming is off again.
    QSignalSpy opened(page.get(), &SharedChatsViewState::openLocalChat);
    page->performAction();
    ASSERT_TRUE(waitUntil([&] { return opened.count() == 1; }, 30000));
    EXPECT_EQ(opened[0][0].toString(), first.opened);
    ASSERT_TRUE(waitUntil([&] { return !page->resuming(); }, 5000));
    EXPECT_FALSE(page->error().has_value());
}

// A refused import removes the files it had copied and creates no chat; the sheet shows the
// refusal and stays.
TEST_F(SharedChatsPage, RefusedImportLeavesNoFileBehind)
{
    keepOnlyFixtureRows();
    makeModel();
    ASSERT_NO_FATAL_FAILURE(signIn());
    shareChatWithFiles();
    share(chatB, "Fournisseur inconnu", "ravev", "web", "fixe");
    say(chatB, uuid('2', 1), "user", "Bonjour", 1'700'000'100);
    attach(chatB, uuid('B', 1), uuid('2', 1), "notes.pdf", "application/pdf", pdfBytes());
    ASSERT_TRUE(refreshed(makePage()));
    const QString folder = Sandbox::home() + "/api";
    QDir().mkpath(folder);

    const struct {
        const char* name;
        QString chat, account, folder, expected;
    } cases[] = {
        {"relative folder", chatA, claudeAccountID, "relative/x", "Choisissez un dossier de travail absolu."},
        {"folder of blanks", chatA, claudeAccountID, "   ", "Choisissez un dossier de travail absolu."},
        {"unknown account", chatA, "NOPE", folder, "Compte ou machine introuvable."},
        {"lower-case provider", chatB, accountID, folder, "Fournisseur du chat cloud inconnu."},
    };
    const int threadsBefore = int(model().threads().size());
    for (const auto& c : cases) {
        page->select(c.chat);
        page->performAction();
        CloudChatResumeSheetState* sheet = page->resumeSheet();
        ASSERT_NE(sheet, nullptr) << c.name;
        if (c.chat == chatB)
            EXPECT_EQ(sheet->accountID(), model().accounts().first().id) << "no exact provider match: the first account";
        sheet->setAccountID(c.account);
        sheet->setDirectory(c.folder);
        ASSERT_TRUE(sheet->canResume()) << c.name;
        sheet->confirm();
        ASSERT_TRUE(waitUntil([&] { return !sheet->busy(); }, 30000)) << c.name;
        EXPECT_EQ(sheet->errorText(), c.expected) << c.name;
        EXPECT_EQ(page->resumeSheet(), sheet) << c.name << ": the sheet stays";
        EXPECT_TRUE(importedFiles().isEmpty()) << c.name;
        EXPECT_EQ(int(model().threads().size()), threadsBefore) << c.name;
        sheet->cancel();
    }
}

// Each refresh brings the resumed copies up to date: a copy being refreshed elsewhere is skipped,
// and one whose refresh fails holds back neither the others nor their imports.
TEST_F(SharedChatsPage, RefreshBringsResumedCopiesUpToDate)
{
    keepOnlyFixtureRows();
    makeModel();
    ASSERT_NO_FATAL_FAILURE(signIn());
    share(chatB, "Deuxième", "Claude", "web", "fixe");
    say(chatB, uuid('2', 1), "user", "Bonjour", 1'700'000'000);
    share(chatA, "Premier", "Claude", "api", "portable");
    say(chatA, uuid('1', 1), "user", "Bonjour", 1'700'000'100);
    ASSERT_TRUE(refreshed(makePage()));
    const QString folderA = Sandbox::home() + "/a", folderB = Sandbox::home() + "/b";
    QDir().mkpath(folderA);
    QDir().mkpath(folderB);
    const Resumed a = resume(*listed(chatA), claudeAccountID, hostID, folderA);
    const Resumed b = resume(*listed(chatB), claudeAccountID, hostID, folderB);
    ASSERT_FALSE(a.error);
    ASSERT_FALSE(b.error);

    // A refresh of B is under way elsewhere: this pass leaves B alone.
    say(chatB, uuid('2', 2), "assistant", "Nouveau", 1'700'000'200);
    CloudImportedChatRefresh::inFlight().insert(CloudImportedChatRefresh::key(userID, chatB));
    ASSERT_TRUE(refreshed(*page));
    EXPECT_EQ(model().cloudMessages(b.opened).size(), 1);
    CloudImportedChatRefresh::inFlight().clear();
    ASSERT_TRUE(refreshed(*page));
    EXPECT_EQ(model().cloudMessages(b.opened).size(), 2);
    EXPECT_FALSE(page->error().has_value());

    // A is listed first and its copy cannot be refreshed (its folder is gone): B still is.
    say(chatB, uuid('2', 3), "user", "Encore", 1'700'000'300);
    QTest::qWait(1100); // the server dates its chats to the second
    say(chatA, uuid('1', 2), "assistant", "Suite", 1'700'000'400);
    ASSERT_TRUE(QDir(folderA).removeRecursively());
    ASSERT_TRUE(refreshed(*page));
    ASSERT_EQ(page->chats()[0].id, chatA);
    EXPECT_EQ(page->errorText(), "Dossier local introuvable : " + folderA);
    EXPECT_EQ(model().cloudMessages(b.opened).size(), 3);
    EXPECT_EQ(model().cloudMessages(a.opened).size(), 1);
    EXPECT_TRUE(CloudImportedChatRefresh::inFlight().isEmpty()) << "keys released";

    QDir().mkpath(folderA);
    ASSERT_TRUE(refreshed(*page));
    EXPECT_FALSE(page->error().has_value());
    EXPECT_EQ(model().cloudMessages(a.opened).size(), 2);
}

// Shown: the model's own refresh of the selected imported chat stops and the page refreshes now
// and 12 s after each refresh; hidden: the loop ends and the model's refresh starts again.
TEST_F(SharedChatsPage, ShownPageRefreshesEveryTwelveSeconds)
{
    keepOnlyFixtureRows();
    makeModel();
    ASSERT_NO_FATAL_FAILURE(signIn());
    share(chatA, "Premier", "Claude", "api", "portable");
    ASSERT_TRUE(refreshed(makePage()));
    const QString folder = Sandbox::home() + "/a";
    QDir().mkpath(folder);
    const Resumed a = resume(*listed(chatA), claudeAccountID, hostID, folder);
    ASSERT_FALSE(a.error);
    model().selectThread(a.opened);
    ASSERT_TRUE(waitForSelectionLoad());
    log->clear();

    const auto feedReads = [&] {
        int count = 0;
        for (const QJsonValue& request : server.requests())
            if (request.toObject()["path"].toString().section('?', 0, 0).endsWith("/sync/chats")) ++count;
        return count;
    };
    const int before = feedReads();
    QSignalSpy finished(page.get(), &SharedChatsViewState::refreshFinished);
    page->setShown(true);
    EXPECT_TRUE(model().sharedChatsVisible());
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }, 20000));
    EXPECT_EQ(feedReads(), before + 1);
    clock.advance(11);
    QTest::qWait(50);
    EXPECT_EQ(finished.count(), 1);
    clock.advance(1);
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 2; }, 20000));
    EXPECT_EQ(feedReads(), before + 2);

    page->setShown(false);
    EXPECT_FALSE(model().sharedChatsVisible());
    EXPECT_TRUE(log->contains("cloud.refresh " + chatA.toLower() + '/' + userID)
                || log->contains("cloud.refresh " + chatA + '/' + userID))
        << qPrintable(log->join(u'\n'));
    clock.advance(30);
    QTest::qWait(50);
    EXPECT_EQ(finished.count(), 2) << "no refresh once hidden";
}

} // namespace
