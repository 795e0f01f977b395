#pragma once

#include <QList>
#include <QString>
#include <optional>

// One SSH configuration shared through the cloud, turned into a concrete route.
struct CloudSSHRoute {
    QString id; // a UUID
    QString host;
    int port = 22;
    std::optional<QString> username;
    std::optional<QString> proxyJump;
    std::optional<QString> netbirdPeer;

    bool operator==(const CloudSSHRoute&) const = default;
};

namespace CloudSSHRoutes {
// The routes of the JSON array at `path`, in file order, keeping only those that pass the route
// checks (a UUID id; a host present, under 256 characters; no value that ssh could read as an
// option; a port from 1 to 65535). A missing or unreadable file, or anything but an array of
// such objects, gives an empty list.
QList<CloudSSHRoute> load(const QString& path);
} // namespace CloudSSHRoutes
