/*
 * Reads, checks and stores the address of the cloud server. configuredURL() reads the setting
 * leniently and falls back to localDefault(), while save() is strict and throws before it writes
 * anything. Both go through parse(), which demands an absolute address. storedText() gives the
 * shared spelling of an address, and save() writes that form, so later comparisons and keys agree.
 */
#include "cloud/api/CloudAPIEndpoint.h"

#include "cloud/api/CloudAPIError.h"
#include "platform/UserDefaults.h"

namespace CloudAPIEndpoint {

namespace {
// Text that parses as an absolute address; relative or broken text does not.
std::optional<QUrl> parse(const QString& text)
{
    if (text.isEmpty()) return std::nullopt;
    // StrictMode makes QUrl reject malformed text instead of repairing it, so what is accepted is
    // what was typed.
    const QUrl address(text, QUrl::StrictMode);
    if (!address.isValid() || address.isRelative()) return std::nullopt;
    return address;
}
} // namespace

QUrl localDefault()
{
    static const QUrl address(QStringLiteral("http://127.0.0.1:8787"));
    return address;
}

QUrl configuredURL(const UserDefaults& defaults)
{
    const std::optional<QString> text = defaults.string(QLatin1String(settingsKey));
    if (text) {
        if (const auto address = parse(*text)) return *address;
    }
    return localDefault();
}

bool isLoopbackHost(const QString& host)
{
    const QString name = host.toLower();
    return name == QLatin1String("localhost") || name == QLatin1String("127.0.0.1") || name == QLatin1String("::1");
}

bool hasSecureScheme(const QUrl& address)
{
    const QString scheme = address.scheme();
    if (scheme == QLatin1String("https")) return true;
    return scheme == QLatin1String("http") && isLoopbackHost(address.host());
}

QString storedText(const QUrl& address)
{
    QString text = address.toString(QUrl::FullyEncoded);
    while (text.endsWith(u'/')) text.chop(1);
    return text;
}

QUrl stored(const QUrl& address)
{
    return QUrl(storedText(address), QUrl::StrictMode);
}

QUrl save(const QString& text, UserDefaults& defaults)
{
    const auto address = parse(text.trimmed());
    // The host test catches text that is absolute but names no server: "localhost:8787" parses
    // with "localhost" as its scheme and has an empty host.
    if (!address || address->host().isEmpty()) throw CloudAPIError::insecureEndpoint();
    // Credentials in the address would travel in clear in logs and settings; a query or a
    // fragment would end up inside every request path.
    if (address->authority(QUrl::FullyEncoded).contains(u'@') || address->hasQuery() || address->hasFragment())
        throw CloudAPIError::insecureEndpoint();
    if (!hasSecureScheme(*address)) throw CloudAPIError::insecureEndpoint();

    // Only reached once every rule has passed. The returned address is built from the very text
    // that was stored, so the caller and the setting cannot differ.
    const QString storedAddress = storedText(*address);
    defaults.set(QLatin1String(settingsKey), storedAddress);
    return QUrl(storedAddress, QUrl::StrictMode);
}

} // namespace CloudAPIEndpoint
