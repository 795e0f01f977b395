#pragma once

#include "code/GitRecords.h"

#include <QList>
#include <QSet>
#include <QString>
#include <optional>

// A folder or a file of a project's file tree.
struct FileTreeNode {
    // "dir:" + the folder's path for a folder (the first folder of a merged chain); for a file,
    // the ChangedFile's id (its path, or "path:line" for a search hit).
    QString id;
    // A file's last path component; a folder's own component, or a chain of single folders
    // joined by "/".
    QString name;
    std::optional<ChangedFile> file; // absent on folders
    QList<FileTreeNode> children;    // a folder's contents in display order

    bool isFolder() const { return !file; }

    // The top level of the tree of `files` (paths relative to the project, under `prefix`):
    // folders first, in code-point order, then files in the Finder's order of names.
    static QList<FileTreeNode> roots(const QList<ChangedFile>& files, const QString& prefix = QString());
};

struct FlatFileTreeRow {
    FileTreeNode node;
    qint64 depth = 0;

    const QString& id() const { return node.id; }
};

// The same nodes re-ordered at every level by changed lines (additions + deletions, a folder
// counting its whole subtree), most first; equal counts by name in the Finder's order, then in
// their given order. Folders are not kept ahead of files.
QList<FileTreeNode> sortedFileTreeByChanges(const QList<FileTreeNode>& roots);

// The rows a file tree view draws: every node depth first, except the contents of the folders
// whose ids are in `collapsed`.
QList<FlatFileTreeRow> flattenedFileTree(const QList<FileTreeNode>& roots, const QSet<QString>& collapsed = {});
