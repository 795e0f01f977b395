/*
 * Holds one file's diff as indexed list entries and answers what a view asks about each one.
 * setDiff() or setPreview() replaces the lists, and extend() swaps in longer ones once continues()
 * has agreed. Lookups turn an entry into a line or row according to the layout, then into a side
 * and number, and that location's key is what joins a line to its comments. In split layout entry
 * 0 is the column header, so row indexes trail entry indexes by one throughout.
 */
#include "code/diff/DiffEntries.h"

#include <QJSValue>
#include <algorithm>

namespace {
// These spellings are also the start of a location's key, so a comment is found only if its side
// is written the same way.
const QString oldSide = QStringLiteral("old");
const QString newSide = QStringLiteral("new");

bool startsHunk(const std::optional<QString>& heading)
{
    // A heading that starts with "@@" makes its row an omission entry; other headings stay plain
    // headings.
    return heading && heading->startsWith(QLatin1String("@@"));
}
} // namespace

void DiffEntries::setDiff(const QList<DiffDisplayLine>& lines, const std::optional<QList<SplitDiffRow>>& rows,
                          const std::optional<DiffPresentationMetrics>& metrics)
{
    m_lines = lines;
    // Rows have to be settled before the metrics, which are measured from both members when none
    // are given.
    m_rows = rows ? *rows : splitDiffRows(lines);
    m_metrics = metrics ? *metrics : DiffPresentationMetrics(m_lines, m_rows);
    // The editor is remembered by entry index, which means nothing once the lists are replaced.
    closeEditor();
}

void DiffEntries::setPreview(const FilePreview& preview)
{
    // Rows or metrics the preview lacks are worked out in setDiff().
    if (preview.diffLines) setDiff(*preview.diffLines, preview.splitRows, preview.diffMetrics);
    else setDiff({}, QList<SplitDiffRow>(), DiffPresentationMetrics());
    // Without diff lines the series becomes null, so continues() refuses the next preview and it
    // has to go through setPreview().
    m_series = preview.diffLines ? preview.series : QUuid();
    m_partial = preview.diffLines && preview.partial;
}

bool DiffEntries::continues(const FilePreview& preview) const
{
    // Only the series and the sizes are compared, not the lines themselves. The three optionals
    // are tested here because extend() dereferences them unchecked.
    return !m_series.isNull() && preview.series == m_series && preview.diffLines && preview.splitRows
        && preview.diffMetrics && preview.diffLines->size() >= m_lines.size() && preview.splitRows->size() >= m_rows.size();
}

void DiffEntries::extend(const FilePreview& preview)
{
    // Call only after continues() returned true for this preview. The editor is left open because
    // entries already shown keep their indexes when the lists only grow at the end.
    m_lines = *preview.diffLines;
    m_rows = *preview.splitRows;
    m_metrics = *preview.diffMetrics;
    m_partial = preview.partial;
}

qsizetype DiffEntries::countOf(const FilePreview& preview) const
{
    // The column header counts even when there are no rows, so a split preview has at least one
    // entry, matching count().
    if (m_layout == Layout::split) return (preview.splitRows ? preview.splitRows->size() : 0) + 1;
    return preview.diffLines ? preview.diffLines->size() : 0;
}

void DiffEntries::setLayout(Layout layout)
{
    if (m_layout == layout) return;
    m_layout = layout;
    closeEditor(); // the other layout is another view: it opens with no editor
}

bool DiffEntries::setComments(const QList<ReviewComment>& comments)
{
    QList<ReviewComment> mine;
    // The filter uses the path held at this moment, so setFilePath() has to come before the
    // comments.
    for (const ReviewComment& comment : comments)
        if (comment.filePath == m_filePath) mine.append(comment);
    // List equality includes order, so the same comments in another order count as a change.
    if (mine == m_comments) return false;
    m_comments = mine;
    m_commentsByLocation.clear();
    for (const ReviewComment& comment : std::as_const(m_comments))
        m_commentsByLocation[DiffLocation{comment.side, comment.lineNumber}.key()].append(comment);
    return true;
}

qsizetype DiffEntries::count() const
{
    return m_layout == Layout::split ? m_rows.size() + 1 : m_lines.size();
}

DiffEntries::Kind DiffEntries::kind(qsizetype entry) const
{
    if (m_layout == Layout::unified) {
        const DiffDisplayLine& line = m_lines.at(entry);
        return line.kind == DiffDisplayLine::Kind::hunk ? Kind::omission : Kind::line;
    }
    // The header has no row behind it, so it must be answered before entry - 1 is used as an
    // index.
    if (entry == 0) return Kind::columns;
    const SplitDiffRow& row = m_rows.at(entry - 1);
    if (startsHunk(row.heading)) return Kind::omission;
    return row.heading ? Kind::heading : Kind::cells;
}

QString DiffEntries::rowID(qsizetype entry) const
{
    if (m_layout == Layout::split && entry == 0) return QString();
    const bool hunk = m_layout == Layout::unified ? m_lines.at(entry).kind == DiffDisplayLine::Kind::hunk
                                                  : startsHunk(m_rows.at(entry - 1).heading);
    // The number is the row's index, not the entry's: split entry 3 gives "row:2" or "hunk:2".
    return (hunk ? QStringLiteral("hunk:") : QStringLiteral("row:")) + QString::number(rowIndex(entry));
}

QList<qsizetype> DiffEntries::hunkEntries() const
{
    if (m_layout == Layout::unified) return m_metrics.unifiedHunks;
    QList<qsizetype> entries;
    entries.reserve(m_metrics.splitHunks.size());
    // Split metrics count rows, so hunks at rows 0 and 7 become entries 1 and 8; the unified
    // indexes already are entries.
    for (qsizetype row : m_metrics.splitHunks) entries.append(row + 1);
    return entries;
}

qint64 DiffEntries::omission(qsizetype entry) const
{
    // value() falls back to a default where nothing is recorded, which also covers the split
    // header's index of -1.
    return m_layout == Layout::unified ? m_metrics.unifiedOmissions.value(entry)
                                       : m_metrics.splitOmissions.value(entry - 1);
}

// The pointer leads into m_lines or m_rows, so it must not be kept across setDiff() or extend().
// It is null out of range, on the split header and for an empty cell.
const DiffDisplayLine* DiffEntries::line(qsizetype entry, const QString& side) const
{
    if (entry < 0 || entry >= count()) return nullptr;
    if (m_layout == Layout::unified) return &m_lines.at(entry);
    if (entry == 0) return nullptr;
    const SplitDiffRow& row = m_rows.at(entry - 1);
    // In split layout, whatever is not "new" reads the old cell.
    const std::optional<DiffDisplayLine>& cell = side == newSide ? row.newLine : row.oldLine;
    return cell ? &*cell : nullptr;
}

std::optional<DiffLocation> DiffEntries::unifiedLocation(const DiffDisplayLine& line)
{
    // A context line numbered 10 before and 12 after is located at "new:12"; a deleted line with
    // only an old number 10 is at "old:10".
    if (line.newNumber) return DiffLocation{newSide, *line.newNumber};
    if (line.oldNumber) return DiffLocation{oldSide, *line.oldNumber};
    return std::nullopt;
}

std::optional<DiffLocation> DiffEntries::location(qsizetype entry, const QString& side) const
{
    const DiffDisplayLine* shown = line(entry, side);
    if (!shown) return std::nullopt;
    if (m_layout == Layout::unified) return unifiedLocation(*shown);
    const std::optional<qint64>& number = side == newSide ? shown->newNumber : shown->oldNumber;
    if (!number) return std::nullopt;
    // The side is normalised to one of the two constants, so the key matches however the caller
    // named the left cell.
    return DiffLocation{side == newSide ? newSide : oldSide, *number};
}

QList<ReviewComment> DiffEntries::commentsAt(qsizetype entry, const QString& side) const
{
    const std::optional<DiffLocation> at = location(entry, side);
    return at ? m_commentsByLocation.value(at->key()) : QList<ReviewComment>();
}

bool DiffEntries::openEditor(qsizetype entry, const QString& side)
{
    const std::optional<DiffLocation> at = location(entry, side);
    // On failure an editor open elsewhere stays open.
    if (!at) return false;
    m_editingEntry = entry;
    // The side comes from the location found, so in unified layout it is "new" or "old" whatever
    // the caller passed.
    m_editingSide = m_layout == Layout::split ? at->side : QString(at->side);
    return true;
}

void DiffEntries::closeEditor()
{
    m_editingEntry = -1;
    m_editingSide.clear();
}

double DiffEntries::unifiedContentWidth(double availableWidth, qint64 columns)
{
    // With 500 available and 100 columns this gives max(500, 870) = 870, wider than the view.
    return std::max(availableWidth, double(columns) * 8 + 70);
}

double DiffEntries::splitColumnWidth(double availableWidth, qint64 columns)
{
    // With 1001 available and 40 columns this gives max(500, 220, 390) = 500. With 301 the floor
    // of 220 wins over 150, and the content grows to 441.
    return std::max({(availableWidth - 1) / 2, 220.0, double(columns) * 8 + 70});
}

double DiffEntries::contentWidth() const
{
    if (m_layout == Layout::unified) return unifiedContentWidth(m_availableWidth, m_metrics.unifiedMaxColumns);
    // Adds back the 1 that splitColumnWidth() took off before halving.
    return 2 * columnWidth() + 1;
}

double DiffEntries::columnWidth() const
{
    return splitColumnWidth(m_availableWidth, m_metrics.splitMaxColumns);
}

QString DiffEntries::kindName(DiffDisplayLine::Kind kind)
{
    switch (kind) {
    case DiffDisplayLine::Kind::header: return QStringLiteral("header");
    case DiffDisplayLine::Kind::hunk: return QStringLiteral("hunk");
    case DiffDisplayLine::Kind::context: return QStringLiteral("context");
    case DiffDisplayLine::Kind::addition: return QStringLiteral("addition");
    case DiffDisplayLine::Kind::deletion: return QStringLiteral("deletion");
    }
    return QString();
}

QVariantList DiffEntries::commentList(qsizetype entry, const QString& side) const
{
    QVariantList list;
    for (const ReviewComment& comment : commentsAt(entry, side))
        list.append(QVariantMap{{QStringLiteral("id"), comment.id}, {QStringLiteral("text"), comment.text}});
    return list;
}

QVariant DiffEntries::data(qsizetype entry, int role) const
{
    // kind(), rowID() and the text lookup index their lists without a check, so this test is what
    // guards them.
    if (entry < 0 || entry >= count()) return {};
    const bool split = m_layout == Layout::split;
    // line() ignores the side in unified layout, so the same roles serve the unified line and the
    // split left cell.
    const QString leftSide = split ? oldSide : QString();
    switch (role) {
    case KindRole: {
        // Indexed by the value of Kind, so the order must follow that enum's declaration.
        static const QString names[] = {QStringLiteral("columns"), QStringLiteral("omission"), QStringLiteral("heading"),
                                        QStringLiteral("line"), QStringLiteral("cells")};
        return names[int(kind(entry))];
    }
    case RowIDRole: return rowID(entry);
    case LineKindRole: {
        const DiffDisplayLine* shown = line(entry, leftSide);
        return shown ? kindName(shown->kind) : QString();
    }
    case NumberRole: {
        const std::optional<DiffLocation> at = location(entry, leftSide);
        return at ? at->number : qint64(-1);
    }
    case TextRole: {
        // In split layout this is only the row's heading; the text of the cells is not given
        // through this role.
        if (split) return entry > 0 ? m_rows.at(entry - 1).heading.value_or(QString()) : QString();
        return m_lines.at(entry).text;
    }
    case OmissionRole: return omission(entry);
    case CommentsRole: return commentList(entry, leftSide);
    case EditingRole: return m_editingEntry == entry ? m_editingSide : QString();
    case NewKindRole: {
        // The right-cell roles have a value only in split layout; unified entries get an empty
        // kind, -1 and an empty list.
        const DiffDisplayLine* shown = split ? line(entry, newSide) : nullptr;
        return shown ? kindName(shown->kind) : QString();
    }
    case NewNumberRole: {
        const std::optional<DiffLocation> at = split ? location(entry, newSide) : std::nullopt;
        return at ? at->number : qint64(-1);
    }
    case NewCommentsRole: return split ? commentList(entry, newSide) : QVariantList();
    case OldPresentRole: return line(entry, leftSide) != nullptr;
    case RowWidthRole: return split ? columnWidth() : contentWidth();
    case FilePathRole: return m_filePath;
    default: return {};
    }
}

QHash<int, QByteArray> DiffEntries::roleNames()
{
    return {
        {KindRole, "kind"},           {RowIDRole, "rowID"},         {LineKindRole, "lineKind"},
        {NumberRole, "number"},       {TextRole, "text"},           {OmissionRole, "omission"},
        {CommentsRole, "comments"},   {EditingRole, "editing"},     {NewKindRole, "newKind"},
        {NewNumberRole, "newNumber"}, {NewCommentsRole, "newComments"}, {OldPresentRole, "oldPresent"},
        {RowWidthRole, "rowWidth"}, {FilePathRole, "filePath"},
    };
}

QVariant unwrappedVariant(const QVariant& value)
{
    // Values of another type pass through unchanged.
    return value.metaType() == QMetaType::fromType<QJSValue>() ? value.value<QJSValue>().toVariant() : value;
}

QList<ReviewComment> reviewCommentsFromVariant(const QVariant& value)
{
    QList<ReviewComment> comments;
    // A list that already has the C++ type is returned as it is, without the conversion through
    // maps.
    if (value.metaType() == QMetaType::fromType<QList<ReviewComment>>()) return value.value<QList<ReviewComment>>();
    const QVariantList items = value.metaType() == QMetaType::fromType<QJSValue>()
                                   ? value.value<QJSValue>().toVariant().toList()
                                   : value.toList();
    for (const QVariant& item : items) {
        // Missing keys do not reject an item: strings come out empty and the line number 0, so
        // such a comment is still appended.
        const QVariantMap map = item.toMap();
        ReviewComment comment;
        comment.id = map.value(QStringLiteral("id")).toString();
        comment.threadID = map.value(QStringLiteral("threadID")).toString();
        comment.filePath = map.value(QStringLiteral("filePath")).toString();
        comment.side = map.value(QStringLiteral("side")).toString();
        comment.lineNumber = map.value(QStringLiteral("lineNumber")).toLongLong();
        comment.code = map.value(QStringLiteral("code")).toString();
        comment.text = map.value(QStringLiteral("text")).toString();
        comments.append(comment);
    }
    return comments;
}
