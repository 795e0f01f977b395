/*
 * Reads typed values out of a tool's JSON arguments and reports a missing or mistyped value as an
 * empty optional, leaving the caller to decide whether that is an error. Only the coordinate
 * reader throws, since it builds on the plain number reader and adds its own checks.
 */
#include "deskhand/Arguments.h"

#include "deskhand/ComputerError.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QVariant>
#include <cmath>

namespace deskhand::Arguments {
namespace {
// 2^63: the first magnitude a signed 64-bit integer cannot hold.
constexpr double twoTo63 = 9223372036854775808.0;

bool fitsIn64Bits(double whole)
{
    // The upper bound is strict because the largest qint64 is 2^63 - 1, while -2^63 itself is
    // representable.
    return whole >= -twoTo63 && whole < twoTo63;
}
} // namespace

std::optional<qint64> integer(const QJsonObject& arguments, const QString& key)
{
    const QJsonValue value = arguments.value(key);
    if (!value.isDouble()) return std::nullopt;
    // Integers that fit are kept exact by the parser; doubles go through the range check, so
    // 9223372036854775808 (read as a double) is refused rather than wrapped.
    const QVariant exact = value.toVariant();
    if (exact.typeId() == QMetaType::LongLong) return exact.toLongLong();
    const double number = value.toDouble();
    // Finiteness, wholeness and range must all hold before the cast below, which is undefined for
    // a value out of range: 5.5 truncates to 5 and is refused.
    if (!std::isfinite(number) || std::trunc(number) != number || !fitsIn64Bits(number)) return std::nullopt;
    return static_cast<qint64>(number);
}

std::optional<double> number(const QJsonObject& arguments, const QString& key)
{
    const QJsonValue value = arguments.value(key);
    if (!value.isDouble()) return std::nullopt;
    return value.toDouble();
}

double coordinate(const QJsonObject& arguments, const QString& key)
{
    const std::optional<double> value = number(arguments, key);
    if (!value || !std::isfinite(*value) || !fitsIn64Bits(std::trunc(*value)))
        throw ComputerError(QStringLiteral("Coordonnée ") + key + QStringLiteral(" requise et finie."));
    return *value;
}

std::optional<QString> text(const QJsonObject& arguments, const QString& key)
{
    const QJsonValue value = arguments.value(key);
    if (!value.isString()) return std::nullopt;
    return value.toString();
}

std::optional<QStringList> textList(const QJsonObject& arguments, const QString& key)
{
    const QJsonValue value = arguments.value(key);
    if (!value.isArray()) return std::nullopt;
    QStringList texts;
    for (const QJsonValue element : value.toArray()) {
        // One element of another type rejects the whole list; an empty array still yields an empty
        // list, not an absent one.
        if (!element.isString()) return std::nullopt;
        texts.append(element.toString());
    }
    return texts;
}

QString wholeText(double value)
{
    // The cast needs a finite value within 64 bits, which coordinate() guarantees; -3.7 gives
    // "-3".
    return QString::number(static_cast<qint64>(std::trunc(value)));
}

} // namespace deskhand::Arguments
