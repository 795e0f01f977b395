/*
 * Shows the chats a cloud account shares, with the messages of the selected one, and continues a
 * chat locally. Session, network and file cache work runs on pool threads, and the results come
 * back to the main thread, where the page state is changed. A refresh goes through a cache read, a
 * server poll and an update of the chats imported earlier, then ends in endRefresh(). The setters
 * compare first, signal only real changes and recompute what depends on them, above all the detail
 * and its button. The sheet and the button for an imported copy both end in resume(), which
 * fetches the chat anew before it updates or imports a local one.
 */
#include "window/sharedchats/SharedChatsView.h"

#include "app/ZudevLocalization.h"
#include "cloud/api/CloudAPIEndpoint.h"
#include "cloud/api/CloudAPIError.h"
#include "cloud/api/CloudSyncAPI.h"
#include "cloud/sync/CloudAttachmentFileCache.h"
#include "cloud/sync/CloudSyncCoordinator.h"
#include "model/database/Database.h"
#include "platform/Cancellation.h"
#include "platform/Clock.h"
#include "platform/UserDefaults.h"
#include "state/AppModel.h"
#include "state/cloud/CloudImportedChatRefresh.h"
#include "state/cloud/CloudSharedAttachmentImporter.h"
#include "window/sharedchats/CloudChatResumeSheet.h"

#include <QCoreApplication>
#include <QSet>
#include <QThreadPool>
#include <algorithm>

namespace {

// Runs `work` on a pool thread; its result comes back through `apply` on the main thread.
template <typename Work>
void offMainThread(Work work)
{
    // `work` has to catch its own exceptions: one that left a pool thread would end the process.
    // The callers store it as an exception_ptr and hand that to the main thread.
    QThreadPool::globalInstance()->start(std::move(work));
}

template <typename Apply>
void onMainThread(Apply apply)
{
    // The queued call is tied to the application object, not to a view, so it still arrives after
    // the view is gone. A closure that touches a view must check its own QPointer first.
    QMetaObject::invokeMethod(qApp, std::move(apply), Qt::QueuedConnection);
}

// Exact comparison: the page only needs to know whether to draw the messages again.
bool sameMessages(const QList<CloudSharedMessage>& a, const QList<CloudSharedMessage>& b)
{
    // Equal sizes are also what keeps b[i] in range below.
    if (a.size() != b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        const CloudSharedMessage& x = a[i];
        const CloudSharedMessage& y = b[i];
        // Messages are compared position by position, so the same messages in another order count
        // as different. Only these four fields are looked at.
        if (x.id != y.id || x.role != y.role || x.createdAt != y.createdAt || x.text != y.text) return false;
    }
    return true;
}

// Compares the texts a row shows. The id is left out because apply() has already matched it, and
// selection is signalled separately by setSelectedID().
bool sameRow(const CloudSharedChat& a, const CloudSharedChat& b)
{
    return a.title == b.title && a.provider == b.provider && a.projectName == b.projectName;
}

std::shared_ptr<CloudSyncAPIClient> coordinatorClient(const std::shared_ptr<CloudSyncCoordinator>& coordinator)
{
    // Aliasing constructor: the pointer leads to the client inside the coordinator but shares
    // ownership of the coordinator. Whoever holds the client thereby keeps the coordinator alive.
    return std::shared_ptr<CloudSyncAPIClient>(coordinator, &coordinator->api());
}

} // namespace

// MARK: - List of chats

SharedChatListModel::SharedChatListModel(QObject* parent) : QAbstractListModel(parent) {}

int SharedChatListModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: only the invisible root has rows, so a valid parent has none.
    return parent.isValid() ? 0 : int(m_chats.size());
}

QVariant SharedChatListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_chats.size()) return {};
    const CloudSharedChat& chat = m_chats[index.row()];
    switch (role) {
    case ChatIDRole: return chat.id;
    case TitleRole: return chat.title;
    case ProviderRole: return chat.provider;
    case ProjectNameRole: return chat.projectName;
    // Computed on each read from m_selectedID, so a row inserted later shows as selected without
    // further work if its id is the selected one.
    case SelectedRole: return m_selectedID && *m_selectedID == chat.id;
    }
    return {};
}

QHash<int, QByteArray> SharedChatListModel::roleNames() const
{
    return {{ChatIDRole, "chatID"},
            {TitleRole, "title"},
            {ProviderRole, "provider"},
            {ProjectNameRole, "projectName"},
            {SelectedRole, "selected"}};
}

// Turns the current rows into `next` by single removals, moves and inserts, so views keep the rows
// that stay. From [A, B, C] to [C, A, D]: B is removed, C moves from 1 to 0, A is already at 1,
// and D is inserted at 2.
void SharedChatListModel::apply(const QList<CloudSharedChat>& next)
{
    const qsizetype before = m_chats.size();
    // With nothing on one side there are no rows to preserve, so a plain reset does.
    if (m_chats.isEmpty() || next.isEmpty()) {
        beginResetModel();
        m_chats = next;
        endResetModel();
        if (before != m_chats.size()) Q_EMIT countChanged();
        return;
    }
    QSet<QString> nextIDs;
    for (const CloudSharedChat& chat : next) nextIDs.insert(chat.id);
    // From the end, so that a removal does not shift the rows still to be checked.
    for (qsizetype i = m_chats.size() - 1; i >= 0; --i) {
        if (nextIDs.contains(m_chats[i].id)) continue;
        beginRemoveRows({}, int(i), int(i));
        m_chats.removeAt(i);
        endRemoveRows();
    }
    for (qsizetype i = 0; i < next.size(); ++i) {
        const CloudSharedChat& chat = next[i];
        qsizetype at = -1;
        // Rows before i already match `next`, so the search starts at i. An id that `next` names
        // twice therefore gets a second row: with [A] and next [A, A], the second A is not found
        // from 1 on and is inserted.
        for (qsizetype j = i; j < m_chats.size(); ++j)
            if (m_chats[j].id == chat.id) {
                at = j;
                break;
            }
        if (at < 0) {
            beginInsertRows({}, int(i), int(i));
            m_chats.insert(i, chat);
            endInsertRows();
            continue;
        }
        if (at != i) {
            // `at` is greater than i here, so rows only move up and the target row can be passed
            // as it is. A move down would need the row after the target.
            beginMoveRows({}, int(at), int(at), {}, int(i));
            m_chats.move(at, i);
            endMoveRows();
        }
        // Compared before the assignment below, which overwrites the old values.
        const bool changed = !sameRow(m_chats[i], chat);
        // Stored even when the row looks the same: the chat also carries its messages and host
        // name, which the detail uses and no role shows.
        m_chats[i] = chat;
        if (changed) Q_EMIT dataChanged(index(int(i)), index(int(i)));
    }
    // Only a list that names one id twice leaves rows behind.
    if (m_chats.size() > next.size()) {
        // With rows [A, A] and next [A], both rows survive the removal step, the first settles at
        // 0 and row 1 is cut here.
        beginRemoveRows({}, int(next.size()), int(m_chats.size() - 1));
        m_chats.resize(next.size());
        endRemoveRows();
    }
    // Sent once, after the last row change, so a listener sees the final count.
    if (before != m_chats.size()) Q_EMIT countChanged();
}

void SharedChatListModel::setSelectedID(const std::optional<QString>& id)
{
    if (id == m_selectedID) return;
    // Kept so that the row losing the selection can be told too. At the time of dataChanged,
    // m_selectedID must already hold the new id, since views may read the role at once.
    const std::optional<QString> previous = m_selectedID;
    m_selectedID = id;
    for (qsizetype i = 0; i < m_chats.size(); ++i) {
        const QString& chatID = m_chats[i].id;
        if ((previous && *previous == chatID) || (id && *id == chatID))
            Q_EMIT dataChanged(index(int(i)), index(int(i)), {SelectedRole});
    }
}

// MARK: - Messages of the selected chat

SharedChatMessagesModel::SharedChatMessagesModel(QObject* parent) : QAbstractListModel(parent) {}

int SharedChatMessagesModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_messages.size());
}

QVariant SharedChatMessagesModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_messages.size()) return {};
    const CloudSharedMessage& message = m_messages[index.row()];
    switch (role) {
    case MessageIDRole: return message.id;
    case SpeakerRole: return speaker(message, m_provider);
    case TextRole: return message.text;
    }
    return {};
}

QHash<int, QByteArray> SharedChatMessagesModel::roleNames() const
{
    return {{MessageIDRole, "messageID"}, {SpeakerRole, "speaker"}, {TextRole, "text"}};
}

// Oldest first, with the id deciding between equal times, so the result does not depend on the
// order of delivery. The list is taken by value and sorted in place, leaving the caller's list as
// it was.
QList<CloudSharedMessage> SharedChatMessagesModel::ordered(QList<CloudSharedMessage> messages)
{
    std::stable_sort(messages.begin(), messages.end(), [](const CloudSharedMessage& a, const CloudSharedMessage& b) {
        if (a.createdAt != b.createdAt) return a.createdAt < b.createdAt;
        return a.id < b.id;
    });
    return messages;
}

// Only the exact role "user" is shown as the reader; whatever else the role says, the provider's
// name stands there.
QString SharedChatMessagesModel::speaker(const CloudSharedMessage& message, const QString& provider)
{
    return message.role == QLatin1String("user") ? QStringLiteral("Vous") : provider;
}

// Shows the messages of `chat`, or nothing for null. updateDetail() calls this on every pass, so
// unchanged content must return early, or the page would be reset each time.
void SharedChatMessagesModel::show(const CloudSharedChat* chat)
{
    const QString chatID = chat ? chat->id : QString();
    const QString provider = chat ? chat->provider : QString();
    const QList<CloudSharedMessage> source = chat ? chat->messages : QList<CloudSharedMessage>();
    if (chatID == m_chatID && provider == m_provider && sameMessages(source, m_source)) return;
    const qsizetype before = m_messages.size();
    beginResetModel();
    m_chatID = chatID;
    m_provider = provider;
    // The list as delivered is kept beside the sorted one, so the next call can compare without
    // sorting first.
    m_source = source;
    m_messages = ordered(source);
    endResetModel();
    if (before != m_messages.size()) Q_EMIT countChanged();
}

// MARK: - Page state

SharedChatsViewState::SharedChatsViewState(QObject* parent)
    : QObject(parent), m_chatList(new SharedChatListModel(this)), m_messageList(new SharedChatMessagesModel(this))
{
}

// Ends the refresh loop and takes back the model's visible flag. Callbacks still queued find their
// QPointer null and leave the page alone.
SharedChatsViewState::~SharedChatsViewState()
{
    setShown(false);
}

// Replaces the model, which may be null. A shown page is hidden and shown again around the change,
// so the old model loses its visible flag, the new one gets it, and the loop starts afresh.
void SharedChatsViewState::setModel(AppModel* model)
{
    if (model == m_model) return;
    if (m_threadsConnection) disconnect(m_threadsConnection);
    const bool wasShown = m_shown;
    // Has to run while m_model is still the old model, because setShown() writes the flag there.
    if (wasShown) setShown(false);
    m_model = model;
    // A resume or an archive changes the local chats, and so the detail's button.
    if (model) m_threadsConnection = connect(model, &AppModel::threadsChanged, this, [this] { updateDetail(); });
    Q_EMIT modelChanged();
    updateDetail();
    if (wasShown) setShown(true);
}

AppModel* SharedChatsViewState::model() const
{
    return m_model.data();
}

QObject* SharedChatsViewState::modelObject() const
{
    return m_model.data();
}

void SharedChatsViewState::setModelObject(QObject* model)
{
    // An object of another type casts to null and so clears the model.
    setModel(qobject_cast<AppModel*>(model));
}

void SharedChatsViewState::setShown(bool shown)
{
    if (shown == m_shown) return;
    m_shown = shown;
    // The flag is written only when it differs, as the model may already hold this value.
    if (m_model && m_model->sharedChatsVisible() != shown) m_model->setSharedChatsVisible(shown);
    if (shown) {
        // Each showing gets its own task and stop source: a stop request cannot be taken back, so
        // those of the last showing are of no further use.
        m_loopTask = BackgroundTask::make();
        m_loopStop = std::stop_source();
        loopPass(m_loopTask, m_loopStop.get_token());
    } else {
        stopLoop();
    }
    Q_EMIT shownChanged();
}

// Two signals for one end: the task is checked between the steps of a refresh, while the stop
// token is passed into the running poll.
void SharedChatsViewState::stopLoop()
{
    m_loopTask.cancel();
    m_loopStop.request_stop();
}

// One refresh, a pause, then the next pass. The pause counts from the end of the refresh, so
// passes of this loop do not overlap. If another refresh is under way, runRefresh() answers at
// once and this pass only waits.
void SharedChatsViewState::loopPass(BackgroundTask task, std::stop_token stop)
{
    if (task.isCancelled()) return;
    QPointer<SharedChatsViewState> self(this);
    runRefresh(task, stop, [self, task, stop] {
        if (!self || task.isCancelled()) return;
        task.setWaiting(Clock::shared().after(refreshInterval, self, [self, task, stop] {
            if (self) self->loopPass(task, stop);
        }));
    });
}

// Progress appears only while loading without a known sign-in. A signed-in page that loads with
// chats present stays on the list, so periodic refreshes do not make it flicker.
SharedChatsViewState::Content SharedChatsViewState::contentFor(bool loading, bool signedIn, bool hasChats)
{
    if (loading && !signedIn) return Content::progress;
    if (!signedIn) return Content::signedOut;
    return hasChats ? Content::list : Content::empty;
}

QString SharedChatsViewState::contentName(Content content)
{
    switch (content) {
    case Content::progress: return QStringLiteral("progress");
    case Content::signedOut: return QStringLiteral("signedOut");
    case Content::empty: return QStringLiteral("empty");
    case Content::list: return QStringLiteral("list");
    }
    return {};
}

std::optional<QString> SharedChatsViewState::selectionAfterCacheRead(const std::optional<QString>& selected,
                                                                     const QList<CloudSharedChat>& chats)
{
    // Kept even if the cached list lacks this id: the cache may be behind, and the poll that
    // follows decides.
    if (selected) return selected;
    if (chats.isEmpty()) return std::nullopt;
    return chats.first().id;
}

// Unlike after the cache read, an id that is not listed is given up. With "b" selected, [a, b]
// keeps "b", [a, c] gives "a", and an empty list gives none.
std::optional<QString> SharedChatsViewState::selectionAfterPoll(const std::optional<QString>& selected,
                                                                const QList<CloudSharedChat>& chats)
{
    if (selected && std::any_of(chats.begin(), chats.end(), [&](const CloudSharedChat& c) { return c.id == *selected; }))
        return selected;
    if (chats.isEmpty()) return std::nullopt;
    return chats.first().id;
}

// Chooses the detail's button: without a local chat the sheet is offered, an imported copy is
// refreshed before it opens, and any other local chat opens as it is.
SharedChatsViewState::ActionButton SharedChatsViewState::actionButton(const std::optional<ChatThread>& local,
                                                                      bool imported)
{
    if (!local) return {Action::resume, QStringLiteral("Reprendre sur ce Mac…"), true, std::nullopt};
    const bool archived = local->archivedAt.has_value();
    // For an imported copy, being archived changes only the wording; the action stays
    // refreshAndOpen.
    if (imported)
        return {Action::refreshAndOpen,
                archived ? QStringLiteral("Désarchiver et ouvrir") : QStringLiteral("Actualiser et ouvrir"), false, local};
    if (archived) return {Action::restoreAndOpen, QStringLiteral("Désarchiver et ouvrir"), false, local};
    return {Action::openLocal, QStringLiteral("Ouvrir le chat local"), false, local};
}

void SharedChatsViewState::select(const QString& id)
{
    setSelectedChatID(id.isEmpty() ? std::nullopt : std::optional<QString>(id));
}

// Looked up by id on each call, so it follows list changes. Empty when nothing is selected or the
// selected id is not in the list, as can happen between cache read and poll.
std::optional<CloudSharedChat> SharedChatsViewState::selectedChat() const
{
    if (!m_selectedChatID) return std::nullopt;
    for (const CloudSharedChat& chat : chats())
        if (chat.id == *m_selectedChatID) return chat;
    return std::nullopt;
}

// Sets the three in turn, each with its own signals. The selection is left alone, so the detail is
// empty if the selected id is not among `chats`.
void SharedChatsViewState::setState(bool loading, bool signedIn, const std::optional<QString>& cloudUserID,
                                    const QList<CloudSharedChat>& chats)
{
    setLoading(loading);
    setAccount(signedIn, cloudUserID);
    setChats(chats);
}

QString SharedChatsViewState::detailTitle() const
{
    return m_detailChat ? m_detailChat->title : QString();
}

QString SharedChatsViewState::detailOrigin() const
{
    if (!m_detailChat) return {};
    return ZudevLocalization::format(QStringLiteral("%@ · %@ · %@"),
                                     {m_detailChat->provider, m_detailChat->projectName, m_detailChat->hostName});
}

// Ids are matched without regard to case, since a local id may be written in lower case where the
// cloud's is not; importFresh() lower-cases it as well.
std::optional<ChatThread> SharedChatsViewState::localChat(const CloudSharedChat& chat) const
{
    if (!m_model) return std::nullopt;
    for (const ChatThread& thread : m_model->threads())
        if (thread.id.compare(chat.id, Qt::CaseInsensitive) == 0) return thread;
    return std::nullopt;
}

// True only if the database records exactly this local thread as the import of this chat for the
// current cloud user. A failed read counts as not imported, so the button then merely opens the
// chat.
bool SharedChatsViewState::isImported(const CloudSharedChat& chat, const ChatThread& local) const
{
    if (!m_cloudUserID || !m_model || !m_model->database()) return false;
    try {
        const std::optional<QString> imported = m_model->database()->importedThreadID(chat.id, *m_cloudUserID);
        return imported && *imported == local.id;
    } catch (...) {
        return false;
    }
}

// Rebuilds the detail from the selection, the list, the account and the local threads. A change to
// any of these has to lead here, or the button would offer an outdated action.
void SharedChatsViewState::updateDetail()
{
    const std::optional<CloudSharedChat> chat = selectedChat();
    std::optional<ActionButton> action;
    if (chat) {
        const std::optional<ChatThread> local = localChat(*chat);
        action = actionButton(local, local && isImported(*chat, *local));
    }
    // Passed on before the early return below, because messages can change while the heading and
    // the button stay the same.
    m_messageList->show(chat ? &*chat : nullptr);
    const bool sameChat = chat.has_value() == m_detailChat.has_value()
                          && (!chat
                              || (chat->id == m_detailChat->id && chat->title == m_detailChat->title
                                  && chat->provider == m_detailChat->provider
                                  && chat->projectName == m_detailChat->projectName
                                  && chat->hostName == m_detailChat->hostName));
    // Replaced even when nothing is signalled, so the stored chat is the current one.
    m_detailChat = chat;
    if (sameChat && action == m_detail) return;
    m_detail = action;
    Q_EMIT detailChanged();
}

// A single refresh outside the loop. Its task is held nowhere else and its stop token is empty, so
// hiding the page does not end it. If a refresh is already running, this does nothing.
void SharedChatsViewState::refresh()
{
    runRefresh(BackgroundTask::make(), {}, {});
}

// Steps that fail set the error line and end the refresh; earlier steps keep what they set.
void SharedChatsViewState::runRefresh(BackgroundTask task, std::stop_token stop, std::function<void()> finished)
{
    // m_loading lets one refresh run at a time. `finished` is still called, otherwise a loop pass
    // that meets a running refresh would not schedule the next one.
    if (m_loading || task.isCancelled()) {
        if (finished) finished();
        return;
    }
    setLoading(true);
    setError(std::nullopt);
    QPointer<SharedChatsViewState> self(this);
    offMainThread([self, task, stop, finished] {
        std::optional<CloudAuthSession> session;
        std::shared_ptr<CloudSyncCoordinator> coordinator;
        QList<CloudSharedChat> chats;
        std::exception_ptr failure;
        try {
            const QUrl address = CloudAPIEndpoint::configuredURL(UserDefaults::shared());
            auto api = std::make_unique<CloudSyncAPIClient>(address, nullptr, nullptr, responseLimit);
            session = api->currentSession();
            if (session && !task.isCancelled()) {
                coordinator = CloudSyncRegistry::shared().coordinator(std::move(api), *session, address);
                chats = coordinator->cache().allChats();
            }
        } catch (...) {
            failure = std::current_exception();
        }
        // The worker's locals are captured by value, since they are gone by the time the queued
        // call runs.
        onMainThread([=] {
            if (!self) return;
            if (!session) {
                // A session that could not be read is not a sign-out: account and list stay as
                // they were and only the error appears.
                if (failure) return self->endRefresh(finished, cloudErrorDescription(failure));
                // Signed out: the list goes, the selection stays for a later sign-in.
                self->setAccount(false, std::nullopt);
                self->setChats({});
                return self->endRefresh(finished, std::nullopt);
            }
            // This check has to stand before applyFirstRead(): a task cancelled early on the
            // worker leaves `coordinator` null.
            if (task.isCancelled()) return self->endRefresh(finished, std::nullopt);
            // An expired session still counts as signed in; the requests then fail.
            self->setAccount(true, session->user.id);
            // Here the coordinator or its cache failed. The account is already set, while the list
            // keeps its earlier chats.
            if (failure) return self->endRefresh(finished, cloudErrorDescription(failure));
            self->applyFirstRead(task, stop, finished, coordinator, chats);
        });
    });
}

// Second stage of a refresh, on the main thread: shows the cached chats, polls the server on a
// pool thread, then shows the cache again as the poll left it.
void SharedChatsViewState::applyFirstRead(BackgroundTask task, std::stop_token stop, std::function<void()> finished,
                                          std::shared_ptr<CloudSyncCoordinator> coordinator,
                                          const QList<CloudSharedChat>& chats)
{
    // The cached list is on screen before the server is asked.
    setChats(chats);
    setSelectedChatID(selectionAfterCacheRead(m_selectedChatID, chats));
    QPointer<SharedChatsViewState> self(this);
    offMainThread([self, task, stop, finished, coordinator] {
        QList<CloudSharedChat> polled;
        std::exception_ptr failure;
        try {
            coordinator->pollOnce(stop);
            polled = coordinator->cache().allChats();
        } catch (...) {
            failure = std::current_exception();
        }
        onMainThread([=] {
            if (!self) return;
            // Asked before `failure`, so an error from a poll that was stopped by hiding the page
            // is not shown. endRefresh() still has to run to clear the loading state.
            if (task.isCancelled()) return self->endRefresh(finished, std::nullopt);
            if (failure) return self->endRefresh(finished, cloudErrorDescription(failure));
            self->setChats(polled);
            self->setSelectedChatID(selectionAfterPoll(self->m_selectedChatID, polled));
            self->refreshImported(task, finished, coordinator, polled, 0, nullptr);
        });
    });
}

// One imported chat after the other; a failing one does not hold back the others, and the first
// failure is the one shown.
void SharedChatsViewState::refreshImported(BackgroundTask task, std::function<void()> finished,
                                           std::shared_ptr<CloudSyncCoordinator> coordinator,
                                           QList<CloudSharedChat> chats, int next, std::exception_ptr firstFailure)
{
    const QString userID = m_cloudUserID.value_or(QString());
    // Passes over chats that were not imported. At an imported one it starts perform() and
    // returns, and the callback comes back in with next + 1. With imports at 1 and 3 of five
    // chats, the function is entered with 0, 2 and 4.
    for (; next < chats.size(); ++next) {
        // Skips instead of returning, so that the loop runs out and endRefresh() is still reached.
        if (task.isCancelled() || !m_model || !m_model->database()) continue;
        const CloudSharedChat& chat = chats[next];
        std::optional<QString> localID;
        try {
            localID = m_model->database()->importedThreadID(chat.id, userID);
        } catch (...) {
            // A failed lookup counts as a chat never imported.
        }
        if (!localID) continue;
        QPointer<SharedChatsViewState> self(this);
        CloudImportedChatRefresh::perform(
            chat, userID, coordinatorClient(coordinator), *m_model, task,
            [self, task, finished, coordinator, chats, next, firstFailure](bool, std::exception_ptr error) {
                if (!self) return;
                std::exception_ptr kept = firstFailure;
                // A later error does not replace the first one, and errors after a cancel are
                // dropped.
                if (!kept && error && !task.isCancelled()) kept = error;
                self->refreshImported(task, finished, coordinator, chats, next + 1, kept);
            });
        return;
    }
    endRefresh(finished, firstFailure ? std::optional<QString>(cloudErrorDescription(firstFailure)) : std::nullopt);
}

// Where a started refresh ends, whether it succeeded, failed or was cancelled. Without an error
// the error line is left as it is.
void SharedChatsViewState::endRefresh(const std::function<void()>& finished, const std::optional<QString>& error)
{
    if (error) setError(error);
    // Cleared before the signal and the callback, so either of them may start the next refresh at
    // once; runRefresh() would otherwise turn it away.
    setLoading(false);
    Q_EMIT refreshFinished();
    if (finished) finished();
}

// MARK: - Detail actions and resume

void SharedChatsViewState::performAction()
{
    const std::optional<CloudSharedChat> chat = selectedChat();
    // While a resume of an existing copy is running, the button does nothing.
    if (!chat || !m_detail || m_resuming) return;
    // A copy, because archiveThread() can lead through threadsChanged to updateDetail(), which
    // replaces m_detail while action.local is still needed below.
    const ActionButton action = *m_detail;
    switch (action.action) {
    case Action::resume: setChatToResume(chat); break;
    case Action::openLocal: Q_EMIT openLocalChat(action.local->id); break;
    case Action::restoreAndOpen:
        if (m_model) m_model->archiveThread(action.local->id, false);
        Q_EMIT openLocalChat(action.local->id);
        break;
    case Action::refreshAndOpen: {
        QPointer<SharedChatsViewState> self(this);
        const ChatThread local = *action.local;
        // Starts after this call has returned, with the chat and thread as they were at the click.
        // Two quick clicks can both be queued; resumeExisting() checks m_resuming again and lets
        // only the first through.
        QMetaObject::invokeMethod(
            this, [self, chat = *chat, local] {
                if (self) self->resumeExisting(chat, local);
            },
            Qt::QueuedConnection);
        break;
    }
    }
}

// Keeps the chat to resume and its sheet in step: a chat gets a new sheet, and none removes it. An
// earlier sheet is not reused, so its choices do not carry over.
void SharedChatsViewState::setChatToResume(const std::optional<CloudSharedChat>& chat)
{
    m_chatToResume = chat;
    if (m_resumeSheet) {
        // Not deleted directly, because this can run inside the sheet's own dismissRequested
        // signal.
        m_resumeSheet->deleteLater();
        m_resumeSheet = nullptr;
    }
    if (chat) {
        m_resumeSheet = new CloudChatResumeSheetState(this);
        QPointer<SharedChatsViewState> self(this);
        const CloudSharedChat shared = *chat;
        m_resumeSheet->configure(
            shared, m_model ? m_model->accounts() : QList<Account>(), m_model ? m_model->hosts() : QList<Host>(),
            [self, shared](const QString& accountID, const QString& hostID, const QString& directory,
                           CloudChatResumeSheetState::Done done) {
                // The sheet's callback is answered even without a view, so a waiting caller gets
                // an end.
                if (!self) return done(std::make_exception_ptr(CloudAPIError::invalidResponse()));
                self->resume(shared, accountID, hostID, directory, std::move(done));
            });
        connect(m_resumeSheet, &CloudChatResumeSheetState::dismissRequested, this, &SharedChatsViewState::dismissResume);
    }
    Q_EMIT resumeSheetChanged();
}

void SharedChatsViewState::dismissResume()
{
    if (!m_chatToResume && !m_resumeSheet) return;
    setChatToResume(std::nullopt);
}

// Fetches one chat from the server, so that a resume does not work from an outdated list. `done`
// runs on the main thread with either the chat or the failure; if the view is gone by then, it is
// not called.
void SharedChatsViewState::currentCloudChat(const CloudSharedChat& chat,
                                            std::function<void(std::optional<FreshChat>, std::exception_ptr)> done)
{
    QPointer<SharedChatsViewState> self(this);
    offMainThread([self, id = chat.id, done] {
        std::optional<FreshChat> fresh;
        std::exception_ptr failure;
        try {
            const QUrl address = CloudAPIEndpoint::configuredURL(UserDefaults::shared());
            auto api = std::make_unique<CloudSyncAPIClient>(address, nullptr, nullptr, responseLimit);
            // Read before `api` is moved into the registry call below.
            const std::optional<CloudAuthSession> session = api->currentSession();
            if (!session) throw CloudAPIError::notAuthenticated();
            auto coordinator = CloudSyncRegistry::shared().coordinator(std::move(api), *session, address);
            const std::optional<CloudSharedChat> refreshed = coordinator->refreshChat(id);
            if (!refreshed) throw CloudAPIError::invalidResponse();
            // The coordinator goes along with the chat, so that later steps use the same client
            // for attachments.
            fresh = FreshChat{*refreshed, session->user.id, coordinator};
        } catch (...) {
            failure = std::current_exception();
        }
        onMainThread([=] {
            if (!self) return;
            done(fresh, failure);
        });
    });
}

// Continues a chat here: fetches it, then asks the database whether this user imported it before.
// If so that copy is refreshed, if not a new one is imported with the given account, machine and
// folder. While the view lives, a success emits openLocalChat before done(nullptr).
void SharedChatsViewState::resume(const CloudSharedChat& chat, const QString& accountID, const QString& hostID,
                                  const QString& directory, std::function<void(std::exception_ptr)> done)
{
    QPointer<SharedChatsViewState> self(this);
    currentCloudChat(chat, [self, accountID, hostID, directory, done](std::optional<FreshChat> fresh,
                                                                      std::exception_ptr failure) {
        // `fresh` holds a value only when there is no failure, so this return has to come before
        // it is read.
        if (failure) return done(failure);
        if (!self || !self->m_model) return done(std::make_exception_ptr(CancellationError()));
        std::optional<QString> localID;
        if (Database* database = self->m_model->database()) {
            try {
                localID = database->importedThreadID(fresh->chat.id, fresh->userID);
            } catch (...) {
                // Counts as a chat never resumed.
            }
        }
        if (!localID) return self->importFresh(*fresh, accountID, hostID, directory, done);
        // Resumed before: the choices of the sheet are not used. A refresh of this chat already
        // under way elsewhere makes perform() answer at once, and the copy opens as it is.
        CloudImportedChatRefresh::perform(fresh->chat, fresh->userID, coordinatorClient(fresh->coordinator),
                                          *self->m_model, BackgroundTask::make(),
                                          [self, localID = *localID, done](bool, std::exception_ptr error) {
                                              if (error) return done(error);
                                              if (self) Q_EMIT self->openLocalChat(localID);
                                              done(nullptr);
                                          });
    });
}

// Imports a chat without a local copy: prepares its attachments on a pool thread, then creates the
// chat on the main thread. The model is read here first, because the worker does not touch it.
void SharedChatsViewState::importFresh(const FreshChat& fresh, const QString& accountID, const QString& hostID,
                                       const QString& directory, std::function<void(std::exception_ptr)> done)
{
    QList<ChatAttachment> existing;
    try {
        // If this lookup fails the list stays empty, and the attachments are prepared as though
        // none existed.
        existing = m_model->cloudAttachments(fresh.chat.id.toLower());
    } catch (...) {
    }
    QPointer<SharedChatsViewState> self(this);
    offMainThread([self, fresh, existing, accountID, hostID, directory, done] {
        CloudSharedAttachmentImporter::Prepared prepared;
        std::exception_ptr failure;
        try {
            CloudAttachmentFileCache cache(
                CloudSyncRegistry::accountKey(CloudAPIEndpoint::configuredURL(UserDefaults::shared()), fresh.userID),
                CloudAttachmentFileCache::defaultRoot(), CloudImportedChatRefresh::fileCacheBytes);
            prepared = CloudSharedAttachmentImporter::prepare(fresh.chat, fresh.coordinator->api(), cache, existing);
        } catch (...) {
            failure = std::current_exception();
        }
        onMainThread([=] {
            // The view is checked only after this, so `done` is answered even when the view is
            // gone.
            if (failure) return done(failure);
            if (!self || !self->m_model) {
                // Files were already created for a chat that will not be imported, so they are
                // removed again. The same applies when the import below throws.
                CloudSharedAttachmentImporter::discard(prepared.createdPaths);
                return done(std::make_exception_ptr(CancellationError()));
            }
            QString localID;
            try {
                localID = self->m_model->importSharedChat(fresh.chat, fresh.userID, accountID, hostID, directory,
                                                          prepared.attachments);
            } catch (...) {
                CloudSharedAttachmentImporter::discard(prepared.createdPaths);
                return done(std::current_exception());
            }
            Q_EMIT self->openLocalChat(localID);
            done(nullptr);
        });
    });
}

// Brings an existing copy up to date and opens it without the sheet, using the copy's own account,
// machine and folder. m_resuming is set for the whole run and cleared on success and on failure.
void SharedChatsViewState::resumeExisting(const CloudSharedChat& chat, const ChatThread& local)
{
    if (m_resuming) return;
    setResuming(true);
    setError(std::nullopt);
    QPointer<SharedChatsViewState> self(this);
    resume(chat, local.accountID, local.hostID, local.workDirectory, [self](std::exception_ptr failure) {
        if (!self) return;
        if (failure) self->setError(cloudErrorDescription(failure));
        self->setResuming(false);
    });
}

// MARK: - Setters

void SharedChatsViewState::setSelectedChatID(const std::optional<QString>& id)
{
    if (id == m_selectedChatID) return;
    // Set before updateDetail() runs, since selectedChat() reads it there.
    m_selectedChatID = id;
    m_chatList->setSelectedID(id);
    Q_EMIT selectionChanged();
    updateDetail();
}

// The list comes first because the content and the detail are worked out from it. The selection is
// not adjusted here; a refresh does that right after.
void SharedChatsViewState::setChats(const QList<CloudSharedChat>& chats)
{
    m_chatList->apply(chats);
    updateContent();
    updateDetail();
}

void SharedChatsViewState::setAccount(bool signedIn, const std::optional<QString>& cloudUserID)
{
    // The user id is compared too, so switching accounts while signed in counts as a change. The
    // button depends on it through isImported().
    if (signedIn == m_signedIn && cloudUserID == m_cloudUserID) return;
    m_signedIn = signedIn;
    m_cloudUserID = cloudUserID;
    Q_EMIT accountChanged();
    updateContent();
    updateDetail();
}

void SharedChatsViewState::setLoading(bool loading)
{
    if (loading == m_loading) return;
    m_loading = loading;
    Q_EMIT loadingChanged();
    // Without a sign-in, loading decides between progress and the signed-out page.
    updateContent();
}

void SharedChatsViewState::setResuming(bool resuming)
{
    if (resuming == m_resuming) return;
    m_resuming = resuming;
    Q_EMIT resumingChanged();
}

void SharedChatsViewState::setError(const std::optional<QString>& error)
{
    if (error == m_error) return;
    m_error = error;
    Q_EMIT errorChanged();
}

// m_content is the last announced value. It lets several setters in a row call this while
// contentChanged is sent only when the result differs.
void SharedChatsViewState::updateContent()
{
    const Content content = contentState();
    if (content == m_content) return;
    m_content = content;
    Q_EMIT contentChanged();
}
