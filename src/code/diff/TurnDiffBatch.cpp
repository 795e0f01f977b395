/*
 * Collects changed files while the batch is open, then has the first preview() call that finds it
 * sealed run the loader for the whole list. The state moves from open to done under one mutex, and
 * the condition variable wakes callers waiting for the seal or for the results.
 */
#include "code/diff/TurnDiffBatch.h"

namespace {
bool sameFile(const ChangedFile& a, const ChangedFile& b)
{
    return a.path == b.path && a.status == b.status;
}
} // namespace

TurnDiffBatch::TurnDiffBatch(Loader loader) : m_loader(std::move(loader)) {}

void TurnDiffBatch::add(const ChangedFile& file)
{
    const std::lock_guard lock(m_mutex);
    if (m_state != State::open) return;
    for (const ChangedFile& added : std::as_const(m_files))
        if (sameFile(added, file)) return;
    m_files.append(file);
}

void TurnDiffBatch::seal()
{
    {
        const std::lock_guard lock(m_mutex);
        if (m_state != State::open) return;
        m_state = State::sealed;
    }
    m_changed.notify_all();
}

qsizetype TurnDiffBatch::size() const
{
    const std::lock_guard lock(m_mutex);
    return m_files.size();
}

FilePreview TurnDiffBatch::preview(const ChangedFile& file)
{
    std::unique_lock lock(m_mutex);
    // A caller that waits out sealWait seals the batch itself, so add() takes no more files from
    // then on.
    if (!m_changed.wait_for(lock, sealWait, [this] { return m_state != State::open; })) m_state = State::sealed;
    if (m_state == State::sealed) {
        m_state = State::running;
        const QList<ChangedFile> files = m_files;
        // The loader runs unlocked, on a copy of the list, so add(), seal() and size() do not
        // block meanwhile.
        lock.unlock();
        QList<FilePreview> previews = files.isEmpty() ? QList<FilePreview>() : m_loader(files);
        lock.lock();
        m_previews = std::move(previews);
        m_state = State::done;
        m_changed.notify_all();
    }
    m_changed.wait(lock, [this] { return m_state == State::done; });
    // Previews pair with files by position; a file past the end of a short result is loaded alone
    // below.
    for (qsizetype i = 0; i < m_files.size() && i < m_previews.size(); ++i)
        if (sameFile(m_files.at(i), file)) return m_previews.at(i);
    lock.unlock();
    // Added too late, or never: alone.
    return m_loader({file}).value(0);
}
