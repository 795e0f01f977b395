/*
 * These tests pin down how a date divider chooses its locale from a language preference and how it
 * words a date in that locale. The system locale and the time zone are passed in, so results don't
 * depend on the machine's settings.
 */
#include "window/transcript/TranscriptDateDivider.h"

#include <gtest/gtest.h>

namespace {
TEST(TranscriptDateDivider, LocaleOfEachPreference)
{
    // "system" takes the locale given as second argument, here de_DE. Other values are matched by
    // language whatever their region, case or separator, and an unsupported or empty one falls
    // back to French.
    const struct {
        const char* preference;
        const char* locale;
    } cases[] = {
        {"system", "de_DE"}, {"fr", "fr"}, {"en", "en"}, {"en-GB", "en"}, {"EN_us", "en"},
        {"zh-Hant", "zh_Hans"}, {"zh", "zh_Hans"}, {"de", "fr"}, {"", "fr"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TranscriptDateDivider::localeIdentifier(QString::fromUtf8(c.preference), QStringLiteral("de_DE")),
                  QString::fromUtf8(c.locale))
            << c.preference;
}

// Today and yesterday in the locale's words with the short time; older days as the medium date.
TEST(TranscriptDateDivider, RelativeDaysAndDates)
{
    const QTimeZone zone("Europe/Paris");
    // Today comes from the real clock but is taken in the label's zone, since near midnight the
    // machine's own date may differ from the one in Paris.
    const QDate today = QDateTime::currentDateTime().toTimeZone(zone).date();
    // Noon keeps the expected time at "12:00" and stays well away from both midnights.
    const auto noon = [&](QDate day) { return Date{double(QDateTime(day, QTime(12, 0), zone).toSecsSinceEpoch())}; };
    const Date older = noon(QDate(2023, 11, 4));
    const struct {
        const char* preference;
        const char* today;
        const char* yesterday;
        const char* olderDate;
        const char* time;
    } cases[] = {
        {"fr", "aujourd", "hier", "nov. 2023", "12:00"},
        {"en", "today", "yesterday", "nov 4, 2023", "12:00"},
        {"zh-Hans", "今天", "昨天", "2023年11月4日", "12:00"},
        {"system", "heute", "gestern", "04.11.2023", "12:00"}, // a German system
    };
    for (const auto& c : cases) {
        const auto label = [&](Date date) {
            // Lower case lets one expected word match whether or not the locale capitalises it;
            // the checks look for fragments, not the full label.
            return TranscriptDateDivider::label(date, QString::fromUtf8(c.preference), QStringLiteral("de_DE"), zone)
                .toLower();
        };
        const QString todayLabel = label(noon(today));
        EXPECT_TRUE(todayLabel.contains(QString::fromUtf8(c.today))) << c.preference << ": " << qPrintable(todayLabel);
        EXPECT_TRUE(todayLabel.contains(QString::fromUtf8(c.time))) << c.preference << ": " << qPrintable(todayLabel);
        const QString yesterdayLabel = label(noon(today.addDays(-1)));
        EXPECT_TRUE(yesterdayLabel.contains(QString::fromUtf8(c.yesterday)))
            << c.preference << ": " << qPrintable(yesterdayLabel);
        const QString olderLabel = label(older);
        EXPECT_TRUE(olderLabel.contains(QString::fromUtf8(c.olderDate))) << c.preference << ": " << qPrintable(olderLabel);
        EXPECT_TRUE(olderLabel.contains(QString::fromUtf8(c.time))) << c.preference << ": " << qPrintable(olderLabel);
    }
}
} // namespace
