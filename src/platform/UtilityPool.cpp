#include "platform/UtilityPool.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>
#include <algorithm>

QThreadPool& utilityPool()
{
    static QThreadPool* pool = [] {
        auto* made = new QThreadPool;
        made->setThreadPriority(QThread::LowPriority);
        made->setMaxThreadCount(std::max(2, QThread::idealThreadCount() / 2));
        // Its tasks read the program's statics (patterns, caches, formatters) and post to the
        // application: none may still run once the application is gone and the statics go.
        qAddPostRoutine(finishUtilityTasks);
        return made;
    }();
    return *pool;
}

void finishUtilityTasks()
{
    QThreadPool& pool = utilityPool();
    pool.clear();
    pool.waitForDone();
}
