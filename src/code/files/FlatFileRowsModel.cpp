/*
 * Presents the pane's visible files as a list model while the pane shows its flat list, and is
 * empty otherwise. files() is the one source of rows: reload() records its size in m_count and
 * resets the views, while selectionMoved() refreshes only the rows that lose or gain the
 * selection.
 */
#include "code/files/FlatFileRowsModel.h"
#include "platform/FileNames.h"

FlatFileRowsModel::FlatFileRowsModel(QObject* parent) : QAbstractListModel(parent) {}

void FlatFileRowsModel::setPane(CodePaneState* pane)
{
    if (pane == m_pane) return;
    if (m_pane) disconnect(m_pane, nullptr, this, nullptr);
    m_pane = pane;
    if (m_pane) {
        // searchChanged also follows a change of mode.
        for (const auto signal : {&CodePaneState::filesChanged, &CodePaneState::searchChanged, &CodePaneState::threadChanged})
            connect(m_pane, signal, this, &FlatFileRowsModel::reload);
        connect(m_pane, &CodePaneState::selectionChanged, this, &FlatFileRowsModel::selectionMoved);
    }
    reload();
    Q_EMIT paneChanged();
}

const QList<ChangedFile>& FlatFileRowsModel::files() const
{
    // Static, so that the returned reference stays valid after the call when there is nothing to
    // list.
    static const QList<ChangedFile> none;
    return m_pane && m_pane->showsFlatList() ? m_pane->visibleFiles() : none;
}

void FlatFileRowsModel::reload()
{
    // The count and the selection change between begin and end, so views see the new values only
    // as part of the reset.
    beginResetModel();
    m_count = int(files().size());
    m_selected = m_pane ? m_pane->selectedPath().value_or(QString()) : QString();
    endResetModel();
}

void FlatFileRowsModel::selectionMoved()
{
    const QString selected = m_pane ? m_pane->selectedPath().value_or(QString()) : QString();
    if (selected == m_selected) return;
    const int before = rowOf(m_selected);
    // Changed before the signals, since data() compares ids with m_selected. An id that is not
    // listed gives -1 and needs no refresh.
    m_selected = selected;
    const int after = rowOf(m_selected);
    for (const int row : {before, after})
        if (row >= 0) Q_EMIT dataChanged(index(row), index(row), {SelectedRole});
}

int FlatFileRowsModel::rowOf(const QString& id) const
{
    // An empty id means that nothing is selected; -1 lets selectionMoved() skip it.
    if (id.isEmpty()) return -1;
    const QList<ChangedFile>& list = files();
    // The pane's list may already differ in length from the count the views know, so the search
    // stays within both.
    const qsizetype end = std::min<qsizetype>(m_count, list.size());
    // A hit's id is its path and line: compare the path before making the id.
    for (qsizetype row = 0; row < end; ++row)
        if (id.startsWith(list[row].path) && list[row].id() == id) return int(row);
    return -1;
}

int FlatFileRowsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_count;
}

QVariant FlatFileRowsModel::data(const QModelIndex& index, int role) const
{
    const QList<ChangedFile>& list = files();
    // The same two bounds as in rowOf(): an index from before a change may point past the current
    // list.
    if (!index.isValid() || index.row() >= m_count || index.row() >= list.size()) return {};
    const ChangedFile& file = list[index.row()];
    switch (role) {
    case IdRole: return file.id();
    case PathRole: return file.path;
    case ShownPathRole: return visibleFileName(file.path);
    // -1 marks a file that is not a search hit, as IsHitRole also tells.
    case LineRole: return file.line ? *file.line : -1;
    case SnippetRole: return file.snippet.value_or(QString());
    case AdditionsRole: return file.additions.value_or(-1);
    case DeletionsRole: return file.deletions.value_or(-1);
    // Needs both counts: a file with additions but no deletions gives false, and -1 for its
    // deletions.
    case HasCountsRole: return file.additions.has_value() && file.deletions.has_value();
    case IsHitRole: return file.line.has_value();
    // Compares the whole id, so two hits in one file are told apart by their line.
    case SelectedRole: return file.id() == m_selected;
    // m_pane cannot be null here: without a pane files() is empty and the bounds check has already
    // returned.
    case TooltipRole: return visibleFileName(m_pane->absolutePath(file.path));
    default: return {};
    }
}

QHash<int, QByteArray> FlatFileRowsModel::roleNames() const
{
    return {{IdRole, "fileID"},           {PathRole, "path"}, {ShownPathRole, "shownPath"},       {LineRole, "line"},
            {SnippetRole, "snippet"},     {AdditionsRole, "additions"}, {DeletionsRole, "deletions"},
            {HasCountsRole, "hasCounts"}, {IsHitRole, "isHit"},     {SelectedRole, "selected"},
            {TooltipRole, "tooltip"}};
}
