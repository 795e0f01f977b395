/*
 * Keeps unsent drafts, the files attached to them and the review comments. The selected chat's
 * draft lives in m_composer and m_draftAttachments, that of another chat in its ChatState. Both
 * reach the store through writeDraft, which remembers the last snapshot written and skips an equal
 * one. Edits in the selected chat are written after a short delay, while persistCurrentDraft
 * writes at once. An added file waits in m_attachmentCopies while it is copied and joins the draft
 * only if its chat is still the selected one.
 */
#include "state/AppModel.h"

#include "model/ZudevError.h"
#include "platform/Clock.h"
#include "platform/Identifiers.h"
#include "state/chats/AttachmentCopyQueue.h"
#include "state/chats/Attachments.h"

#include <QFileInfo>
#include <QMimeData>
#include <QMimeDatabase>
#include <QPointer>

namespace {
// Counted from the last edit: edits at 0 and 0.2 give one write, at 0.55, with the later text.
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
        // Moves on only when the text really differs, so setting the same text again does not
        // count as an edit.
        if (m_composer != text) ++m_composerMutationRevision;
        setComposer(text);
        scheduleDraftSave();
        return;
    }
    // A chat that is not on screen has no composer to delay for, so its draft is written straight
    // away.
    ChatState& state = mutableChatState(threadID);
    state.draftText = text;
    writeDraft(threadID, DraftSnapshot{text, state.draftAttachments.value_or(QList<DraftAttachment>())});
}

// Stricter than the test in writeDraft, which skips only a draft equal to a known one. With none
// known, writeDraft alone would store an empty draft for each chat that was merely opened.
bool AppModel::draftNeedsWrite(const QString& threadID, const DraftSnapshot& draft) const
{
    const std::optional<DraftSnapshot>& persisted = chatState(threadID).lastPersistedDraft;
    if (persisted) return *persisted != draft;
    // A chat without a known draft and an empty composer has nothing to store.
    return !draft.text.isEmpty() || !draft.attachments.isEmpty();
}

void AppModel::scheduleDraftSave()
{
    // Cancelled before the need for a write is checked. If "hi" is stored and the user types "hix"
    // and then goes back to "hi", the waiting write of "hix" is dropped and no new one starts.
    m_draftSaveTask.cancel();
    if (!m_selectedThreadID) return;
    const QString threadID = *m_selectedThreadID;
    // The snapshot is tied to its chat now, so the delayed write stays correct even if another
    // chat is selected by then.
    const DraftSnapshot draft{m_composer, m_draftAttachments};
    if (!draftNeedsWrite(threadID, draft)) return;
    m_draftSaveTask = BackgroundTask::make();
    // The callback needs its own handle: m_draftSaveTask may belong to a later edit when it fires.
    const BackgroundTask task = m_draftSaveTask;
    task.setWaiting(Clock::shared().after(draftSaveDelay, this, [this, task, threadID, draft] {
        // The chat may have been deleted during the delay.
        if (task.isCancelled() || !containsThread(threadID)) return;
        writeDraft(threadID, draft);
    }));
}

// Used where the draft must be in the store before the next step. The delayed write is cancelled
// first, as it could otherwise put back an older snapshot.
void AppModel::persistCurrentDraft()
{
    m_draftSaveTask.cancel();
    if (!m_selectedThreadID) return;
    const DraftSnapshot draft{m_composer, m_draftAttachments};
    if (draftNeedsWrite(*m_selectedThreadID, draft)) writeDraft(*m_selectedThreadID, draft);
}

// True also covers a draft that was already stored and the case without a store. False means only
// that the save failed.
bool AppModel::writeDraft(const QString& threadID, const DraftSnapshot& draft)
{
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
    mutableChatState(threadID).lastPersistedDraft = draft;
    return true;
}

// Draft attachments

void AppModel::addAttachment(const QUrl& url)
{
    const QString path = url.toLocalFile();
    // The chip shows the source's name, type and size at once; the copy may take a while.
    const QFileInfo source(path);
    const QString name = source.fileName();
    // The type is judged by the extension alone, without opening the file. An unknown extension
    // gives application/octet-stream.
    const QString mimeType = QMimeDatabase().mimeTypeForFile(name, QMimeDatabase::MatchExtension).name();
    addDraftAttachment([path] { return AttachmentStore::add(path); },
                       DraftAttachment{newIdentifier(), name, QString(), mimeType, source.size()});
}

void AppModel::addPasteboardImage(const QMimeData* pasteboard)
{
    // Taken from the pasteboard now, because the job runs later and must not depend on the
    // caller's pointer. The shared pointer keeps the images alive until then.
    const std::shared_ptr<QMimeData> images = AttachmentCopyQueue::imagesOf(pasteboard);
    addDraftAttachment([images] { return AttachmentStore::addPasteboardImage(*images); }, std::nullopt);
}

void AppModel::addPastedTextAttachment(const QString& text)
{
    addDraftAttachment([text] { return AttachmentStore::addText(text); }, std::nullopt);
}

void AppModel::addDraftAttachment(std::function<DraftAttachment()> store, const std::optional<DraftAttachment>& shown)
{
    // The chip and the copy share one id, so removing the chip finds the copy that is still under
    // way.
    const QString copyID = shown ? shown->id : newIdentifier();
    // Listed before the copy starts, so a missing entry at the end can only mean removal. The chat
    // id is empty when none is selected.
    m_attachmentCopies.append({copyID, m_selectedThreadID.value_or(QString()), shown});
    Q_EMIT attachmentCopiesChanged();
    QPointer<AppModel> self(this);
    AttachmentCopyQueue::start(std::move(store), [self, copyID](const AttachmentCopyQueue::Result& result) {
        // A model that went leaves the copy behind, like any file it no longer knows.
        if (self) self->attachmentCopyLanded(copyID, result.attachment, result.failure);
    });
}

// Ends a copy in one of three ways: the file is unwanted and removed, the failure is shown, or the
// attachment joins the draft.
void AppModel::attachmentCopyLanded(const QString& copyID, const std::optional<DraftAttachment>& attachment,
                                    const std::optional<QString>& failure)
{
    const auto copy = std::find_if(m_attachmentCopies.begin(), m_attachmentCopies.end(),
                                   [&](const AttachmentCopy& candidate) { return candidate.id == copyID; });
    // Gone from the list: the user removed its chip meanwhile.
    const bool wanted = copy != m_attachmentCopies.end();
    // Read before the erase, which invalidates the iterator.
    const QString threadID = wanted ? copy->threadID : QString();
    if (wanted) m_attachmentCopies.erase(copy);
    if (!wanted || m_selectedThreadID.value_or(QString()) != threadID) {
        // Removed, or its chat was left: the copy belongs to nobody and a failure is not reported.
        if (attachment && m_database) {
            try {
                AttachmentStore::removeUnreferencedFile(attachment->localPath, *m_database);
            } catch (const ZudevError&) {
            }
        }
        // If the entry was already gone, removeDraftAttachment has sent this signal.
        if (wanted) Q_EMIT attachmentCopiesChanged();
        return;
    }
    if (failure) {
        setErrorText(*failure);
        // Before the list changes, so that a send waiting for it gives up first.
        Q_EMIT attachmentCopyFailed(threadID);
        Q_EMIT attachmentCopiesChanged();
        return;
    }
    // With no failure, the result is expected to hold an attachment; it is read here without
    // another test.
    QList<DraftAttachment> attachments = m_draftAttachments;
    attachments.append(*attachment);
    setDraftAttachments(attachments);
    scheduleDraftSave();
    Q_EMIT attachmentCopiesChanged();
}

QList<DraftAttachment> AppModel::copyingAttachments() const
{
    QList<DraftAttachment> shown;
    const QString selected = m_selectedThreadID.value_or(QString());
    for (const AttachmentCopy& copy : m_attachmentCopies)
        if (copy.shown && copy.threadID == selected) shown.append(*copy.shown);
    return shown;
}

// Unlike copyingAttachments, this also counts pasted images and texts, which have no chip while
// they are copied.
bool AppModel::copiesAttachments(const QString& threadID) const
{
    return std::any_of(m_attachmentCopies.begin(), m_attachmentCopies.end(),
                       [&](const AttachmentCopy& copy) { return copy.threadID == threadID; });
}

void AppModel::removeDraftAttachment(const QString& id)
{
    // Taking the entry off the list does not stop the copy. attachmentCopyLanded later finds it
    // missing and lets the file go.
    const qsizetype copying = m_attachmentCopies.removeIf([&](const AttachmentCopy& copy) { return copy.id == id; });
    if (copying > 0) {
        Q_EMIT attachmentCopiesChanged();
        return;
    }
    const auto removed = std::find_if(m_draftAttachments.begin(), m_draftAttachments.end(),
                                      [&](const DraftAttachment& attachment) { return attachment.id == id; });
    if (removed == m_draftAttachments.end()) return;
    // Copied while the iterator is still valid; the new list set below replaces the one it points
    // into.
    const QString path = removed->localPath;
    QList<DraftAttachment> attachments = m_draftAttachments;
    attachments.removeIf([&](const DraftAttachment& attachment) { return attachment.id == id; });
    setDraftAttachments(attachments);
    // The stored draft must stop naming the file before the reference check can let it go;
    // a file that something else still names stays.
    persistCurrentDraft();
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
    // Blank remarks, line numbers below 1, sides other than "old" and "new" and unknown chats are
    // dropped without an error text.
    const QString remark = text.trimmed();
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
        // The list is read back after the save, so what is published is what the store holds, in
        // its order.
        m_database->save(comment);
        comments = m_database->reviewComments(threadID);
    } catch (const ZudevError& error) {
        setErrorText(error.errorDescription());
        return;
    }
    publishReviewComments(threadID, comments);
}

// The comment is found by its own id; threadID only decides which chat's list is read back and
// published.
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

void AppModel::publishReviewComments(const QString& threadID, const QList<ReviewComment>& comments)
{
    ChatState& state = mutableChatState(threadID);
    state.reviewComments = comments;
    ++state.reviewRevision;
    Q_EMIT chatStateChanged(threadID);
}

// Expects the state of the selected chat, since the composer cleared here is the one on screen. It
// does not send chatStateChanged itself.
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
    // An empty snapshot means "known to be empty", unlike an unset value. The empty composer then
    // needs no write, which is right only if the stored draft has been emptied too.
    state.lastPersistedDraft = DraftSnapshot();
}
