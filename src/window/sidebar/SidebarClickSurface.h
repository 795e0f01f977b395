#pragma once

#include <QColor>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

// The mouse rules of a chat row (SidebarClickSurface.qml): a release on the row selects it, the
// second release of a double click renames it, and a release in the trailing menu square or a
// right click anywhere opens its menu at the pointer, measured from the row's trailing edge.
// A release outside the row does nothing.
namespace SidebarClickSurface {
enum class Command { none, select, rename, menu };

struct Click {
    Command command = Command::none;
    // For menu: the distance from the trailing edge and from the top.
    QPointF menuPoint;

    bool operator==(const Click&) const = default;
};

// The 24-point square 10 points from the trailing edge and 4 from the top.
QRectF menuButtonRect(const QSizeF& size);
// The rightmost 42 points, full height: painted opaque while hovered, under the menu button.
QRectF trailingPatch(const QSizeF& size);
Click route(const QPointF& point, const QSizeF& size, bool rightButton, int clickCount);
// The patch's opaque colour: the sidebar surface moved towards the tint by the row's fill.
QColor patchColor(bool selected, bool dark);
} // namespace SidebarClickSurface

class SidebarClickRules : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;
    // {command: "none" | "select" | "rename" | "menu", x, y}
    Q_INVOKABLE QVariantMap route(double x, double y, double width, double height, bool rightButton,
                                  int clickCount) const;
    Q_INVOKABLE QRectF menuButtonRect(double width, double height) const
    {
        return SidebarClickSurface::menuButtonRect({width, height});
    }
    Q_INVOKABLE QColor patchColor(bool selected, bool dark) const { return SidebarClickSurface::patchColor(selected, dark); }
};
