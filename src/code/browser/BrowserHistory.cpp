/*
 * Keeps the recently visited pages, newest first, and turns text typed as an address into a URL.
 * The list is decoded from UserDefaults once, at construction; after that memory leads, and each
 * recorded visit writes the whole list back as JSON before the change is signalled. A loopback
 * page belongs to the ssh alias it was opened through, because the same address reaches a
 * different machine under each alias. The resolver is independent of the history.
 */
#include "code/browser/BrowserHistory.h"

#include "platform/UserDefaults.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

namespace {

std::optional<BrowserVisit> decodeVisit(const QJsonValue& value)
{
    if (!value.isObject()) return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue url = object.value(QStringLiteral("url"));
    const QJsonValue title = object.value(QStringLiteral("title"));
    const QJsonValue visitedAt = object.value(QStringLiteral("visitedAt"));
    if (!url.isString() || !title.isString() || !visitedAt.isDouble()) return std::nullopt;
    const QJsonValue alias = object.value(QStringLiteral("sshAlias"));
    // The alias may be absent or null, both meaning none, but another type makes the visit
    // unreadable.
    if (!alias.isUndefined() && !alias.isNull() && !alias.isString()) return std::nullopt;
    BrowserVisit visit{url.toString(), title.toString(), Date::fromReferenceSeconds(visitedAt.toDouble()),
                       std::nullopt};
    if (alias.isString()) visit.sshAlias = alias.toString();
    return visit;
}

QJsonObject encodeVisit(const BrowserVisit& visit)
{
    QJsonObject object{{QStringLiteral("url"), visit.url},
                       {QStringLiteral("title"), visit.title},
                       {QStringLiteral("visitedAt"), visit.visitedAt.referenceSeconds()}};
    if (visit.sshAlias) object.insert(QStringLiteral("sshAlias"), *visit.sshAlias);
    return object;
}

bool isHTTPScheme(const QString& scheme)
{
    const QString lower = scheme.toLower();
    return lower == QLatin1String("http") || lower == QLatin1String("https");
}

// The first non-empty run of characters other than `separator`, or the whole text.
QString firstRun(const QString& text, QChar separator)
{
    const QStringList parts = text.split(separator, Qt::SkipEmptyParts);
    return parts.isEmpty() ? text : parts.first();
}

} // namespace

QString BrowserVisit::id() const
{
    // The prefix keeps a localhost page opened through an alias apart from the same address opened
    // without one.
    return sshAlias ? QStringLiteral("ssh:") + *sshAlias + QLatin1Char(':') + url : QStringLiteral("mac:") + url;
}

BrowserHistory::BrowserHistory(UserDefaults& defaults, QString key, QObject* parent)
    : QObject(parent), m_defaults(defaults), m_key(std::move(key)), m_visits(decodeVisits(m_defaults.data(m_key)))
{
}

QList<BrowserVisit> BrowserHistory::decodeVisits(const QByteArray& stored)
{
    const QJsonDocument document = QJsonDocument::fromJson(stored);
    // Missing or malformed data does not parse to an array, so the history starts empty.
    if (!document.isArray()) return {};
    QList<BrowserVisit> visits;
    for (const QJsonValue& value : document.array()) {
        std::optional<BrowserVisit> visit = decodeVisit(value);
        // One bad element makes the whole list unreadable, as a strict decoder would.
        if (!visit) return {};
        visits.append(std::move(*visit));
    }
    // A stored list longer than the limit loses its tail, which holds the oldest visits.
    return visits.mid(0, capacity);
}

QByteArray BrowserHistory::encodeVisits(const QList<BrowserVisit>& visits)
{
    QJsonArray array;
    for (const BrowserVisit& visit : visits) array.append(encodeVisit(visit));
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

namespace {
BrowserHistory* sharedHistory = nullptr;
} // namespace

BrowserHistory& BrowserHistory::shared()
{
    if (!sharedHistory) sharedHistory = new BrowserHistory(UserDefaults::shared(), QStringLiteral("browserRecentPages"));
    return *sharedHistory;
}

void BrowserHistory::resetShared()
{
    // References obtained from shared() dangle after this. The next call to shared() builds a new
    // history from the stored list.
    delete sharedHistory;
    sharedHistory = nullptr;
}

bool BrowserHistory::isLoopbackHost(const QString& host)
{
    const QString lower = host.toLower();
    return lower == QLatin1String("localhost") || lower == QLatin1String("127.0.0.1");
}

void BrowserHistory::record(const QString& url, const QString& title, const std::optional<QString>& sshAlias)
{
    const QUrl parsed(url, QUrl::StrictMode);
    // Pages that are not http or https leave the list, the stored data and the listeners
    // untouched.
    if (!parsed.isValid() || !isHTTPScheme(parsed.scheme())) return;
    const QString trimmed = title.trimmed();
    // The alias is dropped for other hosts, so a public page visited through two aliases takes up
    // one entry, not two.
    const std::optional<QString> alias = isLoopbackHost(parsed.host()) ? sshAlias : std::nullopt;
    // Removing the earlier visit before prepending keeps each pair of address and alias unique and
    // moves it to the front with its latest title. The comparison must use the reduced alias, as
    // that is what gets stored.
    m_visits.removeIf([&](const BrowserVisit& visit) { return visit.url == url && visit.sshAlias == alias; });
    // The host as typed in the address, not lower-cased as QUrl keeps it.
    const QString host = parsed.host(QUrl::FullyDecoded);
    const QString shownTitle = !trimmed.isEmpty() ? trimmed : !host.isEmpty() ? host : url;
    m_visits.prepend(BrowserVisit{url, shownTitle, Date::now(), alias});
    while (m_visits.size() > capacity) m_visits.removeLast();
    m_defaults.set(m_key, encodeVisits(m_visits));
    Q_EMIT visitsChanged();
}

QList<BrowserVisit> BrowserHistory::suggestions(const std::optional<QString>& sshAlias) const
{
    QList<BrowserVisit> kept;
    for (const BrowserVisit& visit : m_visits) {
        const QUrl parsed(visit.url, QUrl::StrictMode);
        // A loopback visit is offered only under its own alias, and one without an alias only when
        // none is given. Visits to other hosts are offered under every alias.
        if (!parsed.isValid() || !isLoopbackHost(parsed.host()) || visit.sshAlias == sshAlias) kept.append(visit);
    }
    return kept;
}

// Decides between opening and searching. "localhost:3000/x" opens over http, "example.com" over
// https, and "weather" becomes a search.
std::optional<QUrl> BrowserAddressResolver::resolve(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    const bool hasScheme = trimmed.contains(QLatin1String("://"));
    // For "example.com:80/a" this is "example.com". With a scheme in the text it is the scheme's
    // name instead, which does no harm because hasScheme then decides alone and no prefix is
    // added.
    const QString hostPart = firstRun(firstRun(trimmed, QLatin1Char('/')), QLatin1Char(':'));
    const bool isLocalhost = hostPart.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0;
    const bool looksLikeHost = hostPart.contains(QLatin1Char('.')) || isLocalhost;
    const bool hasSpace = std::any_of(trimmed.begin(), trimmed.end(), [](QChar c) { return c.isSpace(); });
    // A space anywhere forces a search, so "node.js tutorial" is not taken for a host despite its
    // dot.
    if (!hasSpace && (hasScheme || looksLikeHost)) {
        // Local servers get http, since they seldom offer TLS; other hosts typed without a scheme
        // get https.
        const QString prefix = isLocalhost || hostPart == QLatin1String("127.0.0.1") ? QStringLiteral("http://")
                                                                                     : QStringLiteral("https://");
        const QUrl candidate(hasScheme ? trimmed : prefix + trimmed, QUrl::StrictMode);
        if (candidate.isValid() && isHTTPScheme(candidate.scheme()) && !candidate.host().isEmpty()) return candidate;
        // Text that looks like an address but fails the checks, such as one with an ftp scheme,
        // gives none and does not fall back to a search.
        return std::nullopt;
    }
    QUrl search(QStringLiteral("https://www.google.com/search"));
    QUrlQuery query;
    // Fully encoded so that "+", "&" and "=" in the text survive as themselves.
    query.addQueryItem(QStringLiteral("q"), QString::fromLatin1(QUrl::toPercentEncoding(trimmed)));
    search.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
    if (!search.isValid()) return std::nullopt;
    return search;
}
