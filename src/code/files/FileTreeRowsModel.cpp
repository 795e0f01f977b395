/*
 * Presents the pane's visible tree rows as a list model, with m_count holding the number of rows
 * the views were last told of. Folder toggles arrive as paired before and after signals and become
 * row insertions or removals. Other row changes go through reload(), which checks the pane's rows
 * against the snapshot taken by remember() to choose between extending the list and resetting it.
 * Row contents are read from the pane on demand; only the count, the selected id and the snapshot
 * are kept here.
 */
#include "code/files/FileTreeRowsModel.h"
#include "platform/FileNames.h"

#include "code/pane/CodePane.h"

FileTreeRowsModel::FileTreeRowsModel(QObject* parent) : QAbstractListModel(parent) {}

void FileTreeRowsModel::setPane(CodePaneState* pane)
{
    if (pane == m_pane) return;
    // Cuts all connections from the old pane to this model; a late signal from it would otherwise
    // change m_count for rows that are no longer shown.
    if (m_pane) disconnect(m_pane, nullptr, this, nullptr);
    m_pane = pane;
    if (m_pane) {
        connect(m_pane, &CodePaneState::filesChanged, this, &FileTreeRowsModel::reload);
        connect(m_pane, &CodePaneState::treeRowsReset, this, &FileTreeRowsModel::reload);
        connect(m_pane, &CodePaneState::threadChanged, this, &FileTreeRowsModel::reload);
        connect(m_pane, &CodePaneState::selectionChanged, this, &FileTreeRowsModel::selectionMoved);
        // Qt wants beginInsertRows() before the rows change and endInsertRows() after, hence two
        // signals for one change. Both first and last are inclusive.
        connect(m_pane, &CodePaneState::treeRowsAboutToBeInserted, this,
                [this](int first, int last) { beginInsertRows({}, first, last); });
        connect(m_pane, &CodePaneState::treeRowsInserted, this, [this] {
            // The count moves before endInsertRows(), because views may call rowCount() as soon as
            // that announces the new rows.
            m_count = int(m_pane->visibleTreeRows().size());
            endInsertRows();
            remember();
        });
        connect(m_pane, &CodePaneState::treeRowsAboutToBeRemoved, this,
                [this](int first, int last) { beginRemoveRows({}, first, last); });
        connect(m_pane, &CodePaneState::treeRowsRemoved, this, [this] {
            m_count = int(m_pane->visibleTreeRows().size());
            endRemoveRows();
            remember();
        });
        // Only the folder's own row is refreshed here; its descendants come and go through the
        // insert and remove signals.
        connect(m_pane, &CodePaneState::treeFolderToggled, this,
                [this](int row) { Q_EMIT dataChanged(index(row), index(row), {CollapsedRole}); });
    }
    // Another pane's rows are never taken as these continued.
    m_shown.reset();
    reload();
    Q_EMIT paneChanged();
}

namespace {

// Past this many rows a change resets the list rather than being compared row by row.
constexpr int comparedRows = 4096;

} // namespace

// What makes a row the same row when lists are compared. Addition and deletion counts are left
// out, so a change in those alone keeps the row in place and only refreshes it.
FileTreeRowsModel::ShownRow FileTreeRowsModel::shownRow(const FlatFileTreeRow& row)
{
    const FileTreeNode& node = row.node();
    return ShownRow{node.id, node.name, row.depth, node.isFolder()};
}

// With 50 rows shown and 200 in the pane, the first 50 unchanged, rows 0 to 49 are refreshed and
// 50 to 199 inserted. Fewer rows than before, a differing row, a missing snapshot or an empty list
// beforehand leads to a reset.
void FileTreeRowsModel::reload()
{
    const int count = m_pane ? int(m_pane->visibleTreeRows().size()) : 0;
    // Taken before any signal goes out, so that views reading SelectedRole in response get the new
    // selection.
    m_selected = m_pane ? m_pane->selectedPath().value_or(QString()) : QString();
    if (m_count > 0 && count >= m_count && continuesShownRows()) {
        // Rows kept in place keep their delegates; their values may still have changed.
        Q_EMIT dataChanged(index(0), index(m_count - 1));
        if (count > m_count) {
            beginInsertRows({}, m_count, count - 1);
            m_count = count;
            endInsertRows();
        }
    } else {
        beginResetModel();
        m_count = count;
        endResetModel();
    }
    remember();
}

// Runs after each change of m_count, since continuesShownRows() rejects a snapshot of another
// size. Above comparedRows the snapshot stays empty, which makes the next reload() a reset.
void FileTreeRowsModel::remember()
{
    m_shown.reset();
    if (!m_pane || m_count > comparedRows) return;
    const VisibleTreeRows& rows = m_pane->visibleTreeRows();
    QList<ShownRow> shown;
    shown.reserve(m_count);
    for (int row = 0; row < m_count && row < rows.size(); ++row) shown.append(shownRow(rows[row]));
    m_shown = std::move(shown);
}

bool FileTreeRowsModel::continuesShownRows() const
{
    if (!m_pane || !m_shown || m_shown->size() != m_count) return false;
    const VisibleTreeRows& rows = m_pane->visibleTreeRows();
    if (rows.size() < m_count) return false;
    for (int row = 0; row < m_count; ++row)
        if (!(shownRow(rows[row]) == (*m_shown)[row])) return false;
    return true;
}

void FileTreeRowsModel::selectionMoved()
{
    const QString selected = m_pane ? m_pane->selectedPath().value_or(QString()) : QString();
    if (selected == m_selected) return;
    const int before = rowOf(m_selected);
    // Set before dataChanged, as data() compares against m_selected: the old row must read as
    // unselected and the new one as selected. A row that is not in the list gives -1 and is
    // skipped.
    m_selected = selected;
    const int after = rowOf(m_selected);
    for (const int row : {before, after})
        if (row >= 0) Q_EMIT dataChanged(index(row), index(row), {SelectedRole});
}

void FileTreeRowsModel::toggleFolder(int row)
{
    if (m_pane) m_pane->toggleTreeFolder(row);
}

int FileTreeRowsModel::rowOf(const QString& id) const
{
    if (!m_pane || id.isEmpty()) return -1;
    const qsizetype row = m_pane->visibleTreeRows().rowOf(id);
    // A row beyond m_count has not been announced to the views yet, so it counts as not found.
    return row < m_count ? int(row) : -1;
}

QList<double> FileTreeRowsModel::guideOffsets(int depth, double limit)
{
    QList<double> offsets;
    // Guides stand 15 apart from 11 on: depth 3 gives 11, 26 and 41, and a limit of 30 leaves 11
    // and 26. A guide exactly at the limit is dropped.
    for (int level = 0; level < depth && 15.0 * level + 11 < limit; ++level) offsets.append(15.0 * level + 11);
    return offsets;
}

int FileTreeRowsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_count;
}

QVariant FileTreeRowsModel::data(const QModelIndex& index, int role) const
{
    // Both bounds are needed: between a before signal and its after signal, the pane's size and
    // m_count can differ.
    if (!index.isValid() || !m_pane || index.row() >= m_count || index.row() >= m_pane->visibleTreeRows().size()) return {};
    const FlatFileTreeRow& row = m_pane->visibleTreeRows()[index.row()];
    const FileTreeNode& node = row.node();
    switch (role) {
    case IdRole: return node.id;
    case NameRole: return visibleFileName(node.name);
    case DepthRole: return int(row.depth);
    case FolderRole: return node.isFolder();
    case CollapsedRole: return m_pane && node.isFolder() && m_pane->collapsedDirectories().contains(node.id);
    case SelectedRole: return !node.isFolder() && node.id == m_selected;
    case PathRole: return node.file ? node.file->path : QString();
    // -1 keeps an unknown count apart from a known count of 0.
    case AdditionsRole: return node.file && node.file->additions ? *node.file->additions : -1;
    case DeletionsRole: return node.file && node.file->deletions ? *node.file->deletions : -1;
    case TooltipRole: return node.file && m_pane ? visibleFileName(m_pane->absolutePath(node.file->path)) : QString();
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
