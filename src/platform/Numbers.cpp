#include "platform/Numbers.h"

#include <QtNumeric>
#include <cmath>
#include <limits>

std::optional<qint64> wholeNumber(double number)
{
    // 2^63 is exact as a double; every double below it and at least -2^63 fits.
    if (!std::isfinite(number) || std::trunc(number) != number || number < -9223372036854775808.0
        || number >= 9223372036854775808.0)
        return std::nullopt;
    return static_cast<qint64>(number);
}

qint64 saturatedSum(qint64 a, qint64 b)
{
    qint64 sum = 0;
    if (!qAddOverflow(a, b, &sum)) return sum;
    return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
}
