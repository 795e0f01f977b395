#pragma once

#include "model/ProjectGroup.h"

#include <QColor>
#include <QList>
#include <QSet>
#include <QString>
#include <functional>
#include <variant>

// One row of the sidebar's flat list: a section heading, a project header or a chat. Project and
// chat rows point into the project groups they were built from, which every row shares: a row
// costs one reference, never a copy of its records, so rebuilding and reordering stay cheap.
struct SidebarListRow {
    struct Section {
        QString id; // the project key of the section's first project
        QString title;
    };
    struct Project {
        QList<ProjectGroup> groups;
        qsizetype group = 0;
    };
    struct Thread {
        QList<ProjectGroup> groups;
        qsizetype group = 0;
        qsizetype thread = 0;
    };

    std::variant<Section, Project, Thread> value;

    static SidebarListRow section(const QString& id, const QString& title) { return {Section{id, title}}; }
    static SidebarListRow project(const QList<ProjectGroup>& groups, qsizetype group) { return {Project{groups, group}}; }
    static SidebarListRow thread(const QList<ProjectGroup>& groups, qsizetype group, qsizetype thread)
    {
        return {Thread{groups, group, thread}};
    }

    // "section:<key>", "project:<key>" or "thread:<chat id>": the list keys its rows by it.
    QString id() const;
    const Section* asSection() const { return std::get_if<Section>(&value); }
    const ProjectGroup* asProject() const
    {
        const Project* project = std::get_if<Project>(&value);
        return project ? &project->groups.at(project->group) : nullptr;
    }
    const ChatThread* asThread() const
    {
        const Thread* thread = std::get_if<Thread>(&value);
        return thread ? &thread->groups.at(thread->group).threads.at(thread->thread) : nullptr;
    }
};

// Its alternatives hold only implicitly shared Qt values: rows move as bytes.
Q_DECLARE_TYPEINFO(SidebarListRow, Q_RELOCATABLE_TYPE);

// The section a project is listed under: "Sans projet" for a machine's chats without a project,
// else its settings' section (an empty one stays empty), else "Projets".
QString sidebarSectionTitle(const ProjectGroup& group);

// A title on one line: every line break becomes a space.
QString singleLine(QString text);

// The memo from the model's project groups to the sidebar rows. It neither sorts nor filters:
// it keeps the groups' order, inserts a section row where the section title changes, and leaves
// out the chats of collapsed projects.
class SidebarRowsStore {
public:
    using Groups = std::function<const QList<ProjectGroup>&()>;

    // The cached rows while `revision` and `collapsed` are those they were built for (`groups`
    // is then not called), else rows rebuilt from `groups`.
    const QList<SidebarListRow>& rows(qint64 revision, const QSet<QString>& collapsed, const Groups& groups);

    qint64 revision() const { return m_revision; }

private:
    // -1 is never a model revision, so the first request builds.
    qint64 m_revision = -1;
    QSet<QString> m_collapsed;
    QList<SidebarListRow> m_cached;
};

// The sidebar's surface and separator colours, and the opaque mix the hover patch is painted in.
namespace SidebarMetrics {
QColor surface(bool dark);
QColor separator(bool dark);
// `base` moved towards `tint` by `fraction` (0 keeps the base, 1 gives the tint), opaque.
QColor blend(const QColor& base, const QColor& tint, double fraction);
} // namespace SidebarMetrics
