#include "window/sidebar/SidebarRowsModel.h"

#include "state/AppModel.h"

namespace {
const QString root = QStringLiteral("/");

// Equal texts; records copied from one chat list share their texts, which settles most pairs
// without reading them.
bool sameText(QStringView a, QStringView b)
{
    return a.size() == b.size() && (a.data() == b.data() || a == b);
}

// Whether two rows have one identity: a section is known by its title (its id follows its first
// project, and a new first project is a change of the heading, not another heading), a project
// by machine and folder, a chat by its id.
bool sameKey(const SidebarListRow& a, const SidebarListRow& b)
{
    if (a.value.index() != b.value.index()) return false;
    if (const auto* section = a.asSection()) return sameText(section->title, b.asSection()->title);
    if (const auto* group = a.asProject()) {
        const ProjectGroup& other = *b.asProject();
        return sameText(group->host.id, other.host.id) && sameText(group->directory, other.directory);
    }
    return sameText(a.asThread()->id, b.asThread()->id);
}

// One side of the difference: the rows of [from, from + size) of a list and, in step with them,
// each row's heading rank (headings of one title, possible only with odd settings, are told apart
// by their order, so every row of a side is distinct) and whether the other side holds the row.
struct Side {
    struct Mark {
        int rank = 0;
        bool matched = false;
    };

    const QList<SidebarListRow>& rows;
    qsizetype from;
    std::vector<Mark> marks;

    Side(const QList<SidebarListRow>& list, qsizetype first, qsizetype end) : rows(list), from(first)
    {
        marks.resize(size_t(end - first));
        QHash<QString, int> headings;
        for (qsizetype row = first; row < end; ++row)
            if (const auto* section = list.at(row).asSection()) marks[size_t(row - first)].rank = headings[section->title]++;
    }

    qsizetype size() const { return qsizetype(marks.size()); }
    const SidebarListRow& row(qsizetype k) const { return rows.at(from + k); }
    bool matched(qsizetype k) const { return marks[size_t(k)].matched; }
};

bool same(const Side& a, qsizetype i, const Side& b, qsizetype j)
{
    return a.marks[size_t(i)].rank == b.marks[size_t(j)].rank && sameKey(a.row(i), b.row(j));
}

// How long rows a[i…] and b[j…] run the same.
qsizetype sameRun(const Side& a, qsizetype i, const Side& b, qsizetype j)
{
    qsizetype length = 0;
    while (i + length < a.size() && j + length < b.size() && same(a, i + length, b, j + length)) ++length;
    return length;
}

// A row's identity as a hashable value, pointing into the row.
struct RowKey {
    int kind;
    int rank;
    QStringView first;  // title, machine id or chat id
    QStringView second; // a project's folder

    bool operator==(const RowKey& other) const
    {
        return kind == other.kind && rank == other.rank && sameText(first, other.first) && sameText(second, other.second);
    }
};

size_t qHash(const RowKey& key, size_t seed = 0)
{
    return qHashMulti(seed, key.kind, key.rank, key.first, key.second);
}

RowKey keyOf(const Side& side, qsizetype k)
{
    const SidebarListRow& row = side.row(k);
    const int kind = int(row.value.index());
    if (const auto* section = row.asSection()) return {kind, side.marks[size_t(k)].rank, section->title, {}};
    if (const ProjectGroup* group = row.asProject()) return {kind, 0, group->host.id, group->directory};
    return {kind, 0, row.asThread()->id, {}};
}

// Marks side[from, to) by whether other[otherFrom, otherTo) holds each row.
void markAgainst(Side& side, qsizetype from, qsizetype to, const Side& other, qsizetype otherFrom, qsizetype otherTo)
{
    if (from == to) return;
    QSet<RowKey> held;
    held.reserve(otherTo - otherFrom);
    for (qsizetype k = otherFrom; k < otherTo; ++k) held.insert(keyOf(other, k));
    for (qsizetype k = from; k < to; ++k) side.marks[size_t(k)].matched = held.contains(keyOf(side, k));
}

// Marks the rows that both sides hold. An edit mostly moves or adds one run, so that one side
// ends with the other's start: that shared run is matched by place, and only the rows outside it
// are looked up.
void matchRows(Side& before, Side& after)
{
    const auto shared = [](Side& a, Side& b) {
        if (a.size() == 0) return false;
        qsizetype at = 0;
        while (at < b.size() && !same(a, 0, b, at)) ++at;
        const qsizetype length = at < b.size() ? sameRun(a, 0, b, at) : 0;
        if (length == 0 || at + length != b.size()) return false;
        for (qsizetype k = 0; k < length; ++k) a.marks[size_t(k)].matched = b.marks[size_t(at + k)].matched = true;
        markAgainst(a, length, a.size(), b, 0, at);
        markAgainst(b, 0, at, a, length, a.size());
        return true;
    };
    if (shared(before, after) || shared(after, before)) return;
    markAgainst(before, 0, before.size(), after, 0, after.size());
    markAgainst(after, 0, after.size(), before, 0, before.size());
}

// Where `wanted`'s row i is among current[from…]; the row is there. Searched from both ends: a run
// that moved up is found near the end.
qsizetype find(const Side& current, qsizetype from, const Side& wanted, qsizetype i)
{
    for (qsizetype low = from, high = current.size() - 1; low <= high; ++low, --high) {
        if (same(current, low, wanted, i)) return low;
        if (same(current, high, wanted, i)) return high;
    }
    Q_UNREACHABLE();
    return current.size();
}

// Whether the row draws the same: only what the delegates show is compared.
bool drawsTheSame(const SidebarListRow& a, const SidebarListRow& b)
{
    if (const auto* left = a.asSection())
        return sameText(left->title, b.asSection()->title) && sameText(left->id, b.asSection()->id);
    if (const auto* left = a.asProject()) {
        const ProjectGroup& right = *b.asProject();
        const auto& leftSettings = left->configuration;
        const auto& rightSettings = right.configuration;
        if (bool(leftSettings) != bool(rightSettings)) return false;
        if (leftSettings && (leftSettings->isPinned != rightSettings->isPinned ||
                             !sameText(leftSettings->section, rightSettings->section)))
            return false;
        if (!(left->host == right.host)) return false;
        if (left->threads.isEmpty() != right.threads.isEmpty()) return false; // the chevron comes or goes
        // The title is built only when what it is made of differs: machine, folder, name and the
        // first chat's source folder.
        const auto source = [](const ProjectGroup& group) {
            return group.threads.isEmpty() ? std::optional<QString>() : group.threads.first().sourceDirectory;
        };
        const bool sameParts = sameText(left->directory, right.directory) &&
                               (!leftSettings || sameText(leftSettings->name, rightSettings->name)) &&
                               source(*left) == source(right);
        return sameParts || left->title() == right.title();
    }
    const ChatThread& left = *a.asThread();
    const ChatThread& right = *b.asThread();
    if (&left == &right) return true;
    return sameText(left.title, right.title) && sameText(left.workDirectory, right.workDirectory) &&
           left.worktreeBranch == right.worktreeBranch && left.isPinned == right.isPinned &&
           left.isReady == right.isReady;
}
} // namespace

SidebarRowsModel::SidebarRowsModel(QObject* parent) : QAbstractListModel(parent) {}

AppModel* SidebarRowsModel::model() const { return m_model; }

void SidebarRowsModel::setModel(AppModel* model)
{
    if (m_model == model) return;
    if (m_model) disconnect(m_model, nullptr, this, nullptr);
    m_model = model;
    m_store = SidebarRowsStore();
    m_busy = model ? model->busyThreads() : QSet<QString>();
    m_cloudRequested = model ? model->cloudRequestedThreadIDs() : QSet<QString>();
    beginResetModel();
    m_rows.clear();
    m_indexStale = true;
    endResetModel();
    if (!model) return;
    connect(model, &AppModel::sidebarRevisionChanged, this, &SidebarRowsModel::refresh);
    connect(model, &AppModel::chatStateChanged, this, &SidebarRowsModel::busyMayHaveChanged);
    connect(model, &AppModel::cloudRequestedThreadIDsChanged, this, &SidebarRowsModel::cloudRequestsChanged);
    refresh();
}

void SidebarRowsModel::setCollapsed(const QSet<QString>& collapsed)
{
    if (collapsed == m_collapsed) return;
    const QSet<QString> before = std::exchange(m_collapsed, collapsed);
    refresh();
    // The header's chevron is not part of the rows: its project row changes by itself.
    const QSet<QString> toggled = (before - m_collapsed) + (m_collapsed - before);
    for (const QString& key : toggled) {
        const int row = rowOf(QStringLiteral("project:") + key);
        if (row >= 0) Q_EMIT dataChanged(index(row), index(row), {CollapsedRole, ChevronRole});
    }
}

void SidebarRowsModel::setSelectedThreadID(const QString& id)
{
    if (id == m_selectedThreadID) return;
    const QString previous = m_selectedThreadID;
    m_selectedThreadID = id;
    if (!previous.isEmpty()) threadRowChanged(previous, {SelectedRole});
    if (!id.isEmpty()) threadRowChanged(id, {SelectedRole});
}

void SidebarRowsModel::refresh()
{
    if (!m_model) return;
    AppModel* model = m_model;
    const QList<SidebarListRow>& rows =
        m_store.rows(model->sidebarRevision(), m_collapsed,
                     [model]() -> const QList<ProjectGroup>& { return model->projectGroups(); });
    // A hit hands back the very list shown.
    if (rows.constData() == m_rows.constData() && rows.size() == m_rows.size()) return;
    apply(rows);
}

void SidebarRowsModel::apply(const QList<SidebarListRow>& rows)
{
    // A first fill (the store's chats at start) shares the list whole: nothing to match.
    if (m_rows.isEmpty()) {
        if (rows.isEmpty()) return;
        beginInsertRows({}, 0, int(rows.size() - 1));
        m_rows = rows;
        m_indexStale = true;
        endInsertRows();
        return;
    }
    const QList<int> allRoles;
    // The rows both ends share are compared in place: an edit touches a short window between them.
    // Rows there that draw differently are noted first.
    std::vector<qsizetype> changed;
    qsizetype prefix = 0;
    const qsizetype common = std::min(m_rows.size(), rows.size());
    while (prefix < common && sameKey(m_rows.at(prefix), rows.at(prefix))) {
        if (!drawsTheSame(m_rows.at(prefix), rows.at(prefix))) changed.push_back(prefix);
        ++prefix;
    }
    qsizetype suffix = 0;
    while (suffix < common - prefix &&
           sameKey(m_rows.at(m_rows.size() - 1 - suffix), rows.at(rows.size() - 1 - suffix))) {
        const qsizetype oldRow = m_rows.size() - 1 - suffix;
        if (!drawsTheSame(m_rows.at(oldRow), rows.at(rows.size() - 1 - suffix))) changed.push_back(oldRow);
        ++suffix;
    }
    // Same rows in the same order: the new list replaces the old whole, without copying it row by
    // row, and the changed rows say so.
    if (prefix + suffix == m_rows.size() && m_rows.size() == rows.size()) {
        m_rows = rows;
        for (qsizetype row : changed) Q_EMIT dataChanged(index(int(row)), index(int(row)), allRoles);
        return;
    }
    for (qsizetype row : changed) {
        m_rows[row] = rows.at(row < prefix ? row : row - m_rows.size() + rows.size());
        Q_EMIT dataChanged(index(int(row)), index(int(row)), allRoles);
    }

    // The window between them, on both sides; the shown side follows m_rows as it changes.
    Side current(m_rows, prefix, m_rows.size() - suffix);
    const Side wanted = [&] {
        Side side(rows, prefix, rows.size() - suffix);
        matchRows(current, side);
        return side;
    }();
    m_indexStale = true;

    // Removals, last run first so the earlier rows keep their places.
    for (qsizetype end = current.size(); end > 0;) {
        if (current.matched(end - 1)) {
            --end;
            continue;
        }
        qsizetype start = end - 1;
        while (start > 0 && !current.matched(start - 1)) --start;
        beginRemoveRows({}, int(prefix + start), int(prefix + end - 1));
        m_rows.remove(prefix + start, end - start);
        current.marks.erase(current.marks.begin() + start, current.marks.begin() + end);
        endRemoveRows();
        end = start;
    }

    // Then, in the new order: rows in place stay, runs found later move up, unknown runs arrive.
    // A wanted row is among the rows left exactly when the shown rows held it.
    for (qsizetype i = 0; i < wanted.size();) {
        const qsizetype at = prefix + i;
        if (i < current.size() && same(current, i, wanted, i)) {
            if (!drawsTheSame(m_rows.at(at), rows.at(at))) {
                m_rows[at] = rows.at(at);
                Q_EMIT dataChanged(index(int(at)), index(int(at)), allRoles);
            }
            ++i;
            continue;
        }
        if (!wanted.matched(i)) {
            qsizetype count = 1;
            while (i + count < wanted.size() && !wanted.matched(i + count)) ++count;
            beginInsertRows({}, int(at), int(at + count - 1));
            m_rows.insert(at, count, rows.at(at));
            for (qsizetype k = 1; k < count; ++k) m_rows[at + k] = rows.at(at + k);
            current.marks.insert(current.marks.begin() + i, wanted.marks.begin() + i, wanted.marks.begin() + i + count);
            endInsertRows();
            i += count;
            continue;
        }
        const qsizetype from = find(current, i + 1, wanted, i);
        const qsizetype count = sameRun(current, from, wanted, i);
        // A project header takes its chats along: the block moves once, and a chat that changed
        // place inside it moves on its own when its turn comes.
        qsizetype span = count;
        if (wanted.row(i).asProject()) {
            qsizetype end = from + 1;
            while (end < current.size() && current.row(end).asThread()) ++end;
            span = std::max(span, end - from);
        }
        beginMoveRows({}, int(prefix + from), int(prefix + from + span - 1), {}, int(at));
        std::rotate(m_rows.begin() + at, m_rows.begin() + prefix + from, m_rows.begin() + prefix + from + span);
        std::rotate(current.marks.begin() + i, current.marks.begin() + from, current.marks.begin() + from + span);
        endMoveRows();
        for (qsizetype k = 0; k < count; ++k) {
            if (drawsTheSame(m_rows.at(at + k), rows.at(at + k))) continue;
            m_rows[at + k] = rows.at(at + k);
            Q_EMIT dataChanged(index(int(at + k)), index(int(at + k)), allRoles);
        }
        i += count;
    }
    Q_ASSERT(m_rows.size() == rows.size());
    // Same rows, same order: the new values share their data without a signal.
    m_rows = rows;
}

void SidebarRowsModel::busyMayHaveChanged(const QString& threadID)
{
    if (!m_model) return;
    const bool busy = m_model->isBusy(threadID);
    if (busy == m_busy.contains(threadID)) return;
    if (busy) m_busy.insert(threadID);
    else m_busy.remove(threadID);
    threadRowChanged(threadID, {BusyRole});
}

void SidebarRowsModel::cloudRequestsChanged()
{
    if (!m_model) return;
    const QSet<QString> now = m_model->cloudRequestedThreadIDs();
    const QSet<QString> before = std::exchange(m_cloudRequested, now);
    for (const QString& id : now)
        if (!before.contains(id)) threadRowChanged(id, {CloudRequestedRole});
    for (const QString& id : before)
        if (!now.contains(id)) threadRowChanged(id, {CloudRequestedRole});
}

void SidebarRowsModel::threadRowChanged(const QString& threadID, const QList<int>& roles)
{
    const int row = threadRow(threadID);
    if (row >= 0) Q_EMIT dataChanged(index(row), index(row), roles);
}

void SidebarRowsModel::ensureIndex() const
{
    if (!m_indexStale) return;
    // Chats by their id as it stands (no text built per row), headings and projects by row id.
    m_threadIndex.clear();
    m_threadIndex.reserve(m_rows.size());
    m_index.clear();
    for (int row = 0; row < m_rows.size(); ++row) {
        if (const ChatThread* thread = m_rows.at(row).asThread()) m_threadIndex.insert(thread->id, row);
        else m_index.insert(m_rows.at(row).id(), row);
    }
    m_indexStale = false;
}

int SidebarRowsModel::rowOf(const QString& rowID) const
{
    static const QString threadPrefix = QStringLiteral("thread:");
    if (rowID.startsWith(threadPrefix)) return threadRow(rowID.mid(threadPrefix.size()));
    ensureIndex();
    return m_index.value(rowID, -1);
}

int SidebarRowsModel::threadRow(const QString& threadID) const
{
    ensureIndex();
    return m_threadIndex.value(threadID, -1);
}

int SidebarRowsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant SidebarRowsModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const SidebarListRow& row = m_rows.at(index.row());
    if (role == RowIDRole) return row.id();
    if (const auto* section = row.asSection()) {
        switch (role) {
        case KindRole:
            return QStringLiteral("section");
        case Qt::DisplayRole:
        case TitleRole:
            return singleLine(section->title);
        case ShowsNewChatRole:
            return section->title == QStringLiteral("Sans projet");
        case ProjectKeyRole:
            return section->id;
        default:
            return {};
        }
    }
    if (const auto* group = row.asProject()) {
        switch (role) {
        case KindRole:
            return QStringLiteral("project");
        case Qt::DisplayRole:
        case TitleRole:
            return singleLine(group->title());
        case ProjectKeyRole:
            return group->id();
        case HostIDRole:
            return group->host.id;
        case HostNameRole:
            return singleLine(group->host.name);
        case SSHAliasRole:
            return group->host.sshAlias.value_or(QString());
        case DirectoryRole:
            return group->directory;
        case IsRemoteRole:
            return group->host.sshAlias.has_value();
        case IsNoProjectRole:
            return group->directory == root;
        case ProjectPinnedRole:
            return group->configuration && group->configuration->isPinned;
        case SectionRole:
            return group->configuration ? group->configuration->section : QStringLiteral("Projets");
        case CollapsedRole:
            return m_collapsed.contains(group->id());
        case ChevronRole:
            if (group->threads.isEmpty()) return QString();
            return m_collapsed.contains(group->id()) ? QStringLiteral("chevron.right") : QStringLiteral("chevron.down");
        case ToolTipRole:
            return group->host.name + QStringLiteral(" · ") + group->directory;
        default:
            return {};
        }
    }
    const ChatThread& thread = *row.asThread();
    switch (role) {
    case KindRole:
        return QStringLiteral("thread");
    case Qt::DisplayRole:
    case TitleRole:
        return singleLine(thread.title);
    case ThreadIDRole:
        return thread.id;
    case HostIDRole:
        return thread.hostID;
    case WorkDirectoryRole:
        return thread.workDirectory;
    case WorktreeBranchRole:
        return thread.worktreeBranch.value_or(QString());
    case IsPinnedRole:
        return thread.isPinned;
    case ReadyRole:
        return thread.isReady;
    case BusyRole:
        return m_busy.contains(thread.id);
    case SelectedRole:
        return !m_selectedThreadID.isEmpty() && thread.id == m_selectedThreadID;
    case CloudRequestedRole:
        return m_cloudRequested.contains(thread.id);
    case ToolTipRole:
        return thread.worktreeBranch ? *thread.worktreeBranch + QStringLiteral(" · ") + thread.workDirectory
                                     : thread.workDirectory;
    default:
        return {};
    }
}

QHash<int, QByteArray> SidebarRowsModel::roleNames() const
{
    return {{KindRole, "kind"},
            {RowIDRole, "rowID"},
            {TitleRole, "title"},
            {ShowsNewChatRole, "showsNewChat"},
            {ProjectKeyRole, "projectKey"},
            {HostIDRole, "hostID"},
            {HostNameRole, "hostName"},
            {SSHAliasRole, "sshAlias"},
            {DirectoryRole, "directory"},
            {IsRemoteRole, "isRemote"},
            {IsNoProjectRole, "isNoProject"},
            {ProjectPinnedRole, "projectPinned"},
            {SectionRole, "section"},
            {CollapsedRole, "collapsed"},
            {ChevronRole, "chevron"},
            {ThreadIDRole, "threadID"},
            {WorkDirectoryRole, "workDirectory"},
            {WorktreeBranchRole, "worktreeBranch"},
            {IsPinnedRole, "isPinned"},
            {ReadyRole, "ready"},
            {BusyRole, "busy"},
            {SelectedRole, "selected"},
            {CloudRequestedRole, "cloudRequested"},
            {ToolTipRole, "toolTip"}};
}
