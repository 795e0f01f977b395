#pragma once

#include <QList>
#include <QString>
#include <functional>
#include <optional>

// One SSH configuration shared through the cloud, turned into a concrete route.
struct CloudSSHRoute {
    QString id; // a UUID
    QString host;
    int port = 22;
    std::optional<QString> username;
    std::optional<QString> proxyJump;
    std::optional<QString> netbirdPeer; // checked and kept, never given to ssh

    // A UUID id, a port from 1 to 65535, and texts that ssh can never read as an option: each
    // present text non-empty, not starting with "-", of a small ASCII set and length (host and
    // peer 255, user 100, jump host 255 with "@" and ","). A present empty text is invalid.
    bool isValid() const;

    bool operator==(const CloudSSHRoute&) const = default;
};

namespace CloudSSHRoutes {
// The valid routes of the JSON array at `path`, in file order, read afresh on every call. A
// missing or unreadable file, or anything but an array of route objects (one element without a
// required key loses them all), gives an empty list. Any thread; never fails.
QList<CloudSSHRoute> load(const QString& path);

// Replaces the file at `path` with `routes` in one step (a reader sees the old file or the new
// one), folder 0700, file 0600. Throws ZudevError::invalidHost, writing nothing, for an invalid
// route or two routes with one alias; ZudevError::processFailed when the file system refuses.
void save(const QList<CloudSSHRoute>& routes, const QString& path);

// A save that may run later on another thread while the file still ends as last asked: the
// request is numbered when this is called (main thread); the returned step (any thread) saves
// as save() does and returns true, or writes nothing and returns false once a later request
// was made. Each step runs at most once.
std::function<bool()> prepareSave(QList<CloudSSHRoute> routes, const QString& path);
} // namespace CloudSSHRoutes
