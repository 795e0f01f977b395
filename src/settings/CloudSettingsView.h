#pragma once

#include "cloud/CloudAuthSession.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>
#include <optional>

class AppModel;
class CloudSyncAPIClient;
class CloudSyncCoordinator;

// The cloud tab of the settings: which server, the sign-in, and the signed-in account. Lives on
// the main thread; each request runs in the client and comes back here. Every save, sign-in and
// sign-out starts a new generation: work begun under an older one stops before its next step and
// writes nothing, so nothing of a server or account the user left comes back.
class CloudSettingsViewState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* model READ modelObject WRITE setModelObject NOTIFY modelChanged)
    Q_PROPERTY(QString endpoint READ endpoint WRITE setEndpoint NOTIFY endpointChanged)
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY formChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY formChanged)
    Q_PROPERTY(bool createAccount READ createAccount WRITE setCreateAccount NOTIFY formChanged)
    Q_PROPERTY(bool canAuthenticate READ canAuthenticate NOTIFY formChanged)
    Q_PROPERTY(QString authButtonTitle READ authButtonTitle NOTIFY formChanged)
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY identityChanged)
    Q_PROPERTY(QString accountEmail READ accountEmail NOTIFY identityChanged)
    Q_PROPERTY(QString deviceID READ deviceID NOTIFY identityChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(QString status READ statusText NOTIFY messagesChanged)
    Q_PROPERTY(QString error READ errorText NOTIFY messagesChanged)
    Q_PROPERTY(QString language READ language NOTIFY languageChanged)
    Q_PROPERTY(int generation READ generation NOTIFY generationChanged)

public:
    static constexpr char platform[] = "linux";

    explicit CloudSettingsViewState(QObject* parent = nullptr);
    ~CloudSettingsViewState() override;

    AppModel* model() const;
    void setModel(AppModel* model);
    QObject* modelObject() const;
    void setModelObject(QObject* model);

    QString endpoint() const { return m_endpoint; }
    void setEndpoint(const QString& endpoint);
    QString email() const { return m_email; }
    void setEmail(const QString& email);
    QString password() const { return m_password; }
    void setPassword(const QString& password);
    bool createAccount() const { return m_createAccount; }
    void setCreateAccount(bool createAccount);
    // Blanks count as text: they are sent as typed.
    bool canAuthenticate() const { return !m_busy && !m_email.isEmpty() && !m_password.isEmpty(); }
    QString authButtonTitle() const;

    const std::optional<CloudAuthSession>& identity() const { return m_identity; }
    bool signedIn() const { return m_identity.has_value(); }
    QString accountEmail() const { return m_identity ? m_identity->user.email : QString(); }
    QString deviceID() const { return m_identity ? m_identity->deviceId : QString(); }
    CloudSyncAPIClient* api() const { return m_api.get(); }
    bool busy() const { return m_busy; }
    // The untranslated texts, as the operations wrote them.
    const std::optional<QString>& status() const { return m_status; }
    const std::optional<QString>& error() const { return m_error; }
    // The same in the page's language, empty when absent.
    QString statusText() const;
    QString errorText() const;
    QString language() const;
    int generation() const { return m_generation; }

    // A section title or other page label in the page's language.
    Q_INVOKABLE QString translated(const QString& text) const;

    // The page shows: a client for the configured server and its stored session.
    Q_INVOKABLE void initialize();
    Q_INVOKABLE void saveEndpoint();
    Q_INVOKABLE void authenticate();
    // Local only: the server is told nothing.
    Q_INVOKABLE void signOut();

Q_SIGNALS:
    void modelChanged();
    void endpointChanged();
    void formChanged();
    void identityChanged();
    void busyChanged();
    void messagesChanged();
    void languageChanged();
    void generationChanged();
    // A save, sign-in or sign-out ran to its end (success or failure).
    void operationFinished();

private:
    void setBusy(bool busy);
    void setIdentity(const std::optional<CloudAuthSession>& identity);
    void setStatus(const std::optional<QString>& status);
    void setError(const std::optional<QString>& error);
    int nextGeneration();
    // Removes the account's skills from the local profiles off the main thread, then calls
    // `done` here with the failure's text, or none.
    void removeSkills(const QString& userID, std::function<void(std::optional<QString>)> done);
    void finishSave(const QUrl& saved, const QUrl& previous, const std::optional<CloudAuthSession>& previousSession);
    void finishSignOut(const std::optional<CloudAuthSession>& session);
    // Loads the signed-in account's data; the account sections are not built yet.
    void refreshAll();

    QPointer<AppModel> m_model;
    QString m_endpoint;
    QString m_email;
    QString m_password;
    bool m_createAccount = false;
    std::optional<CloudAuthSession> m_identity;
    std::shared_ptr<CloudSyncAPIClient> m_api;
    std::shared_ptr<CloudSyncCoordinator> m_coordinator;
    bool m_busy = false;
    std::optional<QString> m_status;
    std::optional<QString> m_error;
    int m_generation = 0;
};
