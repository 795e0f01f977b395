#pragma once

#include "model/AccountModels.h"
#include "model/ChatModels.h"
#include "model/ProjectGroup.h"

#include <QList>
#include <QLocale>
#include <memory>
#include <optional>

// The quick-search index over the sidebar's projects, chats and machines: a snapshot taken
// when the model's lists change. For now it keeps what it was built from; the palette's
// folding and matching build on these.
class SearchIndex {
public:
    SearchIndex(QList<ProjectGroup> projects, QList<ChatThread> threads, QList<Host> hosts, QLocale locale)
        : m_projects(std::move(projects)), m_threads(std::move(threads)), m_hosts(std::move(hosts)),
          m_locale(std::move(locale))
    {
    }

    const QList<ProjectGroup>& projects() const { return m_projects; }
    const QList<ChatThread>& threads() const { return m_threads; }
    const QList<Host>& hosts() const { return m_hosts; }
    const QLocale& locale() const { return m_locale; }

private:
    QList<ProjectGroup> m_projects;
    QList<ChatThread> m_threads;
    QList<Host> m_hosts;
    QLocale m_locale;
};

// The owner keeps its last index here and clears `cached` whenever its chats, machines or
// project settings are replaced.
struct SearchIndexCache {
    std::shared_ptr<SearchIndex> cached;
};
