#pragma once

#include "cloud/CloudJSON.h"
#include "runtime/CloudSSHRoutes.h"

#include <QList>
#include <QString>

class AppModel;

namespace CloudSSHRoutes {
// Makes the route file hold the shared configurations switched on for this device (in list
// order), then adds a machine for each route whose alias no machine has yet ("/home/<user>", or
// "/home/coder" without a user). Never edits or removes a machine. One configuration with a
// missing or mistyped key, a port that is not a whole number, or a route that is not valid
// throws ZudevError::invalidHost before the file is touched; the file's own failures are thrown
// before any machine is added. Main thread.
void reconcile(const QList<CloudJSON::Object>& configurations, AppModel& model, const QString& routeFilePath);
} // namespace CloudSSHRoutes
