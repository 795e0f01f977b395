/*
 * Paints the gutter cell of a diff line: a strip at the left edge for additions and deletions, a
 * background column and a right-aligned line number. Setters return early on an unchanged value,
 * otherwise they store it, signal and ask for a repaint through changedLook. paint then derives
 * the whole picture from the stored fields and the colours DiffWidgetRules gives for them.
 */
#include "code/DiffGutterPaint.h"

#include "code/DiffWidgets.h"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

namespace {
constexpr double stripWidth = 3;
constexpr double numberRightMargin = 8;
} // namespace

DiffGutterPaint::DiffGutterPaint(QQuickItem* parent) : QQuickPaintedItem(parent)
{
    m_font.setFamilies({QStringLiteral("monospace")});
    m_font.setPixelSize(13);
    setImplicitSize(52, 22);
}

// The accent is computed from kind, dark and tertiary, so the setters of those three pass true;
// the others leave accent bindings alone.
void DiffGutterPaint::changedLook(bool accentToo)
{
    if (accentToo) Q_EMIT accentChanged();
    update();
}

void DiffGutterPaint::setNumber(int number)
{
    if (number == m_number) return;
    m_number = number;
    Q_EMIT numberChanged();
    changedLook(false);
}

void DiffGutterPaint::setKind(const QString& kind)
{
    if (kind == m_kindName) return;
    m_kindName = kind;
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

void DiffGutterPaint::setNumberShown(bool shown)
{
    if (shown == m_numberShown) return;
    m_numberShown = shown;
    Q_EMIT numberChanged();
    changedLook(false);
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
    // Clamped so that an item narrower than the strip gets an empty column: width 2 gives max(0,
    // -1) = 0.
    const QRectF column(stripWidth, 0, std::max(0.0, width() - stripWidth), height());
    painter->fillRect(column, DiffWidgetRules::gutterBackground(m_kind, m_dark, m_primary));
    // A negative number means the line has none. Strip and background are already filled here, so
    // only the digits are skipped.
    if (m_number < 0 || !m_numberShown) return;
    // Centred on the line's height at a whole pixel, as a text item places it, so the number
    // shares the code's baseline.
    const QString text = QString::number(m_number);
    const QFontMetricsF metrics(m_font);
    const double baseline = std::round((height() - metrics.height()) / 2) + metrics.ascent();
    painter->setFont(m_font);
    painter->setPen(accentColor);
    // At the implicit width of 52 the column ends at 52, so the digits end at 44.
    painter->drawText(QPointF(column.right() - numberRightMargin - metrics.horizontalAdvance(text), baseline), text);
}
