#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// One activity line of a finished turn, classified by its leading words.
struct PostRunActivityEntry {
    enum class Kind { reasoning, command, files, search, tool, other };

    qint64 id = 0; // index of the text in the list it came from
    QString text;
    Kind kind = Kind::other;

    // One entry per meaningful line, in input order; blank lines and the two placeholder
    // statuses are dropped.
    static QList<PostRunActivityEntry> from(const std::optional<QStringList>& activities);

    bool operator==(const PostRunActivityEntry&) const = default;
};
