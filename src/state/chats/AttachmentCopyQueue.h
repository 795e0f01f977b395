#pragma once

#include "model/ChatModels.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QMimeData;

// The one worker that copies attachments into the store, for the composer and the new-chat
// sheet alike: a large file never holds up the window, and copies land in the order they were
// asked for.
namespace AttachmentCopyQueue {

// What one copy gave: its attachment, or the text of its failure.
struct Result {
    std::optional<DraftAttachment> attachment;
    std::optional<QString> failure;
};

// Runs `store` on the worker after every copy asked for before it; `landed` gets its result on
// the main thread. `store` throws ZudevError on failure.
void start(std::function<DraftAttachment()> store, std::function<void(const Result&)> landed);

// A copy of the clipboard's images for the worker: the clipboard itself stays on the main thread.
std::shared_ptr<QMimeData> imagesOf(const QMimeData* clipboard);

// Tests: waits until every copy asked for so far has reached the main thread's queue.
void waitForDone();

} // namespace AttachmentCopyQueue
