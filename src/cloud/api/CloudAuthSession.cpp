/*
 * Converts a cloud sign-in to and from JSON and keeps it in one credential file per server
 * address. load() and save() pass the file's bytes through CloudWire, which relies on the
 * fromJSON() and toJSON() pairs here. The file name is derived from the address once, at
 * construction, so a storage object stays bound to its server.
 */
#include "cloud/api/CloudAuthSession.h"

#include "cloud/api/CloudAPIEndpoint.h"

#include <QCryptographicHash>

using namespace Qt::Literals::StringLiterals;

CloudAuthUser CloudAuthUser::fromJSON(const CloudWire::ObjectReader& reader)
{
    return {reader.text("id"_L1), reader.text("email"_L1)};
}

QJsonObject CloudAuthUser::toJSON() const
{
    return CloudWire::ObjectWriter().text("id"_L1, id).text("email"_L1, email).result();
}

CloudAuthSession CloudAuthSession::fromJSON(const CloudWire::ObjectReader& reader)
{
    // The values fill the struct by position, so their order must follow the declaration. Token
    // and deviceId are both strings: swapping them would compile and go unnoticed.
    return {reader.text("token"_L1), reader.text("deviceId"_L1), reader.date("expiresAt"_L1),
            CloudAuthUser::fromJSON(reader.object("user"_L1))};
}

QJsonObject CloudAuthSession::toJSON() const
{
    return CloudWire::ObjectWriter()
        .text("token"_L1, token)
        .text("deviceId"_L1, deviceId)
        .date("expiresAt"_L1, expiresAt)
        .object("user"_L1, user.toJSON())
        .result();
}

// m_file's path uses m_fileIdentifier, which must therefore stay declared before it.
FileCloudSessionStorage::FileCloudSessionStorage(const QUrl& baseURL, const QString& directory)
    : m_fileIdentifier(fileName(baseURL)), m_file{directory + u'/' + m_fileIdentifier}
{
}

QString FileCloudSessionStorage::fileName(const QUrl& baseURL)
{
    const QByteArray digest = QCryptographicHash::hash(CloudAPIEndpoint::storedText(baseURL).toUtf8(),
                                                       QCryptographicHash::Sha256);
    // Twelve bytes give 24 hex digits, so the name has a fixed length of 35 characters and none
    // that a file system would refuse.
    return u"cloud-"_s + QString::fromLatin1(digest.left(12).toHex()) + u".json"_s;
}

std::optional<CloudAuthSession> FileCloudSessionStorage::load() const
{
    // Missing bytes mean signed out. Bytes that do not decode throw instead, so a damaged file is
    // not mistaken for a signed-out state.
    const std::optional<QByteArray> bytes = m_file.load();
    if (!bytes) return std::nullopt;
    return CloudWire::decode<CloudAuthSession>(*bytes);
}

void FileCloudSessionStorage::save(const CloudAuthSession& session) const
{
    m_file.save(CloudWire::encode(session));
}

void FileCloudSessionStorage::clear() const
{
    m_file.clear();
}
