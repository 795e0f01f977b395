#pragma once

#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QtQml/qqmlregistration.h>

// Where a popover of `content` size sits, relative to its anchor's top-left corner, on the
// anchor's `edge` (leading and trailing are left and right whatever the writing direction).
QPointF instantPopoverOrigin(Qt::Edge edge, const QSizeF& anchor, const QSizeF& content);
// The edge a popover opens on, its anchor given in window coordinates: the preferred one, or the
// opposite one when the popover would leave the window on the preferred side and fits on the
// other, as a system popover flips beside a screen edge.
Qt::Edge instantPopoverEdge(Qt::Edge preferred, const QRectF& anchor, const QSizeF& content, const QSizeF& window);

// The presentation rules of InstantPopover.qml: the caller's flag shows and hides the popover;
// a popover that closes by itself (a click outside, Escape, its anchor going away) sets the
// flag back to false one turn of the event loop later.
class InstantPopoverState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool isPresented READ isPresented WRITE setPresented NOTIFY isPresentedChanged)

public:
    static constexpr double gap = 6;

    explicit InstantPopoverState(QObject* parent = nullptr);

    bool isPresented() const { return m_presented; }
    void setPresented(bool presented);

    Q_INVOKABLE QPointF origin(int edge, double anchorWidth, double anchorHeight, double width, double height) const;
    Q_INVOKABLE int edge(int preferred, QRectF anchor, double width, double height, double windowWidth,
                         double windowHeight) const;
    // The popup closed: when the caller still wants it shown, it closed by itself.
    Q_INVOKABLE void popupClosed();

Q_SIGNALS:
    void isPresentedChanged();
    // The flag went back to false after the popover closed by itself.
    void dismissed();

private:
    bool m_presented = false;
};
