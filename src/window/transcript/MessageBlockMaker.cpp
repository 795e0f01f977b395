#include "window/transcript/MessageBlockMaker.h"

#include "window/transcript/AssistantMessageBody.h"

#include <algorithm>
#include <cmath>
#include <limits>

int MessageBlockWindow::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : last() - first();
}

int MessageBlockWindow::last() const
{
    if (!m_source) return 0;
    return m_whole ? m_source->rowCount() : m_last;
}

QVariant MessageBlockWindow::data(const QModelIndex& index, int role) const
{
    if (!m_source || !checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    return m_source->data(m_source->index(index.row() + first()), role);
}

QHash<int, QByteArray> MessageBlockWindow::roleNames() const
{
    // The same roles whatever the source, so a view may read them before it is set.
    static const QHash<int, QByteArray> names = MessageBlocksModel().roleNames();
    return names;
}

void MessageBlockWindow::setSource(MessageBlocksModel* source)
{
    if (source == m_source) return;
    beginResetModel();
    for (const auto& connection : std::as_const(m_connections)) disconnect(connection);
    m_connections.clear();
    m_source = source;
    m_first = m_last = 0;
    if (source) {
        m_connections = {
            connect(source, &QAbstractItemModel::rowsAboutToBeInserted, this,
                    [this](const QModelIndex&, int first, int last) { sourceAboutToInsert(first, last); }),
            connect(source, &QAbstractItemModel::rowsInserted, this,
                    [this](const QModelIndex&, int first, int last) { sourceInserted(first, last); }),
            connect(source, &QAbstractItemModel::rowsAboutToBeRemoved, this,
                    [this](const QModelIndex&, int first, int last) { sourceAboutToRemove(first, last); }),
            connect(source, &QAbstractItemModel::rowsRemoved, this,
                    [this](const QModelIndex&, int first, int last) { sourceRemoved(first, last); }),
            connect(source, &QAbstractItemModel::dataChanged, this, &MessageBlockWindow::sourceChanged),
            connect(source, &QAbstractItemModel::modelAboutToBeReset, this, [this] { beginResetModel(); }),
            connect(source, &QAbstractItemModel::modelReset, this,
                    [this] {
                        m_first = m_last = 0;
                        endResetModel();
                    }),
        };
    }
    endResetModel();
}

void MessageBlockWindow::setWhole(bool whole)
{
    if (whole == m_whole) return;
    beginResetModel();
    m_whole = whole;
    m_first = m_last = 0;
    endResetModel();
}

void MessageBlockWindow::setRange(int first, int last)
{
    if (m_whole || !m_source) return;
    const int count = m_source->rowCount();
    first = std::clamp(first, 0, count);
    last = std::clamp(last, first, count);
    if (first == m_first && last == m_last) return;
    if (last <= m_first || first >= m_last || first == last || m_first == m_last) {
        // Nothing kept: the old views go, then the new ones come.
        if (m_last > m_first) {
            beginRemoveRows(QModelIndex(), 0, m_last - m_first - 1);
            m_first = m_last = first;
            endRemoveRows();
        }
        m_first = m_last = first;
        if (last > first) {
            beginInsertRows(QModelIndex(), 0, last - first - 1);
            m_last = last;
            endInsertRows();
        }
        return;
    }
    if (first > m_first) {
        beginRemoveRows(QModelIndex(), 0, first - m_first - 1);
        m_first = first;
        endRemoveRows();
    }
    if (last < m_last) {
        beginRemoveRows(QModelIndex(), last - m_first, m_last - m_first - 1);
        m_last = last;
        endRemoveRows();
    }
    if (first < m_first) {
        beginInsertRows(QModelIndex(), 0, m_first - first - 1);
        m_first = first;
        endInsertRows();
    }
    if (last > m_last) {
        beginInsertRows(QModelIndex(), m_last - m_first, last - m_first - 1);
        m_last = last;
        endInsertRows();
    }
}

void MessageBlockWindow::sourceAboutToInsert(int first, int last)
{
    if (m_whole) {
        beginInsertRows(QModelIndex(), first, last);
        m_inserting = true;
    } else if (first > m_first && first < m_last) {
        beginInsertRows(QModelIndex(), first - m_first, last - m_first);
        m_inserting = true;
    }
}

void MessageBlockWindow::sourceInserted(int first, int last)
{
    const int count = last - first + 1;
    if (m_inserting) {
        if (!m_whole) m_last += count;
        m_inserting = false;
        endInsertRows();
    } else if (!m_whole && first <= m_first) {
        m_first += count;
        m_last += count;
    }
}

void MessageBlockWindow::sourceAboutToRemove(int first, int last)
{
    if (m_whole) {
        beginRemoveRows(QModelIndex(), first, last);
        m_removing = true;
        return;
    }
    const int from = std::max(first, m_first);
    const int to = std::min(last, m_last - 1);
    if (from > to) return;
    beginRemoveRows(QModelIndex(), from - m_first, to - m_first);
    m_removing = true;
}

void MessageBlockWindow::sourceRemoved(int first, int last)
{
    if (!m_whole) {
        const int count = last - first + 1;
        m_first = m_first <= first ? m_first : m_first > last ? m_first - count : first;
        m_last = m_last <= first ? m_last : m_last > last + 1 ? m_last - count : first;
    }
    if (m_removing) {
        m_removing = false;
        endRemoveRows();
    }
}

void MessageBlockWindow::sourceChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                       const QList<int>& roles)
{
    const int from = std::max(topLeft.row(), first());
    const int to = std::min(bottomRight.row(), last() - 1);
    if (from > to) return;
    Q_EMIT dataChanged(index(from - first()), index(to - first()), roles);
}

MessageBlockMaker::MessageBlockMaker(QQuickItem* parent) : QQuickItem(parent), m_window(this) {}

void MessageBlockMaker::setBlocks(MessageBlocksModel* blocks)
{
    if (blocks == m_blocks) return;
    for (const auto& connection : std::as_const(m_blockConnections)) disconnect(connection);
    m_blockConnections.clear();
    m_blocks = blocks;
    m_window.setSource(blocks);
    if (blocks) {
        m_blockConnections = {
            connect(blocks, &QAbstractItemModel::rowsInserted, this,
                    [this](const QModelIndex&, int first, int last) { rowsInserted(first, last); }),
            connect(blocks, &QAbstractItemModel::rowsRemoved, this,
                    [this](const QModelIndex&, int first, int last) { rowsRemoved(first, last); }),
            connect(blocks, &QAbstractItemModel::dataChanged, this,
                    [this](const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles) {
                        rowsChanged(topLeft.row(), bottomRight.row(), roles);
                    }),
            connect(blocks, &QAbstractItemModel::modelReset, this, [this] {
                forgetHeights();
                reestimate();
                schedule();
            }),
        };
    }
    forgetHeights();
    reestimate();
    Q_EMIT blocksChanged();
    schedule();
}

void MessageBlockMaker::setRepeater(QQuickItem* repeater)
{
    if (repeater == m_repeater) return;
    m_repeater = repeater;
    Q_EMIT repeaterChanged();
    schedule();
}

void MessageBlockMaker::setViewport(QQuickItem* viewport)
{
    if (viewport == m_viewport) return;
    for (const auto& connection : std::as_const(m_viewportConnections)) disconnect(connection);
    m_viewportConnections.clear();
    m_viewport = viewport;
    m_window.setWhole(!viewport);
    if (viewport) {
        // Any of these can bring other blocks into view; the row's own moves change one of them.
        for (const char* signal : {SIGNAL(contentYChanged()), SIGNAL(originYChanged()), SIGNAL(contentHeightChanged()),
                                   SIGNAL(heightChanged())})
            m_viewportConnections.append(connect(viewport, signal, this, SLOT(schedule())));
    }
    reestimate();
    Q_EMIT viewportChanged();
    schedule();
}

void MessageBlockMaker::setFollowsEnd(bool follows)
{
    if (follows == m_followsEnd) return;
    m_followsEnd = follows;
    Q_EMIT followsEndChanged();
}

void MessageBlockMaker::setFontSize(double size)
{
    if (size == m_fontSize) return;
    m_fontSize = size;
    forgetHeights();
    reestimate();
    Q_EMIT fontSizeChanged();
    schedule();
}

void MessageBlockMaker::schedule()
{
    if (isComponentComplete() && m_viewport) polish();
}

void MessageBlockMaker::itemChange(ItemChange change, const ItemChangeData& value)
{
    QQuickItem::itemChange(change, value);
    if (change == ItemParentHasChanged) watchParent();
    if (change == ItemSceneChange && value.window) schedule();
}

void MessageBlockMaker::watchParent()
{
    if (parentItem() == m_watchedParent) return;
    for (const auto& connection : std::as_const(m_parentConnections)) disconnect(connection);
    m_parentConnections.clear();
    m_watchedParent = parentItem();
    if (QQuickItem* column = parentItem()) {
        // A block view that grows or shrinks changes the column's height; a new width reflows all.
        m_parentConnections = {
            connect(column, &QQuickItem::implicitHeightChanged, this, &MessageBlockMaker::schedule),
            connect(column, &QQuickItem::widthChanged, this,
                    [this] {
                        reestimate();
                        schedule();
                    }),
        };
    }
}

void MessageBlockMaker::updatePolish() { makeVisible(); }

void MessageBlockMaker::rowsInserted(int first, int last)
{
    const int count = last - first + 1;
    m_heights.insert(first, count, std::numeric_limits<double>::quiet_NaN());
    m_measured.insert(first, count, false);
    invalidateFrom(first);
    reestimate();
    schedule();
}

void MessageBlockMaker::rowsRemoved(int first, int last)
{
    const int count = last - first + 1;
    m_heights.remove(first, count);
    m_measured.remove(first, count);
    invalidateFrom(first);
    reestimate();
    schedule();
}

void MessageBlockMaker::rowsChanged(int first, int last, const QList<int>&)
{
    for (int row = std::max(0, first); row <= last && row < m_heights.size(); ++row) {
        m_heights[row] = std::numeric_limits<double>::quiet_NaN();
        m_measured[row] = false;
    }
    invalidateFrom(first);
    reestimate();
    schedule();
}

void MessageBlockMaker::forgetHeights()
{
    const int count = m_blocks ? m_blocks->rowCount() : 0;
    m_heights = QList<double>(count, std::numeric_limits<double>::quiet_NaN());
    m_measured = QList<bool>(count, false);
    m_validTops = 0;
}

void MessageBlockMaker::invalidateFrom(int row) { m_validTops = std::min<qsizetype>(m_validTops, std::max(0, row) + 1); }

double MessageBlockMaker::top(int row)
{
    const qsizetype count = m_heights.size();
    row = int(std::clamp<qsizetype>(row, 0, count));
    if (m_tops.size() != count + 1) m_tops.resize(count + 1);
    if (m_validTops == 0) {
        m_tops[0] = 0;
        m_validTops = 1;
    }
    for (qsizetype i = m_validTops; i <= row; ++i) {
        double& height = m_heights[i - 1];
        if (std::isnan(height)) {
            const double gap = m_blocks->data(m_blocks->index(int(i - 1)), MessageBlocksModel::GapRole).toDouble();
            height = gap + estimate(int(i - 1), m_width, m_fontSize);
        }
        m_tops[i] = m_tops[i - 1] + height;
    }
    m_validTops = std::max<qsizetype>(m_validTops, row + 1);
    return m_tops[row];
}

int MessageBlockMaker::rowAt(double y)
{
    const int count = int(m_heights.size());
    top(count);
    // The first row whose end lies below y.
    const auto end = std::upper_bound(m_tops.begin() + 1, m_tops.begin() + count + 1, y);
    return std::min(count, int(end - (m_tops.begin() + 1)));
}

QQuickItem* MessageBlockMaker::itemAt(int row) const
{
    if (!m_repeater || !made(row)) return nullptr;
    QQuickItem* item = nullptr;
    QMetaObject::invokeMethod(m_repeater, "itemAt", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, row - m_window.first()));
    return item;
}

bool MessageBlockMaker::measure()
{
    if (!m_repeater || m_repeater->property("count").toInt() != m_window.rowCount()) return false;
    bool changed = false;
    for (int row = m_window.first(); row < m_window.last() && row < m_heights.size(); ++row) {
        const QQuickItem* item = itemAt(row);
        if (!item) continue;
        const double height = item->implicitHeight();
        if (m_measured[row] && m_heights[row] == height) continue;
        m_heights[row] = height;
        m_measured[row] = true;
        invalidateFrom(row);
        changed = true;
    }
    return changed;
}

void MessageBlockMaker::reestimate()
{
    const double width = parentItem() ? parentItem()->width() : 0;
    if (width != m_width) {
        m_width = width;
        forgetHeights();
    }
    setSpaces();
}

void MessageBlockMaker::setSpaces()
{
    double above = 0;
    double below = 0;
    if (m_blocks && !m_window.whole()) {
        above = top(m_window.first());
        below = top(int(m_heights.size())) - top(m_window.last());
    }
    if (above == m_above && below == m_below) return;
    m_above = above;
    m_below = below;
    Q_EMIT spacesChanged();
}

double MessageBlockMaker::estimate(int row, double width, double fontSize) const
{
    if (!m_blocks || row < 0 || row >= m_blocks->blocks().size()) return 0;
    const MessageBlock& block = m_blocks->blocks().at(row);
    using Kind = MessageBlock::Kind;
    const double size = fontSize > 0 ? fontSize : 14;
    // Lines of wrapped text at an average glyph width of half the size.
    const auto wrapped = [&](double textSize, double indent) {
        const double perLine = std::max(8.0, (std::max(width, 100.0) - indent) / (0.5 * textSize));
        double lines = 0;
        for (const QStringView line : QStringView(block.text).split(u'\n'))
            lines += std::max(1.0, std::ceil(double(line.size()) / perLine));
        return lines;
    };
    switch (block.kind) {
    case Kind::heading: {
        const double textSize = size * (block.level == 1 ? 1.45 : block.level == 2 ? 1.26 : 1.1);
        return wrapped(textSize, 0) * (textSize * 1.2 + size * 0.16);
    }
    case Kind::code:
        return 36 + 24 + double(block.text.count(u'\n') + 1) * 17;
    case Kind::divider:
        return 1;
    case Kind::media:
        return 240;
    case Kind::listItem:
        return wrapped(size, block.depth * 20 + 35) * size * 1.56;
    case Kind::quote:
        return wrapped(size, 14) * size * 1.56;
    case Kind::prose:
        break;
    }
    return wrapped(size, 0) * size * 1.56;
}

bool MessageBlockMaker::viewportAtEnd() const
{
    const double contentY = m_viewport->property("contentY").toDouble();
    const double end = m_viewport->property("originY").toDouble() + m_viewport->property("contentHeight").toDouble();
    return contentY + m_viewport->height() >= end - 1;
}

void MessageBlockMaker::makeVisible()
{
    if (!m_blocks || !m_viewport || !window() || m_window.whole()) return;
    reestimate();
    const int count = int(m_heights.size());
    // Each round may move the viewport, which can bring other blocks into view.
    for (int round = 0; round < 8; ++round) {
        measure();
        setSpaces();
        const double total = top(count);
        // Until the column has placed the blocks, the view has not been placed over them either
        // (a chat that opens at its bottom is not there yet); its new size brings us back.
        if (parentItem() && std::abs(parentItem()->implicitHeight() - total) > 0.5) return;
        const double viewTop = -mapToItem(m_viewport, QPointF(0, 0)).y();
        const double viewBottom = viewTop + m_viewport->height();
        int first = 0;
        int last = 0;
        if (viewTop - lookAhead >= total) {
            first = last = count; // the answer is above the view
        } else if (viewBottom + lookAhead > 0) {
            first = rowAt(viewTop - lookAhead);
            last = std::min(count, rowAt(viewBottom + lookAhead) + 1);
        }
        // A range that still covers the view, with little more around it, stays as it is.
        const int madeFirst = m_window.first();
        const int madeLast = m_window.last();
        if (madeFirst < madeLast && madeFirst <= first && madeLast >= last && first < last &&
            top(madeFirst) >= viewTop - 3 * lookAhead && top(madeLast) <= viewBottom + 3 * lookAhead)
            return;
        if (first == madeFirst && last == madeLast) return;
        // What stays in place: the end at the bottom of the view, else the block at the view's
        // top keeps its top (blocks above it grow upwards).
        const int anchor = m_followsEnd || viewportAtEnd() ? count : std::min(rowAt(viewTop), count);
        const double before = top(anchor);
        m_window.setRange(first, last);
        measure();
        setSpaces();
        const double shift = top(anchor) - before;
        if (std::abs(shift) > 0.01)
            m_viewport->setProperty("contentY", m_viewport->property("contentY").toDouble() + shift);
    }
}
