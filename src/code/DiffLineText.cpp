/*
 * Draws one line of diff code, fetched from the source by row and side, from a text layout that is
 * built on first need and then kept. Setters that change the text, its token colours or its line
 * drop the layout; those for colour, clip and selection only ask for a repaint, as paint reads
 * these afresh. Measuring, hit testing and painting all go through layout(), so they agree on the
 * same geometry.
 */
#include "code/DiffLineText.h"

#include "code/CodeFont.h"
#include "code/DiffRowsModel.h"

#include <QPainter>

DiffLineText::DiffLineText(QQuickItem* parent) : QQuickPaintedItem(parent), m_font(codeViewFont())
{
    setImplicitHeight(22);
}

DiffLineText::~DiffLineText() = default;

// Null when no source is set, when the source was destroyed (the QPointer clears itself) or when
// the object does not implement DiffLineSource. Callers must check.
const DiffLineSource* DiffLineText::lineSource() const
{
    return dynamic_cast<const DiffLineSource*>(m_source.data());
}

// The layout must go before the signal: lineChanged also notifies textWidth, and a binding that
// reads it at once has to measure the new line.
void DiffLineText::invalidate()
{
    m_layout.reset();
    Q_EMIT lineChanged();
    update();
}

void DiffLineText::setSource(QObject* source)
{
    if (source == m_source) return;
    m_source = source;
    invalidate();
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
    m_layout.reset(); // the token colours are resolved for the appearance
    Q_EMIT appearanceChanged();
    update();
}

void DiffLineText::setColor(const QColor& color)
{
    if (color == m_color) return;
    m_color = color;
    Q_EMIT appearanceChanged();
    // The colour is the painter's pen at draw time, not part of the layout, so the layout stays
    // valid.
    update();
}

void DiffLineText::setClipLeft(double left)
{
    if (left == m_clipLeft) return;
    m_clipLeft = left;
    Q_EMIT clipLeftChanged();
    update();
}

void DiffLineText::setSelectionRevision(int revision)
{
    if (revision == m_selectionRevision) return;
    m_selectionRevision = revision;
    // paint asks the source for the selected range each time, so a new revision needs no more than
    // a repaint.
    update();
}

void DiffLineText::setLinesRevision(int revision)
{
    if (revision == m_linesRevision) return;
    m_linesRevision = revision;
    // Same text, maybe other colours: laid out again without telling the bindings (the
    // source's own notifier would have this binding read itself again).
    m_layout.reset();
    update();
}

QTextLayout* DiffLineText::layout()
{
    if (m_layout) return m_layout.get();
    const DiffLineSource* lines = lineSource();
    const DiffDisplayLine* line = lines ? lines->diffLine(m_row, m_side) : nullptr;
    // An empty line still shows one space, so the row keeps its height and can be selected.
    const QString text = line && !line->text.isEmpty() ? line->text : QStringLiteral(" ");
    m_layout = std::make_unique<QTextLayout>(text, m_font);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    // A tab stop every four spaces, measured in the font of the code.
    option.setTabStopDistance(QFontMetricsF(m_font).horizontalAdvance(u' ') * 4);
    m_layout->setTextOption(option);
    if (line && line->styledText) m_layout->setFormats(RavevSyntaxPalette::formatRanges(*line->styledText, m_dark));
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
    QTextLayout* textLayout = layout();
    return textLayout->lineCount() > 0 ? textLayout->lineAt(0).naturalTextWidth() : 0;
}

int DiffLineText::offsetAt(double x)
{
    QTextLayout* textLayout = layout();
    if (textLayout->lineCount() == 0) return 0;
    const DiffLineSource* lines = lineSource();
    const DiffDisplayLine* line = lines ? lines->diffLine(m_row, m_side) : nullptr;
    // Adding clipLeft turns the item coordinate into one on the whole line: x = 5 with clipLeft =
    // 80 is looked up at 85.
    const int offset = textLayout->lineAt(0).xToCursor(x + m_clipLeft);
    // The clamp matters for an empty line, which is laid out as one space: the cursor could land
    // at 1 while the text has length 0.
    return line ? std::clamp(offset, 0, int(line->text.size())) : 0;
}

void DiffLineText::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry)
{
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    // The layout does not depend on the item's size, so a resize keeps it, and a mere move needs
    // no repaint.
    if (newGeometry.size() != oldGeometry.size()) update();
}

void DiffLineText::paint(QPainter* painter)
{
    QTextLayout* textLayout = layout();
    if (textLayout->lineCount() == 0) return;
    const QTextLine line = textLayout->lineAt(0);
    // Centres the line in the row: a height of 22 and a line height of 16 give a top of 3.
    const double top = (height() - line.height()) / 2;
    painter->setPen(m_color);
    QList<QTextLayout::FormatRange> selections;
    if (const DiffLineSource* lines = lineSource()) {
        const auto [start, length] = lines->selectedRange(m_row, m_side);
        if (length > 0) {
            QTextLayout::FormatRange selected;
            selected.start = int(start);
            selected.length = int(length);
            selected.format.setBackground(QColor(51, 156, 255, m_dark ? 110 : 80));
            selections.append(selected);
        }
    }
    // The line starts at -clipLeft and may run far past the right edge, so drawing is confined to
    // the item.
    painter->setClipRect(boundingRect());
    textLayout->draw(painter, QPointF(-m_clipLeft, top), selections);
}
