#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>
#include <exception>

// A JSON text the cloud client could not read or write. The message names the place (a field
// path such as "attachments[2].createdAt") for whoever looks into it; the French text is shown.
class CloudJSONError : public std::exception {
public:
    enum class Kind { decoding, encoding };

    static CloudJSONError decoding(const QString& detail) { return {Kind::decoding, detail}; }
    static CloudJSONError encoding(const QString& detail) { return {Kind::encoding, detail}; }

    Kind kind() const { return m_kind; }
    const QString& detail() const { return m_detail; }
    QString errorDescription() const;
    const char* what() const noexcept override { return m_what.constData(); }

private:
    CloudJSONError(Kind kind, QString detail);

    Kind m_kind;
    QString m_detail;
    QByteArray m_what;
};

// Any JSON value the cloud sends or accepts without a fixed shape. A plain value: copies share
// the tree without visible difference.
class CloudJSON {
public:
    enum class Kind { object, array, string, number, boolean, null };
    using Object = QMap<QString, CloudJSON>;
    using Array = QList<CloudJSON>;

    CloudJSON() = default; // null

    static CloudJSON object(const Object& members);
    static CloudJSON array(const Array& elements);
    static CloudJSON string(const QString& text);
    static CloudJSON number(double value);
    static CloudJSON boolean(bool value);
    static CloudJSON null() { return {}; }
    // A value read by Qt's parser, kept as it is (an undefined value counts as null).
    static CloudJSON fromJsonValue(const QJsonValue& value);

    Kind kind() const;
    // The payload of each case; the wrong case gives an empty payload.
    Object objectValue() const;
    Array arrayValue() const;
    QString stringValue() const;
    double numberValue() const;
    bool boolValue() const;
    const QJsonValue& jsonValue() const { return m_value; }

    // One JSON text holding any value at its top. Throws CloudJSONError (decoding).
    static CloudJSON read(const QByteArray& text);
    // Compact UTF-8, whole numbers without a fraction. Throws CloudJSONError (encoding) when a
    // number anywhere in the tree is not finite.
    QByteArray write() const;

    // Same case and equal payloads: objects in any order, texts in canonical form, numbers as
    // floating point (0 equals -0, NaN equals nothing).
    friend bool operator==(const CloudJSON& a, const CloudJSON& b);

private:
    explicit CloudJSON(QJsonValue value) : m_value(std::move(value)) {}

    QJsonValue m_value;
};

namespace CloudJSONText {
// Throws CloudJSONError (encoding) when `value` holds a number that is not finite.
void requireFinite(const QJsonValue& value, const QString& path = QString());
// Compact UTF-8 of an object after the finiteness check.
QByteArray write(const QJsonObject& object);
// The value of one JSON text, whatever sits at its top. Throws CloudJSONError (decoding).
QJsonValue read(const QByteArray& text);
// Equality of two parsed values, as CloudJSON's.
bool equal(const QJsonValue& a, const QJsonValue& b);
} // namespace CloudJSONText
