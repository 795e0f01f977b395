/*
 * Checks a per-account chat cache that keeps one JSON file per chat, named by the digest of its
 * id, beside an index.json with validators, access order, enabled chats and pending marks. Many
 * tests write through one cache object and read through a fresh one over the same folder, which
 * shows what reached the disk and not what the first object holds in memory. Others change or
 * remove files behind the cache's back. In the batch tests the chat files and the index are
 * followed separately, since the index lags behind until the batch ends or another index write
 * carries it along.
 */
#include "cloud/sync/CloudSyncCache.h"

#include "model/ZudevError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <atomic>
#include <csignal>
#include <cstddef>
#include <fcntl.h>
#include <iterator>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>

namespace {

// Server address, NUL, user id: the cache takes the whole string as the account and names its
// folder by the digest.
const QString account = QStringLiteral("http://127.0.0.1:8787") + QChar(u'\0') + QStringLiteral("user-1");

// The text is made of "x", one byte each in JSON, so one more in `textBytes` makes the stored file
// exactly one byte longer. The size limit tests count on that.
CloudSharedChat chatOf(const QString& id, int textBytes = 10, double updated = 1'700'000'000)
{
    return {id, std::nullopt, "Titre", "Claude", "app", "Ce Mac", Date::fromSecondsSince1970(updated),
            {{"m1", "user", QString(textBytes, u'x'), Date::fromSecondsSince1970(updated), std::nullopt}}};
}

// Measures the compact form, the one the cache writes, so a test can derive a limit in bytes from
// a chat.
qint64 sizeOf(const CloudSharedChat& chat)
{
    return QJsonDocument(chat.toJSON()).toJson(QJsonDocument::Compact).size();
}

int modeOf(const QString& path)
{
    // Zeroed, so a file that cannot be examined gives mode 0 and fails the comparison.
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return int(info.st_mode & 0777);
}

// Reads the index without going through the cache, so memory state cannot hide what is on disk. A
// missing file gives an empty object.
QJsonObject indexOf(const CloudSyncCache& cache)
{
    QFile file(QDir(cache.directory()).filePath("index.json"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

class CloudSyncCacheTest : public testing::Test {
protected:
    QTemporaryDir root;
    // Each call builds a new object over the same folder, which stands for a restart. The default
    // limits, 1 << 20 = 1,048,576 bytes each, are far above the small chats used here, so nothing
    // is pruned unless a test asks for it.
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
    // The parent folders the cache had to create are private as well, not just the last one.
    EXPECT_EQ(modeOf(root.filePath("Zudev")), 0700);
    cache->put(chatOf("6F1C2E3A-9B4D-4C5E-8F70-0A1B2C3D4E5F"), QString("e1"), QString("c1"));
    // The chat was stored under the capital spelling, yet the file name comes from the digest of
    // the lower-case one.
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
    // The two are the UUID chat, stored once despite its two spellings, and "Chat-A".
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
    // Pruning removes the file too, not just the index entry.
    EXPECT_FALSE(QFileInfo::exists(QDir(tiny->directory()).filePath(CloudSyncCache::digest("a") + ".json")));

    // Exactly the chat limit is stored; a byte more is refused and the old copy stays.
    QTemporaryDir other;
    // The limit is the exact size with a 100-character text. The same chat with 101 characters is
    // one byte over it.
    const qint64 limit = sizeOf(chatOf("c", 100));
    CloudSyncCache bounded(account, other.path(), 1 << 20, limit);
    bounded.put(chatOf("c", 100), QString("old"), std::nullopt);
    // Caught by hand rather than with EXPECT_THROW, because the kind of the error matters as well
    // as its type.
    try {
        bounded.put(chatOf("c", 101), QString("new"), std::nullopt);
        ADD_FAILURE() << "stored past the limit";
    } catch (const CloudSyncCacheError& error) {
        EXPECT_EQ(error.kind(), CloudSyncCacheError::Kind::snapshotTooLarge);
    }
    ASSERT_TRUE(bounded.chat("c").has_value());
    EXPECT_EQ(bounded.chat("c")->messages[0].text.size(), 100);
    // The refused put must not leave its "new" tag behind: a new tag beside the old text would
    // pass the old copy off as current.
    EXPECT_EQ(bounded.chatValidators("c").etag, QString("old"));

    // Three chats of which two fit: the least recently read or stored other one goes.
    QTemporaryDir third;
    const qint64 one = sizeOf(chatOf("x"));
    // The limit is 2.5 chats: two take 2 and fit, three take 3 and do not. After x is read the
    // order is y, x; storing z passes the limit, and dropping y alone brings the total back to 2.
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
    // The text of "big" alone is three chat sizes, beyond the limit of 2.5, so x and z are dropped
    // and the chat just stored is kept.
    EXPECT_EQ(lru.allChats().size(), 1);
}

TEST_F(CloudSyncCacheTest, UnreadableFilesAndIndex)
{
    auto cache = make();
    cache->put(chatOf("gone", 10, 1), QString("e"), std::nullopt);
    cache->put(chatOf("kept", 10, 2), std::nullopt, std::nullopt);
    QFile::remove(QDir(cache->directory()).filePath(CloudSyncCache::digest("gone") + ".json"));
    // This read is what discovers the loss. It also drops the entry from the index on disk, as the
    // next line checks.
    EXPECT_FALSE(cache->chat("gone").has_value());
    EXPECT_FALSE(indexOf(*cache)["chats"].toObject().contains("gone"));
    // The validators go with the copy. If they stayed, a server could answer "not modified" for a
    // chat that is no longer held.
    EXPECT_EQ(cache->chatValidators("gone"), CloudSyncCache::Validators{});
    EXPECT_EQ(cache->allChats().size(), 1);
    // Removing an id that was never stored is harmless and leaves the index in place.
    cache->removeChat("never-cached");
    EXPECT_TRUE(QFileInfo::exists(QDir(cache->directory()).filePath("index.json")));

    // An entry without "lastAccess" makes the whole index unreadable: an empty one.
    cache->setEnabled(true, "T1");
    // Qt's JSON objects are values: `chats` and `entry` are copies, so each changed level has to
    // be put back into the one above it.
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
    // A new object is needed, as the index on disk is read when a cache starts over the folder.
    auto reloaded = make();
    EXPECT_TRUE(reloaded->allChats().isEmpty());
    // "T1" itself was well formed. It is lost with the rest because the index is accepted or
    // refused as a whole.
    EXPECT_FALSE(reloaded->isEnabled("T1"));
}

TEST_F(CloudSyncCacheTest, IndexSizesThatNoFileCanHave)
{
    // A size that is no file's makes the whole index unreadable, as any other bad value does; one
    // past 64 bits was cast all the same.
    const struct Case {
        // Pasted into the JSON as it stands, so forms such as 1e19 reach the decoder unchanged.
        // That one is a whole number, but larger than the signed 64-bit maximum of about 9.22e18.
        const char* bytes;
        bool readable;
    } cases[] = {
        {"0", true},          {"9007199254740992", true}, {"1.5", false},
        {"-1", false},        {"1e19", false},            {"2e68", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        const QByteArray index = QByteArray(R"({"enabledLocalThreadIDs":["T1"],"chats":{"a":{"bytes":)") + c.bytes
                               + R"(,"lastAccess":1}}})";
        const std::optional<CloudSyncCache::Index> decoded = CloudSyncCache::decodeIndex(index);
        ASSERT_EQ(decoded.has_value(), c.readable);
        if (decoded) {
            // Encoding and decoding again must give an equal index, so the accepted extremes, 0
            // and 2^53 = 9007199254740992, lose nothing on the way.
            EXPECT_EQ(CloudSyncCache::decodeIndex(CloudSyncCache::encodeIndex(*decoded)), decoded);
        }
    }

    // Sizes whose sum passes 64 bits are still over the limit: the next stored chat prunes them.
    auto cache = make();
    // Each size written below is 2^62, fine by itself, but two of them make 2^63, one more than a
    // signed 64-bit integer holds. A sum that wrapped to a negative value would look under the
    // limit and prune nothing.
    QFile file(QDir(cache->directory()).filePath("index.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(R"({"chats":{"huge1":{"bytes":4611686018427387904,"lastAccess":1},)"
               R"("huge2":{"bytes":4611686018427387904,"lastAccess":2}}})");
    file.close();
    auto reloaded = make();
    reloaded->put(chatOf("new"), std::nullopt, std::nullopt);
    EXPECT_EQ(indexOf(*reloaded)["chats"].toObject().keys(), QStringList{"new"});
}

TEST_F(CloudSyncCacheTest, LoneSurrogatesAreWrittenAsQtWritesThem)
{
    // UTF-8 cannot carry a lone surrogate: it is escaped, so the text reads back as itself.
    const QString lone = QString("a") + QChar(0xDE00) + "b" + QChar(0xD83D);
    CloudSharedChat chat = chatOf("lone");
    chat.messages[0].text = lone;
    chat.title = lone;
    auto cache = make();
    // The same text is used as the etag, which takes it through the index encoding as well as the
    // chat file.
    cache->put(chat, lone, std::nullopt);
    QFile file(QDir(cache->directory()).filePath(CloudSyncCache::digest("lone") + ".json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QJsonDocument(chat.toJSON()).toJson(QJsonDocument::Compact));
    // Read by a fresh object, so the text has to come from the file and not from the copy just
    // stored.
    const std::optional<CloudSharedChat> read = make()->chat("lone");
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->messages[0].text, lone);
    EXPECT_EQ(read->title, lone);
    EXPECT_EQ(make()->chatValidators("lone").etag, lone);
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
    // Message ids that are UUIDs are stored in lower case like chat ids, which lets the clear
    // below match from either spelling.
    cache->enqueueMessage("6F1C2E3A-0000-4C5E-8F70-0A1B2C3D4E5F", upper);
    cache->enqueueAttachment("A1", upper.toLower());
    cache->setEnabled(true, "Chat-B");
    cache->enqueueMessage("M2", "Chat-B");
    // The UUID comes back in lower case while "Chat-B" keeps its capitals. A chat is listed once,
    // even with a message and an attachment both pending.
    EXPECT_EQ(cache->pendingThreadIDs(), (QStringList{"6f1c2e3a-9b4d-4c5e-8f70-0a1b2c3d4e5f", "Chat-B"}));
    // Upper-case ids clear marks stored in lower case; the last mark takes its chat away.
    cache->clearPendingMessageIDs({"6F1C2E3A-0000-4C5E-8F70-0A1B2C3D4E5F"}, upper);
    EXPECT_TRUE(cache->pendingMessageIDs(upper).isEmpty());
    // Clearing a message mark leaves the chat's attachment marks alone, so the chat is still
    // pending.
    EXPECT_EQ(cache->pendingAttachmentIDs(upper), QSet<QString>{"A1"});
    cache->clearPendingMessageIDs({"M2"}, "Chat-B");
    EXPECT_EQ(cache->pendingThreadIDs(), QStringList{"6f1c2e3a-9b4d-4c5e-8f70-0a1b2c3d4e5f"});
    // Switching off forgets every mark of the chat, and the state survives a restart.
    cache->setListValidators(QString("tag"), QString("7"));
    cache->setEnabled(false, upper);
    EXPECT_TRUE(cache->pendingThreadIDs().isEmpty());
    auto again = make();
    EXPECT_EQ(again->enabledLocalThreadIDs(), QSet<QString>{"Chat-B"});
    // The validators of the chat list belong to no single chat, so switching one off does not
    // reset them.
    EXPECT_EQ(again->listValidators(), (CloudSyncCache::Validators{QString("tag"), QString("7")}));
}

} // namespace

namespace {

// What a fresh cache reads from disk: each chat's validators and whether it is readable.
QStringList onDisk(std::unique_ptr<CloudSyncCache> cache, const QStringList& ids)
{
    // The function owns the cache it is given and destroys it on return, so each call starts from
    // the files alone.
    QStringList state;
    for (const QString& id : ids) {
        // The validators have to be taken before chat() is called: reading a chat whose file is
        // missing forgets its entry, validators included. In the other order "gone=old unreadable"
        // would come out as "gone=none unreadable".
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
        // Every case starts from an empty folder, otherwise the files and tags of the previous
        // case would satisfy the checks.
        QDir(root.filePath("Zudev")).removeRecursively();
        auto cache = make();
        cache->put(chatOf("a"), QString("old"), QString("1"));
        cache->put(chatOf("gone"), QString("old"), QString("1"));
        const QString indexPath = QDir(cache->directory()).filePath("index.json");
        // The block also sets the batch's lifetime. Whichever way it is left, the batch is
        // destroyed before the checks that follow.
        try {
            CloudSyncCache::Batch batch(*cache);
            // Replaces a chat already on disk, so the new copy has to wait beside the old file.
            // The index there still holds the old tag, and it must not describe the new text.
            cache->put(chatOf("a", 20), QString("new"), QString("2"));
            cache->put(chatOf("b"), QString("new"), QString("2"));
            cache->removeChat("gone");
            cache->put(chatOf("dropped"), QString("new"), QString("2"));
            // Stored and removed within one batch, so its waiting copy has to disappear too; the
            // search for "*.new" files below covers it.
            cache->removeChat("dropped");
            // Reads inside the batch see the new copy; the file in place keeps the old one.
            EXPECT_EQ(cache->chat("a")->messages[0].text.size(), 20);
            EXPECT_EQ(make()->chat("a")->messages[0].text.size(), 10);
            // Held back: the index on disk still names the chats as before, and every chat it
            // names is readable (the removed one is forgotten when read).
            EXPECT_EQ(onDisk(make(), {"a", "b", "gone"}), (QStringList{"a=old", "b=none unreadable", "gone=old unreadable"}));
            if (c.end == End::otherChange) {
                // An index write carries the whole state, held-back puts included. Their files
                // must therefore be in place by then, or the index would name copies that cannot
                // be read.
                cache->setListValidators(QString("feed"), QString("9"));
                EXPECT_EQ(onDisk(make(), {"a", "b", "gone"}), (QStringList{"a=new", "b=new", "gone=none unreadable"}));
            }
            // The batch is left without a commit, as when an error interrupts a sync. Its
            // destructor still has to bring the finished puts to disk.
            if (c.end == End::destroyed) throw std::runtime_error("poll failed");
            batch.commit();
        } catch (const std::runtime_error&) {
        }
        // All three endings must give the same result: the puts completed inside the batch are
        // kept, whatever ended it.
        EXPECT_EQ(onDisk(make(), {"a", "b", "gone"}), (QStringList{"a=new", "b=new", "gone=none unreadable"}));
        EXPECT_EQ(make()->chat("a")->messages[0].text.size(), 20);
        EXPECT_EQ(QDir(cache->directory()).entryList({"*.new"}, QDir::Files), QStringList());
        // The new copy takes the old file's place, so its own mode is the one that counts after
        // the move.
        EXPECT_EQ(modeOf(QDir(cache->directory()).filePath(CloudSyncCache::digest("a") + ".json")), 0600);
        EXPECT_EQ(modeOf(indexPath), 0600);
        // Outside a batch a put is written at once again.
        cache->put(chatOf("c"), QString("now"), QString("3"));
        EXPECT_EQ(onDisk(make(), {"c"}), (QStringList{"c=now"}));
    }
}

namespace {

// Counts the calls, from the threads `trapWholeDiskFlushes` ran on, that flush every file
// system's or one whole file system's pending writes. Each such call is refused (not run).
std::atomic<int> wholeDiskFlushes{0};

// Runs as a signal handler and can interrupt the thread anywhere, even inside an allocation or
// under a lock. It does nothing but raise an atomic counter.
void countWholeDiskFlush(int, siginfo_t*, void*)
{
    ++wholeDiskFlushes;
}

// A seccomp filter of the calling thread only, which it keeps until it ends.
bool trapWholeDiskFlushes()
{
    // Loads the system call number and compares it twice. Jump offsets count from the next
    // instruction: a match on syncfs skips 2 and a match on sync skips 1, both landing on the TRAP
    // at the end, while everything else falls through to ALLOW. Inserting an instruction means
    // recounting the offsets.
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_syncfs, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_sync, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
    };
    const sock_fprog program{static_cast<unsigned short>(std::size(code)), code};
    // Without extra privileges the kernel accepts a filter only once no-new-privileges is set, so
    // that call comes first. A failure of either one gives false.
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

} // namespace

TEST_F(CloudSyncCacheTest, BatchFlushesOnlyWhatItWrote)
{
    struct sigaction counting {}, previous {};
    counting.sa_sigaction = countWholeDiskFlush;
    counting.sa_flags = SA_SIGINFO;
    // The handler has to be in place before the filter is installed, since an unhandled SIGSYS
    // ends the process.
    ASSERT_EQ(::sigaction(SIGSYS, &counting, &previous), 0);
    wholeDiskFlushes = 0;
    bool trapped = false;
    // The work gets a thread of its own because a seccomp filter cannot be taken off again; on the
    // test's thread it would affect every later test. Threads started from this one inherit the
    // filter.
    std::thread writer([&] {
        trapped = trapWholeDiskFlushes();
        if (!trapped) return;
        auto cache = make();
        CloudSyncCache::Batch batch(*cache);
        // Three chats in one batch, so a flush of the whole file system would be a tempting
        // shortcut; flushes of single files pass the filter.
        for (const char* id : {"a", "b", "c"}) cache->put(chatOf(id), QString("new"), QString("1"));
        batch.commit();
    });
    // Joined before the old handler returns, so that no trapped call can meet it. The join also
    // makes `trapped` readable here without a lock.
    writer.join();
    ::sigaction(SIGSYS, &previous, nullptr);
    // Checked after the handler has been restored, because a failed assertion leaves the test at
    // once.
    ASSERT_TRUE(trapped) << "no seccomp filter here";
    EXPECT_EQ(wholeDiskFlushes.load(), 0) << "the batch flushed a whole file system";
    EXPECT_EQ(onDisk(make(), {"a", "b", "c"}), (QStringList{"a=new", "b=new", "c=new"}));
    EXPECT_EQ(QDir(make()->directory()).entryList({"*.new"}, QDir::Files), QStringList());
}

TEST_F(CloudSyncCacheTest, BatchedFileThatCannotTakeItsPlaceKeepsTheOldCopy)
{
    auto cache = make();
    cache->put(chatOf("a"), QString("old"), QString("1"));
    // At this point only "a" has a copy and an index entry from before the batch, which is why the
    // outcomes of a and b differ below.
    CloudSyncCache::Batch batch(*cache);
    cache->put(chatOf("a", 20), QString("new"), QString("2"));
    cache->put(chatOf("b"), QString("new"), QString("2"));
    cache->put(chatOf("c"), QString("new"), QString("2"));
    // Something else took the places of a's and b's files: neither new copy can move in.
    for (const char* id : {"a", "b"}) {
        const QString place = QDir(cache->directory()).filePath(CloudSyncCache::digest(id) + ".json");
        QFile::remove(place);
        // The folder is not empty, so neither renaming a file over it nor a plain rmdir can
        // succeed.
        ASSERT_TRUE(QDir().mkpath(place + "/in-the-way"));
    }
    EXPECT_THROW(batch.commit(), ZudevError);
    // The entry goes back to the tag it had before the batch. Keeping "new" would describe a copy
    // that never reached its place.
    EXPECT_EQ(cache->chatValidators("a").etag, QString("old"));
    // "b" had no earlier copy to fall back on, so nothing remains of it.
    EXPECT_EQ(cache->chatValidators("b"), CloudSyncCache::Validators{});
    // The failures of a and b do not hold back c, although commit() ends by throwing.
    EXPECT_EQ(cache->chatValidators("c").etag, QString("new"));
    EXPECT_EQ(QDir(cache->directory()).entryList({"*.new"}, QDir::Files), QStringList());
    // The next index written carries the outcome.
    cache->setListValidators(QString("feed"), QString("1"));
    EXPECT_EQ(onDisk(make(), {"b", "c"}), (QStringList{"b=none unreadable", "c=new"}));
}

TEST_F(CloudSyncCacheTest, ChatFilesHoldTheCompactJSONForm)
{
    // Leaving out `attachments` gives a message without a list, which is not the same as an empty
    // list. The last case stores both forms.
    const auto message = [](const QString& id, const QString& text, double seconds,
                            std::optional<QStringList> attachments = std::nullopt) {
        return CloudSharedMessage{id, "assistant", text, Date::fromSecondsSince1970(seconds), attachments};
    };
    // The chats cover what the writer has to encode by itself: no messages, escapes and control
    // characters, text beyond ASCII with an emoji outside the 16-bit range, fractional seconds and
    // a date long before 1970.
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
        // Compared byte for byte with Qt's own output, so key order, escapes and number format all
        // have to agree.
        EXPECT_EQ(file.readAll(), QJsonDocument(c.chat.toJSON()).toJson(QJsonDocument::Compact));
        EXPECT_EQ(cache->chat(c.chat.id), c.chat);
    }
}

namespace {

// Every field compared exactly (no normalisation), so a decode that changes a code unit shows.
void expectSameChat(const std::optional<CloudSharedChat>& actual, const std::optional<CloudSharedChat>& expected)
{
    // One chat present and the other absent stops here, before either is dereferenced. Both absent
    // counts as equal.
    ASSERT_EQ(actual.has_value(), expected.has_value());
    if (!actual) return;
    EXPECT_EQ(actual->id, expected->id);
    EXPECT_EQ(actual->localThreadID, expected->localThreadID);
    EXPECT_EQ(actual->title, expected->title);
    EXPECT_EQ(actual->provider, expected->provider);
    EXPECT_EQ(actual->projectName, expected->projectName);
    EXPECT_EQ(actual->hostName, expected->hostName);
    EXPECT_EQ(actual->updatedAt, expected->updatedAt);
    // A fatal check, because the loop indexes both lists by the length of the first.
    ASSERT_EQ(actual->messages.size(), expected->messages.size());
    for (qsizetype i = 0; i < actual->messages.size(); ++i) {
        const CloudSharedMessage& a = actual->messages[i];
        const CloudSharedMessage& b = expected->messages[i];
        EXPECT_EQ(a.id, b.id);
        EXPECT_EQ(a.role, b.role);
        EXPECT_EQ(a.text, b.text);
        EXPECT_EQ(a.createdAt, b.createdAt);
        EXPECT_EQ(a.attachmentIDs, b.attachmentIDs);
    }
}

} // namespace

TEST_F(CloudSyncCacheTest, ChatFilesInAnyJSONLayoutReadAsTheJSONParserReadsThem)
{
    // Head, messages and tail joined give a complete chat file; with nothing between them the
    // message list is empty. Each case changes one spot and leaves the rest valid.
    const QByteArray message = R"({"createdAt":1,"id":"m","role":"user","text":"t"})";
    const QByteArray head = R"({"hostName":"h","id":"c","messages":[)";
    const QByteArray tail = R"(],"projectName":"p","provider":"Claude","title":"T","updatedAt":2})";
    // Carries every optional field, escapes, text beyond ASCII, and a fractional, a negative and a
    // zero date, so a value lost in decoding shows up.
    CloudSharedChat rich{"rich", QString("T-1"), "Un \"titre\" \\ Été", "Claude", "projet/é", "hôte",
                         Date::fromReferenceSeconds(1.25),
                         {{"m1", "user", QString("ligne\n\ttab ") + QChar(1) + QString::fromUcs4(U"\U0001F600"),
                           Date::fromReferenceSeconds(-3.5), QStringList{"A1", "A2"}},
                          {"m2", "assistant", "", Date::fromReferenceSeconds(0), QStringList()}}};
    // No case states its outcome; the loop gets it from Qt's parser. Some details: "UnknownKeys"
    // puts its extra key first and drops the brace of `head` with mid(1). In the bad UTF-8 cases,
    // 0xC3 opens a two-byte sequence that the next character does not complete. "Truncated" keeps
    // 40 bytes; as `head` has 37, the cut falls three bytes into the first message.
    const struct Case {
        // Also used as the chat id, so each name must be unique.
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"Indented", QJsonDocument(rich.toJSON()).toJson(QJsonDocument::Indented)},
        {"KeysInAnotherOrderWithSpaces",
         " {\r\n\t\"updatedAt\" : 5 , \"title\":\"T\",\"provider\":\"Claude\",\"projectName\":\"p\","
         "\"messages\" : [ { \"text\" : \"a\" , \"role\":\"user\",\"id\":\"m\",\"createdAt\":1 } ] ,"
         "\"id\":\"c\",\"hostName\":\"h\" } \n"},
        {"Escapes",
         head + R"({"createdAt":1,"id":"m","role":"user","text":"\u00e9\ud83d\ude00\/\"\\\n\u0000\u001f fin"})" + tail},
        {"RawUTF8AndEscapesMixed", head + "{\"createdAt\":1,\"id\":\"m\",\"role\":\"user\",\"text\":\"\xc3\xa9t\xc3\xa9\\n\xe6\x9d\xb1\\t\"}" + tail},
        {"NumbersInEveryForm",
         head + R"({"createdAt":-12.25e-1,"id":"a","role":"user","text":"t"},{"createdAt":1E+2,"id":"b","role":"user","text":"t"},{"createdAt":0.1,"id":"c","role":"user","text":"t"},{"createdAt":-0,"id":"d","role":"user","text":"t"},{"createdAt":123456789012345678,"id":"e","role":"user","text":"t"})" + tail},
        {"NullsForOptionalValues",
         R"({"hostName":"h","id":"c","localThreadID":null,"messages":[{"attachmentIDs":null,"createdAt":1,"id":"m","role":"user","text":"t"},{"attachmentIDs":[],"createdAt":1,"id":"n","role":"user","text":"t"}],"projectName":"p","provider":"Claude","title":"T","updatedAt":2})"},
        {"NoMessages", head + tail},
        {"UnknownKeys", R"({"extra":{"a":[1,2,{"b":null}]},)" + head.mid(1) + R"({"createdAt":1,"id":"m","role":"user","seen":true,"text":"t"})" + tail},
        {"RepeatedKey", head + R"({"createdAt":1,"id":"m","role":"user","text":"a","text":"b"})" + tail},
        {"EscapedKey", head + R"({"createdAt":1,"id":"m","role":"user","t\u0065xt":"a"})" + tail},
        {"LoneSurrogate", head + R"({"createdAt":1,"id":"m","role":"user","text":"\ud800x"})" + tail},
        {"InvalidUTF8", head + "{\"createdAt\":1,\"id\":\"m\",\"role\":\"user\",\"text\":\"\xc3\x28\"}" + tail},
        {"UTF8CutByAnEscape", head + "{\"createdAt\":1,\"id\":\"m\",\"role\":\"user\",\"text\":\"\xc3\\n\"}" + tail},
        {"RawControlCharacter", head + "{\"createdAt\":1,\"id\":\"m\",\"role\":\"user\",\"text\":\"a\x01z\"}" + tail},
        {"MissingText", head + R"({"createdAt":1,"id":"m","role":"user"})" + tail},
        {"WrongType", head + R"({"createdAt":"1","id":"m","role":"user","text":"t"})" + tail},
        {"NullRequiredText", head + R"({"createdAt":1,"id":"m","role":null,"text":"t"})" + tail},
        {"NumbersOutsideTheGrammar", head + R"({"createdAt":01,"id":"m","role":"user","text":"t"})" + tail},
        {"HugeNumber", head + R"({"createdAt":1e999,"id":"m","role":"user","text":"t"})" + tail},
        {"TrailingText", head + message + tail + " x"},
        {"Truncated", (head + message + tail).left(40)},
        {"NotAnObject", "[" + head + message + tail + "]"},
    };
    auto writer = make();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString id = QString::fromLatin1(c.name);
        // A valid chat is stored first so that the index has an entry for this id. The file is
        // then overwritten with the case's bytes, while the entry stays.
        writer->put(chatOf(id), std::nullopt, std::nullopt);
        QFile file(QDir(writer->directory()).filePath(CloudSyncCache::digest(id) + ".json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.bytes);
        file.close();
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(c.bytes, &error);
        // Two ways lead to no chat: the parser refuses the bytes, or the JSON is valid but does
        // not describe a chat. For an array, object() is empty and so falls under the second.
        const std::optional<CloudSharedChat> expected =
            error.error == QJsonParseError::NoError ? CloudSharedChat::fromJSON(document.object()) : std::nullopt;
        expectSameChat(make()->chat(id), expected);
    }
    // Compared with the original value and not with the parser's result, so an error shared by
    // both ways of reading cannot pass.
    expectSameChat(make()->chat("Indented"), rich);
}

TEST_F(CloudSyncCacheTest, DecodedChatsServeUntilTheirFileChanges)
{
    // A missing chat becomes a text that no case stores, and value(0) copes with an empty message
    // list.
    const auto textOf = [](const std::optional<CloudSharedChat>& chat) {
        return chat ? chat->messages.value(0).text : QString("(none)");
    };
    // The texts used below all have four letters, so the files have equal sizes and the size
    // cannot reveal a change.
    const auto chatWith = [](const QString& text) {
        CloudSharedChat chat = chatOf("c");
        chat.messages[0].text = text;
        return chat;
    };
    const QString path = QDir(make()->directory()).filePath(CloudSyncCache::digest("c") + ".json");
    auto cache = make();
    cache->put(chatWith("aaaa"), std::nullopt, std::nullopt);
    const auto first = cache->chat("c");
    const auto again = cache->chat("c");
    ASSERT_TRUE(first && again);
    // The unchanged file was not decoded again: the text is the same one.
    EXPECT_EQ(first->messages[0].text.constData(), again->messages[0].text.constData());
    EXPECT_EQ(cache->allChats().value(0).messages.value(0).text.constData(), first->messages[0].text.constData());

    // Another cache object of the account replaces the file with one of the same size.
    make()->put(chatWith("bbbb"), std::nullopt, std::nullopt);
    // The first object still holds "aaaa" in memory, so it has to notice that the file was
    // replaced.
    EXPECT_EQ(textOf(cache->chat("c")), "bbbb");

    // Rewritten where it is, same size, its modification time put back: the change time differs.
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &before), 0);
    // File times move in coarse kernel ticks. Without the pause, the rewrite could get the same
    // change time as the file had before.
    QThread::msleep(20);
    QFile file(path);
    // ReadWrite does not truncate or replace the file, so it stays the same file on disk and its
    // identity gives nothing away.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    bytes.replace("bbbb", "cccc");
    // readAll() left the position at the end; writing from there would append a second copy.
    file.seek(0);
    file.write(bytes);
    // Closed before the times are put back, since buffered bytes written later would set a new
    // modification time.
    file.close();
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    // Restores the access and modification times. The change time cannot be set this way: the
    // system updates it itself, and it is the remaining sign of the rewrite.
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    EXPECT_EQ(textOf(cache->chat("c")), "cccc");
    EXPECT_EQ(textOf(cache->allChats().value(0)), "cccc");

    // Writes and removals through the cache itself.
    cache->put(chatWith("dddd"), std::nullopt, std::nullopt);
    EXPECT_EQ(textOf(cache->chat("c")), "dddd");
    {
        CloudSyncCache::Batch batch(*cache);
        cache->put(chatWith("eeee"), std::nullopt, std::nullopt);
        // The new copy is not yet in place at this point, so the read must not fall back on the
        // old file or on what was decoded from it.
        EXPECT_EQ(textOf(cache->chat("c")), "eeee");
        batch.commit();
    }
    EXPECT_EQ(textOf(cache->chat("c")), "eeee");
    cache->removeChat("c");
    EXPECT_EQ(textOf(cache->chat("c")), "(none)");
    // A file gone behind the cache's back forgets the chat.
    cache->put(chatWith("ffff"), std::nullopt, std::nullopt);
    ASSERT_TRUE(cache->chat("c"));
    // Deleted directly, while the decoded chat is still in memory. The cache has to look at the
    // file again before serving it.
    QFile::remove(path);
    EXPECT_EQ(textOf(cache->chat("c")), "(none)");
}
