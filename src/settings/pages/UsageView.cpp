/*
 * Reads the usage of every account and turns the measures into cards with remaining shares and
 * reset countdowns. Changes to accounts or hosts, usage updates and refresh all lead to
 * keyInputsChanged, which starts a reading only if requestKey differs from the last one.
 * startReading replaces the reading under way, and its answers fill m_snapshots one by one, each
 * followed by changed. A separate minute timer moves m_now, so countdowns advance without a new
 * reading. cards joins accounts, snapshots and m_loading on demand.
 */
#include "settings/pages/UsageView.h"

#include "app/ZudevLocalization.h"
#include "platform/UserDefaults.h"
#include "runtime/usage/AccountUsageService.h"
#include "settings/pages/ManageView.h"
#include "state/AppModel.h"

#include <QVariantMap>
#include <algorithm>
#include <cmath>
#include <limits>

namespace UsageResetPresentation {

std::optional<QString> countdown(Date until, Date now, const QString& preference)
{
    const double seconds = until.secondsSince(now);
    // Must come before the conversion to an integer, which is undefined for NaN or infinity.
    if (!std::isfinite(seconds)) return std::nullopt;
    // Rounds up, so 1 second left already reads as 1 minute and 90 seconds as 2. Times at or
    // before now end at zero or less and give no countdown.
    const double minuteCount = std::ceil(seconds / 60);
    // Beyond 2^63 minutes the count has no 64-bit form; no provider reports such a time.
    if (minuteCount >= 9.2e18) return std::nullopt;
    const qint64 minutes = qint64(minuteCount);
    if (minutes < 1) return std::nullopt;
    const auto format = [&](const char* key, const QVariantList& arguments) {
        return ZudevLocalization::format(QString::fromUtf8(key), arguments, preference);
    };
    // From one day on, leftover minutes are dropped: 1500 minutes are 1 day and 60 minutes, shown
    // as "1 j 1 h", while 1441 minutes show as "1 j".
    if (minutes >= 1440) {
        const qint64 days = minutes / 1440;
        const qint64 hours = (minutes % 1440) / 60;
        return hours == 0 ? format("%d j", {days}) : format("%d j %d h", {days, hours});
    }
    if (minutes < 60) return format("%d min", {minutes});
    // 90 minutes give 1 hour and 30 minutes; 120 give a rest of 0 and show the hours alone.
    const qint64 hours = minutes / 60;
    const qint64 rest = minutes % 60;
    return rest == 0 ? format("%d h", {hours}) : format("%d h %d min", {hours, rest});
}

// Durations are in minutes: 10080 is 7 × 24 × 60 and 300 is 5 × 60. Any other length is spelled
// out in minutes, so 60 reads as 60 minutes and not as an hour.
QString label(std::optional<qint64> durationMinutes, const QString& preference)
{
    if (!durationMinutes) return ZudevLocalization::string(QStringLiteral("Limite"), preference);
    if (*durationMinutes == 10080) return ZudevLocalization::string(QStringLiteral("7 jours"), preference);
    if (*durationMinutes == 300) return ZudevLocalization::string(QStringLiteral("5 heures"), preference);
    return ZudevLocalization::format(QStringLiteral("%d minutes"), {*durationMinutes}, preference);
}

} // namespace UsageResetPresentation

UsageWindowPresentation UsageWindowPresentation::of(const AccountUsageWindow& window, Date now, const QString& preference)
{
    const auto localized = [&](const QString& text) { return ZudevLocalization::string(text, preference); };
    UsageWindowPresentation result;
    // A reset time equal to now already counts as past. Without a reset time the window is not
    // past, and its share is shown as measured.
    result.past = window.resetsAt && *window.resetsAt <= now;
    const std::optional<QString> countdown =
        window.resetsAt ? UsageResetPresentation::countdown(*window.resetsAt, now, preference) : std::nullopt;
    // 100 − used in 128 bits, saturated back to 64: a used share of −2^63 must not wrap.
    const __int128 remaining = __int128(100) - window.usedPercent;
    result.remaining = qint64(std::clamp<__int128>(remaining, std::numeric_limits<qint64>::min(),
                                                   std::numeric_limits<qint64>::max()));
    // Only the displayed number is clamped. A used share of 120 leaves remaining at −20 and shown
    // at 0; a used share of −5 gives 105 and 100.
    result.shown = std::clamp<qint64>(result.remaining, 0, 100);
    result.label = UsageResetPresentation::label(window.durationMinutes, preference);
    result.shareText = result.past ? localized(QStringLiteral("Mesure à actualiser"))
                                   : ZudevLocalization::format(QStringLiteral("%d %% restants"), {result.shown}, preference);
    // Past comes first, because a measure from before the reset says nothing about the present
    // share. The limits are strict: 75 used leaves 25 and is blue, 80 leaves 20 and is orange, 95
    // leaves 5 and is red.
    result.barColor = result.past               ? QStringLiteral("tertiary")
                      : result.remaining < 10   ? QStringLiteral("red")
                      : result.remaining < 25   ? QStringLiteral("orange")
                                                : QStringLiteral("blue");
    result.barAccessibility = result.past ? localized(QStringLiteral("Mesure expirée"))
                                          : ZudevLocalization::format(QStringLiteral("%d pour cent restants"), {result.shown},
                                                                      preference);
    // Leaves resetSymbol and resetDate empty, as there is no time to show.
    if (!window.resetsAt) {
        result.resetText = QStringLiteral("Heure de réinitialisation non fournie");
        return result;
    }
    result.resetSymbol = result.past ? QStringLiteral("clock.arrow.circlepath") : QStringLiteral("clock");
    // The fallback text serves a time that is not past yet has no countdown, such as a NaN or one
    // too far away to count in minutes.
    result.resetText = result.past ? localized(QStringLiteral("Réinitialisation prévue passée · actualiser"))
                                   : ZudevLocalization::format(QStringLiteral("Réinitialisation dans %@"),
                                                               {countdown.value_or(localized(QStringLiteral("moins d’une minute")))},
                                                               preference);
    // A time that is not finite has no calendar date, so the field stays empty.
    if (std::isfinite(window.resetsAt->secondsSince1970))
        result.resetDate = ZudevLocalization::systemAbbreviatedDateTime(*window.resetsAt);
    return result;
}

namespace {
// A static inside the function is built on first use, so it exists whatever the order in which
// other globals are initialised.
UsageState::Fetch& sharedFetch()
{
    static UsageState::Fetch fetch;
    return fetch;
}
} // namespace

// Affects only states constructed later, since the constructor copies the shared fetch into
// m_fetch.
void UsageState::setSharedFetch(Fetch fetch)
{
    sharedFetch() = std::move(fetch);
}

UsageState::UsageState(QObject* parent) : QObject(parent), m_fetch(sharedFetch()), m_now(Clock::shared().now())
{
    if (!m_fetch)
        m_fetch = [](const Account& account, const QList<Host>& hosts, QObject* context,
                     std::function<void(AccountUsageSnapshot)> done) {
            AccountUsageService::fetch(account, hosts, context, std::move(done));
        };
    // A new language changes only texts, so it triggers a redraw and no reading.
    connect(&UserDefaults::shared(), &UserDefaults::changed, this, [this](const QString& key) {
        if (key == QLatin1String("appLanguage")) Q_EMIT changed();
    });
    scheduleRedraw();
}

UsageState::~UsageState()
{
    // The waiting timer callback uses this object, so it must not outlive it.
    m_redraw.cancel();
}

QObject* UsageState::model() const
{
    return m_model.data();
}

void UsageState::setModel(QObject* object)
{
    // An object of another type becomes null here and so detaches the present model.
    auto* model = qobject_cast<AppModel*>(object);
    if (model == m_model) return;
    // The old model may live on, so its connections are cut by handle; otherwise its changes would
    // still reach this tab.
    for (const QMetaObject::Connection& connection : std::as_const(m_modelConnections)) disconnect(connection);
    m_modelConnections.clear();
    m_model = model;
    if (model) {
        m_modelConnections.append(connect(model, &AppModel::accountsChanged, this, &UsageState::keyInputsChanged));
        m_modelConnections.append(connect(model, &AppModel::hostsChanged, this, &UsageState::keyInputsChanged));
        m_modelConnections.append(connect(model, &AppModel::accountUsageUpdated, this, &UsageState::usageUpdated));
    }
    Q_EMIT modelChanged();
    // Does nothing for a null model. For a new one it starts a reading if the key differs from the
    // last.
    keyInputsChanged();
}

QString UsageState::appLanguage() const
{
    const QString language = UserDefaults::shared().string(QStringLiteral("appLanguage")).value_or(QString());
    return language.isEmpty() ? QStringLiteral("system") : language;
}

// Joins counter, account ids and host ids: "2:a,b:h" for refresh 2, accounts a and b, and host h.
// Reordering the ids changes the key as well.
QString UsageState::requestKey() const
{
    QStringList accounts, hosts;
    if (m_model) {
        for (const Account& account : m_model->accounts()) accounts.append(account.id);
        for (const Host& host : m_model->hosts()) hosts.append(host.id);
    }
    return QString::number(m_refreshSequence) + u':' + accounts.join(u',') + u':' + hosts.join(u',');
}

// A reading under way disables the button, as does a model without machines.
bool UsageState::canRefresh() const
{
    return m_model && !m_model->hosts().isEmpty() && m_loading.isEmpty();
}

bool UsageState::hasAccounts() const
{
    return m_model && !m_model->accounts().isEmpty();
}

void UsageState::refresh()
{
    // The counter is part of the key, so raising it forces a new reading even when accounts and
    // hosts are unchanged. One still under way is replaced.
    ++m_refreshSequence;
    keyInputsChanged();
}

// An update for one account reads all of them again; ids the model does not hold are ignored.
void UsageState::usageUpdated(const QString& accountID)
{
    if (!m_model) return;
    for (const Account& account : m_model->accounts()) {
        if (account.id != accountID) continue;
        refresh();
        return;
    }
}

void UsageState::keyInputsChanged()
{
    if (!m_model) return;
    const QString key = requestKey();
    if (m_readingKey == key) return;
    // Stored before startReading, whose signals may lead back here: the key then matches and no
    // second reading starts. A change that leaves the ids alone, such as a new account name, also
    // stops at this test.
    m_readingKey = key;
    startReading();
}

// Expects a model, which keyInputsChanged has checked.
void UsageState::startReading()
{
    // A new key cancels the reading under way: its pending answers are dropped with their owner.
    delete m_reading;
    m_reading = nullptr;
    // Without a machine nothing can be read, so old measures and loading marks are cleared too.
    if (m_model->hosts().isEmpty()) {
        m_snapshots.clear();
        m_loading.clear();
        Q_EMIT changed();
        return;
    }
    const QString key = requestKey();
    m_activeRequestKey = key;
    const QList<Account> accounts = m_model->accounts();
    const QList<Host> hosts = m_model->hosts();
    QSet<QString> ids;
    for (const Account& account : accounts) ids.insert(account.id);
    m_loading = ids;
    // Drops the measures of accounts that are gone and keeps the others on screen until their new
    // answer replaces them. erase returns the next valid position, so the loop must not advance by
    // itself.
    for (auto it = m_snapshots.begin(); it != m_snapshots.end();) it = ids.contains(it.key()) ? std::next(it) : m_snapshots.erase(it);
    Q_EMIT changed();
    if (accounts.isEmpty()) {
        m_loading.clear();
        Q_EMIT changed();
        return;
    }
    auto* reading = new QObject(this);
    m_reading = reading;
    // Shared by all the answers and set to the full number before the first fetch, so an answer
    // that arrives during the loop cannot end the reading early.
    auto pending = std::make_shared<qsizetype>(accounts.size());
    for (const Account& account : accounts) {
        m_fetch(account, hosts, reading, [this, reading, key, pending](AccountUsageSnapshot snapshot) {
            // Both tests are needed: the address of a deleted reading may be reused by a later
            // one, and then only the key tells them apart.
            if (m_reading != reading || m_activeRequestKey != key) return;
            m_loading.remove(snapshot.accountID);
            m_snapshots.insert(snapshot.accountID, std::move(snapshot));
            if (--*pending == 0) {
                // Clears whatever is left, so an answer filed under an unexpected account id
                // cannot leave an account loading and the refresh button disabled.
                m_loading.clear();
                m_reading = nullptr;
                // Deferred, because this code may be running in a call delivered through that very
                // object.
                reading->deleteLater();
            }
            Q_EMIT changed();
        });
    }
}

// Each call arms a single tick, and the tick arms the next one, so the chain lasts until the
// destructor cancels it.
void UsageState::scheduleRedraw()
{
    // The countdowns move on once a minute; the timeline never starts a reading.
    m_redraw = Clock::shared().after(60, this, [this] {
        m_now = Clock::shared().now();
        Q_EMIT changed();
        scheduleRedraw();
    });
}

QVariantList UsageState::cards() const
{
    QVariantList cards;
    if (!m_model) return cards;
    const QString language = appLanguage();
    for (const Account& account : m_model->accounts()) {
        const bool loading = m_loading.contains(account.id);
        QVariantMap card{{QStringLiteral("id"), account.id},
                         {QStringLiteral("name"), account.name},
                         {QStringLiteral("providerTitle"), ManageView::providerTitle(account.provider)},
                         {QStringLiteral("symbol"), ManageView::providerSymbol(account.provider)},
                         {QStringLiteral("loading"), loading},
                         {QStringLiteral("loadingLabel"), ZudevLocalization::format(QStringLiteral("Lecture de l’utilisation de %@"),
                                                                                    {account.name}, language)}};
        const auto snapshot = m_snapshots.constFind(account.id);
        // Without a measure the card is blank while loading and shows the empty message
        // afterwards. If there is an older measure, the branches below keep showing it with the
        // loading mark set.
        if (snapshot == m_snapshots.constEnd()) {
            card.insert(QStringLiteral("body"), loading ? QStringLiteral("none") : QStringLiteral("empty"));
            card.insert(QStringLiteral("message"), QStringLiteral("Aucune mesure disponible pour ce compte."));
        } else if (snapshot->state.kind == AccountUsageState::Kind::unavailable) {
            card.insert(QStringLiteral("body"), QStringLiteral("message"));
            card.insert(QStringLiteral("message"), snapshot->state.message);
        } else {
            QVariantList buckets;
            // With a single bucket its name would distinguish nothing, so names appear from two
            // on.
            const bool showsNames = snapshot->state.buckets.size() > 1;
            for (const AccountUsageBucket& bucket : snapshot->state.buckets) {
                QVariantList windows;
                // Primary comes before secondary in the card, and a missing window leaves no gap.
                for (const std::optional<AccountUsageWindow>& window : {bucket.primary, bucket.secondary}) {
                    if (!window) continue;
                    // All windows are measured against the same m_now, so the countdowns of one
                    // redraw agree with each other.
                    const UsageWindowPresentation row = UsageWindowPresentation::of(*window, m_now, language);
                    windows.append(QVariantMap{{QStringLiteral("label"), row.label},
                                               {QStringLiteral("shareText"), row.shareText},
                                               {QStringLiteral("shown"), row.shown},
                                               {QStringLiteral("past"), row.past},
                                               {QStringLiteral("barColor"), row.barColor},
                                               {QStringLiteral("barAccessibility"), row.barAccessibility},
                                               {QStringLiteral("resetSymbol"), row.resetSymbol},
                                               {QStringLiteral("resetText"), row.resetText},
                                               {QStringLiteral("resetDate"), row.resetDate}});
                }
                buckets.append(QVariantMap{{QStringLiteral("id"), bucket.id},
                                           {QStringLiteral("name"), bucket.name},
                                           {QStringLiteral("showsName"), showsNames},
                                           {QStringLiteral("windows"), windows}});
            }
            card.insert(QStringLiteral("body"), QStringLiteral("buckets"));
            card.insert(QStringLiteral("buckets"), buckets);
            card.insert(QStringLiteral("measuredText"),
                        ZudevLocalization::format(QStringLiteral("Mesure du %@"),
                                                  {ZudevLocalization::systemAbbreviatedDateTime(snapshot->fetchedAt)}, language));
        }
        cards.append(card);
    }
    return cards;
}
