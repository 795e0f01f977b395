/*
 * Presents the sidebar's flat rows as a Qt list model and turns each new version of them into
 * small edits, so that views keep the delegates of unchanged rows. refresh() fetches rows from the
 * memo and apply() transforms the shown list into the new one through removals, insertions, moves
 * and data changes. Collapse, selection, busy and cloud request states live beside the rows, and a
 * change in one of them signals just its own role. Row lookups go through two maps that are
 * rebuilt lazily after the rows have shifted. State is stored before its signal goes out, because
 * data() reads it while views react.
 */
#include "window/SidebarRowsModel.h"

#include "state/AppModel.h"

namespace {
const QString root = QStringLiteral("/");

enum class Kind { section, project, thread };

// A row's identity in the difference. A section is known by its title: its id follows its first
// project, and a new first project is a change of the heading, not another heading.
struct RowKey {
    Kind kind;
    QString key;

    bool operator==(const RowKey&) const = default;
};

// Hashes the same two fields that equality compares, as QSet requires: equal keys must give equal
// hashes.
size_t qHash(const RowKey& key, size_t seed = 0) { return qHashMulti(seed, int(key.kind), key.key); }

RowKey keyOf(const SidebarListRow& row)
{
    if (const auto* section = row.asSection()) return {Kind::section, section->title};
    if (const auto* group = row.asProject()) return {Kind::project, group->id()};
    return {Kind::thread, row.asThread()->id};
}

// keyOf(a) == keyOf(b) without building the texts.
bool sameKey(const SidebarListRow& a, const SidebarListRow& b)
{
    // Once the kinds are known to match, the other row's pointer can be used below without a null
    // check.
    if (a.value.index() != b.value.index()) return false;
    if (const auto* section = a.asSection()) return section->title == b.asSection()->title;
    if (const auto* group = a.asProject()) {
        const ProjectGroup& other = *b.asProject();
        return group->host.id.size() == other.host.id.size() && group->host.id == other.host.id &&
               group->directory == other.directory;
    }
    return a.asThread()->id == b.asThread()->id;
}

// The keys of rows [from, to). Headings of the same title (possible only with odd settings) are
// told apart by their rank, so every key of a list is distinct.
QList<RowKey> keysOf(const QList<SidebarListRow>& rows, qsizetype from, qsizetype to)
{
    QList<RowKey> keys;
    keys.reserve(to - from);
    QHash<QString, int> headings;
    for (qsizetype row = from; row < to; ++row) {
        RowKey key = keyOf(rows.at(row));
        if (key.kind == Kind::section) {
            // Titles A, B, A give the keys A, B and A followed by a null character and 1. The null
            // character keeps the second A apart from a heading really titled A1. Ranks count from
            // the start of the given range, so both lists must be cut at the same prefix.
            const int rank = headings[key.key]++;
            if (rank > 0) key.key += QChar(0) + QString::number(rank);
        }
        keys.append(std::move(key));
    }
    return keys;
}

// Whether the row draws the same: only what the delegates show is compared.
bool drawsTheSame(const SidebarListRow& a, const SidebarListRow& b)
{
    // Both rows must be of the same kind, which callers ensure by matching keys first; the
    // right-hand pointer is not checked.
    if (const auto* left = a.asSection()) return left->title == b.asSection()->title && left->id == b.asSection()->id;
    if (const auto* left = a.asProject()) {
        const ProjectGroup& right = *b.asProject();
        const bool leftPinned = left->configuration && left->configuration->isPinned;
        const bool rightPinned = right.configuration && right.configuration->isPinned;
        const QString leftSection = left->configuration ? left->configuration->section : QString();
        const QString rightSection = right.configuration ? right.configuration->section : QString();
        // The presence of a configuration is compared separately: a missing one and one with an
        // empty section both read as an empty text here, yet data() reports "Projets" for the
        // first and an empty section for the second.
        return left->host == right.host && leftPinned == rightPinned && leftSection == rightSection &&
               bool(left->configuration) == bool(right.configuration) && left->title() == right.title();
    }
    const ChatThread& left = *a.asThread();
    const ChatThread& right = *b.asThread();
    if (&left == &right) return true;
    return left.title == right.title && left.workDirectory == right.workDirectory &&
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
    // The memo is keyed by revision and collapsed set, not by model. Without a fresh store, a new
    // model with the same revision number would be shown the former model's rows.
    m_store = SidebarRowsStore();
    // These copies are what later signals are compared with to find the chats whose state really
    // changed.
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
    // The reset above left the list empty, so this first refresh arrives as plain insertions.
    refresh();
}

void SidebarRowsModel::setCollapsed(const QSet<QString>& collapsed)
{
    if (collapsed == m_collapsed) return;
    const QSet<QString> before = std::exchange(m_collapsed, collapsed);
    // The rows are rebuilt first, so the lookups below find each header at its new place. Going
    // from {A, B} to {B, C} toggles A and C; a key without a header in the list gives -1 and is
    // skipped.
    refresh();
    // The header's chevron is not part of the rows: its project row changes by itself.
    const QSet<QString> toggled = (before - m_collapsed) + (m_collapsed - before);
    for (const QString& key : toggled) {
        const int row = rowOf(QStringLiteral("project:") + key);
        if (row >= 0) Q_EMIT dataChanged(index(row), index(row), {CollapsedRole});
    }
}

void SidebarRowsModel::setSelectedThreadID(const QString& id)
{
    if (id == m_selectedThreadID) return;
    const QString previous = m_selectedThreadID;
    // Stored before either signal, so a view that reads both rows at once sees the old one
    // deselected and the new one selected.
    m_selectedThreadID = id;
    if (!previous.isEmpty()) threadRowChanged(previous, {SelectedRole});
    if (!id.isEmpty()) threadRowChanged(id, {SelectedRole});
}

// apply() ends by making m_rows share the store's data. That sharing is what lets the pointer
// comparison recognise a cache hit and skip the whole difference.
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

// Works in place: rows shared at both ends are settled first, then the window between them loses
// its unwanted rows and is put in order from left to right. Views follow the signals step by step,
// so m_rows must change between the matching begin and end calls, and the window's keys must
// change with it.
void SidebarRowsModel::apply(const QList<SidebarListRow>& rows)
{
    // An empty role list tells Qt views that every role may have changed.
    const QList<int> allRoles;
    // The rows both ends share are compared in place: an edit touches a short window between them.
    qsizetype prefix = 0;
    const qsizetype common = std::min(m_rows.size(), rows.size());
    while (prefix < common && sameKey(m_rows.at(prefix), rows.at(prefix))) {
        if (!drawsTheSame(m_rows.at(prefix), rows.at(prefix))) {
            m_rows[prefix] = rows.at(prefix);
            Q_EMIT dataChanged(index(int(prefix)), index(int(prefix)), allRoles);
        }
        ++prefix;
    }
    // The bound common - prefix keeps the two ends from claiming the same row twice. With old rows
    // a, b, c and new rows a, b, c, d the prefix takes all 3, which leaves 0 for the suffix and d
    // for the window.
    qsizetype suffix = 0;
    while (suffix < common - prefix &&
           sameKey(m_rows.at(m_rows.size() - 1 - suffix), rows.at(rows.size() - 1 - suffix))) {
        const qsizetype oldRow = m_rows.size() - 1 - suffix;
        const qsizetype newRow = rows.size() - 1 - suffix;
        if (!drawsTheSame(m_rows.at(oldRow), rows.at(newRow))) {
            m_rows[oldRow] = rows.at(newRow);
            Q_EMIT dataChanged(index(int(oldRow)), index(int(oldRow)), allRoles);
        }
        ++suffix;
    }

    // The window: working keys, kept in step with m_rows.
    QList<RowKey> current = keysOf(m_rows, prefix, m_rows.size() - suffix);
    const QList<RowKey> wanted = keysOf(rows, prefix, rows.size() - suffix);
    // Row numbers are about to shift, so the lookup maps can no longer be relied on.
    m_indexStale = true;

    // Removals, last run first so the earlier rows keep their places.
    const QSet<RowKey> kept(wanted.cbegin(), wanted.cend());
    // With window a, x, y, b, z and only a and b kept, this removes row 4, then rows 1 to 2 in one
    // signal. Qt's row ranges include their last row, hence the - 1.
    for (qsizetype end = current.size(); end > 0;) {
        if (kept.contains(current.at(end - 1))) {
            --end;
            continue;
        }
        qsizetype start = end - 1;
        while (start > 0 && !kept.contains(current.at(start - 1))) --start;
        beginRemoveRows({}, int(prefix + start), int(prefix + end - 1));
        m_rows.remove(prefix + start, end - start);
        current.remove(start, end - start);
        endRemoveRows();
        end = start;
    }

    // Then, in the new order: rows in place stay, runs found later move up, unknown runs arrive.
    const QSet<RowKey> present(current.cbegin(), current.cend());
    // The first i keys already equal the wanted ones and stay put. Turning a, b, c into c, n, a, b
    // moves c to the front, inserts n after it, then finds a and b in place.
    for (qsizetype i = 0; i < wanted.size();) {
        const qsizetype at = prefix + i;
        if (i < current.size() && current.at(i) == wanted.at(i)) {
            if (!drawsTheSame(m_rows.at(at), rows.at(at))) {
                m_rows[at] = rows.at(at);
                Q_EMIT dataChanged(index(int(at)), index(int(at)), allRoles);
            }
            ++i;
            continue;
        }
        // The set was taken before any insertion and is not updated; that is enough, because each
        // wanted key is distinct and is visited once.
        if (!present.contains(wanted.at(i))) {
            qsizetype count = 1;
            while (i + count < wanted.size() && !present.contains(wanted.at(i + count))) ++count;
            beginInsertRows({}, int(at), int(at + count - 1));
            for (qsizetype k = 0; k < count; ++k) {
                m_rows.insert(at + k, rows.at(at + k));
                current.insert(i + k, wanted.at(i + k));
            }
            endInsertRows();
            i += count;
            continue;
        }
        // The key is known to be present, the places before i are settled and place i holds
        // another key, so the search starts after i and finds it.
        const qsizetype from = current.indexOf(wanted.at(i), i + 1);
        qsizetype count = 1;
        while (i + count < wanted.size() && from + count < current.size() &&
               current.at(from + count) == wanted.at(i + count))
            ++count;
        // A project header takes its chats along: the block moves once, and a chat that changed
        // place inside it moves on its own when its turn comes.
        qsizetype span = count;
        // With P1, a, P2, b, c shown and P2, c, b, P1, a wanted, only P2 matches as a run, but b
        // and c travel with it in one move of three rows. The next turn then moves c before b.
        if (wanted.at(i).kind == Kind::project) {
            qsizetype end = from + 1;
            while (end < current.size() && current.at(end).kind == Kind::thread) ++end;
            span = std::max(span, end - from);
        }
        // The destination lies above the source, so Qt takes it as the final row without
        // adjustment, and the move is never one onto itself.
        beginMoveRows({}, int(prefix + from), int(prefix + from + span - 1), {}, int(at));
        // The rotation brings the moved block to the front of the range and pushes the rows it
        // passed down by its length, in unchanged order.
        std::rotate(m_rows.begin() + at, m_rows.begin() + prefix + from, m_rows.begin() + prefix + from + span);
        std::rotate(current.begin() + i, current.begin() + from, current.begin() + from + span);
        endMoveRows();
        for (qsizetype k = 0; k < count; ++k) {
            if (drawsTheSame(m_rows.at(at + k), rows.at(at + k))) continue;
            m_rows[at + k] = rows.at(at + k);
            Q_EMIT dataChanged(index(int(at + k)), index(int(at + k)), allRoles);
        }
        // Advances by the matched run, not by the moved span: chats carried along with their
        // header have not been checked against the wanted order yet.
        i += count;
    }
    // Leftover rows were removed and each wanted row has been placed, so the two lists have equal
    // length.
    Q_ASSERT(m_rows.size() == rows.size());
    // Same rows, same order: the new values share their data without a signal.
    m_rows = rows;
}

void SidebarRowsModel::busyMayHaveChanged(const QString& threadID)
{
    if (!m_model) return;
    const bool busy = m_model->isBusy(threadID);
    // The signal says only that a chat's state may have changed; a repeated answer stops here and
    // repaints nothing.
    if (busy == m_busy.contains(threadID)) return;
    if (busy) m_busy.insert(threadID);
    else m_busy.remove(threadID);
    threadRowChanged(threadID, {BusyRole});
}

void SidebarRowsModel::cloudRequestsChanged()
{
    if (!m_model) return;
    const QSet<QString> now = m_model->cloudRequestedThreadIDs();
    // Going from {a, b} to {b, c} signals c as added and a as removed, while b stays silent.
    const QSet<QString> before = std::exchange(m_cloudRequested, now);
    for (const QString& id : now)
        if (!before.contains(id)) threadRowChanged(id, {CloudRequestedRole});
    for (const QString& id : before)
        if (!now.contains(id)) threadRowChanged(id, {CloudRequestedRole});
}

// A chat inside a collapsed project has no row, so nothing is signalled. Its state stays in the
// sets, and data() reads it from there when the row comes back.
void SidebarRowsModel::threadRowChanged(const QString& threadID, const QList<int>& roles)
{
    const int row = threadRow(threadID);
    if (row >= 0) Q_EMIT dataChanged(index(row), index(row), roles);
}

// Rebuilding on demand means that a series of edits without lookups costs nothing here, and the
// next lookup pays for one pass over the rows.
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

// Chat ids are kept without their prefix: "thread:42" is looked up as "42" in the chat map, since
// the other map holds no chats. An unknown id gives -1.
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
    // A flat list has no children, so a valid parent has to report none.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant SidebarRowsModel::data(const QModelIndex& index, int role) const
{
    // Rejects invalid indexes, those of another model and those out of range, so the row access
    // below stays within the list.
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
            // This text must remain the one sidebarSectionTitle() gives to chats without a
            // project, or that heading loses its new chat flag.
            return section->title == QStringLiteral("Sans projet");
        case ProjectKeyRole:
            return section->id;
        // A role that belongs to another kind of row yields an invalid value, so delegates have to
        // look at the kind first.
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
            // A project without settings reports the default section, whereas an empty section set
            // by the user is passed on as empty.
            return group->configuration ? group->configuration->section : QStringLiteral("Projets");
        case CollapsedRole:
            return m_collapsed.contains(group->id());
        case ToolTipRole:
            return group->host.name + QStringLiteral(" · ") + group->directory;
        default:
            return {};
        }
    }
    // Sections and projects have returned by now, so the row can only hold a chat.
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
        // An empty id means that nothing is selected, so it must not match a chat.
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
    // Delegates reach the roles by these names, so a renamed entry breaks their bindings. The map
    // replaces Qt's default one, which is why the display role has no name in QML and titles go
    // through "title".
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
