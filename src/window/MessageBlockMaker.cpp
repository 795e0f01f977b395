#include "window/MessageBlockMaker.h"

#include "window/AssistantMessageBody.h"

#include <algorithm>
#include <cmath>

MessageBlockMaker::MessageBlockMaker(QQuickItem* parent) : QQuickItem(parent) {}

void MessageBlockMaker::setBlocks(MessageBlocksModel* blocks)
{
    if (blocks == m_blocks) return;
    // The connections are dropped through their stored handles, so this works even when the former
    // model is already gone and the pointer reads null.
    for (const auto& connection : std::as_const(m_blockConnections)) disconnect(connection);
    m_blockConnections.clear();
    m_blocks = blocks;
    if (blocks) {
        m_blockConnections = {
            connect(blocks, &QAbstractItemModel::rowsInserted, this, &MessageBlockMaker::schedule),
            connect(blocks, &QAbstractItemModel::rowsRemoved, this, &MessageBlockMaker::schedule),
            connect(blocks, &QAbstractItemModel::dataChanged, this, &MessageBlockMaker::schedule),
            connect(blocks, &QAbstractItemModel::modelReset, this, &MessageBlockMaker::schedule),
        };
    }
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
    if (viewport) {
        // Any of these can bring other blocks into view; the row's own moves change one of them.
        for (const char* signal : {SIGNAL(contentYChanged()), SIGNAL(originYChanged()), SIGNAL(contentHeightChanged()),
                                   SIGNAL(heightChanged())})
            m_viewportConnections.append(connect(viewport, signal, this, SLOT(schedule())));
    }
    Q_EMIT viewportChanged();
    schedule();
}

void MessageBlockMaker::setFollowsEnd(bool follows)
{
    if (follows == m_followsEnd) return;
    m_followsEnd = follows;
    Q_EMIT followsEndChanged();
}

// polish() only marks the item, so a burst of signals before a frame ends in a single
// makeVisible().
void MessageBlockMaker::schedule()
{
    if (isComponentComplete()) polish();
}

void MessageBlockMaker::itemChange(ItemChange change, const ItemChangeData& value)
{
    QQuickItem::itemChange(change, value);
    // makeVisible() gives up without a window, so entering one has to ask again.
    if (change == ItemSceneChange && value.window) polish();
}

void MessageBlockMaker::updatePolish() { makeVisible(); }

// An unknown row gets 0. Prose of 200 characters on one line, at width 700 and size 14, has 700 /
// 7 = 100 characters per line, hence 2 lines and 2 * 14 * 1.56 = 43.68.
double MessageBlockMaker::estimate(int row, double width, double fontSize) const
{
    if (!m_blocks || row < 0 || row >= m_blocks->blocks().size()) return 0;
    const MessageBlock& block = m_blocks->blocks().at(row);
    using Kind = MessageBlock::Kind;
    const double size = fontSize > 0 ? fontSize : 14;
    // Lines of wrapped text at an average glyph width of half the size.
    const auto wrapped = [&](double textSize, double indent) {
        // The two floors keep the divisor positive while the column has no width yet or the indent
        // exceeds it.
        const double perLine = std::max(8.0, (std::max(width, 100.0) - indent) / (0.5 * textSize));
        double lines = 0;
        // An empty line still takes up one line, hence the minimum of 1.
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
        // Code is counted by its line breaks alone, without wrapping: two breaks make three lines,
        // so 36 + 24 + 3 * 17 = 111.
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

// Heights 50 and 30 give {0, 50, 80}: one entry more than there are rows, the last being the end.
// A missing item empties the whole result, since a partial sum would misplace the rows after it.
QList<double> MessageBlockMaker::tops() const
{
    const int count = m_blocks ? m_blocks->rowCount() : 0;
    if (!m_repeater || m_repeater->property("count").toInt() != count) return {};
    QList<double> tops;
    tops.reserve(count + 1);
    double y = 0;
    for (int row = 0; row < count; ++row) {
        QQuickItem* item = nullptr;
        QMetaObject::invokeMethod(m_repeater, "itemAt", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, row));
        if (!item) return {};
        tops.append(y);
        y += item->implicitHeight();
    }
    tops.append(y);
    return tops;
}

bool MessageBlockMaker::viewportAtEnd() const
{
    const double contentY = m_viewport->property("contentY").toDouble();
    const double end = m_viewport->property("originY").toDouble() + m_viewport->property("contentHeight").toDouble();
    // One point of tolerance absorbs fractional positions.
    return contentY + m_viewport->height() >= end - 1;
}

void MessageBlockMaker::makeVisible()
{
    if (!m_blocks || !m_blocks->lazy() || !m_viewport || !window()) return;
    // Each round may move the viewport, which can bring more stand-ins into view.
    for (int round = 0; round < 8; ++round) {
        const QList<double> before = tops();
        if (before.isEmpty()) return;
        // Until the column has placed the blocks, the view has not been placed over them either
        // (a chat that opens at its bottom is not there yet); its new size brings us back.
        if (parentItem() && std::abs(parentItem()->implicitHeight() - before.last()) > 0.5) return;
        const int count = int(before.size()) - 1;
        // Both edges are in the column's own coordinates: a column whose top lies 300 above the
        // view gives viewTop 300.
        const double viewTop = -mapToItem(m_viewport, QPointF(0, 0)).y();
        const double viewBottom = viewTop + m_viewport->height();
        QList<int> wanted;
        for (int row = 0; row < count; ++row)
            if (!m_blocks->made(row) && before[row + 1] > viewTop && before[row] < viewBottom + lookAhead)
                wanted.append(row);
        if (wanted.isEmpty()) return;
        // What stays in place: the end at the bottom of the view, else the first block that
        // starts in view (blocks above it grow upwards), else nothing moves (one block fills
        // the view and keeps its top).
        int anchor = count;
        // The entry at count is the column's end, so the initial anchor keeps the bottom fixed.
        if (!m_followsEnd && !viewportAtEnd()) {
            anchor = int(std::find_if(before.begin(), before.end(), [&](double top) { return top >= viewTop; }) -
                         before.begin());
            // When no top is found the index is count + 1, which must be ruled out before it is
            // used to read the list.
            if (anchor > count || before[anchor] > viewBottom) anchor = -1;
        }
        m_blocks->make(wanted);
        if (anchor < 0) return;
        const QList<double> after = tops();
        if (after.size() != before.size()) return;
        // If a block above the anchor grows from 100 to 160, the anchor moves down by 60 and
        // contentY has to follow by 60.
        const double shift = after[anchor] - before[anchor];
        if (std::abs(shift) > 0.01)
            m_viewport->setProperty("contentY", m_viewport->property("contentY").toDouble() + shift);
    }
}
