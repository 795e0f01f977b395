/*
 * Converts between JSON objects and typed values, one field at a time. On the way in, an
 * ObjectReader takes one object and its path; its getters look a key up through required or
 * optional, which check the JSON type, and then convert the value, and failures go through fail,
 * which throws with the full path. Nested objects get a reader of their own with a longer path. On
 * the way out, ObjectWriter setters insert into one object and return the writer, so calls can be
 * chained. Dates cross in both directions as text, through dateText and parseDate.
 */
#include "cloud/api/CloudWireFields.h"

#include <QDate>
#include <cmath>

namespace CloudWire {

namespace {
// Days from 1970-01-01 to the given civil date (proleptic Gregorian), without time zones.
qint64 daysSinceEpoch(int year, int month, int day)
{
    // The result is negative before 1970, and the callers multiply it by 86400 as a 64-bit number.
    // The date must be valid, so parseDate checks it first.
    return QDate(1970, 1, 1).daysTo(QDate(year, month, day));
}

// Reads count ASCII digits from position from, or gives -1 when one of them is something else, a
// sign or a space included. The caller makes sure that the range lies inside the text; at most
// four digits are asked for here, so the int cannot overflow.
int digits(QStringView text, qsizetype from, qsizetype count)
{
    int value = 0;
    for (qsizetype i = from; i < from + count; ++i) {
        const QChar c = text[i];
        if (c < u'0' || c > u'9') return -1;
        value = value * 10 + (c.unicode() - u'0');
    }
    return value;
}
} // namespace

QString dateText(Date date)
{
    // Rounding down instead of toward zero keeps times before 1970 right. For -0.5 seconds is -1,
    // days is -1 and inDay is -1 + 86400 = 86399, which gives 1969-12-31T23:59:59Z.
    const qint64 seconds = static_cast<qint64>(std::floor(date.secondsSince1970));
    const qint64 days = static_cast<qint64>(std::floor(static_cast<double>(seconds) / 86400.0));
    const qint64 inDay = seconds - days * 86400;
    const QDate day = QDate(1970, 1, 1).addDays(days);
    return QStringLiteral("%1-%2-%3T%4:%5:%6Z")
        .arg(day.year(), 4, 10, QLatin1Char('0'))
        .arg(day.month(), 2, 10, QLatin1Char('0'))
        .arg(day.day(), 2, 10, QLatin1Char('0'))
        .arg(inDay / 3600, 2, 10, QLatin1Char('0'))
        .arg(inDay / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(inDay % 60, 2, 10, QLatin1Char('0'));
}

std::optional<Date> parseDate(QStringView text)
{
    // yyyy-MM-ddTHH:mm:ss then "Z" or ±HH:mm, nothing more: a fraction of a second is refused.
    if (text.size() != 20 && text.size() != 25) return std::nullopt;
    // The length test above makes these fixed positions valid to index; both accepted forms share
    // the first 19 characters.
    if (text[4] != u'-' || text[7] != u'-' || text[10] != u'T' || text[13] != u':' || text[16] != u':')
        return std::nullopt;
    const int year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
    const int hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0) return std::nullopt;
    // QDate knows the month lengths and leap years and has no year 0, so 2025-02-29 and year 0000
    // are refused. A leap second written as 60 is refused too.
    if (!QDate::isValid(year, month, day) || hour > 23 || minute > 59 || second > 59) return std::nullopt;

    // Stays 0 for the "Z" form.
    int offsetSeconds = 0;
    if (text.size() == 20) {
        if (text[19] != u'Z') return std::nullopt;
    } else {
        const QChar sign = text[19];
        if ((sign != u'+' && sign != u'-') || text[22] != u':') return std::nullopt;
        const int offsetHours = digits(text, 20, 2), offsetMinutes = digits(text, 23, 2);
        if (offsetHours < 0 || offsetMinutes < 0 || offsetHours > 23 || offsetMinutes > 59) return std::nullopt;
        // The sign covers hours and minutes together: "-03:30" gives -(3 * 3600 + 30 * 60) =
        // -12600.
        offsetSeconds = (offsetHours * 3600 + offsetMinutes * 60) * (sign == u'+' ? 1 : -1);
    }
    const qint64 local = daysSinceEpoch(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    // The offset says how far local time is ahead of UTC, so it is subtracted: 14:00:00+02:00
    // becomes 12:00:00Z.
    const qint64 utc = local - offsetSeconds;
    // The offset can carry the first or last day out of the years dateText writes with four
    // digits; such a date could be read but never written back.
    static const qint64 first = daysSinceEpoch(1, 1, 1) * 86400;
    // The last second of the last day, hence the added 86399. 9999-12-31T23:30:00-01:00 would fall
    // an hour later in UTC and is refused.
    static const qint64 last = daysSinceEpoch(9999, 12, 31) * 86400 + 86399;
    if (utc < first || utc > last) return std::nullopt;
    return Date::fromSecondsSince1970(static_cast<double>(utc));
}

ObjectReader::ObjectReader(const QJsonValue& value, QString path) : m_path(std::move(path))
{
    // An empty path means the top of the reply, which has no field name to show, so the message
    // uses a fixed word instead.
    if (!value.isObject())
        throw CloudJSONError::decoding((m_path.isEmpty() ? QStringLiteral("réponse") : m_path)
                                       + QStringLiteral(" : objet attendu"));
    m_object = value.toObject();
}

QString ObjectReader::fieldPath(QLatin1StringView key) const
{
    // Builds dotted paths: key "id" under path "user" gives "user.id", and under an empty path
    // just "id".
    return m_path.isEmpty() ? QString(key) : m_path + u'.' + key;
}

QString ObjectReader::elementPath(QLatin1StringView key, qsizetype index) const
{
    // Index 2 of "items" gives "items[2]"; the index counts from 0.
    return fieldPath(key) + u'[' + QString::number(index) + u']';
}

void ObjectReader::fail(QLatin1StringView key, const QString& problem) const
{
    throw CloudJSONError::decoding(fieldPath(key) + QStringLiteral(" : ") + problem);
}

QJsonValue ObjectReader::required(QLatin1StringView key, QJsonValue::Type type, const char* typeName) const
{
    // Looking up a missing key gives an undefined value, which differs from JSON null. Null
    // therefore passes the first check and fails the second as a wrong type, so the two cases get
    // different messages.
    const QJsonValue value = m_object.value(key);
    if (value.isUndefined()) fail(key, QStringLiteral("champ manquant"));
    if (value.type() != type) fail(key, QStringLiteral("%1 attendu").arg(QLatin1String(typeName)));
    return value;
}

std::optional<QJsonValue> ObjectReader::optional(QLatin1StringView key, QJsonValue::Type type, const char* typeName) const
{
    const QJsonValue value = m_object.value(key);
    if (value.isUndefined() || value.isNull()) return std::nullopt;
    if (value.type() != type) fail(key, QStringLiteral("%1 attendu").arg(QLatin1String(typeName)));
    return value;
}

QString ObjectReader::text(QLatin1StringView key) const
{
    return required(key, QJsonValue::String, "texte").toString();
}

std::optional<QString> ObjectReader::optionalText(QLatin1StringView key) const
{
    const auto value = optional(key, QJsonValue::String, "texte");
    // The value is tested before it is converted, so an empty text stays a present value and does
    // not turn into a missing one.
    return value ? std::optional<QString>(value->toString()) : std::nullopt;
}

qint64 ObjectReader::integer(QLatin1StringView key) const
{
    const QJsonValue value = required(key, QJsonValue::Double, "entier");
    // Two different fallbacks tell a real value from the fallback of a fraction or an overflow.
    const qint64 first = value.toInteger(0);
    // toInteger returns its argument when the number is not a whole 64-bit one. 1.5 gives 0 and
    // then 1, so it fails; a real 0 gives 0 both times and passes.
    if (first != value.toInteger(1)) fail(key, QStringLiteral("entier sur 64 bits attendu"));
    return first;
}

double ObjectReader::number(QLatin1StringView key) const
{
    return required(key, QJsonValue::Double, "nombre").toDouble();
}

bool ObjectReader::boolean(QLatin1StringView key) const
{
    return required(key, QJsonValue::Bool, "booléen").toBool();
}

std::optional<bool> ObjectReader::optionalBoolean(QLatin1StringView key) const
{
    const auto value = optional(key, QJsonValue::Bool, "booléen");
    return value ? std::optional<bool>(value->toBool()) : std::nullopt;
}

Date ObjectReader::date(QLatin1StringView key) const
{
    const auto parsed = parseDate(required(key, QJsonValue::String, "date").toString());
    // fail does not return, so the dereference below is reached only with a parsed date.
    if (!parsed) fail(key, QStringLiteral("date RFC 3339 à la seconde attendue"));
    return *parsed;
}

std::optional<Date> ObjectReader::optionalDate(QLatin1StringView key) const
{
    const auto value = optional(key, QJsonValue::String, "date");
    if (!value) return std::nullopt;
    const auto parsed = parseDate(value->toString());
    // Only a missing or null field counts as no date; text that is present but malformed still
    // throws.
    if (!parsed) fail(key, QStringLiteral("date RFC 3339 à la seconde attendue"));
    return parsed;
}

CloudJSON ObjectReader::json(QLatin1StringView key) const
{
    // Bypasses required, which would demand one JSON type and so reject null.
    const QJsonValue value = m_object.value(key);
    if (value.isUndefined()) fail(key, QStringLiteral("champ manquant"));
    return CloudJSON::fromJsonValue(value);
}

QList<CloudJSON> ObjectReader::jsonList(QLatin1StringView key) const
{
    const QJsonArray array = required(key, QJsonValue::Array, "liste").toArray();
    QList<CloudJSON> elements;
    elements.reserve(array.size());
    for (const QJsonValue& element : array) elements.append(CloudJSON::fromJsonValue(element));
    return elements;
}

std::optional<QList<CloudJSON>> ObjectReader::optionalJSONList(QLatin1StringView key) const
{
    // The first lookup only sorts out absent, null and wrong type; jsonList then reads the key
    // again and can rely on finding an array. An empty array gives an empty list, not a missing
    // one.
    if (!optional(key, QJsonValue::Array, "liste")) return std::nullopt;
    return jsonList(key);
}

ObjectReader ObjectReader::object(QLatin1StringView key) const
{
    // The child reader carries the full path, so an error deep inside still names its place from
    // the top.
    return ObjectReader(required(key, QJsonValue::Object, "objet"), fieldPath(key));
}

ObjectWriter& ObjectWriter::text(QLatin1StringView key, const QString& value)
{
    // insert replaces an earlier value under the same key, so the last call for a key wins. This
    // holds for the other setters too.
    m_object.insert(key, value);
    return *this;
}

ObjectWriter& ObjectWriter::text(QLatin1StringView key, const std::optional<QString>& value)
{
    // Without a value the object is left untouched: no null is written, and a value set earlier
    // under this key stays.
    if (value) m_object.insert(key, *value);
    return *this;
}

ObjectWriter& ObjectWriter::integer(QLatin1StringView key, qint64 value)
{
    // The 64-bit integer is stored as such and not turned into a double, which would round values
    // beyond 2^53.
    m_object.insert(key, value);
    return *this;
}

ObjectWriter& ObjectWriter::number(QLatin1StringView key, double value)
{
    m_object.insert(key, value);
    return *this;
}

ObjectWriter& ObjectWriter::boolean(QLatin1StringView key, bool value)
{
    m_object.insert(key, value);
    return *this;
}

ObjectWriter& ObjectWriter::boolean(QLatin1StringView key, const std::optional<bool>& value)
{
    if (value) m_object.insert(key, *value);
    return *this;
}

ObjectWriter& ObjectWriter::date(QLatin1StringView key, Date value)
{
    m_object.insert(key, dateText(value));
    return *this;
}

ObjectWriter& ObjectWriter::date(QLatin1StringView key, const std::optional<Date>& value)
{
    // Hands over to the plain Date overload, so both write the same text form.
    if (value) date(key, *value);
    return *this;
}

ObjectWriter& ObjectWriter::json(QLatin1StringView key, const CloudJSON& value)
{
    m_object.insert(key, value.jsonValue());
    return *this;
}

ObjectWriter& ObjectWriter::jsonList(QLatin1StringView key, const QList<CloudJSON>& values)
{
    QJsonArray array;
    // The list order is kept, and an empty list is written as an empty array; only the optional
    // overload can leave the key out.
    for (const CloudJSON& value : values) array.append(value.jsonValue());
    m_object.insert(key, array);
    return *this;
}

ObjectWriter& ObjectWriter::jsonList(QLatin1StringView key, const std::optional<QList<CloudJSON>>& values)
{
    if (values) jsonList(key, *values);
    return *this;
}

ObjectWriter& ObjectWriter::object(QLatin1StringView key, const QJsonObject& value)
{
    m_object.insert(key, value);
    return *this;
}

} // namespace CloudWire
