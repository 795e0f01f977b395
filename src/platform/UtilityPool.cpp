#include "platform/UtilityPool.h"

#include <QThread>
#include <QThreadPool>
#include <algorithm>

QThreadPool& utilityPool()
{
    static QThreadPool* pool = [] {
        auto* made = new QThreadPool;
        made->setThreadPriority(QThread::LowPriority);
        made->setMaxThreadCount(std::max(2, QThread::idealThreadCount() / 2));
        return made;
    }();
    return *pool;
}
