/*
 * Shows the model's loaded messages as a flat list without keeping a copy: a row number is
 * directly an index into `messages()`. The messages must therefore be replaced or prepended
 * between the matching begin and end calls, or views would work with a wrong row count.
 */
#include "state/TranscriptModel.h"

#include "state/AppModel.h"

TranscriptModel::TranscriptModel(AppModel* model) : QAbstractListModel(model), m_model(model) {}

int TranscriptModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_model->messages().size());
}

QVariant TranscriptModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const ChatMessage& message = m_model->messages().at(index.row());
    switch (role) {
    case IDRole:
        return message.id;
    case RoleRole:
        return message.role;
    case Qt::DisplayRole:
    case TextRole:
        return message.text;
    case CreatedAtRole:
        return message.createdAt.secondsSince1970;
    default:
        return {};
    }
}

QHash<int, QByteArray> TranscriptModel::roleNames() const
{
    return {{IDRole, "messageID"}, {RoleRole, "role"}, {TextRole, "text"}, {CreatedAtRole, "createdAt"}};
}
