#pragma once

#include "code/GitRecords.h"

#include <QHash>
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

// The position of each id's first row.
QHash<QString, qsizetype> firstRowByID(const QList<FlatFileTreeRow>& rows);

// The rows a tree view shows, held as positions in the fully open tree: opening or closing a
// folder splices only its descendants, and an id's row is a lookup and a binary search, so
// neither grows with the rows that stay.
class VisibleTreeRows {
public:
    // `all` is the fully open tree (flattenedFileTree of the roots, nothing collapsed);
    // `positions` its firstRowByID when already made, else it is made on the first lookup.
    void reset(const QList<FlatFileTreeRow>& all, const QSet<QString>& collapsed,
               const std::optional<QHash<QString, qsizetype>>& positions = std::nullopt);
    // The same tree shown again with other folders closed.
    void reshow(const QSet<QString>& collapsed);
    void clear() { reset({}, {}); }

    qsizetype size() const { return m_visible.size(); }
    bool isEmpty() const { return m_visible.isEmpty(); }
    const FlatFileTreeRow& at(qsizetype row) const { return m_all[m_visible[row]]; }
    const FlatFileTreeRow& operator[](qsizetype row) const { return at(row); }
    const QList<FlatFileTreeRow>& allRows() const { return m_all; }
    QList<FlatFileTreeRow> toList() const;

    // The first shown row with this id, or -1.
    qsizetype rowOf(const QString& id) const;
    // Closes the folder at `row`: its shown descendants go. The removed count.
    qsizetype close(qsizetype row);
    // Opens the folder at `row`: its descendants come back, those under a folder still in
    // `collapsed` excepted. The inserted count.
    qsizetype open(qsizetype row, const QSet<QString>& collapsed);
    bool hasDescendants(qsizetype row) const { return m_subtreeEnd[m_visible[row]] > m_visible[row] + 1; }
    // What close() would remove, or open() insert.
    qsizetype shownDescendants(qsizetype row) const;
    qsizetype openableDescendants(qsizetype row, const QSet<QString>& collapsed) const;

private:
    // The positions shown from [first, end) of the open tree, skipping collapsed folders' contents.
    QList<qsizetype> shownBetween(qsizetype first, qsizetype end, const QSet<QString>& collapsed) const;

    QList<FlatFileTreeRow> m_all;
    QList<qsizetype> m_subtreeEnd; // one past each row's descendants in m_all
    QList<qsizetype> m_visible;    // ascending positions in m_all
    mutable QHash<QString, qsizetype> m_positionByID; // built on the first lookup
    mutable bool m_indexed = false;
};

