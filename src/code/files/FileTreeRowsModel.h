#pragma once

#include "code/workspace/FileTree.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QtQml/qqmlregistration.h>
#include <limits>

#include "code/pane/CodePane.h"

// The tree rows of the code pane's file column, read from the pane's rows without a copy. A
// folder toggled here removes or inserts only its descendants' rows, a new selection changes
// two rows, and new rows that continue a short list as shown (a large listing arriving after
// its first rows) are inserted after it, so the list keeps its place and its delegates; any
// other change of the pane's rows resets it.
class FileTreeRowsModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(CodePaneState* pane READ pane WRITE setPane NOTIFY paneChanged)

public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        NameRole,
        DepthRole,
        FolderRole,
        CollapsedRole,
        SelectedRole,
        PathRole,
        AdditionsRole, // -1 when absent
        DeletionsRole,
        TooltipRole,
        LeadingPaddingRole,
    };

    explicit FileTreeRowsModel(QObject* parent = nullptr);

    CodePaneState* pane() const { return m_pane; }
    void setPane(CodePaneState* pane);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Collapses an open folder or opens a collapsed one.
    Q_INVOKABLE void toggleFolder(int row);
    // The row of a node id, or -1.
    Q_INVOKABLE int rowOf(const QString& id) const;
    // Where the indentation guides of a row at `depth` stand, from its leading edge, short of
    // `limit`: however deep the row, no more lines than its indentation shows.
    static QList<double> guideOffsets(int depth, double limit = std::numeric_limits<double>::infinity());
    static double leadingPadding(int depth, bool folder) { return 15.0 * depth + (folder ? 7 : 8); }

Q_SIGNALS:
    void paneChanged();

private:
    struct ShownRow {
        QString id;
        QString name;
        qint64 depth = 0;
        bool folder = false;
        bool operator==(const ShownRow&) const = default;
    };
    static ShownRow shownRow(const FlatFileTreeRow& row);
    void reload();
    // The rows as announced, kept while the list is short enough to compare at each change.
    void remember();
    // Whether the pane's rows begin with the rows as announced.
    bool continuesShownRows() const;
    void selectionMoved();

    QPointer<CodePaneState> m_pane;
    int m_count = 0; // the pane's row count as last announced to the views
    QString m_selected;
    std::optional<QList<ShownRow>> m_shown; // none: too many to compare, or unknown
};
