#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <optional>

// Readers of a tool's JSON arguments. A missing key and a value of another JSON type read alike
// (as absent); nothing is ever converted from text.
namespace deskhand::Arguments {

// A whole number within the signed 64-bit range (5 and 5.0 read as 5; 5.5 does not).
std::optional<qint64> integer(const QJsonObject& arguments, const QString& key);
std::optional<double> number(const QJsonObject& arguments, const QString& key);
// A finite number whose whole part fits in 64 bits, so it can be shown; fails with the
// coordinate text naming `key`.
double coordinate(const QJsonObject& arguments, const QString& key);
std::optional<QString> text(const QJsonObject& arguments, const QString& key);
// A JSON array whose elements are all strings.
std::optional<QStringList> textList(const QJsonObject& arguments, const QString& key);

// A coordinate as the confirmations show it: truncated toward zero, in plain decimal.
QString wholeText(double value);

} // namespace deskhand::Arguments
