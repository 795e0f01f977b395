// The message queue: messages typed while a chat is busy, edited, moved and removed, and handed
// to the send path one by one whenever the chat is idle.

#include "state/AppModel.h"

#include "model/ZudevError.h"
#include "platform/Clock.h"
#include "state/chats/Attachments.h"

#include <QPointer>

namespace {
// A head handed to the send path is not offered again before this, whatever the chat does.
constexpr double dispatchHoldSeconds = 20;
} // namespace

// Accepts a message only while the selected chat is busy. False means nothing was queued and the
// composer keeps its content.
bool AppModel::queueComposerMessage(const QString& text, const std::optional<ImageGenerationRequest>& imageRequest)
{
    if (!m_selectedThreadID) return false;
    const QString threadID = *m_selectedThreadID;
    if (!chatState(threadID).busy || !availableThread(threadID) || !m_database) return false;

    const QList<ReviewComment> comments = chatState(threadID).reviewComments;
    // The pending review comments become part of the queued text. A message may have no text as
    // long as it has attachments.
    const QString queuedText = reviewPrompt(comments, text.trimmed());
    if (queuedText.isEmpty() && m_draftAttachments.isEmpty()) return false;

    // A draft save still pending must not write back, after the fact, the text that is about to be
    // queued.
    m_draftSaveTask.cancel();
    m_draftSaveTask = BackgroundTask();
    QStringList reviewIDs;
    for (const ReviewComment& comment : comments) reviewIDs.append(comment.id);
    QueuedMessage queued;
    try {
        queued = m_database->enqueueMessage(threadID, queuedText, m_draftAttachments, imageRequest, reviewIDs, true);
    } catch (const ZudevError& error) {
        setErrorText(error.errorDescription());
        return false;
    }

    ChatState& state = mutableChatState(threadID);
    ++state.queuedRevision;
    // The chat's copy grows only after the store has accepted the message, and it takes the record
    // the store returned.
    state.queuedMessages.append(queued);
    // dispatchQueuedMessages visits only the chats in this set; a chat left out would keep its
    // queue unsent.
    m_queuedThreadIDsCache.insert(threadID);
    clearSentComposer(state);
    Q_EMIT chatStateChanged(threadID);
    queuedMessageDidChange(threadID);
    return true;
}

void AppModel::editQueuedMessage(const QString& id, const QString& threadID, const QString& text)
{
    const QList<QueuedMessage>& queue = chatState(threadID).queuedMessages;
    const auto found =
        std::find_if(queue.begin(), queue.end(), [&](const QueuedMessage& message) { return message.id == id; });
    // Blank text is ignored and does not remove the message. Trimming serves this test only: the
    // text is stored with its spaces as typed.
    if (found == queue.end() || text.trimmed().isEmpty()) return;
    if (m_database) {
        try {
            m_database->updateQueuedMessage(id, text);
        } catch (const ZudevError& error) {
            setErrorText(error.errorDescription());
            return;
        }
    }
    ChatState& state = mutableChatState(threadID);
    ++state.queuedRevision;
    for (QueuedMessage& message : state.queuedMessages)
        if (message.id == id) message.text = text;
    Q_EMIT chatStateChanged(threadID);
    queuedMessageDidChange(threadID);
}

void AppModel::moveQueuedMessage(const QString& id, const QString& threadID, int offset)
{
    // Moves go one place at a time, and the order is the store's affair, so without a database
    // there is nothing to move.
    if ((offset != -1 && offset != 1) || !m_database) return;
    QList<QueuedMessage> reloaded;
    try {
        m_database->moveQueuedMessage(id, threadID, offset);
        // The whole queue is read back so that the chat shows the order the store settled on, and
        // does not work it out a second time.
        reloaded = m_database->queuedMessages(threadID);
    } catch (const ZudevError& error) {
        setErrorText(error.errorDescription());
        return;
    }
    ChatState& state = mutableChatState(threadID);
    ++state.queuedRevision;
    state.queuedMessages = reloaded;
    Q_EMIT chatStateChanged(threadID);
    queuedMessageDidChange(threadID);
}

// Attachment files are given up only on request. The send path passes false, because the message
// that was sent still uses them.
void AppModel::removeQueuedMessage(const QString& id, const QString& threadID, bool discardAttachments)
{
    QStringList discarded;
    if (m_database) {
        try {
            if (discardAttachments) {
                // The paths have to be collected before the row is deleted, as they are read from
                // it.
                for (const QueuedMessage& message : m_database->queuedMessages(threadID))
                    if (message.id == id)
                        for (const DraftAttachment& attachment : message.attachments) discarded.append(attachment.localPath);
            }
            m_database->deleteQueuedMessage(id);
        } catch (const ZudevError& error) {
            setErrorText(error.errorDescription());
            return;
        }
    }
    ChatState& state = mutableChatState(threadID);
    ++state.queuedRevision;
    state.queuedMessages.removeIf([&](const QueuedMessage& message) { return message.id == id; });
    Q_EMIT chatStateChanged(threadID);
    if (m_database) {
        try {
            // The chat leaves the set only when the store has no more messages for it; with others
            // still waiting it must go on being visited.
            if (m_database->queuedMessages(threadID).isEmpty()) m_queuedThreadIDsCache.remove(threadID);
        } catch (const ZudevError& error) {
            setErrorText(error.errorDescription());
            return;
        }
    }
    queuedMessageDidChange(threadID);
    if (!m_database) return;
    // A file may also be named by a sent message, a draft or another queued message (a branch
    // shares its source's files): only the reference-checked deletion may remove it.
    for (const QString& path : discarded) {
        try {
            // A failure here only leaves a file behind; the message itself is already gone, so it
            // is not reported.
            AttachmentStore::removeUnreferencedFile(path, *m_database);
        } catch (const ZudevError&) {
        }
    }
}

bool AppModel::isGeneratingImage(const QString& threadID) const
{
    const ChatState& state = chatState(threadID);
    // Both are needed: cancelAutomaticGoalTurn, for one, ends a turn by clearing busy without
    // touching the request.
    return state.imageRequest.has_value() && state.busy;
}

// Offers at most one message per chat on each call, the head of its queue. The rest wait for later
// calls, such as the one settleFinishedTurn makes after a successful turn.
void AppModel::dispatchQueuedMessages()
{
    if (!m_database || m_queuedThreadIDsCache.isEmpty()) return;
    // A copy, because removeQueuedMessage can take chats out of the set during the loop.
    const QSet<QString> snapshot = m_queuedThreadIDsCache;
    for (const QString& threadID : snapshot) {
        if (!m_database) return;
        if (!availableThread(threadID)) continue;
        const ChatState& state = chatState(threadID);
        if (state.busy || state.completing) continue;
        // With a head handed over at 12:00:00, a call at 12:00:05 skips the chat; from 12:00:20 on
        // it is considered again.
        if (state.queuedDispatchAfter && Date::now() < *state.queuedDispatchAfter) continue;
        QList<QueuedMessage> queue;
        try {
            queue = m_database->queuedMessages(threadID);
        } catch (const ZudevError&) {
            continue;
        }
        if (queue.isEmpty()) continue;
        const QueuedMessage head = queue.first();

        std::optional<ChatMessage> sent;
        try {
            // The head is sent under its queued id, so a message found with that id shows that an
            // earlier dispatch got through but its queue row was not removed.
            sent = m_database->message(head.id);
        } catch (const ZudevError&) {
        }
        if (sent) {
            // Stored under the queued id already: sent once, never twice.
            removeQueuedMessage(head.id, threadID, false);
            continue;
        }
        QList<MessageHead> newest;
        try {
            newest = m_database->recentMessageHeads(threadID, 1);
        } catch (const ZudevError&) {
        }
        // An unanswered user message (an interrupted turn) holds the queue until it is answered.
        if (!newest.isEmpty() && newest.last().role == QStringLiteral("user")) continue;

        // Set before the call, so that a dispatch set off while the message is being sent does not
        // offer the same head again.
        mutableChatState(threadID).queuedDispatchAfter = Date::now().addingSeconds(dispatchHoldSeconds);
        QPointer<AppModel> self(this);
        const QString headID = head.id;
        // The row leaves the queue only when this callback runs. If it never does, the message
        // stays queued and can be offered again once the hold has run out.
        sendMessage(head.text, threadID, false,
                    [self, threadID, headID] {
                        if (!self) return;
                        self->mutableChatState(threadID).queuedDispatchAfter.reset();
                        self->removeQueuedMessage(headID, threadID, false);
                    },
                    head.id, head.imageRequest, head.attachments);
    }
}

// Called after each change to a queue. A chat on a remote machine is marked for sending; a local
// one has nowhere to send its queue and is marked as synced straight away.
void AppModel::queuedMessageDidChange(const QString& threadID)
{
    if (!m_database) return;
    qint64 revision = 0;
    try {
        revision = m_database->queuedMessageSyncRevision(threadID);
    } catch (const ZudevError&) {
        return;
    }
    const auto thread = std::find_if(m_threads.begin(), m_threads.end(),
                                     [&](const ChatThread& candidate) { return candidate.id == threadID; });
    if (thread == m_threads.end()) return;
    const std::optional<Host> machine = host(*thread);
    if (!machine) return;
    if (machine->sshAlias) {
        m_remoteQueueDirtyIDsCache.insert(threadID);
        // A new change does not wait out the delay left by an earlier failed attempt.
        mutableChatState(threadID).remoteQueueRetryAfter.reset();
        // With automatic refresh off, the chat just stays marked as dirty.
        if (m_cloudAutoRefreshEnabled) syncRemoteQueue(threadID);
        return;
    }
    try {
        m_database->markQueuedMessagesSynced(threadID, revision);
    } catch (const ZudevError&) {
    }
    m_remoteQueueDirtyIDsCache.remove(threadID);
}
