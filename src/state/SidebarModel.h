#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QString>

class AppModel;

// The sidebar's rows: each project of the model's `projectGroups`, followed by its chats. Rebuilt
// lazily, on the first read after the chats, machines or project settings were replaced.
class SidebarModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        KindRole = Qt::UserRole + 1, // "project" or "chat"
        ProjectIDRole,
        TitleRole,
        HostIDRole,
        DirectoryRole,
        ThreadIDRole,
        IsPinnedRole,
        IsReadyRole,
        IsBusyRole,
        UpdatedAtRole,
    };

    explicit SidebarModel(AppModel* model);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    struct Row {
        int group = 0;
        int thread = -1; // -1 for the project row
    };

    void invalidate();
    void chatStateChanged(const QString& threadID);
    void ensureRows() const;

    AppModel* m_model;
    mutable QList<Row> m_rows;
    mutable bool m_stale = true;
};
