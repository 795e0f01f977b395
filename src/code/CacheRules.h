#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <algorithm>
#include <limits>

// The rules the code caches share. Entries are values with `lastAccess` (monotonic seconds) and
// `cost` (estimated bytes), in a QHash keyed by text.
namespace CacheRules {

// Drops the entries last used more than `retention` seconds before `at`.
template <typename Entries>
void dropIdle(Entries& entries, double at, double retention)
{
    for (auto it = entries.begin(); it != entries.end();) {
        if (at - it->lastAccess > retention) it = entries.erase(it);
        else ++it;
    }
}

// Drops the least recently used entries (ties in their hash order) until at most `maxCount`
// remain and their costs total at most `maxCost`.
template <typename Entries>
void trim(Entries& entries, qint64 maxCost, qsizetype maxCount = std::numeric_limits<qsizetype>::max())
{
    qint64 total = 0;
    for (const auto& entry : entries) total += entry.cost;
    if (total <= maxCost && entries.size() <= maxCount) return;
    QList<std::pair<double, QString>> order;
    order.reserve(entries.size());
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) order.append({it->lastAccess, it.key()});
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& entry : order) {
        if (total <= maxCost && entries.size() <= maxCount) break;
        total -= entries.value(entry.second).cost;
        entries.remove(entry.second);
    }
}

// Removes every key that begins with `prefix` (a folder's keys all share its prefix).
template <typename Hash>
void removePrefixed(Hash& hash, const QString& prefix)
{
    for (auto it = hash.begin(); it != hash.end();) {
        if (it.key().startsWith(prefix)) it = hash.erase(it);
        else ++it;
    }
}

} // namespace CacheRules
