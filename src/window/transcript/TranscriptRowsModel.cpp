/*
 * Presents a list of transcript rows to a Qt view and turns each new list into the model signals
 * that lead to it from the old one. apply is the one place that writes the rows and their scope;
 * the other methods read them. Old and new rows are matched by id alone, so ids must be unique
 * within a list.
 */
#include "window/transcript/TranscriptRowsModel.h"

int TranscriptRowsModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

QString TranscriptRowsModel::kindText(TranscriptRow::Kind kind)
{
    using Kind = TranscriptRow::Kind;
    switch (kind) {
    case Kind::date:
        return QStringLiteral("date");
    case Kind::message:
        return QStringLiteral("message");
    case Kind::liveActivity:
        return QStringLiteral("liveActivity");
    case Kind::activityHeader:
        return QStringLiteral("activityHeader");
    case Kind::activityItem:
        return QStringLiteral("activityItem");
    case Kind::changes:
        return QStringLiteral("changes");
    }
    return QString();
}

QVariant TranscriptRowsModel::data(const QModelIndex& index, int role) const
{
    // Refuses invalid, child and out-of-range indexes, so at() below stays within the list.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const TranscriptRow& row = m_rows.at(index.row());
    using Kind = TranscriptRow::Kind;
    switch (role) {
    case RowIDRole:
        return row.id();
    case KindRole:
        return kindText(row.kind);
    case DateRole:
        return row.kind == Kind::date ? row.date.secondsSince1970 : row.message.createdAt.secondsSince1970;
    case ShowsLineRole:
        return row.showsLine;
    case MessageIDRole:
        // The id sits in a field that depends on the kind; the default serves liveActivity and
        // activityItem.
        switch (row.kind) {
        case Kind::message:
            return row.message.id;
        case Kind::activityHeader:
        case Kind::changes:
            return row.changes.messageID;
        case Kind::date:
            return row.dateID;
        default:
            return row.messageID;
        }
    case MessageRoleRole:
        return row.message.role;
    case TextRole:
        return row.message.text;
    case ChangesRole:
        return row.kind == Kind::activityHeader || row.kind == Kind::changes ? QVariant::fromValue(row.changes)
                                                                             : QVariant();
    case ItemRole:
        return row.item ? QVariant::fromValue(*row.item) : QVariant();
    default:
        return {};
    }
}

QHash<int, QByteArray> TranscriptRowsModel::roleNames() const
{
    return {{RowIDRole, "rowID"},         {KindRole, "kind"},           {DateRole, "date"},
            {ShowsLineRole, "showsLine"}, {MessageIDRole, "messageID"}, {MessageRoleRole, "role"},
            {TextRole, "text"},           {ChangesRole, "changes"},     {ItemRole, "item"}};
}

int TranscriptRowsModel::indexOf(const QString& rowID) const
{
    // Searched from the end, so recent rows are found in few steps.
    for (qsizetype i = m_rows.size() - 1; i >= 0; --i)
        if (m_rows[i].id() == rowID) return int(i);
    return -1;
}

void TranscriptRowsModel::apply(QList<TranscriptRow> rows, const QString& scope)
{
    if (scope != m_scope) {
        beginResetModel();
        m_rows = std::move(rows);
        m_scope = scope;
        endResetModel();
        return;
    }

    QStringList newIDs;
    newIDs.reserve(rows.size());
    for (const TranscriptRow& row : rows) newIDs.append(row.id());
    const QSet<QString> wanted(newIDs.begin(), newIDs.end());

    // Rows that are gone, removed in runs from the end.
    QStringList currentIDs;
    currentIDs.reserve(m_rows.size());
    for (const TranscriptRow& row : std::as_const(m_rows)) currentIDs.append(row.id());
    // Going down keeps the indexes still to visit unshifted. Held a b c d and wanted a d: d stays,
    // b and c go as one run (rows 1 to 2), then a stays.
    for (qsizetype end = m_rows.size(); end > 0;) {
        if (wanted.contains(currentIDs[end - 1])) {
            --end;
            continue;
        }
        qsizetype start = end - 1;
        while (start > 0 && !wanted.contains(currentIDs[start - 1])) --start;
        // Qt wants the last row itself, not one past it, hence end - 1.
        beginRemoveRows(QModelIndex(), int(start), int(end - 1));
        m_rows.remove(start, end - start);
        currentIDs.remove(start, end - start);
        endRemoveRows();
        end = start;
    }

    // Then, in the new order: rows changed in place, runs of new rows, rows moved up.
    const QSet<QString> present(currentIDs.begin(), currentIDs.end());
    // Rows before i already equal the new list, and the held rows from i on are all still wanted.
    // Held a c and new a b c: a matches, b is inserted at 1, c matches at 2.
    for (qsizetype i = 0; i < rows.size();) {
        if (i < m_rows.size() && currentIDs[i] == newIDs[i]) {
            if (!(m_rows[i] == rows[i])) {
                m_rows[i] = rows[i];
                const QModelIndex changed = index(int(i));
                Q_EMIT dataChanged(changed, changed);
            }
            ++i;
            continue;
        }
        // Positions before i are settled and i itself did not match, so the search starts after i.
        const qsizetype from = present.contains(newIDs[i]) ? currentIDs.indexOf(newIDs[i], i + 1) : -1;
        if (from < 0) {
            qsizetype end = i + 1;
            while (end < rows.size() && !present.contains(newIDs[end])) ++end;
            beginInsertRows(QModelIndex(), int(i), int(end - 1));
            m_rows = m_rows.mid(0, i) + rows.mid(i, end - i) + m_rows.mid(i);
            currentIDs = currentIDs.mid(0, i) + newIDs.mid(i, end - i) + currentIDs.mid(i);
            endInsertRows();
            i = end;
            continue;
        }
        // The move always goes up (from is greater than i), so i is both Qt's destination and the
        // row's final index. i is not advanced: the next pass finds the ids equal and reports
        // changed contents, if any.
        beginMoveRows(QModelIndex(), int(from), int(from), QModelIndex(), int(i));
        m_rows.move(from, i);
        currentIDs.move(from, i);
        endMoveRows();
    }
}
