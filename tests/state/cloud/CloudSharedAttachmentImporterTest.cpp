/*
 * Checks how the files linked by a shared chat's messages are fetched into the local attachments
 * folder, and what makes that import fail. SetUp uploads files to the test server and keeps the
 * metadata it returns, which later serves both as the expected values and as the base for false
 * listings. A test builds a chat with chatLinking(), runs prepare(), then compares the records,
 * the files on disk and the number of listing requests. A failed import has to leave the folder's
 * files as it found them, while a successful one names the files it made in createdPaths.
 */
#include "cloud/api/CloudClientSupport.h"
#include "cloud/sync/CloudAttachmentFileCache.h"
#include "state/chats/Attachments.h"
#include "state/cloud/CloudSharedAttachmentImporter.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QtConcurrent/QtConcurrentRun>
#include <sys/stat.h>
#include <variant>

namespace {

// Imported records carry this id in lower case, so the two spellings can be told apart.
const QString chatID = QStringLiteral("6F1C2E3A-9B4D-4C5E-8F70-0A1B2C3D4E5F");
// Keys that sort a < b < c whatever the order the messages give.
const QString idA = QStringLiteral("A0000000-0000-4000-8000-00000000000A");
const QString idB = QStringLiteral("B0000000-0000-4000-8000-00000000000B");
const QString idC = QStringLiteral("C0000000-0000-4000-8000-00000000000C");
const QString idEmpty = QStringLiteral("E0000000-0000-4000-8000-00000000000E");
const QString idNotListed = QStringLiteral("F0000000-0000-4000-8000-00000000000F");
// The server takes this id at upload, but the import refuses it.
const QString notUUID = QStringLiteral("piece-1");

// Gives the permission bits alone, or -1 when the path cannot be read, a value that no expected
// mode equals.
int mode(const QString& path)
{
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 0777) : -1;
}

using Import = CloudSharedAttachmentImporter::Prepared;

class SharedAttachmentImport : public CloudClientTest {
protected:
    void SetUp() override
    {
        CloudClientTest::SetUp();
        // A fatal assertion in the base SetUp only returns from that function, so without this
        // check the uploads would run on a half-built fixture.
        ASSERT_FALSE(HasFatalFailure());
        signIn();
        awaited(client->setChatSync(chatID, true, QString("Plan"), QString("Claude"), std::nullopt));
        listed[idA] = upload(idA, "notes.TXT", "contenu A");
        listed[idB] = upload(idB, "plan.md", QByteArray(3000, 'b'));
        listed[idC] = upload(idC, "schéma.png", "contenu C");
        listed[idEmpty] = upload(idEmpty, "vide", "");
        listed[notUUID] = upload(notUUID, "x.txt", "pas un uuid");
        cache = std::make_unique<CloudAttachmentFileCache>("compte", root.path());
    }

    // The record names message "M", which no test chat contains, so a message id in an imported
    // record can only match when it comes from the linking message.
    CloudAttachmentMetadata upload(const QString& id, const QString& name, const QByteArray& bytes)
    {
        const QString path = Sandbox::temp() + "/upload-" + id;
        Sandbox::writeFile(path, bytes);
        return awaited(client->uploadAttachment(chatID, ChatAttachment{id, "M", chatID, name, path, "text/plain",
                                                                       bytes.size()}));
    }

    // One message per entry: its id and the attachment ids it links (absent for nullopt).
    static CloudSharedChat chatLinking(const QList<QPair<QString, std::optional<QStringList>>>& messages)
    {
        CloudSharedChat chat{chatID, std::nullopt, "Plan", "Claude", "app", "h", Date{1'700'000'000}, {}};
        for (const auto& [id, links] : messages)
            chat.messages.append({id, "user", "Texte", Date{1'700'000'000}, links});
        return chat;
    }

    // The paths lead nowhere: an attachment counts as present because of its record's id, not
    // because its file exists.
    static QList<ChatAttachment> existing(const QStringList& ids)
    {
        QList<ChatAttachment> records;
        for (const QString& id : ids) records.append({id, "M", chatID.toLower(), "x", "/nowhere/" + id, "text/plain", 1});
        return records;
    }

    // The import's result, or its failure.
    std::variant<Import, std::exception_ptr> prepare(const CloudSharedChat& chat, const QList<ChatAttachment>& present)
    {
        // The blocking import runs on a pool thread while this one waits. Capturing by reference
        // holds even if the wait times out, because result() blocks until the import has ended.
        auto future = QtConcurrent::run([&]() -> std::variant<Import, std::exception_ptr> {
            try {
                return CloudSharedAttachmentImporter::prepare(chat, *client, *cache, present);
            } catch (...) {
                // Returned as a value, the exception keeps its own type, whereas Qt Concurrent
                // would turn one not derived from QException into QUnhandledException.
                return std::current_exception();
            }
        });
        EXPECT_TRUE(waitUntil([&] { return future.isFinished(); }, 60000));
        return future.result();
    }

    // Uploads use another method and a download's path ends in the attachment id, so neither is
    // counted. The count runs over the server's whole life, so callers compare two readings.
    int listings()
    {
        int count = 0;
        for (const QJsonValue& request : server.requests())
            if (request["method"] == "GET" && request["path"].toString().endsWith("/attachments")) ++count;
        return count;
    }

    static QString destination(const QString& id, const QString& name)
    {
        return AttachmentStore::directory() + "/" + storedAttachmentName(id, name);
    }

    QHash<QString, CloudAttachmentMetadata> listed;
    // Declared before the cache, so the cache is destroyed while its directory still exists.
    QTemporaryDir root;
    std::unique_ptr<CloudAttachmentFileCache> cache;
};

TEST_F(SharedAttachmentImport, WhatIsImportedAndWhatIsRefused)
{
    using Messages = QList<QPair<QString, std::optional<QStringList>>>;
    struct Case {
        const char* name;
        Messages messages;
        QStringList existing;
        QJsonArray listing;                  // the server's list instead of the real one when not empty
        QHash<QString, QByteArray> there;    // files already in the attachments folder, by attachment id
        std::optional<CloudAPIError> error;
        QStringList imported;                // ids of the records, in order
        // Can be lower than the number of records: a file already in place with the same content
        // gives a record but is not created.
        int created = 0;
        // Zero when no linked attachment is missing, since the list is then not asked for. Refused
        // imports still make one request.
        int listingRequests = 1;
    };
    // Changes a copy of the real metadata, so one field is false and the stored entry stays right
    // for later cases.
    const auto lying = [&](const QString& id, const std::function<void(QJsonObject&)>& change) {
        QJsonObject metadata = listed[id].toJSON();
        change(metadata);
        return metadata;
    };
    // Files are handled in key order, not message order: links to C, then A and B, give A, B, C.
    // In LyingDigestAfterAGoodOne and OtherFileThere, A therefore succeeds before B fails, and A's
    // new file has to be removed again. A double link is refused only while the attachment is
    // missing here. The size 20,971,521 is 20 × 1,048,576 + 1, one byte too many.
    const QList<Case> cases{
        {"NoLinks", Messages{{"M1", std::nullopt}, {"M2", QStringList{}}}, {}, {}, {}, {}, {}, 0, 0},
        {"AllPresentInAnotherCase", Messages{{"M1", QStringList{idA, idB.toLower()}}}, {idA.toLower(), idB}, {}, {}, {},
         {}, 0, 0},
        {"OneNew", Messages{{"M1", QStringList{idA}}}, {}, {}, {}, {}, {idA}, 1},
        {"FetchedInKeyOrder", Messages{{"M1", QStringList{idC}}, {"M2", QStringList{idA, idB}}}, {}, {}, {}, {},
         {idA, idB, idC}, 3},
        {"OnlyTheMissingOne", Messages{{"M1", QStringList{idA, idB}}}, {idA}, {}, {}, {}, {idB}, 1},
        {"EmptyFile", Messages{{"M1", QStringList{idEmpty}}}, {}, {}, {}, {}, {idEmpty}, 1},
        {"LinkedTwice", Messages{{"M1", QStringList{idA}}, {"M2", QStringList{idB}}, {"M3", QStringList{idB}}}, {}, {},
         {}, CloudAPIError::invalidResponse(), {}, 0},
        {"LinkedTwiceButPresent", Messages{{"M1", QStringList{idA}}, {"M2", QStringList{idB, idB}}}, {idB}, {}, {}, {},
         {idA}, 1},
        {"NotListed", Messages{{"M1", QStringList{idA, idNotListed}}}, {}, {}, {}, CloudAPIError::invalidResponse(),
         {}, 0},
        {"NotAUUID", Messages{{"M1", QStringList{notUUID}}}, {}, {}, {}, CloudAPIError::invalidResponse(), {}, 0},
        {"ListedTwice", Messages{{"M1", QStringList{idA}}}, {}, QJsonArray{listed[idA].toJSON(), listed[idA].toJSON()},
         {}, CloudAPIError::invalidResponse(), {}, 0},
        {"SizeOverTheLimit", Messages{{"M1", QStringList{idA}}}, {},
         QJsonArray{lying(idA, [](QJsonObject& m) { m["byteCount"] = 20'971'521; })}, {},
         CloudAPIError::invalidResponse(), {}, 0},
        {"NegativeSize", Messages{{"M1", QStringList{idA}}}, {},
         QJsonArray{lying(idA, [](QJsonObject& m) { m["byteCount"] = -1; })}, {}, CloudAPIError::invalidResponse(), {},
         0},
        {"LyingDigestAfterAGoodOne", Messages{{"M1", QStringList{idA, idB}}}, {},
         QJsonArray{listed[idA].toJSON(), lying(idB, [](QJsonObject& m) { m["sha256"] = QString(64, u'0'); })}, {},
         CloudAPIError::invalidResponse(), {}, 0},
        {"SameFileAlreadyThere", Messages{{"M1", QStringList{idA}}}, {}, {}, {{idA, "contenu A"}}, {}, {idA}, 0},
        {"OtherFileThere", Messages{{"M1", QStringList{idB}}, {"M2", QStringList{idA}}}, {}, {}, {{idB, "autre"}},
         CloudAPIError::conflict(), {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Files left by an earlier case would count as already there. Where the case places none
        // itself, the import also has to make the folder.
        QDir(AttachmentStore::directory()).removeRecursively();
        for (auto file = c.there.cbegin(); file != c.there.cend(); ++file)
            Sandbox::writeFile(destination(file.key(), listed[file.key()].name), file.value());
        if (!c.listing.isEmpty())
            server.script(QJsonObject{{"match", "/attachments"},
                                      {"method", "GET"},
                                      {"json", QJsonObject{{"attachments", c.listing}}}});
        const int before = listings();

        const auto result = prepare(chatLinking(c.messages), existing(c.existing));
        EXPECT_EQ(listings() - before, c.listingRequests);
        if (c.error) {
            ASSERT_TRUE(std::holds_alternative<std::exception_ptr>(result));
            try {
                std::rethrow_exception(std::get<std::exception_ptr>(result));
            } catch (const CloudAPIError& error) {
                EXPECT_EQ(error, *c.error) << error.what();
            } catch (const std::exception& other) {
                ADD_FAILURE() << other.what();
            }
            // Only what was there before stays.
            QStringList left = QDir(AttachmentStore::directory()).entryList(QDir::Files);
            // Hides the outer request count of the same name for the rest of this branch.
            QStringList before;
            for (auto file = c.there.cbegin(); file != c.there.cend(); ++file)
                before.append(storedAttachmentName(file.key(), listed[file.key()].name));
            // Both lists are sorted because a QHash gives its keys in no fixed order.
            left.sort();
            before.sort();
            EXPECT_EQ(left, before);
            // Names alone would not show an overwrite: after OtherFileThere, B's file must still
            // read "autre".
            for (auto file = c.there.cbegin(); file != c.there.cend(); ++file)
                EXPECT_EQ(Sandbox::readFile(destination(file.key(), listed[file.key()].name)), file.value());
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<Import>(result));
        const Import& import = std::get<Import>(result);
        QStringList ids;
        for (const ChatAttachment& attachment : import.attachments) ids.append(attachment.id);
        EXPECT_EQ(ids, c.imported);
        EXPECT_EQ(import.createdPaths.size(), c.created);
        for (const ChatAttachment& attachment : import.attachments) {
            const CloudAttachmentMetadata& metadata = listed[attachment.id];
            // The message id is compared with itself here, so this does not check it; the next
            // test does.
            EXPECT_EQ(attachment, (ChatAttachment{metadata.id, attachment.messageID, chatID.toLower(), metadata.name,
                                                  destination(metadata.id, metadata.name), metadata.mimeType,
                                                  metadata.byteCount}));
            EXPECT_EQ(QFileInfo(attachment.localPath).size(), metadata.byteCount);
            // A file that was already there was written by the test, so its mode says nothing
            // about the import.
            if (import.createdPaths.contains(attachment.localPath)) {
                EXPECT_EQ(mode(attachment.localPath), 0600);
            }
        }
        // The folder's mode is checked only where the import made it. With files placed beforehand
        // the test made it, and with no records there may be no folder at all.
        if (!import.attachments.isEmpty() && c.there.isEmpty()) {
            EXPECT_EQ(mode(AttachmentStore::directory()), 0700);
        }
    }
}

TEST_F(SharedAttachmentImport, LinkingMessageAndListedTwiceTouchesNoFolder)
{
    // The linking message is the one of the record.
    auto result = prepare(chatLinking({{"M1", QStringList{}}, {"M2", QStringList{idC}}}), {});
    ASSERT_TRUE(std::holds_alternative<Import>(result));
    // On an empty list value(0) gives a default record, so the comparison fails instead of reading
    // out of range.
    EXPECT_EQ(std::get<Import>(result).attachments.value(0).messageID, "M2");

    // A list with an id twice is refused before the attachments folder is made.
    QDir(AttachmentStore::directory()).removeRecursively();
    // The import above has made the folder, hence the removal before this second, refused one.
    server.script(QJsonObject{{"match", "/attachments"},
                              {"method", "GET"},
                              {"json", QJsonObject{{"attachments", QJsonArray{listed[idA].toJSON(),
                                                                              listed[idA].toJSON()}}}}});
    result = prepare(chatLinking({{"M1", QStringList{idA}}}), {});
    EXPECT_TRUE(std::holds_alternative<std::exception_ptr>(result));
    EXPECT_FALSE(QFileInfo::exists(AttachmentStore::directory()));
}

TEST_F(SharedAttachmentImport, DiscardSkipsWhatIsGone)
{
    const QString kept = Sandbox::temp() + "/autre";
    const QString first = Sandbox::temp() + "/un";
    const QString second = Sandbox::temp() + "/deux";
    for (const QString& path : {kept, first, second}) Sandbox::writeFile(path, "x");
    // The absent path sits between two real ones, so stopping at it would leave the second file
    // behind.
    CloudSharedAttachmentImporter::discard({first, Sandbox::temp() + "/absent", second});
    EXPECT_FALSE(QFileInfo::exists(first));
    EXPECT_FALSE(QFileInfo::exists(second));
    // Only the listed paths are deleted, not their neighbours in the same directory.
    EXPECT_TRUE(QFileInfo::exists(kept));
}

} // namespace
