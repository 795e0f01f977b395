#pragma once

#include <QString>
#include <QUrl>
#include <optional>

// Images and videos that an answer names by a local path.
enum class LocalMediaKind { image, video };

// The kind of a path by its extension, lower-cased; none for any other extension or none.
std::optional<LocalMediaKind> localMediaKindForPath(const QString& path);

// A media reference turned into a readable regular file of this machine.
struct LocalMediaAsset {
    // Absolute, without "." or ".." and with symbolic links resolved.
    QString path;
    LocalMediaKind kind = LocalMediaKind::image;

    QUrl url() const { return QUrl::fromLocalFile(path); }
    // Only a file that is itself media may go to the desktop's default application: a link
    // named like an image may lead to a script, which opening would run.
    bool canOpenWithDefaultApplication() const;

    // `reference` as written in the answer (possibly in angle brackets, percent-encoded or a
    // file URL of this machine), relative ones taken inside `directory`. None for every
    // reference that is not an existing, readable regular file with a media extension, and,
    // when `confined`, for one that lies outside `directory` once links are resolved (a
    // project's file shown from its folder). Reads the file system; never opens the file.
    static std::optional<LocalMediaAsset> resolve(const QString& reference, const QString& directory,
                                                  bool confined = false);

    bool operator==(const LocalMediaAsset&) const = default;
};
