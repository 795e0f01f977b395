#include "platform/Numbers.h"

#include <cmath>

std::optional<qint64> wholeNumber(double number)
{
    // 2^63 is exact as a double; every double below it and at least -2^63 fits.
    if (!std::isfinite(number) || std::trunc(number) != number || number < -9223372036854775808.0
        || number >= 9223372036854775808.0)
        return std::nullopt;
    return static_cast<qint64>(number);
}
