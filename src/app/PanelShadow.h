#pragma once

#include <QColor>
#include <QImage>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

// The soft shadow under a floating panel, drawn by the CPU so it shows under the software
// renderer too (no graphics effects). Its item is the panel's rectangle grown by `radius` on
// every side (and moved down by the shadow's offset): PanelShadowFrame.qml places it so.
class PanelShadow : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor color MEMBER m_color NOTIFY changed)
    Q_PROPERTY(double radius MEMBER m_radius NOTIFY changed)
    Q_PROPERTY(double cornerRadius MEMBER m_cornerRadius NOTIFY changed)

public:
    explicit PanelShadow(QQuickItem* parent = nullptr);

    void paint(QPainter* painter) override;
    // The shadow of a `size` panel, its image `radius` larger on every side.
    static QImage shadowImage(const QSize& size, double cornerRadius, double radius, const QColor& color);

Q_SIGNALS:
    void changed();

protected:
    QSGNode* updatePaintNode(QSGNode* node, UpdatePaintNodeData* data) override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;

private:
    QColor m_color = QColor(0, 0, 0, 77);
    double m_radius = 26;
    double m_cornerRadius = 12;
    QImage m_cache;
    QString m_cacheKey;
    // A paint asked for while hidden, left for when the item shows.
    bool m_paintHeldBack = false;
};
