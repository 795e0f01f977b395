/*
 * Flattens the model's project groups into rows that hold only indexes, and looks the values up in
 * `projectGroups()` at each read. A sidebar revision drops the rows inside a model reset, and the
 * next rowCount() or data() rebuilds them. A chat state change refreshes just the busy role of
 * that chat's row. Since rows are bare indexes, a change of the groups must reach invalidate()
 * before the next read.
 */
#include "state/SidebarModel.h"

#include "state/AppModel.h"

SidebarModel::SidebarModel(AppModel* model) : QAbstractListModel(model), m_model(model)
{
    connect(model, &AppModel::sidebarRevisionChanged, this, &SidebarModel::invalidate);
    connect(model, &AppModel::chatStateChanged, this, &SidebarModel::chatStateChanged);
}

void SidebarModel::invalidate()
{
    beginResetModel();
    m_rows.clear();
    // Set before endResetModel(), because views ask for the row count again during that call and
    // must trigger a rebuild.
    m_stale = true;
    endResetModel();
}

void SidebarModel::chatStateChanged(const QString& threadID)
{
    // Stale rows have not been read since the reset, so no view shows a value to refresh, and
    // their indexes may not fit the groups.
    if (m_stale) return;
    const QList<ProjectGroup>& groups = m_model->projectGroups();
    for (int row = 0; row < m_rows.size(); ++row) {
        const Row& entry = m_rows.at(row);
        // The sign test comes first: a project row carries -1, which is out of range for `at()`.
        if (entry.thread >= 0 && groups.at(entry.group).threads.at(entry.thread).id == threadID) {
            const QModelIndex at = index(row);
            Q_EMIT dataChanged(at, at, {IsBusyRole});
        }
    }
}

void SidebarModel::ensureRows() const
{
    if (!m_stale) return;
    m_stale = false;
    const QList<ProjectGroup>& groups = m_model->projectGroups();
    for (int group = 0; group < groups.size(); ++group) {
        // Two groups with two chats and none give {0,-1}, {0,0}, {0,1}, {1,-1}.
        m_rows.append({group, -1});
        for (int thread = 0; thread < groups.at(group).threads.size(); ++thread) m_rows.append({group, thread});
    }
}

int SidebarModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid()) return 0;
    ensureRows();
    return int(m_rows.size());
}

QVariant SidebarModel::data(const QModelIndex& index, int role) const
{
    ensureRows();
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const Row& row = m_rows.at(index.row());
    const ProjectGroup& group = m_model->projectGroups().at(row.group);
    if (row.thread < 0) {
        switch (role) {
        case KindRole:
            return QStringLiteral("project");
        case ProjectIDRole:
            return group.id();
        case Qt::DisplayRole:
        case TitleRole:
            return group.title();
        case HostIDRole:
            return group.host.id;
        case DirectoryRole:
            return group.directory;
        case IsPinnedRole:
            return group.configuration ? group.configuration->isPinned : false;
        default:
            // Roles that only chats have, such as IsBusyRole, come out empty for a project.
            return {};
        }
    }
    const ChatThread& thread = group.threads.at(row.thread);
    switch (role) {
    case KindRole:
        return QStringLiteral("chat");
    case ProjectIDRole:
        return group.id();
    case Qt::DisplayRole:
    case TitleRole:
        return thread.title;
    case HostIDRole:
        return thread.hostID;
    case DirectoryRole:
        return thread.workDirectory;
    case ThreadIDRole:
        return thread.id;
    case IsPinnedRole:
        return thread.isPinned;
    case IsReadyRole:
        return thread.isReady;
    case IsBusyRole:
        // Asked of the model at each read, so chatStateChanged() only has to announce the role.
        return m_model->isBusy(thread.id);
    case UpdatedAtRole:
        return thread.updatedAt.secondsSince1970;
    default:
        return {};
    }
}

QHash<int, QByteArray> SidebarModel::roleNames() const
{
    return {{KindRole, "kind"},           {ProjectIDRole, "projectID"}, {TitleRole, "title"},
            {HostIDRole, "hostID"},       {DirectoryRole, "directory"}, {ThreadIDRole, "threadID"},
            {IsPinnedRole, "isPinned"},   {IsReadyRole, "isReady"},     {IsBusyRole, "isBusy"},
            {UpdatedAtRole, "updatedAt"}};
}
