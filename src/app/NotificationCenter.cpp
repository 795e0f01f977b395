/*
 * Gives C++ and QML the same notification object, created on first use and never deleted.
 */
#include "app/NotificationCenter.h"

#include <QJSEngine>
#include <QQmlEngine>

NotificationCenter& NotificationCenter::shared()
{
    static NotificationCenter* center = new NotificationCenter;
    return *center;
}

NotificationCenter* NotificationCenter::create(QQmlEngine*, QJSEngine*)
{
    // Keeps the QML engine from deleting it.
    QJSEngine::setObjectOwnership(&shared(), QJSEngine::CppOwnership);
    return &shared();
}
