#pragma once

#include <QColor>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>
#include <limits>

// The hairlines marking each level of a tree row's indentation, as one item with one node per
// line: a tree makes its rows as it scrolls, and a repeater of rectangles per row cost a
// quarter of making one.
class TreeGuides : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int depth READ depth WRITE setDepth NOTIFY depthChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    // Lines stop short of this offset: a row deeper than its column stops indenting there.
    Q_PROPERTY(double limit READ limit WRITE setLimit NOTIFY limitChanged)

public:
    explicit TreeGuides(QQuickItem* parent = nullptr);

    int depth() const { return m_depth; }
    void setDepth(int depth);
    QColor color() const { return m_color; }
    void setColor(const QColor& color);
    double limit() const { return m_limit; }
    void setLimit(double limit);

protected:
    QSGNode* updatePaintNode(QSGNode* node, UpdatePaintNodeData*) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

Q_SIGNALS:
    void depthChanged();
    void colorChanged();
    void limitChanged();

private:
    int m_depth = 0;
    QColor m_color = Qt::transparent;
    double m_limit = std::numeric_limits<double>::infinity();
};
