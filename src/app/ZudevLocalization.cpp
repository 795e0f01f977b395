/*
 * Looks up the interface's texts in per-language tables and fills in their numbers and objects,
 * with the key itself standing in for a missing translation. A lookup goes from the given
 * preference, or the stored setting, through resolvedLanguage() to one of three codes, then to
 * that code's table, parsed from the resources at first use and kept. format() adds a check that
 * the translation reads the same arguments as its key before render() puts the values in.
 * Durations, dates and activity counts start from the same preference, while LocalizableTranslator
 * serves Qt's own translation calls from the same tables.
 */
#include "app/ZudevLocalization.h"

#include "platform/UserDefaults.h"

#include <QFile>
#include <QLocale>
#include <array>
#include <mutex>
#include <unicode/udat.h>

namespace ZudevLocalization {
QString preferenceOrSetting(const std::optional<QString>& preference)
{
    if (preference) return *preference;
    return UserDefaults::shared().string(QStringLiteral("appLanguage")).value_or(QStringLiteral("system"));
}

namespace {
// table() uses a code's position here as the index of its once_flag and its loaded table, so both
// arrays take their size from this one.
const std::array<QString, 3> languageCodes = {QStringLiteral("fr"), QStringLiteral("en"), QStringLiteral("zh-Hans")};

// A language whose folder is missing from the resources has no table.
QHash<QString, QString> readTable(const QString& code)
{
    // The second try finds a folder named in lower case: "zh-Hans", then "zh-hans".
    for (const QString& name : {code, code.toLower()}) {
        QFile file(QStringLiteral(":/qt/qml/Zudev/%1.lproj/Localizable.strings").arg(name));
        if (file.open(QIODevice::ReadOnly)) return parseStringsTable(file.readAll());
    }
    return {};
}

// One placeholder found in a text; start and length count UTF-16 units and cover it from the "%"
// to its conversion letter.
struct Placeholder {
    qsizetype start = 0;
    qsizetype length = 0;
    int argument = -1; // index into the arguments; -1 for "%%"
    QChar kind;        // 'd' (integers), '@' (objects), 'u'
};

// The placeholders of a format text, each with the argument it reads; nullopt when the text
// holds a "%" that starts no known placeholder.
std::optional<QList<Placeholder>> placeholders(const QString& text)
{
    QList<Placeholder> found;
    // Only unnumbered placeholders advance this. In "%2$@ %d", the first reads argument 1 by its
    // number and "%d" then reads argument 0.
    int next = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u'%') continue;
        Placeholder p;
        p.start = i;
        qsizetype j = i + 1;
        if (j < text.size() && text[j] == u'%') {
            p.length = 2;
            found.append(p);
            i = j;
            continue;
        }
        int position = -1;
        qsizetype k = j;
        while (k < text.size() && text[k].isDigit()) ++k;
        // Digits count only as a position, before "$". In "%5d" j stays on the 5, which is no
        // conversion letter, so the whole text is refused.
        if (k > j && k < text.size() && text[k] == u'$') {
            position = text.mid(j, k - j).toInt() - 1;
            // Positions run from 1 to 100. "%0$d" gives -1, as does a number too large for
            // toInt(), which returns 0.
            if (position < 0 || position > 99) return std::nullopt;
            j = k + 1;
        }
        while (j < text.size() && text[j] == u'l') ++j;
        // A text ending in a lone "%", such as "100%", stops here.
        if (j >= text.size()) return std::nullopt;
        const QChar conversion = text[j];
        if (conversion == u'd' || conversion == u'i') p.kind = u'd';
        else if (conversion == u'u') p.kind = u'u';
        else if (conversion == u'@') p.kind = u'@';
        else return std::nullopt;
        p.argument = position >= 0 ? position : next++;
        p.length = j - i + 1;
        found.append(p);
        i = j;
    }
    return found;
}

// Which kind each argument index is read as; placeholders that read one argument twice must agree.
std::optional<QHash<int, QChar>> signature(const QList<Placeholder>& list)
{
    QHash<int, QChar> kinds;
    for (const Placeholder& p : list) {
        // "%%" reads no argument, so a translation may hold more or fewer of them than its key.
        if (p.argument < 0) continue;
        if (kinds.contains(p.argument) && kinds[p.argument] != p.kind) return std::nullopt;
        kinds.insert(p.argument, p.kind);
    }
    return kinds;
}

// Copies the text between placeholders and puts the values in during a single pass, so a "%"
// inside an argument's own text is never taken for a placeholder.
QString render(const QString& text, const QList<Placeholder>& list, const QVariantList& arguments)
{
    QString out;
    qsizetype last = 0;
    for (const Placeholder& p : list) {
        out += QStringView(text).mid(last, p.start - last);
        last = p.start + p.length;
        if (p.argument < 0) {
            out += u'%';
        } else if (p.argument < arguments.size()) {
            const QVariant& value = arguments[p.argument];
            if (p.kind == u'@') out += value.toString();
            else out += QString::number(value.toLongLong());
        } else {
            // With too few arguments the placeholder stays visible as written.
            out += QStringView(text).mid(p.start, p.length);
        }
    }
    out += QStringView(text).mid(last);
    return out;
}

QString unescape(QStringView body)
{
    QString out;
    out.reserve(body.size());
    for (qsizetype i = 0; i < body.size(); ++i) {
        // A backslash that ends the text has nothing to escape and is kept.
        if (body[i] != u'\\' || i + 1 >= body.size()) {
            out += body[i];
            continue;
        }
        const QChar c = body[++i];
        if (c == u'n') out += u'\n';
        else if (c == u't') out += u'\t';
        else if (c == u'r') out += u'\r';
        else if (c == u'U' || c == u'u') {
            // Takes exactly four hex digits as one UTF-16 unit: "\U00e9" gives "é", and a
            // character beyond 16 bits needs two escapes in a row. If the digits are short or
            // invalid, only the backslash is dropped and what follows is read as plain text.
            const QString hex = body.mid(i + 1, 4).toString();
            bool ok = false;
            const uint code = hex.toUInt(&ok, 16);
            if (ok && hex.size() == 4) {
                out += QChar(char16_t(code));
                i += 4;
            } else {
                out += c;
            }
        } else out += c;
    }
    return out;
}
} // namespace

QString resolvedLanguage(const QString& preference)
{
    QString language = preference;
    if (preference == QLatin1String("system")) {
        // Asked for by every translated text: the system locale's languages are listed once per
        // locale and thread rather than at each call.
        thread_local QString systemName;
        thread_local QString systemLanguage;
        const QLocale system = QLocale::system();
        if (const QString name = system.name(); name != systemName || systemLanguage.isEmpty()) {
            const QStringList preferred = system.uiLanguages();
            // Only the first of the system's languages counts: with German first and English
            // second, the result below is French.
            systemLanguage = preferred.isEmpty() ? QStringLiteral("fr") : preferred.first();
            systemName = name;
        }
        language = systemLanguage;
    }
    // Any Chinese variant, "zh-TW" included, becomes "zh-Hans", and a code that is neither Chinese
    // nor English becomes "fr".
    language = language.toLower();
    if (language.startsWith(QLatin1String("zh"))) return QStringLiteral("zh-Hans");
    if (language.startsWith(QLatin1String("en"))) return QStringLiteral("en");
    return QStringLiteral("fr");
}

const QHash<QString, QString>& table(const QString& language)
{
    // Each table is read when its language is first asked for: a start reads only the one it shows.
    static std::array<std::once_flag, languageCodes.size()> read;
    static std::array<QHash<QString, QString>, languageCodes.size()> loaded;
    static const QHash<QString, QString> none;
    const auto code = std::find(languageCodes.begin(), languageCodes.end(), language);
    if (code == languageCodes.end()) return none;
    const size_t index = size_t(code - languageCodes.begin());
    // call_once lets several threads ask for a language at the same time. The table is not changed
    // after that, so the returned reference can be read without a lock; a table that could not be
    // read stays empty and is not tried again.
    std::call_once(read[index], [&] { loaded[index] = readTable(language); });
    return loaded[index];
}

QString string(const QString& key, const std::optional<QString>& preference)
{
    return table(resolvedLanguage(preferenceOrSetting(preference))).value(key, key);
}

// The table's entry must be written in this joined form: text "Open" with context "menu" is looked
// up as "Open|menu".
QString contextualKey(const QString& text, const QString& context) { return text + u'|' + context; }

// The key's placeholders are the reference. For key "%d of %d", the translation "%2$d / %1$d"
// reads arguments 0 and 1 as integers too and is used; one with "%@" in their place is passed over
// and the key is filled instead.
QString fill(const QString& translation, const QString& key, const QVariantList& arguments)
{
    const auto keyPlaceholders = placeholders(key);
    const auto keySignature = keyPlaceholders ? signature(*keyPlaceholders) : std::nullopt;
    if (translation != key) {
        const auto own = placeholders(translation);
        const auto ownSignature = own ? signature(*own) : std::nullopt;
        if (own && ownSignature && keySignature && *ownSignature == *keySignature)
            return render(translation, *own, arguments);
    }
    // A key whose own placeholders cannot be read, or contradict each other, is returned unfilled.
    if (!keyPlaceholders || !keySignature) return key;
    return render(key, *keyPlaceholders, arguments);
}

QString format(const QString& key, const QVariantList& arguments, const std::optional<QString>& preference)
{
    return fill(string(key, preference), key, arguments);
}

QString executionDuration(qint64 seconds, const std::optional<QString>& preference)
{
    // A negative duration shows as 0 s. 3725 seconds split into 1 h, 2 min and 5 s; once a larger
    // unit appears, the smaller ones are shown even at zero.
    const qint64 total = std::max<qint64>(seconds, 0);
    const qint64 h = total / 3600, m = (total % 3600) / 60, s = total % 60;
    const bool chinese = resolvedLanguage(preferenceOrSetting(preference)) == QLatin1String("zh-Hans");
    if (total >= 3600)
        return chinese ? QStringLiteral("%1小时%2分%3秒").arg(h).arg(m).arg(s)
                       : QStringLiteral("%1 h %2 min %3 s").arg(h).arg(m).arg(s);
    if (total >= 60)
        return chinese ? QStringLiteral("%1分%2秒").arg(m).arg(s) : QStringLiteral("%1 min %2 s").arg(m).arg(s);
    return chinese ? QStringLiteral("%1秒").arg(s) : QStringLiteral("%1 s").arg(s);
}

QString fileSize(qint64 bytes)
{
    // Follows the system's locale, not the interface language, in steps of 1000: 1,500,000 bytes
    // are 1.5 megabytes.
    return QLocale::system().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

std::optional<QString> activityCountSummary(const TurnActivityCounts& counts, const std::optional<QString>& preference)
{
    // Read once and passed on as an explicit preference, so both parts come out in the same
    // language.
    const QString language = preferenceOrSetting(preference);
    QStringList parts;
    // Singular and plural are separate keys, chosen here by the count; a count of zero leaves its
    // part out.
    if (counts.messages >= 1)
        parts.append(format(counts.messages == 1 ? QStringLiteral("%d message") : QStringLiteral("%d messages"),
                            {counts.messages}, language));
    if (counts.actions >= 1)
        parts.append(format(counts.actions == 1 ? QStringLiteral("%d action") : QStringLiteral("%d actions"),
                            {counts.actions}, language));
    if (parts.isEmpty()) return std::nullopt;
    return parts.join(QStringLiteral(" · "));
}

namespace {
QString formattedDateTime(Date date, const QString& icuLocale, const QString& timeZone)
{
    UErrorCode status = U_ZERO_ERROR;
    // ICU takes the time style before the date style: a short time with a medium date. A null zone
    // means ICU's default time zone.
    UDateFormat* format = udat_open(UDAT_SHORT, UDAT_MEDIUM, icuLocale.toUtf8().constData(),
                                    timeZone.isEmpty() ? nullptr : reinterpret_cast<const UChar*>(timeZone.utf16()),
                                    timeZone.isEmpty() ? 0 : int32_t(timeZone.size()), nullptr, 0, &status);
    if (U_FAILURE(status)) return QString();
    UChar buffer[128];
    // ICU counts in milliseconds. A result longer than the buffer sets a failure status and so
    // gives an empty string.
    const int32_t length = udat_format(format, date.secondsSince1970 * 1000.0, buffer, 128, nullptr, &status);
    // Closed before the status is checked, so that a failed format releases it too.
    udat_close(format);
    if (U_FAILURE(status)) return QString();
    return QString(reinterpret_cast<const QChar*>(buffer), length);
}
} // namespace

QString abbreviatedDateTime(Date date, const std::optional<QString>& preference, const QString& timeZone)
{
    QString icuLocale = resolvedLanguage(preferenceOrSetting(preference));
    // ICU's locale names use underscores: "zh-Hans" becomes "zh_Hans".
    icuLocale.replace(u'-', u'_');
    return formattedDateTime(date, icuLocale, timeZone);
}

QString systemAbbreviatedDateTime(Date date, const QString& timeZone)
{
    return formattedDateTime(date, QLocale::system().name(), timeZone);
}

QString connectionStatus(const QString& status, const std::optional<QString>& preference)
{
    // A status may carry details after a known phrase. The phrase alone is translated, its colon
    // and final space being part of the key, and the rest is appended unchanged.
    for (const QString& phrase : {QStringLiteral("Connexion OK"), QStringLiteral("Échec SSH : "),
                                 QStringLiteral("Non connecté : ")}) {
        if (status.startsWith(phrase)) return string(phrase, preference) + status.mid(phrase.size());
    }
    return string(status, preference);
}

// Reads entries of the form "key" = "value"; and keeps what it has read if the text breaks off.
// Comment marks inside quotes, as in a web address, do no harm, because a quoted text is consumed
// whole.
QHash<QString, QString> parseStringsTable(const QByteArray& bytes)
{
    const QString text = QString::fromUtf8(bytes);
    QHash<QString, QString> result;
    QStringList quoted; // the quoted texts of the entry being read: key, then value
    bool sawEquals = false;
    qsizetype i = 0;
    const auto reset = [&] {
        quoted.clear();
        sawEquals = false;
    };
    // Compared as views: a copy of two characters at every position was most of the start's parse.
    const QStringView view(text);
    while (i < text.size()) {
        const QChar c = text[i];
        if (view.mid(i, 2) == QLatin1String("/*")) {
            const qsizetype end = text.indexOf(QLatin1String("*/"), i + 2);
            i = end < 0 ? text.size() : end + 2;
        } else if (view.mid(i, 2) == QLatin1String("//")) {
            const qsizetype end = text.indexOf(u'\n', i);
            i = end < 0 ? text.size() : end + 1;
        } else if (c == u'"') {
            // An escape is stepped over as two characters, so an escaped quote does not end the
            // text.
            qsizetype j = i + 1;
            while (j < text.size() && text[j] != u'"') j += text[j] == u'\\' ? 2 : 1;
            if (j >= text.size()) break; // an unterminated text ends the table
            quoted.append(unescape(QStringView(text).mid(i + 1, j - i - 1)));
            i = j + 1;
        } else if (c == u'=') {
            // Counts only right after the key; an "=" before it or after the value makes the entry
            // invalid.
            sawEquals = quoted.size() == 1;
            ++i;
        } else if (c == u';') {
            // An incomplete entry is dropped and reading resumes after its semicolon; of two
            // entries with one key, the later wins.
            if (sawEquals && quoted.size() == 2) result.insert(quoted[0], quoted[1]);
            reset();
            ++i;
        } else {
            ++i;
        }
    }
    return result;
}
} // namespace ZudevLocalization

// Takes a resolved code, not a preference: "system" has no table, so nothing would be translated.
LocalizableTranslator::LocalizableTranslator(QString language, QObject* parent)
    : QTranslator(parent), m_language(std::move(language))
{
}

// Qt's context and plural count are ignored, so the same source text has one translation wherever
// it is used, unless a disambiguation sets it apart.
QString LocalizableTranslator::translate(const char*, const char* sourceText, const char* disambiguation, int) const
{
    if (!sourceText) return {};
    QString key = QString::fromUtf8(sourceText);
    // qsTr's second argument names the sense of a text that has two.
    if (disambiguation && *disambiguation)
        key = ZudevLocalization::contextualKey(key, QString::fromUtf8(disambiguation));
    // An empty result lets Qt fall back to the source text itself.
    return ZudevLocalization::table(m_language).value(key);
}

// QTranslator's own answer depends on catalogues loaded into it, and this class loads none. Asking
// may read the table for the first time.
bool LocalizableTranslator::isEmpty() const { return ZudevLocalization::table(m_language).isEmpty(); }
