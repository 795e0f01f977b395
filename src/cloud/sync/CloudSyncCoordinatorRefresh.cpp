#include "cloud/sync/CloudSyncCoordinator.h"

#include "cloud/api/CloudAPIError.h"
#include "cloud/api/CloudSyncAPI.h"
#include "platform/Cancellation.h"

#include <QFuture>
#include <QHash>
#include <QScopeGuard>
#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace {

template <typename T>
T awaitReply(QFuture<T> future)
{
    future.waitForFinished();
    return future.result();
}

template <typename T>
void quietlyWait(QFuture<T>& future)
{
    try {
        future.waitForFinished();
    } catch (...) {
        // Its refresh already failed or was given up: this reply has nobody to tell.
    }
}

// P, then each id of Q whose canonical form P does not hold yet; an empty result is no list.
std::optional<QStringList> mergedAttachmentIDs(const std::optional<QStringList>& first,
                                               const std::optional<QStringList>& second)
{
    QStringList merged = first.value_or(QStringList());
    QSet<QString> seen;
    for (const QString& id : std::as_const(merged)) seen.insert(CloudSyncCache::canonical(id));
    for (const QString& id : second.value_or(QStringList())) {
        const QString key = CloudSyncCache::canonical(id);
        if (seen.contains(key)) continue;
        seen.insert(key);
        merged.append(id);
    }
    if (merged.isEmpty()) return std::nullopt;
    return merged;
}

bool isRemoval(const QString& operation)
{
    const QString lowered = operation.toLower();
    return lowered == "delete"_L1 || lowered == "deleted"_L1 || lowered == "disable"_L1 || lowered == "disabled"_L1;
}

struct Link {
    QString attachmentID;
    QString messageID;
};

} // namespace

struct CloudSyncCoordinator::ChatFetch {
    CloudSyncCache::Validators stored;
    QFuture<CloudSyncAPIClient::ChatReply> document;

    // Waits for a reply still in flight, so no request outlives its refresh.
    void settle() { quietlyWait(document); }
};

CloudSyncCoordinator::ChatFetch CloudSyncCoordinator::startChatFetch(const QString& id)
{
    ChatFetch fetch;
    fetch.stored = m_cache->chatValidators(id);
    fetch.document = m_api->chat(id, fetch.stored.etag);
    return fetch;
}

std::optional<CloudSharedChat> CloudSyncCoordinator::refreshChat(const QString& id)
{
    ChatFetch fetch = startChatFetch(id);
    return refreshChat(id, fetch);
}

std::optional<CloudSharedChat> CloudSyncCoordinator::refreshChat(const QString& id, ChatFetch& fetch)
{
    const CloudSyncCache::Validators& stored = fetch.stored;
    CloudSyncAPIClient::ChatReply reply = awaitReply(fetch.document);
    const std::optional<CloudSharedChat> cached = m_cache->chat(id);
    // A 304 with nothing cached: the tag names a copy this machine no longer has.
    if (!reply.document && !cached) reply = awaitReply(m_api->chat(id, std::nullopt));

    std::optional<CloudSharedChat> fresh;
    if (reply.document) fresh = sharedChat(*reply.document);
    if (!fresh && !cached) return std::nullopt;
    CloudSharedChat result = fresh ? *fresh : *cached;

    // Message ids are compared exactly here: two ids differing in case are two messages.
    QHash<QString, CloudSharedMessage> table;
    for (const CloudSharedMessage& message : std::as_const(result.messages)) table.insert(message.id, message);
    if (cached) {
        for (const CloudSharedMessage& kept : cached->messages) {
            const auto found = table.find(kept.id);
            if (found == table.end()) {
                table.insert(kept.id, kept);
                continue;
            }
            CloudSharedMessage merged = kept;
            merged.attachmentIDs = mergedAttachmentIDs(kept.attachmentIDs, found->attachmentIDs);
            *found = merged;
        }
    }

    QList<Link> links;
    std::optional<QString> cursor = stored.cursor;
    QString nextCursor;
    for (int pages = 0;; ) {
        const CloudChatEventFeed page = awaitReply(m_api->chatEvents(id, cursor));
        for (const CloudJSON& event : page.events) {
            if (event.kind() != CloudJSON::Kind::object) continue;
            const CloudJSON::Object object = event.objectValue();
            const CloudJSON type = object.value(u"type"_s);
            const CloudJSON payload = object.value(u"payload"_s);
            if (type.kind() != CloudJSON::Kind::string || payload.kind() != CloudJSON::Kind::object) continue;
            const CloudJSON::Object fields = payload.objectValue();
            if (type.stringValue() == "message"_L1) {
                std::optional<CloudSharedMessage> read = message(fields);
                if (!read) continue;
                const auto found = table.constFind(read->id);
                if (found != table.constEnd())
                    read->attachmentIDs = mergedAttachmentIDs(read->attachmentIDs, found->attachmentIDs);
                table.insert(read->id, *read);
            } else if (type.stringValue() == "attachment_link"_L1) {
                const CloudJSON attachment = fields.value(u"attachmentID"_s);
                const CloudJSON target = fields.value(u"messageID"_s);
                if (attachment.kind() != CloudJSON::Kind::string || target.kind() != CloudJSON::Kind::string) continue;
                links.append({attachment.stringValue(), target.stringValue()});
            }
        }
        if (page.events.isEmpty() || (cursor && *cursor == page.nextCursor)) {
            nextCursor = page.nextCursor;
            break;
        }
        if (++pages == maximumLogPages) throw CloudAPIError::invalidResponse();
        cursor = page.nextCursor;
    }

    // Links go last, so one whose message came on a later page still finds it.
    for (const Link& link : std::as_const(links)) {
        const auto found = table.find(link.messageID);
        if (found == table.end()) continue;
        QStringList ids = found->attachmentIDs.value_or(QStringList());
        const QString key = canonical(link.attachmentID);
        if (std::none_of(ids.begin(), ids.end(), [&](const QString& known) { return canonical(known) == key; }))
            ids.append(link.attachmentID);
        found->attachmentIDs = ids;
    }

    result.messages = table.values();
    std::sort(result.messages.begin(), result.messages.end(), [](const CloudSharedMessage& a, const CloudSharedMessage& b) {
        if (a.createdAt != b.createdAt) return a.createdAt < b.createdAt;
        // Unicode scalar order: UTF-16 code units order surrogate pairs wrongly.
        return a.id.toUcs4() < b.id.toUcs4();
    });
    m_cache->put(result, reply.etag, nextCursor);
    return result;
}

QList<CloudSharedChat> CloudSyncCoordinator::pollOnce(const std::stop_token& cancel)
{
    throwIfCancelled(cancel);
    const CloudSyncCache::Validators validators = m_cache->listValidators();
    const CloudSyncAPIClient::FeedReply reply = awaitReply(m_api->syncFeed(validators.cursor, validators.etag));
    throwIfCancelled(cancel);
    if (!reply.feed) return {};

    // Only the last event of each chat on the page counts; ids differing in case are one chat.
    QHash<QString, qsizetype> last;
    const QList<CloudSyncEvent>& events = reply.feed->events;
    for (qsizetype k = 0; k < events.size(); ++k)
        if (events.at(k).kind == "chat"_L1) last.insert(events.at(k).resourceId.toLower(), k);
    QList<qsizetype> kept = last.values();
    std::sort(kept.begin(), kept.end());

    // One index write for the whole page rather than one per chat; a poll that stops part way
    // still writes the chats it stored.
    CloudSyncCache::Batch batch(*m_cache);
    QList<CloudSharedChat> refreshed;
    // The next few chats' documents are already asked for while one chat is refreshed, so the
    // poll does not wait for each round trip in turn; each chat still reads its log only after
    // its document.
    constexpr qsizetype fetchesAhead = 4;
    QHash<qsizetype, ChatFetch> fetches;
    const auto settled = qScopeGuard([&] {
        for (ChatFetch& fetch : fetches) fetch.settle();
    });
    qsizetype started = 0;
    for (qsizetype position = 0; position < kept.size(); ++position) {
        throwIfCancelled(cancel);
        for (; started < kept.size() && started < position + fetchesAhead; ++started) {
            const CloudSyncEvent& ahead = events.at(kept.at(started));
            if (!isRemoval(ahead.operation)) fetches.insert(started, startChatFetch(ahead.resourceId));
        }
        const CloudSyncEvent& event = events.at(kept.at(position));
        if (isRemoval(event.operation)) {
            m_cache->removeChat(event.resourceId);
            continue;
        }
        ChatFetch fetch = fetches.take(position);
        const auto fetchSettled = qScopeGuard([&] { fetch.settle(); });
        try {
            if (std::optional<CloudSharedChat> chat = refreshChat(event.resourceId, fetch))
                refreshed.append(std::move(*chat));
        } catch (const CloudAPIError& error) {
            if (error != CloudAPIError::server(404)) throw;
            m_cache->removeChat(event.resourceId);
        }
    }
    throwIfCancelled(cancel);
    m_cache->setListValidators(reply.etag, reply.feed->nextCursor);
    batch.commit();
    if (!events.isEmpty()) {
        QMutexLocker lock(&m_mutex);
        ++m_revision;
    }
    return refreshed;
}
