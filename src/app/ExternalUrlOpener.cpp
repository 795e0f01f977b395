#include "app/ExternalUrlOpener.h"

#include <QDesktopServices>

namespace ExternalUrlOpener {
namespace {
std::function<bool(const QUrl&)>& handler()
{
    static std::function<bool(const QUrl&)> current;
    return current;
}
} // namespace

bool open(const QUrl& url)
{
    if (handler()) return handler()(url);
    return QDesktopServices::openUrl(url);
}

void setHandler(std::function<bool(const QUrl&)> replacement) { handler() = std::move(replacement); }
} // namespace ExternalUrlOpener

bool isOpenableLink(const QUrl& url)
{
    if (!url.isValid()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("mailto")) return !url.path().isEmpty();
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

bool LinkOpener::open(const QString& link) const
{
    // Read as the answer's parser read it when it made the link: a stricter reading refused
    // addresses shown as links (a '"' or '|' in the path), and the click did nothing.
    const QUrl url(link, QUrl::TolerantMode);
    if (!isOpenableLink(url)) return false;
    return ExternalUrlOpener::open(url);
}
