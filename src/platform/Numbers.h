#pragma once

#include <QtGlobal>
#include <optional>

// `number` as a 64-bit integer when it is a whole number that fits; nothing for a fraction, an
// infinity, NaN or a number out of range, whose cast would be undefined.
std::optional<qint64> wholeNumber(double number);

// a + b, held at the 64-bit limits rather than wrapping: counts read from another machine's
// output can be any number.
qint64 saturatedSum(qint64 a, qint64 b);
