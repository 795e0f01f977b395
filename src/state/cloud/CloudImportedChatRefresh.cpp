/*
 * Brings the new messages and newly linked attachment files of a shared chat into its imported
 * local copy. Control changes threads on the way: perform takes the chat's key and importNew
 * compares the two copies on the main thread, a pool worker fetches the files, and a call queued
 * back to the main thread writes the store. The set of keys under way is shared between refreshes,
 * and the callback given to importNew releases the key, so a path that skipped it would block that
 * chat's later refreshes. The local chat is looked up before the fetch and again before the
 * import, because it can disappear in between.
 */
#include "state/cloud/CloudImportedChatRefresh.h"

#include "cloud/api/CloudAPIEndpoint.h"
#include "cloud/api/CloudSyncAPI.h"
#include "cloud/sync/CloudAttachmentFileCache.h"
#include "model/database/Database.h"
#include "model/ZudevError.h"
#include "platform/Cancellation.h"
#include "platform/UserDefaults.h"
#include "state/AppModel.h"
#include "state/cloud/CloudSharedAttachmentImporter.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>
#include <algorithm>

namespace {

// What the worker and the final import need, copied out of the model on the main thread so that
// the worker never reads the model itself.
struct LocalCopy {
    ChatThread thread;
    QList<ChatAttachment> attachments;
};

// Goes in two steps: the database maps the cloud chat and the account to a thread id, then the
// model's list must still hold that id. No database, a ZudevError, no mapping and an unlisted
// thread all give nullopt, which the callers treat as nothing to refresh. The thread is returned
// as a copy, so it stays usable when the list changes.
std::optional<ChatThread> importedThread(AppModel& model, const CloudSharedChat& chat, const QString& userID)
{
    Database* database = model.database();
    if (!database) return std::nullopt;
    std::optional<QString> threadID;
    try {
        threadID = database->importedThreadID(chat.id, userID);
    } catch (const ZudevError&) {
        return std::nullopt;
    }
    if (!threadID) return std::nullopt;
    const QList<ChatThread>& threads = model.threads();
    const auto found = std::find_if(threads.begin(), threads.end(), [&](const ChatThread& t) { return t.id == *threadID; });
    if (found == threads.end()) return std::nullopt;
    return *found;
}

// Only new messages and new links count: edits of known messages are not imported again.
bool holdsSomethingNew(const CloudSharedChat& chat, const QList<ChatMessage>& messages,
                       const QList<ChatAttachment>& attachments)
{
    // Both sides are put in lower case, so a message "AB1" from the server and "ab1" stored here
    // are the same one.
    QSet<QString> messageIDs, attachmentIDs;
    for (const ChatMessage& message : messages) messageIDs.insert(message.id.toLower());
    for (const ChatAttachment& attachment : attachments) attachmentIDs.insert(attachment.id.toLower());
    // With message m1 and attachment a1 stored here, a shared m1 linking a1 and a2 returns true
    // because of a2; linking a1 alone it returns false, even if its text was edited.
    for (const CloudSharedMessage& message : chat.messages) {
        if (!messageIDs.contains(message.id.toLower())) return true;
        for (const QString& id : message.attachmentIDs.value_or(QStringList()))
            if (!attachmentIDs.contains(id.toLower())) return true;
    }
    return false;
}

// The steps after the in-flight rule; `finish` runs exactly once, on the main thread.
void importNew(const CloudSharedChat& chat, const QString& userID, std::shared_ptr<CloudSyncAPIClient> api,
               AppModel& model, BackgroundTask task, CloudImportedChatRefresh::Done finish)
{
    std::optional<LocalCopy> local;
    try {
        const std::optional<ChatThread> thread = importedThread(model, chat, userID);
        if (!thread) return finish(false, nullptr);
        const QList<ChatMessage> messages = model.cloudMessages(thread->id);
        const QList<ChatAttachment> attachments = model.cloudAttachments(thread->id);
        if (!holdsSomethingNew(chat, messages, attachments)) return finish(false, nullptr);
        local = LocalCopy{*thread, attachments};
    } catch (...) {
        return finish(false, std::current_exception());
    }

    // Becomes null if the model is destroyed while the worker runs; it is tested only once back on
    // the main thread.
    QPointer<AppModel> guarded(&model);
    // The files are fetched and copied on a worker; the store is written back here.
    QThreadPool::globalInstance()->start([chat, userID, api, local = *local, guarded, task, finish] {
        CloudSharedAttachmentImporter::Prepared prepared;
        std::exception_ptr failure;
        try {
            // The server address and the user id together form the key, so one user id on two
            // servers gets two keys. The NUL between them keeps the parts apart: "ab" with "c"
            // differs from "a" with "bc".
            const QString accountKey =
                CloudAPIEndpoint::storedText(CloudAPIEndpoint::configuredURL(UserDefaults::shared())) + QChar(u'\0')
                + userID;
            CloudAttachmentFileCache cache(accountKey, CloudAttachmentFileCache::defaultRoot(),
                                           CloudImportedChatRefresh::fileCacheBytes);
            prepared = CloudSharedAttachmentImporter::prepare(chat, *api, cache, local.attachments);
        } catch (...) {
            // An exception must not leave a pool task, so it travels to the main thread as a value
            // and reaches `finish` there.
            failure = std::current_exception();
        }
        // qApp lives on the main thread, so the call is queued there. The capture is by copy
        // because the worker's locals are gone by the time it runs.
        QMetaObject::invokeMethod(qApp, [=] {
            if (failure) return finish(false, failure);
            const auto discarded = [&] { CloudSharedAttachmentImporter::discard(prepared.createdPaths); };
            // Cancelling does not interrupt the fetch; it is noticed here, before the store is
            // touched, and the copied files go because no record will name them.
            if (task.isCancelled()) {
                discarded();
                return finish(false, std::make_exception_ptr(CancellationError()));
            }
            // Deleted while its files were fetched: importing now would bring the chat back.
            if (!guarded || !importedThread(*guarded, chat, userID)) {
                discarded();
                return finish(false, nullptr);
            }
            try {
                guarded->importSharedChat(chat, userID, local.thread.accountID, local.thread.hostID,
                                          local.thread.workDirectory, prepared.attachments);
            } catch (...) {
                // Only files copied by this run are listed in `createdPaths`; a file that was
                // already in the folder and was reused stays.
                discarded();
                return finish(false, std::current_exception());
            }
            try {
                guarded->refreshImportedMessages(local.thread.id);
            } catch (...) {
                // The messages are stored; the transcript catches up with the next selection.
            }
            finish(true, nullptr);
        });
    });
}

} // namespace

// One set for the whole process, created at the first call. It has no lock and relies on being
// used from a single thread.
QSet<QString>& CloudImportedChatRefresh::inFlight()
{
    static QSet<QString> keys;
    return keys;
}

QString CloudImportedChatRefresh::key(const QString& userID, const QString& chatID)
{
    // User "U1" and chat "AbC" give "u1:abc", so a difference in letter case cannot start a second
    // refresh of the same chat.
    return userID.toLower() + u':' + chatID.toLower();
}

// The key is inserted before any work and removed before `done` runs, so `done` may start the next
// refresh of the same chat. With nothing new, importNew finishes directly and `done` runs before
// this method returns.
void CloudImportedChatRefresh::perform(const CloudSharedChat& chat, const QString& userID,
                                       std::shared_ptr<CloudSyncAPIClient> api, AppModel& model, BackgroundTask task,
                                       Done done)
{
    const QString refreshKey = key(userID, chat.id);
    if (inFlight().contains(refreshKey)) return done(false, nullptr);
    inFlight().insert(refreshKey);
    importNew(chat, userID, std::move(api), model, std::move(task),
              [refreshKey, done = std::move(done)](bool imported, std::exception_ptr error) {
                  inFlight().remove(refreshKey);
                  done(imported, error);
              });
}
