/*
 * Paints one diff line's gutter and turns a click on its "+" into the comment signal. Setters
 * ignore an unchanged value, otherwise store it, emit their signal and ask for a repaint. Number,
 * hover and editing together decide whether the "+" shows, so changes to them also pass through
 * showButton(), which keeps the pointing-hand item and the pending press in step. The colours and
 * the choice between number and "+" come from DiffWidgetRules.
 */
#include "code/diff/DiffGutterPaint.h"

#include "code/diff/DiffWidgets.h"
#include "code/source/SymbolIcons.h"

#include <QCursor>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <cmath>

namespace {
constexpr double stripWidth = 3;
constexpr double numberRightMargin = 8;
constexpr int buttonSymbolSize = 12;
} // namespace

DiffGutterPaint::DiffGutterPaint(QQuickItem* parent) : QQuickPaintedItem(parent)
{
    m_font.setFamilies({QStringLiteral("monospace")});
    m_font.setPixelSize(13);
    m_symbolFont.setFamily(SymbolIcons::fontFamily);
    m_symbolFont.setPixelSize(buttonSymbolSize);
    setImplicitSize(52, 22);
    // A Qt Quick item accepts no mouse buttons by default, so without this the press handler would
    // not be called.
    setAcceptedMouseButtons(Qt::LeftButton);
}

// Painting, hit testing and the cursor item share this rectangle, so they cannot drift apart.
QRectF DiffGutterPaint::buttonRect() { return QRectF(8, 0, 16, 22); }

// Pass true when the kind, the dark flag or the tertiary colour changed, since accent() is derived
// from those three.
void DiffGutterPaint::changedLook(bool accentToo)
{
    if (accentToo) Q_EMIT accentChanged();
    update();
}

void DiffGutterPaint::setNumber(int number)
{
    if (number == m_number) return;
    // Has to be read before m_number changes, because buttonShown() depends on whether there is a
    // number.
    const bool wasShown = buttonShown();
    m_number = number;
    Q_EMIT numberChanged();
    showButton(wasShown);
    if (buttonShown() != wasShown) Q_EMIT buttonShownChanged();
    changedLook(false);
}

void DiffGutterPaint::setKind(const QString& kind)
{
    if (kind == m_kindName) return;
    m_kindName = kind;
    // Parsed once here so that painting works with the enum instead of the name.
    m_kind = DiffWidgetRules::kindFromName(kind);
    Q_EMIT kindChanged();
    changedLook(true);
}

void DiffGutterPaint::setDark(bool dark)
{
    if (dark == m_dark) return;
    m_dark = dark;
    Q_EMIT appearanceChanged();
    changedLook(true);
}

void DiffGutterPaint::setPrimary(const QColor& color)
{
    if (color == m_primary) return;
    m_primary = color;
    Q_EMIT appearanceChanged();
    changedLook(false);
}

void DiffGutterPaint::setTertiary(const QColor& color)
{
    if (color == m_tertiary) return;
    m_tertiary = color;
    Q_EMIT appearanceChanged();
    changedLook(true);
}

bool DiffGutterPaint::numberShown() const
{
    return DiffWidgetRules::numberOpacity(m_hovered, m_editing) > 0;
}

bool DiffGutterPaint::buttonShown() const
{
    return DiffWidgetRules::showsCommentButton(m_number >= 0, m_hovered, m_editing);
}

void DiffGutterPaint::setHovered(bool hovered)
{
    setButtonCondition(m_hovered, hovered);
}

void DiffGutterPaint::setEditing(bool editing)
{
    setButtonCondition(m_editing, editing);
}

// `condition` refers to m_hovered or m_editing itself, so the old button state must be read before
// the assignment.
void DiffGutterPaint::setButtonCondition(bool& condition, bool value)
{
    if (value == condition) return;
    const bool wasShown = buttonShown();
    condition = value;
    showButton(wasShown);
    // Sent even if the "+" stays as it was, because the hovered and isEditing properties notify
    // through this signal too.
    Q_EMIT buttonShownChanged();
    changedLook(false);
}

void DiffGutterPaint::showButton(bool wasShown)
{
    const bool shown = buttonShown();
    if (shown == wasShown) return;
    if (shown && !m_buttonCursor) {
        // The gutter is the parent and owns the item. The item accepts no buttons itself, so
        // presses over it still reach the gutter.
        m_buttonCursor = new QQuickItem(this);
        const QRectF rect = buttonRect();
        m_buttonCursor->setPosition(rect.topLeft());
        m_buttonCursor->setSize(rect.size());
        m_buttonCursor->setCursor(Qt::PointingHandCursor);
    }
    if (m_buttonCursor) m_buttonCursor->setVisible(shown);
    // A press whose "+" has since vanished must not count as a click if the button returns before
    // the release.
    if (!shown) m_buttonPressed = false;
}

QColor DiffGutterPaint::accent() const
{
    return DiffWidgetRules::gutterAccent(m_kind, m_dark, m_tertiary);
}

void DiffGutterPaint::paint(QPainter* painter)
{
    const QColor accentColor = accent();
    const bool changed = m_kind == DiffDisplayLine::Kind::addition || m_kind == DiffDisplayLine::Kind::deletion;
    if (changed) painter->fillRect(QRectF(0, 0, stripWidth, height()), accentColor);
    // The column starts after the strip's width even when no strip is drawn, so numbers line up
    // across kinds; max() keeps the width from going negative in a very narrow item.
    const QRectF column(stripWidth, 0, std::max(0.0, width() - stripWidth), height());
    painter->fillRect(column, DiffWidgetRules::gutterBackground(m_kind, m_dark, m_primary));
    if (buttonShown()) {
        // Centred in its place at whole pixels, as a symbol's text item is.
        const QString glyph = SymbolIcons::glyph(QStringLiteral("plus.circle.fill"));
        const QFontMetricsF metrics(m_symbolFont);
        const QRectF place = buttonRect();
        // A glyph 13 wide leaves 1.5 on each side of the 16, rounded to 2, so it starts at x = 10.
        const double x = place.x() + std::round((place.width() - metrics.horizontalAdvance(glyph)) / 2);
        // drawText() takes the baseline rather than the top, hence the added ascent.
        const double baseline = place.y() + std::round((place.height() - metrics.height()) / 2) + metrics.ascent();
        painter->setFont(m_symbolFont);
        painter->setPen(accentColor);
        painter->drawText(QPointF(x, baseline), glyph);
    }
    // A negative number stands for a line without one, and nothing is written for it.
    if (m_number < 0 || !numberShown()) return;
    // Centred on the line's height at a whole pixel, as a text item places it, so the number
    // shares the code's baseline.
    const QString text = QString::number(m_number);
    const QFontMetricsF metrics(m_font);
    const double baseline = std::round((height() - metrics.height()) / 2) + metrics.ascent();
    painter->setFont(m_font);
    painter->setPen(accentColor);
    // Right-aligned: at width 52 the text ends at 44, so a number 16 wide starts at 28.
    painter->drawText(QPointF(column.right() - numberRightMargin - metrics.horizontalAdvance(text), baseline), text);
}

// A click is a press and a release both on the shown "+"; a press elsewhere goes on to what lies
// below.
void DiffGutterPaint::mousePressEvent(QMouseEvent* event)
{
    if (!buttonShown() || event->button() != Qt::LeftButton || !buttonRect().contains(event->position())) {
        event->ignore();
        return;
    }
    m_buttonPressed = true;
    // Accepting the press makes this item the mouse grabber, so the release comes here even from
    // outside the "+".
    event->accept();
}

void DiffGutterPaint::mouseReleaseEvent(QMouseEvent* event)
{
    const bool clicked = m_buttonPressed && buttonShown() && buttonRect().contains(event->position());
    m_buttonPressed = false;
    event->accept();
    // Emitted last, when the press is already cleared, because a handler may change this item's
    // state, for instance by setting isEditing.
    if (clicked) Q_EMIT comment();
}

// When another item takes the grab, such as a list starting to scroll, no release follows, so the
// press is dropped here.
void DiffGutterPaint::mouseUngrabEvent() { m_buttonPressed = false; }
