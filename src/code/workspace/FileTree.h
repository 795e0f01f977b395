#pragma once

#include "code/workspace/GitRecords.h"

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

    FileTreeNode() = default;
    FileTreeNode(QString nodeID, QString nodeName, std::optional<ChangedFile> nodeFile, QList<FileTreeNode> nodeChildren)
        : id(std::move(nodeID)), name(std::move(nodeName)), file(std::move(nodeFile)), children(std::move(nodeChildren))
    {
    }
    FileTreeNode(const FileTreeNode&) = default;
    FileTreeNode(FileTreeNode&&) noexcept = default;
    FileTreeNode& operator=(const FileTreeNode&) = default;
    FileTreeNode& operator=(FileTreeNode&&) noexcept = default;
    // Lets go of the levels below one after another: a project's folders can nest deeper than
    // a destructor per level would have stack for.
    ~FileTreeNode();

    bool isFolder() const { return !file; }

    // The top level of the tree of `files` (paths relative to the project, under `prefix`):
    // folders first, in code-point order, then files in the Finder's order of names.
    static QList<FileTreeNode> roots(const QList<ChangedFile>& files, const QString& prefix = QString());
};

// One row of a flattened tree: a node with its whole subtree, and its depth. The row holds the
// node's level of the tree (shared with the tree, not copied), so a row costs a few bytes
// however large the tree.
struct FlatFileTreeRow {
    QList<FileTreeNode> level; // the node and its siblings
    qsizetype position = 0;    // the node's place in `level`
    qint64 depth = 0;

    const FileTreeNode& node() const { return level.at(position); }
    const QString& id() const { return node().id; }
};

// The beginning of the tree that FileTreeNode::roots builds from listed files of `paths`: its
// first `rows` rows or so once flattened, and those rows' files in list order. Folders past
// them are left out and the subtrees cut there, so a large listing's first screen is made
// without building the rest of its tree.
struct FileTreeStart {
    QList<ChangedFile> files;
    QList<FileTreeNode> roots;
};
FileTreeStart fileTreeStart(const QList<QStringView>& paths, qsizetype rows);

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
// neither grows with the rows that stay. Copies share their lists.
class VisibleTreeRows {
public:
    // `all` fully open (flattenedFileTree of the roots, nothing collapsed), every row shown,
    // with each folder's extent and each id's first row made at once: what a worker prepares
    // so that showing a large tree is a copy.
    static VisibleTreeRows prepared(const QList<FlatFileTreeRow>& all);
    // `all` is the fully open tree; the ids' positions are made on the first lookup.
    void reset(const QList<FlatFileTreeRow>& all, const QSet<QString>& collapsed);
    // A prepared tree's rows, shown with these folders closed.
    void reset(const VisibleTreeRows& prepared, const QSet<QString>& collapsed);
    // The same tree shown again with other folders closed.
    void reshow(const QSet<QString>& collapsed);
    void clear() { reset(QList<FlatFileTreeRow>(), {}); }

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
    void measure();
    // The positions shown from [first, end) of the open tree, skipping collapsed folders' contents.
    QList<qsizetype> shownBetween(qsizetype first, qsizetype end, const QSet<QString>& collapsed) const;

    QList<FlatFileTreeRow> m_all;
    QList<qsizetype> m_subtreeEnd; // one past each row's descendants in m_all
    QList<qsizetype> m_visible;    // ascending positions in m_all
    mutable QHash<QString, qsizetype> m_positionByID; // built on the first lookup
    mutable bool m_indexed = false;
};

