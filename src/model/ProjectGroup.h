#pragma once

#include "model/AccountModels.h"
#include "model/ChatModels.h"

#include <QList>
#include <QString>
#include <optional>

// One project of the sidebar: one folder on one machine, with its chats (pinned first, then
// latest activity first, then by id). Directory "/" holds the machine's chats without a project.
struct ProjectGroup {
    Host host;
    QString directory;
    QList<ChatThread> threads;
    std::optional<ProjectConfiguration> configuration;

    // host.id + ":" + directory.
    QString id() const;
    // The machine's name for "/", else the configured name, else the folder's name (or the
    // worktree's source folder with " · worktree").
    QString title() const;
};

// The sidebar's projects: for every machine a "/" group, a group for its working folder and one
// per configured or used folder, minus hidden configurations; archived chats and chats of
// machines not in `hosts` are left out. Texts compare canonically (NFC), ordered by scalar value.
// `previous`, the groups made before the last change, only saves work: a group whose chats are
// all as they were shares its list of chats instead of copying ten thousand records again.
QList<ProjectGroup> groupProjects(const QList<Host>& hosts, const QList<ChatThread>& threads,
                                  const QList<ProjectConfiguration>& configurations,
                                  const QList<ProjectGroup>& previous = {});

// The owner computes the groups at most once per change of its chats, machines or settings,
// and clears `cached` on every such change.
struct ProjectGroupsCache {
    std::optional<QList<ProjectGroup>> cached;
    // What `cached` held before it was last cleared, for the next grouping to share from.
    QList<ProjectGroup> previous;

    void clear()
    {
        if (cached) previous = std::move(*cached);
        cached.reset();
    }
};

// The selected chat, remembered until the owner clears `cached` when its chat list changes.
struct SelectedThreadCache {
    std::optional<ChatThread> cached;

    std::optional<ChatThread> selected(const std::optional<QString>& id, const QList<ChatThread>& threads);
};
