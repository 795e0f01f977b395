#pragma once

#include "window/transcript/TranscriptRow.h"

#include <QAbstractListModel>

Q_DECLARE_METATYPE(TurnChanges)
Q_DECLARE_METATYPE(ActivityTimelineDisplayItem)

// The transcript's rows as the list view scrolls through them, keyed by row id. A new row list
// is applied as the difference of ids (rows removed, inserted or moved, and changed in place),
// so an older page is an insertion at the top, a new message one at the end and a live row
// that becomes its turn's header a change of one row; only another chat replaces everything.
class TranscriptRowsModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        RowIDRole = Qt::UserRole + 1,
        KindRole, // "date", "message", "liveActivity", "activityHeader", "activityItem", "changes"
        DateRole, // seconds since 1970: the day's first message, or the message's own time
        ShowsLineRole,
        MessageIDRole, // the message's id; the turn's user message id for turn rows
        MessageRoleRole,
        TextRole,
        ChangesRole,
        ItemRole,
    };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<TranscriptRow>& rows() const { return m_rows; }
    // `scope` names what the rows belong to (the chat); a new scope resets the list.
    void apply(QList<TranscriptRow> rows, const QString& scope);
    // Row index of a row id, or -1.
    Q_INVOKABLE int indexOf(const QString& rowID) const;

    static QString kindText(TranscriptRow::Kind kind);

private:
    QList<TranscriptRow> m_rows;
    QString m_scope;
};
