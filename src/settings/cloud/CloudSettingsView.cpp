/*
 * Drives the cloud page of the settings: server address, account, shared preferences, skills, SSH
 * routes and chat sharing. Requests and file work run away from the main thread, and their answers
 * come back through await, tagged with the generation they were started in. Saving another
 * address, signing in or signing out raises the generation, so older answers no longer change the
 * page. A refresh runs as a chain of stages that share one run record and end in the same place,
 * while a poller keeps the list of shared chats current afterwards. Coordinator, attachment cache
 * and client belong to one account on one address and are replaced together.
 */
#include "settings/cloud/CloudSettingsView.h"

#include "app/ZudevLocalization.h"
#include "cloud/api/CloudAPIEndpoint.h"
#include "cloud/api/CloudAPIError.h"
#include "cloud/api/CloudSyncAPI.h"
#include "cloud/context/CloudMemoryBridge.h"
#include "cloud/context/CloudSkills.h"
#include "cloud/sync/CloudAttachmentFileCache.h"
#include "cloud/sync/CloudSyncCoordinator.h"
#include "cloud/sync/CloudSyncPoller.h"
#include "model/database/Database.h"
#include "model/ZudevError.h"
#include "platform/UserDefaults.h"
#include "runtime/CloudSSHRoutes.h"
#include "runtime/Utilities.h"
#include "state/AppModel.h"
#include "state/cloud/CloudSSHRoutesReconcile.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFuture>
#include <QGuiApplication>
#include <QLocale>
#include <QSet>
#include <QSysInfo>
#include <QThreadPool>
#include <algorithm>
#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace {
const QString appearanceKey = u"appearance"_s;
const QString languageKey = u"appLanguage"_s;
const QString accentKey = u"accent"_s;
const QString fontSizeKey = u"fontSize"_s;
const QString memoryKey = QString::fromLatin1(CloudMemoryBridge::enabledKey);

// The callers invoke this inside a try block, so an exception raised while building the client
// becomes an error text on the page instead of escaping into Qt's event loop.
std::shared_ptr<CloudSyncAPIClient> makeClient(const QUrl& address)
{
    return std::make_shared<CloudSyncAPIClient>(address, nullptr, nullptr, CloudSyncAPIClient::defaultMaxResponseBytes);
}

// Skill folders are shared by every installation: one at a time, in the order asked, so a removal
// asked after an installation always runs after it.
QThreadPool& skillQueue()
{
    // The pool is created on first use and never deleted. Destroying a QThreadPool waits for its
    // running tasks, so this way no static destructor blocks the exit of the application on skill
    // work.
    static QThreadPool* queue = [] {
        auto* pool = new QThreadPool;
        pool->setMaxThreadCount(1);
        return pool;
    }();
    return *queue;
}

// Where a chat's history lives, found on the main thread; the history is read on a worker
// through a read-only connection, so the main thread's share does not grow with the chat.
struct ChatSource {
    QString threadID; // as stored
    QString storePath; // empty: no such chat here
};

// The stored history of one chat, read on a worker. Throws "Chat Zudev introuvable." for a chat
// that is not in the model's list.
struct ChatHistory {
    QList<ChatMessage> messages;
    QList<ChatAttachment> attachments;
};

// The caller owns the reader and passes the same one for each chat, so a run over several chats
// opens the database once: with two chats in one store, the second call finds the path unchanged
// and reuses the connection. Exceptions from opening or reading go up to the caller, which turns
// them into that chat's failure.
ChatHistory readHistory(const ChatSource& source, std::unique_ptr<Database>& reader)
{
    if (source.storePath.isEmpty()) throw ZudevError::processFailed(u"Chat Zudev introuvable."_s);
    if (!reader || reader->path() != source.storePath) reader = std::make_unique<Database>(source.storePath, true);
    return {reader->messages(source.threadID), reader->attachments(source.threadID)};
}
} // namespace

// Turns a caught exception into text for the page. Skill errors carry their own description and
// are tried first; everything else is rethrown into the empty handler, which only ends the try
// block, and then goes through the general cloud wording. It touches no member state, so workers
// can call it too.
QString CloudSettingsViewState::describeFailure(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const CloudSkillError& error) {
        return error.errorDescription();
    } catch (...) {
    }
    return cloudErrorDescription(failure);
}

// What one refresh carries from stage to stage. Identity, address and client are fixed when the
// refresh starts, so later stages keep talking to the same account even if the page's own members
// are replaced meanwhile. The coordinator is filled in by the first stage and is null until then.
// The done callback may be empty.
struct CloudSettingsViewState::RefreshRun {
    int generation = 0;
    CloudAuthSession identity;
    QUrl address;
    std::shared_ptr<CloudSyncAPIClient> api;
    std::shared_ptr<CloudSyncCoordinator> coordinator;
    std::function<void()> done;
};

// The active flag is held by a shared pointer because the poller's thread reads it through a
// callback of its own: that callback keeps the flag alive without touching this object.
CloudSettingsViewState::CloudSettingsViewState(QObject* parent)
    : QObject(parent),
      m_endpoint(CloudAPIEndpoint::configuredURL(UserDefaults::shared()).toString()),
      m_applicationActive(std::make_shared<std::atomic<bool>>(false))
{
    connect(&UserDefaults::shared(), &UserDefaults::changed, this, &CloudSettingsViewState::settingChanged);
    m_sharedChatsCard = new SharedChatsCardState(this);
    // Handed over once by hand, since the connection below only reports later changes of language.
    m_sharedChatsCard->setLanguage(language());
    connect(this, &CloudSettingsViewState::languageChanged, m_sharedChatsCard,
            [this] { m_sharedChatsCard->setLanguage(language()); });
    connect(m_sharedChatsCard, &SharedChatsCardState::failed, this, [this](const QString& text) { setError(text); });
    connect(this, &CloudSettingsViewState::selectedSkillChanged, this, &CloudSettingsViewState::openSkillRowChanged);
    connect(this, &CloudSettingsViewState::skillsChanged, this, &CloudSettingsViewState::openSkillRowChanged);
    // The poller's thread asks whether to poll often; the answer is kept here, where the
    // application's state changes are announced.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        // The signal reports changes only, so the present state is stored first. Without this the
        // flag would stay false until the application next lost or gained focus.
        m_applicationActive->store(app->applicationState() == Qt::ApplicationActive);
        connect(app, &QGuiApplication::applicationStateChanged, this,
                [flag = m_applicationActive](Qt::ApplicationState state) { flag->store(state == Qt::ApplicationActive); });
    }
}

CloudSettingsViewState::~CloudSettingsViewState() = default;

// Swaps the model the page follows; null is accepted and leaves the page without a selected chat.
// The old model's connections to this page are cut first, otherwise its selection changes would
// still trigger lookups here.
void CloudSettingsViewState::setModel(AppModel* model)
{
    if (model == m_model) return;
    if (m_model) disconnect(m_model, nullptr, this, nullptr);
    m_model = model;
    if (m_model) {
        // Later selections only: the page learns the first one from its refresh.
        connect(m_model, &AppModel::selectedThreadIDChanged, this, [this] {
            Q_EMIT selectedChatChanged();
            refreshSelectedChat();
        });
        connect(m_model, &AppModel::threadsChanged, this, &CloudSettingsViewState::selectedChatChanged);
    }
    Q_EMIT modelChanged();
    Q_EMIT selectedChatChanged();
}

AppModel* CloudSettingsViewState::model() const
{
    return m_model;
}

QObject* CloudSettingsViewState::modelObject() const
{
    return m_model;
}

void CloudSettingsViewState::setModelObject(QObject* model)
{
    // The cast gives null for an object of another type, which then counts as having no model.
    setModel(qobject_cast<AppModel*>(model));
}

void CloudSettingsViewState::setEndpoint(const QString& endpoint)
{
    if (endpoint == m_endpoint) return;
    m_endpoint = endpoint;
    Q_EMIT endpointChanged();
}

void CloudSettingsViewState::setEmail(const QString& email)
{
    if (email == m_email) return;
    m_email = email;
    Q_EMIT formChanged();
}

void CloudSettingsViewState::setPassword(const QString& password)
{
    if (password == m_password) return;
    m_password = password;
    Q_EMIT formChanged();
}

void CloudSettingsViewState::setCreateAccount(bool createAccount)
{
    if (createAccount == m_createAccount) return;
    m_createAccount = createAccount;
    Q_EMIT formChanged();
}

QString CloudSettingsViewState::authButtonTitle() const
{
    return translated(m_createAccount ? u"Créer le compte"_s : u"Se connecter"_s);
}

QString CloudSettingsViewState::deviceLine() const
{
    // The placeholder is replaced after translation, so the lookup key is the same for every
    // device and the translation may put the identifier wherever its grammar needs it.
    return translated(u"Cet appareil · %@"_s).replace(u"%@"_s, deviceID());
}

QString CloudSettingsViewState::lastRefreshLine() const
{
    // The line stays empty until the poller has reported a first completed poll; a full refresh
    // does not set this time. The stored instant is converted to local time before it is
    // formatted, so 12:05 UTC reads as 14:05 on a machine two hours ahead.
    if (!m_lastCloudRefresh) return QString();
    const QTime time = QDateTime::fromMSecsSinceEpoch(m_lastCloudRefresh->millisecondsSince1970()).toLocalTime().time();
    return translated(u"Actualisé %@"_s).replace(u"%@"_s, QLocale().toString(time, QLocale::ShortFormat));
}

// The user's settings: read from and written straight to the user defaults, which announce every
// change, so this page, the appearance tab and the main window follow one another.

QString CloudSettingsViewState::appearance() const
{
    return UserDefaults::shared().string(appearanceKey).value_or(u"system"_s);
}

void CloudSettingsViewState::setAppearance(const QString& appearance)
{
    // A value equal to the default is still written when the key is absent. On a fresh
    // installation the getter already answers "system", and choosing "system" then stores it, so
    // the key exists from that moment on. The other setters of this group follow the same rule. No
    // signal is emitted here: it comes back through settingChanged.
    if (appearance != this->appearance() || !UserDefaults::shared().contains(appearanceKey))
        UserDefaults::shared().set(appearanceKey, appearance);
}

QString CloudSettingsViewState::language() const
{
    return UserDefaults::shared().string(languageKey).value_or(u"system"_s);
}

void CloudSettingsViewState::setLanguage(const QString& language)
{
    if (language != this->language() || !UserDefaults::shared().contains(languageKey))
        UserDefaults::shared().set(languageKey, language);
}

QString CloudSettingsViewState::accent() const
{
    return UserDefaults::shared().string(accentKey).value_or(u"blue"_s);
}

void CloudSettingsViewState::setAccent(const QString& accent)
{
    if (accent != this->accent() || !UserDefaults::shared().contains(accentKey))
        UserDefaults::shared().set(accentKey, accent);
}

double CloudSettingsViewState::fontSize() const
{
    // 14 is the size used while nothing is stored; it lies inside the 12 to 20 range that
    // applyPreferences accepts.
    return UserDefaults::shared().real(fontSizeKey, 14);
}

void CloudSettingsViewState::setFontSize(double size)
{
    if (size != fontSize() || !UserDefaults::shared().contains(fontSizeKey)) UserDefaults::shared().set(fontSizeKey, size);
}

bool CloudSettingsViewState::memoryEnabled() const
{
    return UserDefaults::shared().boolean(memoryKey, false);
}

void CloudSettingsViewState::setMemoryEnabled(bool enabled)
{
    if (enabled != memoryEnabled() || !UserDefaults::shared().contains(memoryKey))
        UserDefaults::shared().set(memoryKey, enabled);
}

// The one place where a stored setting becomes a signal of this page, whether the write came from
// here, from applyPreferences or from another window. Keys the page does not show fall through
// without effect.
void CloudSettingsViewState::settingChanged(const QString& key)
{
    if (key == appearanceKey) {
        Q_EMIT appearanceChanged();
    } else if (key == languageKey) {
        // Every translated label follows the language.
        Q_EMIT languageChanged();
        Q_EMIT formChanged();
        Q_EMIT messagesChanged();
        Q_EMIT deviceLineChanged();
        Q_EMIT selectedChatChanged();
        Q_EMIT uploadProgressChanged();
    } else if (key == accentKey) {
        Q_EMIT accentChanged();
    } else if (key == fontSizeKey) {
        Q_EMIT fontSizeChanged();
    } else if (key == memoryKey) {
        Q_EMIT memoryEnabledChanged();
    }
}

QString CloudSettingsViewState::translated(const QString& text) const
{
    return ZudevLocalization::string(text, language());
}

// Status and error are kept in their French source form and translated each time they are read. A
// message already on screen can therefore change language when messagesChanged is emitted, without
// being set again.
QString CloudSettingsViewState::statusText() const
{
    return m_status ? translated(*m_status) : QString();
}

QString CloudSettingsViewState::errorText() const
{
    return m_error ? translated(*m_error) : QString();
}

bool CloudSettingsViewState::pollerRunning() const
{
    return m_poller && m_poller->isRunning();
}

// Without a model, or with nothing selected, the answer is false, and selectedChatTitle gives an
// empty string in the same cases.
bool CloudSettingsViewState::hasSelectedChat() const
{
    return m_model && m_model->selectedThread().has_value();
}

QString CloudSettingsViewState::selectedChatTitle() const
{
    if (!m_model) return QString();
    const std::optional<ChatThread> thread = m_model->selectedThread();
    return thread ? thread->title : QString();
}

QString CloudSettingsViewState::selectedChatState() const
{
    return translated(m_selectedChatShared ? u"Partagé entre vos appareils"_s : u"Local à cet appareil"_s);
}

QString CloudSettingsViewState::uploadStage() const
{
    if (!m_uploadProgress) return QString();
    return translated(m_uploadProgress->stage == CloudUploadProgress::Stage::attachments ? u"Pièces jointes"_s
                                                                                          : u"Messages"_s);
}

// Assignments

void CloudSettingsViewState::setBusy(bool busy)
{
    if (busy == m_busy) return;
    m_busy = busy;
    Q_EMIT busyChanged();
    Q_EMIT formChanged();
}

// Equal sessions are ignored, so a refresh that finds the same account causes no redraw. Clearing
// the identity with an empty optional is how a sign-out or a server without a session is shown.
void CloudSettingsViewState::setIdentity(const std::optional<CloudAuthSession>& identity)
{
    if (identity == m_identity) return;
    m_identity = identity;
    Q_EMIT identityChanged();
    Q_EMIT deviceLineChanged();
}

void CloudSettingsViewState::setStatus(const std::optional<QString>& status)
{
    if (status == m_status) return;
    m_status = status;
    Q_EMIT messagesChanged();
}

void CloudSettingsViewState::setError(const std::optional<QString>& error)
{
    if (error == m_error) return;
    m_error = error;
    Q_EMIT messagesChanged();
}

// Lists are replaced whole and announced each time, with no comparison, unlike the scalar setters
// above. A caller that wants to avoid a needless rebuild has to compare first, as
// applyChangedSharedChats does.
void CloudSettingsViewState::setTemplates(QList<CloudJSON::Object> templates)
{
    m_templates = std::move(templates);
    Q_EMIT templatesChanged();
}

void CloudSettingsViewState::setSkills(QList<CloudJSON::Object> skills)
{
    m_skills = std::move(skills);
    Q_EMIT skillsChanged();
}

void CloudSettingsViewState::setProposedMemories(QList<CloudProposedMemory> memories)
{
    m_proposedMemories = std::move(memories);
    Q_EMIT proposedMemoriesChanged();
}

void CloudSettingsViewState::setSharedChats(QList<CloudSharedChat> chats)
{
    m_sharedChats = std::move(chats);
    // The cache is made before each list is read and dropped before the list is emptied.
    m_sharedChatsCard->setAccount(m_api, m_attachmentCache);
    m_sharedChatsCard->setSharedChats(m_sharedChats);
    Q_EMIT sharedChatsChanged();
}

void CloudSettingsViewState::setSharedAttachments(QHash<QString, QList<CloudAttachmentMetadata>> attachments)
{
    m_sharedAttachments = std::move(attachments);
    Q_EMIT sharedAttachmentsChanged();
}

void CloudSettingsViewState::setSelectedChatShared(bool shared)
{
    if (shared == m_selectedChatShared) return;
    m_selectedChatShared = shared;
    Q_EMIT selectedChatChanged();
}

void CloudSettingsViewState::setUploadProgress(const std::optional<CloudUploadProgress>& progress)
{
    if (progress == m_uploadProgress) return;
    m_uploadProgress = progress;
    Q_EMIT uploadProgressChanged();
}

void CloudSettingsViewState::setLastCloudRefresh(Date at)
{
    m_lastCloudRefresh = at;
    Q_EMIT deviceLineChanged();
}

// Starts a new era for the page. Work started under generation 4 finds 5 when it comes back and
// takes its stale path instead of applying its result. Callers keep the returned number and
// compare it again after each wait that does not go through await.
int CloudSettingsViewState::nextGeneration()
{
    ++m_generation;
    Q_EMIT generationChanged();
    return m_generation;
}

// Start-up

void CloudSettingsViewState::initialize()
{
    const QUrl address = CloudAPIEndpoint::configuredURL(UserDefaults::shared());
    std::shared_ptr<CloudSyncAPIClient> api;
    try {
        api = makeClient(address);
    } catch (...) {
        setError(describeFailure(std::current_exception()));
        return;
    }
    m_api = std::move(api);
    std::optional<CloudAuthSession> session;
    try {
        session = m_api->currentSession();
    } catch (...) {
        setError(describeFailure(std::current_exception()));
        return;
    }
    setIdentity(session);
    if (m_identity) refreshAll();
}

// Safe to call when there is no poller; the signal is then not sent. Destroying the poller does
// not recall reports already queued for the main thread; startPoller's own check drops those.
void CloudSettingsViewState::stopPoller()
{
    if (!m_poller) return;
    m_poller.reset();
    Q_EMIT pollerChanged();
}

// Looks up in the cache whether the selected chat is shared. With no coordinator or no selection
// the answer is false at once. Otherwise the answer arrives later, so coordinator and selection
// are compared again: if the user moves from chat A to chat B while A is being read, A's answer is
// dropped and B's own lookup decides.
void CloudSettingsViewState::refreshSelectedChat()
{
    const std::optional<QString> selected = m_model ? m_model->selectedThreadID() : std::nullopt;
    if (!m_coordinator || !selected) return setSelectedChatShared(false);
    const std::shared_ptr<CloudSyncCoordinator> coordinator = m_coordinator;
    const QString id = *selected;
    // The cache answers one caller at a time and may be busy writing a poll's chats.
    await(
        inWorker([coordinator, id] { return coordinator->cache().isEnabled(id); }), m_generation,
        [this, coordinator, id](bool shared) {
            if (coordinator != m_coordinator || !m_model || m_model->selectedThreadID() != id) return;
            setSelectedChatShared(shared);
        },
        [](std::exception_ptr) {});
}

// Skills

void CloudSettingsViewState::reconcileSkills(const QList<CloudJSON::Object>& items, const QString& userID,
                                             std::function<void(std::optional<QString>)> done)
{
    // The accounts are copied on the main thread, because the model must not be read from the
    // worker.
    const QList<Account> accounts = m_model ? m_model->accounts() : QList<Account>{};
    QPointer<CloudSettingsViewState> page(this);
    // File work on the agents' profiles: kept off the main thread.
    skillQueue().start([page, items, accounts, userID, done = std::move(done)] {
        // The exception is turned into text on the worker, so only a plain string crosses back to
        // the main thread.
        std::optional<QString> failure;
        try {
            CloudSkills::reconcile(items, accounts, userID);
        } catch (...) {
            failure = describeFailure(std::current_exception());
        }
        QMetaObject::invokeMethod(QCoreApplication::instance(), [page, failure, done] {
            if (page) done(failure);
        });
    });
}

// Server address

void CloudSettingsViewState::saveEndpoint()
{
    const QUrl previous = CloudAPIEndpoint::configuredURL(UserDefaults::shared());
    const std::optional<CloudAuthSession> previousSession = m_identity;
    QUrl saved;
    try {
        saved = CloudAPIEndpoint::save(m_endpoint, UserDefaults::shared());
    } catch (...) {
        setError(describeFailure(std::current_exception()));
        Q_EMIT operationFinished();
        return;
    }
    const int generation = nextGeneration();
    if (!previousSession) return finishSave(saved, previous, previousSession);
    reconcileSkills({}, previousSession->user.id,
                    [this, generation, saved, previous, previousSession](std::optional<QString> failure) {
                        // A newer save, sign-in or sign-out has taken over and reports its own
                        // end, so this one stops without touching the stored address.
                        if (generation != m_generation) return;
                        if (failure) {
                            // The skills are still in place, so the previous address is written
                            // back and the page stays on the old server with its coordinator and
                            // session. If even that write fails, the failure of the removal is the
                            // one shown.
                            try {
                                CloudAPIEndpoint::save(CloudAPIEndpoint::storedText(previous), UserDefaults::shared());
                            } catch (...) {
                            }
                            setError(*failure);
                            Q_EMIT operationFinished();
                            return;
                        }
                        finishSave(saved, previous, previousSession);
                    });
}

// Drops everything tied to the old server before the new client exists: the poller first, so no
// further poll is started on the coordinator being removed, then registry entry, coordinator,
// cache and lists. The identity is then read again through the new client, and a session found
// there leads straight to a refresh.
void CloudSettingsViewState::finishSave(const QUrl& saved, const QUrl& previous,
                                        const std::optional<CloudAuthSession>& previousSession)
{
    stopPoller();
    // The configured address is already the new one here, so the registry entry has to be found
    // through the previous address.
    if (previousSession) CloudSyncRegistry::shared().remove(previous, previousSession->user.id);
    m_coordinator.reset();
    m_attachmentCache.reset();
    setSharedChats({});
    setSharedAttachments({});
    m_sharedChatsCard->forgetAllAttachments();
    setProposedMemories({});
    setEndpoint(CloudAPIEndpoint::storedText(saved));
    try {
        m_api = makeClient(CloudAPIEndpoint::stored(saved));
        setIdentity(m_api->currentSession());
    } catch (...) {
        setError(describeFailure(std::current_exception()));
        Q_EMIT operationFinished();
        return;
    }
    setStatus(u"Serveur Zudev enregistré."_s);
    setError(std::nullopt);
    if (!m_identity) {
        Q_EMIT operationFinished();
        return;
    }
    refresh([this] { Q_EMIT operationFinished(); });
}

// Sign-in

void CloudSettingsViewState::authenticate()
{
    if (!m_api) return;
    const int generation = nextGeneration();
    setBusy(true);
    setError(std::nullopt);
    const QString deviceName = QSysInfo::machineHostName();
    const std::shared_ptr<CloudSyncAPIClient> api = m_api;
    QFuture<CloudAuthSession> request = m_createAccount
        ? api->registerAccount(m_email, m_password, deviceName, QString::fromLatin1(platform))
        : api->login(m_email, m_password, deviceName, QString::fromLatin1(platform));
    const auto finished = [this] {
        setBusy(false);
        Q_EMIT operationFinished();
    };
    // `api` rides along so the client outlives its request even when a save replaced it.
    await(
        request, generation,
        [this, api, finished](CloudAuthSession session) {
            setIdentity(session);
            setPassword(QString());
            setStatus(u"Compte Zudev connecté."_s);
            refresh(finished);
        },
        [this, finished](std::exception_ptr failure) {
            setError(describeFailure(failure));
            finished();
        },
        // The page moved on (another server, a sign-out): this answer no longer belongs to it.
        [this] { setBusy(false); });
}

// Full refresh

void CloudSettingsViewState::refreshAll()
{
    refresh({});
}

// Entry of the refresh chain: open the coordinator and cache, then preferences, proposed memories,
// SSH templates, skills, chats and finally pending uploads. A stage starts the next one only from
// its answer, and the ways out lead to endRefresh. The generation is read, not raised, so a
// refresh does not cancel other work. Without a client or account it ends at once, still calling
// done and announcing the end.
void CloudSettingsViewState::refresh(std::function<void()> done)
{
    if (!m_api || !m_identity) {
        if (done) done();
        Q_EMIT refreshFinished();
        return;
    }
    auto run = std::make_shared<RefreshRun>();
    run->generation = m_generation;
    run->identity = *m_identity;
    run->address = CloudAPIEndpoint::configuredURL(UserDefaults::shared());
    run->api = m_api;
    run->done = std::move(done);

    // The cache failure travels beside the coordinator instead of being thrown, because a throw
    // would lose the coordinator that was opened just before.
    struct Opened {
        std::shared_ptr<CloudSyncCoordinator> coordinator;
        std::shared_ptr<CloudAttachmentFileCache> cache;
        std::exception_ptr cacheFailure;
    };
    const CloudAuthSession identity = run->identity;
    const QUrl address = run->address;
    await(
        inWorker([identity, address] {
            Opened opened;
            opened.coordinator = CloudSyncRegistry::shared().coordinator(
                std::make_unique<CloudSyncAPIClient>(address, nullptr, nullptr, CloudSyncAPIClient::defaultMaxResponseBytes),
                identity, address);
            try {
                opened.cache = std::make_shared<CloudAttachmentFileCache>(
                    CloudSyncRegistry::accountKey(address, identity.user.id), CloudAttachmentFileCache::defaultRoot(),
                    attachmentCacheBytes);
            } catch (...) {
                opened.cacheFailure = std::current_exception();
            }
            return opened;
        }),
        run->generation,
        [this, run](Opened opened) {
            // Kept even when the cache could not be opened. The refresh then stops with an error,
            // but sharing a chat needs only the coordinator and treats the cache as optional.
            m_coordinator = opened.coordinator;
            run->coordinator = opened.coordinator;
            if (opened.cacheFailure) return endRefresh(run, describeFailure(opened.cacheFailure));
            m_attachmentCache = opened.cache;
            refreshPreferences(run);
        },
        [this, run](std::exception_ptr failure) { endRefresh(run, describeFailure(failure)); },
        [this, run] { endRefresh(run, std::nullopt); });
}

// Applies the stored preferences, then asks for the proposed memories. A failure of the first
// request ends the refresh; a failure of the second empties the list and the chain goes on.
void CloudSettingsViewState::refreshPreferences(const std::shared_ptr<RefreshRun>& run)
{
    await(
        run->api->preferences(), run->generation,
        [this, run](CloudJSON reply) {
            applyPreferences(reply);
            // Memories waiting for review are a bonus: a server without them still refreshes.
            await(
                run->api->proposedMemories(), run->generation,
                [this, run](QList<CloudProposedMemory> memories) {
                    setProposedMemories(std::move(memories));
                    refreshTemplates(run);
                },
                [this, run](std::exception_ptr) {
                    setProposedMemories({});
                    refreshTemplates(run);
                },
                [this, run] { endRefresh(run, std::nullopt); });
        },
        [this, run](std::exception_ptr failure) { endRefresh(run, describeFailure(failure)); },
        [this, run] { endRefresh(run, std::nullopt); });
}

// Shows the templates, then writes the routes that are switched on and adds their machines to the
// model. Without a model there is nothing to add machines to, so the route file is left alone and
// the chain goes on with the skills.
void CloudSettingsViewState::refreshTemplates(const std::shared_ptr<RefreshRun>& run)
{
    await(
        run->api->sshTemplates(), run->generation,
        [this, run](CloudJSON reply) {
            setTemplates(list(reply));
            if (!m_model) return refreshSkills(run);
            QList<CloudSSHRoutes::SharedRoute> shared;
            try {
                shared = CloudSSHRoutes::switchedOnRoutes(m_templates);
            } catch (...) {
                return endRefresh(run, describeFailure(std::current_exception()));
            }
            // The file is replaced on a worker (a synced write can stall); the machines follow it
            // only once it holds these routes.
            await(
                inWorker(CloudSSHRoutes::prepareSave(CloudSSHRoutes::routesOf(shared), cloudSSHRoutesPath())),
                run->generation,
                [this, run, shared](bool written) {
                    // A false answer means the file was not replaced by this write, so the
                    // machines are not added. The model is tested again because it may have been
                    // taken away during the write.
                    if (written && m_model) CloudSSHRoutes::addMachines(shared, *m_model);
                    refreshSkills(run);
                },
                [this, run](std::exception_ptr failure) { endRefresh(run, describeFailure(failure)); },
                [this, run] { endRefresh(run, std::nullopt); });
        },
        [this, run](std::exception_ptr failure) { endRefresh(run, describeFailure(failure)); },
        [this, run] { endRefresh(run, std::nullopt); });
}

// Shows the skills, then lines up the folders with them. The reconcile callback does not go
// through await, which is why the generation is compared by hand before the next stage.
void CloudSettingsViewState::refreshSkills(const std::shared_ptr<RefreshRun>& run)
{
    await(
        run->api->skills(), run->generation,
        [this, run](CloudJSON reply) {
            setSkills(list(reply));
            reconcileSkills(m_skills, run->identity.user.id, [this, run](std::optional<QString> failure) {
                if (run->generation != m_generation) return endRefresh(run, std::nullopt);
                if (failure) return endRefresh(run, failure);
                refreshChats(run);
            });
        },
        [this, run](std::exception_ptr failure) { endRefresh(run, describeFailure(failure)); },
        [this, run] { endRefresh(run, std::nullopt); });
}

void CloudSettingsViewState::refreshChats(const std::shared_ptr<RefreshRun>& run)
{
    const std::shared_ptr<CloudSyncCoordinator> coordinator = run->coordinator;
    await(
        inWorker([coordinator] {
            // One poll is made before the cache is read, so the list already holds what the server
            // has just sent. Both steps share a worker task, which keeps their order fixed.
            coordinator->pollOnce();
            return coordinator->cache().allChats();
        }),
        run->generation,
        [this, run](QList<CloudSharedChat> chats) {
            setSharedChats(std::move(chats));
            refreshSelectedChat();
            // Started only after the first list is in place, so the poller's reports are compared
            // with a filled list. The error is cleared here, before the pending uploads, so that a
            // failure of one of those stays visible.
            startPoller();
            setError(std::nullopt);
            reconcilePending([this, run] { endRefresh(run, std::nullopt); });
        },
        [this, run](std::exception_ptr failure) { endRefresh(run, describeFailure(failure)); },
        [this, run] { endRefresh(run, std::nullopt); });
}

// Common end of a refresh. An error is shown only if the page is still in the run's generation,
// but done and the signal go out regardless: callers rely on done to leave the busy state, as
// authenticate does.
void CloudSettingsViewState::endRefresh(const std::shared_ptr<RefreshRun>& run, const std::optional<QString>& failure)
{
    if (failure && run->generation == m_generation) setError(failure);
    if (run->done) run->done();
    Q_EMIT refreshFinished();
}

// Poller

void CloudSettingsViewState::startPoller()
{
    stopPoller();
    if (!m_coordinator) return;
    m_poller = std::make_unique<CloudSyncPoller>(std::weak_ptr<CloudSyncCoordinator>(m_coordinator));
    // Tells apart two pollers of the same generation. If poller 3 is replaced by poller 4 during a
    // second refresh, a report queued by 3 still sees the same generation but another serial, and
    // is dropped.
    const int serial = ++m_pollerSerial;
    const int generation = m_generation;
    QPointer<CloudSettingsViewState> page(this);
    // Only the page's own poller of this generation may write; a stopped one's late calls drop.
    const auto current = [page, serial, generation] {
        return page && page->m_pollerSerial == serial && page->m_poller && page->m_generation == generation;
    };
    const auto onMain = [current, page](std::function<void(CloudSettingsViewState&)> work) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), [current, page, work = std::move(work)] {
            if (current()) work(*page);
        });
    };
    m_poller->start(
        [active = m_applicationActive] { return active->load(); },
        [onMain](const QList<CloudSharedChat>&) { onMain([](CloudSettingsViewState& p) { p.applyChangedSharedChats(); }); },
        [onMain](Date at) {
            onMain([at](CloudSettingsViewState& p) {
                p.setLastCloudRefresh(at);
                // A completed poll is also the moment to retry uploads left unfinished earlier;
                // the call returns at once if a retry is still running.
                p.reconcilePending();
            });
        },
        [onMain](std::exception_ptr error) {
            onMain([error](CloudSettingsViewState& p) { p.setError(describeFailure(error)); });
        });
    Q_EMIT pollerChanged();
}

// Reads the list again after the poller reports a change and cleans up after chats that are gone.
// Files on disk go first, then the attachment lists and the card's copies, and the new list is set
// last. The list passed by the poller is not used: the cache holds the full set.
void CloudSettingsViewState::applyChangedSharedChats()
{
    if (!m_coordinator) return;
    const std::shared_ptr<CloudSyncCoordinator> coordinator = m_coordinator;
    const int generation = m_generation;
    await(
        inWorker([coordinator] { return coordinator->cache().allChats(); }), generation,
        [this, generation](QList<CloudSharedChat> chats) {
            if (chats == m_sharedChats) return refreshSelectedChat();
            QSet<QString> kept;
            // Identifiers are compared in lower case, so the same chat written in two ways does
            // not count as vanished. With a and b on the page and b and c in the cache, only a is
            // cleaned up.
            for (const CloudSharedChat& chat : chats) kept.insert(chat.id.toLower());
            QStringList vanished;
            for (const CloudSharedChat& chat : std::as_const(m_sharedChats))
                if (!kept.contains(chat.id.toLower())) vanished.append(chat.id);
            const std::shared_ptr<CloudAttachmentFileCache> cache = m_attachmentCache;
            await(
                inWorker([cache, vanished] {
                    if (!cache) return;
                    for (const QString& id : vanished) {
                        try {
                            cache->removeChat(id);
                        } catch (...) {
                        }
                    }
                }),
                generation,
                [this, chats, vanished] {
                    QHash<QString, QList<CloudAttachmentMetadata>> attachments = m_sharedAttachments;
                    for (const QString& id : vanished) attachments.remove(id);
                    // Entries are only removed from the copy, so an equal size proves that nothing
                    // changed and the signal can be skipped.
                    if (attachments.size() != m_sharedAttachments.size()) setSharedAttachments(std::move(attachments));
                    m_sharedChatsCard->forgetChats(vanished);
                    setSharedChats(chats);
                    refreshSelectedChat();
                },
                [](std::exception_ptr) {});
        },
        [this](std::exception_ptr) { refreshSelectedChat(); });
}

// Sign-out

void CloudSettingsViewState::signOut()
{
    const std::optional<CloudAuthSession> session = m_identity;
    const int generation = nextGeneration();
    if (!session) return finishSignOut(session);
    reconcileSkills({}, session->user.id, [this, generation, session](std::optional<QString> failure) {
        if (generation != m_generation) return;
        if (failure) {
            setError(*failure);
            Q_EMIT operationFinished();
            return;
        }
        finishSignOut(session);
    });
}

void CloudSettingsViewState::finishSignOut(const std::optional<CloudAuthSession>& session)
{
    // The client's sign-out comes before any clearing. If it throws, poller, coordinator, lists
    // and identity are left as they were, and the page still matches the session.
    if (m_api) {
        try {
            m_api->signOut();
        } catch (...) {
            setError(describeFailure(std::current_exception()));
            Q_EMIT operationFinished();
            return;
        }
    }
    stopPoller();
    if (session)
        CloudSyncRegistry::shared().remove(CloudAPIEndpoint::configuredURL(UserDefaults::shared()), session->user.id);
    try {
        // Numbered, so a refresh's write still waiting on a worker stays behind this one.
        CloudSSHRoutes::prepareSave({}, cloudSSHRoutesPath())();
    } catch (...) {
    }
    setIdentity(std::nullopt);
    m_coordinator.reset();
    m_attachmentCache.reset();
    setTemplates({});
    setSkills({});
    setSharedChats({});
    setSharedAttachments({});
    m_sharedChatsCard->forgetAllAttachments();
    setProposedMemories({});
    setSelectedChatShared(false);
    setStatus(u"Déconnecté du compte Zudev."_s);
    Q_EMIT operationFinished();
}

// List replies

QList<CloudJSON::Object> CloudSettingsViewState::list(const CloudJSON& reply)
{
    CloudJSON::Array elements;
    if (reply.kind() == CloudJSON::Kind::array) {
        elements = reply.arrayValue();
    } else if (reply.kind() == CloudJSON::Kind::object) {
        const CloudJSON::Object object = reply.objectValue();
        for (const QString key : {u"items"_s, u"templates"_s, u"skills"_s}) {
            const auto found = object.constFind(key);
            if (found != object.constEnd() && found->kind() == CloudJSON::Kind::array) {
                elements = found->arrayValue();
                break;
            }
        }
    }
    QList<CloudJSON::Object> rows;
    for (const CloudJSON& element : std::as_const(elements))
        if (element.kind() == CloudJSON::Kind::object) rows.append(element.objectValue());
    return rows;
}

// Pending uploads

void CloudSettingsViewState::reconcilePending(std::function<void()> done)
{
    if (m_isReconciling || !m_coordinator) {
        if (done) done();
        return;
    }
    m_isReconciling = true;
    const std::shared_ptr<CloudSyncCoordinator> coordinator = m_coordinator;
    const auto finish = [this, done] {
        m_isReconciling = false;
        if (done) done();
        Q_EMIT reconcileFinished();
    };
    await(
        inWorker([coordinator] { return coordinator->pendingThreadIDs(); }), m_generation,
        [this, done](QStringList ids) { uploadPending(ids, done); },
        [this, finish](std::exception_ptr failure) {
            setError(describeFailure(failure));
            finish();
        },
        finish);
}

void CloudSettingsViewState::uploadPending(const QStringList& ids, std::function<void()> done)
{
    // Pending ids are canonical, while chats made here keep the upper-case ids they were made with.
    QHash<QString, QString> local;
    // Maps the canonical form back to the identifier stored here: a chat kept as "AB12" is found
    // from the pending "ab12" and its history is then read under "AB12".
    if (m_model && m_model->database())
        for (const ChatThread& thread : m_model->threads()) local.insert(CloudSyncCoordinator::canonical(thread.id), thread.id);
    const QString storePath = m_model && m_model->database() ? m_model->database()->path() : QString();
    QList<ChatSource> sources;
    for (const QString& id : ids) {
        const auto found = local.constFind(id);
        // A pending chat that is unknown here gets an empty path. readHistory then throws for it,
        // so the user sees a message instead of the chat being skipped in silence.
        sources.append(found == local.constEnd() ? ChatSource{id, QString()} : ChatSource{*found, storePath});
    }
    const std::shared_ptr<CloudSyncCoordinator> coordinator = m_coordinator;
    const int generation = m_generation;
    QPointer<CloudSettingsViewState> page(this);
    await(
        inWorker([coordinator, sources, page, generation] {
            // Lives for the whole loop, so the chats share one read-only connection, and it is
            // opened and closed on the worker that uses it.
            std::unique_ptr<Database> reader;
            for (const ChatSource& source : sources) {
                try {
                    const ChatHistory history = readHistory(source, reader);
                    coordinator->uploadHistory(source.threadID, history.messages, history.attachments);
                    coordinator->uploadAttachments(source.threadID, history.attachments);
                } catch (...) {
                    // One chat's failure is shown; the next chat is still tried.
                    const QString text = describeFailure(std::current_exception());
                    QMetaObject::invokeMethod(QCoreApplication::instance(), [page, generation, text] {
                        if (page && page->m_generation == generation) page->setError(text);
                    });
                }
            }
        }),
        generation,
        [this, done] {
            // The flag is cleared in the three endings alike, stale one included. Left set in any
            // of them, it would make later calls to reconcilePending return without uploading.
            m_isReconciling = false;
            if (done) done();
            Q_EMIT reconcileFinished();
        },
        [this, done](std::exception_ptr) {
            m_isReconciling = false;
            if (done) done();
            Q_EMIT reconcileFinished();
        },
        [this, done] {
            m_isReconciling = false;
            if (done) done();
            Q_EMIT reconcileFinished();
        });
}

// Shared preferences

void CloudSettingsViewState::applyPreferences(const CloudJSON& reply)
{
    if (reply.kind() != CloudJSON::Kind::object) return;
    const CloudJSON::Object outer = reply.objectValue();
    const auto found = outer.constFind(u"preferences"_s);
    if (found == outer.constEnd() || found->kind() != CloudJSON::Kind::object) return;
    const CloudJSON::Object preferences = found->objectValue();
    const auto text = [&](const QString& key) -> std::optional<QString> {
        const auto member = preferences.constFind(key);
        if (member == preferences.constEnd() || member->kind() != CloudJSON::Kind::string) return std::nullopt;
        return member->stringValue();
    };
    static const QStringList languages{u"system"_s, u"fr"_s, u"en"_s, u"zh-Hans"_s};
    static const QStringList themes{u"system"_s, u"light"_s, u"dark"_s};
    if (const auto language = text(u"language"_s); language && languages.contains(*language)) setLanguage(*language);
    if (const auto theme = text(u"theme"_s); theme && themes.contains(*theme)) setAppearance(*theme);
    if (const auto accent = text(u"accent"_s)) setAccent(*accent);
    const auto size = preferences.constFind(u"fontSize"_s);
    if (size != preferences.constEnd() && size->kind() == CloudJSON::Kind::number) {
        const double value = size->numberValue();
        // NaN fails both comparisons.
        if (value >= 12 && value <= 20) setFontSize(value);
    }
}

// Sends the four local settings under the same names applyPreferences reads, so the appearance
// setting travels as "theme". The memory switch is not among them. Busy is cleared in all endings,
// including the one where the page has moved on.
void CloudSettingsViewState::uploadPreferences()
{
    if (!m_api) return;
    setBusy(true);
    const CloudJSON::Object body{
        {u"language"_s, CloudJSON::string(language())},
        {u"theme"_s, CloudJSON::string(appearance())},
        {u"accent"_s, CloudJSON::string(accent())},
        {u"fontSize"_s, CloudJSON::number(fontSize())},
    };
    const auto finished = [this] {
        setBusy(false);
        Q_EMIT preferencesUploadFinished();
    };
    await(
        m_api->updatePreferences(body), m_generation,
        [this, finished](CloudJSON) {
            setStatus(u"Préférences synchronisées."_s);
            setError(std::nullopt);
            finished();
        },
        [this, finished](std::exception_ptr failure) {
            setError(describeFailure(failure));
            finished();
        },
        finished);
}

// Chat sync

void CloudSettingsViewState::toggleSelectedChat(bool enabled)
{
    if (!m_model) return;
    if (const std::optional<ChatThread> thread = m_model->selectedThread()) toggleChat(*thread, enabled);
}

// Shares a chat or stops sharing it. The slow step runs on a worker and returns an Outcome; the
// page then takes the new state and reads the list again in a second worker step. A failure in
// either step goes to failToggle, which puts the switch on the state found in the cache rather
// than the one asked for.
void CloudSettingsViewState::toggleChat(const ChatThread& thread, bool enabled)
{
    if (!m_coordinator) {
        // The switch goes back to what the page holds.
        Q_EMIT selectedChatChanged();
        Q_EMIT toggleFinished();
        return;
    }
    // Numbers this toggle, so that progress reports and the end of an older one can be told from
    // the current one.
    const int run = ++m_toggleRun;
    setBusy(true);
    setUploadProgress(std::nullopt);
    const std::shared_ptr<CloudSyncCoordinator> coordinator = m_coordinator;
    const std::shared_ptr<CloudAttachmentFileCache> cache = m_attachmentCache;
    const int generation = m_generation;
    QPointer<CloudSettingsViewState> page(this);
    const QString threadID = thread.id;

    // What the cache says once a step failed: the switch shows it.
    struct Outcome {
        std::exception_ptr failure;
        bool sharedNow = false;
    };
    // Failures are returned as values rather than thrown, so that the cache's view of the chat can
    // travel with them. An upload may fail after sharing was already recorded, and the switch must
    // then stay on. If the cache cannot be read either, the chat counts as not shared.
    const auto outcome = [coordinator, threadID](std::exception_ptr failure) {
        Outcome result{failure, false};
        try {
            result.sharedNow = coordinator->cache().isEnabled(threadID);
        } catch (...) {
        }
        return result;
    };

    QFuture<Outcome> first;
    if (enabled) {
        // Account and host are looked up and copied here because the model belongs to the main
        // thread. A missing one is not reported on the spot: the worker throws for it, so it
        // follows the same failure path as the upload itself.
        std::optional<Account> account = m_model ? m_model->account(thread) : std::nullopt;
        std::optional<Host> host = m_model ? m_model->host(thread) : std::nullopt;
        ChatSource source{threadID, QString()};
        if (m_model && m_model->database()) {
            const QList<ChatThread>& threads = m_model->threads();
            // The store path is set only for a chat in the model's list; with an empty path
            // readHistory refuses the chat before anything is uploaded.
            if (std::any_of(threads.begin(), threads.end(), [&](const ChatThread& t) { return t.id == threadID; }))
                source.storePath = m_model->database()->path();
        }
        // Reports reach the page in order, each by a call of its own on the main thread.
        const CloudUploadProgressCallback progress = [page, run](const CloudUploadProgress& report) {
            QMetaObject::invokeMethod(QCoreApplication::instance(), [page, run, report] {
                // Progress from an older toggle is dropped by its number, and a report that
                // arrives after the end is dropped because the page is no longer busy. Without the
                // second test the progress display could come back after endToggle cleared it.
                if (page && page->m_toggleRun == run && page->m_busy) page->setUploadProgress(report);
            });
        };
        first = inWorker([coordinator, thread, account, host, source, progress, outcome] {
            try {
                if (!account || !host) throw CloudAPIError::invalidResponse();
                std::unique_ptr<Database> reader;
                const ChatHistory history = readHistory(source, reader);
                coordinator->enable(thread, account->provider, host->name, history.messages, history.attachments,
                                    progress);
            } catch (...) {
                return outcome(std::current_exception());
            }
            return Outcome{nullptr, true};
        });
    } else {
        first = inWorker([coordinator, cache, threadID, outcome] {
            try {
                coordinator->disable(threadID);
            } catch (...) {
                return outcome(std::current_exception());
            }
            // Removing the local files is best effort: sharing has already been switched off, so
            // an error here does not turn the toggle into a failure.
            if (cache) {
                try {
                    cache->removeChat(threadID);
                } catch (...) {
                }
            }
            return Outcome{nullptr, false};
        });
    }
    await(
        first, generation,
        [this, run, enabled, threadID, coordinator, outcome, generation](Outcome result) {
            if (result.failure) return failToggle(run, describeFailure(result.failure), result.sharedNow);
            if (!enabled) {
                QHash<QString, QList<CloudAttachmentMetadata>> attachments = m_sharedAttachments;
                // The remove call answers false when the chat had no entry, and then no signal is
                // sent.
                if (attachments.remove(threadID)) setSharedAttachments(std::move(attachments));
                m_sharedChatsCard->forgetChats({threadID});
            }
            setSelectedChatShared(enabled);
            if (m_model) m_model->setThreadCloudRequested(threadID, enabled);
            struct Reloaded {
                QList<CloudSharedChat> chats;
                Outcome outcome;
            };
            await(
                inWorker([coordinator, outcome] {
                    Reloaded reloaded;
                    try {
                        reloaded.chats = coordinator->cache().allChats();
                    } catch (...) {
                        reloaded.outcome = outcome(std::current_exception());
                    }
                    return reloaded;
                }),
                generation,
                [this, run, enabled](Reloaded reloaded) {
                    if (reloaded.outcome.failure)
                        return failToggle(run, describeFailure(reloaded.outcome.failure), reloaded.outcome.sharedNow);
                    setSharedChats(std::move(reloaded.chats));
                    setStatus(enabled ? u"Chat partagé sur le cloud Zudev."_s : u"Synchronisation de ce chat désactivée."_s);
                    setError(std::nullopt);
                    endToggle(run);
                },
                [this, run](std::exception_ptr failure) { failToggle(run, describeFailure(failure), m_selectedChatShared); },
                [this, run] { endToggle(run); });
        },
        [this, run](std::exception_ptr failure) { failToggle(run, describeFailure(failure), m_selectedChatShared); },
        [this, run] { endToggle(run); });
}

// Shows the real sharing state together with the error. When the chat is shared after all, the
// status also tells the user how to resume the upload.
void CloudSettingsViewState::failToggle(int run, const QString& failure, bool sharedNow)
{
    setSelectedChatShared(sharedNow);
    setError(failure);
    if (sharedNow) setStatus(u"Envoi incomplet ; utilisez « Reprendre l’envoi »."_s);
    endToggle(run);
}

void CloudSettingsViewState::endToggle(int run)
{
    // Only the latest toggle may clear the busy state. If toggle 4 ends while toggle 5 is running,
    // the page stays busy and keeps the progress of 5, but the switch is still announced and the
    // end still signalled.
    if (run == m_toggleRun) {
        setBusy(false);
        setUploadProgress(std::nullopt);
    }
    // The switch shows what the page holds, whatever it was moved to.
    Q_EMIT selectedChatChanged();
    Q_EMIT toggleFinished();
}
