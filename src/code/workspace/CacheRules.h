#pragma once

#include "platform/Clock.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>
#include <algorithm>
#include <functional>
#include <limits>
#include <optional>

// The rules the code caches share. All of it runs on the main thread.
namespace CacheRules {

// The time the caches measure with: monotonic seconds of the shared clock.
inline double now()
{
    return Clock::shared().monotonic();
}

// A cached value with its times (monotonic seconds) and estimated cost in bytes.
template <typename Value>
struct Entry {
    Value value;
    double fetchedAt = 0;
    double lastAccess = 0;
    qint64 cost = 0;
};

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

// Runs `call` every `seconds` through the shared clock for as long as `context` lives.
inline void repeatEvery(double seconds, QObject* context, std::function<void()> call)
{
    Clock::shared().after(seconds, context, [seconds, context, call] {
        call();
        repeatEvery(seconds, context, call);
    });
}

// The loads a cache runs, one per key: later requests join the running one, and a load whose
// flight was removed or replaced, or whose generation was moved on by an invalidation, finishes
// into nothing.
template <typename Completion>
class Flights {
public:
    // Adds the completion to the running load of `key`; false when there is none.
    bool join(const QString& key, Completion& completion)
    {
        const auto flight = m_flights.find(key);
        if (flight == m_flights.end()) return false;
        if (completion) flight->completions.append(std::move(completion));
        return true;
    }
    // Registers a new load of `key` under the current generation of `generationKey`.
    QUuid start(const QString& key, const QString& generationKey, Completion completion)
    {
        Flight flight{QUuid::createUuid(), m_generations.value(generationKey), {}};
        if (completion) flight.completions.append(std::move(completion));
        const QUuid id = flight.id;
        m_flights.insert(key, std::move(flight));
        return id;
    }
    // The completions waiting on load `id`, when it is still wanted; the flight ends.
    std::optional<QList<Completion>> finish(const QString& key, const QString& generationKey, const QUuid& id)
    {
        const auto flight = m_flights.constFind(key);
        if (flight == m_flights.constEnd() || flight->id != id || flight->generation != m_generations.value(generationKey))
            return std::nullopt;
        QList<Completion> completions = flight->completions;
        m_flights.erase(flight);
        return completions;
    }
    // The completions waiting on load `id` while it is still wanted; the flight goes on.
    std::optional<QList<Completion>> waiting(const QString& key, const QString& generationKey, const QUuid& id) const
    {
        const auto flight = m_flights.constFind(key);
        if (flight == m_flights.constEnd() || flight->id != id || flight->generation != m_generations.value(generationKey))
            return std::nullopt;
        return flight->completions;
    }
    bool contains(const QString& key) const { return m_flights.contains(key); }
    void remove(const QString& key) { m_flights.remove(key); }
    void removePrefixed(const QString& prefix) { CacheRules::removePrefixed(m_flights, prefix); }
    // Makes every load started so far under `generationKey` finish into nothing.
    void advance(const QString& generationKey) { ++m_generations[generationKey]; }
    QStringList keys() const { return m_flights.keys(); }
    qsizetype size() const { return m_flights.size(); }

private:
    struct Flight {
        QUuid id;
        qint64 generation = 0;
        QList<Completion> completions;
    };
    QHash<QString, Flight> m_flights;
    QHash<QString, qint64> m_generations; // absent = 0; only grows
};

} // namespace CacheRules
