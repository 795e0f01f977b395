/*
 * Checks an on-disk attachment cache against a scripted test server: which requests are downloads,
 * which are answered from disk, which bytes are rejected and which files pruning takes away. A
 * test uploads bytes, keeps the metadata it gets back and hands that, sometimes altered, to the
 * cache together with the client. The server's request log then tells a hit from a download, and
 * folder listings show what was left behind. Files are aged by setting their modification time, on
 * which the pruning order rests.
 */
#include "cloud/api/CloudClientSupport.h"
#include "cloud/sync/CloudAttachmentFileCache.h"
#include "cloud/sync/CloudSyncCache.h"
#include "model/ZudevError.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Both ids are in capitals, so a test can pass the lower-case spelling and expect to reach the
// same folder.
const QString chatID = QStringLiteral("6F1C2E3A-9B4D-4C5E-8F70-0A1B2C3D4E5F");
const QString otherChatID = QStringLiteral("0D9E8F7A-6B5C-4D3E-8F2A-1B0C9D8E7F6A");

// The cache blocks on the client, which answers on the main thread: it runs on a worker here.
template <typename Work>
auto offMainThread(Work work)
{
    // Callers pass lambdas that capture their locals by reference. If the wait times out, the
    // check fails but result() still blocks until the worker ends, so those locals outlive it.
    auto future = QtConcurrent::run(std::move(work));
    EXPECT_TRUE(waitUntil([&] { return future.isFinished(); }, 60000));
    return future.result();
}

// The error `work` ended with, or nothing.
template <typename Work>
std::exception_ptr failureOfWork(Work work)
{
    // The exception is caught on the worker itself: QtConcurrent replaces one that does not derive
    // from QException by QUnhandledException, which would hide the type the tests compare.
    return offMainThread([work = std::move(work)]() -> std::exception_ptr {
        try {
            work();
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    });
}

void expectAPIError(std::exception_ptr failure, const CloudAPIError& expected)
{
    // Rethrowing a null exception_ptr is undefined, so an unexpected success has to leave the
    // function here.
    ASSERT_TRUE(failure) << "succès au lieu de " << expected.what();
    try {
        std::rethrow_exception(failure);
    } catch (const CloudAPIError& error) {
        EXPECT_EQ(error, expected) << error.what();
    } catch (const std::exception& other) {
        ADD_FAILURE() << "autre erreur : " << other.what();
    }
}

// Gives -1 when the file cannot be examined, so a missing file never equals an expected mode.
int mode(const QString& path)
{
    struct stat status {};
    // The mask drops the file type bits: a regular file's 0100600 becomes 0600.
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 0777) : -1;
}

void setModified(const QString& path, time_t seconds)
{
    // The first entry is the access time, the second the modification time; both are set to a
    // whole second.
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

time_t modified(const QString& path)
{
    // Zeroed beforehand, so a path that cannot be examined reads as time 0.
    struct stat status {};
    ::stat(QFile::encodeName(path).constData(), &status);
    return status.st_mtim.tv_sec;
}

class CloudAttachmentFiles : public CloudClientTest {
protected:
    void SetUp() override
    {
        CloudClientTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function. Without this check,
        // signIn would run on a half-built fixture.
        ASSERT_FALSE(HasFatalFailure());
        signIn();
        for (const QString& chat : {chatID, otherChatID})
            awaited(client->setChatSync(chat, true, QString("Plan"), QString("Claude"), std::nullopt));
    }

    // Stores `bytes` at the server as attachment `id` of `chat`; its metadata as listed.
    CloudAttachmentMetadata upload(const QString& id, const QByteArray& bytes, const QString& chat = chatID)
    {
        const QString path = Sandbox::temp() + "/upload-" + id;
        Sandbox::writeFile(path, bytes);
        // The length declared here is that of the real bytes. Tests that want a mismatch alter a
        // copy of the returned metadata instead.
        return awaited(client->uploadAttachment(
            chat, ChatAttachment{id, "M-1", chat, id + ".txt", path, "text/plain", bytes.size()}));
    }

    std::unique_ptr<CloudAttachmentFileCache> makeCache(qint64 limit = CloudAttachmentFileCache::defaultMaxBytes,
                                                        const QString& user = QStringLiteral("ana"))
    {
        // The account key is the server address, a NUL and the user. The separator keeps the parts
        // distinct: without it, "ab" + "c" and "a" + "bc" would be one account.
        return std::make_unique<CloudAttachmentFileCache>(server.baseURL().toString() + QChar(u'\0') + user,
                                                          root.path(), limit);
    }

    QString fetch(CloudAttachmentFileCache& cache, const CloudAttachmentMetadata& metadata,
                  const QString& chat = chatID)
    {
        // For fetches expected to succeed. Tests of failures call cache.file inside failureOfWork
        // to keep the original exception.
        return offMainThread([&] { return cache.file(chat, metadata, *client); });
    }

    int downloads()
    {
        // The count covers every request logged so far, so a test with several cases compares it
        // with the value taken before the call.
        int count = 0;
        for (const QJsonValue& request : server.requests()) {
            const QString path = request["path"].toString();
            if (request["method"] == "GET" && path.contains("/attachments/")) ++count;
        }
        return count;
    }

    static QStringList entries(const QString& folder)
    {
        // Hidden and system entries are listed too, or a leftover temporary dot file would go
        // unnoticed. A folder that does not exist gives an empty list.
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                      QDir::Name);
    }

    QTemporaryDir root;
};

TEST_F(CloudAttachmentFiles, DownloadOnceThenServeTheCheckedCopy)
{
    // The text is 14 bytes in UTF-8, as "è" takes two, so the attachment is 14 × 80 = 1120 bytes
    // long.
    const QByteArray bytes = QByteArray("pièce jointe\n").repeated(80);
    const CloudAttachmentMetadata metadata = upload("A1B2C3D4-0000-4000-8000-00000000000A", bytes);
    auto cache = makeCache();

    const QString path = fetch(*cache, metadata);
    // Both parts of the path are digests of lower-cased ids. Letter case therefore cannot split
    // one attachment into two files, and no id is used as a file name.
    EXPECT_EQ(path, cache->directory() + "/" + CloudSyncCache::digest(chatID.toLower()) + "/"
                        + CloudSyncCache::digest(metadata.id.toLower()) + ".bin");
    EXPECT_EQ(Sandbox::readFile(path), bytes);
    EXPECT_EQ(mode(path), 0600);
    EXPECT_EQ(mode(QFileInfo(path).path()), 0700);
    EXPECT_EQ(mode(cache->directory()), 0700);
    EXPECT_EQ(entries(QFileInfo(path).path()), QStringList{QFileInfo(path).fileName()}) << "no temporary file left";
    EXPECT_EQ(downloads(), 1);

    // Ids in another letter case and a digest in capitals: the same file, served without a request.
    setModified(path, 1'000'000'000);
    CloudAttachmentMetadata shouted = metadata;
    shouted.id = metadata.id.toLower();
    shouted.sha256 = metadata.sha256.toUpper();
    EXPECT_EQ(fetch(*cache, shouted, chatID.toLower()), path);
    EXPECT_EQ(downloads(), 1);
    EXPECT_GT(modified(path), 1'000'000'000) << "a hit counts as a use";

    // A byte altered on disk, same length: found by its digest and downloaded again.
    QByteArray altered = bytes;
    // Index 10 is the "n" of "jointe", counting "è" as two bytes. The length stays 1120, so a size
    // check alone would accept the file.
    altered[10] = 'X';
    Sandbox::writeFile(path, altered);
    EXPECT_EQ(fetch(*cache, metadata), path);
    EXPECT_EQ(Sandbox::readFile(path), bytes);
    EXPECT_EQ(downloads(), 2);
}

TEST_F(CloudAttachmentFiles, BytesThatDoNotMatchReplaceNothing)
{
    const QByteArray bytes(4000, 'b');
    const CloudAttachmentMetadata metadata = upload("B1B2C3D4-0000-4000-8000-00000000000B", bytes);
    auto cache = makeCache();
    // The path is known without a fetch, which lets each case plant a file there before the first
    // download.
    const QString path = cache->filePath(chatID, metadata.id);
    // As long as the real attachment, so in the cases that keep the byte count only the digest
    // tells the two apart.
    const QByteArray damaged = QByteArray(4000, 'd');

    struct Case {
        const char* name;
        // Alters the copy of the metadata given to the cache; the server keeps its own record.
        std::function<void(CloudAttachmentMetadata&)> lie;
        bool corruptAtServer;
    };
    const QList<Case> cases{
        {"WrongDigest", [](CloudAttachmentMetadata& m) { m.sha256 = CloudAttachmentFileCache::digest("autre"); }, false},
        {"EmptyDigest", [](CloudAttachmentMetadata& m) { m.sha256.clear(); }, false},
        {"OtherLength", [](CloudAttachmentMetadata& m) { ++m.byteCount; }, false},
        {"ServerFileCorrupted", [](CloudAttachmentMetadata&) {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox::writeFile(path, damaged);
        CloudAttachmentMetadata asked = metadata;
        c.lie(asked);
        if (c.corruptAtServer) server.corrupt(chatID, metadata.id);
        // Downloads add up over the cases, hence the difference. Exactly one more means the
        // planted file was not served and the mismatch was not retried.
        const int before = downloads();
        expectAPIError(failureOfWork([&] { cache->file(chatID, asked, *client); }), CloudAPIError::invalidResponse());
        EXPECT_EQ(downloads(), before + 1);
        EXPECT_EQ(Sandbox::readFile(path), damaged) << "the file there stays as it was";
        EXPECT_EQ(entries(QFileInfo(path).path()), QStringList{QFileInfo(path).fileName()});
    }
}

TEST_F(CloudAttachmentFiles, FailedDownloadsLeaveNoFile)
{
    const CloudAttachmentMetadata metadata = upload("C1B2C3D4-0000-4000-8000-00000000000C", QByteArray(100'000, 'c'));
    auto cache = makeCache();
    const QString folder = cache->chatFolder(chatID);
    struct Case {
        const char* name;
        QJsonObject reply; // scripted answer to the download; empty: none
        QString attachmentID;
        CloudAPIError expected;
    };
    // The size limit is 20 × 1,048,576 = 20,971,520 bytes, so the two large replies pass it by
    // one. "Unknown" needs no scripted reply: nothing was uploaded under that id, and the server
    // itself answers 404.
    const QList<Case> cases{
        {"Unknown", {}, "D1B2C3D4-0000-4000-8000-00000000000D", CloudAPIError::server(404)},
        {"Refused", QJsonObject{{"status", 500}, {"text", "non"}}, metadata.id, CloudAPIError::server(500)},
        {"Unauthorized", QJsonObject{{"status", 401}, {"text", "non"}}, metadata.id, CloudAPIError::unauthorized()},
        // One byte over 20 MiB: refused by its declared length, or while it streams in without one.
        {"DeclaredTooLarge", QJsonObject{{"bytes", 20'971'521}}, metadata.id, CloudAPIError::responseTooLarge()},
        {"StreamedTooLarge", QJsonObject{{"bytes", 20'971'521}, {"chunked", true}}, metadata.id,
         CloudAPIError::responseTooLarge()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.reply.isEmpty()) server.script(c.reply);
        CloudAttachmentMetadata asked = metadata;
        asked.id = c.attachmentID;
        expectAPIError(failureOfWork([&] { cache->file(chatID, asked, *client); }), c.expected);
        // The whole folder is listed rather than one path, so a partial file under another name
        // would show as well.
        EXPECT_TRUE(entries(folder).isEmpty());
    }

    // Cut after part of the body: a transport error, and nothing kept either.
    server.script(QJsonObject{{"bytes", 100'000}, {"truncateAt", 30'000}});
    // The scripted length equals the attachment's 100,000 bytes, so nothing but the cut after
    // 30,000 can make this fetch fail. Which error results is left open.
    const std::exception_ptr cut = failureOfWork([&] { cache->file(chatID, metadata, *client); });
    EXPECT_TRUE(cut);
    EXPECT_TRUE(entries(folder).isEmpty());
}

TEST_F(CloudAttachmentFiles, PruningDropsTheLeastRecentlyUsed)
{
    const qint64 size = 1000;
    const CloudAttachmentMetadata first = upload("A0000000-0000-4000-8000-000000000001", QByteArray(size, '1'));
    const CloudAttachmentMetadata second = upload("B0000000-0000-4000-8000-000000000002", QByteArray(size, '2'), otherChatID);
    const CloudAttachmentMetadata third = upload("C0000000-0000-4000-8000-000000000003", QByteArray(size, '3'));
    struct Case {
        const char* name;
        qint64 limit;
        bool useFirstAgain; // a hit on the oldest file before the third download
        QSet<QString> kept;
    };
    // Three files of 1000 bytes make 3000. A limit of 3000 keeps them all; 2000 costs one file,
    // the least recently used; with 500 even one file is too large, yet the file just fetched
    // stays.
    const QList<Case> cases{
        {"LimitBelowOneIsOne", 0, false, {"third"}},
        {"TotalEqualToTheLimit", 3 * size, false, {"first", "second", "third"}},
        {"OldestGoesFirst", 2 * size, false, {"second", "third"}},
        {"AHitMakesItRecent", 2 * size, true, {"first", "third"}},
        {"NewFileAloneOverTheLimitStays", size / 2, false, {"third"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case name serves as the user, so each case starts in an account folder of its own.
        auto cache = makeCache(c.limit, c.name);
        // A plain file of the account folder is never counted nor removed.
        Sandbox::writeFile(cache->directory() + "/stray", QByteArray(50'000, 's'));
        const QString a = fetch(*cache, first);
        // Stored under the other chat, so the pruning order has to be worked out across chat
        // folders.
        const QString b = fetch(*cache, second, otherChatID);
        // A tiny limit has already taken the first one.
        if (QFileInfo::exists(a)) setModified(a, 1'000'000'000);
        // 100 seconds more recent than the first file, and both times are long past. A hit or a
        // new download, stamped with the present, outranks them.
        setModified(b, 1'000'000'100);
        if (c.useFirstAgain) {
            EXPECT_EQ(fetch(*cache, first), a);
        }
        const QString cPath = fetch(*cache, third);
        QSet<QString> kept;
        if (QFileInfo::exists(a)) kept.insert("first");
        if (QFileInfo::exists(b)) kept.insert("second");
        if (QFileInfo::exists(cPath)) kept.insert("third");
        EXPECT_EQ(kept, c.kept);
        // At 50,000 bytes the stray file exceeds every limit above. Had it been counted, the case
        // with a total equal to the limit would have lost files.
        EXPECT_TRUE(QFileInfo::exists(cache->directory() + "/stray"));
        EXPECT_TRUE(QFileInfo(QFileInfo(b).path()).isDir()) << "an emptied chat folder stays";
    }
}

TEST_F(CloudAttachmentFiles, RemoveChatDeletesOnlyItsFolder)
{
    const CloudAttachmentMetadata mine = upload("A0000000-0000-4000-8000-0000000000AA", "mine");
    const CloudAttachmentMetadata theirs = upload("B0000000-0000-4000-8000-0000000000BB", "theirs", otherChatID);
    auto cache = makeCache();
    const QString kept = fetch(*cache, theirs, otherChatID);
    EXPECT_NO_THROW(cache->removeChat("AUCUN")) << "a chat without files";
    fetch(*cache, mine);
    // The lower-case spelling must reach the folder that the fetch above filled under the capital
    // one.
    cache->removeChat(chatID.toLower());
    EXPECT_FALSE(QFileInfo::exists(cache->chatFolder(chatID)));
    EXPECT_TRUE(QFileInfo::exists(kept));
}

} // namespace
