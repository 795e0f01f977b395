#pragma once

#include "cloud/api/CloudAuthSession.h"
#include "cloud/api/CloudChatWireTypes.h"
#include "cloud/sync/CloudSyncCache.h"
#include "model/AccountModels.h"
#include "model/ChatModels.h"
#include "model/SharedChatModels.h"

#include <QHash>
#include <QMutex>
#include <QSet>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

class CloudSyncAPIClient;
class QThread;

// What an upload reports to its caller.
struct CloudUploadProgress {
    enum class Stage { messages, attachments };

    Stage stage = Stage::messages;
    int completed = 0; // already on the server counts as done
    int total = 0;

    bool operator==(const CloudUploadProgress&) const = default;
};
using CloudUploadProgressCallback = std::function<void(const CloudUploadProgress&)>;

// The chat sync of one signed-in user on one server: it owns that account's client and its cache.
// Every operation blocks its caller until the server has answered: call it from a worker thread,
// never from the main thread. Operations of one coordinator may run side by side on several
// threads; they meet only in the cache, which takes one operation at a time, and each learns what
// the server already holds from the chat's log rather than from the other's progress.
class CloudSyncCoordinator {
public:
    static constexpr double enabledSweepInterval = 300;
    static constexpr qint64 maximumEventBytes = 500'000;
    static constexpr qint64 maximumBatchBytes = 1'500'000;
    static constexpr int maximumLogPages = 1000;

    // The client moves to the coordinator's own network thread.
    CloudSyncCoordinator(std::unique_ptr<CloudSyncAPIClient> api, std::shared_ptr<CloudSyncCache> cache);
    ~CloudSyncCoordinator();
    CloudSyncCoordinator(const CloudSyncCoordinator&) = delete;
    CloudSyncCoordinator& operator=(const CloudSyncCoordinator&) = delete;

    CloudSyncAPIClient& api() const { return *m_api; }
    CloudSyncCache& cache() const { return *m_cache; }

    QList<CloudSharedChat> sharedChats();
    bool isShared(const QString& localThreadID);
    qint64 currentRevision();

    // Turns sync on at the server, enables the chat here, uploads its history and attachments and
    // caches a first copy. A refusal of the switch changes nothing here.
    void enable(const ChatThread& thread, Provider provider, const QString& hostName,
                const QList<ChatMessage>& messages, const QList<ChatAttachment>& attachments,
                const CloudUploadProgressCallback& onProgress = {});
    // Appends, in batches, the messages the chat's log does not hold yet.
    void uploadHistory(const QString& threadID, const QList<ChatMessage>& messages,
                       const QList<ChatAttachment>& attachments, const CloudUploadProgressCallback& onProgress = {});
    void reconcileHistory(const QString& threadID, const QList<ChatMessage>& messages,
                          const QList<ChatAttachment>& attachments);
    QStringList pendingThreadIDs();
    struct Reconciliation {
        QStringList ids;
        bool fullSweep = false;

        bool operator==(const Reconciliation&) const = default;
    };
    // The pending chats, with every enabled chat once 300 s have passed since the last sweep.
    Reconciliation reconciliationThreadIDs(Date now);
    void completeEnabledSweep(Date at);
    // Stores the files the server lacks and links each attachment to its message once.
    void uploadAttachments(const QString& threadID, const QList<ChatAttachment>& attachments,
                           const CloudUploadProgressCallback& onProgress = {});
    // Turns sync off at the server, then forgets the chat here.
    void disable(const QString& localThreadID);
    // Appends one new message of a synced chat; nothing for another chat.
    void publishMessage(const ChatMessage& message, const QList<ChatAttachment>& attachments);

    // Rebuilds one shared chat from its document (asked for only when it changed), the cached
    // copy and the log after the stored cursor, and caches it. Nothing when the server has no
    // document and nothing is cached. A refresh never removes a message.
    std::optional<CloudSharedChat> refreshChat(const QString& id);
    // Reads one page of the account's change feed and applies it to the cache: removed chats
    // go, changed ones are refreshed. The refreshed chats, in the order of their last event.
    // Throws CancellationError once `cancel` is requested.
    QList<CloudSharedChat> pollOnce(const std::stop_token& cancel = {});

    // The event builders and readers of the chat log's format.
    static CloudChatUploadEvent uploadEvent(const ChatMessage& message, const QList<ChatAttachment>& attachments);
    static CloudJSON snapshot(const ChatThread& thread, const QString& hostName, const QString& projectName);
    static QString projectName(const QString& workDirectory);
    // Bytes of the event's compact encoding, each "/" counted as the two characters "\/".
    static qint64 eventSize(const CloudChatUploadEvent& event);
    static std::optional<CloudSharedMessage> message(const CloudJSON::Object& payload);
    // Throws CloudAPIError::invalidResponse when "chat" is not an object with string "id",
    // "title" and "provider".
    static CloudSharedChat sharedChat(const CloudChatDocument& document);
    // Whole-second UTC text; read with or without a fraction of a second.
    static QString writtenDate(Date date);
    static std::optional<Date> readDate(const QString& text);
    static QString canonical(const QString& id) { return CloudSyncCache::canonical(id); }

private:
    // A chat's document, asked for before the chat's turn comes.
    struct ChatFetch;
    ChatFetch startChatFetch(const QString& id);
    std::optional<CloudSharedChat> refreshChat(const QString& id, ChatFetch& fetch);

    struct RemoteLog {
        QSet<QString> messageIDs;
        QSet<QString> linkIDs;
    };
    RemoteLog remoteLog(const QString& threadID);
    QSet<QString> remoteMessageIDs(const QString& threadID) { return remoteLog(threadID).messageIDs; }
    qint64 appendBatch(const QList<CloudChatUploadEvent>& events, const QString& threadID, qint64 expectedVersion);
    void publishAttachmentLink(const QString& threadID, const ChatAttachment& attachment);
    void appendVersioned(const QString& threadID, const CloudChatUploadEvent& event);

    std::unique_ptr<QThread> m_thread;
    CloudSyncAPIClient* m_api = nullptr;
    std::shared_ptr<CloudSyncCache> m_cache;
    QMutex m_mutex;
    qint64 m_revision = 0;
    std::optional<Date> m_lastEnabledSweepAt;
};

// One coordinator per account (server address and user) for the life of the process.
class CloudSyncRegistry {
public:
    static constexpr qint64 cacheBytes = 33'554'432;
    static constexpr qint64 cacheChatBytes = 8'388'608;

    static CloudSyncRegistry& shared();
    // The account's coordinator; a new one takes `api` (the stored one keeps its own). Throws the
    // cache's error, leaving the registry unchanged.
    std::shared_ptr<CloudSyncCoordinator> coordinator(std::unique_ptr<CloudSyncAPIClient> api,
                                                      const CloudAuthSession& identity, const QUrl& baseURL);
    void remove(const QUrl& baseURL, const QString& userID);
    // The address's stored text, one NUL, the user id.
    static QString accountKey(const QUrl& baseURL, const QString& userID);
    // "CloudSync" in the caches folder.
    static QString cacheRoot();

private:
    QMutex m_mutex;
    QHash<QString, std::shared_ptr<CloudSyncCoordinator>> m_coordinators;
};

namespace CloudChatBridge {
// The coordinator of the configured server and the stored session; nothing when signed out.
// Throws the client's creation or session error, or the registry's. Blocking, off the main thread.
std::shared_ptr<CloudSyncCoordinator> coordinator();
} // namespace CloudChatBridge
