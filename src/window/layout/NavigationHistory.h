#pragma once

#include "model/ChatModels.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// The back and forward history of visited chats. Every selection appends a visit after the
// current place (dropping what lay ahead); the back and forward buttons only move the place.
// Chats archived or deleted since stay in the list and are skipped when moving.
class NavigationHistory {
public:
    const QStringList& entries() const { return m_entries; }
    int index() const { return m_index; }
    const std::optional<QString>& destination() const { return m_destination; }

    // A selection changed to `threadID`; the one a history move asked for is not a new visit.
    void recordNavigation(const std::optional<QString>& threadID);
    // The next entry from `position` in the direction of `step` naming a listed, unarchived chat.
    std::optional<int> historyIndex(int position, int step, const QList<ChatThread>& threads) const;
    // Moves one usable entry back (-1) or forward (+1): the chat to select, or nothing.
    std::optional<QString> navigate(int step, const QList<ChatThread>& threads);

private:
    QStringList m_entries;
    int m_index = -1;
    std::optional<QString> m_destination;
};
