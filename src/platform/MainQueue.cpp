/*
 * Queues each call as an event for a receiver, the application object or the given context, whose
 * thread runs it.
 */
#include "platform/MainQueue.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

void postToMain(std::function<void()> call)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(call), Qt::QueuedConnection);
}

void postToMain(QObject* context, std::function<void()> call)
{
    QMetaObject::invokeMethod(context, std::move(call), Qt::QueuedConnection);
}
