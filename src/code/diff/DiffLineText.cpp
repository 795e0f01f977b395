/*
 * Draws one diff line in a QML item that covers only the visible stretch of its text, and turns
 * presses and drags into selection calls on the source. A new source, row or side marks the layout
 * stale through invalidate(), and layout() brings it up to date when the line is next measured,
 * hit or painted. Scrolling and width changes go through place(), which moves and sizes the item
 * around the same layout. Until componentComplete() runs, place() does nothing and textWidth() is
 * 0, so QML may set the properties in any order.
 */
#include "code/diff/DiffLineText.h"

#include "code/diff/DiffRowsModel.h"
#include "code/source/CodeFont.h"

#include <QCursor>
#include <QMouseEvent>
#include <QPainter>
#include <cmath>

DiffLineText::DiffLineText(QQuickItem* parent) : QQuickPaintedItem(parent), m_font(codeViewFont())
{
    setImplicitHeight(22);
    setAcceptedMouseButtons(Qt::LeftButton);
    setCursor(Qt::IBeamCursor);
}

DiffLineText::~DiffLineText() = default;

namespace {

// One strong right-to-left character, or one mark that opens such a stretch, is enough. Surrogate
// pairs are joined first because some right-to-left scripts lie beyond U+FFFF.
bool holdsRightToLeft(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t code = text[i].unicode();
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            code = QChar::surrogateToUcs4(text[i], text[i + 1]), ++i;
        switch (QChar::direction(code)) {
        case QChar::DirR:
        case QChar::DirAL:
        case QChar::DirRLE:
        case QChar::DirRLO:
        case QChar::DirRLI:
        case QChar::DirFSI: return true;
        default: break;
        }
    }
    return false;
}

} // namespace

// Null when the source is unset, destroyed or of another kind, so callers test the result.
DiffLineSource* DiffLineText::lineSource() const
{
    return dynamic_cast<DiffLineSource*>(m_source.data());
}

void DiffLineText::invalidate()
{
    // Set before the signal: a binding that reads textWidth() while it is emitted would otherwise
    // get the old line's width.
    m_layoutStale = true;
    Q_EMIT lineChanged();
    place();
    update();
}

void DiffLineText::setSource(QObject* source)
{
    if (source == m_source) return;
    if (m_source) disconnect(m_source, nullptr, this, nullptr);
    m_source = source;
    // Followed here rather than through bindings on the source's revisions: two bindings more on
    // each line of a screen of rows.
    if (source) {
        // The source is only known as a QObject, so its signals are looked up by name; connecting
        // to a missing one would print a warning.
        const QMetaObject* meta = source->metaObject();
        if (meta->indexOfSignal("selectionChanged()") >= 0)
            connect(source, SIGNAL(selectionChanged()), this, SLOT(selectionMoved()));
        if (meta->indexOfSignal("linesChanged()") >= 0)
            connect(source, SIGNAL(linesChanged()), this, SLOT(linesReplaced()));
    }
    invalidate();
}

void DiffLineText::setList(QQuickItem* list)
{
    if (list == m_list) return;
    if (m_list) disconnect(m_list, nullptr, this, nullptr);
    m_list = list;
    // Read on every sideways scroll by each line in view: looked up once.
    m_contentX = QMetaProperty();
    if (list) {
        const QMetaObject* meta = list->metaObject();
        // A list without contentX leaves the property invalid, and listContentX() then reads 0.
        if (const int index = meta->indexOfProperty("contentX"); index >= 0) m_contentX = meta->property(index);
        if (m_contentX.hasNotifySignal())
            connect(list, m_contentX.notifySignal(), this, metaObject()->method(metaObject()->indexOfSlot("place()")));
        connect(list, &QQuickItem::widthChanged, this, &DiffLineText::place);
    }
    Q_EMIT listChanged();
    place();
}

void DiffLineText::setRowWidth(double width)
{
    if (width == m_rowWidth) return;
    m_rowWidth = width;
    place();
}

void DiffLineText::setOriginX(double x)
{
    if (x == m_originX) return;
    m_originX = x;
    place();
}

double DiffLineText::listContentX() const
{
    return m_list && m_contentX.isValid() ? m_contentX.read(m_list).toDouble() : 0;
}

// Keeps the item at the left edge of the view once its text scrolls past it. With originX 0 and
// contentX 300, clipLeft is 300 - 62 = 238 and x is 300. For a row 1000 wide in a view of 500, the
// area is min(700, 500) = 500; a text 400 wide makes the item 162 + 2 = 164 wide.
void DiffLineText::place()
{
    if (!isComponentComplete()) return;
    const double contentX = listContentX();
    const double viewWidth = m_list ? m_list->width() : 0;
    const double clipLeft = std::max(0.0, contentX - m_originX - startX);
    const double area = std::max(0.0, std::min(m_rowWidth - startX - clipLeft, viewWidth));
    setX(startX + clipLeft);
    setWidth(std::min(area, std::max(0.0, std::ceil(textWidth() - clipLeft) + 2)));
    // Position and width are set before this return, since the text's width can change while the
    // clip and the area stay the same.
    if (clipLeft == m_clipLeft && area == m_areaWidth) return;
    // Another clip shows other characters even if the item's size holds, and geometryChange()
    // repaints only for a new size.
    if (clipLeft != m_clipLeft) update();
    m_clipLeft = clipLeft;
    m_areaWidth = area;
    Q_EMIT placeChanged();
}

void DiffLineText::setRow(int row)
{
    if (row == m_row) return;
    m_row = row;
    invalidate();
}

void DiffLineText::setSide(const QString& side)
{
    if (side == m_side) return;
    m_side = side;
    invalidate();
}

void DiffLineText::setDark(bool dark)
{
    if (dark == m_dark) return;
    m_dark = dark;
    Q_EMIT appearanceChanged();
    update();
}

void DiffLineText::setColor(const QColor& color)
{
    if (color == m_color) return;
    m_color = color;
    Q_EMIT appearanceChanged();
    update();
}

// The selection is read only in paint(), so the layout stays as it is.
void DiffLineText::selectionMoved()
{
    update();
}

void DiffLineText::linesReplaced()
{
    // Same text, maybe other colours; another text at this row (a pooled item taken back after a
    // reset) has another width too.
    const QString before = m_layout ? m_layout->text() : QString();
    m_layoutStale = true;
    // layout() reads the source again here, so comparing texts tells whether the width may have
    // changed. Before completion this is left to componentComplete().
    if (m_layout && isComponentComplete() && layout()->text() != before) {
        Q_EMIT lineChanged();
        place();
    }
    update();
}

// Never null: gives the current layout, the same one with new token runs, or a new one.
QTextLayout* DiffLineText::layout()
{
    if (m_layout && !m_layoutStale) return m_layout.get();
    m_layoutStale = false;
    const DiffLineSource* lines = lineSource();
    const DiffDisplayLine* line = lines ? lines->diffLine(m_row, m_side) : nullptr;
    // An empty line still shows one space, so the row keeps its height and can be selected.
    const QString text = line && !line->text.isEmpty() ? line->text : QStringLiteral(" ");
    QList<TokenRun> runs = line && line->styledText ? line->styledText->runs : QList<TokenRun>();
    // Width, shaping and m_bidirectional depend on the text alone, so only the colours are
    // replaced.
    if (m_layout && m_layout->text() == text) {
        m_runs = std::move(runs);
        return m_layout.get();
    }
    m_runs = std::move(runs);
    m_bidirectional = holdsRightToLeft(text);
    m_layout = std::make_unique<QTextLayout>(text, m_font);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    option.setTabStopDistance(QFontMetricsF(m_font).horizontalAdvance(u' ') * 4);
    m_layout->setTextOption(option);
    m_layout->setCacheEnabled(true);
    m_layout->beginLayout();
    QTextLine textLine = m_layout->createLine();
    // Wider than any line shown (a column is about 8 pixels), and far from the limit of the
    // layout's fixed-point arithmetic.
    if (textLine.isValid()) textLine.setLineWidth(4e6);
    m_layout->endLayout();
    return m_layout.get();
}

double DiffLineText::textWidth()
{
    // While QML still sets the line's source, row and side one after the other, the width
    // binding would lay out each step's line: the text is laid out once they are all set.
    if (!isComponentComplete()) return 0;
    QTextLayout* textLayout = layout();
    return textLayout->lineCount() > 0 ? textLayout->lineAt(0).naturalTextWidth() : 0;
}

// Adding clipLeft turns item coordinates into line coordinates: x 10 with 238 clipped is 248 in
// the line. The clamp uses the source's text, because an empty line is laid out as one space and
// could give offset 1.
int DiffLineText::offsetAt(double x)
{
    QTextLayout* textLayout = layout();
    if (textLayout->lineCount() == 0) return 0;
    const DiffLineSource* lines = lineSource();
    const DiffDisplayLine* line = lines ? lines->diffLine(m_row, m_side) : nullptr;
    const int offset = textLayout->lineAt(0).xToCursor(x + m_clipLeft);
    return line ? std::clamp(offset, 0, int(line->text.size())) : 0;
}

void DiffLineText::componentComplete()
{
    // The base call comes first: isComponentComplete() is false until it has run, and place()
    // would return at once.
    QQuickPaintedItem::componentComplete();
    Q_EMIT lineChanged();
    place();
}

bool DiffLineText::contains(const QPointF& point) const
{
    // With a text 164 wide in an area of 500, a press at x 400 still lands here, and offsetAt()
    // gives the end of the line.
    return point.x() >= 0 && point.x() < std::max(m_areaWidth, width()) && point.y() >= 0 && point.y() < height();
}

void DiffLineText::mousePressEvent(QMouseEvent* event)
{
    DiffLineSource* lines = lineSource();
    if (event->button() != Qt::LeftButton || !lines) {
        event->ignore();
        return;
    }
    // The list does not take the drag over for a scroll: it selects.
    setKeepMouseGrab(true);
    if (m_list) m_list->forceActiveFocus();
    lines->beginSelection(m_row, m_side, offsetAt(event->position().x()));
    event->accept();
}

// The drag goes on over the line of the same side in whichever row of the list is under it.
void DiffLineText::mouseMoveEvent(QMouseEvent* event)
{
    event->accept();
    DiffLineSource* lines = lineSource();
    if (!lines || !m_list) return;
    auto* content = m_list->property("contentItem").value<QQuickItem*>();
    if (!content) return;
    const QPointF point = mapToItem(content, event->position());
    int row = -1;
    // Asks one pixel inside the view's left edge, so only the pointer's height picks the row, even
    // when it has left the list sideways. Between or past the rows the result is -1 and the
    // selection stays.
    QMetaObject::invokeMethod(m_list, "indexAt", Q_RETURN_ARG(int, row), Q_ARG(qreal, listContentX() + 1),
                              Q_ARG(qreal, point.y()));
    if (row < 0) return;
    QQuickItem* item = nullptr;
    QMetaObject::invokeMethod(m_list, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, row));
    if (!item || item->metaObject()->indexOfMethod("lineText(QVariant)") < 0) return;
    QVariant found;
    QMetaObject::invokeMethod(item, "lineText", Q_RETURN_ARG(QVariant, found), Q_ARG(QVariant, m_side));
    auto* target = qobject_cast<DiffLineText*>(found.value<QObject*>());
    if (!target) return;
    // The target converts the point itself, as its text and place differ from this item's.
    lines->extendSelection(row, target->offsetAt(mapToItem(target, event->position()).x()));
}

void DiffLineText::mouseReleaseEvent(QMouseEvent* event)
{
    setKeepMouseGrab(false);
    event->accept();
}

// The grab can be lost without a release, which would leave the flag set.
void DiffLineText::mouseUngrabEvent()
{
    setKeepMouseGrab(false);
}

void DiffLineText::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry)
{
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size()) update();
}

void DiffLineText::drawRange(QPainter* painter, const QTextLine& line, const QPointF& origin, int from, int length,
                             const QColor& color) const
{
    // glyphRuns() takes a negative length as the whole line, and paint() passes 0 where two runs
    // touch.
    if (length <= 0) return;
    painter->setPen(color);
    for (const QGlyphRun& run : line.glyphRuns(from, length)) painter->drawGlyphRun(origin, run);
}

void DiffLineText::paint(QPainter* painter)
{
    QTextLayout* textLayout = layout();
    if (textLayout->lineCount() == 0) return;
    const QTextLine line = textLayout->lineAt(0);
    const QPointF origin(-m_clipLeft, (height() - line.height()) / 2);
    painter->setClipRect(boundingRect());
    // Filled before the glyphs so that the text stays on top.
    if (const DiffLineSource* lines = lineSource()) {
        const auto [start, length] = lines->selectedRange(m_row, m_side);
        if (length > 0) {
            const double left = line.cursorToX(int(start));
            const double right = line.cursorToX(int(start + length));
            painter->fillRect(QRectF(origin.x() + left, origin.y() + line.y(), right - left, line.height()),
                              QColor(51, 156, 255, m_dark ? 110 : 80));
        }
    }
    // Only the characters in view are drawn: from the one under the left edge to the one past
    // the right edge.
    const int size = int(textLayout->text().size());
    // xToCursor() rounds to the nearest gap between characters, hence one more on each side. With
    // 8-pixel characters and 238 clipped it gives 30, yet character 29 (232 to 240) still shows.
    const int first = m_bidirectional ? 0 : std::clamp(line.xToCursor(m_clipLeft) - 1, 0, size);
    const int last = m_bidirectional ? size : std::clamp(line.xToCursor(m_clipLeft + width()) + 1, first, size);
    int at = first;
    // `at` is the first character not yet drawn. For a run over 2 to 5 in a text of 10, 0 to 2 is
    // drawn plain, 2 to 5 in the token's colour, and the rest after the loop.
    for (const TokenRun& run : m_runs) {
        const int start = std::max(int(run.start), at);
        const int end = std::min(int(run.start + run.length), last);
        if (end <= start) {
            // Stopping here relies on the runs being in ascending order; runs left of the view are
            // only skipped.
            if (run.start >= last) break;
            continue;
        }
        drawRange(painter, line, origin, at, start - at, m_color);
        drawRange(painter, line, origin, start, end - start, RavevSyntaxPalette::color(run.token, m_dark));
        at = end;
    }
    drawRange(painter, line, origin, at, last - at, m_color);
}
