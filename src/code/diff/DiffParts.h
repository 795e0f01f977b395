#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <QStringView>

// The parts of a several-file diff by path: from each "diff --git a/<path> b/<path>" line to the
// next file's, as views into `output`. Headers that name no path of `paths` exactly, and a path
// named twice, give nothing; with `cut`, neither does the last part, which may stop early.
QHash<QString, QStringView> diffParts(QStringView output, const QStringList& paths, bool cut);
