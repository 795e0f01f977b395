/*
 * Keeps visited chat ids in a list with a current index; navigate() moves the index and leaves its
 * target pending, so that the recordNavigation() call for that id clears it instead of adding a
 * visit.
 */
#include "window/layout/NavigationHistory.h"

void NavigationHistory::recordNavigation(const std::optional<QString>& threadID)
{
    if (!threadID) return;
    if (m_destination == threadID) {
        m_destination.reset();
        return;
    }
    m_destination.reset();
    if (m_index >= 0 && m_index < m_entries.size() && m_entries.at(m_index) == *threadID) return;
    // A new visit drops the entries ahead: in A, B, C at index 0, visiting D leaves A, D.
    m_entries = m_entries.mid(0, m_index + 1);
    m_entries.append(*threadID);
    m_index = int(m_entries.size()) - 1;
}

std::optional<int> NavigationHistory::historyIndex(int position, int step, const QList<ChatThread>& threads) const
{
    if (step == 0) return std::nullopt;
    for (int i = position + step; i >= 0 && i < m_entries.size(); i += step) {
        const QString& id = m_entries.at(i);
        const bool usable = std::any_of(threads.begin(), threads.end(), [&](const ChatThread& thread) {
            return thread.id == id && !thread.archivedAt;
        });
        if (usable) return i;
    }
    return std::nullopt;
}

std::optional<QString> NavigationHistory::navigate(int step, const QList<ChatThread>& threads)
{
    const std::optional<int> found = historyIndex(m_index, step, threads);
    if (!found) return std::nullopt;
    m_index = *found;
    m_destination = m_entries.at(*found);
    return m_destination;
}
