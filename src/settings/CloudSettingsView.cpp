/*
 * Holds the state behind the cloud settings page: the form, the signed-in identity, the messages
 * and the client for the configured server. Saving an address, authenticating and signing out each
 * take a new generation number, and their asynchronous callbacks drop a result when a later
 * operation has taken another. With a session, saving and signing out first remove that user's
 * skills and finish only if this succeeds. initialize() or a completed save creates the client,
 * without which authenticate() does nothing.
 */
#include "settings/CloudSettingsView.h"

#include "app/ZudevLocalization.h"
#include "cloud/CloudAPIEndpoint.h"
#include "cloud/CloudAPIError.h"
#include "cloud/CloudSkills.h"
#include "cloud/CloudSyncAPI.h"
#include "cloud/CloudSyncCoordinator.h"
#include "platform/UserDefaults.h"
#include "runtime/CloudSSHRoutes.h"
#include "runtime/Utilities.h"
#include "state/AppModel.h"

#include <QCoreApplication>
#include <QFuture>
#include <QSysInfo>
#include <QThreadPool>

namespace {
std::shared_ptr<CloudSyncAPIClient> makeClient(const QUrl& address)
{
    return std::make_shared<CloudSyncAPIClient>(address, nullptr, nullptr, CloudSyncAPIClient::defaultMaxResponseBytes);
}

// Rethrows the stored exception to recover its type: a skill error has its own text, and anything
// else goes to the general cloud description. The pointer must hold an exception.
QString describe(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const CloudSkillError& error) {
        return error.errorDescription();
    } catch (...) {
    }
    return cloudErrorDescription(failure);
}
} // namespace

CloudSettingsViewState::CloudSettingsViewState(QObject* parent)
    : QObject(parent), m_endpoint(CloudAPIEndpoint::configuredURL(UserDefaults::shared()).toString())
{
}

CloudSettingsViewState::~CloudSettingsViewState() = default;

void CloudSettingsViewState::setModel(AppModel* model)
{
    if (model == m_model) return;
    m_model = model;
    Q_EMIT modelChanged();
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
    // An object of another type casts to null and so clears the model.
    setModel(qobject_cast<AppModel*>(model));
}

void CloudSettingsViewState::setEndpoint(const QString& endpoint)
{
    // Changes only the text in the form; the configured address is written by saveEndpoint().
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
    return translated(m_createAccount ? QStringLiteral("Créer le compte") : QStringLiteral("Se connecter"));
}

QString CloudSettingsViewState::language() const
{
    // Read from the settings at each call, so a changed language applies to the next text
    // requested.
    return UserDefaults::shared().string(QStringLiteral("appLanguage")).value_or(QStringLiteral("system"));
}

QString CloudSettingsViewState::translated(const QString& text) const
{
    return ZudevLocalization::string(text, language());
}

QString CloudSettingsViewState::statusText() const
{
    // Messages are stored untranslated and translated when read, so one already on the page can
    // follow a change of language.
    return m_status ? translated(*m_status) : QString();
}

QString CloudSettingsViewState::errorText() const
{
    return m_error ? translated(*m_error) : QString();
}

void CloudSettingsViewState::setBusy(bool busy)
{
    if (busy == m_busy) return;
    m_busy = busy;
    Q_EMIT busyChanged();
    // The form is announced as well, so what is bound to it is evaluated again when a request
    // starts or ends.
    Q_EMIT formChanged();
}

void CloudSettingsViewState::setIdentity(const std::optional<CloudAuthSession>& identity)
{
    if (identity == m_identity) return;
    m_identity = identity;
    Q_EMIT identityChanged();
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

// Makes earlier asynchronous work stale. If a sign-out holds 4 and a save then takes 5, the
// sign-out's callback finds 4 != 5 and leaves the page alone.
int CloudSettingsViewState::nextGeneration()
{
    ++m_generation;
    Q_EMIT generationChanged();
    return m_generation;
}

void CloudSettingsViewState::initialize()
{
    const QUrl address = CloudAPIEndpoint::configuredURL(UserDefaults::shared());
    std::shared_ptr<CloudSyncAPIClient> api;
    try {
        api = makeClient(address);
    } catch (...) {
        setError(describe(std::current_exception()));
        return;
    }
    // Stored before the session is read, so a failure there still leaves a client with which to
    // sign in.
    m_api = std::move(api);
    std::optional<CloudAuthSession> session;
    try {
        session = m_api->currentSession();
    } catch (...) {
        setError(describe(std::current_exception()));
        return;
    }
    setIdentity(session);
    if (m_identity) refreshAll();
}

void CloudSettingsViewState::refreshAll() {}

void CloudSettingsViewState::removeSkills(const QString& userID, std::function<void(std::optional<QString>)> done)
{
    // Copied before the task starts, so the worker never touches the model. With no model the list
    // is empty.
    const QList<Account> accounts = m_model ? m_model->accounts() : QList<Account>{};
    QPointer<CloudSettingsViewState> page(this);
    // File work on the agents' profiles: kept off the main thread.
    QThreadPool::globalInstance()->start([page, accounts, userID, done = std::move(done)] {
        std::optional<QString> failure;
        try {
            CloudSkills::reconcile({}, accounts, userID);
        } catch (...) {
            failure = describe(std::current_exception());
        }
        // Posted to the application object because the page may be gone by now. The callbacks
        // passed as `done` capture a bare `this`, so the page is tested right before the call, on
        // the thread that received it.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [page, failure, done] {
            if (page) done(failure);
        });
    });
}

void CloudSettingsViewState::saveEndpoint()
{
    // Read before the save below overwrites it: it is needed to restore the address if removing
    // the skills fails, and to find the old registry entry.
    const QUrl previous = CloudAPIEndpoint::configuredURL(UserDefaults::shared());
    const std::optional<CloudAuthSession> previousSession = m_identity;
    QUrl saved;
    try {
        saved = CloudAPIEndpoint::save(m_endpoint, UserDefaults::shared());
    } catch (...) {
        setError(describe(std::current_exception()));
        Q_EMIT operationFinished();
        return;
    }
    // Taken only once the address is accepted, so a refused one does not make a sign-in in
    // progress stale.
    const int generation = nextGeneration();
    if (!previousSession) return finishSave(saved, previous, previousSession);
    removeSkills(previousSession->user.id, [this, generation, saved, previous, previousSession](std::optional<QString> failure) {
        if (generation != m_generation) return;
        if (failure) {
            // The new address is already stored, so the old one is put back. An error in doing so
            // is swallowed, leaving the removal's failure as the one shown.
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

void CloudSettingsViewState::finishSave(const QUrl& saved, const QUrl& previous,
                                        const std::optional<CloudAuthSession>& previousSession)
{
    // The entry is looked up by address and user. The configured address is already the new one
    // here, so the previous one has to be passed in.
    if (previousSession) CloudSyncRegistry::shared().remove(previous, previousSession->user.id);
    m_coordinator.reset();
    // The field takes the stored form of the address, which may differ from what was typed.
    setEndpoint(CloudAPIEndpoint::storedText(saved));
    try {
        m_api = makeClient(CloudAPIEndpoint::stored(saved));
        // The identity follows the new server: without a session there, the page becomes signed
        // out.
        setIdentity(m_api->currentSession());
    } catch (...) {
        setError(describe(std::current_exception()));
        Q_EMIT operationFinished();
        return;
    }
    setStatus(QStringLiteral("Serveur Zudev enregistré."));
    setError(std::nullopt);
    if (m_identity) refreshAll();
    Q_EMIT operationFinished();
}

void CloudSettingsViewState::authenticate()
{
    if (!m_api) return;
    const int generation = nextGeneration();
    setBusy(true);
    setError(std::nullopt);
    const QString deviceName = QSysInfo::machineHostName();
    const std::shared_ptr<CloudSyncAPIClient> api = m_api;
    // The form's values are passed now, so edits made while the request runs do not affect it.
    QFuture<CloudAuthSession> request = m_createAccount
        ? api->registerAccount(m_email, m_password, deviceName, QString::fromLatin1(platform))
        : api->login(m_email, m_password, deviceName, QString::fromLatin1(platform));
    // `api` rides along so the client outlives its request even when a save replaced it.
    request.then(this, [this, generation, api](QFuture<CloudAuthSession> finished) {
        std::optional<CloudAuthSession> session;
        std::optional<QString> failure;
        try {
            // The continuation takes the future rather than its value so that it also runs after a
            // failure: result() then rethrows the request's exception, which is caught here.
            session = finished.result();
        } catch (...) {
            failure = describe(std::current_exception());
        }
        // The page moved on (another server, a sign-out): this answer no longer belongs to it.
        if (generation != m_generation) {
            // Busy is cleared even for a stale answer, because neither a save nor a sign-out does
            // it and the page would stay busy.
            setBusy(false);
            return;
        }
        if (failure) {
            setError(failure);
        } else {
            setIdentity(session);
            // Cleared only on success, so a failed attempt can be retried without typing the
            // password again.
            setPassword(QString());
            setStatus(QStringLiteral("Compte Zudev connecté."));
            refreshAll();
        }
        setBusy(false);
        Q_EMIT operationFinished();
    });
}

void CloudSettingsViewState::signOut()
{
    const std::optional<CloudAuthSession> session = m_identity;
    const int generation = nextGeneration();
    // Without an identity there are no skills to remove, but the client is still signed out and
    // the saved routes are still cleared.
    if (!session) return finishSignOut(session);
    removeSkills(session->user.id, [this, generation, session](std::optional<QString> failure) {
        if (generation != m_generation) return;
        if (failure) {
            // The identity is left in place, so the page still shows the account and the sign-out
            // can be tried again.
            setError(*failure);
            Q_EMIT operationFinished();
            return;
        }
        finishSignOut(session);
    });
}

void CloudSettingsViewState::finishSignOut(const std::optional<CloudAuthSession>& session)
{
    if (m_api) {
        try {
            // Comes before the local clean-up: if it throws, the identity, the registry entry and
            // the routes all remain.
            m_api->signOut();
        } catch (...) {
            setError(describe(std::current_exception()));
            Q_EMIT operationFinished();
            return;
        }
    }
    if (session)
        CloudSyncRegistry::shared().remove(CloudAPIEndpoint::configuredURL(UserDefaults::shared()), session->user.id);
    try {
        // Replaces the saved SSH routes with an empty set. A failure to write them is ignored so
        // that it cannot block the sign-out.
        CloudSSHRoutes::save({}, cloudSSHRoutesPath());
    } catch (...) {
    }
    setIdentity(std::nullopt);
    m_coordinator.reset();
    setStatus(QStringLiteral("Déconnecté du compte Zudev."));
    Q_EMIT operationFinished();
}
