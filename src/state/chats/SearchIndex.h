#pragma once

#include "model/AccountModels.h"
#include "model/ChatModels.h"
#include "model/ProjectGroup.h"

#include <QList>
#include <QLocale>
#include <QMutex>
#include <QString>
#include <memory>
#include <optional>

// What a query found: projects and chats, each in the order the index was built with.
struct SearchMatches {
    QList<ProjectGroup> projects;
    QList<ChatThread> threads;

    bool isEmpty() const { return projects.isEmpty() && threads.isEmpty(); }
};

// The quick-search index over the sidebar's projects, chats and machines: a snapshot taken
// when the model's lists change. Every searchable field is folded once, here; a query is
// folded the same way and looked for as a literal substring. The last answer is kept, so a
// repeated query costs nothing and a longer one only rescans the previous hits.
// matches() may be called from any thread.
class SearchIndex final {
public:
    // Archived chats are left out; a chat's machine name comes from the first machine with its id.
    SearchIndex(const QList<ProjectGroup>& projects, const QList<ChatThread>& threads, const QList<Host>& hosts,
                QLocale locale);
    SearchIndex(const SearchIndex&) = delete;
    SearchIndex& operator=(const SearchIndex&) = delete;

    // Empty for a blank query or one holding U+0000 (the field separator).
    SearchMatches matches(const QString& query) const;

    const QLocale& locale() const { return m_locale; }
    // How many entries the last call of matches() compared: 0 when it answered from its cache.
    qsizetype lastScanCount() const;

    // Case distinctions removed by the locale's rules (Turkish and Azeri dotted and dotless i
    // kept apart), accents and widths kept, then canonical composition.
    static QString folded(const QString& text, const QLocale& locale);

private:
    struct ProjectEntry {
        ProjectGroup value;
        QString text;
    };
    struct ThreadEntry {
        ChatThread value;
        QString text;
    };

    QLocale m_locale;
    QList<ProjectEntry> m_projects;
    QList<ThreadEntry> m_threads;

    // The last query's answer, by entry positions; guarded by m_matchLock.
    mutable QMutex m_matchLock;
    mutable std::optional<QString> m_lastNeedle;
    mutable std::optional<SearchMatches> m_lastMatches;
    mutable QList<qsizetype> m_lastProjectEntries;
    mutable QList<qsizetype> m_lastThreadEntries;
    mutable qsizetype m_lastScanCount = 0;
};

// The owner keeps its last index here and clears `cached` whenever its chats, machines or
// project settings are replaced.
struct SearchIndexCache {
    std::shared_ptr<SearchIndex> cached;
};
