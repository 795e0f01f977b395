// The window's reactions: its appearance, a change of the selected chat, the settings closing,
// the activity sections the transcript expands, and the dialogs laid over the window.

#include "platform/Identifiers.h"
#include "platform/UserDefaults.h"
#include "window/layout/ContentView.h"

#include "settings/newchat/ProjectEditorDialog.h"
#include "window/sidebar/SidebarState.h"

#include <QSizeF>
#include <cmath>

namespace {
const QString sidebarWidthTokenVersionKey = QStringLiteral("sidebarWidthTokenVersion");
const QString activityRailWidthTokenVersionKey = QStringLiteral("activityRailWidthTokenVersion");
} // namespace

// Takes the current selection as the baseline. Until this has run, selectionChanged() only notes
// the new id and leaves the history and the panes alone.
void ContentViewState::appeared()
{
    m_appeared = true;
    m_lastInlineRail = inlineRail();
    m_lastSelectedThreadID = m_model ? m_model->selectedThreadID() : std::nullopt;
    // The chat restored at launch is the first visit.
    m_history.recordNavigation(m_lastSelectedThreadID);
    migrateStoredWidths();
    Q_EMIT changed();
}

// Moves widths that still sit at an old default to the new one and keeps widths the user chose.
// The version is written whether or not the width matched.
void ContentViewState::migrateStoredWidths()
{
    UserDefaults& defaults = UserDefaults::shared();
    if (sidebarWidthTokenVersion() <= 3) {
        const double width = sidebarWidth();
        for (const double oldDefault : {273.0, 275.0, 260.0}) {
            // The tolerance of 2 absorbs small differences: 274.5 counts as the old 273 and
            // becomes 288, while 280 is kept as a chosen width.
            if (std::abs(width - oldDefault) < 2) {
                setSidebarWidth(288);
                break;
            }
        }
        defaults.set(sidebarWidthTokenVersionKey, currentSidebarWidthTokenVersion);
    }
    if (activityRailWidthTokenVersion() == 0) {
        if (std::abs(activityRailWidth() - 308) < 2) setActivityRailWidth(300);
        defaults.set(activityRailWidthTokenVersionKey, currentActivityRailWidthTokenVersion);
    }
}

// Resets what belonged to the previous chat: expanded sections, the code request, the shared
// chats, the rail popover and the scroll position. The fields are written directly so that one
// changed() at the end covers them all.
void ContentViewState::selectionChanged()
{
    const std::optional<QString> id = m_model ? m_model->selectedThreadID() : std::nullopt;
    // A repeated notice for the same chat must stop here, or it would collapse sections and close
    // panes the user has just opened.
    if (id == m_lastSelectedThreadID) return;
    m_lastSelectedThreadID = id;
    if (!m_appeared) {
        Q_EMIT changed();
        return;
    }
    // A move made by navigateHistory() also ends up here; the history knows it by its pending
    // destination and doesn't add it again.
    m_history.recordNavigation(id);
    m_followsTranscriptBottom = true;
    // Read before the set is cleared, so the expansion signal is sent only if something really
    // collapsed.
    const bool hadExpanded = !m_expandedActivityMessageIDs.isEmpty();
    m_expandedActivityMessageIDs.clear();
    // Ties the emptied set to the new chat's latest sent message, the key that later expansion
    // lookups compare against.
    m_activityExpansionSendID = m_model ? m_model->latestSentMessageID() : std::nullopt;
    m_showSharedChats = false;
    // A sheet that is creating its chat stays up.
    if (!m_newChatCreating) m_showNewChat = false;
    m_preferredCodePath.reset();
    m_preferredPanelMode.reset();
    m_showCompactRailPopover = false;
    if (hadExpanded) Q_EMIT activityExpansionChanged();
    Q_EMIT changed();
}

// An expanded turn counts only for the send it was recorded under. Once a newer message is sent
// the ids no longer match and the turn reads as collapsed, even though the set still holds it.
bool ContentViewState::activityIsExpanded(const QString& turnID, const std::optional<QString>& latestSentMessageID) const
{
    return m_activityExpansionSendID == latestSentMessageID && m_expandedActivityMessageIDs.contains(turnID);
}

void ContentViewState::toggleActivity(const QString& turnID, const std::optional<QString>& latestSentMessageID)
{
    // A new send collapses every section without an explicit reset.
    if (m_activityExpansionSendID != latestSentMessageID) {
        m_expandedActivityMessageIDs.clear();
        m_activityExpansionSendID = latestSentMessageID;
    }
    // remove() returns true if the turn was in the set, so an expanded turn is collapsed and an
    // absent one is inserted.
    if (!m_expandedActivityMessageIDs.remove(turnID)) m_expandedActivityMessageIDs.insert(turnID);
    Q_EMIT activityExpansionChanged();
    Q_EMIT changed();
}

QSet<QString> ContentViewState::expandedActivitySection(const std::optional<QString>& latestSentMessageID) const
{
    return m_activityExpansionSendID == latestSentMessageID ? m_expandedActivityMessageIDs : QSet<QString>();
}

void ContentViewState::setShowManage(bool show)
{
    if (show == m_showManage) return;
    m_showManage = show;
    if (!show) {
        // Closing puts the tab back, so a tab chosen for one opening, as openCloudSettings() does,
        // doesn't carry over to the next.
        m_manageInitialTab = QStringLiteral("Comptes");
        // The shared chats reload after the settings closed.
        if (m_showSharedChats) m_sharedChatsViewID = newIdentifier();
    }
    Q_EMIT changed();
}

void ContentViewState::setShowGoalCreator(bool show)
{
    if (show == m_showGoalCreator) return;
    m_showGoalCreator = show;
    if (!show) m_goalCreatorThreadID.reset();
    Q_EMIT changed();
}

// Has no early return, unlike the overload above: the thread may change while the creator is
// already shown. An empty id, or hiding, leaves no thread.
void ContentViewState::setShowGoalCreator(bool show, const QString& threadID)
{
    m_showGoalCreator = show;
    m_goalCreatorThreadID = show && !threadID.isEmpty() ? std::optional<QString>(threadID) : std::nullopt;
    Q_EMIT changed();
}

void ContentViewState::closeGoalCreator() { setShowGoalCreator(false); }

void ContentViewState::setGoalCreatorThreadIDValue(const QString& id)
{
    update(m_goalCreatorThreadID, id.isEmpty() ? std::nullopt : std::optional<QString>(id));
}

void ContentViewState::setCustomModelThreadIDValue(const QString& id)
{
    update(m_customModelThreadID, id.isEmpty() ? std::nullopt : std::optional<QString>(id));
}

// An empty string stands for no mode, since the text form has no optional.
QString ContentViewState::preferredPanelModeValue() const
{
    return m_preferredPanelMode ? rawText(*m_preferredPanelMode) : QString();
}

QString ContentViewState::shownPanelModeValue() const
{
    return m_shownPanelMode ? rawText(*m_shownPanelMode) : QString();
}

void ContentViewState::setShownPanelModeValue(const QString& mode)
{
    // The pane's binding also writes as the pane goes, while the window's own bindings lay the
    // right column out: told on the next pass, none of them reads it mid-evaluation.
    QMetaObject::invokeMethod(
        this, [this, next = codePaneModeFromRawText(mode)] { setShownPanelMode(next); }, Qt::QueuedConnection);
}

void ContentViewState::saveRename(const QString& text)
{
    if (!m_renamingThread) return;
    // The id is copied out first, so it stays valid whatever the rename sets off. The dialog
    // closes afterwards in either case, even without a model.
    const QString id = m_renamingThread->id;
    if (m_model) m_model->renameThread(id, text);
    setRenamingThread(std::nullopt);
}

void ContentViewState::saveCustomModel(const QString& text)
{
    if (!m_customModelThreadID) return;
    const QString id = *m_customModelThreadID;
    if (m_model) m_model->setModel(text, id);
    setCustomModelThreadID(std::nullopt);
}

void ContentViewState::setEditingProject(const std::optional<ProjectGroup>& group)
{
    m_editingProject = group;
    Q_EMIT changed();
}

void ContentViewState::setArchivingProject(const std::optional<ProjectGroup>& group)
{
    m_archivingProject = group;
    Q_EMIT changed();
}

void ContentViewState::setRemovingProject(const std::optional<ProjectGroup>& group)
{
    m_removingProject = group;
    Q_EMIT changed();
}

// Hands the editor three callbacks: cancel, save and remove. They hold a guarded pointer, so one
// that fires after this state is destroyed does nothing. A save that the model refuses keeps the
// project in editing, and removal goes on to the removal confirmation.
void ContentViewState::presentProjectEditor(ProjectEditorDialogState* editor)
{
    if (!editor || !m_editingProject) return;
    QPointer<ContentViewState> self(this);
    // A copy, because the remove callback clears m_editingProject before it passes the project on.
    const ProjectGroup project = *m_editingProject;
    editor->present(project, {
        [self] {
            if (self) self->setEditingProject(std::nullopt);
        },
        [self](const ProjectConfiguration& configuration) {
            if (self && self->m_model && self->m_model->saveProject(configuration)) self->setEditingProject(std::nullopt);
        },
        [self, project] {
            if (!self) return;
            self->setEditingProject(std::nullopt);
            self->setRemovingProject(project);
        },
    });
}

// The project is handed to the model while still set, then cleared. Without a model, confirming
// just closes the dialog.
void ContentViewState::confirmArchiveProject()
{
    if (m_archivingProject && m_model) m_model->archiveProjectChats(*m_archivingProject);
    setArchivingProject(std::nullopt);
}

void ContentViewState::confirmRemoveProject()
{
    if (m_removingProject && m_model) m_model->removeProjectFromSidebar(*m_removingProject);
    setRemovingProject(std::nullopt);
}

// Clears the three fields directly, so listeners get one changed() instead of one per setter.
void ContentViewState::closeProjectDialogs()
{
    m_editingProject.reset();
    m_archivingProject.reset();
    m_removingProject.reset();
    Q_EMIT changed();
}

void ContentViewState::dismissError()
{
    if (m_model && m_model->errorText()) m_model->setErrorText(std::nullopt);
}

