/*
 * Presents one diff's rows to a list view: m_entries holds the content, and the code here
 * announces inserts, resets and changed roles and bumps the revision counters. A preview that
 * continues the one shown is appended, while any other resets the model and drops the selection.
 * The selection is stored only as an anchor and a cursor, and is cut into per-row slices when a
 * line item asks for its range or the text is copied.
 */
#include "code/diff/DiffRowsModel.h"

#include <QClipboard>
#include <QGuiApplication>

std::pair<qsizetype, qsizetype> DiffLineSource::selectedRange(int, const QString&) const
{
    return {0, 0};
}

void DiffTextSelection::begin(int row, const QString& side, qsizetype offset)
{
    // Anchor and cursor start at the same place, so active() stays false until a drag moves the
    // cursor.
    m_anchorRow = m_cursorRow = row;
    m_anchorOffset = m_cursorOffset = offset;
    m_side = side;
}

void DiffTextSelection::extend(int row, qsizetype offset)
{
    // Before a begin, or after clear, the anchor row is -1 and a drag changes nothing.
    if (m_anchorRow < 0) return;
    m_cursorRow = row;
    m_cursorOffset = offset;
}

std::pair<int, int> DiffTextSelection::rows() const
{
    return {std::min(m_anchorRow, m_cursorRow), std::max(m_anchorRow, m_cursorRow)};
}

std::pair<qsizetype, qsizetype> DiffTextSelection::range(int row, const QString& side, qsizetype length) const
{
    if (!active() || side != m_side) return {0, 0};
    const auto [first, last] = rows();
    if (row < first || row > last) return {0, 0};
    // A drag may run upwards, so the ends are put in reading order first. From row 5 offset 8 up
    // to row 3 offset 2, the start offset is 2 and the end offset 8: row 3 is taken from 2 on, row
    // 4 whole, row 5 up to 8.
    const bool forward = m_anchorRow < m_cursorRow || (m_anchorRow == m_cursorRow && m_anchorOffset <= m_cursorOffset);
    const qsizetype startOffset = forward ? m_anchorOffset : m_cursorOffset;
    const qsizetype endOffset = forward ? m_cursorOffset : m_anchorOffset;
    // Offsets are clamped to this line's length, so the slice never reaches outside the text.
    qsizetype start = row == first ? std::clamp<qsizetype>(startOffset, 0, length) : 0;
    qsizetype end = row == last ? std::clamp<qsizetype>(endOffset, 0, length) : length;
    return {start, std::max<qsizetype>(0, end - start)};
}

QString DiffTextSelection::text(const std::function<const DiffDisplayLine*(int)>& lineAt) const
{
    if (!active()) return QString();
    const auto [first, last] = rows();
    QStringList parts;
    for (int row = first; row <= last; ++row) {
        const DiffDisplayLine* line = lineAt(row);
        // A row with no line on the selected side adds nothing, not even a line feed, whereas an
        // empty line adds an empty part and so keeps its blank line.
        if (!line) continue;
        const auto [start, length] = range(row, m_side, line->text.size());
        parts.append(line->text.mid(start, length));
    }
    return parts.join(u'\n');
}

void copyPlainText(const QString& text)
{
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
}

DiffRowsModel::DiffRowsModel(QObject* parent) : QAbstractListModel(parent) {}

int DiffRowsModel::rowCount(const QModelIndex& parent) const
{
    // The list is flat: a valid parent is itself a row and has no children.
    return parent.isValid() ? 0 : int(m_entries.count());
}

QVariant DiffRowsModel::data(const QModelIndex& index, int role) const
{
    return index.isValid() ? m_entries.data(index.row(), role) : QVariant();
}

void DiffRowsModel::setPreview(const FilePreview& preview)
{
    if (m_entries.continues(preview)) {
        append(preview);
        return;
    }
    beginResetModel();
    m_entries.setPreview(preview);
    // The selection refers to rows by number, which would point at unrelated lines after the
    // reset.
    m_selection.clear();
    endResetModel();
    // A pooled line item taken back for the same row would keep the old line's layout.
    ++m_linesRevision;
    Q_EMIT linesChanged();
    Q_EMIT geometryChanged();
}

void DiffRowsModel::append(const FilePreview& preview)
{
    // The counts, like the widths, are read before extend changes them, because beginInsertRows
    // must be called while the old rows still stand. Going from 40 to 100 rows announces 40 to 99;
    // with an equal count no insert is announced and only the lines are refreshed.
    const int before = int(m_entries.count());
    const int after = int(m_entries.countOf(preview));
    const double width = contentWidth();
    const double column = columnWidth();
    if (after > before) beginInsertRows(QModelIndex(), before, after - 1);
    m_entries.extend(preview);
    if (after > before) endInsertRows();
    // An early stage colours each side only up to its own last line; the next one may colour
    // the same lines otherwise (a comment that closes further down).
    ++m_linesRevision;
    Q_EMIT linesChanged();
    if (width != contentWidth() || column != columnWidth()) {
        // Only the rows that were already there need telling, as the view reads the inserted ones
        // afresh.
        if (before > 0) Q_EMIT dataChanged(index(0), index(before - 1), {Role::RowWidthRole});
        Q_EMIT geometryChanged();
    }
}

void DiffRowsModel::setSplit(bool split)
{
    if (split == this->split()) return;
    beginResetModel();
    m_entries.setLayout(split ? DiffEntries::Layout::split : DiffEntries::Layout::unified);
    m_selection.clear();
    endResetModel();
    ++m_linesRevision;
    Q_EMIT linesChanged();
    Q_EMIT layoutModeChanged();
    Q_EMIT geometryChanged();
}

void DiffRowsModel::setFilePath(const QString& path)
{
    if (path == m_entries.filePath()) return;
    m_entries.setFilePath(path);
    Q_EMIT layoutModeChanged();
}

void DiffRowsModel::setComments(const QList<ReviewComment>& comments)
{
    // The call stands first in the condition so that the comments reach m_entries even while there
    // are no rows to refresh.
    if (!m_entries.setComments(comments) || m_entries.count() == 0) return;
    Q_EMIT dataChanged(index(0), index(int(m_entries.count()) - 1), {Role::CommentsRole, Role::NewCommentsRole});
}

void DiffRowsModel::setAvailableWidth(double width)
{
    if (width == m_entries.availableWidth()) return;
    m_entries.setAvailableWidth(width);
    if (m_entries.count() > 0) Q_EMIT dataChanged(index(0), index(int(m_entries.count()) - 1), {Role::RowWidthRole});
    Q_EMIT geometryChanged();
}

const DiffDisplayLine* DiffRowsModel::diffLine(int row, const QString& side) const
{
    return m_entries.line(row, side);
}

std::pair<qsizetype, qsizetype> DiffRowsModel::selectedRange(int row, const QString& side) const
{
    const DiffDisplayLine* line = m_entries.line(row, side);
    return line ? m_selection.range(row, side, line->text.size()) : std::pair<qsizetype, qsizetype>{0, 0};
}

// Callers read `before` ahead of the change, so both the row that lost the editor and the one that
// gained it are refreshed; a negative entry means there is none.
void DiffRowsModel::editorMoved(qsizetype before)
{
    const qsizetype after = m_entries.editingEntry();
    for (qsizetype entry : {before, after})
        if (entry >= 0) Q_EMIT dataChanged(index(int(entry)), index(int(entry)), {Role::EditingRole});
}

void DiffRowsModel::openEditor(int row, const QString& side)
{
    const qsizetype before = m_entries.editingEntry();
    if (m_entries.openEditor(row, side)) editorMoved(before);
}

void DiffRowsModel::closeEditor()
{
    const qsizetype before = m_entries.editingEntry();
    m_entries.closeEditor();
    editorMoved(before);
}

void DiffRowsModel::submitComment(int row, const QString& side, const QString& text)
{
    const std::optional<DiffLocation> at = m_entries.location(row, side);
    const DiffDisplayLine* line = m_entries.line(row, side);
    // Trimming serves only this test. A row without a location or line, or a blank remark, sends
    // nothing and leaves the editor open.
    if (!at || !line || text.trimmed().isEmpty()) return;
    Q_EMIT addComment(at->side, at->number, line->text, text);
    closeEditor();
}

void DiffRowsModel::beginSelection(int row, const QString& side, int offset)
{
    m_selection.begin(row, side, offset);
    // selectedRange is a plain call with no notify signal, so the changing number is what tells
    // readers to ask for their range again.
    ++m_selectionRevision;
    Q_EMIT selectionChanged();
}

void DiffRowsModel::extendSelection(int row, int offset)
{
    m_selection.extend(row, offset);
    ++m_selectionRevision;
    Q_EMIT selectionChanged();
}

void DiffRowsModel::clearSelection()
{
    m_selection.clear();
    ++m_selectionRevision;
    Q_EMIT selectionChanged();
}

QString DiffRowsModel::selectedText() const
{
    return m_selection.text([this](int row) { return m_entries.line(row, m_selection.side()); });
}

bool DiffRowsModel::copySelection() const
{
    const QString text = selectedText();
    // An empty result leaves the clipboard untouched, which includes a selection covering just one
    // empty line.
    if (text.isEmpty()) return false;
    copyPlainText(text);
    return true;
}
