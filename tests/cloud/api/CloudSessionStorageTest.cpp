#include "cloud/api/CloudAuthSession.h"
#include "model/ZudevError.h"
#include "support/Sandbox.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

CloudAuthSession sampleSession(double expiresAt = 1900000000)
{
    return {"token-1", "device-1", Date::fromSecondsSince1970(expiresAt), {"user-1", "ana@example.org"}};
}

TEST(CloudSessionStorage, OneFileNamedAfterTheAddressInTheCredentialsFolder)
{
    const QString folder = PrivateCredentialFile::credentialsDirectory();
    FileCloudSessionStorage storage(QUrl("http://127.0.0.1:8787"), folder);
    EXPECT_EQ(storage.fileIdentifier(), "cloud-b1a61bf29a38ff3642af0dad.json");
    EXPECT_FALSE(storage.load().has_value());

    storage.save(sampleSession());
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(folder + "/cloud-b1a61bf29a38ff3642af0dad.json").constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
}

TEST(CloudSessionStorage, AddressesShareAFileOnlyWhenTheyAreOneServer)
{
    const QString folder = Sandbox::temp() + "/credentials";
    FileCloudSessionStorage first(QUrl("http://127.0.0.1:8787"), folder);
    first.save(sampleSession());
    // A trailing "/" names the same server, and so the same sign-in.
    EXPECT_EQ(FileCloudSessionStorage(QUrl("http://127.0.0.1:8787/"), folder).load(), sampleSession());
    EXPECT_EQ(FileCloudSessionStorage(QUrl("http://127.0.0.1:8787"), folder).load(), sampleSession());
    EXPECT_FALSE(FileCloudSessionStorage(QUrl("http://127.0.0.1:8788"), folder).load().has_value());
    EXPECT_FALSE(FileCloudSessionStorage(QUrl("http://127.0.0.1:8787/api"), folder).load().has_value());
}

TEST(CloudSessionStorage, KeepsWholeSecondsAndExpiredSessions)
{
    FileCloudSessionStorage storage(QUrl("https://cloud.example.org"), Sandbox::temp());
    storage.save(sampleSession(1900000000.75));
    EXPECT_EQ(storage.load()->expiresAt.secondsSince1970, 1900000000.0);
    // Expiry is the request's business, not the storage's.
    storage.save(sampleSession(1000));
    EXPECT_EQ(storage.load(), sampleSession(1000));
}

TEST(CloudSessionStorage, AFileThatIsNoSessionFailsAndStays)
{
    FileCloudSessionStorage storage(QUrl("https://cloud.example.org"), Sandbox::temp());
    const QByteArray withoutDevice =
        R"({"token":"t","expiresAt":"2030-01-01T00:00:00Z","user":{"id":"u","email":"e"}})";
    for (const QByteArray& bytes : {withoutDevice, QByteArray("{not json"),
                                    QByteArray(R"({"token":"t","deviceId":"d","expiresAt":"2030-01-01T00:00:00.5Z","user":{"id":"u","email":"e"}})")}) {
        storage.file().save(bytes);
        EXPECT_THROW(storage.load(), CloudJSONError) << bytes.constData();
        EXPECT_EQ(Sandbox::readFile(storage.file().path), bytes);
    }
}

TEST(CloudSessionStorage, ClearingTwiceSucceeds)
{
    FileCloudSessionStorage storage(QUrl("https://cloud.example.org"), Sandbox::temp());
    storage.save(sampleSession());
    storage.clear();
    storage.clear();
    EXPECT_FALSE(storage.load().has_value());
}

TEST(CloudSessionStorage, AFileThatCannotBeRemovedIsReported)
{
    const QString folder = Sandbox::temp() + "/locked";
    FileCloudSessionStorage storage(QUrl("https://cloud.example.org"), folder);
    storage.save(sampleSession());
    // A folder in the file's place cannot be unlinked; the session is then said to stay.
    QFile::remove(storage.file().path);
    ASSERT_TRUE(QDir().mkpath(storage.file().path));
    try {
        storage.clear();
        ADD_FAILURE() << "a folder was taken for a removed file";
    } catch (const ZudevError& error) {
        EXPECT_EQ(error.errorDescription(), "Impossible d’effacer les identifiants Zudev.");
    }
}

} // namespace
