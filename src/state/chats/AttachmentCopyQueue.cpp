/*
 * Runs attachment copies one after another on a single background thread and posts each outcome to
 * the main thread, whether `store` returned an attachment or threw a ZudevError.
 */
#include "state/chats/AttachmentCopyQueue.h"

#include "model/ZudevError.h"
#include "platform/MainQueue.h"

#include <QMimeData>
#include <QThreadPool>

namespace {
// One thread: files arrive in the order they were given.
QThreadPool& copyQueue()
{
    // Allocated once and never deleted, so no pool destructor waits for a running copy at program
    // exit.
    static QThreadPool* pool = [] {
        auto* queue = new QThreadPool;
        queue->setMaxThreadCount(1);
        queue->setExpiryTimeout(-1);
        return queue;
    }();
    return *pool;
}
} // namespace

namespace AttachmentCopyQueue {

void start(std::function<DraftAttachment()> store, std::function<void(const Result&)> landed)
{
    copyQueue().start([store = std::move(store), landed = std::move(landed)] {
        Result result;
        try {
            result.attachment = store();
        } catch (const ZudevError& error) {
            result.failure = error.errorDescription();
        }
        postToMain([landed, result] { landed(result); });
    });
}

std::shared_ptr<QMimeData> imagesOf(const QMimeData* clipboard)
{
    auto copy = std::make_shared<QMimeData>();
    if (!clipboard) return copy;
    for (const QString& format : clipboard->formats())
        if (format.startsWith(QLatin1String("image/"))) copy->setData(format, clipboard->data(format));
    // Carries the decoded picture too, for a clipboard that offers an image without an image/
    // format.
    if (clipboard->hasImage()) copy->setImageData(clipboard->imageData());
    return copy;
}

void waitForDone() { copyQueue().waitForDone(); }

} // namespace AttachmentCopyQueue
