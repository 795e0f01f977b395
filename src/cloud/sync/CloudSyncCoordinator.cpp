/*
 * Pushes one account's local chats to the sync server and keeps the local cache's marks in step
 * with what arrived. Requests run on a client living in its own thread, while the calling thread
 * waits for each answer. An upload first reads the chat's remote log to learn which messages and
 * attachment links are stored, then sends what is lacking with the log version it expects; on a
 * conflict the version is read again and the append retried a few times. Pending marks in the
 * cache are cleared only after success, a find in the log or a permanent skip, so an interrupted
 * chat comes up again in the next reconciliation. The registry at the end holds one coordinator
 * for each server and user.
 */
#include "cloud/sync/CloudSyncCoordinator.h"

#include "cloud/api/CloudAPIEndpoint.h"
#include "cloud/api/CloudAPIError.h"
#include "cloud/api/CloudSyncAPI.h"
#include "model/ZudevError.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFileInfo>
#include <QFuture>
#include <QThread>
#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace {

// The answer of one request, waited for on the calling thread; a failure is rethrown.
template <typename T>
T awaitReply(QFuture<T> future)
{
    future.waitForFinished();
    return future.result();
}

// Conflict means the log's version has moved past the one an append expected. It is the one API
// error the append loops retry; others go straight to the caller.
bool isConflict(const CloudAPIError& error)
{
    return error.kind() == CloudAPIError::Kind::conflict;
}

// A file the server would refuse whatever happens, or one that is no longer there: sending it
// again on every pass would fail its chat for good and hold back the attachments after it.
bool cannotEverUpload(const ChatAttachment& attachment)
{
    // Both the recorded size and the size on disk are checked, since the file may have changed
    // after it was attached. A file of exactly the limit still passes.
    const QFileInfo info(attachment.localPath);
    return attachment.byteCount > CloudSyncAPIClient::attachmentByteLimit || !info.exists()
        || info.size() > CloudSyncAPIClient::attachmentByteLimit;
}

} // namespace

// Takes the client out of its unique_ptr because it must be deleted on its own thread, which the
// destructor sees to.
CloudSyncCoordinator::CloudSyncCoordinator(std::unique_ptr<CloudSyncAPIClient> api,
                                           std::shared_ptr<CloudSyncCache> cache)
    : m_thread(std::make_unique<QThread>()), m_api(api.release()), m_cache(std::move(cache))
{
    m_thread->setObjectName(u"Zudev.cloudSync"_s);
    // Qt refuses to move an object that has a parent to another thread, so the parent is cleared
    // first.
    m_api->setParent(nullptr);
    m_api->moveToThread(m_thread.get());
    m_thread->start();
}

// Deletes the client on the network thread, where it lives, and waits for that before the event
// loop is told to quit; after the quit the deletion would no longer be run. The thread must have
// ended before its QThread object goes. Dropping the last reference on the network thread itself
// would deadlock in the blocking call.
CloudSyncCoordinator::~CloudSyncCoordinator()
{
    CloudSyncAPIClient* api = m_api;
    QMetaObject::invokeMethod(api, [api] { delete api; }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
}

QList<CloudSharedChat> CloudSyncCoordinator::sharedChats()
{
    return m_cache->allChats();
}

bool CloudSyncCoordinator::isShared(const QString& localThreadID)
{
    return m_cache->isEnabled(localThreadID);
}

qint64 CloudSyncCoordinator::currentRevision()
{
    QMutexLocker lock(&m_mutex);
    return m_revision;
}

QStringList CloudSyncCoordinator::pendingThreadIDs()
{
    return m_cache->pendingThreadIDs();
}

// Returns the pending chats alone while the last completed sweep is under 300 s old: at 299 s no
// sweep, at 300 s or with no sweep yet a full one. The time is not recorded here; the caller
// reports it through completeEnabledSweep, so a sweep that broke off is offered again at the next
// call.
CloudSyncCoordinator::Reconciliation CloudSyncCoordinator::reconciliationThreadIDs(Date now)
{
    QStringList ids = m_cache->pendingThreadIDs();
    std::optional<Date> last;
    {
        QMutexLocker lock(&m_mutex);
        last = m_lastEnabledSweepAt;
    }
    if (last && now.secondsSince(*last) < enabledSweepInterval) return {ids, false};
    QSet<QString> all(ids.begin(), ids.end());
    all.unite(m_cache->enabledLocalThreadIDs());
    ids = QStringList(all.begin(), all.end());
    // A set has no fixed order; sorting makes the result the same for the same chats.
    ids.sort();
    return {ids, true};
}

void CloudSyncCoordinator::completeEnabledSweep(Date at)
{
    QMutexLocker lock(&m_mutex);
    m_lastEnabledSweepAt = at;
}

// Messages go first, so a link is appended after the message it names. If the history fails, the
// exception leaves the attachments for a later pass.
void CloudSyncCoordinator::reconcileHistory(const QString& threadID, const QList<ChatMessage>& messages,
                                            const QList<ChatAttachment>& attachments)
{
    uploadHistory(threadID, messages, attachments);
    uploadAttachments(threadID, attachments);
}

void CloudSyncCoordinator::enable(const ChatThread& thread, Provider provider, const QString& hostName,
                                  const QList<ChatMessage>& messages, const QList<ChatAttachment>& attachments,
                                  const CloudUploadProgressCallback& onProgress)
{
    const QString project = projectName(thread.workDirectory);
    const QString providerName = rawText(provider);
    // The server is asked first: a refusal throws before anything changes locally. The chat must
    // then be enabled before the two uploads, as both return at once for a chat that is not. If an
    // upload throws, the chat stays enabled and a later full sweep offers it again.
    awaitReply(m_api->setChatSync(thread.id, true, thread.title, providerName, snapshot(thread, hostName, project)));
    m_cache->setEnabled(true, thread.id);
    uploadHistory(thread.id, messages, attachments, onProgress);
    uploadAttachments(thread.id, attachments, onProgress);

    // The first copy is built from the local messages, so it has no etag or cursor from the server
    // to store with it.
    CloudSharedChat first{thread.id, thread.id, thread.title, providerName, project, hostName, thread.updatedAt, {}};
    for (const ChatMessage& message : messages) {
        QStringList ids;
        for (const ChatAttachment& attachment : attachments)
            if (attachment.messageID == message.id) ids.append(attachment.id);
        // A message without attachments gets no list at all rather than an empty one.
        first.messages.append({message.id, message.role, message.text, message.createdAt,
                               ids.isEmpty() ? std::nullopt : std::optional<QStringList>(ids)});
    }
    try {
        m_cache->put(first, std::nullopt, std::nullopt);
    } catch (const std::exception&) {
        // The copy is a convenience; the next refresh of the chat makes it.
    }
}

void CloudSyncCoordinator::uploadHistory(const QString& threadID, const QList<ChatMessage>& messages,
                                         const QList<ChatAttachment>& attachments,
                                         const CloudUploadProgressCallback& onProgress)
{
    if (!m_cache->isEnabled(threadID)) return;
    const auto report = [&](int completed) {
        if (onProgress) onProgress({CloudUploadProgress::Stage::messages, completed, int(messages.size())});
    };
    // The version is read before the log. If another writer appends between the two reads, the
    // version is outdated and the append meets a conflict, which appendBatch resolves; the other
    // order could miss that writer's messages and still be accepted. A chat without a document
    // starts at version 0.
    const CloudSyncAPIClient::ChatReply document = awaitReply(m_api->chat(threadID, std::nullopt));
    qint64 version = document.document ? document.document->version : 0;
    const QSet<QString> stored = remoteMessageIDs(threadID);
    // Clears marks left behind when a message reached the log but the pass ended before its mark
    // was removed.
    m_cache->clearPendingMessageIDs(stored, threadID);

    // Messages already stored count as done, though the first report is 0. With 10 messages, 4 of
    // them stored, and the rest fitting one batch, the reports are 0 and then 10.
    int done = 0;
    for (const ChatMessage& message : messages)
        if (stored.contains(canonical(message.id))) ++done;
    report(0);

    QList<ChatMessage> sorted = messages;
    // Sends oldest first, with the id deciding between equal times, so the order does not depend
    // on how the caller listed the messages.
    std::stable_sort(sorted.begin(), sorted.end(), [](const ChatMessage& a, const ChatMessage& b) {
        return a.createdAt != b.createdAt ? a.createdAt < b.createdAt : a.id < b.id;
    });
    QList<CloudChatUploadEvent> batch;
    qint64 batchBytes = 0;
    const auto post = [&] {
        // The version returned by one batch is the one expected by the next, so the document need
        // not be read again between batches.
        version = appendBatch(batch, threadID, version);
        done += int(batch.size());
        report(done);
        batch.clear();
        batchBytes = 0;
    };
    for (const ChatMessage& message : std::as_const(sorted)) {
        if (stored.contains(canonical(message.id))) continue;
        CloudChatUploadEvent event = uploadEvent(message, attachments);
        const qint64 size = eventSize(event);
        // An oversized event ends the upload with an error; batches already posted stay in the
        // log.
        if (size > maximumEventBytes) throw CloudAPIError::responseTooLarge();
        // Posts before adding an event that would pass either limit. As one event is at most
        // 500,000 bytes and a batch may hold 1,500,000, an empty batch has room for it. By bytes
        // alone, three events of 500,000 fill a batch exactly and a fourth triggers the post.
        if (batch.size() == CloudSyncAPIClient::maximumBatchEvents || batchBytes + size > maximumBatchBytes) post();
        batch.append(std::move(event));
        batchBytes += size;
    }
    if (!batch.isEmpty()) {
        post();
    } else {
        report(done);
    }
}

// Returns the log's version after the append, for the caller's next batch. Up to four sends are
// made; a conflict on the fourth is thrown. After each earlier conflict the events are filtered
// against the log as it now stands, and only those still lacking are sent with the new version.
qint64 CloudSyncCoordinator::appendBatch(const QList<CloudChatUploadEvent>& events, const QString& threadID,
                                         qint64 expectedVersion)
{
    QSet<QString> given;
    for (const CloudChatUploadEvent& event : events) given.insert(event.clientEventId);
    QList<CloudChatUploadEvent> sending = events;
    qint64 version = expectedVersion;
    for (int attempt = 0;; ++attempt) {
        try {
            const CloudPostedBatch posted = awaitReply(m_api->appendChatEvents(threadID, sending, version));
            // Clears the marks of the whole batch, not just of the last send: events left out of a
            // retry were found in the log.
            m_cache->clearPendingMessageIDs(given, threadID);
            return posted.version;
        } catch (const CloudAPIError& error) {
            if (!isConflict(error) || attempt == 3) throw;
        }
        // Another writer moved the log on: what it stored under the same ids is not sent again.
        const QSet<QString> stored = remoteMessageIDs(threadID);
        QList<CloudChatUploadEvent> remaining;
        for (const CloudChatUploadEvent& event : events)
            if (!stored.contains(canonical(event.clientEventId))) remaining.append(event);
        if (remaining.isEmpty()) {
            m_cache->clearPendingMessageIDs(given, threadID);
            // Everything was stored by another writer, so nothing is sent, but the caller still
            // needs the current version.
            const CloudSyncAPIClient::ChatReply document = awaitReply(m_api->chat(threadID, std::nullopt));
            return document.document ? document.document->version : version;
        }
        const CloudSyncAPIClient::ChatReply document = awaitReply(m_api->chat(threadID, std::nullopt));
        if (!document.document) throw CloudAPIError::invalidResponse();
        version = document.document->version;
        sending = remaining;
    }
}

// Reads the log from its start, page by page, and collects the canonical ids of messages and
// attachment links. Events of other types or of unexpected shape are passed over.
CloudSyncCoordinator::RemoteLog CloudSyncCoordinator::remoteLog(const QString& threadID)
{
    RemoteLog log;
    std::optional<QString> cursor;
    for (int pages = 0;; ++pages) {
        const CloudChatEventFeed page = awaitReply(m_api->chatEvents(threadID, cursor));
        for (const CloudJSON& event : page.events) {
            if (event.kind() != CloudJSON::Kind::object) continue;
            const CloudJSON::Object object = event.objectValue();
            const CloudJSON type = object.value(u"type"_s);
            if (type.kind() != CloudJSON::Kind::string) continue;
            const bool isMessage = type.stringValue() == "message"_L1;
            const bool isLink = type.stringValue() == "attachment_link"_L1;
            if (!isMessage && !isLink) continue;
            std::optional<QString> id;
            const CloudJSON clientEventId = object.value(u"clientEventId"_s);
            const CloudJSON payload = object.value(u"payload"_s);
            const QString payloadKey = isMessage ? u"id"_s : u"attachmentID"_s;
            // The event's own id wins; the payload's id serves only when clientEventId is not a
            // string. An event with neither is left out of both sets.
            if (clientEventId.kind() == CloudJSON::Kind::string) {
                id = clientEventId.stringValue();
            } else if (payload.kind() == CloudJSON::Kind::object) {
                const CloudJSON inner = payload.objectValue().value(payloadKey);
                if (inner.kind() == CloudJSON::Kind::string) id = inner.stringValue();
            }
            if (id) (isMessage ? log.messageIDs : log.linkIDs).insert(canonical(*id));
        }
        // The log ends at an empty page or when the server hands back the cursor just sent. If
        // page 1000 still shows no end, an error is thrown, because a partial set would make
        // callers send stored events again.
        if (page.events.isEmpty()) return log;
        if (cursor && *cursor == page.nextCursor) return log;
        if (pages + 1 == maximumLogPages) throw CloudAPIError::invalidResponse();
        cursor = page.nextCursor;
    }
}

// Appends a single event, reading the version afresh before each of at most three tries. Unlike
// appendBatch, it does not look in the log between tries.
void CloudSyncCoordinator::appendVersioned(const QString& threadID, const CloudChatUploadEvent& event)
{
    for (int attempt = 0;; ++attempt) {
        try {
            const CloudSyncAPIClient::ChatReply document = awaitReply(m_api->chat(threadID, std::nullopt));
            if (!document.document) throw CloudAPIError::invalidResponse();
            awaitReply(m_api->appendChatEvent(threadID, event.clientEventId, event.type, event.payload,
                                              document.document->version));
            return;
        } catch (const CloudAPIError& error) {
            if (!isConflict(error) || attempt == 2) throw;
        }
    }
}

// The attachment's id doubles as the event's id, which is how remoteLog later recognises the link.
void CloudSyncCoordinator::publishAttachmentLink(const QString& threadID, const ChatAttachment& attachment)
{
    const CloudJSON payload = CloudJSON::object({{u"attachmentID"_s, CloudJSON::string(attachment.id)},
                                                 {u"messageID"_s, CloudJSON::string(attachment.messageID)}});
    appendVersioned(threadID, CloudChatUploadEvent{attachment.id, u"attachment_link"_s, payload});
}

void CloudSyncCoordinator::uploadAttachments(const QString& threadID, const QList<ChatAttachment>& attachments,
                                             const CloudUploadProgressCallback& onProgress)
{
    if (!m_cache->isEnabled(threadID) || attachments.isEmpty()) return;
    QSet<QString> onServer;
    for (const CloudAttachmentMetadata& metadata : awaitReply(m_api->attachments(threadID)))
        onServer.insert(canonical(metadata.id));
    // Links already in the log are not appended again: every pass hands over all of a chat's
    // attachments, and the log would otherwise grow by one link each per pass.
    const QSet<QString> linked = remoteLog(threadID).linkIDs;
    // A mark goes only once its file is stored and its link found.
    m_cache->clearPendingAttachmentIDs(QSet<QString>(onServer).intersect(linked), threadID);

    const int total = int(attachments.size());
    const auto report = [&](int completed) {
        if (onProgress) onProgress({CloudUploadProgress::Stage::attachments, completed, total});
    };
    report(0);
    for (int k = 0; k < total; ++k) {
        const ChatAttachment& attachment = attachments.at(k);
        const QString id = canonical(attachment.id);
        const bool stored = onServer.contains(id);
        // Only files the server lacks are checked on disk. One already stored can still get its
        // link after the local file is gone.
        if (!stored && cannotEverUpload(attachment)) {
            // Skipped for good: no mark is left to retry it, and the others go on.
            m_cache->clearPendingAttachmentIDs({attachment.id}, threadID);
            report(k + 1);
            continue;
        }
        // Marked before the upload starts, so a failure that throws from here on leaves the chat
        // among the pending ones.
        m_cache->enqueueAttachment(attachment.id, threadID);
        if (!stored) {
            try {
                awaitReply(m_api->uploadAttachment(threadID, attachment));
            } catch (const CloudAPIError& error) {
                // The file grew past the limit or went away since it was looked at.
                if (error.kind() != CloudAPIError::Kind::responseTooLarge) throw;
                m_cache->clearPendingAttachmentIDs({attachment.id}, threadID);
                report(k + 1);
                continue;
            } catch (const ZudevError&) {
                // A local file error counts as permanent only if the file has vanished. While it
                // exists, the error is passed on and the mark stays for another try.
                if (QFileInfo::exists(attachment.localPath)) throw;
                m_cache->clearPendingAttachmentIDs({attachment.id}, threadID);
                report(k + 1);
                continue;
            }
        }
        // The link comes after the file is stored, so the log does not point to a file the server
        // lacks.
        if (!linked.contains(id)) publishAttachmentLink(threadID, attachment);
        m_cache->clearPendingAttachmentIDs({attachment.id}, threadID);
        report(k + 1);
    }
}

// The mark is set before the append and cleared after it. If the append throws, the chat stays
// pending and uploadHistory can send the message later; if only the clearing is missed,
// uploadHistory finds the message in the log and clears the mark.
void CloudSyncCoordinator::publishMessage(const ChatMessage& message, const QList<ChatAttachment>& attachments)
{
    if (!m_cache->isEnabled(message.threadID)) return;
    m_cache->enqueueMessage(message.id, message.threadID);
    appendVersioned(message.threadID, uploadEvent(message, attachments));
    m_cache->clearPendingMessageIDs({message.id}, message.threadID);
}

// The server comes first: if it refuses, the chat stays enabled here with its marks and cached
// copy intact.
void CloudSyncCoordinator::disable(const QString& localThreadID)
{
    awaitReply(m_api->setChatSync(localThreadID, false));
    m_cache->setEnabled(false, localThreadID);
    m_cache->removeChat(localThreadID);
}

// Registry

CloudSyncRegistry& CloudSyncRegistry::shared()
{
    // Kept for the life of the process and never destroyed: coordinators own threads that must
    // not be stopped after the application object is gone.
    static auto* registry = new CloudSyncRegistry;
    return *registry;
}

QString CloudSyncRegistry::accountKey(const QUrl& baseURL, const QString& userID)
{
    // The NUL keeps the two parts apart: without it "a" with "bc" and "ab" with "c" would give the
    // same key. The cache names its folder by a digest of this key, so a change of format would
    // leave existing caches unused.
    return CloudAPIEndpoint::storedText(baseURL) + QChar(u'\0') + userID;
}

QString CloudSyncRegistry::cacheRoot()
{
    return QDir(cachesDirectory()).filePath(u"CloudSync"_s);
}

std::shared_ptr<CloudSyncCoordinator> CloudSyncRegistry::coordinator(std::unique_ptr<CloudSyncAPIClient> api,
                                                                     const CloudAuthSession& identity,
                                                                     const QUrl& baseURL)
{
    // Held through lookup, construction and insertion, so two threads asking for the same account
    // cannot build two coordinators over one cache folder. An account already present ignores the
    // `api` passed in. Insertion comes last, so a constructor that throws leaves the map as it
    // was.
    QMutexLocker lock(&m_mutex);
    const QString key = accountKey(baseURL, identity.user.id);
    if (const auto found = m_coordinators.constFind(key); found != m_coordinators.constEnd()) return *found;
    auto cache = std::make_shared<CloudSyncCache>(key, cacheRoot(), cacheBytes, cacheChatBytes);
    auto made = std::make_shared<CloudSyncCoordinator>(std::move(api), std::move(cache));
    m_coordinators.insert(key, made);
    return made;
}

// Drops only the registry's reference; the cache files stay on disk, and other holders keep the
// coordinator alive. If this was the last reference, its destructor runs here, under the lock, and
// waits for the network thread.
void CloudSyncRegistry::remove(const QUrl& baseURL, const QString& userID)
{
    QMutexLocker lock(&m_mutex);
    m_coordinators.remove(accountKey(baseURL, userID));
}

std::shared_ptr<CloudSyncCoordinator> CloudChatBridge::coordinator()
{
    const QUrl address = CloudAPIEndpoint::configuredURL(UserDefaults::shared());
    // A client is made on each call because the session is read through it. It is kept only if the
    // registry has no coordinator for the account yet.
    auto api = std::make_unique<CloudSyncAPIClient>(address, nullptr, nullptr,
                                                    CloudSyncAPIClient::defaultMaxResponseBytes);
    const std::optional<CloudAuthSession> session = api->currentSession();
    if (!session) return nullptr;
    return CloudSyncRegistry::shared().coordinator(std::move(api), *session, address);
}
