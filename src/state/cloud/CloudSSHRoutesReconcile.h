#pragma once

#include "cloud/api/CloudJSON.h"
#include "runtime/CloudSSHRoutes.h"

#include <QList>
#include <QString>

class AppModel;

namespace CloudSSHRoutes {
// A configuration switched on for this device: its route and the name of its machine.
struct SharedRoute {
    QString label;
    CloudSSHRoute route;
};

// The configurations switched on for this device, in list order. Throws ZudevError::invalidHost
// as reconcile does. Any thread.
QList<SharedRoute> switchedOnRoutes(const QList<CloudJSON::Object>& configurations);
QList<CloudSSHRoute> routesOf(const QList<SharedRoute>& shared);

// Adds, as one batch, a machine for each route whose alias no machine has yet. Main thread.
void addMachines(const QList<SharedRoute>& shared, AppModel& model);

// Makes the route file hold the shared configurations switched on for this device (in list
// order), then adds a machine for each route whose alias no machine has yet ("/home/<user>", or
// "/home/coder" without a user). Never edits or removes a machine. One configuration with a
// missing or mistyped key, a port that is not a whole number, or a route that is not valid
// throws ZudevError::invalidHost before the file is touched; the file's own failures are thrown
// before any machine is added. Main thread.
void reconcile(const QList<CloudJSON::Object>& configurations, AppModel& model, const QString& routeFilePath);
} // namespace CloudSSHRoutes
