#pragma once

#include "cloud/api/CloudWireFields.h"
#include "platform/Date.h"
#include "runtime/PrivateCredentialFile.h"

#include <QString>
#include <QUrl>
#include <optional>

// The signed-in cloud account.
struct CloudAuthUser {
    QString id;
    QString email;

    static CloudAuthUser fromJSON(const CloudWire::ObjectReader& reader);
    QJsonObject toJSON() const;
    bool operator==(const CloudAuthUser&) const = default;
};

// A sign-in: the bearer token, its expiry, this device's id on the server and the account. The
// sign-in reply and the stored session file have this one form.
struct CloudAuthSession {
    QString token;
    QString deviceId;
    Date expiresAt;
    CloudAuthUser user;

    static CloudAuthSession fromJSON(const CloudWire::ObjectReader& reader);
    QJsonObject toJSON() const;
    bool operator==(const CloudAuthSession&) const = default;
};

// Where a client keeps the signed-in session. Every call reaches the storage itself (nothing is
// cached), so clients of one address see each other's sign-in at their next request.
class CloudSessionStorage {
public:
    virtual ~CloudSessionStorage() = default;
    // The stored session, or none when nobody is signed in. Throws the storage's read error or
    // CloudJSONError for bytes that are not a session (the file is left as it is).
    virtual std::optional<CloudAuthSession> load() const = 0;
    virtual void save(const CloudAuthSession& session) const = 0;
    // A session already gone counts as cleared.
    virtual void clear() const = 0;
};

// The session of one server address in a private credential file named after a digest of the
// address, so that each address keeps its own sign-in. Any thread.
class FileCloudSessionStorage final : public CloudSessionStorage {
public:
    // Touches no file. The address is taken in its stored form (trailing "/" removed).
    FileCloudSessionStorage(const QUrl& baseURL, const QString& directory);

    // "cloud-" + the first 12 bytes of SHA-256 of the address text in hex + ".json".
    static QString fileName(const QUrl& baseURL);

    const QString& fileIdentifier() const { return m_fileIdentifier; }
    const PrivateCredentialFile& file() const { return m_file; }

    std::optional<CloudAuthSession> load() const override;
    void save(const CloudAuthSession& session) const override;
    void clear() const override;

private:
    QString m_fileIdentifier;
    PrivateCredentialFile m_file;
};
