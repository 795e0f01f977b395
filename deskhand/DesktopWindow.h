#pragma once

#include <QString>
#include <QtGlobal>

namespace deskhand {

// Global screen coordinates: the root window's pixels, origin at its top-left corner.
struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const Rect&) const = default;
    // Half-open on the right and bottom edges, so two touching windows never share a point.
    bool contains(Point p) const { return p.x >= x && p.x < x + width && p.y >= y && p.y < y + height; }
};

// One visible top-level window. `bounds` is the frame the user sees (decorations included).
struct DesktopWindow {
    qint64 id = 0;
    qint32 pid = 0; // 0 when the client does not say
    QString app;
    QString title;
    Rect bounds;
    bool operator==(const DesktopWindow&) const = default;
};

} // namespace deskhand
