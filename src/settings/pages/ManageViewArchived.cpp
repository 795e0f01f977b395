/*
 * Holds the search text, the two filters and the delete-all prompt of the archived chats, and
 * works out the lists and labels from the model on each call, so no derived result is cached here.
 * Display data flows from archivedThreads through filteredArchivedThreads to archivedGroups. The
 * count and the deletion behind "delete all" start from archivedThreads instead, so they ignore
 * the filters. Setters emit archivedChanged only on a real change, and a null model yields empty
 * or default results.
 */
#include "app/ZudevLocalization.h"
#include "settings/pages/ManageView.h"
#include "state/AppModel.h"

#include <QVariantMap>

using namespace ManageView;

void ManageViewState::setArchivedQuery(const QString& query)
{
    // An unchanged value returns before the signal, so a field bound both ways to this property
    // does not keep notifying itself.
    if (query == m_archivedQuery) return;
    m_archivedQuery = query;
    Q_EMIT archivedChanged();
}

void ManageViewState::setArchivedAccountID(const QString& id)
{
    if (id == m_archivedAccountID) return;
    m_archivedAccountID = id;
    Q_EMIT archivedChanged();
}

void ManageViewState::setArchivedProjectID(const QString& id)
{
    if (id == m_archivedProjectID) return;
    m_archivedProjectID = id;
    Q_EMIT archivedChanged();
}

void ManageViewState::setShowingDeleteAllArchived(bool showing)
{
    if (showing == m_showingDeleteAllArchived) return;
    m_showingDeleteAllArchived = showing;
    Q_EMIT archivedChanged();
}

// The pointers refer to threads held in the model's list, so use them at once and do not keep them
// across a call that changes that list.
QList<const ChatThread*> ManageViewState::archivedThreads() const
{
    return m_model ? ManageView::archivedThreads(m_model->threads()) : QList<const ChatThread*>();
}

// Narrows archivedThreads by account, project and text together. The hosts and accounts are passed
// along as lookup data for the filter.
QList<const ChatThread*> ManageViewState::filteredArchivedThreads() const
{
    if (!m_model) return {};
    return ManageView::filteredArchivedThreads(archivedThreads(), m_archivedAccountID, m_archivedProjectID,
                                               m_archivedQuery, m_model->hosts(), m_model->accounts());
}

// Looks at the unfiltered model list and stops at the first hit, which lets archivedEmptyText tell
// an empty archive from a search without matches.
bool ManageViewState::hasArchivedThreads() const
{
    if (!m_model) return false;
    for (const ChatThread& thread : m_model->threads())
        if (thread.archivedAt) return true;
    return false;
}

QVariantList ManageViewState::archivedGroups() const
{
    QVariantList groups;
    if (!m_model) return groups;
    const QString language = appLanguage();
    // Grouping runs after filtering, so a project's thread list and its count cover just the
    // matching threads.
    for (const ArchiveProject& project : archiveProjects(filteredArchivedThreads(), m_model->hosts())) {
        QVariantList threads;
        for (const ChatThread* thread : project.threads)
            threads.append(QVariantMap{
                {QStringLiteral("id"), thread->id},
                {QStringLiteral("title"), thread->title},
                {QStringLiteral("dateText"), thread->archivedAt ? ZudevLocalization::systemAbbreviatedDateTime(*thread->archivedAt)
                                                                : QString()}});
        // The count picks its wording by size: one thread takes the singular key, and any other
        // number, such as 3, the plural one. A project without a host is shown as not remote.
        groups.append(QVariantMap{
            {QStringLiteral("id"), project.id},
            {QStringLiteral("title"), project.title},
            {QStringLiteral("remote"), project.host && project.host->sshAlias},
            {QStringLiteral("countText"),
             ZudevLocalization::format(project.threads.size() == 1 ? QStringLiteral("%lld discussion")
                                                                   : QStringLiteral("%lld discussions"),
                                       {qint64(project.threads.size())}, language)},
            {QStringLiteral("threads"), threads}});
    }
    return groups;
}

// If something is archived while the list is empty, the filters hid it, so the text speaks of no
// result instead of no archived chat.
QString ManageViewState::archivedEmptyText() const
{
    return localized(hasArchivedThreads() ? QStringLiteral("Aucun résultat") : QStringLiteral("Aucun chat archivé"));
}

// The first row has an empty value and stands for all accounts. It is there even without a model,
// so the picker keeps one entry.
QVariantList ManageViewState::archivedAccountOptions() const
{
    QVariantList options{QVariantMap{{QStringLiteral("value"), QString()}, {QStringLiteral("title"), QStringLiteral("Tous les comptes")}}};
    if (!m_model) return options;
    for (const Account& account : m_model->accounts())
        options.append(QVariantMap{{QStringLiteral("value"), account.id}, {QStringLiteral("title"), account.name}});
    return options;
}

QVariantList ManageViewState::archivedProjectOptions() const
{
    QVariantList options{QVariantMap{{QStringLiteral("value"), QString()}, {QStringLiteral("title"), QStringLiteral("Tous les projets")}}};
    if (!m_model) return options;
    // Built from the unfiltered archive, so picking a project or typing a query does not remove
    // the other projects from the picker.
    for (const ArchiveProject& project : archiveProjects(archivedThreads(), m_model->hosts()))
        options.append(QVariantMap{{QStringLiteral("value"), project.id}, {QStringLiteral("title"), project.title}});
    return options;
}

// Counts distinct ids, because a deleted thread takes its team members along and a member may be
// archived itself. With root A archived, members B and C, and B archived too, the set ends as A,
// B, C and the count is 3, not 4.
int ManageViewState::deleteAllCount() const
{
    if (!m_model) return 0;
    QSet<QString> deleted;
    for (const ChatThread* thread : archivedThreads()) {
        deleted.insert(thread->id);
        for (const QString& member : teamMembersDeletedWith(thread->id, m_model->agentTeams())) deleted.insert(member);
    }
    return int(deleted.size());
}

QString ManageViewState::deleteAllButtonTitle() const
{
    const int count = deleteAllCount();
    return ZudevLocalization::format(count == 1 ? QStringLiteral("Supprimer %lld chat") : QStringLiteral("Supprimer %lld chats"),
                                     {count}, appLanguage());
}

// Restoring is archiving with the flag set to false; an absent model makes it a no-op.
void ManageViewState::restoreThread(const QString& threadID)
{
    if (m_model) m_model->archiveThread(threadID, false);
}

// Deletes nothing itself: it hands a Removal to setRemoval, with the number of team members that
// would go along. An id the model no longer holds leaves the pending removal as it was.
void ManageViewState::requestThreadRemoval(const QString& threadID)
{
    if (!m_model) return;
    for (const ChatThread& thread : m_model->threads()) {
        if (thread.id != threadID) continue;
        const int members = int(teamMembersDeletedWith(thread.id, m_model->agentTeams()).size());
        setRemoval(Removal::ofThread(thread, members));
        return;
    }
}

void ManageViewState::deleteAllArchived()
{
    // Closes the prompt first, so it goes away even when there is no model to delete from.
    setShowingDeleteAllArchived(false);
    if (!m_model) return;
    QStringList ids;
    // The ids first: each deletion changes the model's list the places point into.
    for (const ChatThread* thread : archivedThreads()) ids.append(thread->id);
    // Presence is looked up again before each deletion because earlier ones shrink the list. If
    // root A and its member B are both archived, deleting A also removes B, and B is then skipped.
    for (const QString& id : std::as_const(ids)) {
        // A team member already went with its root.
        const bool present = std::any_of(m_model->threads().begin(), m_model->threads().end(),
                                         [&](const ChatThread& thread) { return thread.id == id; });
        if (present) m_model->deleteThread(id);
    }
}
