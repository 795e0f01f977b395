#pragma once

#include <QByteArray>
#include <QString>

// The folder that receives the captures: "capture-<ms>-<6 hex>.png" files, the newest twelve
// kept, and "latest.png", a copy of the newest one.
namespace deskhand::CaptureFolder {

constexpr int keptCaptures = 12;

// Without a command-line argument: a folder of the user's own, never a shared temporary one.
QString defaultDirectory();
QString captureName(qint64 milliseconds, const QString& hexPrefix);
bool isCaptureName(const QString& name);

// Writes the PNG as a new capture and as "latest.png", then prunes; returns the new file's path.
// The folder is made (mode 0700) when missing; `mustBePrivate` also refuses one that belongs to
// someone else or is a symbolic link, and closes its permissions to the owner.
QString store(const QString& folder, const QByteArray& png, bool mustBePrivate);
// Deletes the oldest captures beyond the newest twelve; other names are never touched.
void prune(const QString& folder);

} // namespace deskhand::CaptureFolder
