/*
 * Holds the state of a diff under review: preview, layout, comments and the current hunk. Most
 * setters pass their value on to the rows model, and those that can move hunks then refresh the
 * cached hunk entries. The current index changes either by jump, which tells the caller where to
 * go, or by followScroll, which derives it from the rows the list has created.
 */
#include "code/DiffReviewState.h"

#include <QQuickItem>

DiffReviewState::DiffReviewState(QObject* parent) : QObject(parent)
{
    connect(&m_rows, &DiffRowsModel::addComment, this, &DiffReviewState::addComment);
    connect(&m_rows, &DiffRowsModel::deleteComment, this, &DiffReviewState::deleteComment);
}

void DiffReviewState::setPreview(const QVariant& preview)
{
    m_preview = preview;
    m_rows.setPreview(preview.value<FilePreview>());
    // The comments are handed over again after each new preview, and the hunks are read only once
    // the model holds the new rows.
    m_rows.setComments(reviewCommentsFromVariant(m_comments));
    updateHunks();
    Q_EMIT previewChanged();
}

void DiffReviewState::setLayout(const QString& layout)
{
    if (layout == m_layout) return;
    m_layout = layout;
    // The model must switch first, since updateHunks reads its entries.
    m_rows.setSplit(layout == QLatin1String("split"));
    updateHunks();
    setIndex(0); // the hunks are counted anew in the other layout
    Q_EMIT layoutChanged();
}

void DiffReviewState::setFilePath(const QString& path)
{
    if (path == filePath()) return;
    m_rows.setFilePath(path);
    m_rows.setComments(reviewCommentsFromVariant(m_comments));
    Q_EMIT filePathChanged();
}

void DiffReviewState::setComments(const QVariant& comments)
{
    m_comments = comments;
    m_rows.setComments(reviewCommentsFromVariant(comments));
    Q_EMIT commentsChanged();
}

void DiffReviewState::setAvailableWidth(double width)
{
    if (width == availableWidth()) return;
    m_rows.setAvailableWidth(width);
    Q_EMIT availableWidthChanged();
}

void DiffReviewState::setIndex(int index)
{
    if (index == m_index) return;
    m_index = index;
    Q_EMIT indexChanged();
}

void DiffReviewState::updateHunks()
{
    const QList<qsizetype> entries = m_rows.entries().hunkEntries();
    if (entries == m_hunkEntries) return;
    m_hunkEntries = entries;
    Q_EMIT hunksChanged();
    Q_EMIT indexChanged(); // shownIndex depends on the count
}

int DiffReviewState::jump(int step)
{
    const int count = hunkCount();
    if (count == 0) return -1;
    // Wraps at both ends. The extra count is needed as % keeps the sign: with 5 hunks, index 0 and
    // step -1, -1 + 5 gives 4.
    const int next = ((m_index + step) % count + count) % count;
    setIndex(next);
    return int(m_hunkEntries.at(next));
}

int DiffReviewState::synchronizeVisibleHunk(const QHash<qsizetype, double>& offsets, const QList<qsizetype>& headings,
                                            int current)
{
    if (headings.isEmpty()) return current;
    std::optional<std::pair<int, double>> best;
    QList<int> reported;
    for (int position = 0; position < headings.size(); ++position) {
        const auto offset = offsets.constFind(headings.at(position));
        if (offset == offsets.constEnd()) continue;
        reported.append(position);
        // Picks the lowest heading at most 20 below the viewport's top: offsets -300, 12 and 400
        // choose position 1.
        if (*offset <= 20 && (!best || *offset > best->second)) best = std::pair{position, *offset};
    }
    if (best) return best->first;
    // No created heading has reached the top. The index moves only if one of them precedes the
    // current hunk, as after scrolling up.
    for (int position : reported)
        if (position < current) return position; // the smallest, since positions ascend
    return current;
}

void DiffReviewState::synchronizeVisibleHunk(const QHash<qsizetype, double>& offsets)
{
    setIndex(synchronizeVisibleHunk(offsets, m_hunkEntries, m_index));
}

void DiffReviewState::followScroll(QQuickItem* list)
{
    if (m_hunkEntries.size() < 2) return; // no bar, nothing follows
    synchronizeVisibleHunk(createdRowOffsets(list, "hunkEntry"));
}

QHash<qsizetype, double> createdRowOffsets(QQuickItem* list, const char* property)
{
    QHash<qsizetype, double> offsets;
    if (!list) return offsets;
    const auto* content = list->property("contentItem").value<QQuickItem*>();
    if (!content) return offsets;
    const double contentY = list->property("contentY").toDouble();
    for (QQuickItem* child : content->childItems()) {
        if (!child->isVisible()) continue; // a pooled item waiting for reuse
        const QVariant entry = child->property(property);
        // Children without the property give an invalid value, and a negative one marks a row that
        // has no entry.
        if (!entry.isValid() || entry.toLongLong() < 0) continue;
        // Relative to the viewport: y = 500 with contentY = 480 gives 20.
        offsets.insert(entry.toLongLong(), child->y() - contentY);
    }
    return offsets;
}
