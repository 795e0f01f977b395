#pragma once

#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <list>
#include <optional>

// A cache that may drop entries at any time: the least recently used entries go first once
// the total cost or the number of entries passes its limit. An entry costing more than the whole
// budget is not kept. Safe to use from several threads.
template <typename Key, typename Value>
class LruCache {
public:
    LruCache(qint64 costLimit, qsizetype countLimit) : m_costLimit(costLimit), m_countLimit(countLimit) {}

    std::optional<Value> value(const Key& key)
    {
        QMutexLocker lock(&m_lock);
        const auto found = m_index.constFind(key);
        if (found == m_index.constEnd()) {
            ++m_misses;
            return std::nullopt;
        }
        ++m_hits;
        m_entries.splice(m_entries.begin(), m_entries, *found);
        return (*found)->value;
    }

    // Replaces any entry under the same key.
    void insert(const Key& key, Value value, qint64 cost)
    {
        QMutexLocker lock(&m_lock);
        removeLocked(key);
        if (cost > m_costLimit || m_countLimit <= 0) return;
        m_entries.push_front(Entry{key, std::move(value), cost});
        m_index.insert(key, m_entries.begin());
        m_totalCost += cost;
        while (m_totalCost > m_costLimit || qsizetype(m_entries.size()) > m_countLimit) {
            const Entry& oldest = m_entries.back();
            m_totalCost -= oldest.cost;
            m_index.remove(oldest.key);
            m_entries.pop_back();
        }
    }

    void remove(const Key& key)
    {
        QMutexLocker lock(&m_lock);
        removeLocked(key);
    }

    void clear()
    {
        QMutexLocker lock(&m_lock);
        m_entries.clear();
        m_index.clear();
        m_totalCost = 0;
    }

    qsizetype count() const
    {
        QMutexLocker lock(&m_lock);
        return qsizetype(m_entries.size());
    }
    qint64 totalCost() const
    {
        QMutexLocker lock(&m_lock);
        return m_totalCost;
    }
    // Lookups that found an entry and lookups that did not, since the cache was made.
    qint64 hits() const
    {
        QMutexLocker lock(&m_lock);
        return m_hits;
    }
    qint64 misses() const
    {
        QMutexLocker lock(&m_lock);
        return m_misses;
    }
    void resetStatistics()
    {
        QMutexLocker lock(&m_lock);
        m_hits = m_misses = 0;
    }

private:
    struct Entry {
        Key key;
        Value value;
        qint64 cost = 0;
    };
    using Iterator = typename std::list<Entry>::iterator;

    void removeLocked(const Key& key)
    {
        const auto found = m_index.find(key);
        if (found == m_index.end()) return;
        m_totalCost -= (*found)->cost;
        m_entries.erase(*found);
        m_index.erase(found);
    }

    const qint64 m_costLimit;
    const qsizetype m_countLimit;
    mutable QMutex m_lock;
    std::list<Entry> m_entries;
    QHash<Key, Iterator> m_index;
    qint64 m_totalCost = 0;
    qint64 m_hits = 0;
    qint64 m_misses = 0;
};
