// libFuzzer target for the browser's recent pages as the settings file holds them (other builds
// write them too) and for the text typed in its address field.
//
// The input's first byte picks the reader. A stored list reads as at most twelve visits, and what
// the history writes of them reads back as the same visits. A typed text loads an http(s) address
// with a host, or nothing.

#include "../src/code/browser/BrowserHistory.h"
#include "FuzzCheck.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// Dates pass between two origins in floating point, which may move them by a rounding step.
bool closeDates(Date a, Date b)
{
    const double x = a.secondsSince1970;
    const double y = b.secondsSince1970;
    if (x == y) return true;
    const double scale = std::fmax(std::fmax(std::fabs(x), std::fabs(y)), Date::referenceOffset);
    return std::fabs(x - y) <= 4 * (std::nextafter(scale, INFINITY) - scale);
}

bool sameVisits(const QList<BrowserVisit>& a, const QList<BrowserVisit>& b)
{
    if (a.size() != b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (a[i].url != b[i].url || a[i].title != b[i].title || a[i].sshAlias != b[i].sshAlias
            || !closeDates(a[i].visitedAt, b[i].visitedAt))
            return false;
    return true;
}

void history(const QByteArray& stored)
{
    const QList<BrowserVisit> visits = BrowserHistory::decodeVisits(stored);
    FUZZ_CHECK(visits.size() <= BrowserHistory::capacity);
    const QByteArray written = BrowserHistory::encodeVisits(visits);
    if (!sameVisits(BrowserHistory::decodeVisits(written), visits)) {
        std::fprintf(stderr, "BrowserStoredFuzz: the written history reads otherwise\n%s\n", written.constData());
        std::abort();
    }
}

void typed(const QByteArray& bytes)
{
    const std::optional<QUrl> url = BrowserAddressResolver::resolve(QString::fromUtf8(bytes));
    if (!url) return;
    FUZZ_CHECK(url->isValid());
    FUZZ_CHECK(url->scheme() == QLatin1String("http") || url->scheme() == QLatin1String("https"));
    FUZZ_CHECK(!url->host().isEmpty());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    switch (data[0] % 2) {
    case 0: history(bytes); break;
    case 1: typed(bytes); break;
    }
    return 0;
}
