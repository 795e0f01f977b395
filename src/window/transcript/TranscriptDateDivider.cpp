/*
 * Finds the messages that open a calendar day and writes the date label shown above them. Day
 * boundaries are computed in the caller's time zone. Labels come from ICU formatters that are
 * opened on first use and shared through one unlocked table, so calls must stay on one thread. The
 * QML entry point gathers preference, system locale and zone on each call and passes them to the
 * namespace function.
 */
#include "window/transcript/TranscriptDateDivider.h"

#include "app/ZudevLocalization.h"
#include "platform/UserDefaults.h"

#include <QDateTime>
#include <QHash>
#include <QLocale>
#include <cmath>
#include <memory>
#include <unicode/udat.h>

namespace TranscriptDateSections {
QSet<QString> startingMessageIDs(const QList<ChatMessage>& messages, const QTimeZone& zone)
{
    QSet<QString> starts;
    // The day of the previous message as a span of seconds: most messages fall in it, and
    // need no conversion of their own.
    double dayStart = 0;
    // An empty span, so the first message always opens a day.
    double dayEnd = -1;
    for (const ChatMessage& message : messages) {
        const double at = message.createdAt.secondsSince1970;
        // Only the latest day is remembered: if messages go from Tuesday back to Monday, Monday is
        // opened again.
        if (at >= dayStart && at < dayEnd) continue;
        starts.insert(message.id);
        // Rounding down keeps times before 1970 on the right side of midnight: -0.5 ms becomes -1,
        // not 0.
        const QDateTime local = QDateTime::fromMSecsSinceEpoch(qint64(std::floor(at * 1000)), zone);
        const QDate day = local.date();
        dayStart = double(day.startOfDay(zone).toMSecsSinceEpoch()) / 1000;
        // Taken from the next date rather than by adding 24 hours, since a day with a clock change
        // may last 23 or 25.
        dayEnd = double(day.addDays(1).startOfDay(zone).toMSecsSinceEpoch()) / 1000;
    }
    return starts;
}
} // namespace TranscriptDateSections

namespace TranscriptDateDivider {
namespace {
struct FormatCloser {
    void operator()(UDateFormat* format) const { udat_close(format); }
};

// One formatter per locale and zone: opening one costs far more than formatting.
QHash<QString, std::shared_ptr<UDateFormat>>& formatters()
{
    static QHash<QString, std::shared_ptr<UDateFormat>> opened;
    return opened;
}

QString formatterKey(const QString& locale, const QString& zoneID)
{
    return locale + u'\n' + zoneID;
}

// The table keeps ownership and never drops an entry, so the returned pointer stays valid for
// later calls. A failed opening gives null and is not stored, so the next call tries again.
UDateFormat* formatter(const QString& locale, const QTimeZone& zone)
{
    const QString zoneID = QString::fromUtf8(zone.id());
    const QString key = formatterKey(locale, zoneID);
    auto& opened = formatters();
    if (auto found = opened.constFind(key); found != opened.constEnd()) return found->get();
    UErrorCode status = U_ZERO_ERROR;
    const QByteArray localeName = locale.toUtf8();
    // ICU takes the time style first, then the date style.
    UDateFormat* format = udat_open(UDAT_SHORT, UDAT_MEDIUM_RELATIVE, localeName.constData(),
                                    reinterpret_cast<const UChar*>(zoneID.utf16()), int32_t(zoneID.size()), nullptr,
                                    0, &status);
    if (U_FAILURE(status)) {
        if (format) udat_close(format);
        return nullptr;
    }
    opened.insert(key, std::shared_ptr<UDateFormat>(format, FormatCloser()));
    return format;
}
} // namespace

bool formatterIsOpen(const QString& locale, const QTimeZone& zone)
{
    return formatters().contains(formatterKey(locale, QString::fromUtf8(zone.id())));
}

QString localeIdentifier(const QString& preference, const QString& systemLocale)
{
    if (preference == QLatin1String("system")) return systemLocale;
    const QString language = ZudevLocalization::resolvedLanguage(preference);
    return language == QLatin1String("zh-Hans") ? QStringLiteral("zh_Hans") : language;
}

QString label(Date date, const QString& preference, const QString& systemLocale, const QTimeZone& zone)
{
    UDateFormat* format = formatter(localeIdentifier(preference, systemLocale), zone);
    // Without an ICU formatter, Qt writes a short date in the system locale, whatever the language
    // preference.
    if (!format) return QLocale(systemLocale).toString(QDateTime::fromSecsSinceEpoch(qint64(date.secondsSince1970), zone),
                                                      QLocale::ShortFormat);
    UChar buffer[128];
    UErrorCode status = U_ZERO_ERROR;
    // ICU counts in milliseconds.
    const int32_t length = udat_format(format, date.secondsSince1970 * 1000.0, buffer, 128, nullptr, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        // On overflow ICU still returns the full length, without the terminator: a label of 140
        // units gets a buffer of 141.
        std::vector<UChar> larger(size_t(length) + 1);
        status = U_ZERO_ERROR;
        udat_format(format, date.secondsSince1970 * 1000.0, larger.data(), length + 1, nullptr, &status);
        return QString::fromUtf16(reinterpret_cast<const char16_t*>(larger.data()), length);
    }
    if (U_FAILURE(status)) return QString();
    // The length is passed explicitly because a label of exactly 128 units fills the buffer and
    // leaves no terminator, which ICU reports as a warning, not a failure.
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(buffer), length);
}
} // namespace TranscriptDateDivider

QString TranscriptDateFormatter::label(double secondsSince1970) const
{
    // Read at each call, so a changed preference shows in the next label; a missing one counts as
    // "system".
    const QString preference =
        UserDefaults::shared().string(QStringLiteral("appLanguage")).value_or(QStringLiteral("system"));
    return TranscriptDateDivider::label(Date{secondsSince1970}, preference, QLocale::system().name(),
                                        QTimeZone::systemTimeZone());
}
