/*
 * Decides what a mouse release on a chat row means and where the hover patch and menu button lie.
 * The functions keep no state: the row's size comes in with the call, and QML reaches them through
 * SidebarClickRules, which turns a Click into a map.
 */
#include "window/sidebar/SidebarClickSurface.h"

#include "window/sidebar/SidebarRows.h"

namespace SidebarClickSurface {
// In a row 240 wide the square spans x 206 to 230; the trailing patch starts 8 points before it,
// at 198.
QRectF menuButtonRect(const QSizeF& size) { return {size.width() - 34, 4, 24, 24}; }

QRectF trailingPatch(const QSizeF& size) { return {size.width() - 42, 0, 42, size.height()}; }

Click route(const QPointF& point, const QSizeF& size, bool rightButton, int clickCount)
{
    const QRectF bounds(QPointF(0, 0), size);
    // Released elsewhere: pressing on a row and leaving it does nothing.
    if (!bounds.contains(point)) return {};
    const QPointF fromTrailingEdge(size.width() - point.x(), point.y());
    // Tested before the click count, so a double click on the square opens the menu instead of
    // renaming.
    if (rightButton || menuButtonRect(size).contains(point)) return {Command::menu, fromTrailingEdge};
    return {clickCount >= 2 ? Command::rename : Command::select, {}};
}

QColor patchColor(bool selected, bool dark)
{
    const QColor tint = dark ? QColor(255, 255, 255) : QColor(26, 28, 31);
    // The fills the row's background is painted with, so the patch matches it.
    const double fraction = dark ? (selected ? 0.08 : 0.07) : (selected ? 0.05 : 0.10);
    return SidebarMetrics::blend(SidebarMetrics::surface(dark), tint, fraction);
}
} // namespace SidebarClickSurface

QVariantMap SidebarClickRules::route(double x, double y, double width, double height, bool rightButton,
                                     int clickCount) const
{
    using namespace SidebarClickSurface;
    const Click click = SidebarClickSurface::route({x, y}, {width, height}, rightButton, clickCount);
    // Indexed by the Command value: the names must stay in the enum's order.
    static const char* const names[] = {"none", "select", "rename", "menu"};
    return {{QStringLiteral("command"), QString::fromLatin1(names[int(click.command)])},
            {QStringLiteral("x"), click.menuPoint.x()},
            {QStringLiteral("y"), click.menuPoint.y()}};
}
