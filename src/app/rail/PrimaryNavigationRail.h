#pragma once

#include "app/rail/ProfileAccountsModel.h"
#include "model/AccountModels.h"
#include "model/AccountUsage.h"

#include <QColor>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>

class AppModel;

// The state and rules of the navigation rail (PrimaryNavigationRail.qml): which buttons are
// enabled and current, the busy dot, the user's name and initials, the two popovers' flags,
// the profile popover's rows and the usage read-outs it keeps current while it is open. The
// rail owns no navigation: each button emits the signal the window connects.
class PrimaryNavigationRailState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(Destination selection READ selection WRITE setSelection NOTIFY changed)
    // The same as the case's name ("home", "sharedChats"…), for the window's QML.
    Q_PROPERTY(QString selectionName READ selectionName WRITE setSelectionName NOTIFY changed)
    // The "appLanguage" setting; the rail's own labels are translated with it.
    Q_PROPERTY(QString appLanguage READ appLanguage WRITE setAppLanguage NOTIFY changed)
    Q_PROPERTY(bool showingProfile READ showingProfile WRITE setShowingProfile NOTIFY changed)
    Q_PROPERTY(bool showingMore READ showingMore WRITE setShowingMore NOTIFY changed)
    // One map per navigation button: destination, title, symbol, symbolSize, enabled, current,
    // busyDot.
    Q_PROPERTY(QVariantList navigationButtons READ navigationButtons NOTIFY changed)
    // The more menu's rows: title, symbol, action (the destination whose signal it emits).
    Q_PROPERTY(QVariantList moreRows READ moreRows NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString profileName READ profileName CONSTANT)
    Q_PROPERTY(QString profileInitials READ profileInitials CONSTANT)
    // The popover's header: the current machine, or "Ce Mac".
    Q_PROPERTY(QString machineName READ machineName NOTIFY changed)
    // The popover's chat section: shown when a chat is selected and its account exists.
    Q_PROPERTY(bool showsChatSection READ showsChatSection NOTIFY changed)
    Q_PROPERTY(QString chatProviderName READ chatProviderName NOTIFY changed)
    Q_PROPERTY(QString chatAccountName READ chatAccountName NOTIFY changed)
    Q_PROPERTY(bool chatBusy READ chatBusy NOTIFY changed)
    Q_PROPERTY(ProfileAccountsModel* accounts READ accounts CONSTANT)

public:
    enum class Destination { none, home, sharedChats, files, newChat, search, review, browser };
    Q_ENUM(Destination)

    // Fetches one account's usage on one machine; `done` on the main thread, later, never after
    // `context` is gone. AccountUsageService::fetch by default.
    using UsageFetch = std::function<void(const Account&, const Host&, QObject* context,
                                          std::function<void(AccountUsageSnapshot)> done)>;

    explicit PrimaryNavigationRailState(QObject* parent = nullptr);

    QObject* model() const;
    void setModel(QObject* model);
    AppModel* appModel() const;
    Destination selection() const { return m_selection; }
    void setSelection(Destination destination);
    QString selectionName() const;
    void setSelectionName(const QString& name);
    QString appLanguage() const { return m_appLanguage; }
    void setAppLanguage(const QString& language);
    bool showingProfile() const { return m_showingProfile; }
    // Opening the popover starts a full usage refresh.
    void setShowingProfile(bool showing);
    bool showingMore() const { return m_showingMore; }
    void setShowingMore(bool showing);

    QVariantList navigationButtons() const;
    QVariantList moreRows() const;
    bool isEnabled(Destination destination) const;
    bool isCurrent(Destination destination) const { return destination == m_selection && destination != Destination::none; }
    // Some chat has a running turn: the home button's dot.
    bool busy() const;
    QString profileName() const { return m_profileName; }
    QString profileInitials() const { return m_profileInitials; }
    QString machineName() const;
    bool showsChatSection() const;
    QString chatProviderName() const;
    QString chatAccountName() const;
    bool chatBusy() const;
    ProfileAccountsModel* accounts() const { return m_accounts; }

    // A button was clicked: emits its destination's signal unless the button is disabled.
    Q_INVOKABLE void activate(Destination destination);
    // A more-menu row: closes the menu first, then emits the row's signal.
    Q_INVOKABLE void chooseMore(Destination destination);
    // The popover's settings entry: closes the popover, then emits settingsRequested.
    Q_INVOKABLE void openSettingsFromProfile();
    // An account row was clicked: moves the chat that was selected when the row was built to
    // that account when the row allows it; a refusal is the model's error text.
    Q_INVOKABLE void chooseAccount(int row);

    // The user's name on the profile button: the system's full name trimmed, else "Profil Zudev".
    static QString profileName(const QString& systemFullName);
    // The first user-perceived character of the first two words, upper case; "Z" without any.
    static QString profileInitials(const QString& name);
    // The passwd entry's full-name field, up to its first comma.
    static QString systemFullName();

    // Usage read-outs
    void setUsageFetch(UsageFetch fetch) { m_fetch = std::move(fetch); }
    // The selected machine, else the first machine without ssh alias, else the first machine.
    std::optional<Host> usageHost() const;
    // Empties the read-outs and fetches every account's usage on the usage machine.
    Q_INVOKABLE void refreshUsage();
    // Fetches one account; the answer is kept only while the popover is open and the usage
    // machine is still `host`.
    void refreshUsage(const Account& account, const Host& host);
    const QHash<QString, AccountUsageSnapshot>& usageByAccountID() const { return m_usageByAccountID; }
    // The read-out lines of one account, each a map with "kind": "message" (text, wrapped),
    // "window" (label, remaining 0…100, remainingText, resetText) or "measure" (text).
    QVariantList usageDetails(const Account& account) const;
    // Bar colour for a remaining share.
    Q_INVOKABLE static QColor usageTint(int remaining, bool dark);
    // What is left of a window, 0…100.
    static int remainingShare(qint64 usedPercent);
    // "5 h", "7 j", or the bucket's name ("Utilisation" for "ravev").
    static QString windowLabel(const AccountUsageWindow& window, const AccountUsageBucket& bucket);
    // For tests: the reset and measure times in a fixed zone.
    void setTimeZone(const QString& zone) { m_timeZone = zone; }

Q_SIGNALS:
    void modelChanged();
    void changed();
    void homeRequested();
    void sharedChatsRequested();
    void newChatRequested();
    void searchRequested();
    void filesRequested();
    void reviewRequested();
    void browserRequested();
    void settingsRequested();

private:
    void emitRequest(Destination destination);
    void modelStateChanged();
    void accountUsageUpdated(const QString& accountID, const QString& hostID);
    void rebuildAccounts();
    std::optional<QString> preference() const;

    QPointer<AppModel> m_model;
    QList<QMetaObject::Connection> m_connections;
    Destination m_selection = Destination::none;
    QString m_appLanguage;
    bool m_showingProfile = false;
    bool m_showingMore = false;
    QString m_profileName;
    QString m_profileInitials;
    ProfileAccountsModel* m_accounts = nullptr;
    QSet<QString> m_busy;
    QHash<QString, AccountUsageSnapshot> m_usageByAccountID;
    UsageFetch m_fetch;
    QString m_timeZone;
};
