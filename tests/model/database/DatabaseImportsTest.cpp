/*
 * Checks how the store turns a chat shared through the cloud into a local one, and how it keeps
 * the link between the two in cloud_imports. The fixture's builders produce a shared chat, its
 * messages and its attachments, and the import helper fixes the account, host and folder, so a
 * test varies just the part it is about. A first import creates the chat and its link; a later
 * import of the same chat for the same user finds that link and adds what is missing. The other
 * tests cover refusals, which must leave no trace, and the lookups and sync wishes tied to an
 * imported chat.
 */
#include "model/database/Database.h"
#include "model/StoreFixture.h"
#include "support/Checks.h"
#include "support/ManualClock.h"
#include "support/Sandbox.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {
const QString chatID = QStringLiteral("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
// The local chat takes the cloud id in lower case. Globals in one file are initialised in order of
// definition, so this has to stay below chatID.
const QString localID = chatID.toLower();
const QString userID = QStringLiteral("FFEEDDCC-BBAA-4999-8888-777766665555");
const QString message1 = QStringLiteral("11111111-AAAA-4AAA-8AAA-111111111111");
// In lower case, unlike its neighbours, so that an attachment naming it in upper case shows that
// ids are matched whatever their case.
const QString message2 = QStringLiteral("22222222-aaaa-4aaa-8aaa-222222222222");
const QString message3 = QStringLiteral("33333333-AAAA-4AAA-8AAA-333333333333");
} // namespace

class DatabaseImportsTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        file = Sandbox::root() + QStringLiteral("/shared/plan.pdf");
        // The file has to exist, since an import refuses an attachment whose path leads nowhere.
        // Its seven bytes agree with the size given in sharedAttachment.
        Sandbox::writeFile(file, "contenu");
    }

    static CloudSharedChat shared(QList<CloudSharedMessage> messages, double updatedAt = 5000)
    {
        CloudSharedChat chat;
        chat.id = chatID;
        // The blanks around the title let the first import show that it is trimmed.
        chat.title = QStringLiteral("  Plan de migration\n");
        chat.updatedAt = Date{updatedAt};
        chat.messages = std::move(messages);
        return chat;
    }

    static CloudSharedMessage sharedMessage(const QString& id, const QString& role, double createdAt)
    {
        // The text holds the first eight characters of the id, such as "Texte 11111111", so a
        // message can be recognised after sorting.
        return {id, role, QStringLiteral("Texte ") + id.left(8), Date{createdAt}, std::nullopt};
    }

    // Named as the cloud side names them: message and chat ids in upper case.
    ChatAttachment sharedAttachment(const QString& id, const QString& messageID) const
    {
        return {id, messageID.toUpper(), chatID, QStringLiteral("plan.pdf"), file, QStringLiteral("application/pdf"), 7};
    }

    ChatThread import(const CloudSharedChat& chat, const QList<ChatAttachment>& attachments = {})
    {
        return store->importSharedChat(chat, userID, QStringLiteral("ACCOUNT"), QStringLiteral("HOST"),
                                       QStringLiteral("/home/me/projet"), attachments);
    }

    QString file;
};

TEST_F(DatabaseImportsTest, FirstImportThenRefreshAddsOnlyWhatIsNew)
{
    const QString attachment1 = QStringLiteral("A1A1A1A1-0000-4000-8000-000000000001");
    // The first message is later (1000) than the second (900), so the expected creation time shows
    // that the earliest time is taken, not that of the first entry.
    const ChatThread first = import(shared({sharedMessage(message1, "user", 1000), sharedMessage(message2, "assistant", 900)}),
                                    {sharedAttachment(attachment1, message2)});
    EXPECT_EQ(first.id, localID);
    EXPECT_EQ(first.title, QStringLiteral("Plan de migration"));
    EXPECT_EQ(first.createdAt, Date{900});
    EXPECT_EQ(first.updatedAt, Date{5000});
    EXPECT_EQ(store->threads(), QList<ChatThread>{first});
    EXPECT_EQ(store->messages(localID).size(), 2);
    // Read through a separate connection, to see the ids as they are stored: in lower case,
    // although they were given in upper case.
    RawConnection raw(path);
    EXPECT_EQ(raw.rows(QStringLiteral("SELECT thread_id,cloud_user_id,cloud_chat_id FROM cloud_imports")),
              (QList<QStringList>{{localID, userID.toLower(), localID}}));

    // The attachment row carries the chat's and the message row's own ids, so the chat finds it.
    const QList<ChatAttachment> stored = store->attachments(localID);
    ASSERT_EQ(stored.size(), 1);
    // The attachment named this message in upper case; its row must hold the id exactly as the
    // message row does, or a lookup by message would miss it.
    EXPECT_EQ(stored[0].messageID, message2);
    EXPECT_EQ(stored[0].threadID, localID);

    ChatThread archived = first;
    // Archived in between, so that the refresh can be seen to bring the chat back.
    archived.archivedAt = Date{6000};
    archived.updatedAt = Date{6000};
    store->save(archived);

    CloudSharedChat later = shared({sharedMessage(message1, "user", 1000), sharedMessage(message2, "assistant", 900),
                                    sharedMessage(message3, "user", 7000)},
                                   8000);
    later.title = QStringLiteral("Autre titre");
    // Entry 0 is message1, which is already stored, so this change must not reach the local copy.
    later.messages[0].text = QStringLiteral("Changé ailleurs");
    const QString attachment3 = QStringLiteral("A3A3A3A3-0000-4000-8000-000000000003");
    // The first attachment is passed again along with the new one; the count of two below shows
    // that it is not stored twice.
    const ChatThread refreshed = import(later, {sharedAttachment(attachment1, message2), sharedAttachment(attachment3, message3)});

    // The title is taken at the first import; a refresh leaves the local one alone.
    EXPECT_EQ(refreshed.title, first.title);
    EXPECT_FALSE(refreshed.archivedAt);
    EXPECT_EQ(refreshed.updatedAt, Date{8000});
    const QList<ChatMessage> messages = store->messages(localID);
    ASSERT_EQ(messages.size(), 3);
    // Position 1 holds message1, because message2 at time 900 sorts before it.
    EXPECT_EQ(messages[1].text, QStringLiteral("Texte 11111111")) << "an existing message is not rewritten";
    EXPECT_EQ(store->attachments(localID).size(), 2);

    // An older shared state never moves the activity back.
    EXPECT_EQ(import(shared({}, 100)).updatedAt, Date{8000});
}

TEST_F(DatabaseImportsTest, ANewChatsTitleAndTimes)
{
    ManualClock clock(Date{1'900'000'000.0});
    CloudSharedChat blank = shared({});
    blank.title = QStringLiteral(" \n\t");
    const ChatThread chat = import(blank);
    EXPECT_EQ(chat.title, QStringLiteral("Chat partagé"));
    // With no messages there is no earliest time to take, so the clock gives the creation time.
    // The shared update time of 5000 lies before that, and the chat's activity is not set earlier
    // than its creation.
    EXPECT_EQ(chat.createdAt, clock.now());
    EXPECT_EQ(chat.updatedAt, clock.now());

    // Without this the next import would be a refresh, which keeps the existing title.
    store->deleteThread(localID);
    CloudSharedChat wordy = shared({});
    wordy.title = QString(400, QChar(0xE9));
    // The limit counts characters, not bytes: 300 of these take 600 bytes in UTF-8.
    EXPECT_EQ(import(wordy).title, QString(300, QChar(0xE9)));
}

TEST_F(DatabaseImportsTest, AnyRefusalLeavesTheStoreAsItWas)
{
    savedThread(QStringLiteral("OTHER"));
    // The ids of this unrelated chat's message and attachment are well-formed UUIDs, so the
    // conflict cases below get past the format check and fail on the clash itself.
    store->save(message(QStringLiteral("44444444-AAAA-4AAA-8AAA-444444444444"), QStringLiteral("OTHER"), 10));
    store->save(attachment(QStringLiteral("B0B0B0B0-0000-4000-8000-000000000000"),
                           QStringLiteral("44444444-AAAA-4AAA-8AAA-444444444444"), QStringLiteral("OTHER")));
    const QList<CloudSharedMessage> good{sharedMessage(message1, "user", 1000)};
    const ChatAttachment valid = sharedAttachment(QStringLiteral("A1A1A1A1-0000-4000-8000-000000000001"), message1);
    // Takes the attachment by value, so each case alters a copy and the valid one stays as it is
    // for the next.
    const auto changed = [](ChatAttachment attachment, const std::function<void(ChatAttachment&)>& change) {
        change(attachment);
        return attachment;
    };

    struct Case {
        const char* name;
        std::function<void()> call;
        QString error;
    };
    // Several cases put a good message or attachment before the bad one, so a refusal that comes
    // late still has to undo, or hold back, what came earlier in the list.
    const Case cases[] = {
        {"chat id not a UUID", [&] { CloudSharedChat c = shared(good); c.id = "chat-1"; import(c); }, "Copie cloud invalide."},
        {"user id not a UUID",
         [&] { store->importSharedChat(shared(good), "moi", "ACCOUNT", "HOST", "/home/me", {}); }, "Copie cloud invalide."},
        {"relative folder",
         [&] { store->importSharedChat(shared(good), userID, "ACCOUNT", "HOST", "projet", {}); }, "Copie cloud invalide."},
        {"unknown role", [&] { import(shared({sharedMessage(message1, "system", 1)})); }, "Copie cloud invalide."},
        {"unknown account",
         [&] { store->importSharedChat(shared(good), userID, "NONE", "HOST", "/home/me", {}); },
         "Compte ou machine introuvable."},
        {"message id not a UUID", [&] { import(shared({sharedMessage(message1, "user", 1), sharedMessage("m-2", "user", 2)})); },
         "Un message cloud est invalide."},
        {"message time not finite", [&] { import(shared({sharedMessage(message1, "user", std::nan(""))})); },
         "Un message cloud est invalide."},
        {"message of another chat",
         [&] { import(shared({sharedMessage(message1, "user", 1), sharedMessage("44444444-AAAA-4AAA-8AAA-444444444444", "user", 2)})); },
         "Un message cloud entre en conflit avec un autre chat local.", },
        {"attachment of a message outside the chat",
         [&] { import(shared(good), {changed(valid, [](auto& a) { a.messageID = message2; })}); },
         "Une pièce jointe cloud est invalide."},
        {"attachment file missing",
         [&] { import(shared(good), {valid, changed(valid, [](auto& a) { a.localPath += ".absent"; })}); },
         "Une pièce jointe cloud est invalide."},
        {"attachment of negative size", [&] { import(shared(good), {changed(valid, [](auto& a) { a.byteCount = -1; })}); },
         "Une pièce jointe cloud est invalide."},
        {"attachment of another chat", [&] { import(shared(good), {changed(valid, [](auto& a) { a.threadID = "OTHER"; })}); },
         "Une pièce jointe cloud est invalide."},
        {"attachment id used elsewhere",
         [&] { import(shared(good), {changed(valid, [](auto& a) { a.id = "B0B0B0B0-0000-4000-8000-000000000000"; })}); },
         "Une pièce jointe cloud entre en conflit avec un chat local."},
    };
    // The cases run one after another on the same store, so anything left behind by one would also
    // disturb those that follow.
    for (const Case& c : cases) {
        EXPECT_EQ(errorText(c.call), c.error) << c.name;
        // The one thread is OTHER, saved above.
        EXPECT_EQ(store->threads().size(), 1) << c.name;
        EXPECT_FALSE(store->importedThreadID(chatID, userID)) << c.name;
        // The cases that reach the messages include message1, which makes it the one to look for
        // after a partial write.
        EXPECT_FALSE(store->message(message1)) << c.name;
    }
}

TEST_F(DatabaseImportsTest, LinksAndLocalChatsMustAgree)
{
    // Saved under the upper-case id, while the import works with the lower-case one, so the clash
    // has to be found whatever the case. With no link to the cloud chat, the local chat is not
    // taken for an earlier import.
    ChatThread same = thread(chatID);
    store->save(same);
    EXPECT_EQ(errorText([&] { import(shared({})); }),
              QStringLiteral("Un chat local porte déjà cet identifiant. Ouvrez-le sans importer cette copie cloud."));
    store->deleteThread(chatID);

    // A link whose chat went missing (written without foreign keys by an older build).
    RawConnection raw(path);
    ASSERT_TRUE(raw.exec(QStringLiteral("PRAGMA foreign_keys = OFF; INSERT INTO cloud_imports VALUES ('%1','%2','%1')")
                             .arg(localID, userID.toLower())));
    // Here the link is found first, so the error differs from the one for a chat that has no link.
    EXPECT_EQ(errorText([&] { import(shared({})); }), QStringLiteral("La copie locale de ce chat cloud est introuvable."));
}

TEST_F(DatabaseImportsTest, LookupsAndSyncWishes)
{
    import(shared({}));
    EXPECT_EQ(store->importedThreadID(chatID.toUpper(), userID.toUpper()), localID);
    EXPECT_EQ(store->importedCloudIdentity(localID), (Database::CloudIdentity{localID, userID.toLower()}));
    // The lookup from cloud ids accepts upper case, but this one takes the local thread id as
    // stored.
    EXPECT_FALSE(store->importedCloudIdentity(chatID.toUpper()));

    store->setCloudSyncDesired(localID, true);
    // A second wish replaces the first instead of adding an entry. A wish of false is still an
    // entry, which is why removing one needs a call of its own.
    store->setCloudSyncDesired(localID, false);
    EXPECT_EQ(store->cloudSyncDesires(), (QHash<QString, bool>{{localID, false}}));
    store->deleteCloudSyncDesire(localID);
    EXPECT_TRUE(store->cloudSyncDesires().isEmpty());

    // Deleting the chat takes its link and its wish.
    store->setCloudSyncDesired(localID, true);
    store->deleteThread(localID);
    EXPECT_FALSE(store->importedThreadID(chatID, userID));
    EXPECT_TRUE(store->cloudSyncDesires().isEmpty());
}
