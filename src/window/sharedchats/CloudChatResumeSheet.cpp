/*
 * Holds the choices for resuming a shared chat: an account, a host and a directory on that host.
 * configure() sets the defaults, the setters change them, and confirm() hands all three to the
 * stored action. The action reports back through a completion, which either requests dismissal or
 * shows an error; the busy flag stays set in between.
 */
#include "window/sharedchats/CloudChatResumeSheet.h"

#include "app/rail/ProfileAccountsModel.h"
#include "app/ZudevLocalization.h"
#include "cloud/api/CloudAPIError.h"

#include <QPointer>
#include <QVariantMap>

CloudChatResumeSheetState::CloudChatResumeSheetState(QObject* parent) : QObject(parent) {}

// The provider is compared as a display name. Without a match the first account is taken, and with
// no accounts the ID is empty.
QString CloudChatResumeSheetState::preselectedAccountID(const QString& provider, const QList<Account>& accounts)
{
    for (const Account& account : accounts)
        if (providerDisplayName(account.provider) == provider) return account.id;
    return accounts.isEmpty() ? QString() : accounts.first().id;
}

// Prefers the first host without an SSH alias, meaning this machine, even when remote hosts come
// before it.
std::optional<Host> CloudChatResumeSheetState::preselectedHost(const QList<Host>& hosts)
{
    for (const Host& host : hosts)
        if (!host.sshAlias) return host;
    if (hosts.isEmpty()) return std::nullopt;
    return hosts.first();
}

void CloudChatResumeSheetState::configure(const CloudSharedChat& chat, const QList<Account>& accounts,
                                          const QList<Host>& hosts, ResumeAction onResume)
{
    m_title = chat.title;
    m_accounts = accounts;
    m_hosts = hosts;
    m_onResume = std::move(onResume);
    m_accountID = preselectedAccountID(chat.provider, accounts);
    const std::optional<Host> host = preselectedHost(hosts);
    m_hostID = host ? host->id : QString();
    m_directory = host ? host->workDirectory : QString();
    // Emitted once every member is set, so a handler never reads a new title beside old choices.
    Q_EMIT configured();
    Q_EMIT choiceChanged();
}

QString CloudChatResumeSheetState::heading() const
{
    return ZudevLocalization::format(QStringLiteral("Reprendre « %@ »"), {m_title});
}

QVariantList CloudChatResumeSheetState::accountOptions() const
{
    QVariantList options;
    for (const Account& account : m_accounts)
        options.append(QVariantMap{{QStringLiteral("value"), account.id},
                                   {QStringLiteral("title"),
                                    providerDisplayName(account.provider) + QStringLiteral(" · ") + account.name}});
    return options;
}

QVariantList CloudChatResumeSheetState::hostOptions() const
{
    QVariantList options;
    for (const Host& host : m_hosts)
        options.append(QVariantMap{{QStringLiteral("value"), host.id}, {QStringLiteral("title"), host.name}});
    return options;
}

void CloudChatResumeSheetState::setAccountID(const QString& id)
{
    if (id == m_accountID) return;
    m_accountID = id;
    Q_EMIT choiceChanged();
}

// Switching host replaces the directory, including one the user typed, since a path belongs to its
// machine. An unknown ID leaves the directory alone.
void CloudChatResumeSheetState::setHostID(const QString& id)
{
    if (id == m_hostID) return;
    m_hostID = id;
    for (const Host& host : m_hosts) {
        if (host.id != id) continue;
        m_directory = host.workDirectory;
        break;
    }
    Q_EMIT choiceChanged();
}

void CloudChatResumeSheetState::setDirectory(const QString& directory)
{
    if (directory == m_directory) return;
    m_directory = directory;
    Q_EMIT choiceChanged();
}

void CloudChatResumeSheetState::confirm()
{
    if (!canResume()) return;
    setBusy(true);
    setError(std::nullopt);
    QPointer<CloudChatResumeSheetState> self(this);
    // Queued, so the action starts only after confirm() has returned to the event loop.
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (!self) return;
            // With no action stored, the sheet just becomes usable again, without an error.
            if (!self->m_onResume) return self->setBusy(false);
            self->m_onResume(self->m_accountID, self->m_hostID, self->m_directory, [self](std::exception_ptr failure) {
                // The completion may arrive after the sheet's state has been destroyed.
                if (!self) return;
                if (!failure) {
                    Q_EMIT self->dismissRequested();
                    // A dismissal handler may delete this object, so the pointer is tested again
                    // after the signal.
                    if (self) self->setBusy(false);
                    return;
                }
                // Set before busy is cleared, so the message is in place when busyChanged fires.
                self->setError(cloudErrorDescription(failure));
                self->setBusy(false);
            });
        },
        Qt::QueuedConnection);
}

// Ignored while an action runs, because its completion decides whether the sheet closes.
void CloudChatResumeSheetState::cancel()
{
    if (m_busy) return;
    Q_EMIT dismissRequested();
}

void CloudChatResumeSheetState::setBusy(bool busy)
{
    if (busy == m_busy) return;
    m_busy = busy;
    Q_EMIT busyChanged();
    // Makes bindings tied to the choices re-evaluate when busy flips.
    Q_EMIT choiceChanged();
}

// confirm() clears the error first, so the same failure twice in a row is still announced again.
void CloudChatResumeSheetState::setError(const std::optional<QString>& error)
{
    if (error == m_error) return;
    m_error = error;
    Q_EMIT errorChanged();
}
