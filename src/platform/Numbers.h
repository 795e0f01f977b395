#pragma once

#include <QtGlobal>
#include <optional>

// `number` as a 64-bit integer when it is a whole number that fits; nothing for a fraction, an
// infinity, NaN or a number out of range, whose cast would be undefined.
std::optional<qint64> wholeNumber(double number);
