#include "runtime/CloudSSHRoutes.h"

#include "model/ZudevError.h"
#include "platform/Identifiers.h"
#include "platform/Paths.h"
#include "runtime/Utilities.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QSaveFile>
#include <QSet>
#include <algorithm>
#include <cmath>

namespace {

// An optional text member: absent or null gives nothing; any other type fails the whole file.
bool readOptionalText(const QJsonObject& object, const char* key, std::optional<QString>* out)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull()) return true;
    if (!value.isString()) return false;
    *out = value.toString();
    return true;
}

std::optional<CloudSSHRoute> decode(const QJsonValue& value)
{
    if (!value.isObject()) return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue id = object.value(QLatin1String("id"));
    const QJsonValue host = object.value(QLatin1String("host"));
    const QJsonValue port = object.value(QLatin1String("port"));
    if (!id.isString() || !host.isString() || !port.isDouble()) return std::nullopt;
    const double number = port.toDouble();
    if (!std::isfinite(number) || number != std::floor(number)) return std::nullopt;

    // Any integer is a well-formed port; one outside 1…65535 (kept so) only fails validity, which
    // drops its own route and not the file.
    CloudSSHRoute route{id.toString(), host.toString(), static_cast<int>(std::clamp(number, 0.0, 65536.0)), {}, {}, {}};
    if (!readOptionalText(object, "username", &route.username) || !readOptionalText(object, "proxyJump", &route.proxyJump)
        || !readOptionalText(object, "netbirdPeer", &route.netbirdPeer))
        return std::nullopt;
    return route;
}

// Non-empty, at most `limit` characters, no leading "-", and only ASCII letters, digits and
// `extra`: nothing ssh could take for an option or split into two words.
bool safeText(const QString& text, qsizetype limit, QLatin1StringView extra)
{
    if (text.isEmpty() || text.size() > limit || text.startsWith(u'-')) return false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool alphanumeric = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9');
        if (!alphanumeric && (u > 0x7f || !extra.contains(QLatin1Char(char(u))))) return false;
    }
    return true;
}

bool safeHost(const QString& text) { return safeText(text, 255, QLatin1StringView(".:-")); }
bool safeUser(const QString& text) { return safeText(text, 100, QLatin1StringView("._-")); }
bool safeJump(const QString& text) { return safeText(text, 255, QLatin1StringView("@._:-,")); }

// Members in the record's order, optional ones only when present.
QByteArray encode(const QList<CloudSSHRoute>& routes)
{
    QByteArray data = "[";
    for (const CloudSSHRoute& route : routes) {
        if (data.size() > 1) data += ',';
        auto text = [](const QString& value) {
            const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
            return array.mid(1, array.size() - 2);
        };
        data += "{\"id\":" + text(route.id) + ",\"host\":" + text(route.host) + ",\"port\":"
            + QByteArray::number(route.port);
        if (route.username) data += ",\"username\":" + text(*route.username);
        if (route.proxyJump) data += ",\"proxyJump\":" + text(*route.proxyJump);
        if (route.netbirdPeer) data += ",\"netbirdPeer\":" + text(*route.netbirdPeer);
        data += '}';
    }
    return data + ']';
}

constexpr QFileDevice::Permissions privateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

} // namespace

bool CloudSSHRoute::isValid() const
{
    return isUUIDText(id) && safeHost(host) && port >= 1 && port <= 65535 && (!username || safeUser(*username))
        && (!proxyJump || safeJump(*proxyJump)) && (!netbirdPeer || safeHost(*netbirdPeer));
}

namespace CloudSSHRoutes {

QList<CloudSSHRoute> load(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isArray()) return {};

    QList<CloudSSHRoute> routes;
    for (const QJsonValue& value : document.array()) {
        const std::optional<CloudSSHRoute> route = decode(value);
        if (!route) return {};
        if (route->isValid()) routes.append(*route);
    }
    return routes;
}

void save(const QList<CloudSSHRoute>& routes, const QString& path)
{
    QSet<QString> aliases;
    for (const CloudSSHRoute& route : routes) {
        const QString alias = cloudSSHAlias(route.id);
        if (!route.isValid() || aliases.contains(alias)) throw ZudevError::invalidHost();
        aliases.insert(alias);
    }
    QString error;
    if (!createPrivateDirectory(QFileInfo(path).absolutePath(), &error)) throw ZudevError::processFailed(error);

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) throw ZudevError::processFailed(file.errorString());
    // Private from its first byte, not only once in place.
    file.setPermissions(privateFile);
    file.write(encode(routes));
    if (!file.commit()) throw ZudevError::processFailed(file.errorString());
    if (!QFile::setPermissions(path, privateFile))
        throw ZudevError::processFailed(QStringLiteral("Impossible de protéger ") + path + u'.');
}

std::function<bool()> prepareSave(QList<CloudSSHRoute> routes, const QString& path)
{
    // One number for every route file: requests are rare and a path is nearly always the same one.
    static QMutex lock;
    static quint64 latest = 0;
    quint64 number;
    {
        QMutexLocker locked(&lock);
        number = ++latest;
    }
    return [routes = std::move(routes), path, number] {
        // Held through the write, so a later request's step cannot write first and be overwritten.
        QMutexLocker locked(&lock);
        if (number != latest) return false;
        save(routes, path);
        return true;
    };
}

} // namespace CloudSSHRoutes
