#pragma once

#include "model/AccountModels.h"
#include "model/SharedChatModels.h"

#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <exception>
#include <functional>
#include <optional>

// Where a shared chat continues here: the account, the machine and the folder, chosen in a modal
// sheet. It only preselects, keeps the folder in step with the machine and runs the resume it
// was given; the resume itself checks the choice, so a folder of blanks still enables the button.
class CloudChatResumeSheetState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString title READ title NOTIFY configured)
    Q_PROPERTY(QString heading READ heading NOTIFY configured)
    Q_PROPERTY(QVariantList accountOptions READ accountOptions NOTIFY configured)
    Q_PROPERTY(QVariantList hostOptions READ hostOptions NOTIFY configured)
    Q_PROPERTY(QString accountID READ accountID WRITE setAccountID NOTIFY choiceChanged)
    Q_PROPERTY(QString hostID READ hostID WRITE setHostID NOTIFY choiceChanged)
    Q_PROPERTY(QString directory READ directory WRITE setDirectory NOTIFY choiceChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(QString error READ errorText NOTIFY errorChanged)
    Q_PROPERTY(bool canResume READ canResume NOTIFY choiceChanged)

public:
    // Runs the resume with the three choices; `done` gets the failure, or null on success.
    using Done = std::function<void(std::exception_ptr)>;
    using ResumeAction =
        std::function<void(const QString& accountID, const QString& hostID, const QString& directory, Done done)>;

    explicit CloudChatResumeSheetState(QObject* parent = nullptr);

    // The initial choices for `chat` among these accounts and machines.
    void configure(const CloudSharedChat& chat, const QList<Account>& accounts, const QList<Host>& hosts,
                   ResumeAction onResume);

    // The first account whose provider shows as the chat's provider (exact text), else the
    // first account; empty without accounts.
    static QString preselectedAccountID(const QString& provider, const QList<Account>& accounts);
    // The first machine without an alias (this one), else the first; empty without machines.
    static std::optional<Host> preselectedHost(const QList<Host>& hosts);

    QString title() const { return m_title; }
    QString heading() const;
    QVariantList accountOptions() const;
    QVariantList hostOptions() const;
    QString accountID() const { return m_accountID; }
    void setAccountID(const QString& id);
    QString hostID() const { return m_hostID; }
    // A machine chosen by the user brings its folder; the same machine again changes nothing.
    void setHostID(const QString& id);
    QString directory() const { return m_directory; }
    void setDirectory(const QString& directory);
    bool busy() const { return m_busy; }
    const std::optional<QString>& error() const { return m_error; }
    QString errorText() const { return m_error.value_or(QString()); }
    // Empty means no characters at all: blanks are the resume's to refuse.
    bool canResume() const
    {
        return !m_busy && !m_accountID.isEmpty() && !m_hostID.isEmpty() && !m_directory.isEmpty();
    }

    // "Reprendre": the choices as they stand when the queued task starts go to the resume.
    Q_INVOKABLE void confirm();
    // "Annuler".
    Q_INVOKABLE void cancel();

Q_SIGNALS:
    void configured();
    void choiceChanged();
    void busyChanged();
    void errorChanged();
    // The sheet closes: after a successful resume, or "Annuler".
    void dismissRequested();

private:
    void setBusy(bool busy);
    void setError(const std::optional<QString>& error);

    QString m_title;
    QList<Account> m_accounts;
    QList<Host> m_hosts;
    ResumeAction m_onResume;
    QString m_accountID;
    QString m_hostID;
    QString m_directory;
    bool m_busy = false;
    std::optional<QString> m_error;
};
