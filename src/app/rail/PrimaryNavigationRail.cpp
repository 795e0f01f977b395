/*
 * Turns the app model's state into maps and strings for the rail's QML, and clicks into signals or
 * an account change. Model changes that matter here go through modelStateChanged, which rebuilds
 * the account rows before emitting changed, so views re-read their properties against current
 * rows. Usage read-outs sit in a table keyed by account id that fetches fill later, while the
 * profile popover is open. An answer is checked against the current usage machine before it is
 * stored, then the rows are rebuilt to show it.
 */
#include "app/rail/PrimaryNavigationRail.h"

#include "app/ZudevLocalization.h"
#include "runtime/usage/AccountUsageService.h"
#include "state/AppModel.h"

#include <QMetaEnum>
#include <QTextBoundaryFinder>
#include <QVariantMap>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace {
using Destination = PrimaryNavigationRailState::Destination;

// Titles are French translation keys, looked up at each read, so the table itself never depends on
// the language.
struct NavigationButton {
    Destination destination;
    const char* title;
    const char* symbol;
    int symbolSize;
};

// The order here is the order in which QML receives the buttons.
const NavigationButton navigationButtonTable[] = {
    {Destination::home, "Accueil", "house.fill", 18},
    {Destination::sharedChats, "Chats partagés", "cloud", 16},
    {Destination::files, "Fichiers", "square.on.square", 16},
    {Destination::review, "Modifications", "point.3.connected.trianglepath.dotted", 16},
    {Destination::browser, "Navigateur", "square.grid.2x2", 16},
};

struct MoreRow {
    Destination action;
    const char* title;
    const char* symbol;
};

// Settings has no destination of its own: `none` stands for it in the more menu.
const MoreRow moreRowTable[] = {
    {Destination::newChat, "Nouveau chat", "square.and.pencil"},
    {Destination::search, "Rechercher", "magnifyingglass"},
    {Destination::none, "Réglages", "gearshape"},
};
} // namespace

// The initials are computed from m_profileName, which works because the header declares that
// member first: members are initialised in declaration order, not in the order written here.
PrimaryNavigationRailState::PrimaryNavigationRailState(QObject* parent)
    : QObject(parent), m_profileName(profileName(systemFullName())), m_profileInitials(profileInitials(m_profileName)),
      m_accounts(new ProfileAccountsModel(this)),
      m_fetch([](const Account& account, const Host& host, QObject* context, AccountUsageService::Completion done) {
          AccountUsageService::fetch(account, host, context, std::move(done));
      })
{
    // Without a model this sets the rows for an empty account list.
    rebuildAccounts();
}

QObject* PrimaryNavigationRailState::model() const
{
    return m_model;
}

AppModel* PrimaryNavigationRailState::appModel() const
{
    return m_model;
}

void PrimaryNavigationRailState::setModel(QObject* model)
{
    // Null and objects of another type both end up as null, which detaches the rail from its
    // model.
    AppModel* appModel = qobject_cast<AppModel*>(model);
    if (appModel == m_model) return;
    // The old model may live on, and its signals would keep reaching this object if they were not
    // disconnected.
    for (const QMetaObject::Connection& connection : std::as_const(m_connections)) disconnect(connection);
    m_connections.clear();
    m_model = appModel;
    // The baseline for the comparison in the chatStateChanged handler. It has to come from the new
    // model, or its first signal would be compared with the old model's chats.
    m_busy = m_model ? m_model->busyThreads() : QSet<QString>();
    if (m_model) {
        const auto refresh = [this] { modelStateChanged(); };
        m_connections = {
            connect(m_model, &AppModel::threadsChanged, this, refresh),
            connect(m_model, &AppModel::selectedThreadIDChanged, this, refresh),
            connect(m_model, &AppModel::hostsChanged, this, refresh),
            // Per-chat changes come often while a turn streams; only the busy set matters here.
            connect(m_model, &AppModel::chatStateChanged, this,
                    [this] {
                        QSet<QString> busy = m_model->busyThreads();
                        if (busy == m_busy) return;
                        m_busy = std::move(busy);
                        modelStateChanged();
                    }),
            connect(m_model, &AppModel::accountsChanged, this,
                    [this] {
                        modelStateChanged();
                        // With the popover closed nothing is fetched, since opening it refreshes
                        // every account anyway.
                        if (m_showingProfile) refreshUsage();
                    }),
            connect(m_model, &AppModel::selectedHostIDChanged, this,
                    [this] {
                        modelStateChanged();
                        if (m_showingProfile) refreshUsage();
                    }),
            connect(m_model, &AppModel::accountUsageUpdated, this, &PrimaryNavigationRailState::accountUsageUpdated),
        };
    }
    modelStateChanged();
    Q_EMIT modelChanged();
}

void PrimaryNavigationRailState::setSelection(Destination destination)
{
    if (destination == m_selection) return;
    m_selection = destination;
    Q_EMIT changed();
}

QString PrimaryNavigationRailState::selectionName() const
{
    return QString::fromLatin1(QMetaEnum::fromType<Destination>().valueToKey(int(m_selection)));
}

void PrimaryNavigationRailState::setSelectionName(const QString& name)
{
    bool ok = false;
    const int value = QMetaEnum::fromType<Destination>().keyToValue(name.toLatin1().constData(), &ok);
    // A name that matches no case clears the selection instead of keeping the previous one.
    setSelection(ok ? Destination(value) : Destination::none);
}

void PrimaryNavigationRailState::setAppLanguage(const QString& language)
{
    if (language == m_appLanguage) return;
    m_appLanguage = language;
    // The account rows hold text already translated, unlike the buttons, which are translated when
    // read. They must be rebuilt before changed is emitted.
    rebuildAccounts();
    Q_EMIT changed();
}

void PrimaryNavigationRailState::setShowingProfile(bool showing)
{
    if (showing == m_showingProfile) return;
    m_showingProfile = showing;
    Q_EMIT changed();
    // The flag has to be set before fetching, because answers that arrive while it is false are
    // dropped. Closing cancels no fetch and leaves the table as it is.
    if (showing) refreshUsage();
}

void PrimaryNavigationRailState::setShowingMore(bool showing)
{
    if (showing == m_showingMore) return;
    m_showingMore = showing;
    Q_EMIT changed();
}

std::optional<QString> PrimaryNavigationRailState::preference() const
{
    // An unset language becomes a missing preference, which makes the translation functions read
    // the setting themselves.
    if (m_appLanguage.isEmpty()) return std::nullopt;
    return m_appLanguage;
}

QVariantList PrimaryNavigationRailState::navigationButtons() const
{
    QVariantList buttons;
    for (const NavigationButton& button : navigationButtonTable) {
        // The dot can appear on the home entry alone, whichever chat is running.
        buttons.append(QVariantMap{
            {QStringLiteral("destination"), int(button.destination)},
            {QStringLiteral("title"), ZudevLocalization::string(QString::fromUtf8(button.title), preference())},
            {QStringLiteral("symbol"), QString::fromLatin1(button.symbol)},
            {QStringLiteral("symbolSize"), button.symbolSize},
            {QStringLiteral("enabled"), isEnabled(button.destination)},
            {QStringLiteral("current"), isCurrent(button.destination)},
            {QStringLiteral("busyDot"), button.destination == Destination::home && busy()},
        });
    }
    return buttons;
}

QVariantList PrimaryNavigationRailState::moreRows() const
{
    QVariantList rows;
    for (const MoreRow& row : moreRowTable) {
        rows.append(QVariantMap{
            {QStringLiteral("action"), int(row.action)},
            {QStringLiteral("title"), ZudevLocalization::string(QString::fromUtf8(row.title), preference())},
            {QStringLiteral("symbol"), QString::fromLatin1(row.symbol)},
        });
    }
    return rows;
}

bool PrimaryNavigationRailState::isEnabled(Destination destination) const
{
    // These three need a selected chat, so they are disabled without a model too. The other
    // destinations are enabled even then.
    switch (destination) {
    case Destination::files:
    case Destination::review:
    case Destination::browser: return m_model && m_model->selectedThread().has_value();
    default: return true;
    }
}

bool PrimaryNavigationRailState::busy() const
{
    // Asks the model directly; m_busy serves only to detect changes of the set.
    return m_model && !m_model->busyThreads().isEmpty();
}

QString PrimaryNavigationRailState::machineName() const
{
    if (m_model)
        if (const std::optional<Host> host = m_model->selectedHost()) return host->name;
    return ZudevLocalization::string(QStringLiteral("Ce Mac"), preference());
}

namespace {
// Empty without a model, without a selected chat, or when the model knows no account for that
// chat. The section is then hidden and both of its names are empty strings.
std::optional<Account> chatAccount(const AppModel* model)
{
    if (!model) return std::nullopt;
    const std::optional<ChatThread> chat = model->selectedThread();
    return chat ? model->account(*chat) : std::nullopt;
}
} // namespace

bool PrimaryNavigationRailState::showsChatSection() const
{
    return chatAccount(m_model).has_value();
}

QString PrimaryNavigationRailState::chatProviderName() const
{
    const std::optional<Account> account = chatAccount(m_model);
    return account ? providerDisplayName(account->provider) : QString();
}

QString PrimaryNavigationRailState::chatAccountName() const
{
    const std::optional<Account> account = chatAccount(m_model);
    return account ? account->name : QString();
}

bool PrimaryNavigationRailState::chatBusy() const
{
    if (!m_model) return false;
    const std::optional<ChatThread> chat = m_model->selectedThread();
    // True only if the selected chat itself is running, while busy() counts any chat.
    return chat && m_model->busyThreads().contains(chat->id);
}

void PrimaryNavigationRailState::activate(Destination destination)
{
    // Tested here as well as in the button maps, so a call for files, review or browser without a
    // selected chat emits nothing.
    if (!isEnabled(destination)) return;
    emitRequest(destination);
}

void PrimaryNavigationRailState::chooseMore(Destination destination)
{
    setShowingMore(false);
    // `none` means settings only in this menu; emitRequest ignores it.
    if (destination == Destination::none) Q_EMIT settingsRequested();
    else emitRequest(destination);
}

void PrimaryNavigationRailState::openSettingsFromProfile()
{
    setShowingProfile(false);
    Q_EMIT settingsRequested();
}

void PrimaryNavigationRailState::emitRequest(Destination destination)
{
    switch (destination) {
    case Destination::home: Q_EMIT homeRequested(); break;
    case Destination::sharedChats: Q_EMIT sharedChatsRequested(); break;
    case Destination::files: Q_EMIT filesRequested(); break;
    case Destination::newChat: Q_EMIT newChatRequested(); break;
    case Destination::search: Q_EMIT searchRequested(); break;
    case Destination::review: Q_EMIT reviewRequested(); break;
    case Destination::browser: Q_EMIT browserRequested(); break;
    case Destination::none: break;
    }
}

void PrimaryNavigationRailState::chooseAccount(int row)
{
    // `row` counts entries of every kind, so it may fall on one that is not an account. Such
    // entries, accounts that cannot be switched to and indexes out of range are ignored.
    const QList<ProfileAccountsModel::Row>& rows = m_accounts->allRows();
    if (!m_model || row < 0 || row >= rows.size()) return;
    const ProfileAccountsModel::Row& chosen = rows[row];
    if (chosen.kind != ProfileAccountsModel::Row::Kind::account
        || chosen.state != ProfileAccountsModel::RowState::switchable || !chosen.threadID)
        return;
    m_model->setExecutionAccount(chosen.accountID, *chosen.threadID);
}

void PrimaryNavigationRailState::modelStateChanged()
{
    rebuildAccounts();
    Q_EMIT changed();
}

void PrimaryNavigationRailState::rebuildAccounts()
{
    const QList<Account> accounts = m_model ? m_model->accounts() : QList<Account>();
    const std::optional<ChatThread> chat = m_model ? m_model->selectedThread() : std::nullopt;
    // The usage lines are built through usageDetails, so a change to the usage table or the
    // language shows only after another rebuild.
    m_accounts->setRows(ProfileAccountsModel::rows(
        accounts, chat, chatBusy(), [this](const Account& account) { return usageDetails(account); }, preference()));
}

// Names and initials

QString PrimaryNavigationRailState::profileName(const QString& systemFullName)
{
    const QString name = systemFullName.trimmed();
    return name.isEmpty() ? QStringLiteral("Profil Zudev") : name;
}

QString PrimaryNavigationRailState::profileInitials(const QString& name)
{
    QString initials;
    int words = 0;
    qsizetype i = 0;
    // Words are split at white space only. "one  two three" takes "o", skips to the spaces and
    // past both, takes "t" and stops at two words, giving "OT"; "one-two" is a single word and
    // gives "O".
    while (i < name.size() && words < 2) {
        while (i < name.size() && name[i].isSpace()) ++i;
        if (i >= name.size()) break;
        // Taking a single QChar would cut a surrogate pair in half or drop a combining accent; the
        // grapheme boundary keeps the character whole.
        QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, name);
        graphemes.setPosition(i);
        qsizetype end = graphemes.toNextBoundary();
        // toNextBoundary returns -1 when there is no further boundary; the rest of the name is
        // taken then.
        if (end < 0) end = name.size();
        initials += name.mid(i, end - i);
        ++words;
        while (i < name.size() && !name[i].isSpace()) ++i;
    }
    if (initials.isEmpty()) return QStringLiteral("Z");
    // Composing last joins a letter and its combining accent, so "e" followed by U+0301 ends as
    // the single character "É".
    return initials.toUpper().normalized(QString::NormalizationForm_C);
}

QString PrimaryNavigationRailState::systemFullName()
{
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when the system sets no limit, and 16384 bytes are used then.
    std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_gecos)
        return QString();
    // pw_gecos points into the local buffer, so the text is copied into a QString before that
    // buffer goes away.
    const QString gecos = QString::fromUtf8(found->pw_gecos);
    // "Full Name,Room 12" gives "Full Name"; a field without a comma is returned whole.
    return gecos.section(u',', 0, 0);
}

// Usage read-outs

std::optional<Host> PrimaryNavigationRailState::usageHost() const
{
    if (!m_model) return std::nullopt;
    if (const std::optional<Host> selected = m_model->selectedHost()) return selected;
    const QList<Host>& hosts = m_model->hosts();
    for (const Host& host : hosts)
        if (!host.sshAlias) return host;
    if (!hosts.isEmpty()) return hosts.first();
    // A model without any machine: nothing is fetched, and usageDetails keeps its reading message.
    return std::nullopt;
}

void PrimaryNavigationRailState::refreshUsage()
{
    const std::optional<Host> host = usageHost();
    // usageHost finds nothing without a model, so m_model is set from here on.
    if (!host) return;
    // Clearing and rebuilding first puts every account back to the reading message, so older
    // figures are not shown while the new ones are on their way.
    m_usageByAccountID.clear();
    rebuildAccounts();
    for (const Account& account : m_model->accounts()) refreshUsage(account, *host);
}

void PrimaryNavigationRailState::refreshUsage(const Account& account, const Host& host)
{
    if (!m_fetch) return;
    // The ids are captured by value because the answer comes later, when the `account` and `host`
    // references may no longer be valid.
    m_fetch(account, host, this, [this, accountID = account.id, hostID = host.id](AccountUsageSnapshot snapshot) {
        const std::optional<Host> current = usageHost();
        // If the user moves from machine A to machine B during a fetch, A's answer no longer
        // matches and is dropped.
        if (!m_showingProfile || !current || current->id != hostID) return;
        // Replaces any earlier snapshot of the account, so of two overlapping fetches the last to
        // answer wins.
        m_usageByAccountID.insert(accountID, std::move(snapshot));
        rebuildAccounts();
    });
}

void PrimaryNavigationRailState::accountUsageUpdated(const QString& accountID, const QString& hostID)
{
    // The signal carries only ids, so the figures are fetched again, for this one account. An
    // update about another machine, or an account no longer listed, changes nothing.
    if (!m_showingProfile || !m_model || accountID.isEmpty() || hostID.isEmpty()) return;
    const std::optional<Host> host = usageHost();
    if (!host || host->id != hostID) return;
    for (const Account& account : m_model->accounts()) {
        if (account.id != accountID) continue;
        refreshUsage(account, *host);
        return;
    }
}

int PrimaryNavigationRailState::remainingShare(qint64 usedPercent)
{
    // 37 used leaves 63, 130 leaves 0 and -5 leaves 100. The clamp works on 64 bits before the
    // cast, so a large percentage cannot wrap around in the int.
    return int(std::clamp<qint64>(100 - usedPercent, 0, 100));
}

QColor PrimaryNavigationRailState::usageTint(int remaining, bool dark)
{
    // 25 and above is blue, 10 to 24 orange, 9 and below red. Only the red differs between dark
    // and light.
    if (remaining > 24) return QColor::fromRgb(0, 122, 214);
    if (remaining >= 10) return QColor::fromRgb(0xFF, 0x98, 0x00);
    return dark ? QColor::fromRgb(255, 103, 100) : QColor::fromRgb(224, 46, 42);
}

QString PrimaryNavigationRailState::windowLabel(const AccountUsageWindow& window, const AccountUsageBucket& bucket)
{
    // 300 minutes are 5 hours and 10080 are 7 × 24 × 60, a week. The duration wins over the
    // bucket's name, so a 300-minute window of "ravev" is still "5 h".
    if (window.durationMinutes == 300) return QStringLiteral("5 h");
    if (window.durationMinutes == 10080) return QStringLiteral("7 j");
    if (bucket.name == QLatin1String("ravev")) return QStringLiteral("Utilisation");
    return bucket.name;
}

QVariantList PrimaryNavigationRailState::usageDetails(const Account& account) const
{
    const auto message = [](const QString& text) {
        return QVariantMap{{QStringLiteral("kind"), QStringLiteral("message")}, {QStringLiteral("text"), text}};
    };
    const std::optional<Host> host = usageHost();
    const auto snapshot = m_usageByAccountID.constFind(account.id);
    // No answer yet, no usage machine and a snapshot taken on another machine all show the same
    // reading message.
    if (snapshot == m_usageByAccountID.constEnd() || !host || snapshot->hostID != host->id)
        return {message(ZudevLocalization::string(QStringLiteral("Lecture de la consommation…"), preference()))};
    // The snapshot's own message is shown as it stands and replaces all other lines.
    if (snapshot->state.kind == AccountUsageState::Kind::unavailable) return {message(snapshot->state.message)};

    QVariantList lines;
    const auto addWindow = [&](const std::optional<AccountUsageWindow>& window, const AccountUsageBucket& bucket) {
        // A bucket may lack either window, and a missing one simply adds no line.
        if (!window) return;
        const int remaining = remainingShare(window->usedPercent);
        // With 37 used, `remaining` is 63 and the French text reads "63 % restants", the doubled
        // sign being an escaped percent. Without a reset time resetText is empty.
        lines.append(QVariantMap{
            {QStringLiteral("kind"), QStringLiteral("window")},
            {QStringLiteral("label"), windowLabel(*window, bucket)},
            {QStringLiteral("remaining"), remaining},
            {QStringLiteral("remainingText"),
             ZudevLocalization::format(QStringLiteral("%lld %% restants"), {remaining}, preference())},
            {QStringLiteral("resetText"),
             window->resetsAt
                 ? ZudevLocalization::format(
                       QStringLiteral("Réinitialisation %@"),
                       {ZudevLocalization::abbreviatedDateTime(*window->resetsAt, preference(), m_timeZone)},
                       preference())
                 : QString()},
        });
    };
    for (const AccountUsageBucket& bucket : snapshot->state.buckets) {
        addWindow(bucket.primary, bucket);
        addWindow(bucket.secondary, bucket);
    }
    // Added after the windows and only for this provider, even when there are no buckets. For
    // other providers a snapshot without windows gives an empty list.
    if (account.provider == Provider::claude) {
        lines.append(QVariantMap{
            {QStringLiteral("kind"), QStringLiteral("measure")},
            {QStringLiteral("text"),
             ZudevLocalization::format(
                 QStringLiteral("Dernière mesure %@"),
                 {ZudevLocalization::abbreviatedDateTime(snapshot->fetchedAt, preference(), m_timeZone)},
                 preference())},
        });
    }
    return lines;
}
