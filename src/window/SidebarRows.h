#pragma once

#include "model/ProjectGroup.h"

#include <QColor>
#include <QList>
#include <QSet>
#include <QString>
#include <functional>
#include <variant>

// One row of the sidebar's flat list: a section heading, a project header or a chat.
struct SidebarListRow {
    struct Section {
        QString id; // the project key of the section's first project
        QString title;
    };

    std::variant<Section, ProjectGroup, ChatThread> value;

    static SidebarListRow section(const QString& id, const QString& title) { return {Section{id, title}}; }
    static SidebarListRow project(const ProjectGroup& group) { return {group}; }
    static SidebarListRow thread(const ChatThread& thread) { return {thread}; }

    // "section:<key>", "project:<key>" or "thread:<chat id>": the list keys its rows by it.
    QString id() const;
    const Section* asSection() const { return std::get_if<Section>(&value); }
    const ProjectGroup* asProject() const { return std::get_if<ProjectGroup>(&value); }
    const ChatThread* asThread() const { return std::get_if<ChatThread>(&value); }
};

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
