/*
 * Builds the account cards from the model's records and this object's own state, and carries the
 * page's choices back to the model. Setters skip a value equal to the stored one, which keeps a
 * two-way binding from echoing, and otherwise store first and signal after, so a slot reading back
 * sees the new value. Calls that act on an account take its id and look the record up again, doing
 * nothing when it is gone. The token sheet is open exactly while `m_claudeTokenAccount` holds a
 * record.
 */
#include "app/ZudevLocalization.h"
#include "settings/pages/ManageView.h"
#include "state/AppModel.h"

#include <QVariantMap>
#include <algorithm>

using namespace ManageView;

void ManageViewState::setAccountQuery(const QString& query)
{
    if (query == m_accountQuery) return;
    m_accountQuery = query;
    Q_EMIT accountsChanged();
}

void ManageViewState::setAddingAccount(bool adding)
{
    // Comes before the equality test so that asking again while the form is already open still
    // scrolls to it.
    if (adding) Q_EMIT revealAccountForm();
    if (adding == m_addingAccount) return;
    m_addingAccount = adding;
    Q_EMIT accountsChanged();
}

void ManageViewState::setAccountName(const QString& name)
{
    if (name == m_accountName) return;
    m_accountName = name;
    Q_EMIT accountsChanged();
}

void ManageViewState::setProvider(Provider provider)
{
    if (provider == m_provider) return;
    m_provider = provider;
    Q_EMIT accountsChanged();
}

void ManageViewState::setProviderText(const QString& text)
{
    if (const std::optional<Provider> provider = fromRawText<Provider>(text)) setProvider(*provider);
}

QList<Account> ManageViewState::filteredAccounts() const
{
    // The namespace must be spelled out: inside the class, the plain name finds this method and
    // hides the free function.
    return m_model ? ManageView::filteredAccounts(m_model->accounts(), m_accountQuery) : QList<Account>();
}

QString ManageViewState::accountsEmptyText() const
{
    const bool none = !m_model || m_model->accounts().isEmpty();
    return localized(none ? QStringLiteral("Aucun compte ajouté") : QStringLiteral("Aucun compte correspondant"));
}

QVariantList ManageViewState::accountCards() const
{
    QVariantList cards;
    if (!m_model) return cards;
    // The same machine serves every card, so it is looked up once before the loop; without it a
    // Ravev card has no "connect" option.
    const std::optional<Host> local = localHost();
    for (const Account& account : filteredAccounts()) {
        QVariantMap card{{QStringLiteral("id"), account.id},
                         {QStringLiteral("name"), account.name},
                         {QStringLiteral("providerTitle"), providerTitle(account.provider)},
                         {QStringLiteral("symbol"), providerSymbol(account.provider)},
                         {QStringLiteral("expanded"), m_expandedAccountIDs.contains(account.id)}};
        // The mark: none before the first preparation, a spinner while one runs, then green
        // once every machine is ready and nothing is being removed.
        const auto status = m_model->accountPreparationStatuses().constFind(account.id);
        QString mark = QStringLiteral("none");
        if (status != m_model->accountPreparationStatuses().constEnd()) {
            card.insert(QStringLiteral("statusMessage"), status->message);
            // `running` is tested first: 3 of 3 ready but still running gives "progress". Once
            // stopped, 2 of 3 gives "idle", and so does 3 of 3 when `isUsable` is false.
            mark = status->running ? QStringLiteral("progress")
                   : (status->ready == status->total && status->isUsable) ? QStringLiteral("ready")
                                                                           : QStringLiteral("idle");
        }
        card.insert(QStringLiteral("hasStatus"), mark != QLatin1String("none"));
        card.insert(QStringLiteral("mark"), mark);
        // Only the account id is compared, so an archived chat keeps its account from being
        // removable just as an open one does.
        const bool used = std::any_of(m_model->threads().begin(), m_model->threads().end(),
                                      [&](const ChatThread& thread) { return thread.accountID == account.id; });
        card.insert(QStringLiteral("removable"), !used);

        QVariantList options;
        // Each id given here must match a branch in `runAccountOption`, which ignores an unknown
        // one.
        const auto option = [&](const char* id, const QString& title) {
            options.append(QVariantMap{{QStringLiteral("option"), QString::fromLatin1(id)}, {QStringLiteral("title"), title}});
        };
        switch (account.provider) {
        case Provider::ravev:
            if (local) option("connect", localized(QStringLiteral("Se connecter")));
            break;
        case Provider::claude:
            option("connectClaude", localized(QStringLiteral("Connecter")));
            option("pasteToken", localized(QStringLiteral("Coller un jeton")));
            option("disconnect", localized(QStringLiteral("Déconnecter")));
            break;
        case Provider::openrouter: break;
        }
        option("verify", localized(QStringLiteral("Vérifier partout")));
        card.insert(QStringLiteral("options"), options);
        cards.append(card);
    }
    return cards;
}

void ManageViewState::addAccount()
{
    if (!m_model) return;
    m_model->addAccount(m_accountName, m_provider);
    // Cleared only after the call that passes it. Writing both fields directly, rather than
    // through their setters, gives the page one signal for both; the chosen provider stays for the
    // next account.
    m_accountName.clear();
    m_addingAccount = false;
    Q_EMIT accountsChanged();
}

void ManageViewState::toggleAccountOptions(const QString& accountID)
{
    // `remove` returns false when the id was not in the set, meaning the card was collapsed and
    // must now open.
    if (!m_expandedAccountIDs.remove(accountID)) m_expandedAccountIDs.insert(accountID);
    Q_EMIT accountsChanged();
}

void ManageViewState::accountCardAppeared(const QString& accountID)
{
    // Called while the cards are being built: the preparation's first status would rebuild them
    // underneath, so it starts on the next turn of the loop.
    QMetaObject::invokeMethod(
        this,
        [this, accountID] {
            // Tested when the queued call runs, not when it is posted: by then the model may be
            // gone, or a preparation may already have left a status.
            if (!m_model || m_model->accountPreparationStatuses().contains(accountID)) return;
            if (const std::optional<Account> account = accountWithID(accountID)) m_model->prepareAccountOnAllHosts(*account);
        },
        Qt::QueuedConnection);
}

void ManageViewState::runAccountOption(const QString& accountID, const QString& option)
{
    const std::optional<Account> account = accountWithID(accountID);
    if (!m_model || !account) return;
    if (option == QLatin1String("connect")) {
        if (const std::optional<Host> local = localHost()) m_model->connectAccount(*account, *local);
    } else if (option == QLatin1String("connectClaude")) {
        m_model->connectClaudeSubscription(*account);
    } else if (option == QLatin1String("pasteToken")) {
        // A token typed for one account must not show up in the sheet of the next, and the field
        // starts masked again.
        m_claudeTokenInput.clear();
        m_claudeTokenVisible = false;
        m_claudeTokenAccount = account;
        Q_EMIT tokenSheetChanged();
    } else if (option == QLatin1String("disconnect")) {
        m_model->disconnectClaudeAccount(*account);
    } else if (option == QLatin1String("verify")) {
        // Unlike `accountCardAppeared`, this prepares the account again even when it already has a
        // status.
        m_model->prepareAccountOnAllHosts(*account);
    }
}

void ManageViewState::requestAccountRemoval(const QString& accountID)
{
    // Only puts up the confirmation; the removal itself waits for `confirmRemoval`.
    if (const std::optional<Account> account = accountWithID(accountID)) setRemoval(Removal::ofAccount(*account));
}

void ManageViewState::setClaudeTokenInput(const QString& input)
{
    if (input == m_claudeTokenInput) return;
    m_claudeTokenInput = input;
    Q_EMIT tokenSheetChanged();
}

void ManageViewState::setClaudeTokenVisible(bool visible)
{
    if (visible == m_claudeTokenVisible) return;
    m_claudeTokenVisible = visible;
    Q_EMIT tokenSheetChanged();
}

void ManageViewState::closeClaudeToken()
{
    // Drops the token along with the account, so it does not stay in memory here once the sheet is
    // closed.
    m_claudeTokenInput.clear();
    m_claudeTokenAccount.reset();
    Q_EMIT tokenSheetChanged();
}

bool ManageViewState::connectClaudeToken()
{
    if (!m_model || !m_claudeTokenAccount) return false;
    if (!m_model->connectClaudeToken(m_claudeTokenInput, *m_claudeTokenAccount)) return false;
    // Must follow the model's call, since it empties both values passed there. On failure they
    // stay, and the user can correct the token and retry.
    closeClaudeToken();
    return true;
}
