/*
 * Runs a search palette in two halves: SearchPaletteState owns the query and the selection, and
 * SearchResultsModel lays the matches out as rows under headings. A new text, a new model or a
 * changed index goes through refresh(), which searches again, stores the counts and hands matches
 * and selection to the list. Both halves speak in positions, which skip headings; listIndex() and
 * locate() convert to and from list rows. Moving and opening search again rather than read the
 * list, so they act on the index as it is at that moment.
 */
#include "app/search/SearchPalette.h"

#include "app/rail/ProfileAccountsModel.h"
#include "state/AppModel.h"

#include <algorithm>

namespace {
// The folder's own name: "/srv/api/" → "api", "/" → "/".
QString lastPathComponent(const QString& path)
{
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(u'/')) trimmed.chop(1);
    if (trimmed == QLatin1String("/")) return trimmed;
    // Without any slash lastIndexOf() gives -1, so the whole text is returned.
    return trimmed.mid(trimmed.lastIndexOf(u'/') + 1);
}
} // namespace

SearchResultsModel::SearchResultsModel(QObject* parent) : QAbstractListModel(parent) {}

void SearchResultsModel::setMatches(SearchMatches matches, std::function<QString(const ChatThread&)> chatIcon)
{
    // The old figures are taken first, since they are needed after `m_matches` has been replaced.
    const qsizetype oldProjects = m_matches.projects.size();
    const bool hadThreads = !m_matches.threads.isEmpty();
    const int oldCount = rowCount();
    // Same headings in the same places (the usual keystroke): the rows on screen keep their
    // delegates and only take new values; anything else starts the list again.
    if (matches.projects.size() != oldProjects || matches.threads.isEmpty() != !hadThreads || oldCount == 0) {
        beginResetModel();
        m_matches = std::move(matches);
        m_chatIcon = std::move(chatIcon);
        endResetModel();
        return;
    }
    // From here the project count is unchanged and the chats heading is present or absent as
    // before, so rows can only come or go at the end. With 2 projects, going from 3 chats to 5
    // means 7 rows become 9, and rows 7 and 8 are inserted.
    const qsizetype newCount = matches.projects.size() + matches.threads.size() + (oldProjects > 0 ? 1 : 0)
                               + (matches.threads.isEmpty() ? 0 : 1);
    // The matches are replaced between the begin and end calls, because rowCount() reads them and
    // must change exactly there.
    if (newCount < oldCount) {
        beginRemoveRows({}, int(newCount), oldCount - 1);
        m_matches = std::move(matches);
        endRemoveRows();
    } else if (newCount > oldCount) {
        beginInsertRows({}, oldCount, int(newCount) - 1);
        m_matches = std::move(matches);
        endInsertRows();
    } else {
        m_matches = std::move(matches);
    }
    m_chatIcon = std::move(chatIcon);
    // Rows that stay may now show other matches, so all of them are announced as changed; inserted
    // rows are read anew anyway.
    const int kept = int(std::min<qsizetype>(oldCount, newCount));
    if (kept > 0) Q_EMIT dataChanged(index(0), index(kept - 1));
}

void SearchResultsModel::setSelectedPosition(int position)
{
    if (position == m_selectedPosition) return;
    // Both rows are worked out by listIndex(), which gives -1 for a position without a row. Only
    // the row losing the selection and the one gaining it are refreshed.
    const int before = listIndex(m_selectedPosition);
    m_selectedPosition = position;
    const int after = listIndex(position);
    for (int row : {before, after})
        if (row >= 0) Q_EMIT dataChanged(index(row), index(row), {SelectedRole});
}

// Adds the headings above a position. With 2 projects and 3 chats, position 1 is row 2, and
// position 2, the first chat, is row 4, because row 3 is the chats heading. Without projects,
// position 0 is row 1.
int SearchResultsModel::listIndex(int position) const
{
    const int projects = int(m_matches.projects.size());
    const int threads = int(m_matches.threads.size());
    if (position < 0 || position >= projects + threads) return -1;
    if (position < projects) return position + 1;
    return position + (projects > 0 ? 1 : 0) + 1;
}

// The reverse of listIndex(): with 2 projects, `first` is 3, the chats heading, and row 4 gives 2
// + 4 - 3 - 1 = position 2. The row is not checked here; data() does that before calling.
std::pair<SearchResultsModel::Kind, int> SearchResultsModel::locate(int row) const
{
    const int projects = int(m_matches.projects.size());
    int first = 0;
    if (projects > 0) {
        if (row == 0) return {Kind::heading, -1};
        if (row <= projects) return {Kind::project, row - 1};
        first = projects + 1;
    }
    if (row == first) return {Kind::heading, -1};
    return {Kind::thread, projects + row - first - 1};
}

int SearchResultsModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid()) return 0;
    const qsizetype projects = m_matches.projects.size();
    const qsizetype threads = m_matches.threads.size();
    return int(projects + threads + (projects > 0 ? 1 : 0) + (threads > 0 ? 1 : 0));
}

QVariant SearchResultsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const auto [kind, position] = locate(index.row());
    if (role == KindRole) {
        switch (kind) {
        case Kind::heading: return QStringLiteral("heading");
        case Kind::project: return QStringLiteral("project");
        case Kind::thread: return QStringLiteral("thread");
        }
    }
    if (role == PositionRole) return position;
    // Headings have position -1, and so has a model with no selection; the first test keeps
    // headings from showing as selected then.
    if (role == SelectedRole) return position >= 0 && position == m_selectedPosition;
    if (kind == Kind::heading) {
        if (role != TitleRole) return QString();
        return index.row() == 0 && !m_matches.projects.isEmpty() ? QStringLiteral("PROJETS") : QStringLiteral("CHATS");
    }
    if (kind == Kind::project) {
        const ProjectGroup& project = m_matches.projects[position];
        switch (role) {
        case TitleRole: return project.title();
        case DetailRole: return project.host.name;
        case IconRole: return project.host.sshAlias ? QStringLiteral("server.rack") : QStringLiteral("folder");
        // The prefix keeps a project and a chat apart even if their ids were equal.
        case ScrollIDRole: return QStringLiteral("project:") + project.id();
        default: return {};
        }
    }
    // Chat positions start after the projects, so with 2 projects position 2 is chat 0.
    const ChatThread& thread = m_matches.threads[position - m_matches.projects.size()];
    switch (role) {
    case TitleRole: return thread.title;
    case DetailRole: return lastPathComponent(thread.workDirectory);
    case IconRole: return m_chatIcon ? m_chatIcon(thread) : QStringLiteral("bubble.left");
    case ScrollIDRole: return QStringLiteral("thread:") + thread.id;
    default: return {};
    }
}

QHash<int, QByteArray> SearchResultsModel::roleNames() const
{
    return {{KindRole, "kind"},         {TitleRole, "title"},       {DetailRole, "detail"},
            {IconRole, "icon"},         {ScrollIDRole, "scrollID"}, {PositionRole, "position"},
            {SelectedRole, "selected"}};
}

SearchPaletteState::SearchPaletteState(QObject* parent) : QObject(parent), m_results(new SearchResultsModel(this))
{
    // The list starts with no selection while this object starts at 0; this brings the two into
    // line before the first search.
    m_results->setSelectedPosition(0);
}

QObject* SearchPaletteState::model() const
{
    return m_model;
}

void SearchPaletteState::setModel(QObject* model)
{
    // An object of another type casts to null and so clears the model, as passing null does.
    AppModel* appModel = qobject_cast<AppModel*>(model);
    if (appModel == m_model) return;
    // Without this a replaced model would go on triggering refresh(). On the first call the handle
    // is empty and nothing happens.
    disconnect(m_indexConnection);
    m_model = appModel;
    // A new index (chats, machines or project settings replaced) keeps the selection.
    if (m_model) m_indexConnection = connect(m_model, &AppModel::sidebarRevisionChanged, this, &SearchPaletteState::refresh);
    refresh();
    Q_EMIT modelChanged();
}

void SearchPaletteState::setSearchText(const QString& text)
{
    if (text == m_searchText) return;
    m_searchText = text;
    // Reset before refresh(), which passes the selection on to the list. The signals for text and
    // selection come last, when both are already up to date.
    m_selectedIndex = 0;
    m_keyboardSelection = -1;
    refresh();
    Q_EMIT searchTextChanged();
    Q_EMIT selectionChanged();
}

SearchMatches SearchPaletteState::matches() const
{
    if (!m_model || m_searchText.trimmed().isEmpty()) return {};
    return m_model->searchIndex().matches(m_searchText);
}

QString SearchPaletteState::display() const
{
    if (m_searchText.trimmed().isEmpty()) return QStringLiteral("hint");
    return m_projectCount + m_threadCount == 0 ? QStringLiteral("empty") : QStringLiteral("results");
}

double SearchPaletteState::resultsHeight() const
{
    return resultsHeight(m_searchText.trimmed().isEmpty(), m_projectCount, m_threadCount);
}

double SearchPaletteState::resultsHeight(bool blankQuery, int projects, int threads)
{
    if (blankQuery || projects + threads == 0) return 58;
    const int sections = (projects > 0 ? 1 : 0) + (threads > 0 ? 1 : 0);
    // 2 projects and 3 chats give 39 × 5 + 29 × 2 + 16 = 269. With a single section, 10 rows give
    // 435 and 11 rows would give 474, so the limit of 440 applies from there.
    return std::min(440.0, 39.0 * (projects + threads) + 29.0 * sections + 16);
}

double SearchPaletteState::panelWidth(double windowWidth)
{
    // A window 500 wide gives 460; one 600 wide would give 552 and is held to 520.
    return std::min(0.92 * windowWidth, 520.0);
}

double SearchPaletteState::panelTop(double windowHeight)
{
    // A window 800 high gives 148; one 520 high would give 8 and is raised to 16.
    return std::max((windowHeight - 504) / 2, 16.0);
}

void SearchPaletteState::refresh()
{
    SearchMatches found = matches();
    // Counted before `found` is moved into the list; display() and resultsHeight() read these
    // stored counts.
    m_projectCount = int(found.projects.size());
    m_threadCount = int(found.threads.size());
    // The list keeps the function below beyond this call, so it holds a guarded pointer; once the
    // model is gone, chats fall back to the plain bubble.
    QPointer<AppModel> model = m_model;
    m_results->setMatches(std::move(found), [model](const ChatThread& thread) {
        const std::optional<Account> account = model ? model->account(thread) : std::nullopt;
        return account ? providerSymbol(account->provider) : QStringLiteral("bubble.left");
    });
    // Comes after setMatches(), so that the position is turned into a row of the new list.
    m_results->setSelectedPosition(m_selectedIndex);
    Q_EMIT resultsChanged();
}

void SearchPaletteState::moveSelection(int step)
{
    const SearchMatches found = matches();
    const int count = int(found.projects.size() + found.threads.size());
    if (count == 0) return;
    // In C++ the remainder of a negative number is negative, hence the added `count`. With 5 rows,
    // Up from 0 gives -1, then 4; Down from 4 gives 5, then 0.
    m_selectedIndex = ((m_selectedIndex + step) % count + count) % count;
    // Set to a row only here, so the list scrolls for the arrow keys and not for a click.
    m_keyboardSelection = m_selectedIndex;
    m_results->setSelectedPosition(m_selectedIndex);
    Q_EMIT selectionChanged();
}

void SearchPaletteState::activateSelection()
{
    activate(m_selectedIndex);
}

void SearchPaletteState::activate(int position)
{
    if (position < 0 || !m_model) return;
    const SearchMatches found = matches();
    // `found` is held to the end of the method, which keeps the references into it valid while the
    // calls and signals below run.
    if (position < found.projects.size()) {
        const ProjectGroup& project = found.projects[position];
        if (!project.threads.isEmpty()) m_model->selectThread(project.threads.first().id);
        else Q_EMIT newChatRequested(project.id(), project.host.id, project.directory);
        Q_EMIT closeRequested();
        return;
    }
    const qsizetype chat = position - found.projects.size();
    // A position past the last match opens nothing and leaves the palette open: with 2 projects
    // and 3 chats, position 4 is chat 2, while position 5 stops here.
    if (chat >= found.threads.size()) return;
    m_model->selectThread(found.threads[chat].id);
    Q_EMIT closeRequested();
}

int SearchPaletteState::keyboardListIndex() const
{
    // The value -1 passes through listIndex() unchanged; other positions gain the headings above
    // them, as the view scrolls by row.
    return m_results->listIndex(m_keyboardSelection);
}
