// Archiving, restoring and deleting chats: the rows, the running work, the per-chat state and
// the files that only the chat used.

#include "state/AppModel.h"

#include "model/database/ArchiveCompactionCoordinator.h"
#include "model/ZudevError.h"
#include "platform/Identifiers.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"
#include "runtime/ravev/RavevRuntime.h"
#include "state/chats/Attachments.h"

#include <QDir>
#include <QFileInfo>

namespace {
// The capture folder is removed whole, so its path must be exactly one chat's folder: a UUID
// name directly under ComputerCaptures, never anything a stored id could point elsewhere.
void removeCaptureFolder(const QString& threadID)
{
    // An id that is not a UUID ends here, before it becomes part of any path.
    if (!isUUIDText(threadID)) return;
    const QString root = QDir::cleanPath(applicationSupportDirectory() + QStringLiteral("/ComputerCaptures"));
    const QString folder = QDir::cleanPath(computerCaptureDirectory(threadID));
    const QFileInfo info(folder);
    // Both paths were cleaned as text first, so dot segments and doubled slashes cannot hide a
    // different parent. A folder that comes out as ComputerCaptures/a/b has the parent
    // ComputerCaptures/a and is left alone.
    if (info.dir().path() != root || info.fileName() != threadID) return;
    // Tested before isDir(), which follows links and would answer for the target. Only the link
    // itself is removed; the folder it points to keeps its contents.
    if (info.isSymLink()) {
        QFile::remove(folder);
        return;
    }
    if (info.isDir()) QDir(folder).removeRecursively();
}
} // namespace

// Saves a configuration for the group that shows this chat if the group has none, so that the
// project no longer depends on its chats to be listed. It does this for whichever chat of the
// group is given, not just the last one. False means that saveProject failed, and both callers
// then leave the chat as it is. A chat found in no such group gives true.
bool AppModel::preserveProjectBeforeRemovingLastVisibleThread(const QString& threadID)
{
    for (const ProjectGroup& group : projectGroups()) {
        if (group.configuration) continue;
        const bool holds = std::any_of(group.threads.begin(), group.threads.end(),
                                       [&](const ChatThread& thread) { return thread.id == threadID; });
        if (!holds) continue;
        return saveProject(defaultProjectConfiguration(group));
    }
    return true;
}

void AppModel::scheduleArchiveCompaction(const QString& threadID)
{
    if (m_database) ArchiveCompactionCoordinator::shared().schedule(m_database->path(), threadID);
}

void AppModel::archiveThread(const QString& threadID, bool archived)
{
    QSet<QString> visited;
    archiveThread(threadID, archived, visited, nullptr, true);
}

// The report lists the chats this call really archived, root first, and the goals it paused. A
// team member that was archived before is not listed, so restoreArchive will not bring it back.
ArchiveReport AppModel::archiveThreadReporting(const QString& threadID)
{
    QSet<QString> visited;
    ArchiveReport report;
    archiveThread(threadID, true, visited, &report, true);
    return report;
}

// Undoes exactly what the report lists. The chats come first and the goals second, so a refused
// restore leaves the remaining goals paused.
void AppModel::restoreArchive(const ArchiveReport& report)
{
    for (const QString& threadID : report.archivedThreadIDs) {
        QSet<QString> visited;
        // The team is not walked: the report already names each member that changed, and a walk
        // would also restore members archived earlier. Each id therefore gets a fresh visited set.
        archiveThread(threadID, false, visited, nullptr, false);
        const auto found = std::find_if(m_threads.begin(), m_threads.end(),
                                        [&](const ChatThread& thread) { return thread.id == threadID; });
        // A restore the store refused stops here, with its text shown.
        if (found != m_threads.end() && found->archivedAt) return;
    }
    for (const QString& threadID : report.pausedGoalThreadIDs) {
        const std::optional<ThreadGoal>& goal = chatState(threadID).goal;
        // A goal that has left the paused state since the archiving keeps its newer status.
        if (goal && goal->status == GoalStatus::paused) setGoalStatus(GoalStatus::active, threadID);
    }
}

// The worker behind the archive and restore calls: it saves the row, then publishes it, then walks
// the team. A failure at the root returns before the team is reached. A failure in a member ends
// only that member's call, and the loop goes on with the next one.
void AppModel::archiveThread(const QString& threadID, bool archived, QSet<QString>& visited, ArchiveReport* report,
                             bool withTeam)
{
    // Stored teams could name each other in a circle: each chat is handled once.
    if (visited.contains(threadID)) return;
    visited.insert(threadID);
    const auto found = std::find_if(m_threads.begin(), m_threads.end(),
                                    [&](const ChatThread& thread) { return thread.id == threadID; });
    if (found == m_threads.end()) return;
    // The change is made on a copy, so a failed save leaves the list in memory as it was.
    ChatThread thread = *found;
    const bool selected = m_selectedThreadID == threadID;
    // A chat already in the wanted state keeps its archive date; its team is still walked.
    const bool changes = archived != thread.archivedAt.has_value();
    if (changes) {
        if (archived) {
            if (!preserveProjectBeforeRemovingLastVisibleThread(threadID)) return;
            // The selected chat's draft lives in the composer, which resetSelectionAfterRemoval
            // empties at the end. It must be written before that.
            if (selected) persistCurrentDraft();
            // The goal is paused whether or not a report was asked for; the null test comes last
            // and only guards the append.
            if (chatState(threadID).goal && chatState(threadID).goal->status == GoalStatus::active &&
                setGoalStatus(GoalStatus::paused, threadID) && report)
                report->pausedGoalThreadIDs.append(threadID);
            thread.archivedAt = Date::now();
        } else {
            thread.archivedAt.reset();
        }
        if (m_database) {
            try {
                m_database->save(thread);
            } catch (const ZudevError& error) {
                setErrorText(error.errorDescription());
                return;
            }
        }
        // Reached only after the save went through, so a refused chat never enters the report.
        if (report) report->archivedThreadIDs.append(threadID);
        if (archived) {
            stopTerminalProcess(threadID);
            m_services.browserSessions->remove(threadID);
            if (!chatState(threadID).busy) {
                // A busy chat keeps its turn; the turn's end hands it to the compaction.
                scheduleArchiveCompaction(threadID);
                // Dropping the memory of the draft is possible because it was written above. With
                // lastPersistedDraft unset, writeDraft has nothing to compare with and will not
                // skip the next draft as already stored.
                ChatState& state = mutableChatState(threadID);
                state.runtimeDisplay.reset();
                state.latestTurnChanges.reset();
                state.subagents.clear();
                state.reviewComments.clear();
                state.reviewRevision = 0;
                state.draftText.reset();
                state.draftAttachments.reset();
                state.lastPersistedDraft.reset();
                Q_EMIT chatStateChanged(threadID);
            }
        }
        // The list is read afresh instead of written through the iterator found above, since the
        // calls in between could have replaced it.
        QList<ChatThread> threads = m_threads;
        for (ChatThread& existing : threads)
            if (existing.id == threadID) existing = thread;
        setThreads(std::move(threads));
    }

    if (withTeam) {
        // The copy keeps the loop's iterators valid even if a nested call replaces m_agentTeams.
        const QList<AgentTeam> teams = m_agentTeams;
        for (const AgentTeam& team : teams) {
            if (team.rootThreadID != threadID) continue;
            for (const AgentTeamMember& member : team.members)
                archiveThread(member.threadID, archived, visited, report, true);
        }
    }
    // The selection is read again here, after the team walk, because a nested call may already
    // have cleared it.
    if (archived && m_selectedThreadID == threadID) resetSelectionAfterRemoval(true);
}

// Empties everything shown for the selected chat. Archiving passes true and gets the additional
// resets further down; deletion passes false.
void AppModel::resetSelectionAfterRemoval(bool archived)
{
    m_activeCloudImportTask.cancel();
    m_activeCloudImportTask = BackgroundTask();
    ++m_selectionGeneration;
    setOlderMessagesLoading(false);
    // The selection goes before the composer is emptied. With no chat selected, scheduleDraftSave
    // and persistCurrentDraft return at once, so the empty text cannot be stored as the old chat's
    // draft.
    setSelectedThreadID(std::nullopt);
    setMessages({});
    setHasOlderMessages(false);
    setSelectedMessagesLoadState(MessageLoadState::idle());
    if (!m_turnChangesByMessage.isEmpty()) {
        m_turnChangesByMessage.clear();
        Q_EMIT turnChangesByMessageChanged();
    }
    setComposer(QString());
    setDraftAttachments({});
    if (archived) {
        if (!m_attachmentsByMessage.isEmpty()) {
            m_attachmentsByMessage.clear();
            Q_EMIT attachmentsByMessageChanged();
        }
        setHiddenMessageCount(0);
        setOlderPageAnchorID(std::nullopt);
    }
    UserDefaults::shared().remove(QStringLiteral("lastSelectedThreadID"));
}

// Ends the chat's work in steps: tasks first, then the runtime, then the fields that describe a
// running turn, and last the terminal and the browser session.
void AppModel::forgetTurnState(const QString& threadID)
{
    if (m_cloudRequestedThreadIDs.remove(threadID)) Q_EMIT cloudRequestedThreadIDsChanged();
    {
        // This reference lives only inside the block. The state is fetched again after
        // releaseRuntime, so no reference is held across that call.
        ChatState& state = mutableChatState(threadID);
        for (BackgroundTask* task : {&state.checkpointSaveTask, &state.recoveryTask, &state.preparationTask,
                                     &state.liveMetricTask, &state.goalTimerTask}) {
            task->cancel();
            *task = BackgroundTask();
        }
        state.providerSessionID.reset();
        state.providerFinalCandidate.reset();
        state.resuming = false;
        state.recoveryAttempts = 0;
        state.providerCompletion.reset();
        state.interruptedCheckpoint.reset();
        state.turnHadToolAction = false;
        state.liveTurnMetrics.reset();
        state.remoteAuthenticationPreparationID.reset();
        state.automaticGoalTurn = false;
        state.automaticGoalID.reset();
    }
    if (const std::shared_ptr<ChatRuntime> runtime = releaseRuntime(threadID, false)) runtime->cancel();
    ChatState& state = mutableChatState(threadID);
    state.busy = false;
    state.completing = false;
    state.turnBaseline.reset();
    state.turnMessageID.reset();
    state.memoryTurnInput.reset();
    state.runtimeDisplay.reset();
    state.latestTurnChanges.reset();
    state.subagents.clear();
    state.reviewComments.clear();
    Q_EMIT chatStateChanged(threadID);
    stopTerminalProcess(threadID);
    m_services.browserSessions->remove(threadID);
}

void AppModel::deleteThread(const QString& threadID)
{
    // A copy: callers pass ids read from the chat list, which the deletion reloads.
    const QString id = threadID;
    QSet<QString> visited;
    deleteThread(id, visited);
}

// Members are deleted before their root, the reverse of the archive order. For each chat the work
// is stopped first, then the file paths are gathered, the rows deleted, the files checked and the
// lists reloaded.
void AppModel::deleteThread(const QString& threadID, QSet<QString>& visited)
{
    if (visited.contains(threadID)) return;
    visited.insert(threadID);
    if (!preserveProjectBeforeRemovingLastVisibleThread(threadID)) return;
    // A copy, since each member's deletion runs reload() while this loop is still going.
    const QList<AgentTeam> teams = m_agentTeams;
    for (const AgentTeam& team : teams) {
        if (team.rootThreadID != threadID) continue;
        for (const AgentTeamMember& member : team.members) deleteThread(member.threadID, visited);
    }
    forgetTurnState(threadID);
    const bool selected = m_selectedThreadID == threadID;
    // The pending save is dropped and not flushed: the draft goes with the chat.
    if (selected) m_draftSaveTask.cancel();

    // Every file the chat named: its messages', its draft's (stored and in memory) and its
    // queued messages'. Each goes only when nothing left in the store still names it.
    QStringList files;
    // Files added within the save delay may be named only here and not yet in the stored draft.
    if (selected)
        for (const DraftAttachment& attachment : m_draftAttachments) files.append(attachment.localPath);
    for (const DraftAttachment& attachment : chatState(threadID).draftAttachments.value_or(QList<DraftAttachment>()))
        files.append(attachment.localPath);
    if (m_database) {
        try {
            // These paths can be read only while the rows exist, so all three lookups come before
            // the deletion.
            for (const DraftAttachment& attachment : m_database->draft(threadID).attachments)
                files.append(attachment.localPath);
            for (const QueuedMessage& message : m_database->queuedMessages(threadID))
                for (const DraftAttachment& attachment : message.attachments) files.append(attachment.localPath);
            for (const ChatAttachment& attachment : m_database->attachments(threadID)) files.append(attachment.localPath);
            m_database->deleteThread(threadID);
        } catch (const ZudevError& error) {
            setErrorText(error.errorDescription());
            return;
        }
        files.removeDuplicates();
        for (const QString& path : std::as_const(files)) {
            try {
                // Runs after the chat's rows are gone; before that, they would themselves count as
                // a use of the file.
                AttachmentStore::removeUnreferencedFile(path, *m_database);
            } catch (const ZudevError& error) {
                setErrorText(error.errorDescription());
                return;
            }
        }
    }
    removeCaptureFolder(threadID);
    try {
        reload();
    } catch (const ZudevError& error) {
        setErrorText(error.errorDescription());
    }
    if (m_selectedThreadID == threadID) resetSelectionAfterRemoval(false);
    // Cleared this late because the draft's attachments in this state were needed for the file
    // list above.
    ChatState& state = mutableChatState(threadID);
    state.draftText.reset();
    state.draftAttachments.reset();
    state.reviewRevision = 0;
    Q_EMIT chatStateChanged(threadID);
}
