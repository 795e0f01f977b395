/*
 * Reads, writes and compares JSON for the cloud client. The CloudJSONText functions work on Qt's
 * values: read() accepts any single JSON value, write() refuses numbers JSON cannot express, and
 * equal() compares by meaning rather than by spelling. CloudJSON wraps one such value and hands
 * its own reading, checking and comparison to them. Failures come out as CloudJSONError, either
 * decoding or encoding.
 */
#include "cloud/api/CloudJSON.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>

// The text is built from m_kind and m_detail, so both must be declared before m_what. The
// parameter detail has been moved from by then and must not be used for it.
CloudJSONError::CloudJSONError(Kind kind, QString detail)
    : m_kind(kind), m_detail(std::move(detail)), m_what(errorDescription().toUtf8())
{
}

QString CloudJSONError::errorDescription() const
{
    const QString text = m_kind == Kind::decoding ? QStringLiteral("Réponse du serveur Zudev illisible")
                                                  : QStringLiteral("Données impossibles à envoyer au serveur Zudev");
    // A detail goes in brackets before the full stop: "JSON invalide" gives "Réponse du serveur
    // Zudev illisible (JSON invalide)."
    return m_detail.isEmpty() ? text + u'.' : text + QStringLiteral(" (") + m_detail + QStringLiteral(").");
}

namespace CloudJSONText {

// Walks the value depth first and carries the path along for the message: an infinity in
// {"a":[1,inf]} is reported at "a[1]". Without this check Qt would write such a number as null,
// and the value would be lost silently.
void requireFinite(const QJsonValue& value, const QString& path)
{
    switch (value.type()) {
    case QJsonValue::Double:
        if (!std::isfinite(value.toDouble()))
            throw CloudJSONError::encoding(QStringLiteral("nombre non fini") + (path.isEmpty() ? QString() : u' ' + path));
        return;
    case QJsonValue::Array: {
        const QJsonArray array = value.toArray();
        for (qsizetype i = 0; i < array.size(); ++i)
            requireFinite(array.at(i), path + u'[' + QString::number(i) + u']');
        return;
    }
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            requireFinite(it.value(), path.isEmpty() ? it.key() : path + u'.' + it.key());
        return;
    }
    default:
        return;
    }
}

QByteArray write(const QJsonObject& object)
{
    // Must run before the conversion, which reports no error of its own for an infinity or a NaN.
    requireFinite(object);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QJsonValue read(const QByteArray& text)
{
    // Qt's parser takes only an object or an array at the top; anything else goes in an array.
    qsizetype first = 0;
    // Skips the four blanks JSON allows, only to find the first meaningful character; the parser
    // still receives the whole text.
    while (first < text.size() && (text[first] == ' ' || text[first] == '\t' || text[first] == '\n' || text[first] == '\r'))
        ++first;
    const bool container = first < text.size() && (text[first] == '{' || text[first] == '[');
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(container ? text : '[' + text + ']', &error);
    if (error.error != QJsonParseError::NoError)
        throw CloudJSONError::decoding(QStringLiteral("JSON invalide : ") + error.errorString());
    if (!container) {
        const QJsonArray wrapped = document.array();
        // The brackets added above can make invalid text parse, so the count is checked: "1,2"
        // becomes an array of two, and empty text an array of none. Both are refused.
        if (wrapped.size() != 1) throw CloudJSONError::decoding(QStringLiteral("JSON invalide"));
        return wrapped.at(0);
    }
    if (document.isObject()) return document.object();
    return document.array();
}

namespace {
// Compares two objects in two stages. When the keys match exactly, the values are compared
// directly; otherwise both objects are rebuilt with normalised keys and compared again. The second
// stage costs more, so it is kept for keys that differ in spelling.
bool equalObjects(const QJsonObject& a, const QJsonObject& b)
{
    if (a.size() != b.size()) return false;
    bool sameKeys = true;
    // The sizes are equal and keys are unique within an object, so finding each key of a in b
    // proves that the key sets are the same.
    for (auto it = a.begin(); it != a.end() && sameKeys; ++it) sameKeys = b.contains(it.key());
    if (sameKeys) {
        for (auto it = a.begin(); it != a.end(); ++it)
            if (!equal(it.value(), b.value(it.key()))) return false;
        return true;
    }
    // Keys are texts too: a precomposed and a decomposed spelling name the same member.
    const auto canonical = [](const QJsonObject& object) {
        QHash<QString, QJsonValue> members;
        // Form C joins a letter and its accent: "e" followed by U+0301 becomes U+00E9. Two keys of
        // one object can merge this way, the later insert replacing the earlier, which is why the
        // sizes are compared again below.
        for (auto it = object.begin(); it != object.end(); ++it)
            members.insert(it.key().normalized(QString::NormalizationForm_C), it.value());
        return members;
    };
    const QHash<QString, QJsonValue> left = canonical(a);
    const QHash<QString, QJsonValue> right = canonical(b);
    if (left.size() != right.size()) return false;
    for (auto it = left.begin(); it != left.end(); ++it) {
        const auto other = right.find(it.key());
        if (other == right.end() || !equal(it.value(), other.value())) return false;
    }
    return true;
}
} // namespace

bool equal(const QJsonValue& a, const QJsonValue& b)
{
    // Treats Undefined as Null, so a value that is absent equals an explicit null.
    const auto typeOf = [](const QJsonValue& value) {
        return value.type() == QJsonValue::Undefined ? QJsonValue::Null : value.type();
    };
    if (typeOf(a) != typeOf(b)) return false;
    switch (typeOf(a)) {
    case QJsonValue::Null:
        return true;
    case QJsonValue::Bool:
        return a.toBool() == b.toBool();
    case QJsonValue::Double:
        // Plain floating-point equality: 1 and 1.0 are equal, and a NaN is not equal even to
        // itself.
        return a.toDouble() == b.toDouble();
    case QJsonValue::String: {
        const QString left = a.toString();
        const QString right = b.toString();
        // The exact comparison comes first, so identical texts skip the cost of normalising.
        return left == right
            || left.normalized(QString::NormalizationForm_C) == right.normalized(QString::NormalizationForm_C);
    }
    case QJsonValue::Array: {
        const QJsonArray left = a.toArray();
        const QJsonArray right = b.toArray();
        if (left.size() != right.size()) return false;
        // Order matters in an array: [1,2] and [2,1] have the same size but differ at index 0.
        for (qsizetype i = 0; i < left.size(); ++i)
            if (!equal(left.at(i), right.at(i))) return false;
        return true;
    }
    case QJsonValue::Object:
        return equalObjects(a.toObject(), b.toObject());
    // typeOf() has already turned Undefined into Null, so this case is there to keep the switch
    // complete.
    case QJsonValue::Undefined:
        break;
    }
    return false;
}

} // namespace CloudJSONText

CloudJSON CloudJSON::object(const Object& members)
{
    QJsonObject object;
    // Takes the wrapped Qt value out of each member; the result shares no state with the map it
    // came from.
    for (auto it = members.begin(); it != members.end(); ++it) object.insert(it.key(), it.value().m_value);
    return CloudJSON(QJsonValue(object));
}

CloudJSON CloudJSON::array(const Array& elements)
{
    QJsonArray array;
    for (const CloudJSON& element : elements) array.append(element.m_value);
    return CloudJSON(QJsonValue(array));
}

CloudJSON CloudJSON::string(const QString& text) { return CloudJSON(QJsonValue(text)); }
CloudJSON CloudJSON::number(double value) { return CloudJSON(QJsonValue(value)); }
CloudJSON CloudJSON::boolean(bool value) { return CloudJSON(QJsonValue(value)); }

CloudJSON CloudJSON::fromJsonValue(const QJsonValue& value)
{
    // Undefined becomes a default CloudJSON, since QJsonObject::insert() given an Undefined value
    // would remove the key instead of storing it.
    return value.isUndefined() ? CloudJSON() : CloudJSON(value);
}

CloudJSON::Kind CloudJSON::kind() const
{
    switch (m_value.type()) {
    case QJsonValue::Object: return Kind::object;
    case QJsonValue::Array: return Kind::array;
    case QJsonValue::String: return Kind::string;
    case QJsonValue::Double: return Kind::number;
    case QJsonValue::Bool: return Kind::boolean;
    case QJsonValue::Null:
    case QJsonValue::Undefined: break;
    }
    return Kind::null;
}

CloudJSON::Object CloudJSON::objectValue() const
{
    Object members;
    // toObject() gives an empty object for other kinds, so this returns an empty map rather than
    // failing. Callers that need to tell the two apart check kind() first.
    const QJsonObject object = m_value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) members.insert(it.key(), CloudJSON(it.value()));
    return members;
}

CloudJSON::Array CloudJSON::arrayValue() const
{
    Array elements;
    const QJsonArray array = m_value.toArray();
    elements.reserve(array.size());
    for (const QJsonValue& element : array) elements.append(CloudJSON(element));
    return elements;
}

// These three getters do not throw on the wrong kind: Qt's defaults come back, an empty string, 0
// and false.
QString CloudJSON::stringValue() const { return m_value.toString(); }
double CloudJSON::numberValue() const { return m_value.toDouble(); }
bool CloudJSON::boolValue() const { return m_value.toBool(); }

CloudJSON CloudJSON::read(const QByteArray& text) { return CloudJSON(CloudJSONText::read(text)); }

QByteArray CloudJSON::write() const
{
    // Covers every branch below, lone numbers included, so they can convert without checking
    // again.
    CloudJSONText::requireFinite(m_value);
    if (m_value.isObject()) return QJsonDocument(m_value.toObject()).toJson(QJsonDocument::Compact);
    if (m_value.isArray()) return QJsonDocument(m_value.toArray()).toJson(QJsonDocument::Compact);
    // A lone value is written as the only element of an array, without the brackets.
    const QByteArray wrapped = QJsonDocument(QJsonArray{m_value}).toJson(QJsonDocument::Compact);
    // Drops the first and last byte: "[true]" has 6 bytes, and the 4 from index 1 are "true". This
    // relies on the compact form, which adds no blanks or line ends.
    return wrapped.mid(1, wrapped.size() - 2);
}

bool operator==(const CloudJSON& a, const CloudJSON& b) { return CloudJSONText::equal(a.m_value, b.m_value); }
