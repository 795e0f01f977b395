#pragma once

#include "model/ProjectGroup.h"
#include "window/sidebar/SidebarRowsModel.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <optional>

class AppModel;
class ContentViewState;

// The sidebar's state (Sidebar.qml): its rows, the collapsed projects, its two menus, and what
// every control of its rows does to the window and the model. Row actions name their chat or
// project by id and act on what the model holds at that moment, so a row reused for another
// chat never acts on the one it showed before.
class SidebarState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by ContentViewState")
    Q_PROPERTY(SidebarRowsModel* rows READ rows CONSTANT)
    Q_PROPERTY(bool menuPresented READ menuPresented WRITE setMenuPresented NOTIFY changed)
    Q_PROPERTY(bool activityPresented READ activityPresented WRITE setActivityPresented NOTIFY changed)
    Q_PROPERTY(bool hasBusyChats READ hasBusyChats NOTIFY changed)
    // [{threadID, title}] of the chats with a running turn, in the model's order.
    Q_PROPERTY(QVariantList runningChats READ runningChats NOTIFY changed)
    // Clicks are ignored while the new-chat sheet creates its chat.
    Q_PROPERTY(bool enabled READ enabled NOTIFY changed)

public:
    explicit SidebarState(ContentViewState* view);

    void setModel(AppModel* model);
    SidebarRowsModel* rows() const { return m_rows; }
    const QSet<QString>& collapsedProjects() const { return m_rows->collapsed(); }

    bool menuPresented() const { return m_menuPresented; }
    void setMenuPresented(bool presented);
    bool activityPresented() const { return m_activityPresented; }
    void setActivityPresented(bool presented);
    bool hasBusyChats() const;
    QVariantList runningChats() const;
    bool enabled() const;

    // The navigation menu and the running-chats panel: each entry closes its popup first.
    Q_INVOKABLE void chooseMenuEntry(const QString& entry);
    Q_INVOKABLE void chooseRunningChat(const QString& threadID);

    // Project headers
    Q_INVOKABLE void toggleProject(const QString& projectKey);
    Q_INVOKABLE void newChatInProject(const QString& projectKey);
    Q_INVOKABLE void toggleProjectPin(const QString& projectKey);
    Q_INVOKABLE void editProject(const QString& projectKey);
    Q_INVOKABLE void setProjectSection(const QString& projectKey, const QString& section);
    Q_INVOKABLE void editProjectConnection();
    Q_INVOKABLE void archiveProject(const QString& projectKey);
    Q_INVOKABLE void removeProject(const QString& projectKey);
    // The header's popup: its main entries, or the section list. Each entry is
    // {title, symbol, action} with action "pin", "edit", "sections", "connection", "archive",
    // "remove", "back" or "section:<name>"; a divider is {divider: true}.
    Q_INVOKABLE QVariantList projectMenuEntries(const QString& projectKey, bool showingSections) const;

    // Chat rows
    Q_INVOKABLE void selectThread(const QString& threadID);
    Q_INVOKABLE void renameThread(const QString& threadID);
    Q_INVOKABLE void toggleThreadPin(const QString& threadID);
    Q_INVOKABLE void toggleThreadCloud(const QString& threadID);
    Q_INVOKABLE void deleteThread(const QString& threadID);
    // The row's popup: "rename", "pin", "cloud", a divider, "delete".
    Q_INVOKABLE QVariantList threadMenuEntries(const QString& threadID) const;

    std::optional<ProjectGroup> project(const QString& projectKey) const;
    std::optional<ChatThread> thread(const QString& threadID) const;

Q_SIGNALS:
    void changed();

private:
    void viewChanged();
    void saveConfiguration(const ProjectGroup& group, const std::function<void(ProjectConfiguration&)>& change);

    ContentViewState* m_view;
    QPointer<AppModel> m_model;
    SidebarRowsModel* m_rows;
    bool m_menuPresented = false;
    bool m_activityPresented = false;
    QSet<QString> m_busy;
    bool m_enabled = true;
};
