// The copy of a remote chat's queue on its machine: pushed whole after every change through the
// remote turn script's "queue" verb, acknowledged with the revision it kept, retried until the
// machine holds the latest revision.

#include "state/AppModel.h"

#include "model/ZudevError.h"
#include "platform/Clock.h"
#include "platform/MainQueue.h"
#include "runtime/remote/RemoteTurnProcess.h"
#include "runtime/Utilities.h"
#include "state/chats/Attachments.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QThreadPool>
#include <limits>

namespace {
// Runs at most one push per chat at a time. syncRemoteQueue reads the revision and the messages, a
// pool thread stages the attachments and sends the document over ssh, and completeRemoteQueueSync
// settles the result on the main thread. remoteQueueSyncInFlight holds back a second push, and a
// change made meanwhile is noticed by comparing revisions at the end. Chats still to be synced sit
// in m_remoteQueueDirtyIDsCache, which retryRemoteQueueSyncs goes through once their retry date
// has passed.
constexpr double retrySeconds = 15;
// Longer than the retry delay: a retry due after 15 seconds can meet a push that may run for 30,
// and is then turned away by the in-flight flag.
constexpr double pushTimeoutSeconds = 30;

const QString pushingStatus = QStringLiteral("Synchronisation sur le VPS…");
const QString syncedStatus = QStringLiteral("Sur le VPS");
const QString waitingStatus = QStringLiteral("En attente du VPS");
const QString imageStatus = QStringLiteral("Image en attente du Mac");

// Needs the attachments staged first, since an ID absent from remotePaths yields an empty path. An
// empty queue still gives a document with an empty messages array, which is how the machine learns
// that the queue was emptied.
QByteArray queueDocument(qint64 revision, Provider provider, const QList<QueuedMessage>& messages,
                         const QHash<QString, QString>& remotePaths)
{
    QJsonArray items;
    for (const QueuedMessage& message : messages) {
        QJsonArray attachments;
        for (const DraftAttachment& attachment : message.attachments)
            attachments.append(QJsonObject{{QStringLiteral("name"), attachment.name},
                                           {QStringLiteral("path"), remotePaths.value(attachment.id)},
                                           {QStringLiteral("mime_type"), attachment.mimeType}});
        items.append(QJsonObject{{QStringLiteral("id"), message.id},
                                 {QStringLiteral("text"), message.text},
                                 {QStringLiteral("attachments"), attachments}});
    }
    const QJsonObject document{{QStringLiteral("revision"), revision},
                               {QStringLiteral("provider"), rawText(provider).toLower()},
                               {QStringLiteral("messages"), items}};
    return QJsonDocument(document).toJson(QJsonDocument::Compact);
}

// Only the script's own answer for this very revision counts: a banner, an error text that
// contains the word, or the acknowledgement of an older copy leave the chat unsynced.
std::optional<QString> pushFailure(const ShortRunResult& result, qint64 revision)
{
    // Whole lines are compared: for revision 12 the line must be exactly "QUEUED 12", so "QUEUED
    // 1" and "QUEUED 120" both count as failures.
    const QString expected = QStringLiteral("QUEUED ") + QString::number(revision);
    if (result.status == 0 && result.output.split(QLatin1Char('\n')).contains(expected)) return std::nullopt;
    return result.output.isEmpty() ? QStringLiteral("ssh a échoué.") : result.output;
}
} // namespace

void AppModel::setQueuedRemoteStatus(const QString& threadID, const QString& status)
{
    ChatState& state = mutableChatState(threadID);
    // Repeated retries often set the same text; returning here spares the listeners a signal
    // without a change.
    if (state.queuedRemoteStatus == status) return;
    state.queuedRemoteStatus = status;
    Q_EMIT chatStateChanged(threadID);
}

void AppModel::syncRemoteQueue(const QString& threadID)
{
    if (chatState(threadID).remoteQueueSyncInFlight || !m_database) return;
    const auto thread = std::find_if(m_threads.begin(), m_threads.end(),
                                     [&](const ChatThread& candidate) { return candidate.id == threadID; });
    if (thread == m_threads.end()) return;
    const std::optional<Host> machine = host(*thread);
    const std::optional<Account> owner = account(*thread);
    if (!machine || !machine->sshAlias || !owner) return;
    qint64 revision = 0;
    QList<QueuedMessage> messages;
    try {
        // The revision is read first. A change landing between the two reads would pair newer
        // messages with an older revision, which costs one more push; the other order could mark
        // unsent messages as synced.
        revision = m_database->queuedMessageSyncRevision(threadID);
        messages = m_database->queuedMessages(threadID);
    } catch (const ZudevError&) {
        return;
    }
    const bool holdsImage = std::any_of(messages.begin(), messages.end(),
                                        [](const QueuedMessage& message) { return message.imageRequest.has_value(); });
    // With an infinite date the comparison in retryRemoteQueueSyncs is never true, so only a
    // direct call to syncRemoteQueue tries again.
    if (holdsImage) {
        // An image turn runs on this computer only; the remote copy waits for the queue to change.
        mutableChatState(threadID).remoteQueueRetryAfter = Date{std::numeric_limits<double>::infinity()};
        setQueuedRemoteStatus(threadID, imageStatus);
        return;
    }
    ChatState& state = mutableChatState(threadID);
    state.remoteQueueSyncInFlight = true;
    state.remoteQueueRetryAfter = Date::now().addingSeconds(retrySeconds);
    setQueuedRemoteStatus(threadID, pushingStatus);

    QPointer<AppModel> self(this);
    // The worker gets copies and never follows self, which is used only in the call posted back to
    // the main thread.
    const Host host = *machine;
    const Provider provider = owner->provider;
    QThreadPool::globalInstance()->start([self, threadID, host, provider, revision, messages] {
        std::optional<QString> failure;
        try {
            QList<ChatAttachment> attachments;
            QSet<QString> ids;
            for (const QueuedMessage& message : messages) {
                for (const DraftAttachment& attachment : message.attachments) {
                    attachments.append(ChatAttachment{attachment.id, message.id, threadID, attachment.name,
                                                      attachment.localPath, attachment.mimeType,
                                                      attachment.byteCount});
                    ids.insert(attachment.id);
                }
            }
            // A queue without attachments skips staging and goes straight to the push.
            const QHash<QString, QString> paths =
                attachments.isEmpty() ? QHash<QString, QString>()
                                      : stageRemoteAttachments(attachments, threadID, host, ids, {},
                                                               RemoteTurnProcess::sshProgram);
            const QByteArray document = queueDocument(revision, provider, messages, paths);
            const RemoteTurnProcess turn(*host.sshAlias, threadID, QStringLiteral("queue"));
            failure = pushFailure(runShort(RemoteTurnProcess::sshProgram, turn.sshArguments(QStringLiteral("queue")),
                                           std::nullopt, pushTimeoutSeconds, document),
                                  revision);
        } catch (const ZudevError& error) {
            // Errors become a failure text instead of leaving the worker, so the completion is
            // still posted and the in-flight flag gets cleared.
            failure = error.errorDescription();
        } catch (const std::exception& error) {
            failure = QString::fromLocal8Bit(error.what());
        }
        postToMain([self, threadID, revision, failure] {
            if (self) self->completeRemoteQueueSync(threadID, revision, failure);
        });
    });
}

void AppModel::completeRemoteQueueSync(const QString& threadID, qint64 revision, const std::optional<QString>& failure)
{
    ChatState& state = mutableChatState(threadID);
    // Cleared first, as the call to syncRemoteQueue at the end would otherwise return at once.
    state.remoteQueueSyncInFlight = false;
    if (failure) {
        state.remoteQueueRetryAfter = Date::now().addingSeconds(retrySeconds);
        setQueuedRemoteStatus(threadID, waitingStatus);
    } else {
        if (m_database) {
            try {
                // Marks the revision that was pushed, not the latest, so that changes made during
                // the push still count as unsynced.
                m_database->markQueuedMessagesSynced(threadID, revision);
            } catch (const ZudevError&) {
            }
        }
        state.remoteQueueRetryAfter.reset();
        setQueuedRemoteStatus(threadID, syncedStatus);
    }
    if (m_database) {
        try {
            // If 4 was pushed and the queue is still at 4, a success takes the chat off the dirty
            // list. If it has moved to 5, or cannot be read, a success goes on to push again at
            // once, while a failure waits for its retry date.
            if (m_database->queuedMessageSyncRevision(threadID) == revision) {
                if (!failure) m_remoteQueueDirtyIDsCache.remove(threadID);
                return;
            }
        } catch (const ZudevError&) {
        }
    }
    if (!failure) syncRemoteQueue(threadID);
}

void AppModel::retryRemoteQueueSyncs()
{
    // A copy, because a sync that completes removes its chat from the original set.
    const QSet<QString> snapshot = m_remoteQueueDirtyIDsCache;
    const Date now = Date::now();
    for (const QString& threadID : snapshot) {
        const std::optional<Date>& after = chatState(threadID).remoteQueueRetryAfter;
        // No date means that nothing holds the chat back, so it is tried immediately.
        if (!after || now >= *after) syncRemoteQueue(threadID);
    }
}
