#pragma once

#include "cloud/api/CloudJSON.h"
#include "platform/Date.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLatin1StringView>
#include <functional>
#include <optional>

// The field rules shared by every record on the cloud wire and by the stored session: keys are
// the field names exactly; a required field is present, not null and of its JSON type; integers
// are whole and fit 64 bits; dates are RFC 3339 text with whole seconds; an optional field may
// be missing or null and is left out when it has no value; other keys are ignored.
namespace CloudWire {

// "2025-03-01T12:00:00Z": UTC, the fraction of a second dropped.
QString dateText(Date date);
// Whole-second RFC 3339 text with "Z" or a numeric offset; nothing for any other form.
std::optional<Date> parseDate(QStringView text);

// Reads the fields of one JSON object; every failure throws CloudJSONError (decoding) naming the
// field's path.
class ObjectReader {
public:
    ObjectReader(const QJsonValue& value, QString path);

    QString text(QLatin1StringView key) const;
    std::optional<QString> optionalText(QLatin1StringView key) const;
    qint64 integer(QLatin1StringView key) const;
    double number(QLatin1StringView key) const;
    bool boolean(QLatin1StringView key) const;
    std::optional<bool> optionalBoolean(QLatin1StringView key) const;
    Date date(QLatin1StringView key) const;
    std::optional<Date> optionalDate(QLatin1StringView key) const;
    // Present is all it takes: null is a value of its own here.
    CloudJSON json(QLatin1StringView key) const;
    QList<CloudJSON> jsonList(QLatin1StringView key) const;
    std::optional<QList<CloudJSON>> optionalJSONList(QLatin1StringView key) const;
    ObjectReader object(QLatin1StringView key) const;

    template <typename T>
    QList<T> list(QLatin1StringView key, T (*decode)(const ObjectReader&)) const
    {
        const QJsonArray array = required(key, QJsonValue::Array, "liste").toArray();
        QList<T> elements;
        elements.reserve(array.size());
        for (qsizetype i = 0; i < array.size(); ++i) elements.append(decode(ObjectReader(array.at(i), elementPath(key, i))));
        return elements;
    }

private:
    QJsonValue required(QLatin1StringView key, QJsonValue::Type type, const char* typeName) const;
    // Absent for a missing key or null; a value of another type throws.
    std::optional<QJsonValue> optional(QLatin1StringView key, QJsonValue::Type type, const char* typeName) const;
    [[noreturn]] void fail(QLatin1StringView key, const QString& problem) const;
    QString fieldPath(QLatin1StringView key) const;
    QString elementPath(QLatin1StringView key, qsizetype index) const;

    QJsonObject m_object;
    QString m_path;
};

// Builds one JSON object, leaving out optional fields without a value.
class ObjectWriter {
public:
    ObjectWriter& text(QLatin1StringView key, const QString& value);
    ObjectWriter& text(QLatin1StringView key, const std::optional<QString>& value);
    ObjectWriter& integer(QLatin1StringView key, qint64 value);
    ObjectWriter& number(QLatin1StringView key, double value);
    ObjectWriter& boolean(QLatin1StringView key, bool value);
    ObjectWriter& boolean(QLatin1StringView key, const std::optional<bool>& value);
    ObjectWriter& date(QLatin1StringView key, Date value);
    ObjectWriter& date(QLatin1StringView key, const std::optional<Date>& value);
    ObjectWriter& json(QLatin1StringView key, const CloudJSON& value);
    ObjectWriter& jsonList(QLatin1StringView key, const QList<CloudJSON>& values);
    ObjectWriter& jsonList(QLatin1StringView key, const std::optional<QList<CloudJSON>>& values);
    ObjectWriter& object(QLatin1StringView key, const QJsonObject& value);

    template <typename T>
    ObjectWriter& list(QLatin1StringView key, const QList<T>& values)
    {
        QJsonArray array;
        for (const T& value : values) array.append(value.toJSON());
        m_object.insert(key, array);
        return *this;
    }

    const QJsonObject& result() const { return m_object; }

private:
    QJsonObject m_object;
};

// The record `T` of one JSON reply, through its `fromJSON`. Throws CloudJSONError (decoding).
template <typename T>
T decode(const QByteArray& body)
{
    return T::fromJSON(ObjectReader(CloudJSONText::read(body), QString()));
}

// The compact JSON of one record, through its `toJSON`. Throws CloudJSONError (encoding).
template <typename T>
QByteArray encode(const T& record)
{
    return CloudJSONText::write(record.toJSON());
}

} // namespace CloudWire
