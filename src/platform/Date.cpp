/*
 * Takes the current time from the shared clock and turns dates into whole milliseconds.
 */
#include "platform/Date.h"

#include "platform/Clock.h"

#include <QDateTime>
#include <cmath>

Date Date::now()
{
    return Clock::shared().now();
}

qint64 Date::millisecondsSince1970() const
{
    // Floor, not truncation: -0.0005 s gives -1, not 0.
    return static_cast<qint64>(std::floor(secondsSince1970 * 1000.0));
}

QString Date::debugText() const
{
    return QDateTime::fromMSecsSinceEpoch(millisecondsSince1970(), Qt::UTC).toString(Qt::ISODateWithMs);
}
