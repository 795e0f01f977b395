/*
 * Turns JSON configurations into SSH routes, writes them to the route file and adds the machines
 * that are lacking. reconcile fixes the order: it parses the whole list, saves, then adds
 * machines, so a bad configuration stops it before the file changes and a failed save stops it
 * before the model changes. A route and its machine are tied by the alias computed from the
 * route's id.
 */
#include "state/cloud/CloudSSHRoutesReconcile.h"

#include "model/ZudevError.h"
#include "runtime/Utilities.h"
#include "state/AppModel.h"

#include <QSet>

#include <cmath>

namespace {

using Kind = CloudJSON::Kind;

// A missing key and a value that is no string both throw; an empty string passes this check.
QString requiredText(const CloudJSON::Object& object, const QString& key)
{
    const auto found = object.constFind(key);
    if (found == object.constEnd() || found->kind() != Kind::string) throw ZudevError::invalidHost();
    return found->stringValue();
}

// A text, even empty, is present; any other JSON type counts as absent.
std::optional<QString> optionalText(const CloudJSON::Object& object, const QString& key)
{
    const auto found = object.constFind(key);
    if (found == object.constEnd() || found->kind() != Kind::string) return std::nullopt;
    return found->stringValue();
}

// JSON numbers arrive as doubles: 22.0 gives 22, 22.5 throws and 70000 gives -1. The finite test
// is needed because infinity equals its own floor and would pass the whole number test.
int requiredPort(const CloudJSON::Object& object)
{
    const auto found = object.constFind(QStringLiteral("port"));
    if (found == object.constEnd() || found->kind() != Kind::number) throw ZudevError::invalidHost();
    const double port = found->numberValue();
    if (!std::isfinite(port) || port != std::floor(port)) throw ZudevError::invalidHost();
    // Out of range stays out of range, so isValid refuses it rather than a wrapped value passing.
    return port < 0 || port > 65535 ? -1 : int(port);
}

// A missing key or a value of another type, such as the text "true", counts as off, so the
// configuration is skipped and not refused.
bool switchedOn(const CloudJSON::Object& object)
{
    const auto found = object.constFind(QStringLiteral("enabledOnThisDevice"));
    return found != object.constEnd() && found->kind() == Kind::boolean && found->boolValue();
}

} // namespace

namespace CloudSSHRoutes {

QList<SharedRoute> switchedOnRoutes(const QList<CloudJSON::Object>& configurations)
{
    QList<SharedRoute> kept;
    for (const CloudJSON::Object& object : configurations) {
        // Tested before any other key is read, so a malformed configuration that is switched off
        // cannot make the whole list fail.
        if (!switchedOn(object)) continue;
        CloudSSHRoute route;
        route.id = requiredText(object, QStringLiteral("id"));
        const QString label = requiredText(object, QStringLiteral("label"));
        route.host = requiredText(object, QStringLiteral("host"));
        route.port = requiredPort(object);
        route.username = optionalText(object, QStringLiteral("username"));
        route.proxyJump = optionalText(object, QStringLiteral("proxyJump"));
        route.netbirdPeer = optionalText(object, QStringLiteral("netbirdPeer"));
        if (!route.isValid()) throw ZudevError::invalidHost();
        kept.append({label, route});
    }
    return kept;
}

QList<CloudSSHRoute> routesOf(const QList<SharedRoute>& shared)
{
    QList<CloudSSHRoute> routes;
    routes.reserve(shared.size());
    for (const SharedRoute& entry : shared) routes.append(entry.route);
    return routes;
}

void addMachines(const QList<SharedRoute>& shared, AppModel& model)
{
    QSet<QString> known;
    for (const Host& host : model.hosts())
        if (host.sshAlias) known.insert(*host.sshAlias);
    // One batch: each single add would reload the lists and restart every account's preparation.
    QList<AppModel::NewHost> added;
    for (const SharedRoute& entry : shared) {
        const QString alias = cloudSSHAlias(entry.route.id);
        if (known.contains(alias)) continue;
        // Recorded at once, so two routes sharing an alias within this list add one machine, named
        // after the first.
        known.insert(alias);
        added.append({entry.label, alias, QStringLiteral("/home/") + entry.route.username.value_or(QStringLiteral("coder"))});
    }
    if (!added.isEmpty()) model.addHosts(added);
}

void reconcile(const QList<CloudJSON::Object>& configurations, AppModel& model, const QString& routeFilePath)
{
    const QList<SharedRoute> shared = switchedOnRoutes(configurations);
    // Numbered like every other save, so a save still waiting on a worker cannot land after this one.
    if (!prepareSave(routesOf(shared), routeFilePath)()) return;
    // Reached only when the save returned true; on false the machines stay as they are and nothing
    // is thrown.
    addMachines(shared, model);
}

} // namespace CloudSSHRoutes
