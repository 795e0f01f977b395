#pragma once

#include <QAbstractListModel>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include "code/pane/CodePane.h"

// The flat list of the code pane's file column (filter matches or search hits). Rows are read
// from the pane's visible files when the list draws them, so a filter matching every path costs
// the list no more than one matching a few; a new selection changes two rows.
class FlatFileRowsModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(CodePaneState* pane READ pane WRITE setPane NOTIFY paneChanged)

public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        PathRole,
        LineRole, // -1 unless a search hit
        SnippetRole,
        AdditionsRole, // -1 when absent
        DeletionsRole,
        HasCountsRole,
        IsHitRole,
        SelectedRole,
        TooltipRole,
        ShownPathRole, // the path as visibleFileName shows it
    };

    explicit FlatFileRowsModel(QObject* parent = nullptr);

    CodePaneState* pane() const { return m_pane; }
    void setPane(CodePaneState* pane);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The row of a file id, or -1.
    Q_INVOKABLE int rowOf(const QString& id) const;

Q_SIGNALS:
    void paneChanged();

private:
    void reload();
    void selectionMoved();
    const QList<ChangedFile>& files() const;

    QPointer<CodePaneState> m_pane;
    int m_count = 0;
    QString m_selected;
};
