#pragma once

#include "model/AccountModels.h"
#include "model/ChatModels.h"

#include <QAbstractListModel>
#include <QList>
#include <QSet>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>

// A provider's name and symbol as the rail, the popover and the search palette show them.
QString providerDisplayName(Provider provider);
QString providerSymbol(Provider provider);

// The account list of the profile popover: one heading per provider that has accounts (Ravev,
// Claude, OpenRouter, always in that order), then its accounts in the model's order; a single
// "empty" row when there is no account at all.
class ProfileAccountsModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the navigation rail")

public:
    // What a click on an account row may do, by the selected chat and its account.
    enum class RowState {
        unavailable, // no chat, its account is gone, or another provider
        current,     // the chat's own account
        busy,        // same provider, but the chat's turn is running
        switchable,  // same provider, idle chat: a click moves the chat to it
    };

    struct Row {
        enum class Kind { empty, group, account };
        Kind kind = Kind::account;
        QString title; // provider name, account name, or the empty list's text
        QString symbol;
        QString accountID;
        RowState state = RowState::unavailable;
        QString tooltip;
        QString accessibleName;
        QVariantList usage;
        // The chat selected when the row was built: the one a click moves.
        std::optional<QString> threadID;

        bool operator==(const Row&) const = default;
    };

    enum Role {
        KindRole = Qt::UserRole + 1,
        TitleRole,
        SymbolRole,
        AccountIDRole,
        MarkerRole,
        HighlightedRole,
        CanSwitchRole,
        TooltipRole,
        AccessibleNameRole,
        UsageRole,
    };

    explicit ProfileAccountsModel(QObject* parent = nullptr);

    static RowState rowState(const std::optional<ChatThread>& chat, const std::optional<Account>& chatAccount,
                             const Account& account, bool chatBusy);
    // Shown as written, never translated.
    static QString tooltip(RowState state, const Account& account);
    static QString statePhrase(RowState state);
    // The rows for these accounts; `usage` gives an account's read-out lines, `preference` the
    // interface language of the composed texts.
    static QList<Row> rows(const QList<Account>& accounts, const std::optional<ChatThread>& chat, bool chatBusy,
                           const std::function<QVariantList(const Account&)>& usage,
                           const std::optional<QString>& preference);

    // Same rows in the same places: their values change in place; anything else resets the list.
    void setRows(QList<Row> rows);
    const QList<Row>& allRows() const { return m_rows; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    QList<Row> m_rows;
};
