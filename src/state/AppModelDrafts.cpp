/*
 * Keeps the unsent text, attachments and review remarks of each chat in step with the database.
 * Edits to the selected chat go through a delayed save that restarts on each change, while other
 * chats are written at once. Both paths end in writeDraft, which records the last stored snapshot
 * in the chat state; that snapshot is what later calls compare against to skip needless writes.
 * Review remarks are stored first, then read back and published with a new revision.
 */
#include "state/AppModel.h"

#include "platform/Clock.h"
#include "platform/Identifiers.h"
#include "model/ZudevError.h"
#include "state/Attachments.h"

#include <QMimeData>

namespace {
constexpr double draftSaveDelay = 0.35;
const QString noStoreText = QStringLiteral("Base locale indisponible.");
} // namespace

// Drafts

bool AppModel::containsThread(const QString& threadID) const
{
    return std::any_of(m_threads.begin(), m_threads.end(), [&](const ChatThread& thread) { return thread.id == threadID; });
}

void AppModel::updateComposerDraft(const QString& text, const QString& threadID)
{
    if (!containsThread(threadID)) return;
    if (m_selectedThreadID == threadID) {
        // The revision rises only when the text really differs, so setting the same text again
        // does not count as an edit.
        if (m_composer != text) ++m_composerMutationRevision;
        setComposer(text);
        scheduleDraftSave();
        return;
    }
    // The composer fields belong to the selected chat, so another chat's text goes into its own
    // state and is written without delay, together with the attachments that state holds.
    ChatState& state = mutableChatState(threadID);
    state.draftText = text;
    writeDraft(threadID, DraftSnapshot{text, state.draftAttachments.value_or(QList<DraftAttachment>())});
}

// Compares with the last stored snapshot. With nothing stored yet, typing "a" needs a write; once
// "a" is stored, clearing the composer needs one too, because the empty draft differs from "a".
bool AppModel::draftNeedsWrite(const QString& threadID, const DraftSnapshot& draft) const
{
    const std::optional<DraftSnapshot>& persisted = chatState(threadID).lastPersistedDraft;
    if (persisted) return *persisted != draft;
    // A chat without a known draft and an empty composer has nothing to store.
    return !draft.text.isEmpty() || !draft.attachments.isEmpty();
}

void AppModel::scheduleDraftSave()
{
    // Cancelling comes before the early returns. If "ab" is stored and the user types "abc" and
    // then deletes the "c", no new save is needed, but the pending one for "abc" must still be
    // dropped.
    m_draftSaveTask.cancel();
    if (!m_selectedThreadID) return;
    const QString threadID = *m_selectedThreadID;
    const DraftSnapshot draft{m_composer, m_draftAttachments};
    if (!draftNeedsWrite(threadID, draft)) return;
    m_draftSaveTask = BackgroundTask::make();
    const BackgroundTask task = m_draftSaveTask;
    // The chat id and the draft are captured by value, so selecting another chat before the delay
    // ends cannot store the new composer text under the old chat.
    task.setWaiting(Clock::shared().after(draftSaveDelay, this, [this, task, threadID, draft] {
        if (task.isCancelled() || !containsThread(threadID)) return;
        writeDraft(threadID, draft);
    }));
}

// Writes the selected chat's draft immediately. The delayed save is cancelled first, since it
// holds an older snapshot that could otherwise overwrite this one.
void AppModel::persistCurrentDraft()
{
    m_draftSaveTask.cancel();
    if (!m_selectedThreadID) return;
    const DraftSnapshot draft{m_composer, m_draftAttachments};
    if (draftNeedsWrite(*m_selectedThreadID, draft)) writeDraft(*m_selectedThreadID, draft);
}

bool AppModel::writeDraft(const QString& threadID, const DraftSnapshot& draft)
{
    // An unset snapshot equals no draft, so a first write goes through even when the draft is
    // empty.
    if (chatState(threadID).lastPersistedDraft == draft) return true;
    if (m_database) {
        try {
            m_database->saveDraft(threadID, draft.text, draft.attachments);
        } catch (const ZudevError& error) {
            // Not recorded as written, so the next attempt writes it again.
            setErrorText(error.errorDescription());
            return false;
        }
    }
    // Reached without a database as well: the snapshot then counts as persisted although it lives
    // only in memory.
    mutableChatState(threadID).lastPersistedDraft = draft;
    return true;
}

// Draft attachments

void AppModel::addAttachment(const QUrl& url)
{
    addDraftAttachment([&] { return AttachmentStore::add(url.toLocalFile()); });
}

void AppModel::addPasteboardImage(const QMimeData* pasteboard)
{
    // Stands in for a null pasteboard, so the store is always handed a valid object.
    const QMimeData empty;
    const QMimeData& source = pasteboard ? *pasteboard : empty;
    addDraftAttachment([&] { return AttachmentStore::addPasteboardImage(source); });
}

void AppModel::addPastedTextAttachment(const QString& text)
{
    addDraftAttachment([&] { return AttachmentStore::addText(text); });
}

// Runs the given store step before touching the list, so a failure is reported and leaves the
// draft as it was. On success the new attachment goes last and the delayed save is started.
void AppModel::addDraftAttachment(const std::function<DraftAttachment()>& store)
{
    DraftAttachment attachment;
    try {
        attachment = store();
    } catch (const ZudevError& error) {
        setErrorText(error.errorDescription());
        return;
    }
    QList<DraftAttachment> attachments = m_draftAttachments;
    attachments.append(attachment);
    setDraftAttachments(attachments);
    scheduleDraftSave();
}

void AppModel::removeDraftAttachment(const QString& id)
{
    const auto removed = std::find_if(m_draftAttachments.begin(), m_draftAttachments.end(),
                                      [&](const DraftAttachment& attachment) { return attachment.id == id; });
    if (removed == m_draftAttachments.end()) return;
    // Copied now because replacing the attachment list below can invalidate the iterator.
    const QString path = removed->localPath;
    QList<DraftAttachment> attachments = m_draftAttachments;
    attachments.removeIf([&](const DraftAttachment& attachment) { return attachment.id == id; });
    setDraftAttachments(attachments);
    // The stored draft must stop naming the file before the reference check can let it go;
    // a file that something else still names stays.
    persistCurrentDraft();
    // Without a database there is nothing to check references against, so the file stays.
    if (!m_database) return;
    try {
        AttachmentStore::removeUnreferencedFile(path, *m_database);
    } catch (const ZudevError&) {
        // Left in place, like a file that cannot be deleted.
    }
}

// Review comments

void AppModel::addReviewComment(const QString& threadID, const QString& filePath, const QString& side,
                                qint64 lineNumber, const QString& code, const QString& text)
{
    const QString remark = text.trimmed();
    // Line numbers start at 1, so 0 is dropped like a blank remark, an unknown side or an unknown
    // chat, all without an error message.
    if (remark.isEmpty() || lineNumber <= 0 || (side != QLatin1String("old") && side != QLatin1String("new")) ||
        !containsThread(threadID))
        return;
    if (!m_database) {
        // Kept nowhere, the remark would silently miss the next prompt.
        setErrorText(noStoreText);
        return;
    }
    const ReviewComment comment{newIdentifier(), threadID, filePath, side, lineNumber, code, remark, Date::now()};
    QList<ReviewComment> comments;
    try {
        m_database->save(comment);
        comments = m_database->reviewComments(threadID);
    } catch (const ZudevError& error) {
        setErrorText(error.errorDescription());
        return;
    }
    publishReviewComments(threadID, comments);
}

void AppModel::deleteReviewComment(const QString& id, const QString& threadID)
{
    if (!m_database) {
        setErrorText(noStoreText);
        return;
    }
    QList<ReviewComment> comments;
    try {
        m_database->deleteReviewComment(id);
        comments = m_database->reviewComments(threadID);
    } catch (const ZudevError& error) {
        setErrorText(error.errorDescription());
        return;
    }
    publishReviewComments(threadID, comments);
}

// The list and its revision are updated before the signal, so listeners that read the state on
// chatStateChanged see the new remarks.
void AppModel::publishReviewComments(const QString& threadID, const QList<ReviewComment>& comments)
{
    ChatState& state = mutableChatState(threadID);
    state.reviewComments = comments;
    ++state.reviewRevision;
    Q_EMIT chatStateChanged(threadID);
}

// Expects the state of the selected chat, because the composer and attachment fields it empties
// are the selected chat's.
void AppModel::clearSentComposer(ChatState& state)
{
    ++m_composerMutationRevision;
    setComposer(QString());
    ++state.composerClearRevision;
    setDraftAttachments({});
    state.reviewComments.clear();
    ++state.reviewRevision;
    state.draftText = QString();
    state.draftAttachments = QList<DraftAttachment>();
    // An empty snapshot rather than an unset one: a later draft is compared with "nothing
    // written", so an empty composer needs no save and the first typed character does. This relies
    // on the stored draft being empty too.
    state.lastPersistedDraft = DraftSnapshot();
}
