#pragma once

#include "window/sidebar/SidebarRows.h"

#include <QAbstractListModel>
#include <QHash>
#include <QPointer>
#include <QSet>

class AppModel;

// The sidebar's list: the rows of SidebarRowsStore, each rebuild applied to the view as the
// difference by row id (removals, moves, insertions, changed rows), never as a reset, so the
// list keeps its scroll position and its delegates. Busy, selected and cloud marks are not part
// of the rows: each change of one reaches its one row as dataChanged.
class SidebarRowsModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        KindRole = Qt::UserRole + 1, // "section", "project" or "thread"
        RowIDRole,
        TitleRole,             // one line: line breaks become spaces
        // Sections
        ShowsNewChatRole,      // the "Sans projet" section's new-chat button
        // Projects
        ProjectKeyRole,
        HostIDRole,
        HostNameRole,
        SSHAliasRole,          // "" for this machine
        DirectoryRole,
        IsRemoteRole,
        IsNoProjectRole,       // the machine's chats without a project folder ("/")
        ProjectPinnedRole,
        SectionRole,           // the settings' section, "Projets" without settings
        CollapsedRole,
        // The header's chevron: "chevron.down" open, "chevron.right" collapsed, "" for a project
        // without chats, which has nothing to open.
        ChevronRole,
        // Chats
        ThreadIDRole,
        WorkDirectoryRole,
        WorktreeBranchRole,    // "" without a worktree
        IsPinnedRole,
        ReadyRole,
        BusyRole,
        SelectedRole,
        CloudRequestedRole,
        ToolTipRole,           // project: "machine · folder"; chat: its folder, after "branch · "
    };

    explicit SidebarRowsModel(QObject* parent = nullptr);

    // The model whose project groups are listed; nullptr lists nothing.
    void setModel(AppModel* model);
    AppModel* model() const;
    // Collapsed project keys: their chats are left out.
    void setCollapsed(const QSet<QString>& collapsed);
    const QSet<QString>& collapsed() const { return m_collapsed; }
    // The chat drawn as selected, if any.
    void setSelectedThreadID(const QString& id);

    const QList<SidebarListRow>& rows() const { return m_rows; }
    // The row of a row id, or -1.
    int rowOf(const QString& rowID) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Brings the rows in line with the store: what changed, as row signals.
    void refresh();
    // Applies `rows` as the difference from the rows shown (exposed for tests).
    void apply(const QList<SidebarListRow>& rows);

private:
    void busyMayHaveChanged(const QString& threadID);
    void cloudRequestsChanged();
    void threadRowChanged(const QString& threadID, const QList<int>& roles);
    void ensureIndex() const;

    QPointer<AppModel> m_model;
    SidebarRowsStore m_store;
    QSet<QString> m_collapsed;
    QString m_selectedThreadID;
    QSet<QString> m_busy;
    QSet<QString> m_cloudRequested;
    QList<SidebarListRow> m_rows;
    int threadRow(const QString& threadID) const;

    // Row id → row (chats: chat id → row), rebuilt on first use after the rows changed.
    mutable QHash<QString, int> m_index;
    mutable QHash<QString, int> m_threadIndex;
    mutable bool m_indexStale = true;
};
