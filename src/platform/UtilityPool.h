#pragma once

#include <QThreadPool>
#include <utility>

// Background work the user is not waiting on (highlighting, image decoding, file checks for
// previews): a pool of its own whose threads run at low priority, so it never competes with
// drawing or with the store.
QThreadPool& utilityPool();

// Drops the tasks not started yet and waits for the running ones. Called as the application
// goes; the pool takes tasks again afterwards.
void finishUtilityTasks();

// Lets go of a container on a utility thread when it holds many elements: the last copy of a
// listing of 100,000 files takes tens of milliseconds to free, which the main thread does not
// pay. A small one is freed here, where that costs less than a task.
template <typename Container>
void releaseInBackground(Container value)
{
    if (value.size() < 4096) return;
    utilityPool().start([held = std::move(value)]() mutable { const Container gone = std::move(held); });
}
