#pragma once

#include "model/AccountModels.h"
#include "model/AccountUsage.h"
#include "platform/Clock.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>

class AppModel;

// Reset countdowns and window names of the usage tab.
namespace UsageResetPresentation {
// "1 h 30 min", "2 j", "1 j 1 h"…; none under one minute, for a time not finite, or beyond what
// a 64-bit minute count holds.
std::optional<QString> countdown(Date until, Date now, const QString& preference);
// "Limite", "7 jours", "5 heures" or "%d minutes".
QString label(std::optional<qint64> durationMinutes, const QString& preference);
} // namespace UsageResetPresentation

// How one rate-limit window is drawn at `now`.
struct UsageWindowPresentation {
    bool past = false;
    // 100 − used, saturated; `shown` is clamped to 0…100.
    qint64 remaining = 0;
    qint64 shown = 0;
    QString label;
    QString shareText;
    // "tertiary", "red", "orange" or "blue".
    QString barColor;
    QString barAccessibility;
    QString resetSymbol;
    QString resetText;
    QString resetDate;

    static UsageWindowPresentation of(const AccountUsageWindow& window, Date now, const QString& preference);
};

// The usage tab's state (UsageView.qml): one reading of every account at a time, keyed on the
// accounts, the machines and a refresh counter; measures stay on screen while the next arrive.
class UsageState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(QString appLanguage READ appLanguage NOTIFY changed)
    Q_PROPERTY(bool canRefresh READ canRefresh NOTIFY changed)
    Q_PROPERTY(bool hasAccounts READ hasAccounts NOTIFY changed)
    // One map per account: id, name, providerTitle, symbol, loading, loadingLabel, body ("none",
    // "empty", "message", "buckets"), message, buckets [{id, name, showsName, windows [...]}],
    // measuredText.
    Q_PROPERTY(QVariantList cards READ cards NOTIFY changed)

public:
    // Reads one account's usage; `done` runs on the main thread unless `context` is gone first.
    using Fetch = std::function<void(const Account&, const QList<Host>&, QObject* context,
                                     std::function<void(AccountUsageSnapshot)> done)>;

    explicit UsageState(QObject* parent = nullptr);
    ~UsageState() override;

    QObject* model() const;
    void setModel(QObject* model);
    void setFetch(Fetch fetch) { m_fetch = std::move(fetch); }
    // The fetch every tab made afterwards starts with (tests); empty restores the usage service.
    static void setSharedFetch(Fetch fetch);

    QString appLanguage() const;
    QString requestKey() const;
    const QString& activeRequestKey() const { return m_activeRequestKey; }
    qint64 refreshSequence() const { return m_refreshSequence; }
    const QHash<QString, AccountUsageSnapshot>& snapshots() const { return m_snapshots; }
    const QSet<QString>& loading() const { return m_loading; }
    bool canRefresh() const;
    bool hasAccounts() const;
    QVariantList cards() const;

    // The header's button: a new reading of every account.
    Q_INVOKABLE void refresh();

Q_SIGNALS:
    void modelChanged();
    void changed();

private:
    void keyInputsChanged();
    void startReading();
    void usageUpdated(const QString& accountID);
    void scheduleRedraw();

    QPointer<AppModel> m_model;
    QList<QMetaObject::Connection> m_modelConnections;
    Fetch m_fetch;
    QHash<QString, AccountUsageSnapshot> m_snapshots;
    QSet<QString> m_loading;
    qint64 m_refreshSequence = 0;
    QString m_activeRequestKey;
    // The key of the reading under way; another key cancels it.
    std::optional<QString> m_readingKey;
    // Owns the reading's pending answers: deleting it drops them.
    QObject* m_reading = nullptr;
    Date m_now;
    ScheduledCall m_redraw;
};
