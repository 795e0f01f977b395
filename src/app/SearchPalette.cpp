/*
 * Turns the typed query into the rows of the search list and keeps one selection over them. New
 * text, another model or a new sidebar revision runs refresh, which hands headings, projects and
 * chats to the results model in that order. The selection is a position that counts projects
 * first, then chats, and skips headings; listIndex turns it into a row. Moving and activating
 * compute the matches again instead of reading the rows, so they must keep that same order.
 */
#include "app/SearchPalette.h"

#include "app/ProfileAccountsModel.h"
#include "state/AppModel.h"

#include <algorithm>

namespace {
// The folder's own name: "/srv/api/" → "api", "/" → "/".
QString lastPathComponent(const QString& path)
{
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(u'/')) trimmed.chop(1);
    // The root has to leave here: cutting after its last slash would give an empty name.
    if (trimmed == QLatin1String("/")) return trimmed;
    // Without a slash lastIndexOf gives -1 and mid(0) keeps the whole text, so a bare name or an
    // empty path comes back unchanged.
    return trimmed.mid(trimmed.lastIndexOf(u'/') + 1);
}
} // namespace

SearchResultsModel::SearchResultsModel(QObject* parent) : QAbstractListModel(parent) {}

void SearchResultsModel::setRows(QList<Row> rows)
{
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

void SearchResultsModel::setSelectedPosition(int position)
{
    // Only the row losing the selection and the row gaining it are announced; a position that no
    // row holds gives -1 and is skipped.
    if (position == m_selectedPosition) return;
    const int before = listIndex(m_selectedPosition);
    m_selectedPosition = position;
    const int after = listIndex(position);
    for (int row : {before, after})
        if (row >= 0) Q_EMIT dataChanged(index(row), index(row), {SelectedRole});
}

int SearchResultsModel::listIndex(int position) const
{
    // Headings carry position -1, so without this test a search for -1 would find the first
    // heading.
    if (position < 0) return -1;
    for (qsizetype row = 0; row < m_rows.size(); ++row)
        if (m_rows[row].position == position) return int(row);
    return -1;
}

int SearchResultsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant SearchResultsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size()) return {};
    const Row& row = m_rows[index.row()];
    switch (role) {
    case KindRole:
        switch (row.kind) {
        case Row::Kind::heading: return QStringLiteral("heading");
        case Row::Kind::project: return QStringLiteral("project");
        case Row::Kind::thread: return QStringLiteral("thread");
        }
        return {};
    case TitleRole: return row.title;
    case DetailRole: return row.detail;
    case IconRole: return row.icon;
    case ScrollIDRole: return row.scrollID;
    case PositionRole: return row.position;
    // The first test keeps headings unselected even when the selected position is itself -1.
    case SelectedRole: return row.position >= 0 && row.position == m_selectedPosition;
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
    m_results->setSelectedPosition(0);
}

QObject* SearchPaletteState::model() const
{
    return m_model;
}

void SearchPaletteState::setModel(QObject* model)
{
    // An object of another type casts to null and counts as no model, which empties the results.
    AppModel* appModel = qobject_cast<AppModel*>(model);
    if (appModel == m_model) return;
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
    // Both are reset before refresh, which passes the selected index on to the rows: new text
    // starts again at the first result, with no keyboard position until the next move.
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
    // The counts are those of the last refresh; no search runs here.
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
    // 39 per result, 29 per heading shown and 16 once: two projects and three chats give 195 + 58
    // + 16 = 269. Five of each would give 464 and are held at 440.
    return std::min(440.0, 39.0 * (projects + threads) + 29.0 * sections + 16);
}

double SearchPaletteState::panelWidth(double windowWidth)
{
    return std::min(0.92 * windowWidth, 520.0);
}

double SearchPaletteState::panelTop(double windowHeight)
{
    // Centres a height of 504, at least 16 from the top: a window 1000 high gives 248, one 500
    // high would give -2 and gets 16.
    return std::max((windowHeight - 504) / 2, 16.0);
}

void SearchPaletteState::refresh()
{
    const SearchMatches found = matches();
    QList<SearchResultsModel::Row> rows;
    // Numbers results only. Two projects and one chat make the positions -1, 0, 1, -1, 2, so
    // position 2 sits in row 4.
    int position = 0;
    using Row = SearchResultsModel::Row;
    if (!found.projects.isEmpty()) rows.append({Row::Kind::heading, QStringLiteral("PROJETS"), {}, {}, {}, -1});
    for (const ProjectGroup& project : found.projects) {
        rows.append({Row::Kind::project, project.title(), project.host.name,
                     project.host.sshAlias ? QStringLiteral("server.rack") : QStringLiteral("folder"),
                     QStringLiteral("project:") + project.id(), position++});
    }
    if (!found.threads.isEmpty()) rows.append({Row::Kind::heading, QStringLiteral("CHATS"), {}, {}, {}, -1});
    for (const ChatThread& thread : found.threads) {
        const std::optional<Account> account = m_model ? m_model->account(thread) : std::nullopt;
        rows.append({Row::Kind::thread, thread.title, lastPathComponent(thread.workDirectory),
                     account ? providerSymbol(account->provider) : QStringLiteral("bubble.left"),
                     QStringLiteral("thread:") + thread.id, position++});
    }
    // Stored before resultsChanged goes out, since display and resultsHeight are computed from
    // them.
    m_projectCount = int(found.projects.size());
    m_threadCount = int(found.threads.size());
    m_results->setRows(std::move(rows));
    // Comes after setRows so that the position is looked up among the new rows. When it has not
    // changed this does nothing, the reset having already made the views read every row again.
    m_results->setSelectedPosition(m_selectedIndex);
    Q_EMIT resultsChanged();
}

void SearchPaletteState::moveSelection(int step)
{
    const SearchMatches found = matches();
    const int count = int(found.projects.size() + found.threads.size());
    if (count == 0) return;
    // The remainder of a negative number is negative in C++, hence the added count: with five
    // results, -1 from position 0 gives -1, then 4, and +1 from position 4 gives 0.
    m_selectedIndex = ((m_selectedIndex + step) % count + count) % count;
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
    // Positions below the number of projects are projects. One with chats opens its first chat;
    // one without asks for a new chat in its folder, on its host.
    if (position < found.projects.size()) {
        const ProjectGroup& project = found.projects[position];
        if (!project.threads.isEmpty()) m_model->selectThread(project.threads.first().id);
        else Q_EMIT newChatRequested(project.id(), project.host.id, project.directory);
        Q_EMIT closeRequested();
        return;
    }
    // With three projects, position 4 is chat 1. A position past the last chat does nothing and
    // leaves the palette open.
    const qsizetype chat = position - found.projects.size();
    if (chat >= found.threads.size()) return;
    m_model->selectThread(found.threads[chat].id);
    Q_EMIT closeRequested();
}

int SearchPaletteState::keyboardListIndex() const
{
    // Answers -1 after new text, until moveSelection sets a position again.
    return m_results->listIndex(m_keyboardSelection);
}
