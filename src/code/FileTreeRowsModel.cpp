/*
 * Feeds a pane's visible tree rows to a Qt list view. The model works on its own copy of the rows,
 * with the selected path and an id-to-row map beside it. A change of files, thread or pane
 * replaces the copy in a full reset, while a moved selection or a toggled folder is reported as a
 * narrow change so that the view keeps its other rows. The map must be rebuilt whenever rows move,
 * because rowOf reads nothing else.
 */
#include "code/FileTreeRowsModel.h"

#include "code/CodePane.h"

FileTreeRowsModel::FileTreeRowsModel(QObject* parent) : QAbstractListModel(parent) {}

void FileTreeRowsModel::setPane(CodePaneState* pane)
{
    if (pane == m_pane) return;
    if (m_pane) disconnect(m_pane, nullptr, this, nullptr);
    m_pane = pane;
    if (m_pane) {
        connect(m_pane, &CodePaneState::filesChanged, this, [this] {
            // toggleFolder sets the flag around its calls into the pane. A reload in that span
            // would reset the view and replace the old rows whose count toggleFolder still has to
            // compare.
            if (!m_toggling) reload();
        });
        connect(m_pane, &CodePaneState::selectionChanged, this, &FileTreeRowsModel::selectionMoved);
        connect(m_pane, &CodePaneState::threadChanged, this, &FileTreeRowsModel::reload);
    }
    reload();
    Q_EMIT paneChanged();
}

void FileTreeRowsModel::reload()
{
    beginResetModel();
    m_rows = m_pane ? m_pane->visibleTreeRows() : QList<FlatFileTreeRow>{};
    m_selected = m_pane ? m_pane->selectedPath().value_or(QString()) : QString();
    reindex();
    endResetModel();
}

void FileTreeRowsModel::reindex()
{
    m_rowByID.clear();
    m_rowByID.reserve(m_rows.size());
    // The first row of an id wins, as the list finds it.
    for (int i = int(m_rows.size()) - 1; i >= 0; --i) m_rowByID.insert(m_rows[i].id(), i);
}

void FileTreeRowsModel::selectionMoved()
{
    const QString selected = m_pane ? m_pane->selectedPath().value_or(QString()) : QString();
    if (selected == m_selected) return;
    // Looked up before m_selected is overwritten, since both the row losing the highlight and the
    // one gaining it need a repaint. Either is -1 when its file has no row, for example inside a
    // closed folder.
    const int before = rowOf(m_selected);
    m_selected = selected;
    const int after = rowOf(m_selected);
    for (const int row : {before, after})
        if (row >= 0) Q_EMIT dataChanged(index(row), index(row), {SelectedRole});
}

void FileTreeRowsModel::toggleFolder(int row)
{
    if (!m_pane || row < 0 || row >= m_rows.size() || !m_rows[row].node.isFolder()) return;
    const QString id = m_rows[row].id();
    QSet<QString> collapsed = m_pane->collapsedDirectories();
    const bool collapsing = !collapsed.contains(id);
    if (collapsing) collapsed.insert(id);
    else collapsed.remove(id);

    m_toggling = true;
    m_pane->setCollapsedDirectories(collapsed);
    m_pane->rebuildVisibleTreeRows();
    m_toggling = false;
    const QList<FlatFileTreeRow>& rows = m_pane->visibleTreeRows();

    // Only the folder's descendants come or go: the rows after them are the same rows.
    const qsizetype change = rows.size() - m_rows.size();
    if (change < 0) {
        // With 10 rows and an open folder at row 2 showing 3 descendants, closing leaves 7: change
        // is -3 and rows 3 to 5 go. The copy may only be replaced between the begin and end calls.
        beginRemoveRows({}, row + 1, row + int(-change));
        m_rows = rows;
        reindex();
        endRemoveRows();
    } else if (change > 0) {
        beginInsertRows({}, row + 1, row + int(change));
        m_rows = rows;
        reindex();
        endInsertRows();
    } else {
        m_rows = rows;
    }
    // The folder's own row stays in place, but its collapsed state has flipped, even when no
    // descendant came or went.
    if (row < m_rows.size()) Q_EMIT dataChanged(index(row), index(row), {CollapsedRole});
}

int FileTreeRowsModel::rowOf(const QString& id) const
{
    return m_rowByID.value(id, -1);
}

QList<double> FileTreeRowsModel::guideOffsets(int depth)
{
    QList<double> offsets;
    // Depth 3 gives 11, 26 and 41; depth 0 gives no guides.
    for (int level = 0; level < depth; ++level) offsets.append(15.0 * level + 11);
    return offsets;
}

int FileTreeRowsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant FileTreeRowsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size()) return {};
    const FlatFileTreeRow& row = m_rows[index.row()];
    const FileTreeNode& node = row.node;
    switch (role) {
    case IdRole: return node.id;
    case NameRole: return node.name;
    case DepthRole: return int(row.depth);
    case FolderRole: return node.isFolder();
    // Read from the pane at call time, not from the copied row.
    case CollapsedRole: return m_pane && node.isFolder() && m_pane->collapsedDirectories().contains(node.id);
    case SelectedRole: return !node.isFolder() && node.id == m_selected;
    case PathRole: return node.file ? node.file->path : QString();
    // -1 marks a folder or an unknown count, which keeps it apart from a real 0.
    case AdditionsRole: return node.file && node.file->additions ? *node.file->additions : -1;
    case DeletionsRole: return node.file && node.file->deletions ? *node.file->deletions : -1;
    case TooltipRole: return node.file && m_pane ? m_pane->absolutePath(node.file->path) : QString();
    case LeadingPaddingRole: return leadingPadding(int(row.depth), node.isFolder());
    default: return {};
    }
}

QHash<int, QByteArray> FileTreeRowsModel::roleNames() const
{
    return {{IdRole, "nodeID"},          {NameRole, "name"},          {DepthRole, "depth"},
            {FolderRole, "folder"},      {CollapsedRole, "collapsed"}, {SelectedRole, "selected"},
            {PathRole, "path"},          {AdditionsRole, "additions"}, {DeletionsRole, "deletions"},
            {TooltipRole, "tooltip"},    {LeadingPaddingRole, "leadingPadding"}};
}
