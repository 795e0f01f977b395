/*
 * Draws source text with line numbers and lets the user select and copy it. A new revision
 * schedules a cut: a worker thread splits the text into lines, and applyCut installs the result on
 * the main thread, after which the item is ready. Painting and hit testing lay out single lines on
 * demand through layoutLine, so both agree on where a character stands. The scroll offsets are
 * applied while drawing, so only the visible rows cost anything. Selection positions are line and
 * column pairs that refer to the original text, not to the displayed lines.
 */
#include "code/source/SourceTextItem.h"

#include "code/source/CodeFont.h"
#include "code/source/SourceCodeView.h"
#include "platform/MainQueue.h"

#include <QClipboard>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLocale>
#include <QPainter>
#include <QPointer>
#include <QThreadPool>
#include <QTextLayout>

// The result of one cut, filled by the worker and constant once posted. `starts` holds the offset
// in `text` of each line and has as many entries as `lines`. Both are needed because an empty line
// is shown as one space that the text does not contain.
struct SourceTextItem::Prepared {
    QList<StyledText> lines;
    QList<qsizetype> starts;
    QString text;
};

SourceTextItem::SourceTextItem(QQuickItem* parent) : QQuickPaintedItem(parent), m_font(codeViewFont())
{
    setAcceptedMouseButtons(Qt::LeftButton);
    setFlag(ItemIsFocusScope, false);
    setActiveFocusOnTab(true);
    // Promises that paint covers the whole item, which its first fill does.
    setOpaquePainting(true);
}

SourceTextItem::~SourceTextItem() = default;

QVariant SourceTextItem::styled() const { return QVariant::fromValue(m_styled); }

void SourceTextItem::setStyled(const QVariant& styled)
{
    // Accepts a coloured text as it is; anything else is taken as a plain string without colours.
    if (styled.metaType() == QMetaType::fromType<StyledText>())
        setStyledText(styled.value<StyledText>());
    else
        setStyledText(StyledText{styled.toString(), {}});
}

void SourceTextItem::setStyledText(const StyledText& styled)
{
    if (m_styled == styled) return;
    // Does not schedule a cut: a changed text shows only once setRevision receives a new revision.
    m_styled = styled;
    Q_EMIT styledChanged();
}

void SourceTextItem::setRevision(const QString& revision)
{
    if (m_revision == revision) return;
    m_revision = revision;
    // The old lines stop being drawn at once and the content height falls to 0 until the new cut
    // arrives.
    if (m_ready) {
        m_ready = false;
        Q_EMIT readyChanged();
        Q_EMIT contentSizeChanged();
    }
    Q_EMIT revisionChanged();
    scheduleCut();
    update();
}

void SourceTextItem::scheduleCut()
{
    // The text and its revision arrive through separate bindings: the cut starts once both of
    // this turn's changes are in.
    if (m_cutScheduled) return;
    // Several changes before the event loop runs again lead to one cut, which reads the values
    // current at that moment.
    m_cutScheduled = true;
    QMetaObject::invokeMethod(this, &SourceTextItem::startCut, Qt::QueuedConnection);
}

void SourceTextItem::startCut()
{
    m_cutScheduled = false;
    // The worker gets its own copies, so the item may change or be destroyed while the cut runs.
    const quint64 generation = ++m_generation;
    const QString revision = m_revision;
    const StyledText styled = m_styled;
    QPointer<SourceTextItem> self(this);
    QThreadPool::globalInstance()->start([self, generation, revision, styled] {
        auto prepared = std::make_shared<Prepared>();
        prepared->lines = sourceAttributedLines(styled);
        prepared->text = styled.text;
        prepared->starts.reserve(prepared->lines.size());
        // The text "a\n\nb" gives the starts 0, 2 and 3, matching the three lines cut above.
        prepared->starts.append(0);
        for (qsizetype i = 0; i < styled.text.size(); ++i)
            if (styled.text.at(i) == u'\n') prepared->starts.append(i + 1);
        postToMain([self, generation, revision, prepared] {
            if (self) self->applyCut(generation, revision, prepared);
        });
    });
}

// Both checks are needed: the generation moves only in startCut, so between setRevision and that
// queued call only the revision tells an old cut apart.
void SourceTextItem::applyCut(quint64 generation, const QString& revision, std::shared_ptr<const Prepared> prepared)
{
    // A cut started before the latest one is an older text: it never shows.
    if (generation != m_generation || revision != m_revision) return;
    m_lines = prepared->lines;
    m_starts = prepared->starts;
    m_text = prepared->text;
    m_preparedRevision = revision;
    // The old selection could point past the end of the new text.
    m_anchor = m_cursor = Position{};
    m_ready = true;
    Q_EMIT readyChanged();
    Q_EMIT contentSizeChanged();
    Q_EMIT selectionChanged();
    update();
}

void SourceTextItem::setMaxColumns(int columns)
{
    if (m_maxColumns == columns) return;
    m_maxColumns = columns;
    Q_EMIT geometryInputsChanged();
    Q_EMIT contentSizeChanged();
}

void SourceTextItem::setGutterWidth(double width)
{
    if (qFuzzyCompare(m_gutterWidth, width)) return;
    m_gutterWidth = width;
    Q_EMIT geometryInputsChanged();
    Q_EMIT contentSizeChanged();
    update();
}

void SourceTextItem::setLineHeight(double height)
{
    // Zero and negative heights are refused because paint and positionAt divide by the line
    // height.
    if (qFuzzyCompare(m_lineHeight, height) || height <= 0) return;
    m_lineHeight = height;
    Q_EMIT geometryInputsChanged();
    Q_EMIT contentSizeChanged();
    update();
}

void SourceTextItem::setViewportWidth(double width)
{
    if (qFuzzyCompare(m_viewportWidth, width)) return;
    m_viewportWidth = width;
    Q_EMIT geometryInputsChanged();
    Q_EMIT contentSizeChanged();
}

void SourceTextItem::setScrollX(double x)
{
    if (m_scrollX == x) return;
    m_scrollX = x;
    Q_EMIT scrollChanged();
    update();
}

void SourceTextItem::setScrollY(double y)
{
    if (m_scrollY == y) return;
    m_scrollY = y;
    Q_EMIT scrollChanged();
    update();
}

double SourceTextItem::contentWidth() const
{
    // Estimated from the widest line, never measured, so no row's text is laid out to size it.
    return std::max(m_viewportWidth, m_maxColumns * 8.0 + m_gutterWidth + trailingRoom);
}

double SourceTextItem::contentHeight() const
{
    return m_ready ? 2 * verticalInset + m_lines.size() * m_lineHeight : 0;
}

void SourceTextItem::setDark(bool dark)
{
    if (m_dark == dark) return;
    m_dark = dark;
    Q_EMIT appearanceChanged();
    update();
}

void SourceTextItem::setTextColor(const QColor& color)
{
    if (m_textColor == color) return;
    m_textColor = color;
    Q_EMIT appearanceChanged();
    update();
}

void SourceTextItem::setNumberColor(const QColor& color)
{
    if (m_numberColor == color) return;
    m_numberColor = color;
    Q_EMIT appearanceChanged();
    update();
}

QString SourceTextItem::lineNumberText(int line) { return QLocale().toString(line + 1); }

// Fills `layout` with exactly one unwrapped line, which callers read as lineAt(0). Replacing
// characters one for one keeps the columns and the colour ranges valid.
void SourceTextItem::layoutLine(int line, QTextLayout& layout) const
{
    QString display = m_lines[line].text;
    // A carriage return kept at a line's end draws as a blank, not as a break.
    for (QChar& c : display)
        if (c == u'\r') c = u' ';
    layout.setFont(m_font);
    layout.setText(display);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    option.setTabStopDistance(4 * QFontMetricsF(m_font).horizontalAdvance(u' '));
    layout.setTextOption(option);
    layout.setFormats(RavevSyntaxPalette::formatRanges(m_lines[line], m_dark));
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
}

int SourceTextItem::originalLength(int line) const
{
    if (line < 0 || line >= m_starts.size()) return 0;
    const qsizetype end = line + 1 < m_starts.size() ? m_starts[line + 1] - 1 : m_text.size();
    return int(end - m_starts[line]);
}

SourceTextItem::Position SourceTextItem::positionAt(QPointF point)
{
    if (!m_ready || m_lines.isEmpty()) return {};
    const double y = m_scrollY + point.y() - verticalInset;
    if (y < 0) return {0, 0};
    const int line = int(y / m_lineHeight);
    if (line >= m_lines.size()) return {int(m_lines.size()) - 1, originalLength(int(m_lines.size()) - 1)};
    QTextLayout layout;
    layoutLine(line, layout);
    const int column = layout.lineAt(0).xToCursor(m_scrollX + point.x() - textLeft(), QTextLine::CursorBetweenCharacters);
    // The clamp keeps a click on an empty line at column 0, before the space shown there.
    return {line, std::clamp(column, 0, originalLength(line))};
}

void SourceTextItem::select(Position anchor, Position cursor)
{
    if (m_anchor == anchor && m_cursor == cursor) return;
    m_anchor = anchor;
    m_cursor = cursor;
    Q_EMIT selectionChanged();
    update();
}

QString SourceTextItem::selectedText() const
{
    if (!hasSelection() || m_starts.isEmpty()) return QString();
    const Position from = selectionStart(), to = selectionEnd();
    const qsizetype begin = m_starts.value(from.line) + std::min(from.column, originalLength(from.line));
    const qsizetype end = m_starts.value(to.line) + std::min(to.column, originalLength(to.line));
    return m_text.mid(begin, end - begin);
}

void SourceTextItem::selectAll()
{
    if (!m_ready || m_lines.isEmpty()) return;
    const int last = int(m_lines.size()) - 1;
    select(Position{0, 0}, Position{last, originalLength(last)});
}

void SourceTextItem::copy() const
{
    const QString text = selectedText();
    // Without a selection the clipboard keeps what it holds.
    if (!text.isEmpty()) QGuiApplication::clipboard()->setText(text);
}

void SourceTextItem::mousePressEvent(QMouseEvent* event)
{
    forceActiveFocus(Qt::MouseFocusReason);
    // The surrounding Flickable must not take a selecting drag over as a scroll.
    setKeepMouseGrab(true);
    const Position at = positionAt(event->position());
    // Shift keeps the anchor and moves only the cursor; a plain press puts both at the same place,
    // which clears the selection and starts a new one.
    if (event->modifiers() & Qt::ShiftModifier) select(m_anchor, at);
    else select(at, at);
    event->accept();
}

void SourceTextItem::mouseMoveEvent(QMouseEvent* event)
{
    select(m_anchor, positionAt(event->position()));
    event->accept();
}

void SourceTextItem::mouseReleaseEvent(QMouseEvent* event)
{
    // Gives the surrounding Flickable its drags back.
    setKeepMouseGrab(false);
    event->accept();
}

void SourceTextItem::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
    } else if (event->matches(QKeySequence::Copy)) {
        copy();
    } else {
        // Other keys go to the base class, and the early return leaves its decision to accept or
        // ignore them untouched.
        QQuickPaintedItem::keyPressEvent(event);
        return;
    }
    event->accept();
}

void SourceTextItem::paint(QPainter* painter)
{
    painter->fillRect(QRectF(0, 0, width(), height()), m_dark ? QColor::fromRgb(30, 30, 30) : QColor(Qt::white));
    if (!m_ready || m_lines.isEmpty()) return;
    const int first = std::max(0, int((m_scrollY - verticalInset) / m_lineHeight));
    const int last = std::min(int(m_lines.size()) - 1, int((m_scrollY + height() - verticalInset) / m_lineHeight));
    const QColor selectionFill = m_dark ? QColor::fromRgb(38, 79, 120) : QColor::fromRgb(179, 215, 255);
    const Position from = selectionStart(), to = selectionEnd();
    painter->setFont(m_font);
    for (int line = first; line <= last; ++line) {
        const double top = rowY(line) - m_scrollY;
        QTextLayout layout;
        layoutLine(line, layout);
        const QTextLine textLine = layout.lineAt(0);
        const double left = textLeft() - m_scrollX;
        if (hasSelection() && line >= from.line && line <= to.line) {
            const double startX = line == from.line ? textLine.cursorToX(from.column) : 0;
            // A selection that runs on past this line covers its line feed too.
            const double endX = line == to.line ? textLine.cursorToX(to.column) : textLine.naturalTextWidth() + 6;
            // Filled before the text so that the glyphs stay on top. A selection that ends at
            // column 0 has no width on its last line and is skipped there.
            if (endX > startX) painter->fillRect(QRectF(left + startX, top, endX - startX, m_lineHeight), selectionFill);
        }
        painter->setPen(m_numberColor);
        // Numbers move with the horizontal scroll like the code, and end 8 short of the gutter's
        // edge.
        painter->drawText(QRectF(-m_scrollX, top, m_gutterWidth - 8, m_lineHeight), Qt::AlignRight | Qt::AlignVCenter,
                          lineNumberText(line));
        painter->setPen(m_textColor);
        layout.draw(painter, QPointF(left, top + (m_lineHeight - textLine.height()) / 2));
    }
}
