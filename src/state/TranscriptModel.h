#pragma once

#include <QAbstractListModel>

class AppModel;

// The loaded messages of the selected chat, oldest first, as the transcript view scrolls
// through them. It reads the model's `messages`; the model tells it when rows are replaced or
// when an older page is put in front.
class TranscriptModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role { IDRole = Qt::UserRole + 1, RoleRole, TextRole, CreatedAtRole };

    explicit TranscriptModel(AppModel* model);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    friend class AppModel;
    void beginReset() { beginResetModel(); }
    void endReset() { endResetModel(); }
    void beginPrepend(int count) { beginInsertRows(QModelIndex(), 0, count - 1); }
    void endPrepend() { endInsertRows(); }

    AppModel* m_model;
};
