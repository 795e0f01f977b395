/*
 * Creates chats, either in a given folder or in a new git worktree, and changes their title, pin,
 * model and cloud wish. Both ways of creating save the row first, then let finishThreadCreation
 * reload the lists and select the chat. For a worktree, git runs before that on a pool thread, and
 * the result returns through postToMain. Edits to title, pin and model are made on a copy of the
 * row and go through saveAndPublishThread, which refuses them without a store. The cloud wish is
 * kept apart from the row, in a set of ids.
 */
#include "state/AppModel.h"

#include "platform/Clock.h"
#include "platform/Identifiers.h"
#include "platform/MainQueue.h"
#include "runtime/Worktrees.h"
#include "model/ZudevError.h"

#include <QThreadPool>

namespace {
const QString unknownAccountOrHostText = QStringLiteral("Compte ou machine introuvable.");
const QString relativeFolderText = QStringLiteral("Le dossier de travail doit être un chemin absolu.");
const QString noStoreText = QStringLiteral("Base locale indisponible.");
// Replaced by a suggested title when the first message is sent.
const QString placeholderTitle = QStringLiteral("Nouveau chat");

// The user is waiting for the worktree: above the pool's default priority.
constexpr int userInitiatedPriority = 1;

// Gives "no model" a single form: "  x " becomes "x", while blank text becomes nullopt just like a
// missing value.
std::optional<QString> trimmedModel(const std::optional<QString>& model)
{
    if (!model) return std::nullopt;
    const QString trimmed = model->trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    return trimmed;
}

template <typename Record>
bool containsID(const QList<Record>& records, const QString& id)
{
    return std::any_of(records.begin(), records.end(), [&](const Record& record) { return record.id == id; });
}
} // namespace

// Only builds the record; saving it is the caller's work. The worktree path adds its source folder
// and branch to the result before saving.
ChatThread AppModel::newThread(const QString& id, const QString& accountID, const QString& hostID,
                               const QString& workDirectory, const std::optional<QString>& model,
                               const std::optional<QString>& reasoningEffort) const
{
    ChatThread thread;
    thread.id = id;
    thread.title = placeholderTitle;
    thread.accountID = accountID;
    thread.hostID = hostID;
    thread.workDirectory = workDirectory;
    thread.createdAt = Date::now();
    // Copied from createdAt, as a second call to now() could give a slightly later time for a chat
    // that nobody has touched.
    thread.updatedAt = thread.createdAt;
    thread.model = trimmedModel(model);
    // The effort is checked against the model as the caller gave it, before trimming.
    thread.reasoningEffort = validatedReasoningEffort(reasoningEffort, model, accountID, hostID);
    return thread;
}

// Returns true only after the row is saved and the lists are reloaded. Each early return of false
// comes with an error text.
bool AppModel::createThread(const QString& accountID, const QString& hostID, const QString& workDirectory,
                            const std::optional<QString>& model, const std::optional<QString>& reasoningEffort)
{
    // Without a store the chat would exist only until the next start.
    if (!m_database) {
        setErrorText(noStoreText);
        return false;
    }
    if (!containsID(m_accounts, accountID) || !containsID(m_hosts, hostID)) {
        setErrorText(unknownAccountOrHostText);
        return false;
    }
    // Trimmed before the test, so " /srv/app" is accepted as "/srv/app". "srv/app", "~/app" and an
    // empty text are refused.
    const QString folder = workDirectory.trimmed();
    if (!folder.startsWith(QLatin1Char('/'))) {
        setErrorText(relativeFolderText);
        return false;
    }
    const ChatThread thread = newThread(newIdentifier(), accountID, hostID, folder, model, reasoningEffort);
    try {
        m_database->save(thread);
    } catch (const ZudevError& error) {
        setErrorText(error.errorDescription());
        return false;
    }
    // Comes before finishThreadCreation so that its single reload picks up both the new chat and
    // the project's changed flag.
    if (!showHiddenProject(hostID, folder)) return false;
    return finishThreadCreation(thread);
}

// Clears the hidden flag of the first hidden project on this host that covers the folder. Only the
// store is changed; m_projectConfigurations follows at the caller's reload. True also means there
// was nothing to show. The caller must have checked m_database.
bool AppModel::showHiddenProject(const QString& hostID, const QString& folder)
{
    const auto hidden =
        std::find_if(m_projectConfigurations.begin(), m_projectConfigurations.end(), [&](const ProjectConfiguration& c) {
            // Folders are compared as exact text, so a project at /srv/app does not match a chat
            // in /srv/app/sub.
            return c.hostID == hostID && c.isHidden && (c.directory == folder || c.sourceDirectories.contains(folder));
        });
    if (hidden == m_projectConfigurations.end()) return true;
    ProjectConfiguration shown = *hidden;
    shown.isHidden = false;
    try {
        m_database->save(shown);
    } catch (const ZudevError& error) {
        setErrorText(error.errorDescription());
        return false;
    }
    return true;
}

// The common end of both ways to create a chat. It expects the row to be in the store already,
// because reload() is what brings it into the lists.
bool AppModel::finishThreadCreation(const ChatThread& thread)
{
    try {
        reload();
    } catch (const ZudevError& error) {
        setErrorText(error.errorDescription());
        return false;
    }
    setSelectedHostID(thread.hostID);
    // Must follow the reload: before it, the new id is not yet among the chats.
    selectThread(thread.id);
    return true;
}

// Returns the effort in lower case if the catalogue offers it for this account, host and model,
// and nullopt otherwise. "High" is kept as "high" when the options contain "high". A dropped
// effort sets no error text.
std::optional<QString> AppModel::validatedReasoningEffort(const std::optional<QString>& effort,
                                                          const std::optional<QString>& modelID,
                                                          const QString& accountID, const QString& hostID) const
{
    if (!effort) return std::nullopt;
    const QString lowered = effort->toLower();
    if (lowered.isEmpty() || !containsID(m_accounts, accountID)) return std::nullopt;
    // An effort the catalogue does not list (not loaded yet, or another model's) is not kept.
    if (!effortOptions(accountID, hostID, modelID).contains(lowered)) return std::nullopt;
    return lowered;
}

// The completion gets nullopt on success and an error text on failure. When a check fails it is
// called before this method returns, otherwise later from the posted step. It is not called if the
// model is destroyed while git runs.
void AppModel::createWorktreeThread(const QString& accountID, const QString& hostID, const QString& sourceDirectory,
                                    const std::optional<QString>& model, const std::optional<QString>& reasoningEffort,
                                    const std::optional<QString>& localWorktreeRoot,
                                    std::function<void(std::optional<QString>)> completion)
{
    // Checked before git runs: a worktree made for a chat that cannot be saved is left behind.
    if (!m_database) {
        completion(noStoreText);
        return;
    }
    const auto machine =
        std::find_if(m_hosts.begin(), m_hosts.end(), [&](const Host& candidate) { return candidate.id == hostID; });
    if (!containsID(m_accounts, accountID) || machine == m_hosts.end()) {
        completion(unknownAccountOrHostText);
        return;
    }
    // Copied out of the list, because m_hosts may change while the pool thread works and the
    // iterator would then be invalid.
    const Host host = *machine;
    // The chat's id also names the worktree's folder and branch.
    const QString id = newIdentifier();
    // The pool job only carries this pointer along. It is tested and used in the posted step,
    // where the model may already be gone.
    QPointer<AppModel> self(this);
    QThreadPool::globalInstance()->start(
        [self, host, sourceDirectory, id, localWorktreeRoot, accountID, hostID, model, reasoningEffort,
         completion = std::move(completion)] {
            std::optional<WorktreeLocation> location;
            QString failure;
            // The error is turned into text here, as an exception on the pool thread cannot reach
            // the code that started the job.
            try {
                location = createWorktree(host, sourceDirectory, id, localWorktreeRoot);
            } catch (const ZudevError& error) {
                failure = error.errorDescription();
            }
            // Everything is captured by value, since the pool job may have ended before this step
            // runs.
            postToMain([self, location, failure, id, accountID, hostID, sourceDirectory, model, reasoningEffort,
                        completion] {
                if (!self) return;
                if (!location) {
                    completion(failure);
                    return;
                }
                completion(self->addWorktreeThread(id, accountID, hostID, sourceDirectory, location->path,
                                                   location->branch, model, reasoningEffort));
            });
        },
        userInitiatedPriority);
}

// Here nullopt is success, the opposite sense to the bool that createThread returns. The text goes
// to the completion of createWorktreeThread.
std::optional<QString> AppModel::addWorktreeThread(const QString& id, const QString& accountID, const QString& hostID,
                                                   const QString& sourceDirectory, const QString& path,
                                                   const QString& branch,
                                                   const std::optional<QString>& model,
                                                   const std::optional<QString>& reasoningEffort)
{
    // Asked again because git has run since the check in createWorktreeThread.
    if (!m_database) return noStoreText;
    // The chat works in the new worktree's path; the folder the worktree was made from is kept
    // separately in sourceDirectory.
    ChatThread thread = newThread(id, accountID, hostID, path, model, reasoningEffort);
    thread.sourceDirectory = sourceDirectory;
    thread.worktreeBranch = branch;
    try {
        m_database->save(thread);
    } catch (const ZudevError& error) {
        return error.errorDescription();
    }
    // A worktree chat never brings a hidden project back: its folder is the new worktree.
    if (!finishThreadCreation(thread)) return m_errorText.value_or(QString());
    return std::nullopt;
}

void AppModel::renameThread(const QString& threadID, const QString& title)
{
    const auto chat = std::find_if(m_threads.begin(), m_threads.end(),
                                   [&](const ChatThread& thread) { return thread.id == threadID; });
    if (chat == m_threads.end()) return;
    const QString trimmed = title.trimmed();
    // A blank title is ignored without an error, and the old one stays.
    if (trimmed.isEmpty()) return;
    ChatThread renamed = *chat;
    renamed.title = trimmed;
    saveAndPublishThread(renamed);
}

void AppModel::setThreadPinned(const QString& threadID, bool pinned)
{
    const auto chat = std::find_if(m_threads.begin(), m_threads.end(),
                                   [&](const ChatThread& thread) { return thread.id == threadID; });
    // An archived chat keeps its pin as it is, and a pin already in the wanted state causes no
    // write.
    if (chat == m_threads.end() || chat->archivedAt || chat->isPinned == pinned) return;
    ChatThread changed = *chat;
    changed.isPinned = pinned;
    saveAndPublishThread(changed);
}

// For changes that must not exist in memory alone: without a store nothing is published and the
// error text is set.
bool AppModel::saveAndPublishThread(const ChatThread& thread)
{
    if (!m_database) {
        setErrorText(noStoreText);
        return false;
    }
    return saveChangedThread(thread);
}

void AppModel::setModel(const QString& modelID, const QString& threadID)
{
    const auto chat = std::find_if(m_threads.begin(), m_threads.end(),
                                   [&](const ChatThread& thread) { return thread.id == threadID; });
    if (chat == m_threads.end()) return;
    ChatThread changed = *chat;
    const QString trimmed = modelID.trimmed();
    changed.model = trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
    // An effort the new model does not offer is not kept.
    changed.reasoningEffort =
        validatedReasoningEffort(changed.reasoningEffort, changed.model, changed.accountID, changed.hostID);
    // The whole rows are compared, not just the model. Choosing the same model again writes
    // nothing, unless its effort is no longer offered and was dropped just above.
    if (changed == *chat) return;
    saveAndPublishThread(changed);
}

void AppModel::setThreadCloudRequested(const QString& threadID, bool requested)
{
    const auto chat = std::find_if(m_threads.begin(), m_threads.end(),
                                   [&](const ChatThread& thread) { return thread.id == threadID; });
    if (chat == m_threads.end() || chat->archivedAt) return;
    // The store comes first, so a failed write leaves the set in memory and its listeners
    // untouched. Without a store the wish is held in memory only.
    if (m_database) {
        try {
            m_database->setCloudSyncDesired(threadID, requested);
        } catch (const ZudevError& error) {
            setErrorText(error.errorDescription());
            return;
        }
    }
    // Worked out before the set is edited; afterwards the set would agree with the wish and no
    // change could be seen. Requesting an id the set lacks gives true, requesting it a second time
    // gives false.
    const bool changed = requested ? !m_cloudRequestedThreadIDs.contains(threadID)
                                   : m_cloudRequestedThreadIDs.contains(threadID);
    if (requested) m_cloudRequestedThreadIDs.insert(threadID);
    else m_cloudRequestedThreadIDs.remove(threadID);
    // Only the signal depends on a real change. The sync pass below is asked for even when the
    // same wish is repeated.
    if (changed) Q_EMIT cloudRequestedThreadIDsChanged();
    // One pass at once; a pass already under way leaves the wish to the next one.
    m_services.cloudChatSync->reconcileIntents(*this, [] {});
}
