#pragma once

#include "code/source/FilePreview.h"

#include <QList>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

// The turn previews asked for in one pass of the event loop, loaded by one git run. Starting a
// process costs a single file's diff most of its time, and many started at once do not overlap
// on a busy machine, so nine sections in view took as long as the whole turn's diff.
// The main thread adds files, then seals the batch; the loads on the thread pool each ask for
// their file: the first to ask runs the loader for every file added, the others wait for it.
class TurnDiffBatch {
public:
    // Previews of `files`, in their order.
    using Loader = std::function<QList<FilePreview>(const QList<ChangedFile>& files)>;

    explicit TurnDiffBatch(Loader loader);

    // Main thread. A file added after the run started is loaded alone when asked for.
    void add(const ChangedFile& file);
    // No file joins after this: the loads waiting for it go on.
    void seal();
    qsizetype size() const;

    // Any thread but the main one: `file`'s preview. Waits for the seal, at most `sealWait`
    // (a main thread held that long must not hold the loads too).
    FilePreview preview(const ChangedFile& file);

    static constexpr std::chrono::milliseconds sealWait{500};

private:
    enum class State { open, sealed, running, done };

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    Loader m_loader;
    State m_state = State::open;
    QList<ChangedFile> m_files;
    QList<FilePreview> m_previews;
};
