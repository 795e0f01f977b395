// Archiving a chat from the sidebar, with a toast that offers it back for 8 seconds.

#include "platform/Identifiers.h"
#include "window/layout/ContentView.h"
#include "window/sidebar/SidebarRows.h"

namespace {
bool isArchived(const AppModel& model, const QString& threadID, bool* listed)
{
    for (const ChatThread& thread : model.threads()) {
        if (thread.id != threadID) continue;
        *listed = true;
        return thread.archivedAt.has_value();
    }
    *listed = false;
    return false;
}
} // namespace

void ContentViewState::archiveThreadFromSidebar(const ChatThread& thread)
{
    if (!m_model) return;
    const bool wasSelected = !m_showNewChat && !m_showSharedChats && m_model->selectedThreadID() == thread.id;
    const ArchiveReport report = m_model->archiveThreadReporting(thread.id);
    bool listed = false;
    // A refused archive shows its error and no toast.
    if (!isArchived(*m_model, thread.id, &listed) || !listed) return;
    setArchiveUndoToast(ArchiveUndoToast{newIdentifier(), thread.id, thread.title, wasSelected, report});
}

void ContentViewState::undoArchive()
{
    if (!m_model || !m_archiveUndoToast) return;
    const ArchiveUndoToast toast = *m_archiveUndoToast;
    m_model->restoreArchive(toast.report);
    bool listed = false;
    // A refused restore keeps the toast (the model shows why).
    if (isArchived(*m_model, toast.threadID, &listed)) return;
    // A chat that is gone meanwhile is not selected: its id names nothing any more.
    if (listed && toast.wasSelected) {
        setShowNewChat(false);
        setShowSharedChats(false);
        m_model->selectThread(toast.threadID);
    }
    setArchiveUndoToast(std::nullopt);
}

void ContentViewState::setArchiveUndoToast(std::optional<ArchiveUndoToast> toast)
{
    const QString before = m_archiveUndoToast ? m_archiveUndoToast->token : QString();
    m_archiveUndoToast = std::move(toast);
    if (m_archiveUndoToast) m_archiveToastTitle = singleLine(m_archiveUndoToast->title);
    const QString after = m_archiveUndoToast ? m_archiveUndoToast->token : QString();
    if (before != after) scheduleArchiveToastTimer();
    Q_EMIT archiveToastChanged();
}

void ContentViewState::scheduleArchiveToastTimer()
{
    // One timer per toast: a replaced or hidden toast's timer never touches a newer one.
    m_archiveToastTimer.cancel();
    if (!m_archiveUndoToast) return;
    const QString token = m_archiveUndoToast->token;
    m_archiveToastTimer = Clock::shared().after(archiveToastSeconds, this, [this, token] {
        if (m_archiveUndoToast && m_archiveUndoToast->token == token) setArchiveUndoToast(std::nullopt);
    });
}
