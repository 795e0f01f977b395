/*
 * Switches the model to another chat and fills its view from the database, reading on a pool
 * thread and changing state on the main thread. selectThread empties the view, then the worker
 * hands over the draft, the newest messages, the queue and finally review comments and turn
 * changes. Each step first checks that the same selection still stands, and revision counters let
 * newer edits win over stored data. loadOlderMessages later puts further pages in front, one at a
 * time. The setters at the end signal a change only when the value differs, except setMessages.
 */
#include "state/AppModel.h"

#include "platform/MainQueue.h"
#include "platform/UserDefaults.h"
#include "model/ZudevError.h"

#include <QRunnable>
#include <QThreadPool>

namespace {
// Above the pool's default, as work the user is waiting for.
constexpr int userInitiatedPriority = 1;

QStringList messageIDs(const QList<ChatMessage>& messages)
{
    QStringList ids;
    ids.reserve(messages.size());
    for (const ChatMessage& message : messages) ids.append(message.id);
    return ids;
}

// One more message than a page is read: it only proves that older ones exist.
QList<ChatMessage> newestPage(const QList<ChatMessage>& messages)
{
    // The list runs from oldest to newest, so the surplus is cut from the front: with a page of 50
    // and 51 messages read, mid(1) drops the oldest.
    return messages.size() > AppModel::messagePageSize ? messages.mid(messages.size() - AppModel::messagePageSize)
                                                       : messages;
}

// Jobs in the shared pool may overlap and finish in another order than they started, so their
// results must be checked against the current selection.
void runInBackground(std::function<void()> work)
{
    QThreadPool::globalInstance()->start(std::move(work), userInitiatedPriority);
}
} // namespace

// What a first-page load was started under: results apply only while these still hold.
struct AppModel::FirstPageRequest {
    // The worker opens its own Database on this path instead of using m_database.
    QString path;
    QString threadID;
    int generation = 0;
    // This counter, the composer text and the attachments are compared together in
    // applyStoredDraft; a difference in one of them discards the stored draft.
    int composerMutationRevision = 0;
    QString composer;
    QList<DraftAttachment> draftAttachments;
    // True when the chat already has draft text or attachments in memory; the stored draft is then
    // not read at all.
    bool draftInMemory = false;
    // The queue and the review comments have separate counters, so an edit to one does not discard
    // the stored value of the other.
    int queuedRevision = 0;
    int reviewRevision = 0;
};

// One object is handed over twice. While the main thread reads the first four fields in
// applyFirstPage, the worker may still be filling comments, latest and changes. So applyFirstPage
// must not touch those three, and the worker must not change the first four after their hand-over.
struct AppModel::FirstPage {
    QList<ChatMessage> page;
    QHash<QString, QList<ChatAttachment>> attachments;
    bool hasOlder = false;
    qint64 total = 0;
    QList<ReviewComment> comments;
    std::optional<TurnChanges> latest;
    QHash<QString, TurnChanges> changes;
};

// Unlike FirstPage, this is complete before it is handed to the main thread.
struct AppModel::OlderPage {
    QList<ChatMessage> page;
    bool hasOlder = false;
    QHash<QString, QList<ChatAttachment>> attachments;
    QHash<QString, TurnChanges> changes;
};

// Makes an unarchived chat the current one; an unknown or archived id changes nothing. The old
// chat's draft is put away before the selection moves, and the view is emptied before the new
// chat's results can arrive.
void AppModel::selectThread(const QString& id)
{
    const auto chat = std::find_if(m_threads.begin(), m_threads.end(),
                                   [&](const ChatThread& thread) { return thread.id == id && !thread.archivedAt; });
    if (chat == m_threads.end()) return;
    const ChatThread thread = *chat;
    // Selecting the current chat again keeps its messages and draft and starts no load.
    if (m_selectedThreadID == id) {
        setThreadReady(id, false);
        return;
    }
    m_activeCloudImportTask.cancel();
    m_activeCloudImportTask = BackgroundTask();
    if (m_selectedThreadID) {
        // Left before its stored draft arrived and never edited: keeping the empty composer in
        // memory would hide the stored draft on the way back, and the next edit would replace it.
        ChatState& previous = mutableChatState(*m_selectedThreadID);
        const bool draftNeverShown = !previous.draftText && !previous.draftAttachments &&
                                     !previous.lastPersistedDraft && m_composer.isEmpty() &&
                                     m_draftAttachments.isEmpty();
        if (!draftNeverShown) {
            previous.draftText = m_composer;
            previous.draftAttachments = m_draftAttachments;
        }
        // Must run while m_selectedThreadID and the composer still belong to the chat being left;
        // both are replaced below.
        persistCurrentDraft();
    }
    // The store is read while the new chat's view is made: the request's other fields are set
    // below, before any of its results can reach this thread.
    const auto request = std::make_shared<FirstPageRequest>();
    if (m_database) {
        const ChatState& state = chatState(id);
        request->path = m_database->path();
        request->threadID = id;
        request->draftInMemory = state.draftText.has_value() || state.draftAttachments.has_value();
        startFirstPageLoad(request);
    }
    setSelectedThreadID(id);
    setSelectedMessagesLoadState(MessageLoadState::loading());
    setThreadReady(id, false);
    restartActiveCloudImportPolling();
    // From here on, results of earlier loads no longer pass isCurrentSelection.
    ++m_selectionGeneration;
    // An older-page load still under way for the previous selection will return before clearing
    // this flag, so it is cleared here; otherwise loadOlderMessages would stay blocked.
    setOlderMessagesLoading(false);

    setMessages({});
    if (!m_attachmentsByMessage.isEmpty()) {
        m_attachmentsByMessage.clear();
        Q_EMIT attachmentsByMessageChanged();
    }
    if (!m_turnChangesByMessage.isEmpty()) {
        m_turnChangesByMessage.clear();
        Q_EMIT turnChangesByMessageChanged();
    }
    setHasOlderMessages(false);
    setHiddenMessageCount(0);
    // A leftover anchor would make loadOlderMessages refuse to run in the new chat.
    setOlderPageAnchorID(std::nullopt);

    UserDefaults::shared().set(QStringLiteral("lastSelectedThreadID"), id);

    const ChatState& state = chatState(id);
    // A draft in memory shows at once; without one the composer is empty until applyStoredDraft
    // runs.
    setComposer(state.draftText.value_or(QString()));
    setDraftAttachments(state.draftAttachments.value_or(QList<DraftAttachment>()));
    setSelectedHostID(thread.hostID);
    loadRavevModels(thread.accountID, thread.hostID);

    // The view has already been emptied, so the chat opens with its in-memory draft and a failed
    // load state.
    if (!m_database) {
        setSelectedMessagesLoadState(MessageLoadState::failed(QStringLiteral("Base locale indisponible.")));
        return;
    }
    // Taken after the composer was set for this chat. Read any earlier, `composer` would hold the
    // previous chat's text, and applyStoredDraft would take the difference for typing and drop the
    // stored draft.
    request->generation = m_selectionGeneration;
    request->composerMutationRevision = m_composerMutationRevision;
    request->composer = m_composer;
    request->draftAttachments = m_draftAttachments;
    request->queuedRevision = state.queuedRevision;
    request->reviewRevision = state.reviewRevision;
}

void AppModel::startFirstPageLoad(const std::shared_ptr<const FirstPageRequest>& request)
{
    // Each phase is handed to the main thread as soon as it is read, in order; a failure ends
    // the load after the phases already handed over. The worker reads only what it was given
    // here; the request itself is read on the main thread, by the phases.
    QPointer<AppModel> self(this);
    // Wraps a step for the main thread. The model's existence is tested there, just before the
    // step runs, and the shared request stays alive as long as a step needs it.
    auto apply = [self, request](std::function<void(AppModel&, const FirstPageRequest&)> step) {
        postToMain([self, request, step = std::move(step)] {
            if (self) step(*self, *request);
        });
    };
    runInBackground([path = request->path, threadID = request->threadID, draftInMemory = request->draftInMemory, apply] {
        try {
            Database store(path, true);
            if (!draftInMemory) {
                const Database::Draft draft = store.draft(threadID);
                apply([draft](AppModel& model, const FirstPageRequest& request) { model.applyStoredDraft(request, draft); });
            }
            auto page = std::make_shared<FirstPage>();
            const QList<ChatMessage> recent = store.recentMessages(threadID, messagePageSize + 1);
            page->page = newestPage(recent);
            // With a page of 50, 51 messages read mean that older ones exist; exactly 50 mean that
            // the page reaches the start of the chat.
            page->hasOlder = recent.size() > messagePageSize;
            page->total = store.messageCount(threadID);
            const QStringList ids = messageIDs(page->page);
            page->attachments = store.attachments(ids);
            apply([page](AppModel& model, const FirstPageRequest& request) { model.applyFirstPage(request, *page); });

            const QList<QueuedMessage> queued = store.queuedMessages(threadID);
            apply([queued](AppModel& model, const FirstPageRequest& request) { model.applyQueue(request, queued); });

            // Read last, so the messages can be shown without waiting for review comments and turn
            // changes.
            page->comments = store.reviewComments(threadID);
            page->latest = store.latestTurnChanges(threadID);
            page->changes = store.turnChanges(ids);
            apply([page](AppModel& model, const FirstPageRequest& request) { model.applyReviewAndChanges(request, *page); });
        } catch (const ZudevError& error) {
            const QString text = error.errorDescription();
            apply([text](AppModel& model, const FirstPageRequest& request) {
                model.failSelectionLoad(request.threadID, request.generation, text);
            });
        }
    });
}

bool AppModel::isCurrentSelection(const QString& threadID, int generation) const
{
    // The id alone is not enough: going from A to B and back to A raises the generation from 1 to
    // 3, so results of the first visit to A are dropped although the id matches again.
    return m_selectedThreadID == threadID && m_selectionGeneration == generation;
}

void AppModel::applyStoredDraft(const FirstPageRequest& request, const Database::Draft& draft)
{
    // Anything typed since the selection wins over the stored draft.
    if (!isCurrentSelection(request.threadID, request.generation) ||
        m_composerMutationRevision != request.composerMutationRevision || m_composer != request.composer ||
        m_draftAttachments != request.draftAttachments)
        return;
    ChatState& state = mutableChatState(request.threadID);
    // Set even when there is nothing to show: it marks the stored draft as arrived, so
    // selectThread will keep an emptied composer as a real draft when the chat is left.
    state.lastPersistedDraft = DraftSnapshot{draft.text, draft.attachments};
    // An identical draft must not raise composerLoadRevision, which here counts only loads that
    // replace the composer's content.
    if (m_composer == draft.text && m_draftAttachments == draft.attachments) return;
    ++state.composerLoadRevision;
    setComposer(draft.text);
    setDraftAttachments(draft.attachments);
    Q_EMIT chatStateChanged(request.threadID);
}

void AppModel::applyFirstPage(const FirstPageRequest& request, const FirstPage& page)
{
    if (!isCurrentSelection(request.threadID, request.generation)) return;
    // Messages a turn added while the page was read stay after it.
    QSet<QString> pageIDs;
    // A page of m1, m2, m3 with m3, m4 already in memory gives m1, m2, m3, m4; for m3 the stored
    // copy is the one kept.
    for (const ChatMessage& message : page.page) pageIDs.insert(message.id);
    QList<ChatMessage> messages = page.page;
    for (const ChatMessage& message : m_messages)
        if (!pageIDs.contains(message.id)) messages.append(message);
    setMessages(std::move(messages));
    mergeAttachments(page.attachments);
    setHasOlderMessages(page.hasOlder);
    // Needs the merged list, so it comes after setMessages. With 120 stored and 50 shown, 70 are
    // hidden. Messages added after the count could make the difference negative, hence the floor
    // of zero.
    setHiddenMessageCount(int(std::max<qint64>(0, page.total - m_messages.size())));
    setSelectedMessagesLoadState(MessageLoadState::idle());
}

void AppModel::applyQueue(const FirstPageRequest& request, const QList<QueuedMessage>& queued)
{
    if (!isCurrentSelection(request.threadID, request.generation)) return;
    ChatState& state = mutableChatState(request.threadID);
    // A queue changed since the selection is newer than the one read, so the stored queue is
    // dropped.
    if (state.queuedRevision != request.queuedRevision) return;
    state.queuedMessages = queued;
    Q_EMIT chatStateChanged(request.threadID);
}

void AppModel::applyReviewAndChanges(const FirstPageRequest& request, const FirstPage& page)
{
    if (!isCurrentSelection(request.threadID, request.generation)) return;
    ChatState& state = mutableChatState(request.threadID);
    if (state.reviewRevision == request.reviewRevision) state.reviewComments = page.comments;
    mergeTurnChanges(page.changes);
    if (page.latest) {
        // On equal times the stored record replaces the one in memory; only a strictly newer one
        // in memory stays.
        if (!state.latestTurnChanges || state.latestTurnChanges->capturedAt <= page.latest->capturedAt)
            state.latestTurnChanges = page.latest;
        // A running turn's sub-agents are live; the stored ones are of an earlier turn.
        if (!state.busy) state.subagents = page.latest->subagents.value_or(QList<SubagentRecord>());
    }
    Q_EMIT chatStateChanged(request.threadID);
}

void AppModel::failSelectionLoad(const QString& threadID, int generation, const QString& text)
{
    // A failure in a chat the user has already left is not reported.
    if (!isCurrentSelection(threadID, generation)) return;
    setSelectedMessagesLoadState(MessageLoadState::failed(text));
    setErrorText(text);
}

// Reads the page before the first message shown. An anchor left by the previous page blocks the
// next one until it is cleared, which setOlderPageAnchorIDValue does when given an empty string.
void AppModel::loadOlderMessages()
{
    if (!m_hasOlderMessages || m_olderMessagesLoading || m_olderPageAnchorID || !m_selectedThreadID ||
        m_messages.isEmpty() || !m_database)
        return;
    // Copied, because the list may change while the worker reads; applyOlderPage compares its id
    // with the first message at that time.
    const ChatMessage anchor = m_messages.first();
    setOlderMessagesLoading(true);
    const QString path = m_database->path();
    const QString threadID = *m_selectedThreadID;
    const int generation = m_selectionGeneration;
    QPointer<AppModel> self(this);
    runInBackground([self, path, threadID, anchor, generation] {
        try {
            Database store(path, true);
            OlderPage older;
            const QList<ChatMessage> read = store.olderMessages(threadID, anchor, messagePageSize + 1);
            older.page = newestPage(read);
            older.hasOlder = read.size() > messagePageSize;
            const QStringList ids = messageIDs(older.page);
            older.attachments = store.attachments(ids);
            older.changes = store.turnChanges(ids);
            postToMain([self, threadID, generation, anchor, older] {
                if (self) self->applyOlderPage(threadID, generation, anchor, older);
            });
        } catch (const ZudevError& error) {
            const QString text = error.errorDescription();
            postToMain([self, threadID, generation, text] {
                if (!self || !self->isCurrentSelection(threadID, generation)) return;
                self->setOlderMessagesLoading(false);
                self->setErrorText(text);
            });
        }
    });
}

void AppModel::applyOlderPage(const QString& threadID, int generation, const ChatMessage& anchor,
                              const OlderPage& older)
{
    if (!isCurrentSelection(threadID, generation)) return;
    // Cleared before the anchor test, so a page that is discarded does not leave loading switched
    // on.
    setOlderMessagesLoading(false);
    // The page ends just before the anchor. If another message is now first, putting the page in
    // front could leave a gap or repeat messages.
    if (m_messages.isEmpty() || m_messages.first().id != anchor.id) return;
    // Done even for an empty page, so that a chat with nothing older stops offering more.
    setHasOlderMessages(older.hasOlder);
    if (older.page.isEmpty()) return;
    mergeAttachments(older.attachments);
    mergeTurnChanges(older.changes);
    // Set before messagesChanged, so listeners to that signal can already see which message was
    // first before the page was added.
    setOlderPageAnchorID(anchor.id);
    m_messages = older.page + m_messages;
    Q_EMIT messagesChanged();
    // With 70 hidden, a page of 50 leaves 20. The floor covers a page larger than the remaining
    // count.
    setHiddenMessageCount(std::max(0, m_hiddenMessageCount - int(older.page.size())));
}

void AppModel::mergeAttachments(const QHash<QString, QList<ChatAttachment>>& attachments)
{
    if (attachments.isEmpty()) return;
    // Entries for the same message are overwritten, with no comparison of age as in
    // mergeTurnChanges.
    m_attachmentsByMessage.insert(attachments);
    Q_EMIT attachmentsByMessageChanged();
}

void AppModel::mergeTurnChanges(const QHash<QString, TurnChanges>& changes)
{
    if (changes.isEmpty()) return;
    for (auto it = changes.begin(); it != changes.end(); ++it) {
        // A record published by a turn that just finished is not replaced by an older stored one.
        const auto current = m_turnChangesByMessage.constFind(it.key());
        // Equal times keep the record in memory, the opposite of the rule for latestTurnChanges in
        // applyReviewAndChanges.
        if (current != m_turnChangesByMessage.constEnd() && current->capturedAt >= it->capturedAt) continue;
        m_turnChangesByMessage.insert(it.key(), *it);
    }
    Q_EMIT turnChangesByMessageChanged();
}

// Published selection state

void AppModel::setSelectedThreadID(const std::optional<QString>& id)
{
    if (id == m_selectedThreadID) return;
    m_selectedThreadID = id;
    Q_EMIT selectedThreadIDChanged();
}

void AppModel::setSelectedHostID(const std::optional<QString>& id)
{
    if (id == m_selectedHostID) return;
    m_selectedHostID = id;
    Q_EMIT selectedHostIDChanged();
}

void AppModel::setSelectedMessagesLoadState(const MessageLoadState& state)
{
    if (state == m_selectedMessagesLoadState) return;
    m_selectedMessagesLoadState = state;
    Q_EMIT selectedMessagesLoadStateChanged();
}

void AppModel::setMessages(QList<ChatMessage> messages)
{
    // No comparison with the old list: messagesChanged is emitted even when an empty list replaces
    // an empty one.
    m_messages = std::move(messages);
    Q_EMIT messagesChanged();
}

void AppModel::setHasOlderMessages(bool value)
{
    if (value == m_hasOlderMessages) return;
    m_hasOlderMessages = value;
    Q_EMIT hasOlderMessagesChanged();
}

void AppModel::setHiddenMessageCount(int count)
{
    if (count == m_hiddenMessageCount) return;
    m_hiddenMessageCount = count;
    Q_EMIT hiddenMessageCountChanged();
}

void AppModel::setOlderPageAnchorID(const std::optional<QString>& id)
{
    if (id == m_olderPageAnchorID) return;
    m_olderPageAnchorID = id;
    Q_EMIT olderPageAnchorIDChanged();
}

void AppModel::setOlderPageAnchorIDValue(const QString& id)
{
    // An empty string stands for no anchor, and clearing it lets loadOlderMessages run again.
    setOlderPageAnchorID(id.isEmpty() ? std::nullopt : std::optional<QString>(id));
}

void AppModel::setOlderMessagesLoading(bool loading)
{
    if (loading == m_olderMessagesLoading) return;
    m_olderMessagesLoading = loading;
    Q_EMIT olderMessagesLoadingChanged();
}

void AppModel::setDraftAttachments(const QList<DraftAttachment>& attachments)
{
    if (attachments == m_draftAttachments) return;
    m_draftAttachments = attachments;
    Q_EMIT draftAttachmentsChanged();
}
