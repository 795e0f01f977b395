#include "cloud/CloudSyncCache.h"

#include "model/ZudevError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <stdexcept>
#include <sys/stat.h>

namespace {

const QString account = QStringLiteral("http://127.0.0.1:8787") + QChar(u'\0') + QStringLiteral("user-1");

CloudSharedChat chatOf(const QString& id, int textBytes = 10, double updated = 1'700'000'000)
{
    return {id, std::nullopt, "Titre", "Claude", "app", "Ce Mac", Date::fromSecondsSince1970(updated),
            {{"m1", "user", QString(textBytes, u'x'), Date::fromSecondsSince1970(updated), std::nullopt}}};
}

qint64 sizeOf(const CloudSharedChat& chat)
{
    return QJsonDocument(chat.toJSON()).toJson(QJsonDocument::Compact).size();
}

int modeOf(const QString& path)
{
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return int(info.st_mode & 0777);
}

QJsonObject indexOf(const CloudSyncCache& cache)
{
    QFile file(QDir(cache.directory()).filePath("index.json"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

class CloudSyncCacheTest : public testing::Test {
protected:
    QTemporaryDir root;
    std::unique_ptr<CloudSyncCache> make(qint64 maxBytes = 1 << 20, qint64 maxChatBytes = 1 << 20)
    {
        return std::make_unique<CloudSyncCache>(account, root.filePath("Zudev/CloudSync"), maxBytes, maxChatBytes);
    }
};

TEST_F(CloudSyncCacheTest, FoldersFilesAndAccounts)
{
    EXPECT_THROW(CloudSyncCache("", root.path(), 1, 1), CloudSyncCacheError);
    auto cache = make();
    EXPECT_EQ(QFileInfo(cache->directory()).fileName(), CloudSyncCache::digest(account));
    EXPECT_EQ(CloudSyncCache::digest(account).size(), 64);
    EXPECT_EQ(modeOf(cache->directory()), 0700);
    EXPECT_EQ(modeOf(root.filePath("Zudev")), 0700);
    cache->put(chatOf("6F1C2E3A-9B4D-4C5E-8F70-0A1B2C3D4E5F"), QString("e1"), QString("c1"));
    const QString file = QDir(cache->directory()).filePath(
        CloudSyncCache::digest("6f1c2e3a-9b4d-4c5e-8f70-0a1b2c3d4e5f") + ".json");
    EXPECT_TRUE(QFileInfo::exists(file));
    EXPECT_EQ(modeOf(file), 0600);
    EXPECT_EQ(modeOf(QDir(cache->directory()).filePath("index.json")), 0600);
    // Both spellings of a UUID reach one chat; other ids keep their case.
    EXPECT_TRUE(cache->chat("6f1c2e3a-9b4d-4c5e-8f70-0a1b2c3d4e5f").has_value());
    cache->put(chatOf("Chat-A"), std::nullopt, std::nullopt);
    EXPECT_FALSE(cache->chat("chat-a").has_value());
    EXPECT_EQ(cache->chatValidators("6F1C2E3A-9B4D-4C5E-8F70-0A1B2C3D4E5F"),
              (CloudSyncCache::Validators{QString("e1"), QString("c1")}));

    const QString otherUser = QStringLiteral("http://127.0.0.1:8787") + QChar(u'\0') + QStringLiteral("user-2");
    const QString otherServer = QStringLiteral("https://zudev.example") + QChar(u'\0') + QStringLiteral("user-1");
    EXPECT_NE(CloudSyncCache(otherUser, root.path(), 1, 1).directory(), cache->directory());
    EXPECT_NE(CloudSyncCache(otherServer, root.path(), 1, 1).directory(), cache->directory());

    // A new cache object over the same folder finds everything again.
    auto again = make();
    EXPECT_EQ(again->allChats().size(), 2);
}

TEST_F(CloudSyncCacheTest, SizeLimitsAndLeastRecentlyUsed)
{
    // A limit below 1 keeps only the chat just stored.
    auto tiny = make(0, 1 << 20);
    tiny->put(chatOf("a"), std::nullopt, std::nullopt);
    tiny->put(chatOf("b"), std::nullopt, std::nullopt);
    EXPECT_FALSE(tiny->chat("a").has_value());
    EXPECT_TRUE(tiny->chat("b").has_value());
    EXPECT_FALSE(QFileInfo::exists(QDir(tiny->directory()).filePath(CloudSyncCache::digest("a") + ".json")));

    // Exactly the chat limit is stored; a byte more is refused and the old copy stays.
    QTemporaryDir other;
    const qint64 limit = sizeOf(chatOf("c", 100));
    CloudSyncCache bounded(account, other.path(), 1 << 20, limit);
    bounded.put(chatOf("c", 100), QString("old"), std::nullopt);
    try {
        bounded.put(chatOf("c", 101), QString("new"), std::nullopt);
        ADD_FAILURE() << "stored past the limit";
    } catch (const CloudSyncCacheError& error) {
        EXPECT_EQ(error.kind(), CloudSyncCacheError::Kind::snapshotTooLarge);
    }
    ASSERT_TRUE(bounded.chat("c").has_value());
    EXPECT_EQ(bounded.chat("c")->messages[0].text.size(), 100);
    EXPECT_EQ(bounded.chatValidators("c").etag, QString("old"));

    // Three chats of which two fit: the least recently read or stored other one goes.
    QTemporaryDir third;
    const qint64 one = sizeOf(chatOf("x"));
    CloudSyncCache lru(account, third.path(), 2 * one + one / 2, 1 << 20);
    lru.put(chatOf("x"), std::nullopt, std::nullopt);
    lru.put(chatOf("y"), std::nullopt, std::nullopt);
    ASSERT_TRUE(lru.chat("x").has_value()); // x is now the more recent
    lru.put(chatOf("z"), std::nullopt, std::nullopt);
    EXPECT_TRUE(lru.chat("x").has_value());
    EXPECT_FALSE(lru.chat("y").has_value());
    EXPECT_TRUE(lru.chat("z").has_value());
    // A chat larger than the whole limit stays alone.
    lru.put(chatOf("big", 3 * int(one)), std::nullopt, std::nullopt);
    EXPECT_EQ(lru.allChats().size(), 1);
}

TEST_F(CloudSyncCacheTest, UnreadableFilesAndIndex)
{
    auto cache = make();
    cache->put(chatOf("gone", 10, 1), QString("e"), std::nullopt);
    cache->put(chatOf("kept", 10, 2), std::nullopt, std::nullopt);
    QFile::remove(QDir(cache->directory()).filePath(CloudSyncCache::digest("gone") + ".json"));
    EXPECT_FALSE(cache->chat("gone").has_value());
    EXPECT_FALSE(indexOf(*cache)["chats"].toObject().contains("gone"));
    EXPECT_EQ(cache->chatValidators("gone"), CloudSyncCache::Validators{});
    EXPECT_EQ(cache->allChats().size(), 1);
    cache->removeChat("never-cached");
    EXPECT_TRUE(QFileInfo::exists(QDir(cache->directory()).filePath("index.json")));

    // An entry without "lastAccess" makes the whole index unreadable: an empty one.
    cache->setEnabled(true, "T1");
    QJsonObject index = indexOf(*cache);
    QJsonObject chats = index["chats"].toObject();
    QJsonObject entry = chats["kept"].toObject();
    entry.remove("lastAccess");
    chats["kept"] = entry;
    index["chats"] = chats;
    QFile file(QDir(cache->directory()).filePath("index.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QJsonDocument(index).toJson());
    file.close();
    auto reloaded = make();
    EXPECT_TRUE(reloaded->allChats().isEmpty());
    EXPECT_FALSE(reloaded->isEnabled("T1"));
}

TEST_F(CloudSyncCacheTest, EnabledChatsAndPendingMarks)
{
    auto cache = make();
    const QString upper = "6F1C2E3A-9B4D-4C5E-8F70-0A1B2C3D4E5F";
    cache->enqueueMessage("M1", upper);
    EXPECT_FALSE(QFileInfo::exists(QDir(cache->directory()).filePath("index.json")))
        << "a mark for a chat that is not enabled writes nothing";
    cache->setEnabled(true, upper);
    EXPECT_TRUE(cache->isEnabled(upper.toLower()));
    cache->enqueueMessage("6F1C2E3A-0000-4C5E-8F70-0A1B2C3D4E5F", upper);
    cache->enqueueAttachment("A1", upper.toLower());
    cache->setEnabled(true, "Chat-B");
    cache->enqueueMessage("M2", "Chat-B");
    EXPECT_EQ(cache->pendingThreadIDs(), (QStringList{"6f1c2e3a-9b4d-4c5e-8f70-0a1b2c3d4e5f", "Chat-B"}));
    // Upper-case ids clear marks stored in lower case; the last mark takes its chat away.
    cache->clearPendingMessageIDs({"6F1C2E3A-0000-4C5E-8F70-0A1B2C3D4E5F"}, upper);
    EXPECT_TRUE(cache->pendingMessageIDs(upper).isEmpty());
    EXPECT_EQ(cache->pendingAttachmentIDs(upper), QSet<QString>{"A1"});
    cache->clearPendingMessageIDs({"M2"}, "Chat-B");
    EXPECT_EQ(cache->pendingThreadIDs(), QStringList{"6f1c2e3a-9b4d-4c5e-8f70-0a1b2c3d4e5f"});
    // Switching off forgets every mark of the chat, and the state survives a restart.
    cache->setListValidators(QString("tag"), QString("7"));
    cache->setEnabled(false, upper);
    EXPECT_TRUE(cache->pendingThreadIDs().isEmpty());
    auto again = make();
    EXPECT_EQ(again->enabledLocalThreadIDs(), QSet<QString>{"Chat-B"});
    EXPECT_EQ(again->listValidators(), (CloudSyncCache::Validators{QString("tag"), QString("7")}));
}

} // namespace

namespace {

// What a fresh cache reads from disk: each chat's validators and whether it is readable.
QStringList onDisk(std::unique_ptr<CloudSyncCache> cache, const QStringList& ids)
{
    QStringList state;
    for (const QString& id : ids) {
        const CloudSyncCache::Validators v = cache->chatValidators(id);
        state.append(id + "=" + v.etag.value_or("none") + (cache->chat(id) ? "" : " unreadable"));
    }
    return state;
}

} // namespace

TEST_F(CloudSyncCacheTest, BatchedPutsReachTheIndexOnceTheBatchEnds)
{
    enum class End { commit, destroyed, otherChange };
    const struct Case {
        const char* name;
        End end;
    } cases[] = {{"Commit", End::commit}, {"DestroyedByAnError", End::destroyed}, {"OtherWriteCarriesThem", End::otherChange}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(root.filePath("Zudev")).removeRecursively();
        auto cache = make();
        cache->put(chatOf("a"), QString("old"), QString("1"));
        cache->put(chatOf("gone"), QString("old"), QString("1"));
        const QString indexPath = QDir(cache->directory()).filePath("index.json");
        try {
            CloudSyncCache::Batch batch(*cache);
            cache->put(chatOf("a", 20), QString("new"), QString("2"));
            cache->put(chatOf("b"), QString("new"), QString("2"));
            cache->removeChat("gone");
            cache->put(chatOf("dropped"), QString("new"), QString("2"));
            cache->removeChat("dropped");
            // Reads inside the batch see the new copy; the file in place keeps the old one.
            EXPECT_EQ(cache->chat("a")->messages[0].text.size(), 20);
            EXPECT_EQ(make()->chat("a")->messages[0].text.size(), 10);
            // Held back: the index on disk still names the chats as before, and every chat it
            // names is readable (the removed one is forgotten when read).
            EXPECT_EQ(onDisk(make(), {"a", "b", "gone"}), (QStringList{"a=old", "b=none unreadable", "gone=old unreadable"}));
            if (c.end == End::otherChange) {
                cache->setListValidators(QString("feed"), QString("9"));
                EXPECT_EQ(onDisk(make(), {"a", "b", "gone"}), (QStringList{"a=new", "b=new", "gone=none unreadable"}));
            }
            if (c.end == End::destroyed) throw std::runtime_error("poll failed");
            batch.commit();
        } catch (const std::runtime_error&) {
        }
        EXPECT_EQ(onDisk(make(), {"a", "b", "gone"}), (QStringList{"a=new", "b=new", "gone=none unreadable"}));
        EXPECT_EQ(make()->chat("a")->messages[0].text.size(), 20);
        EXPECT_EQ(QDir(cache->directory()).entryList({"*.new"}, QDir::Files), QStringList());
        EXPECT_EQ(modeOf(QDir(cache->directory()).filePath(CloudSyncCache::digest("a") + ".json")), 0600);
        EXPECT_EQ(modeOf(indexPath), 0600);
        // Outside a batch a put is written at once again.
        cache->put(chatOf("c"), QString("now"), QString("3"));
        EXPECT_EQ(onDisk(make(), {"c"}), (QStringList{"c=now"}));
    }
}

TEST_F(CloudSyncCacheTest, BatchedFileThatCannotTakeItsPlaceKeepsTheOldCopy)
{
    auto cache = make();
    cache->put(chatOf("a"), QString("old"), QString("1"));
    CloudSyncCache::Batch batch(*cache);
    cache->put(chatOf("a", 20), QString("new"), QString("2"));
    cache->put(chatOf("b"), QString("new"), QString("2"));
    cache->put(chatOf("c"), QString("new"), QString("2"));
    // Something else took the places of a's and b's files: neither new copy can move in.
    for (const char* id : {"a", "b"}) {
        const QString place = QDir(cache->directory()).filePath(CloudSyncCache::digest(id) + ".json");
        QFile::remove(place);
        ASSERT_TRUE(QDir().mkpath(place + "/in-the-way"));
    }
    EXPECT_THROW(batch.commit(), ZudevError);
    EXPECT_EQ(cache->chatValidators("a").etag, QString("old"));
    EXPECT_EQ(cache->chatValidators("b"), CloudSyncCache::Validators{});
    EXPECT_EQ(cache->chatValidators("c").etag, QString("new"));
    EXPECT_EQ(QDir(cache->directory()).entryList({"*.new"}, QDir::Files), QStringList());
    // The next index written carries the outcome.
    cache->setListValidators(QString("feed"), QString("1"));
    EXPECT_EQ(onDisk(make(), {"b", "c"}), (QStringList{"b=none unreadable", "c=new"}));
}

TEST_F(CloudSyncCacheTest, ChatFilesHoldTheCompactJSONForm)
{
    const auto message = [](const QString& id, const QString& text, double seconds,
                            std::optional<QStringList> attachments = std::nullopt) {
        return CloudSharedMessage{id, "assistant", text, Date::fromSecondsSince1970(seconds), attachments};
    };
    const struct Case {
        const char* name;
        CloudSharedChat chat;
    } cases[] = {
        {"NoMessages", {"plain", std::nullopt, "Titre", "Claude", "", "", Date::fromSecondsSince1970(-62135596800.0), {}}},
        {"EscapedTexts",
         {"esc", QString("T-1"), "Un \"titre\" \\ slash/", "Claude", "app", "Ce Mac", Date::fromSecondsSince1970(1'700'000'000.25),
          {message("m1", QString("ligne\n\ttab\r\b\f") + QChar(1) + QChar(0x1f) + QChar(0x7f), 1'700'000'000),
           message("m2", "", 1'000'000'000.5)}}},
        {"NonASCII",
         {"uni", std::nullopt, "Été 東京", "Claude", "projet é", "hôte", Date::fromSecondsSince1970(1'700'000'000),
          {message("é1", QString("émoji ") + QString::fromUcs4(U"\U0001F600") + " \"fin\"", 1'700'000'001.5)}}},
        {"AttachmentLists",
         {"att", std::nullopt, "Titre", "Claude", "", "", Date::fromSecondsSince1970(1'700'000'000),
          {message("none", "a", 1), message("empty", "b", 2, QStringList()),
           message("two", "c", 3, QStringList{"A1", "6F1C2E3A-9B4D-4C5E-8F70-0A1B2C3D4E5F"})}}},
    };
    auto cache = make();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cache->put(c.chat, std::nullopt, std::nullopt);
        QFile file(QDir(cache->directory()).filePath(CloudSyncCache::digest(c.chat.id) + ".json"));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), QJsonDocument(c.chat.toJSON()).toJson(QJsonDocument::Compact));
        EXPECT_EQ(cache->chat(c.chat.id), c.chat);
    }
}
