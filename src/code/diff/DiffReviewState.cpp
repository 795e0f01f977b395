/*
 * Feeds one diff to two row models, unified and side by side, giving both the same preview, path,
 * comments and width, so a layout switch only changes which model is read. The hunk list and the
 * current index belong to the layout shown: updateHunks copies the hunk entries from that model
 * after a new preview or layout, and jumping and scroll following work on the copy. Comment
 * requests from either model leave as this object's own signals.
 */
#include "code/diff/DiffReviewState.h"

#include <QQuickItem>

DiffReviewState::DiffReviewState(QObject* parent) : QObject(parent)
{
    m_split.setSplit(true);
    for (DiffRowsModel* rows : {&m_unified, &m_split}) {
        connect(rows, &DiffRowsModel::addComment, this, &DiffReviewState::addComment);
        connect(rows, &DiffRowsModel::deleteComment, this, &DiffReviewState::deleteComment);
    }
}

void DiffReviewState::setPreview(const QVariant& preview)
{
    m_preview = preview;
    const FilePreview shown = preview.value<FilePreview>();
    const QList<ReviewComment> comments = reviewCommentsFromVariant(m_comments);
    for (DiffRowsModel* rows : {&m_unified, &m_split}) {
        rows->setPreview(shown);
        rows->setComments(comments);
    }
    updateHunks();
    Q_EMIT previewChanged();
}

void DiffReviewState::setLayout(const QString& layout)
{
    if (layout == m_layout) return;
    // rows() picks the model by m_layout, so this must run before the assignment below to reach
    // the layout being left.
    rows()->closeEditor(); // the other layout opens with no editor
    m_layout = layout;
    updateHunks();
    setIndex(0); // the hunks are counted anew in the other layout
    Q_EMIT layoutChanged();
}

void DiffReviewState::setFilePath(const QString& path)
{
    if (path == filePath()) return;
    const QList<ReviewComment> comments = reviewCommentsFromVariant(m_comments);
    for (DiffRowsModel* rows : {&m_unified, &m_split}) {
        rows->setFilePath(path);
        rows->setComments(comments);
    }
    Q_EMIT filePathChanged();
}

void DiffReviewState::setComments(const QVariant& comments)
{
    m_comments = comments;
    const QList<ReviewComment> list = reviewCommentsFromVariant(comments);
    m_unified.setComments(list);
    m_split.setComments(list);
    Q_EMIT commentsChanged();
}

void DiffReviewState::setAvailableWidth(double width)
{
    if (width == availableWidth()) return;
    m_unified.setAvailableWidth(width);
    m_split.setAvailableWidth(width);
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
    const QList<qsizetype> entries = rows()->entries().hunkEntries();
    if (entries == m_hunkEntries) return;
    // m_index stays as it is even when the new list is shorter; shownIndex caps it and jump wraps
    // it back into range.
    m_hunkEntries = entries;
    Q_EMIT hunksChanged();
    Q_EMIT indexChanged(); // shownIndex depends on the count
}

int DiffReviewState::jump(int step)
{
    const int count = hunkCount();
    if (count == 0) return -1;
    // The remainder keeps the sign of its left side, so count is added before the second one: with
    // 3 hunks at index 0, a step of -1 gives -1, then 2.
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
        // Headings without an offset are skipped, since the list creates items only near the
        // visible part.
        if (offset == offsets.constEnd()) continue;
        reported.append(position);
        // With offsets -300, -10 and 150 the second heading wins: it is the last to have reached
        // the top, give or take 20.
        if (*offset <= 20 && (!best || *offset > best->second)) best = std::pair{position, *offset};
    }
    if (best) return best->first;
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
        if (!entry.isValid() || entry.toLongLong() < 0) continue;
        // y is measured in the scrolled content, so the difference is the distance from the top of
        // the view, negative once scrolled past: y 500 with contentY 480 gives 20.
        offsets.insert(entry.toLongLong(), child->y() - contentY);
    }
    return offsets;
}
