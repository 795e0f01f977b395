#include "runtime/CloudSSHRoutes.h"

#include "platform/Identifiers.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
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
    if (number != std::floor(number) || std::abs(number) > 1e9) return std::nullopt;

    CloudSSHRoute route{id.toString(), host.toString(), static_cast<int>(number), {}, {}, {}};
    if (!readOptionalText(object, "username", &route.username) || !readOptionalText(object, "proxyJump", &route.proxyJump)
        || !readOptionalText(object, "netbirdPeer", &route.netbirdPeer))
        return std::nullopt;
    return route;
}

bool passesChecks(const CloudSSHRoute& route)
{
    auto optionLike = [](const std::optional<QString>& text) { return text && text->startsWith(u'-'); };
    return isUUIDText(route.id) && !route.host.isEmpty() && route.host.size() < 256 && !route.host.startsWith(u'-')
        && !optionLike(route.username) && !optionLike(route.proxyJump) && !optionLike(route.netbirdPeer)
        && route.port >= 1 && route.port <= 65535;
}

} // namespace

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
        if (passesChecks(*route)) routes.append(*route);
    }
    return routes;
}

} // namespace CloudSSHRoutes
