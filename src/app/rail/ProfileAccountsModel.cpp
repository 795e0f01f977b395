/*
 * Turns accounts and the selected chat into ready-made list rows, and serves them to a view by
 * role. rows() looks up the chat's account, walks the providers in a fixed order and gives each
 * account a state through rowState(); the tooltip and the spoken phrase derive from that state.
 * Nothing is shown until the result goes to setRows(), which compares it with the rows held and
 * tells views what changed. data() then derives the marker, the highlight and the right to switch
 * from a row's kind and state, so these cannot disagree.
 */
#include "app/rail/ProfileAccountsModel.h"

#include "app/ZudevLocalization.h"

// The switch has no default, so a compiler that checks enum switches can point out a provider
// added later. Until it has a case here, such a provider gets an empty name.
QString providerDisplayName(Provider provider)
{
    switch (provider) {
    case Provider::ravev: return QStringLiteral("Ravev");
    case Provider::claude: return QStringLiteral("Claude");
    case Provider::openrouter: return QStringLiteral("OpenRouter");
    }
    return QString();
}

QString providerSymbol(Provider provider)
{
    switch (provider) {
    case Provider::ravev: return QStringLiteral("sparkle");
    case Provider::claude: return QStringLiteral("asterisk");
    case Provider::openrouter: return QStringLiteral("network");
    }
    return QString();
}

ProfileAccountsModel::ProfileAccountsModel(QObject* parent) : QAbstractListModel(parent) {}

// The tests run from the most to the least restrictive, and their order matters: the first one
// also guarantees that `chatAccount` holds a value for the comparison after it.
ProfileAccountsModel::RowState ProfileAccountsModel::rowState(const std::optional<ChatThread>& chat,
                                                              const std::optional<Account>& chatAccount,
                                                              const Account& account, bool chatBusy)
{
    if (!chat || !chatAccount || chatAccount->provider != account.provider) return RowState::unavailable;
    // Tested before `chatBusy`, so the chat's own account stays current while a turn is running;
    // only the other accounts of its provider turn busy.
    if (chatAccount->id == account.id) return RowState::current;
    return chatBusy ? RowState::busy : RowState::switchable;
}

QString ProfileAccountsModel::tooltip(RowState state, const Account& account)
{
    switch (state) {
    case RowState::unavailable:
        return QStringLiteral("Les comptes ") + providerDisplayName(account.provider)
               + QStringLiteral(" restent dans leurs chats");
    case RowState::current: return QStringLiteral("Compte utilisé pour ce chat");
    case RowState::busy: return QStringLiteral("Changement disponible après la réponse");
    case RowState::switchable:
        return QStringLiteral("Utiliser ") + account.name + QStringLiteral(" pour les prochains messages de ce chat");
    }
    return QString();
}

// Unavailable and busy share one phrase, so the accessible name does not tell them apart; the
// tooltip does.
QString ProfileAccountsModel::statePhrase(RowState state)
{
    switch (state) {
    case RowState::current: return QStringLiteral("compte actif");
    case RowState::switchable: return QStringLiteral("changer de compte");
    case RowState::unavailable:
    case RowState::busy: break;
    }
    return QStringLiteral("compte indisponible pour ce chat");
}

QList<ProfileAccountsModel::Row> ProfileAccountsModel::rows(const QList<Account>& accounts,
                                                            const std::optional<ChatThread>& chat, bool chatBusy,
                                                            const std::function<QVariantList(const Account&)>& usage,
                                                            const std::optional<QString>& preference)
{
    QList<Row> rows;
    if (accounts.isEmpty()) {
        Row empty;
        empty.kind = Row::Kind::empty;
        empty.title = ZudevLocalization::string(QStringLiteral("Aucun compte ajouté"), preference);
        rows.append(empty);
        return rows;
    }
    // Stays empty when there is no chat or when its account is no longer in the list. rowState()
    // then marks every account unavailable.
    std::optional<Account> chatAccount;
    if (chat) {
        for (const Account& account : accounts) {
            if (account.id != chat->accountID) continue;
            chatAccount = account;
            break;
        }
    }
    // One pass over the accounts per provider groups them without sorting, and keeps their given
    // order inside a group. Claude A, Ravev B, Claude C become: heading Ravev, B, heading Claude,
    // A, C. A provider left out of this list would have its accounts skipped.
    for (Provider provider : {Provider::ravev, Provider::claude, Provider::openrouter}) {
        bool headed = false;
        for (const Account& account : accounts) {
            if (account.provider != provider) continue;
            // The heading is added only on meeting the provider's first account, so a provider
            // without accounts leaves no heading behind.
            if (!headed) {
                Row group;
                group.kind = Row::Kind::group;
                group.title = providerDisplayName(provider);
                rows.append(group);
                headed = true;
            }
            Row row;
            row.title = account.name;
            row.symbol = providerSymbol(provider);
            row.accountID = account.id;
            row.state = rowState(chat, chatAccount, account, chatBusy);
            row.tooltip = tooltip(row.state, account);
            row.accessibleName =
                ZudevLocalization::format(QStringLiteral("%@, %@"), {account.name, statePhrase(row.state)}, preference);
            // Calling an empty std::function throws, so a caller that gives no `usage` gets an
            // empty list instead.
            row.usage = usage ? usage(account) : QVariantList();
            // No role exposes this value; it is read from the rows returned by allRows(). It still
            // counts when setRows() compares rows, so selecting another chat marks the account
            // rows as changed.
            if (chat) row.threadID = chat->id;
            rows.append(row);
        }
    }
    return rows;
}

void ProfileAccountsModel::setRows(QList<Row> rows)
{
    bool sameShape = rows.size() == m_rows.size();
    // The sizes are compared first, which keeps `m_rows[i]` in range here. Headings all have an
    // empty account ID, so one heading replaced by another still counts as the same shape and is
    // updated in place.
    for (qsizetype i = 0; sameShape && i < rows.size(); ++i)
        sameShape = rows[i].kind == m_rows[i].kind && rows[i].accountID == m_rows[i].accountID;
    if (!sameShape) {
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
        return;
    }
    for (qsizetype i = 0; i < rows.size(); ++i) {
        // The comparison covers every field of the row. Unchanged rows send no signal, so their
        // delegates have nothing to read again.
        if (rows[i] == m_rows[i]) continue;
        // Stored before the signal, because views answer dataChanged by calling data() at once. No
        // roles are named, which means any of them may have changed.
        m_rows[i] = std::move(rows[i]);
        Q_EMIT dataChanged(index(int(i)), index(int(i)));
    }
}

int ProfileAccountsModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: Qt asks with a valid parent for the children of a row, and there are none.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant ProfileAccountsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size()) return {};
    const Row& row = m_rows[index.row()];
    switch (role) {
    case KindRole:
        switch (row.kind) {
        case Row::Kind::empty: return QStringLiteral("empty");
        case Row::Kind::group: return QStringLiteral("group");
        case Row::Kind::account: return QStringLiteral("account");
        }
        return {};
    case TitleRole: return row.title;
    case SymbolRole: return row.symbol;
    case AccountIDRole: return row.accountID;
    case MarkerRole:
        // Headings and the empty row keep the default state, which says nothing about them, so the
        // kind is tested first here and in the two roles below.
        if (row.kind != Row::Kind::account) return QString();
        switch (row.state) {
        case RowState::current: return QStringLiteral("checkmark");
        // A busy row keeps the arrows of a switchable one; only CanSwitchRole, false for busy,
        // shows that a click must not switch yet.
        case RowState::busy:
        case RowState::switchable: return QStringLiteral("arrow.left.arrow.right");
        case RowState::unavailable: break;
        }
        return QString();
    case HighlightedRole: return row.kind == Row::Kind::account && row.state == RowState::current;
    case CanSwitchRole: return row.kind == Row::Kind::account && row.state == RowState::switchable;
    case TooltipRole: return row.tooltip;
    case AccessibleNameRole: return row.accessibleName;
    case UsageRole: return row.usage;
    default: return {};
    }
}

QHash<int, QByteArray> ProfileAccountsModel::roleNames() const
{
    // QML delegates read the roles by these names, so renaming one here means renaming it there
    // too.
    return {{KindRole, "kind"},
            {TitleRole, "title"},
            {SymbolRole, "symbol"},
            {AccountIDRole, "accountID"},
            {MarkerRole, "marker"},
            {HighlightedRole, "highlighted"},
            {CanSwitchRole, "canSwitch"},
            {TooltipRole, "tooltip"},
            {AccessibleNameRole, "accessibleName"},
            {UsageRole, "usage"}};
}
